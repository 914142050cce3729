// One line of a CP1251 list file beside the program (prgatmel.lst, prgpic16.lst, ...).
#pragma once

#include <fstream>
#include <functional>
#include <string>

#include "platform/text/cp1251.h"

namespace brenn {

// Line `index` (from 0) of the file, handed to `parse(line, &reason)`. A line that starts
// with ';' ends the list. A line that does not parse is reported (file, line number, reason)
// and gives false.
template <class Parse>
bool ReadListLine(const std::string& path, int index, const std::function<void(const std::string&)>& report,
                  Parse parse)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || index < 0) return false;
    std::string raw;
    for (int n = 0; std::getline(in, raw); ++n) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!raw.empty() && raw[0] == ';') return false;
        if (n != index) continue;
        std::string why;
        if (!parse(plat::Cp1251ToUtf8(raw), &why)) {
            if (report) report(path + ", line " + std::to_string(n + 1) + ": " + why + ", line skipped");
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace brenn
