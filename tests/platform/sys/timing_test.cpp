// Monotonic clock, stopwatch and sleeps. A sleep never ends early, and that
// is asserted on every try. How soon after its time it ends is up to the
// scheduler: on a busy machine a thread that woke on time may wait for a
// processor, so the lateness asserted is the sleep's own, without the time
// the thread waited runnable (the scheduler's count), and that of the best
// of a few tries, which a sleep that is late by itself (a coarse tick, a
// relative deadline that drifts) misses on all of them. The measured errors
// are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "platform/sys/timing.h"

using namespace plat;

namespace {

constexpr int kTries = 7;

// The smallest of what measure returns on kTries tries.
double BestOf(const std::function<double()>& measure) {
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < kTries; ++i) best = std::min(best, measure());
    return best;
}

// How long this thread has waited runnable for a processor (ns), as the
// scheduler counts it; 0 where the system does not tell.
int64_t WaitedForCpuNs() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long onCpu = 0, waited = 0;
    if (!(in >> onCpu >> waited)) return 0;
    return waited;
}

// A span of time from its start: all of it, and the part of it this thread
// did not wait for a processor.
class Span {
public:
    Span() : startNs_(NowNs()), waitedNs_(WaitedForCpuNs()) {}
    int64_t StartNs() const { return startNs_; }
    double Ms() const { return (NowNs() - startNs_) / 1e6; }
    // The time since the start less the time the machine kept the thread
    // waiting: what a busy machine does not decide.
    double OwnMs() const { return Ms() - (WaitedForCpuNs() - waitedNs_) / 1e6; }
private:
    int64_t startNs_, waitedNs_;
};

}  // namespace

TEST(Timing, NowNsIsMonotonicAndInNanoseconds) {
    const int64_t a = NowNs();
    const int64_t b = NowNs();
    EXPECT_LE(a, b);
    SleepMs(5);
    const int64_t c = NowNs();
    EXPECT_GE(c - b, 4900000);
    EXPECT_LT(c - b, 1000000000);
    EXPECT_NEAR(static_cast<double>(NowMs()), c / 1e6, 1000.0);
}

TEST(Timing, TwoAbsoluteDeadlinesOf25msLandOnTime) {
    const double worst = BestOf([] {
        const Span span;
        const int64_t t0 = span.StartNs();
        SleepUntilNs(t0 + 25000000);
        const int64_t t1 = NowNs();
        SleepUntilNs(t0 + 50000000);
        const int64_t t2 = NowNs();
        const double own = span.OwnMs() - 50.0;
        const double err1 = (t1 - (t0 + 25000000)) / 1e6;
        const double err2 = (t2 - (t0 + 50000000)) / 1e6;
        std::printf("deadline errors: first %.3f ms, second %.3f ms (its own %.3f ms)\n", err1, err2, own);
        EXPECT_GE(err1, 0.0);
        EXPECT_GE(err2, 0.0);
        return own;
    });
    EXPECT_LT(worst, 8.0);
}

TEST(Timing, SleepMsTwiceKeepsThePattern) {
    const double error = BestOf([] {
        const Span span;
        SleepMs(25);
        const double first = span.Ms();
        SleepMs(25);
        const double total = span.Ms();
        const double own = span.OwnMs() - 50.0;
        std::printf("SleepMs(25) x2: first %.3f ms, total %.3f ms (error %.3f ms, its own %.3f ms)\n", first,
                    total, total - 50.0, own);
        EXPECT_GE(first, 25.0);
        EXPECT_GE(total, 50.0);
        return own;
    });
    EXPECT_LT(error, 8.0);
}

TEST(Timing, SleepOfZeroOrAPastDeadlineReturnsAtOnce) {
    const double ms = BestOf([] {
        const Span span;
        SleepMs(0);
        SleepMs(-5);
        SleepUntilNs(span.StartNs() - 1000000);
        return span.OwnMs();
    });
    EXPECT_LT(ms, 5.0);
}

TEST(Timing, BusyDelaySpinsItsTime) {
    const double ms = BestOf([] {
        const Span span;
        BusyDelayMs(5);
        const double took = span.Ms();
        std::printf("BusyDelayMs(5): %.3f ms (its own %.3f ms)\n", took, span.OwnMs());
        EXPECT_GE(took, 5.0);
        return span.OwnMs();
    });
    EXPECT_LT(ms, 100.0);
    const double zero = BestOf([] {
        const Span span;
        BusyDelayMs(0);
        return span.OwnMs();
    });
    EXPECT_LT(zero, 1.0);
}

TEST(Timing, StopwatchTruncatesWholeMilliseconds) {
    Stopwatch sw;
    sw.Start();
    EXPECT_GT(sw.Start_ns(), 0);
    SleepUntilNs(sw.Start_ns() + 3700000);   // 3.7 ms
    const double f = sw.ElapsedMsF();
    const int64_t whole = sw.ElapsedMs();
    EXPECT_GE(f, 3.7);
    EXPECT_GE(whole, 3);
    EXPECT_LE(static_cast<double>(whole), sw.ElapsedMsF());
    EXPECT_GT(static_cast<double>(whole) + 1.0, f);   // truncated, not rounded up
}
