// A path that takes no write: a fifo that nobody reads, or a link to a terminal
// whose output its user stopped with Ctrl+S. A program that waits on it would
// wait for ever, and its test with it: after `releaseAfterMs` the path lets go
// (the fifo is read, the terminal's output starts again and is read), so that
// the test comes back and tells that the program waited (Released()).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/terminal.h"

namespace testsupport {

class StuckPath {
public:
    enum Kind { Fifo, StoppedTerminal };

    StuckPath(Kind kind, const std::string& path, int releaseAfterMs) : kind_(kind), path_(path) {
        if (kind == Fifo) {
            ok_ = ::mkfifo(path.c_str(), 0644) == 0;
        } else {
            terminal_ = std::make_unique<Terminal>();
            ok_ = terminal_->ok() && terminal_->StopOutput() && ::symlink(terminal_->Device().c_str(), path.c_str()) == 0;
        }
        if (ok_) watchdog_ = std::thread([this, releaseAfterMs] { Watch(releaseAfterMs); });
    }
    ~StuckPath() {
        {
            std::lock_guard<std::mutex> lock(mx_);
            done_ = true;
        }
        cv_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
    }
    StuckPath(const StuckPath&) = delete;
    StuckPath& operator=(const StuckPath&) = delete;

    bool Ok() const { return ok_; }
    // Something waited on it for longer than the test allowed.
    bool Released() const {
        std::lock_guard<std::mutex> lock(mx_);
        return released_;
    }
    const char* Name() const { return kind_ == Fifo ? "a fifo nobody reads" : "a terminal stopped with Ctrl+S"; }
    const std::string& Path() const { return path_; }

private:
    void Watch(int releaseAfterMs) {
        std::unique_lock<std::mutex> lock(mx_);
        if (cv_.wait_for(lock, std::chrono::milliseconds(releaseAfterMs), [this] { return done_; })) return;
        released_ = true;
        int fd = -1;
        if (kind_ == Fifo) {
            fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } else {
            const char ctrlQ = 0x11;
            if (::write(terminal_->master(), &ctrlQ, 1) == 1) fd = terminal_->master();
        }
        // What the program writes is read until the end of the test.
        while (!done_) {
            lock.unlock();
            struct pollfd p {fd, POLLIN, 0};
            char buf[4096];
            if (fd < 0 || ::poll(&p, 1, 20) <= 0 || ::read(fd, buf, sizeof buf) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lock.lock();
        }
        if (kind_ == Fifo && fd >= 0) ::close(fd);
    }

    Kind kind_;
    std::string path_;
    std::unique_ptr<Terminal> terminal_;
    bool ok_ = false;
    mutable std::mutex mx_;
    std::condition_variable cv_;
    bool done_ = false, released_ = false;
    std::thread watchdog_;
};

}  // namespace testsupport
