// "brenn.cfg": three CP1251 text lines with CR LF ends.
//   1: port (1-4), chip (type index, or 1000 + catalogue entry), file format (1 BIN, 2 HEX),
//      speed index (0-8), language (0 Russian, 1 English)
//   2: the programmer model's name
//   3: the seven automatic-programming steps as 0 or 1
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace brenn {

struct BrennConfig {
    int Port = 1;
    int Chip = 1;
    int FileFormat = 1;
    int SpeedIndex = 0;
    int Language = 1;
    std::string ModelName;             // UTF-8
    std::array<int, 7> AutoSteps{0, 0, 1, 1, 0, 0, 0};
};

// No real brenn.cfg comes near this size: a larger file is no settings file and is not read.
constexpr std::size_t kMaxConfigFile = 4096;

// Parses the file's bytes; false on a read error (a field that is not a number, a missing line).
bool ParseConfig(std::string_view cp1251, BrennConfig& out);
// The file's bytes: every integer followed by a blank except the last of a line.
std::string FormatConfig(const BrennConfig& cfg);

// What the user is told of a brenn.cfg at `path` that is there but not read (a fifo, a
// folder, a file far too large), and of one that could not be written (`created` false:
// not even the new file could be made), for the system's error number `err`.
std::string ConfigNotReadText(const std::string& path, int err, bool english);
std::string ConfigNotWrittenText(const std::string& path, bool created, int err, bool english);
// What the user is told, once, of a log or list file at `path` that takes nothing or not all
// of it (a fifo nobody reads, a terminal stopped with Ctrl+S, a full disk).
std::string FileNotWrittenText(const std::string& path, int err, bool english);

// Model code of a model name (3 for any unknown text) and the name written for a model.
int ModelFromName(const std::string& utf8);
std::string ModelName(int model);

}  // namespace brenn
