// The UI hand-off through a real Qt event loop (QApplication on the
// offscreen platform, main thread registered by the test main).
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"

using namespace plat;

namespace {

// Pumps the Qt event loop in slices of at most 5 ms until done() holds, checking the deadline
// before each slice; with the default limit it gives up and returns false once NowMs() passes its
// start plus 5000.
template <class Done>
bool ProcessEventsUntil(Done done, int limitMs = 5000) {
    const int64_t end = NowMs() + limitMs;
    while (!done()) {
        if (NowMs() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Each of the five Synchronize steps counts only if it actually ran on the UI thread, so synced
// reaches 5 only when every step was handed to the main thread.
class Syncer : public Thread {
public:
    std::atomic<int> synced{0};
protected:
    void Execute() override {
        for (int i = 0; i < 5; ++i)
            if (Synchronize([this] { if (IsUiThread()) ++synced; })) {}
    }
};

}  // namespace

TEST(UiQt, TheApplicationThreadIsTheUiThread) {
    EXPECT_TRUE(IsUiThread());
    std::atomic<bool> workerIsUi{true};
    std::thread t([&] { workerIsUi = IsUiThread(); });
    t.join();
    EXPECT_FALSE(workerIsUi.load());
}

TEST(UiQt, RunOnUiFromAWorkerIsServedByTheEventLoop) {
    std::atomic<int> result{-1};
    std::atomic<bool> ranOnUi{false};
    // The worker blocks inside RunOnUi until the main thread serves its step, so result stays -1
    // until then.
    std::thread worker([&] { result = RunOnUi([&] { ranOnUi = IsUiThread(); }) ? 1 : 0; });
    // Only the Qt event loop runs here: the drain must have been posted.
    ASSERT_TRUE(ProcessEventsUntil([&] { return result.load() != -1; }));
    // Joined only after the loop has served the step; joining first would block the only thread
    // that can run it.
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(ranOnUi.load());
}

TEST(UiQt, PostToUiRunsFromTheEventLoop) {
    std::atomic<bool> ran{false};
    // PostToUi does not wait, so the worker can be joined before the event loop has run the step.
    std::thread worker([&] { PostToUi([&] { ran = true; }); });
    worker.join();
    EXPECT_TRUE(ProcessEventsUntil([&] { return ran.load(); }));
}

TEST(UiQt, WaitAllEndedPumpsTheEventLoopAndTheQueue) {
    bool timerFired = false;
    // A zero-delay Qt timer queued before the wait, which fires only if Qt events are processed.
    QTimer::singleShot(0, [&] { timerFired = true; });
    auto* s = new Syncer;
    std::atomic<int>* synced = &s->synced;
    std::atomic<int> final{-1};
    // OnTerminate reads through the pointer taken before Start rather than through s, since the
    // thread object is not deleted here.
    s->OnTerminate = [&, synced] { final = synced->load(); };
    s->Start();
    // The main thread must serve the five Synchronize steps while it waits, or the worker never
    // ends and this times out.
    EXPECT_TRUE(Thread::WaitAllEnded(5000));
    EXPECT_EQ(final.load(), 5);
    // Gives the timer up to 1 s more in case WaitAllEnded did not process it.
    ProcessEventsUntil([&] { return timerFired; }, 1000);
    EXPECT_TRUE(timerFired);
}
