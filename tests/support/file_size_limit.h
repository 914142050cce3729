// Makes every write past a size fail while it lives, as a full disk does, also
// for root, whom permissions do not stop. The signal that the kernel sends for
// such a write is ignored meanwhile, as the programs ignore it from their start
// (plat::IgnoreFileSizeSignal; tests/platform/text/program_save_test.cpp runs a
// program under a limit without this helper). The old limit and the handling of
// the signal come back on destruction.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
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

private:
    struct rlimit saved_ {};
    void (*oldHandler_)(int) = SIG_ERR;
    bool active_ = false;
};

}  // namespace testsupport
