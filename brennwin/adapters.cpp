#include "brennwin/adapters.h"

#include <fstream>

#include "platform/text/cp1251.h"

namespace brenn {

std::vector<std::string> SplitAdapterLine(std::string_view line)
{
    // Only the first 45 characters are split. Each ';' ends a name. Text after the last ';'
    // becomes a name only when a blank follows it and it is not empty: "A;B rest" gives A and B,
    // "A;B" gives only A.
    std::string_view t = line.substr(0, std::min(line.size(), kAdapterLineChars));
    std::vector<std::string> names;
    for (std::size_t p = t.find(';'); p != std::string_view::npos; p = t.find(';')) {
        names.emplace_back(t.substr(0, p));
        t.remove_prefix(p + 1);
    }
    const std::size_t blank = t.find(' ');
    if (blank != std::string_view::npos && blank > 0) names.emplace_back(t.substr(0, blank));
    return names;
}

bool AdapterTable::Read(const std::string& path, const std::function<void(const std::string&)>& report)
{
    lines_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // The file is opened in binary mode, so a CR before each LF is removed here.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (lineNo > kMaxAdapterLines) {
            if (report) report(path + ", line " + std::to_string(lineNo) + ": adapter code beyond 30, line skipped");
            continue;
        }
        lines_.push_back(plat::Cp1251ToUtf8(raw));
    }
    return true;
}

std::vector<std::string> AdapterTable::Names(int code) const
{
    if (code < 0 || code >= static_cast<int>(lines_.size())) return {};
    return SplitAdapterLine(lines_[static_cast<std::size_t>(code)]);
}

std::vector<std::string> AdapterTable::FirstThree(int code) const
{
    std::vector<std::string> n = Names(code);
    // The result always holds exactly three strings: missing names become empty strings and extra
    // names are dropped.
    n.resize(3);
    return n;
}

}  // namespace brenn
