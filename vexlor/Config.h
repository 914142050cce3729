// "Config.ini": the settings Vexlor keeps between runs, as lines of a key,
// " = " and a decimal value, CR LF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text/safefile.h"

namespace vexlor {

constexpr int kChartWindows = 16;

// Outer size of a chart window as created, and the smallest one that shows
// its title bar (up to about 40 pixels high under common window managers),
// its scroll bar, the sample numbers and a plot. A smaller size from the file
// is refused for the default.
constexpr int32_t kChartDefaultWidth = 500, kChartDefaultHeight = 250;
constexpr int32_t kChartMinWidth = 100, kChartMinHeight = 80;

// Bounds and group links of one chart window.
struct ChartBounds {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int8_t child = -1, parent = -1;   // -1: none
    bool operator==(const ChartBounds&) const = default;
};

struct Settings {
    int port = 0;              // port list index, 0 = "COM1"
    int baudIndex = 5;         // 10400
    uint32_t refreshTime = 100;
    int32_t delayQuery = 200;
    double T[5] = {1000, 0, 0, 0, 0};
    uint8_t cdx = 6;
    uint8_t cdy = 30;
    int32_t color[3] = {0xFFFFFF, 0x000000, 0x0000FF};   // background, axes, curve
    ChartBounds charts[kChartWindows];
    bool operator==(const Settings& o) const;
};

// Ranges of the settings dialog; a value outside them falls back to its default.
struct SettingRanges {
    static constexpr int kPortMax = 98;
    static constexpr int kBaudMax = 11;
    static constexpr int kIntervalMin = 10, kIntervalMax = 2000;
    static constexpr double kTimeoutMax = 4294967295.0;
    static constexpr int kCdxMin = 4, kCdxMax = 30;
    static constexpr int kCdyMin = 10, kCdyMax = 60;
};

// The file's text (CP1251 = ASCII here), 110 lines.
std::string ConfigText(const Settings& s);

// Applies the lines of a file's text to *s (which holds the defaults or the
// current settings). Keys are compared without case and blanks; a key may
// stand more than once, the last wins. A value that is not a whole number or
// lies outside the dialog's range leaves that setting at its default and
// goes on with the next line; such lines are listed in *rejected when given.
// A chart window's width or height that is not a whole number or smaller
// than kChartMinWidth x kChartMinHeight is refused so: the default size is
// taken.
void ApplyConfigText(const std::string& text, Settings* s, std::vector<std::string>* rejected = nullptr);

// No real "Config.ini" comes near this size: a larger file is no settings file.
constexpr size_t kMaxConfigFile = 1 << 20;

// Reads the file; false when it does not exist or is not read (*s untouched):
// only a regular file (or a character device) of at most kMaxConfigFile bytes
// is read, and the read never waits. *error (when given) gets ENOENT when
// nothing is there, else the system's error number of why it was not read, 0
// when it was.
bool LoadConfigFile(const std::string& path, Settings* s, std::vector<std::string>* rejected = nullptr,
                    int* error = nullptr);
// Writes the file completely (plat::ReplaceFileContents): Ok, or what a failed
// save left there (Damaged: the file's own bytes were written over part way),
// and *error (when given) says why.
plat::FileSaveStatus SaveConfigFile(const std::string& path, const Settings& s, int* error = nullptr);

}  // namespace vexlor
