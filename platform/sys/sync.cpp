// Events, stop tokens, the UI hand-off and worker threads.
//
// Design: one process-wide mutex and condition variable are shared by every
// Event, StopToken, UI step and Thread. That makes WaitAll (all set at the
// same moment, consumed together) trivial to get right, and lets a stop
// request wake every wait that was given the token, whatever it waits for.
// The traffic here is a handful of link threads, so the shared
// notify_all costs nothing worth measuring.
#include "platform/sys/sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/sys/timing.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

struct StepState {
    bool cancelled = false;
    bool running = false;
    bool done = false;
    std::exception_ptr error;
};

struct UiStep {
    std::function<void()> fn;
    std::shared_ptr<StepState> state;   // null for PostToUi
    const StopToken* stop = nullptr;    // the waiting worker's; it outlives the step while queued
};

struct Shared {
    std::mutex mx;
    std::condition_variable cv;
    std::deque<UiStep> uiQueue;          // guarded by mx
    int running = 0;                     // running Thread objects, guarded by mx
    std::atomic<int> runningView{0};     // lock-free copy for Thread::Running()
    std::atomic<bool> uiRegistered{false};
    std::atomic<std::thread::id> uiId{};
    std::atomic<QThread*> uiQThread{nullptr};
};

// Leaked on purpose: detached threads may still use it while statics are
// destroyed at exit.
Shared& G() {
    static Shared* s = new Shared;
    return *s;
}

struct Deadline {
    bool infinite;
    Clock::time_point at;
    explicit Deadline(int timeoutMs)
        : infinite(timeoutMs < 0),
          at(Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs)) {}
    bool Passed() const { return !infinite && Clock::now() >= at; }
};

void WaitOn(std::unique_lock<std::mutex>& lk, const Deadline& d) {
    if (d.infinite)
        G().cv.wait(lk);
    else
        G().cv.wait_until(lk, d.at);
}

bool StopRequested(const StopToken* stop) { return stop && stop->Requested(); }

// Posts one drain of the UI queue to the Qt UI thread, when there is a Qt
// application and the UI thread is its thread. Without one, the registered
// UI thread (a test, an exit path) calls DrainUiQueue itself.
void PostDrain() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (G().uiRegistered.load()) {
        QThread* ui = G().uiQThread.load();
        if (ui != app->thread()) return;
    }
    QMetaObject::invokeMethod(app, [] { DrainUiQueue(); }, Qt::QueuedConnection);
}

void Report(const char* where, std::exception_ptr ex) {
    try {
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "plat: exception in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "plat: unknown exception in %s\n", where);
    }
}

}  // namespace

// ---- StopToken / Event -----------------------------------------------------

void StopToken::Request() {
    std::lock_guard lk(G().mx);
    flag_.store(true, std::memory_order_release);
    G().cv.notify_all();
}

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
    std::lock_guard lk(G().mx);
    if (!set_) {
        set_ = true;
        G().cv.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard lk(G().mx);
    set_ = false;
}

bool Event::IsSet() const {
    std::lock_guard lk(G().mx);
    return set_;
}

WaitResult Event::Wait(int timeoutMs, const StopToken* stop) {
    const Deadline d(timeoutMs);
    std::unique_lock lk(G().mx);
    for (;;) {
        if (StopRequested(stop)) return WaitResult::Stopped;
        if (set_) {
            if (!manual_) set_ = false;
            return WaitResult::Signaled;
        }
        if (d.Passed()) return WaitResult::Timeout;
        WaitOn(lk, d);
    }
}

WaitResult WaitAll(std::initializer_list<Event*> events, int timeoutMs, const StopToken* stop) {
    const Deadline d(timeoutMs);
    std::unique_lock lk(G().mx);
    for (;;) {
        if (StopRequested(stop)) return WaitResult::Stopped;
        bool all = true;
        for (Event* e : events) all = all && e->set_;
        if (all) {
            for (Event* e : events)
                if (!e->manual_) e->set_ = false;
            return WaitResult::Signaled;
        }
        if (d.Passed()) return WaitResult::Timeout;
        WaitOn(lk, d);
    }
}

WaitResult WaitAny(std::initializer_list<Event*> events, int timeoutMs, const StopToken* stop,
                   int* index) {
    const Deadline d(timeoutMs);
    std::unique_lock lk(G().mx);
    for (;;) {
        if (StopRequested(stop)) return WaitResult::Stopped;
        int i = 0;
        for (Event* e : events) {
            if (e->set_) {
                if (!e->manual_) e->set_ = false;
                if (index) *index = i;
                return WaitResult::Signaled;
            }
            ++i;
        }
        if (d.Passed()) return WaitResult::Timeout;
        WaitOn(lk, d);
    }
}

bool SleepFor(int ms, const StopToken* stop) {
    if (!stop) {
        if (ms < 0) {
            // No limit and nothing can break it: sleep for ever, as asked.
            for (;;) SleepMs(1000000);
        }
        SleepMs(ms);
        return true;
    }
    const Deadline d(ms);
    std::unique_lock lk(G().mx);
    for (;;) {
        if (stop->Requested()) return false;
        if (d.Passed()) return true;
        WaitOn(lk, d);
    }
}

// ---- user-interface thread -------------------------------------------------

void RegisterUiThread() {
    G().uiId.store(std::this_thread::get_id());
    G().uiQThread.store(QThread::currentThread());
    G().uiRegistered.store(true);
}

bool IsUiThread() {
    if (G().uiRegistered.load()) return G().uiId.load() == std::this_thread::get_id();
    if (QCoreApplication* app = QCoreApplication::instance())
        return QThread::currentThread() == app->thread();
    return false;
}

bool RunOnUi(const std::function<void()>& fn, const StopToken* stop) {
    if (StopRequested(stop)) return false;
    if (IsUiThread()) {
        fn();   // a queued call to one's own thread would never run
        return true;
    }
    Shared& g = G();
    auto state = std::make_shared<StepState>();
    {
        std::lock_guard lk(g.mx);
        if (StopRequested(stop)) return false;
        g.uiQueue.push_back(UiStep{fn, state, stop});
        g.cv.notify_all();   // a UI thread waiting in WaitFor/WaitAllEnded drains it
    }
    PostDrain();

    std::unique_lock lk(g.mx);
    for (;;) {
        if (state->done) break;
        if (!state->running && StopRequested(stop)) {
            // Still queued: withdraw it so that it never runs.
            state->cancelled = true;
            for (auto it = g.uiQueue.begin(); it != g.uiQueue.end(); ++it) {
                if (it->state == state) {
                    g.uiQueue.erase(it);
                    break;
                }
            }
            return false;
        }
        // Running: the step is on the UI thread and will end; wait for it even
        // when a stop request comes now.
        g.cv.wait(lk);
    }
    std::exception_ptr error = state->error;
    lk.unlock();
    if (error) std::rethrow_exception(error);
    return true;
}

void PostToUi(std::function<void()> fn) {
    {
        std::lock_guard lk(G().mx);
        G().uiQueue.push_back(UiStep{std::move(fn), nullptr});
        G().cv.notify_all();
    }
    PostDrain();
}

int DrainUiQueue() {
    Shared& g = G();
    size_t budget;
    {
        std::lock_guard lk(g.mx);
        budget = g.uiQueue.size();   // steps queued by the steps themselves wait for the next drain
    }
    int ran = 0;
    while (budget-- > 0) {
        UiStep step;
        {
            std::lock_guard lk(g.mx);
            if (g.uiQueue.empty()) break;
            step = std::move(g.uiQueue.front());
            g.uiQueue.pop_front();
            if (step.state) {
                // A worker stopped while its step was queued: the step never
                // runs, though the worker may not have withdrawn it yet.
                if (step.state->cancelled || StopRequested(step.stop)) {
                    step.state->cancelled = true;
                    g.cv.notify_all();
                    continue;
                }
                step.state->running = true;
            }
        }
        std::exception_ptr error;
        try {
            if (step.fn) step.fn();
        } catch (...) {
            error = std::current_exception();
        }
        ++ran;
        if (step.state) {
            std::lock_guard lk(g.mx);
            step.state->error = error;
            step.state->done = true;
            g.cv.notify_all();
        } else if (error) {
            Report("a step posted to the UI thread", error);
        }
    }
    return ran;
}

int PendingUiSteps() {
    std::lock_guard lk(G().mx);
    return static_cast<int>(G().uiQueue.size());
}

// ---- worker threads --------------------------------------------------------

Thread::Thread() = default;

Thread::~Thread() = default;

void Thread::Start() {
    if (started_.exchange(true)) return;
    Shared& g = G();
    {
        std::lock_guard lk(g.mx);
        ++g.running;
        g.runningView.store(g.running);
    }
    try {
        std::thread(&Thread::Run, this).detach();
    } catch (...) {
        std::lock_guard lk(g.mx);
        --g.running;
        g.runningView.store(g.running);
        started_.store(false);
        g.cv.notify_all();
        throw;
    }
}

void Thread::Run(Thread* self) {
    try {
        self->Execute();
    } catch (...) {
        Report("Thread::Execute", std::current_exception());
    }
    try {
        if (self->OnTerminate) self->OnTerminate();
    } catch (...) {
        Report("Thread::OnTerminate", std::current_exception());
    }
    Shared& g = G();
    if (self->FreeOnTerminate) {
        delete self;   // self is gone from here on
        std::lock_guard lk(g.mx);
        --g.running;
        g.runningView.store(g.running);
        g.cv.notify_all();
    } else {
        // The owner may delete the object as soon as the lock is released.
        std::lock_guard lk(g.mx);
        self->finished_.store(true);
        --g.running;
        g.runningView.store(g.running);
        g.cv.notify_all();
    }
}

void Thread::WaitFor() {
    if (!started_.load()) return;
    Shared& g = G();
    const bool ui = IsUiThread();
    std::unique_lock lk(g.mx);
    while (!finished_.load()) {
        if (ui && !g.uiQueue.empty()) {
            lk.unlock();
            DrainUiQueue();
            lk.lock();
            continue;
        }
        g.cv.wait(lk);
    }
}

int Thread::Running() { return G().runningView.load(); }

bool Thread::WaitAllEnded(int timeoutMs) {
    Shared& g = G();
    const Deadline d(timeoutMs);
    const bool ui = IsUiThread();
    QCoreApplication* app = ui ? QCoreApplication::instance() : nullptr;
    const bool pumpQt = app && QThread::currentThread() == app->thread();
    std::unique_lock lk(g.mx);
    for (;;) {
        if (g.running == 0) return true;
        if (d.Passed()) return false;
        if (ui) {
            lk.unlock();
            DrainUiQueue();
            if (pumpQt) QCoreApplication::processEvents();
            lk.lock();
            if (g.running == 0) return true;
            if (!g.uiQueue.empty()) continue;
            // Qt events are not seen by our condition variable: look again soon.
            auto until = Clock::now() + std::chrono::milliseconds(pumpQt ? 5 : 50);
            if (!d.infinite && d.at < until) until = d.at;
            g.cv.wait_until(lk, until);
        } else {
            WaitOn(lk, d);
        }
    }
}

}  // namespace plat
