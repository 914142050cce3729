// The dispatch of answers by tab, service, identifier and type; the link
// flags; the security key and its setting; the text part of the log line.
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "decoder_test_util.h"
#include "karvel/shell/Comportfunc.h"

namespace karvel::test {
namespace {

// Records the steps in the order the decoder calls them.
class RecordingView : public EngineView {
public:
    // Comma-separated names of the view steps in call order, empty when none ran.
    std::string Calls;
    std::vector<GridRow> Faults;
    // The grid of the last ShowPassportCells call, with Cells holding its cells.
    PassportGrid Grid{};
    std::vector<GridCell> Cells;
    // Stays -1 until ShowActuatorState runs.
    int ActuatorTab = -1;
    std::string ActuatorText;

    void RefreshView() override { Add("Refresh"); }
    void ShowAdcValues() override { Add("Adc"); }
    void ShowMisfireValues() override { Add("Misfire"); }
    void ShowKnockValues() override { Add("Knock"); }
    void ShowFaultRows(const std::vector<GridRow>& rows) override {
        Add("Faults");
        Faults = rows;
    }
    void ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) override {
        // The step name carries the grid as its integer, so the cases below expect Passport4 for
        // 5A 80, Passport5 for 61 A2 and Passport9 for 61 01 on tab 3.
        Add("Passport" + std::to_string(int(grid)));
        Grid = grid;
        Cells = cells;
    }
    void ShowActuatorState(int tab, const std::string& text) override {
        Add("Actuator" + std::to_string(tab));
        ActuatorTab = tab;
        ActuatorText = text;
    }

private:
    // Commas go only between names, so one step reads "Refresh" and three read
    // "Refresh,Adc,Misfire".
    void Add(const std::string& s) { Calls += (Calls.empty() ? "" : ",") + s; }
};

class Dispatch : public PinnedSeparator {
protected:
    void SetUp() override {
        PinnedSeparator::SetUp();
        tables = std::make_unique<TEngineTables>();
        // ResetValues puts "---" in every value, the text the tests below look for when an answer
        // is not decoded.
        tables->ResetValues();
    }
    std::string Run(const Bytes& b, int type, int tab) {
        // A fresh view per call makes Calls and the captured values belong to this answer alone.
        view = RecordingView{};
        DispatchEngineAnswer(b.data, b.length, type, tab, *tables, view);
        return view.Calls;
    }
    std::unique_ptr<TEngineTables> tables;
    RecordingView view;
};

TEST_F(Dispatch, StepsByAnswerTabAndType) {
    struct Case { Bytes answer; int type, tab; const char* calls; };
    // For type 1 the parameter answer 61 01 runs Refresh then Adc on tabs 0, 1 and 4 and nothing
    // on tabs 2 and 5; the flags-only answers at the end give no view step, and their flags are
    // checked through ApplyEngineLinkFlags below.
    const Case cases[] = {
        // Parameter answers of the group, on each tab that decodes them.
        {{0x61, 0x01}, 1, 0, "Refresh,Adc"},
        {{0x61, 0x01}, 9, 1, "Refresh,Adc"},
        {{0x61, 0x01}, 12, 4, "Refresh,Adc"},
        {{0x61, 0x01}, 1, 2, ""},
        {{0x61, 0x01}, 1, 5, ""},
        // Type 33 runs three rows for 61 01, in table order.
        {{0x61, 0x01}, 33, 0, "Refresh,Adc,Misfire,Knock"},
        // "Any type" steps follow when only SID and LID match.
        {{0x61, 0x03}, 29, 0, "Adc"},
        {{0x61, 0x03}, 2, 1, "Adc"},
        {{0x61, 0x08}, 1, 1, "Refresh"},
        {{0x61, 0xE0}, 7, 0, "Refresh"},
        {{0x61, 0xE2}, 1, 4, "Adc"},
        {{0x61, 0x02}, 5, 4, "Misfire"},
        {{0x61, 0x04}, 2, 0, "Misfire"},
        {{0x61, 0x07}, 1, 0, "Knock"},
        {{0x61, 0x07}, 31, 1, "Refresh,Knock"},
        {{0x61, 0x03}, 1, 3, ""},
        // Actuator answers on tabs 0 and 1 only.
        {{0x70, 0x09, 0x06, 0xFF}, 1, 0, "Actuator0"},
        {{0x70, 0x41, 0x01, 0x78}, 30, 1, "Actuator1"},
        {{0x70, 0x09, 0x06, 0xFF}, 1, 2, ""},
        {{0x70, 0x09, 0x06, 0xFF}, 1, 3, ""},
        {{0x70, 0x09, 0x06, 0xFF}, 1, 4, ""},
        // Faults on tab 2, passport answers on tab 3, for every type.
        {{0x58, 0x00}, 1, 2, "Faults"},
        {{0x58, 0x00}, 33, 2, "Faults"},
        {{0x58, 0x00}, 1, 0, ""},
        {{0x5A, 0x80}, 5, 3, "Passport4"},
        {{0x5A, 0x81}, 5, 3, ""},
        {{0x61, 0xA2}, 1, 3, "Passport5"},
        {{0x61, 0xA1}, 1, 0, ""},
        {{0x61, 0x01}, 8, 3, "Passport9"},
        // Flags-only answers.
        {{0x7F, 0x21, 0x12}, 1, 0, ""},
        {{0xC1, 0xEF, 0x8F}, 1, 0, ""},
        {{0x67, 0x02}, 31, 0, ""},
    };
    for (const Case& c : cases) {
        char what[64];
        // The case is named in hex, with its type and tab.
        std::snprintf(what, sizeof what, "%02X %02X type %d tab %d", c.answer.data[0], c.answer.data[1],
                      c.type, c.tab);
        EXPECT_EQ(Run(c.answer, c.type, c.tab), c.calls) << what;
    }
}

TEST_F(Dispatch, ParameterAnswerFillsValuesOnlyOffThePassportTab) {
    Bytes b{0x61, 0x01};
    // Byte 2 set to 01 is equipment bit 0, so cell 0 reads да on the passport tab.
    b.Set(2, {0x01, 0x00});
    b.Set(10, {0x50});
    // On tab 3 the answer goes to the twelve equipment cells of type 1, and the parameter values
    // keep "---".
    Run(b, 1, 3);
    EXPECT_EQ(tables->ParamValues[0], "---");
    EXPECT_EQ(view.Cells.size(), 12u);
    EXPECT_EQ(view.Cells[0].Text, "да");
    // The same answer on tab 0 fills the parameters, and with these bytes the first reads "40".
    Run(b, 1, 0);
    EXPECT_EQ(tables->ParamValues[0], "40");
    // The answer 61 01 carries no parameters of the types 31 and 32.
    tables->ResetValues();
    Run(b, 31, 0);
    EXPECT_EQ(tables->ParamValues[0], "---");
}

TEST_F(Dispatch, AdcAndActuatorValuesReachTheTables) {
    // For type 7, byte 2 = 0x80 gives 128 × 5 / 256 = 2.500, and byte 5 = 0x84 gives 132 / 11 =
    // 12.000 in slot 3.
    Run(Bytes{0x61, 0x03, 0x80, 0, 0, 0x84, 0, 0}, 7, 0);
    EXPECT_EQ(tables->AdcValues[0], "2.500");
    EXPECT_EQ(tables->AdcValues[3], "12.000");
    // Type 29 still calls Adc for 61 03, but its ADC codes come from 61 E2, so the values stay as
    // they were.
    Run(Bytes{0x61, 0x03, 0x80}, 29, 0);      // no decoding for 29: unchanged
    EXPECT_EQ(tables->AdcValues[3], "12.000");

    // Tab 1 stores the actuator value in GraphActuatorValue and tab 0 in ListActuatorValue, and
    // ListActuatorValue stays 0 after this tab-1 answer.
    Run(Bytes{0x70, 0x41, 0x01, 0x78}, 1, 1);
    EXPECT_EQ(tables->GraphActuatorValue.load(), 120);
    EXPECT_EQ(tables->ListActuatorValue.load(), 0);
    EXPECT_EQ(view.ActuatorText, "120 шагов");
    Run(Bytes{0x70, 0x43, 0x07, 0x80}, 1, 0);
    EXPECT_EQ(tables->ListActuatorValue.load(), 128);
    EXPECT_EQ(view.ActuatorText, "50 %");
}

TEST_F(Dispatch, FaultRowsReachTheView) {
    // The bytes 01 02 after 58 01 give the one row P0102 with its text.
    Run(Bytes{0x58, 0x01, 0x01, 0x02, 0x00}, 1, 2);
    EXPECT_EQ(view.Faults, (std::vector<GridRow>{{"P0102", "Низкий уровень сигнала с датчика расхода воздуха"}}));
}

TEST_F(Dispatch, EmptyOrMissingPayloadDoesNothing) {
    // An empty payload gives no step, and neither does a null pointer with a nonzero length.
    EXPECT_EQ(Run(Bytes{}, 1, 0), "");
    view = RecordingView{};
    DispatchEngineAnswer(nullptr, 10, 1, 0, *tables, view);
    EXPECT_EQ(view.Calls, "");
}

// ---- link flags ----------------------------------------------------------------

class LinkFlags : public ::testing::Test {
protected:
    void SetUp() override {
        port = std::make_unique<TCOMPortFunc>();
        // The security constants are process-wide, so the fixture saves them and installs a
        // default-constructed set, and TearDown puts the saved ones back.
        saved = EngineSecurity();
        SetEngineSecurity(SecurityConstants{});
    }
    void TearDown() override { SetEngineSecurity(saved); }
    void Apply(const Bytes& b) { ApplyEngineLinkFlags(b.data, b.length, *port); }
    std::unique_ptr<TCOMPortFunc> port;
    SecurityConstants saved;
};

TEST_F(LinkFlags, EachAnswerSetsItsFlag) {
    // 67 02 sets SecurityState to 1 and the negative answer 7F 27 clears it; C3 03 and 7F 83 do
    // the same for TimingState.
    Apply(Bytes{0x67, 0x02});
    EXPECT_EQ(port->SecurityState.load(), 1);
    Apply(Bytes{0x7F, 0x27, 0x35});
    EXPECT_EQ(port->SecurityState.load(), 0);
    Apply(Bytes{0xC3, 0x03});
    EXPECT_EQ(port->TimingState.load(), 1);
    Apply(Bytes{0x7F, 0x83, 0x22});
    EXPECT_EQ(port->TimingState.load(), 0);
    // Others change nothing.
    port->SecurityState = 1;
    // Another negative answer, C3 02 and 67 03 leave both flags as they are.
    Apply(Bytes{0x7F, 0x21, 0x27});
    Apply(Bytes{0xC3, 0x02});
    Apply(Bytes{0x67, 0x03});
    EXPECT_EQ(port->SecurityState.load(), 1);
    EXPECT_EQ(port->TimingState.load(), 0);
}

TEST_F(LinkFlags, SeedWithoutConstantsGivesTheSeedBack) {
    // With no constants configured, the key is the four seed bytes read high byte first, and
    // SecurityRounds becomes -1 whatever it held.
    port->SecurityRounds = 5;
    Apply(Bytes{0x67, 0x01, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(uint32_t(port->SecurityKey.load()), 0x12345678u);
    EXPECT_EQ(port->SecurityRounds.load(), -1);
}

TEST_F(LinkFlags, SeedWithConstants) {
    SecurityConstants c;
    c.Valid = true;
    c.Limit = 100;
    c.Addend = 2;
    c.Mask = 0x0000000F;
    SetEngineSecurity(c);
    port->SecurityRounds = 1;     // below the limit: 1 + 2 = 3 passes
    // Each pass shifts the key left one bit and XORs the mask only when a set bit falls out of the
    // top; SecurityRounds then holds 1 + 2 = 3.
    Apply(Bytes{0x67, 0x01, 0x80, 0x00, 0x00, 0x01});
    // 80000001 -> (1)00000002 ^ F = 0000000D -> 0000001A -> 00000034
    EXPECT_EQ(uint32_t(port->SecurityKey.load()), 0x34u);
    EXPECT_EQ(port->SecurityRounds.load(), 3);
    port->SecurityRounds = 100;   // at the limit: no pass
    // Not below the limit, the seed comes back unchanged and SecurityRounds becomes -1.
    Apply(Bytes{0x67, 0x01, 0xA0, 0xB0, 0xC0, 0xD0});
    EXPECT_EQ(uint32_t(port->SecurityKey.load()), 0xA0B0C0D0u);
    EXPECT_EQ(port->SecurityRounds.load(), -1);
}

TEST(SecurityKey, PassCountAndLimitAreSigned) {
    SecurityConstants c;
    c.Valid = true;
    c.Limit = -5;
    c.Addend = 1;
    c.Mask = 0xFFFFFFFF;
    // ComputeSecurityKey takes the seed, the incoming round count and the constants, returns the
    // key and writes the new count, so the count rules can be checked without a port.
    const uint8_t seed[4] = {0xFF, 0x00, 0x00, 0x00};
    int32_t rounds = 0;
    EXPECT_EQ(ComputeSecurityKey(seed, 0, c, &rounds), 0xFF000000u);    // 0 is not below -5
    EXPECT_EQ(rounds, -1);
    EXPECT_EQ(ComputeSecurityKey(seed, -6, c, &rounds), 0xFF000000u);   // -6 + 1 = -5: none
    // A negative pass count runs no pass, yet the count -5 is still written back.
    EXPECT_EQ(rounds, -5);
    c.Limit = 10;
    c.Addend = -3;
    EXPECT_EQ(ComputeSecurityKey(seed, 4, c, &rounds), ~(0xFE000000u));  // one pass, bit out
    EXPECT_EQ(rounds, 1);
}

// ---- the security setting --------------------------------------------------------

class SecurityFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so runs side by side use
        // separate folders; the file goes under INI, where LoadEngineSecurity looks for
        // security.cfg.
        dir = std::filesystem::temp_directory_path() /
              ("karvel_sec_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir / "INI");
        saved = EngineSecurity();
    }
    void TearDown() override {
        SetEngineSecurity(saved);
        std::filesystem::remove_all(dir);
    }
    std::string Write(const std::string& text) {
        const auto path = dir / "INI" / "security.cfg";
        // Binary mode writes \r\n as given, so line ends of both kinds reach the reader.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::filesystem::path dir;
    SecurityConstants saved;
};

TEST_F(SecurityFile, ReadsEveryKey) {
    // The file shows what the reader accepts: '#' and ';' comment lines, blank lines, CRLF and LF
    // line ends, any case in key names, spaces around '=', hex with 0x, a negative limit, and
    // eight params bytes split by commas, spaces or both.
    const std::string path = Write(
        "# access of the types 31 and 32\r\n"
        "limit = -3\r\n"
        "\r\n"
        "ADDEND=0x10\r\n"
        "; mask below\n"
        "mask = 0xDEADBEEF\n"
        "params = 1, 2,0x03 4 5 6 7 255\n"
        "modulus = 200\n");
    SecurityConstants c;
    std::string err;
    ASSERT_TRUE(LoadSecurityConstants(path, &c, &err)) << err;
    EXPECT_TRUE(c.Valid);
    EXPECT_EQ(c.Limit, -3);
    EXPECT_EQ(c.Addend, 16);
    EXPECT_EQ(c.Mask, 0xDEADBEEFu);
    EXPECT_EQ(c.Modulus, 200);
    const uint8_t params[8] = {1, 2, 3, 4, 5, 6, 7, 255};
    EXPECT_EQ(0, std::memcmp(c.SeedParams, params, 8));

    // LoadEngineSecurity reads INI/security.cfg under the given folder and installs the result for
    // the whole process.
    EXPECT_TRUE(LoadEngineSecurity(dir.string()));
    EXPECT_EQ(EngineSecurity().Mask, 0xDEADBEEFu);
}

TEST_F(SecurityFile, MissingEmptyOrBadFileIsNotConfigured) {
    struct Case { const char* text; bool reportsError; };
    // A file with nothing set is no configuration but no error either, so err ends empty; each
    // other case is refused with a message: a missing key, fewer than eight bytes, a byte over
    // 255, a non-number, an addend or a mask out of range, a zero modulus, an unknown key, or a
    // line without '='.
    const Case cases[] = {
        {"", false},
        {"# nothing set\n\n", false},
        {"limit = 1\naddend = 2\nmask = 3\n", true},                        // params missing
        {"limit = 1\naddend = 2\nmask = 3\nparams = 1 2 3\n", true},        // too few bytes
        {"limit = 1\naddend = 2\nmask = 3\nparams = 1 2 3 4 5 6 7 256\n", true},
        {"limit = x\naddend = 2\nmask = 3\nparams = 1 2 3 4 5 6 7 8\n", true},
        {"limit = 1\naddend = 99999999\nmask = 3\nparams = 1 2 3 4 5 6 7 8\n", true},
        {"limit = 1\naddend = 2\nmask = 0x1FFFFFFFF\nparams = 1 2 3 4 5 6 7 8\n", true},
        {"limit = 1\naddend = 2\nmask = 3\nparams = 1 2 3 4 5 6 7 8\nmodulus = 0\n", true},
        {"limit = 1\naddend = 2\nmask = 3\nparams = 1 2 3 4 5 6 7 8\nkey = 5\n", true},
        {"limit 1\n", true},
    };
    for (const Case& c : cases) {
        const std::string path = Write(c.text);
        SecurityConstants got;
        // Valid and err start set, so the test sees the reader clear Valid on every failure and
        // empty err when there is nothing to report.
        got.Valid = true;
        std::string err = "untouched";
        EXPECT_FALSE(LoadSecurityConstants(path, &got, &err)) << c.text;
        EXPECT_FALSE(got.Valid) << c.text;
        EXPECT_EQ(!err.empty(), c.reportsError) << c.text << " -> " << err;
        // Setting the global Valid first shows that a failed LoadEngineSecurity clears it.
        SetEngineSecurity(SecurityConstants{true});
        EXPECT_FALSE(LoadEngineSecurity(dir.string())) << c.text;
        EXPECT_FALSE(EngineSecurity().Valid);
    }
    std::filesystem::remove(dir / "INI" / "security.cfg");
    SecurityConstants got;
    // The error text is left out here, and a missing file just returns false.
    EXPECT_FALSE(LoadSecurityConstants((dir / "INI" / "security.cfg").string(), &got));
    EXPECT_FALSE(LoadEngineSecurity(dir.string()));
}

// The setting as the program loads it: a byte-order mark is no fault; a file
// that is not used says why on standard error, naming itself; a missing or
// empty file is the default and says nothing.
TEST_F(SecurityFile, UnusedFileSaysWhyOnStandardError) {
    const std::string good = "limit = 1\r\naddend = 2\r\nmask = 3\r\nparams = 1 2 3 4 5 6 7 8\r\n";
    // Padded appends 64-byte comment lines while they fit, then '#' up to exactly size bytes, so
    // the result is the good file at the asked length.
    const auto Padded = [](std::string text, size_t size) {
        const std::string comment = "# " + std::string(60, '-') + "\r\n";
        while (text.size() + comment.size() <= size) text += comment;
        text += std::string(size - text.size(), '#');
        return text;
    };
    const auto path = dir / "INI" / "security.cfg";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool used;
        const char* why;   // "" when nothing is to be said
    };
    // The bad line is the fifth, after the four good ones, and the message names it; good has no
    // modulus line and is still used.
    const Case cases[] = {
        {"byte-order mark", [&] { Write("\xEF\xBB\xBF" + good); }, true, ""},
        {"bad line", [&] { Write(good + "limit 5\r\n"); }, false, "строка 5"},
        {"directory", [&] { std::filesystem::create_directory(path); }, false, "не файл"},
        {"missing", [] {}, false, ""},
        {"empty", [&] { Write(""); }, false, ""},
        // Comment lines fill a good file up to the bound, and one byte past it.
        {"at the size bound", [&] { Write(Padded(good, kMaxSecurityFileBytes)); }, true, ""},
        {"far too large", [&] { Write(Padded(good, kMaxSecurityFileBytes + 1)); }, false, "больше 65536 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all clears whatever file or directory the last case made, so each case starts
        // with no file.
        std::filesystem::remove_all(path);
        c.make();
        ::testing::internal::CaptureStderr();
        const bool used = LoadEngineSecurity(dir.string());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(EngineSecurity().Valid, c.used);
        // With nothing to say, standard error must stay entirely empty.
        if (*c.why == '\0') {
            EXPECT_EQ(said, "");
        } else {
            // A message has to name the file and give its reason.
            EXPECT_NE(said.find("security.cfg"), std::string::npos) << said;
            EXPECT_NE(said.find(c.why), std::string::npos) << said;
        }
    }
}

// ---- text part of the log line -------------------------------------------------

TEST(LogText, OnlyIdentificationAnswersCarryText) {
    struct Case { Bytes answer; bool has; const char* text; };
    // Only 5A and 61 A1 to A3 carry text, and it is the raw bytes up to a zero, with no CP1251
    // conversion and no escaping of controls.
    const Case cases[] = {
        {{0x5A, 0x80, 'A', 'B', 0x00, 'C'}, true, "AB"},
        // The bytes as sent: CP1251 letters, control bytes, 0x98.
        {{0x5A, 0x91, 0xC2, 0xC0, 0xC7}, true, "\xC2\xC0\xC7"},
        {{0x61, 0xA3, '1', 0x0A, 0x98, '2'}, true, "1\x0A\x98" "2"},
        {{0x61, 0xA1, 'X'}, true, "X"},
        {{0x61, 0x01, 'A', 'B'}, false, ""},
        {{0x61, 0xA4, 'A'}, false, ""},
        {{0x58, 0x01, 0x41, 0x42, 0x43}, false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswerHasLogText(c.answer.data, c.answer.length), c.has);
        EXPECT_EQ(AnswerLogText(c.answer.data, c.answer.length), c.text);
    }
    // The text ends with the bytes received, not at a zero of the buffer.
    Bytes b{0x5A, 0x80, 'A', 'B'};
    b.data[4] = 'Z';
    // Length 4 ends the text after 'B' and leaves the 'Z' at index 4 out.
    EXPECT_EQ(AnswerLogText(b.data, 4), "AB");
}

}  // namespace
}  // namespace karvel::test
