// Makes every write past a size fail while it lives, as a full disk does, also
// for root, whom permissions do not stop. The signal that the kernel sends for
// such a write is ignored meanwhile, as the programs ignore it from their start
// (plat::IgnoreFileSizeSignal; tests/platform/text/program_save_test.cpp runs a
// program under a limit without this helper). The old limit and the handling of
// the signal come back on destruction.
//
// ForAMoment: only the first write past the size fails; the limit is lifted as
// that write returns, as a disk that was full for a moment has room again.
#pragma once

#include <atomic>
#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
    enum Kind { UntilDestroyed, ForAMoment };

    explicit FileSizeLimit(rlim_t bytes, Kind kind = UntilDestroyed) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        Lifted() = saved_;
        Hit() = false;
        oldHandler_ = std::signal(SIGXFSZ, kind == ForAMoment ? Lift : SIG_IGN);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (oldHandler_ == SIG_ERR) return;
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set (the test cannot run then).
    bool Active() const { return active_; }
    // ForAMoment: a write went past the size (and the limit was lifted).
    bool WasHit() const { return Hit(); }

private:
    static void Lift(int) {
        ::setrlimit(RLIMIT_FSIZE, &Lifted());
        Hit() = true;
    }
    static struct rlimit& Lifted() {
        static struct rlimit r {};
        return r;
    }
    static std::atomic<bool>& Hit() {   // lock-free: may be set by a signal handler
        static std::atomic<bool> hit{false};
        return hit;
    }

    struct rlimit saved_ {};
    void (*oldHandler_)(int) = SIG_ERR;
    bool active_ = false;
};

}  // namespace testsupport
