// Pseudo-terminal side of the simulated programmer.
#include "tests/support/programmer/programmer_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace progsim {

namespace {
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }
}  // namespace

struct PtyProgrammer::Impl {
    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::vector<std::string> links;

    // With the line time knob the programmer takes the host's bytes one by one, each one
    // byte time (at its rate) after the one before; otherwise as soon as they come.
    void Run(brenn::ProgrammerSim& sim)
    {
        using Clock = brenn::ProgrammerSim::Clock;
        std::uint8_t buf[4096];
        Clock::time_point seen{};      // host bytes wait since (epoch: none seen)
        Clock::time_point lineFree{};  // the line carries the next byte from here on
        while (!stop.load()) {
            const auto byteTime = std::chrono::nanoseconds(10'000'000'000LL / std::max(sim.LineBaud(), 1));
            const bool paced = sim.LineTime();
            Clock::time_point takeAt = Clock::time_point::max();
            if (seen != Clock::time_point{}) takeAt = paced ? std::max(seen, lineFree) + byteTime : seen;
            // Wait for host bytes (unless some wait already), for them to have crossed the
            // line, or for the next answer byte to become due.
            Clock::time_point until = Clock::now() + std::chrono::milliseconds(50);
            until = std::min(until, takeAt);
            Clock::time_point t;
            if (sim.NextReady(t)) until = std::min(until, t);
            const auto wait = std::max<Clock::duration>(until - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
            pollfd fds[2] = {{master, static_cast<short>(seen == Clock::time_point{} ? POLLIN : 0), 0},
                             {wake[0], POLLIN, 0}};
            ppoll(fds, 2, &ts, nullptr);
            if (fds[1].revents & POLLIN) break;
            const auto now = Clock::now();
            if (fds[0].revents & POLLIN) seen = now;
            if (seen != Clock::time_point{} && now >= takeAt) {
                std::size_t want = sizeof buf;
                if (paced) want = static_cast<std::size_t>(std::clamp<long long>(1 + (now - takeAt) / byteTime, 1, sizeof buf));
                const ssize_t n = read(master, buf, want);
                if (n > 0) sim.Feed(buf, static_cast<std::size_t>(n));
                if (paced && n > 0) lineFree = std::max(seen, lineFree) + n * byteTime;
                // More may wait right behind them: the line goes on from lineFree.
                seen = paced && n == static_cast<ssize_t>(want) ? lineFree : Clock::time_point{};
            }
            std::size_t k;
            while ((k = sim.Take(buf, sizeof buf)) > 0) {
                std::size_t off = 0;
                while (off < k && !stop.load()) {
                    const ssize_t w = write(master, buf + off, k - off);
                    if (w > 0) {
                        off += static_cast<std::size_t>(w);
                    } else if (errno == EAGAIN || errno == EINTR) {
                        pollfd o{master, POLLOUT, 0};
                        poll(&o, 1, 20);
                    } else {
                        break;
                    }
                }
            }
        }
    }

    void Close()
    {
        for (int* fd : {&master, &slave, &wake[0], &wake[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
};

PtyProgrammer::PtyProgrammer() : impl_(std::make_unique<Impl>()), sim_(std::make_shared<brenn::ProgrammerSim>())
{
    try {
        impl_->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (impl_->master < 0) Fail("posix_openpt");
        if (grantpt(impl_->master) != 0 || unlockpt(impl_->master) != 0) Fail("grantpt/unlockpt");
        char name[128];
        if (ptsname_r(impl_->master, name, sizeof name) != 0) Fail("ptsname_r");
        slavePath_ = name;
        // Held open so that the line does not hang up between the program's openings.
        impl_->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (impl_->slave < 0) Fail("open " + slavePath_);
        termios tio{};
        if (tcgetattr(impl_->slave, &tio) != 0) Fail("tcgetattr");
        cfmakeraw(&tio);
        if (tcsetattr(impl_->slave, TCSANOW, &tio) != 0) Fail("tcsetattr");
        if (fcntl(impl_->master, F_SETFL, fcntl(impl_->master, F_GETFL) | O_NONBLOCK) != 0) Fail("fcntl");
        if (pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) Fail("pipe2");
    } catch (...) {
        impl_->Close();
        throw;
    }
    impl_->thread = std::thread([this] { impl_->Run(*sim_); });
}

PtyProgrammer::~PtyProgrammer() { Stop(); }

std::string PtyProgrammer::MapAs(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    // An entry already there is someone's port mapping: it is never replaced.
    if (symlink(slavePath_.c_str(), path.c_str()) != 0) Fail(path);
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->links.push_back(path);
    return path;
}

void PtyProgrammer::Stop()
{
    if (!impl_) return;
    impl_->stop.store(true);
    if (impl_->wake[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t r = write(impl_->wake[1], &c, 1);
    }
    if (impl_->thread.joinable()) impl_->thread.join();
    {
        std::lock_guard<std::mutex> lk(impl_->mu);
        // Only links that still lead to this terminal: one put in their place stays.
        for (const auto& l : impl_->links) {
            std::error_code ec;
            if (std::filesystem::read_symlink(l, ec) == slavePath_) unlink(l.c_str());
        }
        impl_->links.clear();
    }
    impl_->Close();
}

}  // namespace progsim
