// Events, stop tokens, UI hand-off and worker threads, without a Qt
// application: the test's main thread registers itself as the UI thread and
// pumps DrainUiQueue by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"

using namespace plat;

namespace {

// Calls DrainUiQueue on this (UI) thread until done() or the limit passed.
template <class Done>
bool PumpUntil(Done done, int limitMs = 30000) {
    const int64_t end = NowMs() + limitMs;
    while (!done()) {
        if (NowMs() > end) return false;
        DrainUiQueue();
        // The 1 ms sleep leaves the worker time to queue its next step; with the default limit,
        // pumping stops after 30 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls pred every 1 ms without draining the UI queue, so steps queued meanwhile stay pending;
// tests use it when a step must stay queued, as in PendingUiSteps() == 1.
template <class Pred>
bool WaitUntil(Pred pred, int limitMs = 30000) {
    const int64_t end = NowMs() + limitMs;
    while (!pred()) {
        if (NowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// SetUp makes the test's thread the UI thread and empties the queue of leftover steps; TearDown
// waits up to 5 s for every Thread to end and runs what they left queued, so one test's threads
// cannot leak into the next.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterUiThread();
        DrainUiQueue();
    }
    void TearDown() override {
        EXPECT_TRUE(Thread::WaitAllEnded(5000));
        DrainUiQueue();
    }
};

}  // namespace

// ---- events ----------------------------------------------------------------

TEST(Event, AutoResetIsClearedByASuccessfulWait) {
    // The first argument picks manual reset and the second the initial state, as the following
    // tests show; Wait(0) polls without blocking.
    Event e(false, false);
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    // The successful wait above consumed the signal of this auto-reset event.
    EXPECT_FALSE(e.IsSet());
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(true, false);
    e.Set();
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    // A manual-reset event is not consumed by waits; only Reset clears it.
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, InitiallySet) {
    Event a(false, true);
    Event m(true, true);
    EXPECT_EQ(a.Wait(0), WaitResult::Signaled);
    // An auto-reset event that starts set is consumed by its first wait like any other.
    EXPECT_EQ(a.Wait(0), WaitResult::Timeout);
    EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(m.IsSet());
}

TEST(Event, SettingTwiceIsStillOne) {
    Event e;
    e.Set();
    e.Set();
    // Sets are not counted: two of them still allow only one successful wait.
    EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, ResetOfAnUnsetEventChangesNothing) {
    Event e;
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    e.Set();
    e.Reset();
    EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, WaitTimesOutAfterItsTime) {
    Event e;
    const int64_t t0 = NowNs();
    EXPECT_EQ(e.Wait(30), WaitResult::Timeout);
    const double ms = (NowNs() - t0) / 1e6;
    std::printf("Wait(30) took %.2f ms\n", ms);
    // The 0.5 ms slack allows for clock granularity; the 1000 ms bound only catches a hang.
    EXPECT_GE(ms, 29.5);
    EXPECT_LT(ms, 1000.0);
}

TEST(Event, WaitWakesWhenAnotherThreadSets) {
    Event e;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    const int64_t t0 = NowNs();
    EXPECT_EQ(e.Wait(5000), WaitResult::Signaled);
    // The set comes after about 20 ms, so the wait must end far before its 5000 ms timeout.
    EXPECT_LT((NowNs() - t0) / 1000000, 2000);
    // Waking the waiter consumed the auto-reset signal.
    EXPECT_FALSE(e.IsSet());
    t.join();
}

TEST(Event, OneSetWakesOnlyOneAutoResetWaiter) {
    // The waiters wait until stopped, so that none times out before the set
    // on a busy machine; the other one is given time to (wrongly) wake too.
    Event e;
    StopToken stop;
    std::atomic<int> woke{0};
    std::thread a([&] { if (e.Wait(kInfinite, &stop) == WaitResult::Signaled) ++woke; });
    std::thread b([&] { if (e.Wait(kInfinite, &stop) == WaitResult::Signaled) ++woke; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    e.Set();
    // After the first waiter wakes, the extra 50 ms lets a wrongly woken second one be counted
    // before the stop request releases it with Stopped.
    EXPECT_TRUE(WaitUntil([&] { return woke.load() >= 1; }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Request();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 1);
}

TEST(WaitAll, SignalsOnlyWhenAllAreSetAndConsumesThemTogether) {
    Event a, b;
    a.Set();
    // With only a set, WaitAll takes nothing; it signals only when every event is set at once.
    EXPECT_EQ(WaitAll({&a, &b}, 0), WaitResult::Timeout);
    EXPECT_TRUE(a.IsSet()) << "a failed WaitAll must not consume a part";
    EXPECT_FALSE(b.IsSet());
    b.Set();
    EXPECT_EQ(WaitAll({&a, &b}, 0), WaitResult::Signaled);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
}

TEST(WaitAll, TimesOutWithoutConsumingAndKeepsManualResetSet) {
    Event a, m(true, true), c;
    a.Set();
    const int64_t t0 = NowNs();
    EXPECT_EQ(WaitAll({&a, &m, &c}, 25), WaitResult::Timeout);
    // 24500000 ns is 24.5 ms, half a millisecond under the 25 ms timeout.
    EXPECT_GE(NowNs() - t0, 24500000);
    EXPECT_TRUE(a.IsSet());
    EXPECT_TRUE(m.IsSet());
    c.Set();
    // The manual-reset m counts as set in both calls; only the auto-reset events are consumed.
    EXPECT_EQ(WaitAll({&a, &m, &c}, 0), WaitResult::Signaled);
    EXPECT_FALSE(a.IsSet());
    EXPECT_TRUE(m.IsSet()) << "manual-reset events stay set";
    EXPECT_FALSE(c.IsSet());
}

TEST(WaitAll, WaitsForTheLastOneSetByAnotherThread) {
    Event a, b;
    std::thread t([&] {
        a.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.Set();
    });
    EXPECT_EQ(WaitAll({&a, &b}, 5000), WaitResult::Signaled);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
    t.join();
}

TEST(WaitAll, ACompetingSingleWaitCannotLeaveAHalfConsumedPair) {
    // A thread grabbing a with Wait while WaitAll waits for {a, b}: WaitAll
    // must see both at one moment, so it never returns with only b taken.
    for (int round = 0; round < 20; ++round) {
        Event a, b;
        std::atomic<bool> gotA{false};
        // The grab competes for a with a 20 ms timeout, the same as the WaitAll below.
        std::thread grab([&] { gotA = a.Wait(20) == WaitResult::Signaled; });
        a.Set();
        b.Set();
        WaitResult r = WaitAll({&a, &b}, 20);
        grab.join();
        // Which side wins depends on scheduling, so both outcomes are accepted, repeated over 20
        // rounds: WaitAll takes both and the grab times out, or the grab takes a and WaitAll times
        // out with b left set.
        if (r == WaitResult::Signaled) {
            EXPECT_FALSE(a.IsSet());
            EXPECT_FALSE(b.IsSet());
            EXPECT_FALSE(gotA.load());
        } else {
            EXPECT_TRUE(gotA.load());
            EXPECT_TRUE(b.IsSet()) << "b must not be consumed without a";
        }
    }
}

TEST(WaitAny, ReturnsTheIndexOfTheSetEventAndConsumesOnlyIt) {
    Event a, b, c;
    b.Set();
    c.Set();
    int index = -1;
    // With b and c both set, index 1 (b) is reported and only b is consumed; the third argument is
    // a null stop token.
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0, nullptr, &index), WaitResult::Signaled);
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(c.IsSet());
    // b was just consumed and a was never set, so this times out after 10 ms.
    EXPECT_EQ(WaitAny({&a, &b}, 10, nullptr, &index), WaitResult::Timeout);
}

// ---- stop tokens -----------------------------------------------------------

TEST(Stop, BreaksWaitWaitAllWaitAnyAndSleepFor) {
    StopToken stop;
    Event a, b;
    std::atomic<int> stopped{0};
    std::atomic<bool> slept{true};
    std::thread t1([&] { if (a.Wait(kInfinite, &stop) == WaitResult::Stopped) ++stopped; });
    std::thread t2([&] { if (WaitAll({&a, &b}, kInfinite, &stop) == WaitResult::Stopped) ++stopped; });
    std::thread t3([&] { if (WaitAny({&a, &b}, 60000, &stop) == WaitResult::Stopped) ++stopped; });
    std::thread t4([&] { slept = SleepFor(60000, &stop); });
    // The 30 ms pause lets all four threads enter their waits, so the stop ends waits already in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int64_t t0 = NowNs();
    stop.Request();
    t1.join();
    t2.join();
    t3.join();
    t4.join();
    const double ms = (NowNs() - t0) / 1e6;
    std::printf("all waits ended %.2f ms after the stop request\n", ms);
    // Three waits report Stopped; SleepFor reports the stop by returning false instead.
    EXPECT_EQ(stopped.load(), 3);
    EXPECT_FALSE(slept.load());
    EXPECT_LT(ms, 1000.0);
    // A request stays in effect until Reset.
    EXPECT_TRUE(stop.Requested());
}

TEST(Stop, ARequestMadeBeforeTheWaitReturnsAtOnce) {
    StopToken stop;
    stop.Request();
    Event e(false, true);
    // A token already requested ends even a wait on a set event at once, before anything is
    // consumed.
    EXPECT_EQ(e.Wait(kInfinite, &stop), WaitResult::Stopped);
    EXPECT_TRUE(e.IsSet()) << "a stopped wait consumes nothing";
    EXPECT_FALSE(SleepFor(1000, &stop));
    // Reset makes the token usable again, after which the still-set event is taken.
    stop.Reset();
    EXPECT_FALSE(stop.Requested());
    EXPECT_EQ(e.Wait(0, &stop), WaitResult::Signaled);
}

TEST(Stop, SleepForSleepsItsTimeWhenNotStopped) {
    StopToken stop;
    const int64_t t0 = NowNs();
    // SleepFor returns true when its full time passed; a null token means it cannot be stopped.
    EXPECT_TRUE(SleepFor(20, &stop));
    EXPECT_GE(NowNs() - t0, 19500000);
    const int64_t t1 = NowNs();
    EXPECT_TRUE(SleepFor(10, nullptr));
    EXPECT_GE(NowNs() - t1, 9500000);
}

// ---- UI hand-off -----------------------------------------------------------

TEST_F(UiTest, RunOnUiOnTheUiThreadRunsAtOnce) {
    EXPECT_TRUE(IsUiThread());
    bool ran = false;
    // On the UI thread the step runs inline, so nothing is queued.
    EXPECT_TRUE(RunOnUi([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(PendingUiSteps(), 0);
}

TEST_F(UiTest, RunOnUiFromAWorkerRunsOnTheUiThreadAndWaits) {
    const auto uiId = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> isUiInside{false}, workerIsUi{true};
    std::atomic<int> result{-1};
    std::thread worker([&] {
        workerIsUi = IsUiThread();
        result = RunOnUi([&] {
            ranOn = std::this_thread::get_id();
            isUiInside = IsUiThread();
        }) ? 1 : 0;
    });
    // Draining is needed here: the worker stays blocked in RunOnUi until this thread runs its
    // step.
    ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_FALSE(workerIsUi.load());
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(ranOn, uiId);
    EXPECT_TRUE(isUiInside.load());
}

TEST_F(UiTest, AnExceptionInTheStepIsRethrownInTheWorker) {
    std::string caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            // The step's exception is caught on the UI thread and thrown again in the worker from
            // RunOnUi.
            RunOnUi([] { throw std::runtime_error("boom on ui"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(caught, "boom on ui");
}

TEST_F(UiTest, StopWhileQueuedReturnsFalseAndTheStepNeverRuns) {
    StopToken stop;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::thread worker([&] { result = RunOnUi([&] { ran = true; }, &stop) ? 1 : 0; });
    // WaitUntil rather than PumpUntil, so the step stays queued and is never drained.
    ASSERT_TRUE(WaitUntil([] { return PendingUiSteps() == 1; }));
    // The stop withdraws the queued step: RunOnUi returns false without the UI thread draining
    // anything.
    stop.Request();
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(PendingUiSteps(), 0);
    // DrainUiQueue returns the number of steps it ran; 0 confirms the withdrawn step is gone.
    EXPECT_EQ(DrainUiQueue(), 0);
    EXPECT_FALSE(ran.load());
}

// The stop requested by the UI step right before the worker's (a dialog's
// cancel while the search thread's first step waits): the worker's step
// never runs, though the worker has had no time to withdraw it.
TEST_F(UiTest, StopRequestedByTheStepBeforeKeepsTheQueuedStepFromRunning) {
    StopToken stop;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    // Posted before the worker's step, so it runs first in the drain below.
    PostToUi([&] { stop.Request(); });
    std::thread worker([&] { result = RunOnUi([&] { ran = true; }, &stop) ? 1 : 0; });
    ASSERT_TRUE(WaitUntil([] { return PendingUiSteps() == 2; }));
    // A single drain runs the posted step, which requests the stop; the worker's step, next in the
    // same drain, is then dropped rather than run.
    DrainUiQueue();
    ASSERT_TRUE(WaitUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(PendingUiSteps(), 0);
}

TEST_F(UiTest, StopWhileTheStepRunsWaitsForItsEnd) {
    StopToken stop;
    std::atomic<bool> finished{false};
    std::atomic<int> result{-1};
    std::thread worker([&] {
        result = RunOnUi([&] {
            // A stop requested while the step runs does not cut it short: RunOnUi returns true
            // only after the step has finished.
            stop.Request();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            finished = true;
        }, &stop) ? 1 : 0;
    });
    ASSERT_TRUE(PumpUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(finished.load());
}

TEST_F(UiTest, RunOnUiWithAnAlreadyStoppedTokenRunsNothing) {
    StopToken stop;
    stop.Request();
    bool ran = false;
    // An already requested token makes RunOnUi return false at once, from the UI thread and from a
    // worker alike.
    EXPECT_FALSE(RunOnUi([&] { ran = true; }, &stop));   // on the UI thread
    std::atomic<int> result{-1};
    std::thread worker([&] { result = RunOnUi([&] { ran = true; }, &stop) ? 1 : 0; });
    // Joined without pumping, since RunOnUi returned without queueing anything.
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(DrainUiQueue(), 0);
    EXPECT_FALSE(ran);
}

TEST_F(UiTest, PostToUiQueuesAndDrainRunsInOrder) {
    std::string order;
    PostToUi([&] { order += "a"; });
    std::thread worker([&] { PostToUi([&] { order += "b"; }); });
    worker.join();
    // A throwing posted step neither ends the drain nor escapes from it; it is still counted and c
    // runs after it.
    PostToUi([] { throw std::runtime_error("posted step throws (expected in this test)"); });
    PostToUi([&] { order += "c"; });
    // Posting never runs a step inline, even from the UI thread itself.
    EXPECT_EQ(order, "");
    EXPECT_EQ(PendingUiSteps(), 4);
    EXPECT_EQ(DrainUiQueue(), 4);
    EXPECT_EQ(order, "abc");
}

// ---- worker threads --------------------------------------------------------

namespace {

// Counts CountingThread destructions across all tests, so each test compares it with the value it
// read before starting.
std::atomic<int> g_destroyed{0};

class CountingThread : public Thread {
public:
    // executed_ is not owned; the counter it points to must outlive the thread.
    explicit CountingThread(std::atomic<int>* executed) : executed_(executed) {}
    ~CountingThread() override { ++g_destroyed; }
protected:
    void Execute() override { ++*executed_; }
private:
    std::atomic<int>* executed_;
};

class WaitingThread : public Thread {
public:
    Event go;
    std::atomic<int> result{-1};
protected:
    // Stop() is the thread's own token, which Terminate requests, so the wait ends with Stopped;
    // result keeps the WaitResult as an int.
    void Execute() override { result = static_cast<int>(go.Wait(kInfinite, Stop())); }
};

class SyncThread : public Thread {
public:
    std::atomic<int> synced{0};
    std::thread::id ranOn;
protected:
    void Execute() override {
        // synced counts only the Synchronize calls that returned true; ranOn records which thread
        // ran the step.
        for (int i = 0; i < 3; ++i)
            if (Synchronize([this] { ranOn = std::this_thread::get_id(); })) ++synced;
    }
};

class ThrowingThread : public Thread {
protected:
    void Execute() override { throw std::runtime_error("Execute throws (expected in this test)"); }
};

}  // namespace

TEST_F(UiTest, FreeOnTerminateThreadDeletesItselfAfterOnTerminate) {
    std::atomic<int> executed{0};
    std::atomic<int> destroyedAtTerminate{-1};
    const int before = g_destroyed.load();
    auto* t = new CountingThread(&executed);
    // Records how many objects had been destroyed by the time OnTerminate ran.
    t->OnTerminate = [&] { destroyedAtTerminate = g_destroyed.load() - before; };
    t->Start();
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
    EXPECT_EQ(Thread::Running(), 0);
    EXPECT_EQ(executed.load(), 1);
    EXPECT_EQ(destroyedAtTerminate.load(), 0) << "OnTerminate runs before the object is freed";
    EXPECT_EQ(g_destroyed.load() - before, 1);
}

TEST_F(UiTest, ManyFreeOnTerminateThreads) {
    std::atomic<int> executed{0};
    const int before = g_destroyed.load();
    // Each thread frees itself, so no pointer is kept.
    for (int i = 0; i < 20; ++i) (new CountingThread(&executed))->Start();
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
    EXPECT_EQ(executed.load(), 20);
    EXPECT_EQ(g_destroyed.load() - before, 20);
}

TEST_F(UiTest, TerminateBreaksTheWorkersWaitAndWaitForReturns) {
    WaitingThread t;
    // A stack object must not free itself, so FreeOnTerminate is turned off.
    t.FreeOnTerminate = false;
    t.Start();
    // Running() counts threads started and not yet ended.
    EXPECT_EQ(Thread::Running(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After 20 ms the thread is still blocked on go.
    EXPECT_EQ(t.result.load(), -1);
    // Terminate requests the thread's stop, and Terminated reports it at once.
    t.Terminate();
    EXPECT_TRUE(t.Terminated());
    t.WaitFor();
    EXPECT_EQ(t.result.load(), static_cast<int>(WaitResult::Stopped));
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
}

TEST_F(UiTest, WaitForOnTheUiThreadRunsTheWorkersSynchronizeSteps) {
    SyncThread t;
    t.FreeOnTerminate = false;
    t.Start();
    t.WaitFor();   // would hang if it did not drain the queue
    EXPECT_EQ(t.synced.load(), 3);
    // Every Synchronize step ran on this, the UI thread.
    EXPECT_EQ(t.ranOn, std::this_thread::get_id());
}

TEST_F(UiTest, WaitAllEndedRunsSynchronizeStepsAndTimesOut) {
    auto* s = new SyncThread;   // frees itself
    s->Start();
    auto* w = new WaitingThread;
    // The pointer to go is taken before Start, because w frees itself once it ends.
    Event* go = &w->go;
    std::atomic<bool> terminated{false};
    w->OnTerminate = [&] { terminated = true; };
    w->Start();
    const int64_t t0 = NowNs();
    // w blocks on go, so this must time out after its 50 ms, though it serves s's steps meanwhile.
    EXPECT_FALSE(Thread::WaitAllEnded(50)) << "the waiting thread is still running";
    EXPECT_GE(NowNs() - t0, 49000000);
    // More draining may be needed for s to finish its three steps, after which only w is left
    // running.
    EXPECT_TRUE(PumpUntil([] { return Thread::Running() == 1; }))
        << "the synchronizing thread ends, the waiting one does not";
    // Releases w, which then ends and frees itself.
    go->Set();
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
    EXPECT_TRUE(terminated.load());
    EXPECT_EQ(Thread::Running(), 0);
}

TEST_F(UiTest, AnExceptionInExecuteIsSwallowedAndTheThreadEnds) {
    std::atomic<bool> terminated{false};
    auto* t = new ThrowingThread;
    t->OnTerminate = [&] { terminated = true; };
    t->Start();
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
    EXPECT_TRUE(terminated.load());
}

TEST_F(UiTest, SynchronizeOfATerminatedThreadRunsNothing) {
    class T : public Thread {
    public:
        std::atomic<int> r{-1};
        std::atomic<bool> ran{false};
    protected:
        void Execute() override {
            Event never;
            // Blocks until Terminate; a stop already requested before Execute starts also ends it
            // at once.
            never.Wait(kInfinite, Stop());
            // Once the thread is terminated, Synchronize returns false and does not run its step.
            r = Synchronize([this] { ran = true; }) ? 1 : 0;
        }
    } t;
    t.FreeOnTerminate = false;
    t.Start();
    t.Terminate();
    t.WaitFor();
    EXPECT_EQ(t.r.load(), 0);
    EXPECT_FALSE(t.ran.load());
}

TEST_F(UiTest, WaitForOnAThreadNeverStartedReturns) {
    WaitingThread t;
    t.FreeOnTerminate = false;
    // WaitFor returns at once for a thread that was never started.
    t.WaitFor();
    SUCCEED();
}
