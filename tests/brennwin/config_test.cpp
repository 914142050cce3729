// "brenn.cfg": byte-for-byte round trip and the fall-back to defaults.
#include <gtest/gtest.h>

#include "brennwin/brenncfg.h"
#include "brennwin/engine.h"
#include "platform/text/cp1251.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;

namespace {

// A core on the shipped table with brenn.cfg in a temporary folder.
struct CfgRig {
    brenntest::TempDir dir;
    BrennCore core;
    // A null cfg leaves the folder without brenn.cfg, so the missing-file path runs; missing types
    // and message boxes are silenced so that loading only changes state.
    explicit CfgRig(const std::string* cfg)
    {
        if (cfg) brenntest::WriteFile(dir.File("brenn.cfg"), *cfg);
        core.TableDir = BRENN_DATA_DIR;
        core.StartDirectory = dir.Path();
        core.OnMissingType = [](const std::string&) {};
        core.ui.MessageBox = [](const std::string&) {};
        // The settings of brenn.cfg are applied during LoadTypeTable, so TableDir and
        // StartDirectory must be set before it.
        core.LoadTypeTable();
    }
};

}  // namespace

TEST(ConfigFile, ParseAndFormatAreInverse)
{
    const std::string bytes = brenntest::Cfg("3 1012 2 4 0", "Бренн-32", "1 0 1 1 0 1 0");
    BrennConfig c;
    ASSERT_TRUE(ParseConfig(bytes, c));
    EXPECT_EQ(c.Port, 3);
    EXPECT_EQ(c.Chip, 1012);
    EXPECT_EQ(c.ModelName, "Бренн-32");
    EXPECT_EQ(FormatConfig(c), bytes);
    // The third field is not a number, so parsing fails.
    EXPECT_FALSE(ParseConfig("1 2 x 0 1\r\n", c));
    // Only the numbers line is there, without the model name and step lines, and that is refused
    // too.
    EXPECT_FALSE(ParseConfig("1 2 1 0 1\r\n", c));
    // An unrecognised model name gives model 3 rather than failing.
    EXPECT_EQ(ModelFromName("something"), 3);
}

TEST(ConfigFile, ProgramReadsAndWritesItByteForByte)
{
    // Two files differing in every first-line field, language 0 and 1 included, must come back
    // unchanged from WriteConfig.
    for (const std::string& f : {brenntest::Cfg("2 5 2 1 0", "БреннПро+", "0 0 1 1 0 0 0"),
                                 brenntest::Cfg("4 1003 1 0 1", "Бренн-02", "1 1 1 1 1 0 0")}) {
        CfgRig r(&f);
        ASSERT_TRUE(r.core.TableLoaded) << r.core.TableError;
        r.core.WriteConfig();
        EXPECT_EQ(brenntest::ReadFile(r.dir.File("brenn.cfg")), f);
    }
}

TEST(ConfigFile, CatalogueChipAppliesItsType)
{
    // Chip 1003 selects catalogue entry 3, whose type index and chip name become the current ones.
    const std::string f = brenntest::Cfg("1 1003 1 0 0", "БреннПро+", "0 0 1 1 0 0 0");
    CfgRig r(&f);
    ASSERT_TRUE(r.core.catalogue.ValidEntry(3));
    EXPECT_EQ(r.core.st.CatalogueMode, 1);
    EXPECT_EQ(r.core.st.CurrentType, r.core.catalogue.Entry(3).TypeIndex);
    EXPECT_EQ(r.core.st.ChipName, r.core.catalogue.Entry(3).ChipName);
}

TEST(ConfigFile, InvalidFilesGiveDefaultsButKeepAValidLanguage)
{
    // First-line fields are port, chip, format, speed and language; language is the value expected
    // after the fall-back: a bad other field keeps the file's valid 0, while a bad language or an
    // unparsable file gives 1.
    struct Case { const char* what; std::string text; int language; };
    const std::vector<Case> cases = {
        {"port out of range", brenntest::Cfg("7 1 1 0 0", "БреннПро+", "0 0 1 1 0 0 0"), 0},
        {"type out of range", brenntest::Cfg("1 9999 1 0 0", "БреннПро+", "0 0 1 1 0 0 0"), 0},
        {"catalogue entry out of range", brenntest::Cfg("1 99999 1 0 0", "БреннПро+", "0 0 1 1 0 0 0"), 0},
        {"format", brenntest::Cfg("1 1 3 0 0", "БреннПро+", "0 0 1 1 0 0 0"), 0},
        {"speed", brenntest::Cfg("1 1 1 9 0", "БреннПро+", "0 0 1 1 0 0 0"), 0},
        {"MCS-51 chip on the 32 model", brenntest::Cfg("2 25 2 1 0", "Бренн-32", "0 0 1 1 0 0 0"), 0},
        {"bad language", brenntest::Cfg("2 5 2 1 5", "БреннПро+", "0 0 1 1 0 0 0"), 1},
        {"not a number", "2 x 2 1 0\r\n", 1},
    };
    // Each rejected file gives the same defaults, whatever field was wrong.
    for (const auto& c : cases) {
        CfgRig r(&c.text);
        EXPECT_EQ(r.core.st.PortIndex, 0) << c.what;
        EXPECT_EQ(r.core.st.CurrentType, 1) << c.what;
        EXPECT_EQ(r.core.FileFormat, 1) << c.what;
        EXPECT_EQ(r.core.st.Model, ModelProPlus) << c.what;
        EXPECT_EQ(r.core.AutoSteps, (std::array<int, 7>{0, 0, 1, 1, 0, 0, 0})) << c.what;
        EXPECT_EQ(r.core.st.Language, c.language) << c.what;
    }
}

TEST(ConfigFile, MissingFileStartsInEnglishAndIsWrittenAtExit)
{
    // Without a file the defaults start in language 1, and Shutdown writes them, so the file
    // appears with "1 1 1 0 1".
    CfgRig r(nullptr);
    EXPECT_EQ(r.core.st.Language, 1);
    EXPECT_EQ(r.core.st.CurrentType, 1);
    r.core.Shutdown();
    EXPECT_EQ(brenntest::ReadFile(r.dir.File("brenn.cfg")), brenntest::Cfg("1 1 1 0 1", "БреннПро+", "0 0 1 1 0 0 0"));
}

TEST(ConfigFile, MissingTableKeepsTheSettingsAndFileWork)
{
    brenntest::TempDir dir;
    const std::string f = brenntest::Cfg("2 5 2 1 0", "Бренн-02", "0 0 1 1 0 0 0");
    brenntest::WriteFile(dir.File("brenn.cfg"), f);
    BrennCore core;
    std::vector<std::string> boxes;
    // The table folder does not exist, so loading fails with one box naming prgplus.lst, while the
    // language 0 from the file is still applied.
    core.TableDir = dir.File("no-such-folder");
    core.StartDirectory = dir.Path();
    core.ui.MessageBox = [&](const std::string& t) { boxes.push_back(t); };
    EXPECT_FALSE(core.LoadTypeTable());
    EXPECT_FALSE(core.TableLoaded);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("prgplus.lst"), std::string::npos);
    EXPECT_EQ(core.st.Language, 0);
    EXPECT_EQ(core.buf.BlockCount(), 1);
    // The refused read puts the same text as the box into the status panel.
    core.ReadRomClick();  // refused with the table's message, nothing sent
    EXPECT_EQ(core.StatusText[3], boxes[0]);
    brenntest::WriteFile(dir.File("x.bin"), "abc");
    core.ReadBinFile(dir.File("x.bin"));
    EXPECT_EQ(core.buf.UsedLength, 3);
    core.Shutdown();
    // Shutdown writes the settings read at start, so the file is byte-for-byte the same.
    EXPECT_EQ(brenntest::ReadFile(dir.File("brenn.cfg")), f);  // the user's settings stay
}

TEST(MessageLog, StatusMessagesGoToTheLogAndTheLogFile)
{
    CfgRig r(nullptr);
    r.core.ShowMessageS("something");
    // The count is taken after the first message so that only later messages are counted.
    const std::size_t n = r.core.MessageLog.size();
    r.core.ShowMessageS("");
    EXPECT_EQ(r.core.MessageLog.size(), n);  // an empty text only clears the panel
    EXPECT_EQ(r.core.StatusText[3], "");
    // The first toggle opens brenn.log and the second closes it, so only the two messages between
    // them reach the file.
    r.core.ToggleLogFile();
    r.core.st.Language = 0;
    r.core.ShowMessageSc("Ошибка обмена данными");
    r.core.st.Language = 1;
    // In language 1 this text is written as "Waiting..." in the file; the Russian message above,
    // shown under language 0, stays as given.
    r.core.ShowMessageSw("Ждите ...");
    r.core.ToggleLogFile();
    r.core.ShowMessageS("after the log was closed");
    // Three non-empty messages followed the count; the empty one added nothing.
    EXPECT_EQ(r.core.MessageLog.size(), n + 3);
    EXPECT_EQ(r.core.MessageLog.back(), "after the log was closed");
    EXPECT_EQ(brenntest::ReadFile(r.dir.File("brenn.log")), plat::Utf8ToCp1251("Ошибка обмена данными\r\nWaiting...\r\n"));
}

TEST(ConfigFile, FileFarTooLargeIsNotReadAndTold)
{
    // A file of real settings padded with blanks: read up to the limit, refused beyond it;
    // a refused file is not written over with the defaults at exit.
    const std::string f = brenntest::Cfg("2 5 2 1 0", "БреннПро+", "0 0 1 1 0 0 0");
    // A file of exactly kMaxConfigFile bytes is read; one byte more is refused.
    for (const std::size_t size : {kMaxConfigFile, kMaxConfigFile + 1}) {
        SCOPED_TRACE(size);
        const std::string padded = f + std::string(size - f.size(), ' ');
        CfgRig r(&padded);
        std::vector<std::string> boxes;
        r.core.ui.MessageBox = [&](const std::string& t) { boxes.push_back(t); };
        // Loaded again so that the refusal's box is caught by the handler set just above.
        r.core.LoadTypeTable();
        if (size <= kMaxConfigFile) {
            // The file's port 2 is stored as index 1.
            EXPECT_EQ(r.core.st.PortIndex, 1);
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_EQ(r.core.st.PortIndex, 0);  // the defaults
        EXPECT_EQ(r.core.FileFormat, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "The settings are not read from the file " + r.dir.File("brenn.cfg") +
                                ": the file is too large; the file is left as it is");
        r.core.Shutdown();
        // The refused file is not overwritten with defaults at exit.
        EXPECT_EQ(brenntest::ReadFile(r.dir.File("brenn.cfg")), padded);
    }
}
