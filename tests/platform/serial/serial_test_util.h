// Helpers for the serial tests: environment variables set for one test, a
// private port folder, and a pseudo-terminal standing in for a device.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/terminal.h"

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

// A pseudo-terminal: the port under test opens the terminal device (through a
// COM name), the test plays the device on the far end.
using Pty = testsupport::Terminal;

}  // namespace plat::testutil
