#include "platform/text/safefile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "settings.cfg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Write(const fs::path& p, const std::string& s) {
        std::ofstream(p, std::ios::binary) << s;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(SafeFileTest, ReplacesAnOlderFileOfAnyLengthWithTheExactBytes) {
    Write(path_, std::string(300, 'x'));
    const std::string bytes("a\0b\r\n\xFF", 6);
    ASSERT_EQ(plat::ReplaceFileContents(path_, bytes), plat::FileSaveStatus::Ok);
    EXPECT_EQ(Read(path_), bytes);
    EXPECT_FALSE(fs::exists(path_ + ".new"));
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
    EXPECT_FALSE(fs::exists(path_ + ".new"));
}

TEST_F(SafeFileTest, RenameOntoAFolderFailsAndLeavesNothingBehind) {
    fs::create_directory(path_);
    EXPECT_EQ(plat::ReplaceFileContents(path_, "data"), plat::FileSaveStatus::CannotWrite);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_FALSE(fs::exists(path_ + ".new"));
}

}  // namespace
