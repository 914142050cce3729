// Monotonic time, stopwatch and delays.
#pragma once

#include <cstdint>

namespace plat {

int64_t NowNs();                     // CLOCK_MONOTONIC in ns
inline int64_t NowMs() { return NowNs() / 1000000; }

class Stopwatch {
public:
    void Start();
    int64_t Start_ns() const { return start_; }
    int64_t ElapsedMs() const;       // whole ms, truncated
    double ElapsedMsF() const;       // fractional ms
private:
    int64_t start_ = 0;
};

// Busy-waits ms milliseconds without yielding (break timing).
void BusyDelayMs(unsigned ms);
// Sleeps ms milliseconds with about 1 ms accuracy (absolute deadline).
void SleepMs(int ms);
// Sleeps until the absolute monotonic time deadlineNs.
void SleepUntilNs(int64_t deadlineNs);

}  // namespace plat
