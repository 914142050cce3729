// What a shell command writes on its standard output ("" when it cannot run).
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

inline std::string CommandOutput(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace testsupport
