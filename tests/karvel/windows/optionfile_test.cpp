// "option.cfg": byte format, reading of missing and cut files, and a save
// that replaces the old file only when it succeeded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "karvel/shell/optionfile.h"
#include "tests/karvel/test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"

namespace fs = std::filesystem;
using namespace karvel;

namespace {

using karveltest::ReadBytes;
using karveltest::WriteBytes;

// The defaults as the file holds them: 0, 0, 1, 200, 55, 24, 0, 0, 1, 3.
const std::vector<uint8_t> kDefaultBytes = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8, 0x00,
    0x00, 0x00, 0x37, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};

// Each test gets its own empty folder, and the settings file path inside it is fixed before the
// body runs.
class OptionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and sibling tests out of each other's
        // folders.
        dir_ = fs::temp_directory_path() /
               ("karvel_optionfile_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id left behind, so Entries() sees only
        // this test's files.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / kOptionFileName;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The folder holds the settings file alone: no temporary file is left.
    std::set<std::string> Entries() const { return testsupport::FolderNames(dir_); }
    fs::path dir_, file_;
};

// Ten 4-byte values make 40 bytes. For example, the default 200 is stored as C8 00 00 00 at bytes
// 12 to 15.
TEST_F(OptionFileTest, DefaultsAreWrittenAsTenLittleEndianIntegers) {
    ASSERT_EQ(SaveOptionFile(file_, ProgramOptions{}), OptionSaveStatus::Ok);
    EXPECT_EQ(ReadBytes(file_), kDefaultBytes);
    EXPECT_EQ(Entries(), std::set<std::string>{kOptionFileName});
}

TEST_F(OptionFileTest, ValuesKeepTheirOrderAndSignThroughTheFile) {
    ProgramOptions o;
    o.PortSetting = 12;
    o.InitCycle = 7;
    o.RequestInterval = 1000;
    o.P3Interval = 0x01020304;
    o.Tini = -5;
    o.DtrOn = 1;
    o.RtsOn = 1;
    o.InitMethod = 0;
    o.ConnectAttempts = 100;
    ASSERT_EQ(SaveOptionFile(file_, o), OptionSaveStatus::Ok);

    const auto b = ReadBytes(file_);
    ASSERT_EQ(b.size(), kOptionFileSize);
    // The first value, 12, is written low byte first: 0C 00 00 00.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x0C, 0, 0, 0}));
    // The fifth value sits at byte 16. Its distinct bytes 01 02 03 04 come out reversed, which
    // proves the byte order rather than just the value.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20),
              (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    // -5 in two's complement is 0xFFFFFFFB, so the sign survives as FB FF FF FF.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24),
              (std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
    // The ninth value reads zero only because it was changed from its default of 1.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 36), (std::vector<uint8_t>{0, 0, 0, 0}));

    const OptionLoadResult r = LoadOptionFile(file_);
    EXPECT_EQ(r.status, OptionLoadStatus::Ok);
    EXPECT_EQ(r.values, o);
}

TEST_F(OptionFileTest, BytesAfterTheFortiethAreIgnored) {
    std::vector<uint8_t> b = kDefaultBytes;
    // The first value becomes 5, while the last four bytes still hold the default 3. The reading
    // below shows that the three extra bytes shift nothing.
    b[0] = 5;
    b.insert(b.end(), {0xAA, 0xBB, 0xCC});
    WriteBytes(file_, b);
    const OptionLoadResult r = LoadOptionFile(file_);
    ASSERT_EQ(r.status, OptionLoadStatus::Ok);
    EXPECT_EQ(r.values.PortSetting, 5);
    EXPECT_EQ(r.values.ConnectAttempts, 3);
}

TEST_F(OptionFileTest, MissingOrCutFilesGiveTheDefaultsNeverZeros) {
    struct Case {
        const char* what;
        int bytes;   // -1: no file
        OptionLoadStatus status;
    } cases[] = {
        {"missing", -1, OptionLoadStatus::Missing},
        {"empty", 0, OptionLoadStatus::Short},
        {"three values", 12, OptionLoadStatus::Short},
        {"one byte short", 39, OptionLoadStatus::Short},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first keeps the previous case's bytes out of this one. A missing file
        // is not an error here.
        fs::remove(file_);
        if (c.bytes >= 0) {
            std::vector<uint8_t> b(size_t(c.bytes), 0x00);   // zeros: must not leak through
            WriteBytes(file_, b);
        }
        const OptionLoadResult r = LoadOptionFile(file_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.values, ProgramOptions{});
        // These nonzero defaults would read as zero if the loader kept any value from a short file
        // of zeros.
        EXPECT_EQ(r.values.InitMethod, 1);
        EXPECT_EQ(r.values.RequestInterval, 200);
    }
}

TEST_F(OptionFileTest, SaveThatCannotCreateLeavesNothingBehind) {
    // The folder of the file is a regular file: nothing can be created in it.
    const fs::path notAFolder = dir_ / "plain";
    // A regular file used as the parent folder makes creating the settings file impossible.
    WriteBytes(notAFolder, {1, 2, 3});
    EXPECT_EQ(SaveOptionFile(notAFolder / kOptionFileName, ProgramOptions{}),
              OptionSaveStatus::CannotCreate);
    // The failed save must not touch the file that blocked it.
    EXPECT_EQ(ReadBytes(notAFolder), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(OptionFileTest, SaveThatCannotWriteKeepsTheOldFileWhole) {
    std::vector<uint8_t> old = kDefaultBytes;
    old[0] = 7;
    WriteBytes(file_, old);

    OptionSaveStatus st;
    {
        // The size limit of 8 bytes stops the 40-byte write partway. It lasts only for this block,
        // so the reads afterwards are not limited.
        testsupport::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        st = SaveOptionFile(file_, ProgramOptions{});
    }

    EXPECT_EQ(st, OptionSaveStatus::CannotWrite);
    EXPECT_EQ(ReadBytes(file_), old);
    // No partial or temporary file is left beside the intact old one.
    EXPECT_EQ(Entries(), std::set<std::string>{kOptionFileName});
}

TEST_F(OptionFileTest, SaveReplacesAnOlderFileOfAnyLength) {
    WriteBytes(file_, std::vector<uint8_t>(100, 0xEE));
    ASSERT_EQ(SaveOptionFile(file_, ProgramOptions{}), OptionSaveStatus::Ok);
    // A 40-byte result from a 100-byte old file shows the old file was replaced. Writing over it
    // in place would have left 60 trailing bytes.
    EXPECT_EQ(ReadBytes(file_), kDefaultBytes);
}

}  // namespace
