// The one global pointer per background task kind through which the windows
// reach a running task. The task sets nothing itself but clears the pointer
// as its last step; requests through the pointer are made under its lock, so
// a task that is freeing itself is never reached.
#pragma once

#include <mutex>
#include <utility>

namespace karvel {

template <class T>
class ThreadSlot {
public:
    void Set(T* t) {
        std::lock_guard<std::mutex> g(mx_);
        p_ = t;
    }
    // Called by the task as its last step.
    void Clear(const T* self) {
        std::lock_guard<std::mutex> g(mx_);
        if (p_ == self) p_ = nullptr;
    }
    bool Running() const {
        std::lock_guard<std::mutex> g(mx_);
        return p_ != nullptr;
    }
    // Calls f(task) under the lock when a task is set; false when none is.
    template <class F>
    bool With(F&& f) {
        std::lock_guard<std::mutex> g(mx_);
        if (!p_) return false;
        f(*p_);
        return true;
    }
    // Requests termination of the running task (hard stop: every wait breaks).
    bool Terminate() {
        return With([](T& t) { t.Terminate(); });
    }

private:
    mutable std::mutex mx_;
    T* p_ = nullptr;
};

// Creates a task that frees itself when it ends, stores it in the slot and
// starts it.
template <class T, class... A>
void StartInSlot(ThreadSlot<T>& slot, A&&... args) {
    auto* t = new T(std::forward<A>(args)...);
    t->FreeOnTerminate = true;
    slot.Set(t);
    t->Start();
}

// Clears the slot when the task's Execute leaves, however it leaves.
template <class T>
class SlotRelease {
public:
    SlotRelease(ThreadSlot<T>& slot, const T* self) : slot_(slot), self_(self) {}
    ~SlotRelease() { slot_.Clear(self_); }
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
private:
    ThreadSlot<T>& slot_;
    const T* self_;
};

}  // namespace karvel
