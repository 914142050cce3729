// A pseudo-terminal of a test's own: the terminal device that the code under
// test opens (a serial port's COM name, a settings path), and its far end, on
// which the test plays the device or reads what was written into it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The terminal device is raw: its far end reads what is written into it byte
// for byte, and what the far end writes is read as it came. The device is kept
// open here too, so that the far end never sees a hang-up until HangUp.
class Terminal {
public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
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
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    // The terminal device's path.
    const std::string& Device() const { return device_; }
    // The far end.
    int master() const { return master_; }
    // The device goes away: the far end is closed and the terminal hangs up.
    void HangUp() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    // Writes bytes from the far end (waiting up to 20 s for room).
    bool Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (done < bytes.size() && Clock::now() < end) {
            const ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w > 0)
                done += static_cast<size_t>(w);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done == bytes.size();
    }
    // Reads at the far end until n bytes arrived or timeoutMs passed.
    std::vector<uint8_t> Read(size_t n, int timeoutMs) {
        std::vector<uint8_t> out;
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    // What arrived at the far end so far (until it has been quiet for 200 ms).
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
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            struct pollfd p {slave_, POLLOUT, 0};
            if (::poll(&p, 1, 0) == 0) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    int master_ = -1, slave_ = -1;
    std::string device_;
};

}  // namespace testsupport
