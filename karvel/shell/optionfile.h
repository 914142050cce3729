// The settings file "option.cfg": ten signed 32-bit little-endian integers,
// 40 bytes, no header. Plain C++, no Qt.
#pragma once

#include "platform/text/safefile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace karvel {

// The ten remembered settings in file order. The initial values are those of
// "Настройки по умолчанию".
struct ProgramOptions {
    int32_t PortSetting = 0;        // 0 "AUTO", 1..32 "COM1".."COM32"
    int32_t BaudSetting = 0;        // item index of the baud list ("10400")
    int32_t InitCycle = 1;
    int32_t RequestInterval = 200;  // ms
    int32_t P3Interval = 55;        // ms
    int32_t Tini = 24;              // ms
    int32_t DtrOn = 0;
    int32_t RtsOn = 0;
    int32_t InitMethod = 1;         // 1: method 1, else method 2
    int32_t ConnectAttempts = 3;

    bool operator==(const ProgramOptions&) const = default;
};

// The remembered settings of a run that has read no "option.cfg" yet: all
// ten are 0, so the remembered wake-up method is method 2.
constexpr ProgramOptions NothingRemembered() {
    return ProgramOptions{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

constexpr size_t kOptionFileSize = 40;
constexpr const char* kOptionFileName = "option.cfg";

using OptionBytes = std::array<uint8_t, kOptionFileSize>;
OptionBytes EncodeOptions(const ProgramOptions& o);
ProgramOptions DecodeOptions(const OptionBytes& bytes);

enum class OptionLoadStatus {
    Ok,        // all ten values read
    Missing,   // no file there
    Short,     // fewer than 40 bytes could be read
    Refused,   // something else there (a fifo, a folder) or no right to read it: not read
};

struct OptionLoadResult {
    OptionLoadStatus status = OptionLoadStatus::Missing;
    ProgramOptions values;          // the file's values when Ok, else the defaults
    int error = 0;                  // the system's error number of a refused file
};

// Reads the first 40 bytes of the file; bytes after them are ignored. Only a
// regular file (or a character device) is read, and the read never waits.
OptionLoadResult LoadOptionFile(const std::string& path);

using OptionSaveStatus = plat::FileSaveStatus;

// Writes the 40 bytes into a new file beside `path` and renames it over `path`
// only when everything succeeded; on failure `path` is left as it was, the
// new file is removed, and *error (when given) says why.
OptionSaveStatus SaveOptionFile(const std::string& path, const ProgramOptions& o, int* error = nullptr);

// What a box says of a settings file that could not be read or written: the
// program's own words (" Невозможно создать файл"), then the file and why.
std::string SettingsFileFailureText(const std::string& words, const std::string& path, int err, bool writing);

}  // namespace karvel
