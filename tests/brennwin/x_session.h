// A desktop of the test's own: an X server on a display number it picks free, with openbox as
// its window manager, and xdotool to press keys and click as a user does. Everything runs in
// a folder of its own and ends with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/brennwin/testutil.h"

extern char** environ;

namespace brenntest {

class XSession {
public:
    XSession()
    {
        home_ = dir_.File("home");
        std::filesystem::create_directories(home_);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // The server writes the display number it took to descriptor 3 once it takes clients.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        server_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1366x768x24", "-nolisten", "tcp"}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string number;
        struct pollfd p {fds[0], POLLIN, 0};
        while (server_ > 0 && ::poll(&p, 1, 30000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        // openbox touches a file once it manages windows; what it says goes to a file.
        const std::string ready = dir_.File("wm-ready"), said = dir_.File("openbox.log");
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        wm_ = Spawn({"openbox", "--sm-disable", "--startup", "touch " + ready}, &fa);
        posix_spawn_file_actions_destroy(&fa);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (wm_ > 0 && !std::filesystem::exists(ready) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!std::filesystem::exists(ready)) display_.clear();
    }
    ~XSession()
    {
        for (pid_t pid : {wm_, server_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Empty when the server or the window manager did not come up.
    const std::string& Display() const { return display_; }
    // A session bus address where no bus is: the desktop has none.
    std::string NoBus() const { return "unix:path=" + dir_.File("no-bus"); }

    // Runs an X tool (xdotool ...) on this display and waits for it; its exit code.
    int Run(const std::vector<std::string>& args) const
    {
        const pid_t pid = Spawn(args);
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Keys as xdotool names them ("alt+F4", "ctrl+g", "F5").
    bool Key(const std::string& keys) const { return Run({"xdotool", "key", keys}) == 0; }
    // A left click at a point of the screen.
    bool Click(int x, int y) const
    {
        return Run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}) == 0;
    }

private:
    // Starts a program with this desktop's display, home and configuration folders.
    pid_t Spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* fa = nullptr) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("DISPLAY=", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(v);
        }
        if (!display_.empty()) env.push_back("DISPLAY=" + display_);
        env.push_back("HOME=" + home_);
        env.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], fa, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    TempDir dir_;
    std::string home_;
    std::string display_;
    pid_t server_ = -1;
    pid_t wm_ = -1;
};

}  // namespace brenntest
