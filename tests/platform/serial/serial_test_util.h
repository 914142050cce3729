// Helpers for the serial tests: environment variables set for one test, a
// private port folder, and a pseudo-terminal standing in for a device.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys/timing.h"

namespace plat::testutil {

// Sets (or, with nullopt, unsets) an environment variable and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary folder removed (with its entries, not recursing) at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/plat_serial_XXXXXX";
        if (char* p = mkdtemp(tmpl)) path_ = p;
    }
    ~TempDir() {
        for (const auto& e : entries_) unlink((path_ + "/" + e).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    bool Link(const std::string& entry, const std::string& target) {
        entries_.push_back(entry);
        return symlink(target.c_str(), (path_ + "/" + entry).c_str()) == 0;
    }

private:
    std::string path_;
    std::vector<std::string> entries_;
};

// A pseudo-terminal: the port under test opens the slave (through a COM
// name), the test plays the device on the master.
class Pty {
public:
    Pty() {
        char name[256] = {};
        if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            slaveName_ = name;
            fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    bool ok() const { return master_ >= 0; }
    // The device goes away: the master is closed and the slave hangs up.
    void HangUp() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }
    int master() const { return master_; }
    const std::string& slaveName() const { return slaveName_; }

    bool Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        const int64_t end = NowMs() + 20000;
        while (done < bytes.size() && NowMs() < end) {
            ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (w > 0) done += static_cast<size_t>(w);
            else usleep(1000);
        }
        return done == bytes.size();
    }
    // Reads until n bytes arrived or timeoutMs passed.
    std::vector<uint8_t> Read(size_t n, int timeoutMs) {
        std::vector<uint8_t> out;
        const int64_t end = NowMs() + timeoutMs;
        while (out.size() < n) {
            const int64_t left = end - NowMs();
            if (left <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            uint8_t buf[4096];
            ssize_t r = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (r > 0) out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;   // kept open so that the master never sees a hang-up
    std::string slaveName_;
};

}  // namespace plat::testutil
