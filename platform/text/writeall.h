// Writing a whole buffer into a descriptor, also one in its non-waiting mode.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace plat {

// Writes all of p[0..n) at offset `at` on (at the current offset when `at` is
// negative): false with errno set when it cannot; *done (when given) gets how
// many bytes were written. A descriptor in its non-waiting mode that takes
// nothing for now (a device, a fifo) is waited for until `waitUntil`, then
// ETIMEDOUT; without it, that fails at once. `interrupted` (when given) is asked
// at least every 50 ms of such a wait: true ends it (ECANCELED).
bool WriteAll(int fd, const char* p, size_t n, off_t at = -1,
              std::optional<std::chrono::steady_clock::time_point> waitUntil = {}, size_t* done = nullptr,
              const std::function<bool()>& interrupted = {});

}  // namespace plat
