// programmer-sim as the user starts it by hand: the port mapping it makes and removes, and the
// ones it finds, which it leaves alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A private temporary folder, removed with its contents.
struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "progsim_test_XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The simulator started in `cwd` with `args` and the environment but HOME and COMPORT_DIR
// replaced by `env` (NAME=VALUE).
class Sim {
public:
    Sim(const fs::path& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
        std::vector<std::string> envs = env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) != 0 && v.rfind("COMPORT_DIR=", 0) != 0) envs.push_back(v);
        }
        const std::string prog = SUITE_BIN_DIR "/programmer-sim";
        std::vector<char*> argv{const_cast<char*>(prog.c_str())}, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            if (chdir(cwd.c_str()) == 0) execve(prog.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);  // read what is there, also from one that runs on
    }
    ~Sim()
    {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0) close(fd);
    }
    // The first line on standard output; empty when none came within the limit.
    std::string FirstLine()
    {
        std::string line;
        const auto end = Clock::now() + milliseconds(10000);
        pollfd p{out_, POLLIN, 0};
        char c;
        while (Clock::now() < end && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            if (read(out_, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // The exit code once it ended by itself (-1 if it had not within seconds, or died).
    int Wait()
    {
        int status = 0;
        const auto end = Clock::now() + milliseconds(10000);
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) return -1;
            std::this_thread::sleep_for(milliseconds(10));
        }
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Out()
    {
        fcntl(out_, F_SETFL, O_NONBLOCK);
        return Rest(out_);
    }
    std::string Err() { return Rest(err_); }

private:
    static std::string Rest(int fd)
    {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool ended_ = false;
};

TEST(ProgrammerSimProgram, NeverTakesOverAPortMappingItDidNotMake)
{
    // The user's own COM1, found where the simulator would map its terminal: the simulator
    // refuses and the mapping stays as it was.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool comportDir;    // COMPORT_DIR names the folder (else ~/.config/comports of HOME)
        bool regularFile;   // COM1 is a file (else a link to the user's adapter)
    };
    for (const Case& c : {Case{"no arguments", {}, false, false}, Case{"COMPORT_DIR", {}, true, false},
                          Case{"COMPORT_DIR, a file", {}, true, true}, Case{"folder given", {"@ports"}, false, false},
                          Case{"folder and name given", {"@ports", "COM1"}, false, false}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path ports = c.args.empty() && !c.comportDir ? home.path / ".config" / "comports" : home.path / "ports";
        fs::create_directories(ports);
        const fs::path com1 = ports / "COM1";
        if (c.regularFile) std::ofstream(com1) << "mine";
        else fs::create_symlink("/dev/ttyUSB0", com1);
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a == "@ports" ? ports.string() : a);
        std::vector<std::string> env{"HOME=" + home.path.string()};
        if (c.comportDir) env.push_back("COMPORT_DIR=" + ports.string());
        Sim sim(home.path, args, env);
        EXPECT_EQ(sim.Wait(), 1);
        EXPECT_NE(sim.Err().find(com1.string()), std::string::npos);
        if (c.regularFile) {
            std::string text;
            std::ifstream(com1) >> text;
            EXPECT_EQ(text, "mine");
        } else {
            EXPECT_EQ(fs::read_symlink(com1), "/dev/ttyUSB0");
        }
    }
}

TEST(ProgrammerSimProgram, MapsAFreeNameAndRemovesOnlyItsOwnLinkAtExit)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool comportDir;
        const char* port;
        bool replacedMeanwhile;  // the user maps the name to something else while it runs
        int stop;                // the signal that ends it
    };
    for (const Case& c : {Case{"no arguments", {}, false, "COM1", false, SIGTERM},
                          Case{"COMPORT_DIR", {}, true, "COM1", false, SIGINT},
                          Case{"folder and name as tools/run gives", {"@ports", "COM3"}, false, "COM3", false, SIGTERM},
                          Case{"line time and a slow erase", {"--line", "--erase-ms", "3000", "@ports", "COM2"}, false,
                               "COM2", false, SIGTERM},
                          Case{"replaced while running", {}, false, "COM1", true, SIGTERM},
                          Case{"its terminal closed", {}, true, "COM1", false, SIGHUP}}) {
        SCOPED_TRACE(c.name);
        TempDir home;
        const fs::path ports = c.args.empty() && !c.comportDir ? home.path / ".config" / "comports" : home.path / "ports";
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(a == "@ports" ? ports.string() : a);
        std::vector<std::string> env{"HOME=" + home.path.string()};
        if (c.comportDir) env.push_back("COMPORT_DIR=" + ports.string());
        Sim sim(home.path, args, env);
        const std::string line = sim.FirstLine();
        const fs::path link = ports / c.port;
        ASSERT_NE(line.find(link.string()), std::string::npos) << line;
        std::error_code ec;
        const fs::path slave = fs::read_symlink(link, ec);
        EXPECT_EQ(slave.string().rfind("/dev/pts/", 0), 0u) << slave;
        if (c.replacedMeanwhile) {
            fs::remove(link);
            fs::create_symlink("/dev/ttyUSB0", link);
        }
        sim.Signal(c.stop);
        EXPECT_EQ(sim.Wait(), 0);
        if (c.replacedMeanwhile) EXPECT_EQ(fs::read_symlink(link, ec), "/dev/ttyUSB0");
        else EXPECT_FALSE(fs::is_symlink(link));
    }
}

TEST(ProgrammerSimProgram, HelpPrintsTheUsageAndEnds)
{
    struct Case {
        std::vector<std::string> args;
        int rc;
        bool toStdout;
    };
    for (const Case& c : {Case{{"--help"}, 0, true}, Case{{"-h"}, 0, true}, Case{{"--map", "x"}, 2, false},
                          Case{{"a", "COM1", "b"}, 2, false}, Case{{"a", "x/COM1"}, 2, false},
                          Case{{"--erase-ms", "soon"}, 2, false}, Case{{"--erase-ms"}, 2, false},
                          Case{{"--erase-ms", "-5", "a"}, 2, false}}) {
        SCOPED_TRACE(c.args.front());
        TempDir home;
        Sim sim(home.path, c.args, {"HOME=" + home.path.string()});
        EXPECT_EQ(sim.Wait(), c.rc);
        EXPECT_EQ((c.toStdout ? sim.Out() : sim.Err()).rfind("usage: programmer-sim", 0), 0u);
        // Nothing made: no folder of the arguments' names, no port folder.
        EXPECT_TRUE(fs::is_empty(home.path));
    }
}

}  // namespace
