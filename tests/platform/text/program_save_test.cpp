// The programs themselves under a file-size limit: a save that the limit cuts
// short is a write error as on a full disk, not the end of the program.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An X server of the test's own on a free display number.
class XServer {
public:
    XServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 3);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        struct pollfd p {fds[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    const std::string& Name() const { return name_; }   // empty: none came up

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The program's shown top-level windows, by title, and closing them as a
// window manager does (WM_DELETE_WINDOW).
class Windows {
public:
    explicit Windows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~Windows() {
        if (d_) XCloseDisplay(d_);
    }
    bool Open() const { return d_ != nullptr; }

    std::map<Window, std::string> Shown(pid_t pid) {
        std::map<Window, std::string> shown;
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &n)) return shown;
        const Atom pidAtom = XInternAtom(d_, "_NET_WM_PID", False);
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) != Success || !data)
                continue;
            const bool ours = items == 1 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
            XFree(data);
            if (!ours) continue;
            char* title = nullptr;
            XFetchName(d_, children[i], &title);
            shown[children[i]] = title ? title : "";
            if (title) XFree(title);
        }
        if (children) XFree(children);
        return shown;
    }

    void Close(Window w) {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d_, w, False, NoEventMask, &e);
        XFlush(d_);
    }

private:
    Display* d_;
};

// Brennwin saves brenn.cfg into its working folder as its window closes. Under
// a limit that the new file does not fit it ends as after any failed save: it
// tells the user, keeps the old file and leaves no temporary file. It runs on an
// X server of its own and is closed the way a window manager closes windows.
TEST(ProgramSaveTest, BrennwinGoesOnAndKeepsItsSettingsWhenTheSaveExceedsTheFileSizeLimit) {
    XServer x;
    if (x.Name().empty()) GTEST_SKIP() << "no Xvfb to show the program on";
    Windows windows(x.Name());
    ASSERT_TRUE(windows.Open());

    std::string tmpl = (fs::temp_directory_path() / "program-save-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    fs::create_directories(dir / "ports");
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "runtime");
    fs::permissions(dir / "runtime", fs::perms::owner_all);
    fs::create_directories(dir / "work");
    const std::string old = "old settings";   // shorter than the limit, the new file is not
    std::ofstream(dir / "work" / "brenn.cfg", std::ios::binary) << old;

    const std::string program = SUITE_BIN_DIR "/brennwin";
    std::vector<std::string> env = {"DISPLAY=" + x.Name(), "QT_QPA_PLATFORM=xcb",
                                    "COMPORT_DIR=" + (dir / "ports").string(), "HOME=" + (dir / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "PATH=/usr/bin:/bin",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string work = (dir / "work").string();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The program's own start decides what the signal does.
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 16;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0 || ::chdir(work.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }

    // Close the main window once it is shown, then every box that the closing
    // raises, until the program has ended.
    Window mainWindow = 0;
    std::set<Window> boxes;
    int status = 0;
    pid_t ended = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
        for (const auto& [w, title] : windows.Shown(pid)) {
            if (!mainWindow && title == "Brennwin") {
                mainWindow = w;
                windows.Close(w);
            } else if (mainWindow && w != mainWindow) {
                boxes.insert(w);
                windows.Close(w);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end";
    }

    EXPECT_NE(mainWindow, 0u) << "the window never came up";
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The user was told: a box came up as the window closed.
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Read(dir / "work" / "brenn.cfg"), old);
    for (const auto& e : fs::directory_iterator(dir / "work"))
        EXPECT_EQ(e.path().filename(), "brenn.cfg") << "left behind";
    fs::remove_all(dir);
}

// Every program ignores the signal from its start on, so that each of its
// saves is the write error above. Each one runs, from a folder of its own
// (where a link to the program file lies), until the signal is seen ignored.
TEST(ProgramSaveTest, EveryProgramIgnoresTheFileSizeSignalFromItsStart) {
    std::string tmpl = (fs::temp_directory_path() / "program-signal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    for (const char* name : {"karvel", "vexlor", "brennwin"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder / "runtime");
        fs::permissions(folder / "runtime", fs::perms::owner_all);
        std::error_code linked;
        fs::create_hard_link(fs::path(SUITE_BIN_DIR) / name, folder / name, linked);
        if (linked) fs::copy_file(fs::path(SUITE_BIN_DIR) / name, folder / name);
        const std::string program = (folder / name).string(), work = folder.string();
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "COMPORT_DIR=" + work, "HOME=" + work,
                                        "XDG_RUNTIME_DIR=" + (folder / "runtime").string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (::chdir(work.c_str()) != 0) ::_exit(126);
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        // SigIgn in the process's status: the mask of ignored signals, bit n-1 for signal n.
        bool ignored = false;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!ignored && Clock::now() < deadline && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("SigIgn:", 0) == 0)
                    ignored = (std::stoull(line.substr(7), nullptr, 16) >> (SIGXFSZ - 1)) & 1;
            if (!ignored) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        EXPECT_TRUE(ignored);
    }
    fs::remove_all(dir);
}

}  // namespace
