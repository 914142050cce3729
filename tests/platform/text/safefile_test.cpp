#include "platform/text/safefile.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;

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
// Names of the entries of a folder (links are not followed).
std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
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
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"settings.cfg"});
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
             EXPECT_EQ(Listing(d / "real"), std::set<std::string>{"mine.cfg"});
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
             EXPECT_EQ(Listing(d / "real"), (std::set<std::string>{"mine.cfg", "current.cfg"}));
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
        EXPECT_EQ(Listing(dir_), c.listing);
        if (c.check) c.check(dir_);
    }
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
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"settings.cfg"});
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
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"settings.cfg"});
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
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, RenameOntoAFolderFailsAndLeavesNothingBehind) {
    fs::create_directory(path_);
    EXPECT_EQ(plat::ReplaceFileContents(path_, "data"), plat::FileSaveStatus::CannotWrite);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"settings.cfg"});
}

}  // namespace
