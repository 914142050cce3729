// A pseudo-terminal of a test's own: the terminal device that a settings path
// may name, and its far end, which reads what is written into the device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace testsupport {

// A pseudo-terminal whose far end reads what is written into the terminal
// device, byte for byte.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        device_ = ::ptsname(master_);
        slave_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        struct termios t {};
        if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return;
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
    }
    ~Terminal() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    const std::string& Device() const { return device_; }
    // Stops the terminal's output as a user does with Ctrl+S (the terminal heeds
    // it): false when the output did not stop.
    bool StopOutput() {
        struct termios t {};
        if (::tcgetattr(slave_, &t) != 0) return false;
        t.c_iflag |= IXON;
        if (::tcsetattr(slave_, TCSANOW, &t) != 0) return false;
        const char ctrlS = 0x13;
        if (::write(master_, &ctrlS, 1) != 1) return false;
        // Stopped once it has no room for a byte more.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            struct pollfd p {slave_, POLLOUT, 0};
            if (::poll(&p, 1, 0) == 0) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // What arrived so far.
    std::string Received() const {
        std::string got;
        char buf[256];
        struct pollfd p {master_, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0) {
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }

private:
    int master_ = -1, slave_ = -1;
    std::string device_;
};

}  // namespace testsupport
