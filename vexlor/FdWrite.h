// Writing a whole buffer to a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace vexlor {

// Writes all of the `n` bytes at `p` to `fd`, again after EINTR. 0 when all is
// written, else the error number (ENOSPC when write() writes nothing).
inline int WriteAll(int fd, const char* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += size_t(w);
    }
    return 0;
}

inline int WriteAll(int fd, const std::string& data) {
    return WriteAll(fd, data.data(), data.size());
}

}  // namespace vexlor
