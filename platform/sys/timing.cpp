// Monotonic time, stopwatch and delays on CLOCK_MONOTONIC.
#include "platform/sys/timing.h"

#include <cerrno>
#include <ctime>

namespace plat {

namespace {

constexpr int64_t kNsPerSec = 1000000000;

timespec ToTimespec(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / kNsPerSec);
    ts.tv_nsec = static_cast<long>(ns % kNsPerSec);
    return ts;
}

}  // namespace

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSec + ts.tv_nsec;
}

void Stopwatch::Start() { start_ = NowNs(); }

int64_t Stopwatch::ElapsedMs() const { return (NowNs() - start_) / 1000000; }

double Stopwatch::ElapsedMsF() const { return static_cast<double>(NowNs() - start_) / 1e6; }

void BusyDelayMs(unsigned ms) {
    const int64_t end = NowNs() + static_cast<int64_t>(ms) * 1000000;
    while (NowNs() < end) {
        // spin: no yield, so that break timing is not stretched by the scheduler
    }
}

void SleepUntilNs(int64_t deadlineNs) {
    if (deadlineNs <= 0) return;
    const timespec ts = ToTimespec(deadlineNs);
    // With TIMER_ABSTIME an interrupted sleep is simply restarted on the same deadline.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void SleepMs(int ms) {
    if (ms <= 0) return;
    SleepUntilNs(NowNs() + static_cast<int64_t>(ms) * 1000000);
}

}  // namespace plat
