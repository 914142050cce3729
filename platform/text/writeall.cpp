/*
 * Loops write or pwrite until every byte is taken, moving the pointer, the count left and any
 * given offset on by each partial write. A full descriptor in its non-waiting mode is polled until
 * the deadline, and calls cut short by a signal are retried.
 */
#include "platform/text/writeall.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plat {

bool WriteAll(int fd, const char* p, size_t n, off_t at, std::optional<std::chrono::steady_clock::time_point> waitUntil,
              size_t* done, const std::function<bool()>& interrupted) {
    using Clock = std::chrono::steady_clock;
    if (done) *done = 0;
    while (n > 0) {
        const ssize_t w = at < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitUntil) return false;
            if (interrupted && interrupted()) {
                errno = ECANCELED;
                return false;
            }
            // Rounded up, so 0.4 ms left still polls for 1 ms instead of timing out early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*waitUntil - Clock::now()).count();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            // Capped at 50 ms so that `interrupted` is asked at least that often while waiting.
            if (interrupted) left = std::min<decltype(left)>(left, 50);
            struct pollfd out {fd, POLLOUT, 0};
            if (::poll(&out, 1, int(left)) < 0 && errno != EINTR) return false;
            continue;
        }
        if (w == 0) {   // nothing written and no reason given: no room
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
        if (at >= 0) at += off_t(w);
        if (done) *done += size_t(w);
    }
    return true;
}

}  // namespace plat
