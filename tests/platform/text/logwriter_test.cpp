#include "platform/text/logwriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/text/safefile.h"
#include "tests/support/stuck_path.h"

namespace fs = std::filesystem;

namespace {

class LogWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "logwriter-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "test.log").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(LogWriterTest, StoresCp1251WithCrLf) {
    plat::LogWriter log;
    ASSERT_TRUE(log.Create(path_));
    EXPECT_TRUE(log.IsOpen());
    EXPECT_EQ(log.Write("Ошибка №5\nok\n"), 15u);
    EXPECT_EQ(log.WriteBytes("\xC0\n"), 3u);
    log.Close();
    EXPECT_EQ(Contents(), "\xCE\xF8\xE8\xE1\xEA\xE0 \xB9" "5\r\nok\r\n\xC0\r\n");
}

TEST_F(LogWriterTest, ClosedOrUnopenedLogWritesNothing) {
    plat::LogWriter never;
    EXPECT_FALSE(never.IsOpen());
    EXPECT_EQ(never.Write("x\n"), 0u);
    EXPECT_EQ(never.WriteBytes("x"), 0u);

    plat::LogWriter log;
    ASSERT_TRUE(log.Create(path_));
    log.Write("kept\n");
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Write("lost\n"), 0u);
    EXPECT_EQ(Contents(), "kept\r\n");
}

TEST_F(LogWriterTest, CreateTruncatesAnExistingLog) {
    plat::LogWriter log;
    ASSERT_TRUE(log.Create(path_));
    log.Write("a long first line\n");
    ASSERT_TRUE(log.Create(path_));   // reopening an open log
    log.Write("b\n");
    log.Close();
    EXPECT_EQ(Contents(), "b\r\n");
}

TEST_F(LogWriterTest, CreateFailsInAMissingFolder) {
    plat::LogWriter log;
    EXPECT_FALSE(log.Create((dir_ / "missing" / "x.log").string()));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.Write("x"), 0u);
}

TEST_F(LogWriterTest, AppendKeepsWhatIsThereAndCreatesAMissingLog) {
    plat::LogWriter log;
    ASSERT_TRUE(log.Append(path_));
    EXPECT_TRUE(log.WriteRaw("a\n"));
    ASSERT_TRUE(log.Append(path_));
    EXPECT_TRUE(log.WriteRaw("b\r\n"));
    log.Close();
    EXPECT_EQ(Contents(), "a\nb\r\n");
}

// A log or list that was not there is made as the programs' other files are: 0666
// less the user's file-mode mask (0664 under 002). One that was there keeps its
// mode, whichever way it is opened.
TEST_F(LogWriterTest, ANewLogGetsTheModeTheMaskAllowsAndAnOldOneKeepsItsOwn) {
    struct Case {
        const char* name;
        bool append;
        mode_t mask;
        int existing;  // the mode of a file already there, -1 for none
        mode_t mode;
    };
    const Case cases[] = {
        {"created, mask 002", false, 002, -1, 0664},
        {"created, mask 022", false, 022, -1, 0644},
        {"created, mask 077", false, 077, -1, 0600},
        {"appended to a missing log, mask 002", true, 002, -1, 0664},
        {"appended to a missing log, mask 027", true, 027, -1, 0640},
        {"created over a private file, mask 002", false, 002, 0600, 0600},
        {"appended to a shared file, mask 077", true, 077, 0666, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path_);
        if (c.existing >= 0) {
            std::ofstream(path_) << "old\n";
            ASSERT_EQ(::chmod(path_.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        plat::LogWriter log;
        const mode_t saved = ::umask(c.mask);
        const bool opened = c.append ? log.Append(path_) : log.Create(path_);
        ::umask(saved);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(log.WriteRaw("x\r\n"));
        log.Close();
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    }
}

// What lies at a log's path: a log goes only where it can, and nothing there is
// ever waited for. A fifo nobody reads is refused at once, as is a folder, a
// socket or a disk; a fifo that is read and a device take the log.
TEST_F(LogWriterTest, OnlyWhatTakesALogIsOpenedAndNothingIsWaitedFor) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<bool()> setup;   // false: cannot be laid out here
        int error;                     // 0: opened and written
    };
    int reader = -1;
    // A fifo nobody reads, that lets a log that waits on it go after a while.
    std::optional<testsupport::StuckPath> stuck;
    const Case cases[] = {
        {"nothing yet", [] { return true; }, 0},
        {"a folder", [&] { return fs::create_directory(path_); }, EISDIR},
        {"a fifo nobody reads",
         [&] { return stuck.emplace(testsupport::StuckPath::Fifo, path_, 10000).Ok(); }, ENXIO},
        {"a fifo that is read",
         [&] {
             if (::mkfifo(path_.c_str(), 0644) != 0) return false;
             reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             return reader >= 0;
         },
         0},
        {"a link to the null device",
         [&] {
             // Run by root, the test makes a null device of its own.
             const fs::path null = root ? dir_ / "null" : fs::path("/dev/null");
             if (root && ::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
             fs::create_symlink(null, path_);
             return true;
         },
         0},
        {"a socket",
         [&] {
             const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
             struct sockaddr_un a {};
             a.sun_family = AF_UNIX;
             if (s < 0 || path_.size() >= sizeof a.sun_path) return false;
             path_.copy(a.sun_path, path_.size());
             const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
             ::close(s);
             return bound;
         },
         ENXIO},
        {"a disk no driver serves",
         [&] { return root && ::mknod(path_.c_str(), S_IFBLK | 0644, makedev(120, 0)) == 0; }, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        if (!c.setup()) {
            std::printf("[   NOTE   ] \"%s\" cannot be laid out here (device nodes need root)\n", c.name);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(path_.c_str(), &before) == 0, std::string(c.name) != "nothing yet");
        plat::LogWriter log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(log.Create(path_), c.error == 0);
        EXPECT_EQ(log.Error(), c.error) << std::strerror(log.Error());
        EXPECT_EQ(log.WriteRaw("line\r\n"), c.error == 0);
        log.Close();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        if (stuck) {
            EXPECT_FALSE(stuck->Released()) << "the log waited on it";
            stuck.reset();
        }
        if (c.error != 0) {
            struct stat after {};
            ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        if (reader >= 0) {
            char buf[16] = {};
            EXPECT_EQ(::read(reader, buf, sizeof buf), 6);
            ::close(reader);
            reader = -1;
        }
    }
}

// A terminal whose output its user stopped with Ctrl+S: the first write waits
// for it as long as a save waits for a device, then fails and is told once;
// the log takes nothing more and no later write waits. A close from another
// thread ends such a wait at once.
TEST_F(LogWriterTest, ATerminalThatTakesNothingIsWaitedForOnceWithinTheLimit) {
    using Clock = std::chrono::steady_clock;
    // Lets a log that waits on it go after a while.
    testsupport::StuckPath terminal(testsupport::StuckPath::StoppedTerminal, path_, plat::kDeviceWriteLimitMs + 30000);
    ASSERT_TRUE(terminal.Ok());
    plat::LogWriter log;
    std::vector<int> told;
    log.SetOnWriteError([&](const std::string& path, int err) {
        EXPECT_EQ(path, path_);
        told.push_back(err);
    });
    ASSERT_TRUE(log.Create(path_));
    auto start = Clock::now();
    EXPECT_EQ(log.Write("first line\n"), 0u);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(plat::kDeviceWriteLimitMs));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(plat::kDeviceWriteLimitMs + 20000));
    start = Clock::now();
    EXPECT_FALSE(log.WriteRaw("second line\r\n"));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(told, std::vector<int>{ETIMEDOUT});
    EXPECT_EQ(log.Error(), ETIMEDOUT);
    EXPECT_TRUE(log.IsOpen());

    // Opened again: a write waits again, until another thread closes the log.
    ASSERT_TRUE(log.Create(path_));
    start = Clock::now();
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        log.Close();
    });
    EXPECT_FALSE(log.WriteRaw("third line\r\n"));
    const auto waited = Clock::now() - start;
    closer.join();
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(plat::kDeviceWriteLimitMs));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(told, std::vector<int>{ETIMEDOUT}) << "a close is nothing to tell";
    EXPECT_FALSE(terminal.Released()) << "the log waited on it";
}

TEST(JoinPath, OneSlashAndForwardSlashes) {
    struct Case { const char* folder; const char* name; const char* joined; };
    const Case cases[] = {
        {"/opt/app/", "LOG\\ECU.log", "/opt/app/LOG/ECU.log"},
        {"/opt/app", "LOG/ECU.log", "/opt/app/LOG/ECU.log"},
        {"/opt/app//", "/x.ini", "/opt/app/x.ini"},
        {"/", "x.ini", "/x.ini"},
        {"", "a\\b.txt", "a/b.txt"},
        {"rel", "f", "rel/f"},
    };
    for (const Case& c : cases) EXPECT_EQ(plat::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(ProgramFolder, IsTheFolderOfThisTest) {
    const std::string folder = plat::ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(fs::path(folder), fs::canonical("/proc/self/exe").parent_path() / "");
}

}  // namespace
