#include "platform/text/safefile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"

namespace fs = std::filesystem;

namespace plat {
void PrintTo(FileSaveStatus s, std::ostream* os) {
    static const char* const names[] = {"Ok", "CannotCreate", "CannotWrite"};
    *os << names[int(s)];
}
}  // namespace plat

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}
// What a link names; empty when it is no link.
fs::path LinkTarget(const fs::path& p) {
    std::error_code ec;
    return fs::read_symlink(p, ec);
}
using testsupport::FolderNames;

// What each entry of a folder is (links are not followed): a link with what it
// names, a folder, a file with its contents, a device, a fifo, a socket.
std::map<std::string, std::string> Kinds(const fs::path& dir) {
    std::map<std::string, std::string> kinds;
    for (const auto& e : fs::directory_iterator(dir)) {
        const fs::path p = e.path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string& k = kinds[p.filename().string()];
        if (S_ISLNK(st.st_mode)) k = "link to " + LinkTarget(p).string();
        else if (S_ISDIR(st.st_mode)) k = "folder";
        else if (S_ISREG(st.st_mode)) k = "file: " + Read(p);
        else if (S_ISCHR(st.st_mode)) k = "character device " + std::to_string(st.st_rdev);
        else if (S_ISBLK(st.st_mode)) k = "block device " + std::to_string(st.st_rdev);
        else if (S_ISFIFO(st.st_mode)) k = "fifo";
        else if (S_ISSOCK(st.st_mode)) k = "socket";
    }
    return kinds;
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "settings.cfg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    std::string path_;
};

TEST_F(SafeFileTest, ReplacesAnOlderFileOfAnyLengthWithTheExactBytes) {
    Write(path_, std::string(300, 'x'));
    const std::string bytes("a\0b\r\n\xFF", 6);
    ASSERT_EQ(plat::ReplaceFileContents(path_, bytes), plat::FileSaveStatus::Ok);
    EXPECT_EQ(Read(path_), bytes);
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

// How users keep their settings: the save changes the contents and nothing else.
struct LayoutCase {
    const char* name;
    // Lays out the folder (the settings file is dir/settings.cfg).
    std::function<void(const fs::path& dir)> setup;
    // Where the new contents must be found afterwards, and its permission bits.
    const char* holder;
    unsigned mode;
    // What the folder holds afterwards ("real" is a subfolder where it exists).
    std::set<std::string> listing;
    // Checks beyond those.
    std::function<void(const fs::path& dir)> check;
};

TEST_F(SafeFileTest, KeepsLinksModesAndNeighbouringFiles) {
    const std::string old = "old settings";
    const auto oldFile = [&](const fs::path& p, unsigned mode) {
        Write(p, old);
        fs::permissions(p, fs::perms(mode));
    };
    const LayoutCase cases[] = {
        {"a link lying at <path>.new is neither followed nor taken as the file",
         [&](const fs::path& d) {
             oldFile(d / "settings.cfg", 0644);
             Write(d / "letter.txt", "the user's letter");
             fs::create_symlink(d / "letter.txt", d / "settings.cfg.new");
         },
         "settings.cfg", 0644, {"settings.cfg", "settings.cfg.new", "letter.txt"},
         [](const fs::path& d) {
             EXPECT_EQ(Read(d / "letter.txt"), "the user's letter");
             EXPECT_FALSE(fs::is_symlink(d / "settings.cfg"));
             EXPECT_EQ(LinkTarget(d / "settings.cfg.new"), d / "letter.txt");
         }},
        {"a file the owner alone may read stays so", [&](const fs::path& d) { oldFile(d / "settings.cfg", 0600); },
         "settings.cfg", 0600, {"settings.cfg"}, nullptr},
        {"a link into another folder stays a link and its file gets the contents",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             oldFile(d / "real" / "mine.cfg", 0600);
             fs::create_symlink(d / "real" / "mine.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0600, {"settings.cfg", "real"},
         [](const fs::path& d) {
             EXPECT_EQ(LinkTarget(d / "settings.cfg"), d / "real" / "mine.cfg");
             EXPECT_EQ(FolderNames(d / "real"), std::set<std::string>{"mine.cfg"});
         }},
        {"a relative link through a second link",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             oldFile(d / "real" / "mine.cfg", 0640);
             fs::create_symlink("mine.cfg", d / "real" / "current.cfg");
             fs::create_symlink("real/current.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0640, {"settings.cfg", "real"},
         [](const fs::path& d) {
             EXPECT_EQ(LinkTarget(d / "settings.cfg"), "real/current.cfg");
             EXPECT_EQ(LinkTarget(d / "real" / "current.cfg"), "mine.cfg");
             EXPECT_EQ(FolderNames(d / "real"), (std::set<std::string>{"mine.cfg", "current.cfg"}));
         }},
        {"a link to a file not made yet makes that file",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_symlink(d / "real" / "mine.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0644, {"settings.cfg", "real"},
         [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "settings.cfg")); }},
    };
    const std::string bytes = "new settings\r\n";
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.setup(dir_);
        const mode_t mask = ::umask(022);
        const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, bytes);
        ::umask(mask);
        ASSERT_EQ(st, plat::FileSaveStatus::Ok);
        EXPECT_EQ(Read(dir_ / c.holder), bytes);
        EXPECT_EQ(ModeOf(dir_ / c.holder), c.mode);
        EXPECT_EQ(FolderNames(dir_), c.listing);
        if (c.check) c.check(dir_);
    }
}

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

// Only a regular file is ever replaced. A character device (a settings file
// linked to the null device, to keep no settings) takes the contents written
// into it; anything else, and links that never end, fail and are left as they
// were, with the reason's error number.
TEST_F(SafeFileTest, WhatIsNoRegularFileIsNeverReplaced) {
    const bool root = ::geteuid() == 0;
    Terminal terminal;
    ASSERT_FALSE(terminal.Device().empty());
    const auto link = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };
    // Device nodes of the test's own where it may make them: the null device, a disk.
    const auto node = [&](const fs::path& p, mode_t kind, unsigned major, unsigned minor) {
        return root && ::mknod(p.c_str(), kind | 0666, makedev(major, minor)) == 0;
    };
    struct Case {
        const char* name;
        std::function<bool(const fs::path& dir)> setup;   // false: not possible here
        plat::FileSaveStatus status;
        int error;
        std::function<void()> check;
    };
    const std::string bytes = "new settings\r\n";
    const Case cases[] = {
        {"a link to a terminal writes into it",
         [&](const fs::path& d) { link(terminal.Device(), d / "settings.cfg"); return true; },
         plat::FileSaveStatus::Ok, 0, [&] { EXPECT_EQ(terminal.Received(), bytes); }},
        {"a link to the null device",
         [&](const fs::path& d) {
             // The system's own device is never put at risk by a test run by root.
             if (root) {
                 if (!node(d / "null", S_IFCHR, 1, 3)) return false;
                 link(d / "null", d / "settings.cfg");
             } else {
                 link("/dev/null", d / "settings.cfg");
             }
             return true;
         },
         plat::FileSaveStatus::Ok, 0, nullptr},
        {"a character device itself",
         [&](const fs::path& d) { return node(d / "settings.cfg", S_IFCHR, 1, 3); },
         plat::FileSaveStatus::Ok, 0, nullptr},
        {"links in a loop",
         [&](const fs::path& d) {
             link("other.cfg", d / "settings.cfg");
             link(d / "settings.cfg", d / "other.cfg");
             return true;
         },
         plat::FileSaveStatus::CannotCreate, ELOOP, nullptr},
        {"a link to itself",
         [&](const fs::path& d) { link("settings.cfg", d / "settings.cfg"); return true; },
         plat::FileSaveStatus::CannotCreate, ELOOP, nullptr},
        {"a link to a folder",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             link("real", d / "settings.cfg");
             return true;
         },
         plat::FileSaveStatus::CannotWrite, EISDIR, nullptr},
        {"a link to a fifo",
         [&](const fs::path& d) {
             link("pipe", d / "settings.cfg");
             return ::mkfifo((d / "pipe").c_str(), 0644) == 0;
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a fifo itself", [&](const fs::path& d) { return ::mkfifo((d / "settings.cfg").c_str(), 0644) == 0; },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a link to a socket",
         [&](const fs::path& d) {
             link("sock", d / "settings.cfg");
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             struct sockaddr_un a {};
             a.sun_family = AF_UNIX;
             const std::string p = (d / "sock").string();
             if (s < 0 || p.size() >= sizeof a.sun_path) return false;
             p.copy(a.sun_path, p.size());
             const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
             ::close(s);
             return bound;
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a link to a block device",
         [&](const fs::path& d) {
             link("disk", d / "settings.cfg");
             return node(d / "disk", S_IFBLK, 7, 200);
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        if (!c.setup(dir_)) {
            std::printf("[   NOTE   ] \"%s\" cannot be laid out here (device nodes need root)\n", c.name);
            continue;
        }
        const auto before = Kinds(dir_);
        int error = -1;
        EXPECT_EQ(plat::ReplaceFileContents(path_, bytes, &error), c.status);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(Kinds(dir_), before);
        if (c.check) c.check();
    }
}

// The new contents of a file that its owner alone may read are never readable
// by another user, not even for a moment: another user who watches the folder
// and opens every file as it is made gets none of them.
TEST_F(SafeFileTest, AnotherUserNeverReadsTheNewContentsOfAPrivateFile) {
    const struct passwd* other = ::getpwnam("nobody");
    if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and the user nobody to watch as another user";
    fs::permissions(dir_, fs::perms(0755));
    Write(path_, "old settings");
    fs::permissions(path_, fs::perms(0600));

    int ready[2], done[2], found[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(found, O_CLOEXEC), 0);
    const std::string dir = dir_.string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(done[1]);   // the end of the saves is seen when the test closes its end
        if (::setgid(other->pw_gid) != 0 || ::setuid(other->pw_uid) != 0) ::_exit(90);
        const int in = ::inotify_init1(IN_CLOEXEC);
        if (in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) ::_exit(91);
        ::write(ready[1], "r", 1);
        std::vector<int> opened;
        alignas(struct inotify_event) char events[4096];
        struct pollfd p[2] = {{in, POLLIN, 0}, {done[0], POLLIN, 0}};
        while (::poll(p, 2, -1) > 0 && !(p[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(in, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
                if (e->len > 0) {
                    const int fd = ::open((dir + "/" + e->name).c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) opened.push_back(fd);
                }
                at += ssize_t(sizeof *e + e->len);
            }
        }
        std::string seen;
        for (const int fd : opened) {
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
        }
        ::write(found[1], seen.data(), seen.size());
        ::_exit(0);
    }
    for (int fd : {ready[1], done[0], found[1]}) ::close(fd);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the watcher did not start";
    int failures = 0;
    for (int i = 0; i < 100; ++i)
        if (plat::ReplaceFileContents(path_, "secret " + std::to_string(i)) != plat::FileSaveStatus::Ok) ++failures;
    ::close(done[1]);
    std::string seen;
    char buf[256];
    ssize_t n;
    while ((n = ::read(found[0], buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    ::close(found[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(seen, "");
    EXPECT_EQ(ModeOf(path_), 0600u);
}

TEST_F(SafeFileTest, ANewFileGetsTheModeTheMaskAllows) {
    const mode_t mask = ::umask(027);
    const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, "data");
    ::umask(mask);
    ASSERT_EQ(st, plat::FileSaveStatus::Ok);
    EXPECT_EQ(ModeOf(path_), 0640u);
}

// Two programs that save the same file at once: each save is whole, none fails
// for the other, and what is left is one of them.
TEST_F(SafeFileTest, ConcurrentSavesNeverShareATemporaryFile) {
    const std::string a(20000, 'a'), b(30000, 'b');
    Write(path_, a);
    std::atomic<int> failures{0};
    std::atomic<bool> torn{false};
    std::atomic<bool> saving{true};
    const auto saver = [&](const std::string& bytes) {
        for (int i = 0; i < 60; ++i)
            if (plat::ReplaceFileContents(path_, bytes) != plat::FileSaveStatus::Ok) ++failures;
    };
    std::thread reader([&] {
        while (saving) {
            const std::string now = Read(path_);
            if (now != a && now != b) torn = true;
        }
    });
    std::thread ta(saver, a), tb(saver, b);
    ta.join();
    tb.join();
    saving = false;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(torn);
    const std::string last = Read(path_);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, FolderThatIsAFileCannotTakeTheNewFile) {
    const fs::path notAFolder = dir_ / "plain";
    Write(notAFolder, "keep");
    EXPECT_EQ(plat::ReplaceFileContents((notAFolder / "x.cfg").string(), "data"),
              plat::FileSaveStatus::CannotCreate);
    EXPECT_EQ(Read(notAFolder), "keep");
}

TEST_F(SafeFileTest, WriteThatFailsHalfWayKeepsTheOldFileWhole) {
    Write(path_, "old settings");
    plat::FileSaveStatus st;
    {
        testsupport::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        st = plat::ReplaceFileContents(path_, std::string(100, 'n'));
    }

    EXPECT_EQ(st, plat::FileSaveStatus::CannotWrite);
    EXPECT_EQ(Read(path_), "old settings");
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

// What a program does at start: past the file-size limit a save is a write
// error, not the end of the process. Run in a child that sets the limit
// itself, with the signal's default action until the call.
TEST_F(SafeFileTest, AfterIgnoringTheSignalASaveOverTheSizeLimitIsAWriteError) {
    Write(path_, "old settings");
    std::signal(SIGXFSZ, SIG_DFL);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::IgnoreFileSizeSignal();
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 8;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(90);
        const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, std::string(100, 'n'));
        ::_exit(st == plat::FileSaveStatus::CannotWrite ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(path_), "old settings");
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, RenameOntoAFolderFailsAndLeavesNothingBehind) {
    fs::create_directory(path_);
    EXPECT_EQ(plat::ReplaceFileContents(path_, "data"), plat::FileSaveStatus::CannotWrite);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

}  // namespace
