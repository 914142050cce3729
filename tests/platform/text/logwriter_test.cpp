#include "platform/text/logwriter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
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
