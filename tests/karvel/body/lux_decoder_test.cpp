// The Kalina LUX without a window: what each answer shows on the tab that is
// visible, the fault tables, and the requests of the schedule and of the
// configuration editor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/body/AnswerEPLux.h"
#include "karvel/body/EPLUXThread.h"
#include "platform/text/numtext.h"
#include "tests/karvel/body/decoder_cases.h"
#include "tests/karvel/engine/answer_fixture.h"

using namespace karvel;

namespace {

using Bytes = std::vector<uint8_t>;
using P = LuxPicture;
using G = LuxGrid;
using Cells = std::vector<LuxCell>;
using Pictures = std::vector<std::pair<LuxPicture, bool>>;
using Labels = std::vector<std::pair<LuxLabel, std::string>>;

// Builds an answer frame from data (service id first) for source with karveltest::Answer, which
// takes the long form (per the table at the identification case) to add a length byte, and decodes
// it for the visible tab.
LuxView Decode(const Bytes& data, uint8_t source, int tab, bool longForm = false) {
    return DecodeLuxAnswer(*karveltest::Answer(data, source, longForm), tab);
}

// True when decoding left every part of the view unset; it is the check used for answers that must
// only be logged or that arrive on a tab where they show nothing.
bool Empty(const LuxView& v) {
    return v.Cells.empty() && v.Pictures.empty() && v.Labels.empty() && !v.Faults && !v.LockReadBack &&
           !v.Configuration;
}

// The decimal separator pinned to ','.
class LuxDecoder : public bodytest::DecoderTest {};

}  // namespace

// Every record of the status answer 61 26, with its bits all set and all
// clear: tab 0 the security system, tab 1 the door module, the key fob,
// the outputs and the configuration.
TEST_F(LuxDecoder, StatusAnswerOnEachTab) {
    // Each case sends 61 26 followed by six copies of fill, so all bits are set (0xFF) or clear
    // (0x00) at once.
    const struct {
        const char* name;
        int tab;
        uint8_t fill;
        Cells cells;
        Pictures pictures;
        bool lockReadBack;
    } cases[] = {
        {"tab 0, set", kLuxParamsTab, 0xFF,
         {{G::Grid5, 0, "нет"}, {G::Grid5, 1, "нет"}, {G::Grid5, 2, "нет"}}, {}, false},
        {"tab 0, clear", kLuxParamsTab, 0x00,
         {{G::Grid5, 0, "да"}, {G::Grid5, 1, "да"}, {G::Grid5, 2, "да"}}, {}, false},
        {"tab 1, set", kLuxConfigTab, 0xFF,
         {{G::Grid3, 0, "да"}, {G::Grid3, 1, "да"}, {G::Grid3, 2, "да"}, {G::Grid3, 3, "да"},
          {G::Grid2, 9, "да"}, {G::Grid2, 10, "да"}, {G::Grid2, 11, "да"}, {G::Grid2, 12, "да"},
          {G::Grid2, 13, "да"}, {G::Grid2, 14, "да"}, {G::Grid2, 15, "да"}, {G::Grid2, 16, "да"}},
         {{P::PPdown, true}, {P::ZPdown, true}, {P::PPup, true}, {P::ZPup, true}, {P::RGlass, true},
          {P::PLdown, true}, {P::ZLdown, true}, {P::PLup, true}, {P::ZLup, true}, {P::LGlass, true},
          {P::up, true}, {P::right, true}, {P::down, true}, {P::left, true}, {P::key, true}},
         true},
        {"tab 1, clear", kLuxConfigTab, 0x00,
         {{G::Grid3, 0, "нет"}, {G::Grid3, 1, "нет"}, {G::Grid3, 2, "нет"}, {G::Grid3, 3, "нет"},
          {G::Grid2, 9, "нет"}, {G::Grid2, 10, "нет"}, {G::Grid2, 11, "нет"}, {G::Grid2, 12, "нет"},
          {G::Grid2, 13, "нет"}, {G::Grid2, 14, "нет"}, {G::Grid2, 15, "нет"}, {G::Grid2, 16, "нет"}},
         {{P::PPdown, false}, {P::ZPdown, false}, {P::PPup, false}, {P::ZPup, false}, {P::RGlass, false},
          {P::PLdown, false}, {P::ZLdown, false}, {P::PLup, false}, {P::ZLup, false}, {P::LGlass, false},
          {P::up, false}, {P::right, false}, {P::down, false}, {P::left, false}, {P::key, false}},
         false},
        {"tab 2", kLuxFaultsTab, 0xFF, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t f = c.fill;
        // Byte indices in the tests count the service id as d0, so here d2 to d7 all hold f.
        const LuxView v = Decode({0x61, 0x26, f, f, f, f, f, f}, kLuxWakeAddress, c.tab);
        EXPECT_EQ(v.Cells, c.cells);
        EXPECT_EQ(v.Pictures, c.pictures);
        EXPECT_TRUE(v.Labels.empty());
        EXPECT_EQ(v.LockReadBack, c.lockReadBack);
        // Only the configuration tab carries the configuration byte; with the fill cases it equals
        // f, because d7 is f.
        if (c.tab == kLuxConfigTab) {
            ASSERT_TRUE(v.Configuration);
            EXPECT_EQ(*v.Configuration, f);
        } else {
            EXPECT_FALSE(v.Configuration);
        }
    }
    // Single bits land where they belong.
    const LuxView v = Decode({0x61, 0x26, 0x04, 0x10, 0x20, 0x04, 0x20, 0x81}, kLuxWakeAddress, kLuxConfigTab);
    // One bit per byte, with d7 = 0x81: only PPup and the key are shown, Grid3 row 3 and Grid2 row
    // 16 turn on, and the configuration byte is d7 as received.
    EXPECT_TRUE(v.LockReadBack);
    for (const auto& [picture, shown] : v.Pictures)
        EXPECT_EQ(shown, picture == P::PPup || picture == P::key) << LuxPictureName(picture);
    EXPECT_EQ(v.Cells[3], (LuxCell{G::Grid3, 3, "да"}));
    EXPECT_EQ(v.Cells[11], (LuxCell{G::Grid2, 16, "да"}));
    EXPECT_EQ(*v.Configuration, 0x81);
}

// Fields are read only from the bytes received: a short status answer
// changes what it brings and carries no configuration.
TEST_F(LuxDecoder, ShortAnswersChangeOnlyWhatTheyBring) {
    // Bytes d0 to d4 only: the key picture is missing because d5 never came, there are only the
    // four Grid3 cells, and there is no configuration because d7 is absent.
    LuxView v = Decode({0x61, 0x26, 0xFF, 0xFF, 0xFF}, kLuxWakeAddress, kLuxConfigTab);
    EXPECT_FALSE(v.Configuration);
    EXPECT_EQ(v.Pictures.size(), 14u);   // all but the key (d5)
    EXPECT_EQ(v.Cells, (Cells{{G::Grid3, 0, "да"}, {G::Grid3, 1, "да"}, {G::Grid3, 2, "да"}, {G::Grid3, 3, "да"}}));
    EXPECT_TRUE(v.LockReadBack);

    // With d0 to d6 all twelve cells appear, but the configuration still needs d7, so it stays
    // unset.
    v = Decode({0x61, 0x26, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kLuxWakeAddress, kLuxConfigTab);
    EXPECT_FALSE(v.Configuration);
    EXPECT_EQ(v.Cells.size(), 12u);

    // An answer that stops at its parameter byte brings no data, so nothing on the view changes,
    // from whichever source and on whichever tab.
    EXPECT_TRUE(Empty(Decode({0x61, 0x26}, kLuxWakeAddress, kLuxConfigTab)));
    EXPECT_TRUE(Empty(Decode({0x61, 0x30}, kLuxDoorModule, kLuxConfigTab)));
    EXPECT_TRUE(Empty(Decode({0x61, 0x23}, kLuxDoorModule, kLuxFaultsTab)));
    // d2 and d3 give rows 6 to 15 (ten cells), and d4 = 7 gives row 4 as the decimal "7"; row 16
    // would come from d5, which is missing, so there are eleven cells.
    v = Decode({0x61, 0x35, 0xFF, 0xFF, 0x07}, kLuxController, kLuxParamsTab);
    EXPECT_EQ(v.Cells.size(), 11u);   // rows 6..15 and row 4; row 16 (d5) not received
    EXPECT_EQ(v.Cells.back(), (LuxCell{G::Grid5, 4, "7"}));
    // 61 34 ends at d4 here, so the voltage label, which is computed from d5, is not set.
    v = Decode({0x61, 0x34, 0x01, 0x00, 0x00}, kLuxController, kLuxParamsTab);
    EXPECT_TRUE(v.Labels.empty());   // the voltage (d5) not received
}

TEST_F(LuxDecoder, ParameterAnswers) {
    // 61 33: the door motors, tab 0 only.
    LuxView v = Decode({0x61, 0x33, 0x00, 0x00, 0x0F, 0x80}, kLuxController, kLuxParamsTab);
    // d4 = 0x0F is shown in decimal as Parametr2 "15", and d5 = 0x80 turns Grid4 row 2 on; 0x7F,
    // with bit 7 clear, gives "нет".
    EXPECT_EQ(v.Cells, (Cells{{G::Grid4, 2, "да"}}));
    EXPECT_EQ(v.Labels, (Labels{{LuxLabel::Parametr2, "15"}}));
    v = Decode({0x61, 0x33, 0x00, 0x00, 0xFF, 0x7F}, kLuxController, kLuxParamsTab);
    EXPECT_EQ(v.Cells, (Cells{{G::Grid4, 2, "нет"}}));
    EXPECT_EQ(v.Labels, (Labels{{LuxLabel::Parametr2, "255"}}));
    // The same door-motor answer on the configuration tab leaves the view empty.
    EXPECT_TRUE(Empty(Decode({0x61, 0x33, 0x00, 0x00, 0x0F, 0x80}, kLuxController, kLuxConfigTab)));

    // 61 34: the supply voltage on tab 0.
    const struct {
        uint8_t d5;
        const char* volts;
    } volts[] = {{144, "12,4"}, {0, "5,2"}, {255, "17,95"}, {1, "5,25"}};
    for (const auto& c : volts) {
        // The volts follow 5.2 + d5 × 0.05 with trailing zeros dropped: 144 gives 5.2 + 7.2 =
        // 12,4; 255 gives 17,95; 1 gives 5,25; 0 gives 5,2.
        v = Decode({0x61, 0x34, 0xFF, 0xFF, 0xFF, c.d5}, kLuxController, kLuxParamsTab);
        // On tab 0, 61 34 shows only the voltage; the output bits in d2 to d4 make no cells here.
        EXPECT_TRUE(v.Cells.empty());
        EXPECT_EQ(v.Labels, (Labels{{LuxLabel::Parametr1, c.volts}}));
    }
    // The separator is global state; the fixture's TearDown resets it to 0, so switching it to '.'
    // here does not leak into other tests.
    plat::SetDecimalSeparator('.');
    v = Decode({0x61, 0x34, 0, 0, 0, 144}, kLuxController, kLuxParamsTab);
    EXPECT_EQ(v.Labels, (Labels{{LuxLabel::Parametr1, "12.4"}}));

    // 61 35: the guarded zones and the counters, tab 0 only.
    v = Decode({0x61, 0x35, 0xA0, 0x21, 0x03, 0x1E}, kLuxController, kLuxParamsTab);
    // Rows 6 to 15 come from the bits of d2 and d3 in this order; they are followed by row 4 from
    // d4 (3) and row 16 from d5 (0x1E, shown as 30).
    EXPECT_EQ(v.Cells, (Cells{{G::Grid5, 6, "нет"},  {G::Grid5, 7, "да"},   {G::Grid5, 8, "нет"},
                              {G::Grid5, 9, "да"},   {G::Grid5, 10, "да"},  {G::Grid5, 11, "нет"},
                              {G::Grid5, 12, "нет"}, {G::Grid5, 13, "нет"}, {G::Grid5, 14, "нет"},
                              {G::Grid5, 15, "да"},  {G::Grid5, 4, "3"},    {G::Grid5, 16, "30"}}));
    EXPECT_TRUE(Empty(Decode({0x61, 0x35, 0xA0, 0x21, 0x03, 0x1E}, kLuxController, kLuxConfigTab)));
}

// 61 34 on tab 1: the doors, the extra sensor, the heater and the three
// window lifts, whose "down" bit wins over their "up" bit.
TEST_F(LuxDecoder, OutputsAndWindowLifts) {
    // There are always nine cells: six outputs from d2 and d3, then the three window lifts from
    // d4; the voltage in d5 makes no label on this tab.
    LuxView v = Decode({0x61, 0x34, 0x0F, 0x40, 0x00, 0x90}, kLuxController, kLuxConfigTab);
    ASSERT_EQ(v.Cells.size(), 9u);
    EXPECT_EQ(Cells(v.Cells.begin(), v.Cells.begin() + 6),
              (Cells{{G::Grid2, 0, "закр."}, {G::Grid2, 1, "закр."}, {G::Grid2, 2, "закр."},
                     {G::Grid2, 3, "закр."}, {G::Grid2, 4, "есть"}, {G::Grid2, 5, "вкл."}}));
    EXPECT_TRUE(v.Labels.empty());
    // d2 = 0x20 and d3 = 0x00 flip every output text, so the doors read open, the sensor absent
    // and the heater off.
    v = Decode({0x61, 0x34, 0x20, 0x00, 0x00, 0x90}, kLuxController, kLuxConfigTab);
    EXPECT_EQ(Cells(v.Cells.begin(), v.Cells.begin() + 6),
              (Cells{{G::Grid2, 0, "откр."}, {G::Grid2, 1, "откр."}, {G::Grid2, 2, "откр."},
                     {G::Grid2, 3, "откр."}, {G::Grid2, 4, "нет"}, {G::Grid2, 5, "выкл."}}));

    // From the table: 0x01/0x08 drive row 6 down/up, 0x04/0x20 row 7 and 0x02/0x10 row 8; where
    // both bits are set, as in 0x09, the lift shows "вниз".
    const struct {
        uint8_t d4;
        const char *row6, *row7, *row8;
    } lifts[] = {
        {0x00, "стоп", "стоп", "стоп"},    {0x01, "вниз", "стоп", "стоп"},   {0x08, "вверх", "стоп", "стоп"},
        {0x09, "вниз", "стоп", "стоп"},    {0x04, "стоп", "вниз", "стоп"},   {0x20, "стоп", "вверх", "стоп"},
        {0x24, "стоп", "вниз", "стоп"},    {0x02, "стоп", "стоп", "вниз"},   {0x10, "стоп", "стоп", "вверх"},
        {0x12, "стоп", "стоп", "вниз"},    {0x38, "вверх", "вверх", "вверх"}, {0xFF, "вниз", "вниз", "вниз"},
    };
    for (const auto& c : lifts) {
        SCOPED_TRACE(int(c.d4));
        v = Decode({0x61, 0x34, 0x00, 0x00, c.d4, 0x00}, kLuxController, kLuxConfigTab);
        ASSERT_EQ(v.Cells.size(), 9u);
        EXPECT_EQ(Cells(v.Cells.begin() + 6, v.Cells.end()),
                  (Cells{{G::Grid2, 6, c.row6}, {G::Grid2, 7, c.row7}, {G::Grid2, 8, c.row8}}));
    }
}

// The lock read-back 61 30 is decoded on every tab: 55 shows the block picture, 00 hides it, and
// any other value leaves the view untouched.
TEST_F(LuxDecoder, LockAndIdentification) {
    // 61 30 on any tab: 00 open, 55 locked, anything else leaves the picture.
    for (const int tab : {kLuxParamsTab, kLuxConfigTab, kLuxFaultsTab}) {
        EXPECT_EQ(Decode({0x61, 0x30, 0x55}, kLuxDoorModule, tab).Pictures, (Pictures{{P::block, true}}));
        EXPECT_EQ(Decode({0x61, 0x30, 0x00}, kLuxDoorModule, tab).Pictures, (Pictures{{P::block, false}}));
        EXPECT_TRUE(Empty(Decode({0x61, 0x30, 0x12}, kLuxDoorModule, tab)));
    }

    // 5A 80: the software of the controller (row 0) and of the door module (row 1).
    const struct {
        uint8_t source;
        bool longForm;
        Cells cells;
    } ids[] = {
        {kLuxController, false, {{G::Grid4, 0, "4C5558312E30"}}},
        {kLuxDoorModule, false, {{G::Grid4, 1, "4C5558312E30"}}},
        {kLuxDoorModule, true, {{G::Grid4, 1, "4C5558312E30"}}},   // a frame with a length byte too
        {kLuxWakeAddress, false, {}},
    };
    // The bytes after 5A 80 are shown as hex digits in Grid4, in row 0 for the controller and row
    // 1 for the door module; from the wake-up address they make no cell.
    for (const auto& c : ids) {
        EXPECT_EQ(Decode({0x5A, 0x80, 0x4C, 0x55, 0x58, 0x31, 0x2E, 0x30}, c.source, kLuxParamsTab, c.longForm).Cells,
                  c.cells);
    }
    // With no identification bytes the row is still written, as an empty text, even on the faults
    // tab.
    EXPECT_EQ(Decode({0x5A, 0x80}, kLuxController, kLuxFaultsTab).Cells, (Cells{{G::Grid4, 0, ""}}));

    // Other answers are only logged.
    for (const Bytes& other : {Bytes{0x7F, 0x21, 0x11}, Bytes{0x54, 0x00}, Bytes{0x7B, 0x30}, Bytes{0x71, 0x61},
                               Bytes{0x61, 0x99, 0xFF}, Bytes{0x61}})
        for (const int tab : {kLuxParamsTab, kLuxConfigTab, kLuxFaultsTab})
            EXPECT_TRUE(Empty(Decode(other, kLuxController, tab)));
}

// The two fault tables: every row's code is the J2012 form of its bytes.
TEST_F(LuxDecoder, FaultTablesShowTheJ2012Form) {
    // Find returning the row's own address means no earlier row shares its Hi and Lo.
    EXPECT_EQ(LuxControllerFaults().Rows().size(), 48u);
    EXPECT_EQ(LuxDoorModuleFaults().Rows().size(), 9u);
    for (const FaultTable* t : {&LuxControllerFaults(), &LuxDoorModuleFaults()})
        for (const FaultCode& r : t->Rows()) {
            EXPECT_EQ(r.Code, J2012Code(r.Hi, r.Lo));
            EXPECT_NE(std::string(r.Text), "");
            EXPECT_EQ(t->Find(r.Hi, r.Lo), &r);
        }
}

// 53 answers carry a count, then two-byte codes; the controller's rows go to Grid1 and the door
// module's to Grid7, each looked up only in its own table.
TEST_F(LuxDecoder, FaultAnswers) {
    using Lines = std::vector<FaultLine>;
    const struct {
        const char* name;
        Bytes data;
        uint8_t source;
        int tab;
        bool shown;
        G grid;
        Lines lines;
    } cases[] = {
        {"controller", {0x53, 0x02, 0x91, 0x00, 0x93, 0x10}, kLuxController, kLuxFaultsTab, true, G::Grid1,
         {{"B1100", "Короткое замыкание цепи общего вывода управления левого борта"},
          {"B1310", "Замыкание на «+12В» цепи управления пассажирским зеркалом"}}},
        {"not in the controller's table", {0x53, 0x01, 0x91, 0x58}, kLuxController, kLuxFaultsTab, true, G::Grid1,
         {{"9158", "Неизвестная ошибка"}}},
        {"a door-module code from the controller", {0x53, 0x01, 0x92, 0x52}, kLuxController, kLuxFaultsTab, true,
         G::Grid1, {{"9252", "Неизвестная ошибка"}}},
        {"door module", {0x53, 0x02, 0x92, 0x52, 0x92, 0x30}, kLuxDoorModule, kLuxFaultsTab, true, G::Grid7,
         {{"B1252", "Залипание клавиш МДВ"}, {"B1230", "Ошибка EEPROM"}}},
        {"none", {0x53, 0x00}, kLuxDoorModule, kLuxFaultsTab, true, G::Grid7, {{"Ошибок нет", ""}}},
        // The count is bounded by the entries received whole.
        {"count past the bytes", {0x53, 0xFF, 0x91, 0x00, 0x94}, kLuxController, kLuxFaultsTab, true, G::Grid1,
         {{"B1100", "Короткое замыкание цепи общего вывода управления левого борта"}}},
        {"from the wake-up address", {0x53, 0x01, 0x91, 0x00}, kLuxWakeAddress, kLuxFaultsTab, false, G::Grid1, {}},
        {"on another tab", {0x53, 0x01, 0x91, 0x00}, kLuxController, kLuxConfigTab, false, G::Grid1, {}},
    };
    // A code missing from the source's table keeps its raw hex ("9158") with the unknown-fault
    // text; a count larger than the whole pairs received stops after the last complete pair, so
    // the lone 0x94 is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LuxView v = Decode(c.data, c.source, c.tab);
        ASSERT_EQ(bool(v.Faults), c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(v.Faults->first, c.grid);
        EXPECT_EQ(v.Faults->second, c.lines);
    }
}

// 61 23 from the door module puts its one code byte into Grid8 as a single line; code 0 gives the
// no-fault line with an empty text, so nothing from an earlier fault is left behind.
TEST_F(LuxDecoder, LinBusFaults) {
    const struct {
        uint8_t code;
        const char *shown, *text;
    } cases[] = {
        {0, "Ошибок нет", ""},   // no text of an earlier fault stays
        {1, "0001", "Ошибка кадра LIN"},
        {2, "0002", "Ошибка контрольной суммы"},
        {3, "0003", "Перегрузка сети LIN"},
        {4, "0004", "Ошибка идентификатора"},
        {5, "0005", "Ошибка бита"},
        {6, "0006", "Превышение таймаута"},
        {7, "007", "Неизвестная ошибка LIN"},
        {12, "0012", "Неизвестная ошибка LIN"},
        {200, "00200", "Неизвестная ошибка LIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.code));
        const LuxView v = Decode({0x61, 0x23, c.code}, kLuxDoorModule, kLuxFaultsTab);
        ASSERT_TRUE(v.Faults);
        EXPECT_EQ(v.Faults->first, G::Grid8);
        EXPECT_EQ(v.Faults->second, (std::vector<FaultLine>{{c.shown, c.text, false}}));
    }
    // Only the door module's answer on the faults tab counts; the controller, or any other tab,
    // leaves the view empty.
    EXPECT_TRUE(Empty(Decode({0x61, 0x23, 0x01}, kLuxController, kLuxFaultsTab)));
    EXPECT_TRUE(Empty(Decode({0x61, 0x23, 0x01}, kLuxDoorModule, kLuxParamsTab)));
}

// ---- the schedule ------------------------------------------------------------------------

namespace {
// Renders requests as "target: data bytes;" in two-digit hex, so {A0, {21 33}} becomes "A0: 21
// 33;" and an empty list becomes "".
std::string Text(const std::vector<LuxRequest>& requests) {
    std::string out;
    for (const LuxRequest& r : requests) {
        char b[8];
        std::snprintf(b, sizeof b, "%02X:", r.Target);
        out += b;
        for (const uint8_t d : r.Data) {
            std::snprintf(b, sizeof b, " %02X", d);
            out += b;
        }
        out += ";";
    }
    return out;
}
}  // namespace

TEST(LuxSchedule, RequestsOfTabsAndCommands) {
    // Tabs 0 to 2 each poll their own answers; tab 3 has no schedule, so its text is empty.
    EXPECT_EQ(Text(LuxTabRequests(0)), "C0: 21 26;A0: 21 33;A0: 21 34;A0: 21 35;");
    EXPECT_EQ(Text(LuxTabRequests(1)), "C0: 21 26;A0: 21 34;");
    EXPECT_EQ(Text(LuxTabRequests(2)), "A0: 13 00;A1: 13 00;A1: 21 23;");
    EXPECT_EQ(Text(LuxTabRequests(3)), "");

    // Command numbers outside 1 to 4 for actuators, 1 to 6 for faults and 1 to 3 for locks give no
    // requests.
    const char* const actuators[] = {"", "C0: 31 61;", "C0: 31 62;", "C0: 31 A1;", "C0: 31 57;", ""};
    for (int n = 0; n <= 5; ++n) EXPECT_EQ(Text(LuxActuatorRequests(n)), actuators[n]) << n;

    const char* const faults[] = {"",           "A0: 14 00;", "A1: 14 00;", "A0: 14 00;A1: 14 00;",
                                  "A1: 31 11;", "A0: 11 00;", "A1: 11 00;", ""};
    for (int n = 0; n <= 7; ++n) EXPECT_EQ(Text(LuxFaultRequests(n)), faults[n]) << n;

    // Lock commands 1 and 2 write 55 or 00 to parameter 30 and then read it back with 21 30;
    // command 3 only reads it.
    const char* const locks[] = {"", "A1: 3B 30 55;A1: 21 30;", "A1: 3B 30 00;A1: 21 30;", "A1: 21 30;"};
    for (int n = 0; n <= 3; ++n) EXPECT_EQ(Text(LuxLockRequests(n)), locks[n]) << n;
}

// The editor's texts and the configuration byte: read, shown, written back.
TEST(LuxSchedule, ConfigurationRows) {
    const std::vector<std::string> read = {"одновр.", "нет", "нет", "нет", "нет", "нет", "нет", "сирена"};
    // With 0x81 only bits 0 and 7 are set, so rows 0 and 7 take their set texts and the six rows
    // in between show "нет".
    for (int r = 0; r < 8; ++r) EXPECT_EQ(LuxConfigText(r, 0x81), read[size_t(r)]) << r;
    // Row r is written as 3B with parameter 31 + r, and the value is 55 when the row holds its set
    // text or 00 when it holds its clear text.
    EXPECT_EQ(Text(LuxConfigWrite(read)), "C0: 3B 31 55;C0: 3B 32 00;C0: 3B 33 00;C0: 3B 34 00;"
                                          "C0: 3B 35 00;C0: 3B 36 00;C0: 3B 37 00;C0: 3B 38 55;");
    // Round trip over all 256 bytes: the text that bit r gives is written back as 55 exactly when
    // that bit was set.
    for (int byte = 0; byte < 256; ++byte) {
        std::vector<std::string> texts;
        for (int r = 0; r < 8; ++r) texts.push_back(LuxConfigText(r, uint8_t(byte)));
        const auto writes = LuxConfigWrite(texts);
        ASSERT_EQ(writes.size(), 8u);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(writes[size_t(r)].Data[2], (byte >> r) & 1 ? 0x55 : 0x00) << byte << " row " << r;
    }
    // A row that holds neither of its texts sends nothing; texts are matched exactly.
    EXPECT_EQ(Text(LuxConfigWrite({"одновр.", "да", "нет", "---", "да", "нет", "да", "сирена"})),
              "C0: 3B 31 55;C0: 3B 32 55;C0: 3B 33 00;C0: 3B 35 55;C0: 3B 36 00;C0: 3B 37 55;C0: 3B 38 55;");
    // Case, trailing blanks and texts that belong to other rows do not match; only row 7's
    // "сигнал" is one of its two texts, so a single write is sent.
    EXPECT_EQ(Text(LuxConfigWrite({"---", "Да", "да ", "", "сигнал", "сирена", "ступен.", "сигнал"})),
              "C0: 3B 38 00;");
    // An empty list of texts sends no writes.
    EXPECT_EQ(Text(LuxConfigWrite({})), "");
}
