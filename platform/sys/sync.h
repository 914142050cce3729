// Events with the Win32 meaning, stop tokens, worker threads and the hand-off
// of steps to the user-interface thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

namespace plat {

constexpr int kInfinite = -1;

enum class WaitResult { Signaled, Timeout, Stopped };

// A stop request that every wait of a worker can be broken by.
class StopToken {
public:
    void Request();                 // sets the flag and wakes every waiter
    bool Requested() const { return flag_.load(std::memory_order_acquire); }
    void Reset() { flag_.store(false, std::memory_order_release); }
private:
    std::atomic<bool> flag_{false};
};

// Boolean event: auto-reset (a successful wait clears it) or manual-reset.
// Setting a set event changes nothing (not a counter).
class Event {
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits up to timeoutMs (kInfinite: no limit). A stop request breaks the wait.
    WaitResult Wait(int timeoutMs = kInfinite, const StopToken* stop = nullptr);

private:
    friend WaitResult WaitAll(std::initializer_list<Event*>, int, const StopToken*);
    friend WaitResult WaitAny(std::initializer_list<Event*>, int, const StopToken*, int*);
    bool manual_;
    bool set_;
};

// Waits until all events are set at the same moment, then clears the
// auto-reset ones together (WaitForMultipleObjects with bWaitAll).
WaitResult WaitAll(std::initializer_list<Event*> events, int timeoutMs = kInfinite,
                   const StopToken* stop = nullptr);
// Waits until one is set; *index receives its position.
WaitResult WaitAny(std::initializer_list<Event*> events, int timeoutMs = kInfinite,
                   const StopToken* stop = nullptr, int* index = nullptr);

// Sleeps, broken by a stop request. Returns false when stopped.
bool SleepFor(int ms, const StopToken* stop);

// ---- user-interface thread -------------------------------------------------

// Marks the calling thread as the user-interface thread. QApplication's thread
// is taken when a Qt application object exists and nothing was registered.
void RegisterUiThread();
bool IsUiThread();

// Runs fn on the user-interface thread and waits until it has run. On the UI
// thread fn runs at once. Returns false (fn not run) when the stop request came
// first. An exception thrown by fn is re-thrown in the caller.
bool RunOnUi(const std::function<void()>& fn, const StopToken* stop = nullptr);
// Queues fn for the user-interface thread and returns at once.
void PostToUi(std::function<void()> fn);
// Runs the queued steps; returns how many ran. The UI thread calls it through
// the Qt event loop; tests without an event loop and exit paths call it directly.
int DrainUiQueue();
// Number of steps waiting in the queue (withdrawn ones not counted); for tests.
int PendingUiSteps();

// ---- worker threads --------------------------------------------------------

// A background task: derive, override Execute, Start. With FreeOnTerminate the
// object deletes itself after Execute (and OnTerminate) returned.
class Thread {
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Start();
    void Terminate() { stop_.Request(); }
    bool Terminated() const { return stop_.Requested(); }
    const StopToken* Stop() const { return &stop_; }
    bool FreeOnTerminate = true;
    // Runs on the thread after Execute, before the object is freed.
    std::function<void()> OnTerminate;

    // Runs fn on the UI thread; false when terminated before it ran.
    bool Synchronize(const std::function<void()>& fn) { return RunOnUi(fn, &stop_); }
    // Waits (not freeing) until the thread ended; only for objects without
    // FreeOnTerminate. Drains the UI queue while waiting when called on the UI thread.
    void WaitFor();

    // Number of threads of this class still running (all instances).
    static int Running();
    // Waits until no thread runs or the time-out passed, running queued UI
    // steps meanwhile. Returns true when all ended.
    static bool WaitAllEnded(int timeoutMs);

protected:
    virtual void Execute() = 0;

private:
    static void Run(Thread* self);
    StopToken stop_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> started_{false};   // WaitFor on a thread never started returns at once
};

}  // namespace plat
