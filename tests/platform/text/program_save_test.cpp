// The programs themselves, started and closed as a user does it: under a
// file-size limit a save that the limit cuts short is a write error as on a
// full disk, not the end of the program; a fifo at a settings path is never
// waited for.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
    explicit Windows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        // A window the program destroys between the listing and a look at it
        // (a box just closed) is passed over, not the end of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~Windows() {
        if (d_) XCloseDisplay(d_);
    }
    bool Open() const { return d_ != nullptr; }

    // The program's shown windows by title; dialogs (message boxes) in *dialogs.
    std::map<Window, std::string> Shown(pid_t pid, std::set<Window>* dialogs = nullptr) {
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
            if (dialogs && IsDialog(children[i])) dialogs->insert(children[i]);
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
    bool IsDialog(Window w) {
        const Atom typeAtom = XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False);
        const Atom dialog = XInternAtom(d_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, w, typeAtom, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) != Success ||
            !data)
            return false;
        bool found = false;
        for (unsigned long k = 0; k < items; ++k) found = found || reinterpret_cast<unsigned long*>(data)[k] == dialog;
        XFree(data);
        return found;
    }

    Display* d_;
};

// A folder of the test's own with what a program needs to run: its own ports,
// home and runtime folders and a working folder; removed at the end.
class RunFolder {
public:
    explicit RunFolder(const char* prefix) {
        std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        for (const char* sub : {"ports", "home", "runtime", "work"}) fs::create_directories(dir_ / sub);
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    }
    ~RunFolder() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    const fs::path& Path() const { return dir_; }
    fs::path Work() const { return dir_ / "work"; }

private:
    fs::path dir_;
};

// How a run of a program went.
struct ProgramRun {
    bool shown = false;        // its main window came up
    bool ended = false;        // it ended by itself once closed
    int status = 0;            // its wait status
    size_t boxes = 0;          // message boxes that came, and were closed
    size_t boxesBeforeClose = 0;
};

// Runs `program` in `work` on the display, with the file-size limit `sizeLimit`
// (0: none) and stderr on `stderrTo` ("": none). Closes the main window (the
// first shown window of `title` that is no dialog) once it is shown and, with
// `awaitBox`, a box has come, as a window manager closes it; then every box
// that comes, until the program ends (60 s at most; it is killed then).
ProgramRun RunAndClose(Windows& windows, const std::string& display, const std::string& program,
                       const RunFolder& folder, const std::string& title, bool awaitBox, rlim_t sizeLimit = 0,
                       const std::string& stderrTo = "") {
    const fs::path& dir = folder.Path();
    std::vector<std::string> env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                                    "COMPORT_DIR=" + (dir / "ports").string(), "HOME=" + (dir / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (dir / "runtime").string(), "PATH=/usr/bin:/bin",
                                    "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string work = folder.Work().string();

    const pid_t pid = ::fork();
    ProgramRun run;
    if (pid < 0) return run;
    if (pid == 0) {
        // The program's own start decides what the signal does.
        ::signal(SIGXFSZ, SIG_DFL);
        if (sizeLimit != 0) {
            struct rlimit small {};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = sizeLimit;
            if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(126);
        }
        if (!stderrTo.empty()) {
            const int err = ::open(stderrTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || ::dup2(err, 2) != 2) ::_exit(126);
        }
        if (::chdir(work.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }

    Window mainWindow = 0;
    std::set<Window> boxes;
    pid_t ended = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while ((ended = ::waitpid(pid, &run.status, WNOHANG)) == 0 && Clock::now() < deadline) {
        std::set<Window> dialogs;
        for (const auto& [w, name] : windows.Shown(pid, &dialogs)) {
            if (dialogs.count(w)) {
                boxes.insert(w);
                windows.Close(w);
            } else if (!mainWindow && name == title) {
                mainWindow = w;
            }
        }
        if (mainWindow && !run.shown && (!awaitBox || !boxes.empty())) {
            run.shown = true;
            run.boxesBeforeClose = boxes.size();
            windows.Close(mainWindow);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &run.status, 0);
    }
    run.shown = run.shown || mainWindow != 0;
    run.ended = ended != 0;
    run.boxes = boxes.size();
    return run;
}

// Brennwin saves brenn.cfg into its working folder as its window closes. Under
// a limit that the new file does not fit it ends as after any failed save: it
// tells the user, keeps the old file and leaves no temporary file. It runs on an
// X server of its own and is closed the way a window manager closes windows.
TEST(ProgramSaveTest, BrennwinGoesOnAndKeepsItsSettingsWhenTheSaveExceedsTheFileSizeLimit) {
    XServer x;
    if (x.Name().empty()) GTEST_SKIP() << "no Xvfb to show the program on";
    Windows windows(x.Name());
    ASSERT_TRUE(windows.Open());
    RunFolder folder("program-save");
    ASSERT_FALSE(folder.Path().empty());
    const std::string old = "old settings";   // shorter than the limit, the new file is not
    std::ofstream(folder.Work() / "brenn.cfg", std::ios::binary) << old;

    const ProgramRun run = RunAndClose(windows, x.Name(), SUITE_BIN_DIR "/brennwin", folder, "Brennwin", false, 16);

    EXPECT_TRUE(run.shown) << "the window never came up";
    EXPECT_TRUE(run.ended) << "the program did not end";
    ASSERT_FALSE(WIFSIGNALED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    // The user was told: a box came up as the window closed.
    EXPECT_EQ(run.boxes, 1u);
    EXPECT_EQ(Read(folder.Work() / "brenn.cfg"), old);
    for (const auto& e : fs::directory_iterator(folder.Work()))
        EXPECT_EQ(e.path().filename(), "brenn.cfg") << "left behind";
}

// Each program starts with a fifo at its settings path, the fifo itself or at
// the end of a link: the window comes up, the user is told why the settings
// were not read (a box and a line on standard error), the close ends the
// program without another word, and the fifo is still a fifo. Each runs from a
// folder of its own, where a link to the program file lies (Karvel keeps
// option.cfg beside it).
TEST(ProgramSaveTest, EveryProgramStartsWithAFifoAtItsSettingsPath) {
    XServer x;
    if (x.Name().empty()) GTEST_SKIP() << "no Xvfb to show the program on";
    Windows windows(x.Name());
    ASSERT_TRUE(windows.Open());
    struct Program {
        const char* name;
        bool beside;            // the program lies in the working folder and keeps its settings beside it
        const char* settings;   // in the working folder
        const char* title;
        const char* told;       // in the line on standard error (none: in the box alone)
    };
    const Program programs[] = {
        {"karvel", true, "option.cfg", " Karvel 1.3.5 - Диагностика автомобилей российского производства",
         " не прочитан: это не обычный файл"},
        {"vexlor", false, "Config.ini", "Vexlor v1.17", ": это не обычный файл"},
        {"brennwin", false, "brenn.cfg", "Brennwin", nullptr},
    };
    for (const Program& p : programs) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (linked ? ", a link to a fifo" : ", a fifo"));
            RunFolder folder("program-fifo");
            ASSERT_FALSE(folder.Path().empty());
            const fs::path built = fs::path(SUITE_BIN_DIR) / p.name;
            const fs::path program = p.beside ? folder.Work() / p.name : built, settings = folder.Work() / p.settings;
            std::error_code hard;
            if (p.beside) fs::create_hard_link(built, program, hard);
            if (hard) fs::copy_file(built, program);
            const fs::path fifo = linked ? folder.Path() / "pipe" : settings;
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            if (linked) fs::create_symlink(fifo, settings);
            const fs::path err = folder.Path() / "stderr";

            const auto started = Clock::now();
            const ProgramRun run = RunAndClose(windows, x.Name(), program.string(), folder, p.title, true, 0, err);

            EXPECT_TRUE(run.shown) << "the window never came up";
            EXPECT_TRUE(run.ended) << "the program did not end within "
                                   << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
                                   << " s";
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
            EXPECT_EQ(run.boxesBeforeClose, 1u) << "told in a box";
            EXPECT_EQ(run.boxes, 1u) << "nothing more at the close";
            if (p.told) {
                EXPECT_NE(Read(err).find(settings.string() + p.told), std::string::npos) << Read(err);
            }
            struct stat st {};
            ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << std::oct << st.st_mode;
            if (linked) {
                EXPECT_EQ(fs::read_symlink(settings), fifo);
            }
        }
    }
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
