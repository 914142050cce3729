// The controller groups of the types 3/4, 5/6/13 and 10/14: answers 61 01
// turned into value texts and tolerance marks (a table of fixtures over a
// record that passes every check), their ADC codes, and what choiceRUN loads.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

using Overrides = std::vector<std::pair<int, std::vector<int>>>;

// Copies the base record and writes each override's bytes through Set, starting at its data index.
// Later overrides overwrite earlier ones at the same index.
Bytes With(Bytes b, const Overrides& o) {
    for (const auto& [at, bytes] : o)
        for (size_t i = 0; i < bytes.size(); ++i) b.Set(at + int(i), {bytes[i]});
    return b;
}

// Builds a 61 01 answer holding the listed data bytes, with all other bytes zero. The length is
// set last and decides how many bytes the decoder reads; a fixture can replace it.
Bytes Record(std::initializer_list<std::pair<int, int>> bytes, int length) {
    Bytes b{0x61, 0x01};
    for (const auto& [at, v] : bytes) b.data[at] = uint8_t(v);
    b.length = length;
    return b;
}

// Types 3 and 4 at idle: 800 rpm, 96.0 °C, 14.12 V, every window met.
Bytes Mp70Idle() {
    // The numbers trace as follows: data[12] = 192 gives 0.75 × 192 − 48 = 96.0 °C, and data[13] =
    // 130 gives an advance of 108 − 0.75 × 130 = 10.5.
    return Record({{9, 64}, {10, 36}, {11, 150}, {12, 192}, {13, 130}, {17, 20}, {19, 75}, {20, 40}, {21, 80},
                   {22, 128}, {23, 130}, {24, 80}, {25, 34}, {26, 36}, {27, 230}, {28, 0x80}, {29, 0x10},
                   {31, 26}, {32, 0x06}, {33, 0x40}, {35, 90}, {36, 128}, {37, 0x60}, {39, 0x80}, {40, 0x80}},
                  85);
}
// ... with the engine stopped: the idle flag clear, the vehicle standing.
Bytes Mp70Stopped() {
    // Clears data[32] and zeroes the speed-related bytes. Setting data[9] to 51 gives an air-flow
    // voltage of 51 × 5 / 255 = 1.00.
    return With(Mp70Idle(), {{32, {0x00}}, {9, {51}}, {10, {0}}, {13, {144}}, {17, {0}}, {20, {85}}, {21, {0}},
                             {24, {0}}, {31, {0}}});
}

// Types 5, 6 and 13 at idle: 800 rpm, 96.00 °C, 14.00 V, every check met.
Bytes M797Idle() {
    // Speed is data[9] × 40, so 20 gives 800 rpm. Bit 0 of data[64] is set here, and every
    // off-idle variant clears it.
    return Record({{3, 100}, {4, 192}, {5, 90}, {6, 190}, {9, 20}, {11, 100}, {12, 16}, {14, 0x03}, {15, 0x80},
                   {16, 40}, {17, 60}, {18, 0x01}, {19, 0x2C}, {20, 80}, {21, 40}, {22, 0x19}, {24, 0x01}, {26, 100},
                   {27, 0x80}, {29, 0x10}, {31, 10}, {33, 0x40}, {35, 5}, {37, 3}, {48, 0x01}, {49, 0x23},
                   {50, 0x1A}, {51, 0x2B}, {52, 0x01}, {53, 0x90}, {54, 0x65}, {55, 0x0A}, {57, 0x05}, {59, 0x80},
                   {62, 0x20}, {64, 0x11}, {65, 0x29}, {66, 0x08}, {67, 80}, {68, 120}, {69, 50}, {70, 0xF6},
                   {71, 128}, {72, 0x80}},
                  74);
}
// ... off idle at 3000 rpm.
Bytes M797Rpm() {
    // Sets data[9] to 75, which gives 3000 rpm, and changes data[64] from 0x11 to 0x10.
    return With(M797Idle(), {{64, {0x10}}, {9, {75}}, {8, {10}}, {10, {0x01, 0x2C}}, {12, {36}}, {14, {0x02, 0x80}},
                             {18, {0x01, 0x0E}}, {21, {90}}, {31, {240}}});
}
// ... at standstill.
Bytes M797Standstill() { return With(M797Idle(), {{64, {0x10}}, {9, {0}}, {6, {165}}}); }

// Types 10 and 14 at idle: 840 rpm, 102.0 °C, 13.90 V, every check met.
Bytes Me17Idle() {
    // Speed is the word data[6..7] over 4, so 0x0D20 = 3360 gives 840 rpm.
    return Record({{3, 139}, {5, 0xC8}, {6, 0x0D}, {7, 0x20}, {9, 12}, {10, 0x02}, {11, 0x58}, {13, 0x7B},
                   {16, 0x02}, {19, 0x5F}, {20, 128}, {21, 90}, {22, 100}, {23, 140}, {24, 0x80}, {26, 63},
                   {28, 0x64}, {29, 0x80}, {31, 4}, {32, 100}, {33, 0x01}, {34, 0x90}, {35, 100}, {36, 0x04},
                   {38, 0x20}, {40, 4}, {41, 84}, {42, 0x01}, {44, 0x01}, {45, 0x90}, {46, 0x02}, {48, 0xFF},
                   {50, 100}, {51, 0x65}, {52, 0x01}, {53, 0x41}, {54, 0x1D}, {55, 0x02}, {57, 0x0A}, {58, 0x12},
                   {59, 0xAB}},
                  60);
}
// ... off idle at 3000 rpm.
Bytes Me17Rpm() {
    // Changes data[54] from 0x1D to 0x1C. The word 0x2EE0 = 12000 over 4 gives 3000 rpm.
    return With(Me17Idle(), {{54, {0x1C}}, {6, {0x2E, 0xE0}}, {9, {44}}, {10, {0x01, 0xF4}}, {12, {0x01, 0x71}},
                             {14, {0x20, 0x00}}, {18, {0x01, 0x2C}}});
}

// Bytes changed on a base record -> the texts of some slots and the whole
// set of flagged slots.
struct Fixture {
    const char* what;
    int type;
    // A function rather than a record, so each row builds a fresh base and no row's changes can
    // leak into another.
    Bytes (*base)();
    Overrides change;
    std::vector<std::pair<int, const char*>> texts;
    std::set<int> marks;   // exactly these slots are flagged
    int length = -1;       // -1: the base record's
};

class Groups : public DecoderTables {
protected:
    // Collects the slots whose tolerance flag is nonzero.
    std::set<int> Flagged() const {
        std::set<int> s;
        for (int i = 0; i < kParamSlots; ++i)
            if (tables->ToleranceFlags[i] != 0) s.insert(i);
        return s;
    }
    // Each row applies its changes to a fresh base and replaces the length only when the row gives
    // one. It then resets, decodes and compares the whole flagged set, so an unexpected mark fails
    // the row as surely as a missing one.
    void Run(const std::vector<Fixture>& fixtures) {
        for (const Fixture& f : fixtures) {
            SCOPED_TRACE(std::string(f.what) + ", type " + std::to_string(f.type));
            Bytes b = With(f.base(), f.change);
            if (f.length >= 0) b.length = f.length;
            tables->ResetValues();
            Decode(b, f.type);
            for (const auto& [slot, want] : f.texts) EXPECT_EQ(tables->ParamValues[slot], want) << "slot " << slot;
            EXPECT_EQ(Flagged(), f.marks);
        }
    }
};

TEST_F(Groups, Mp70RecordsAndMarks) {
    const std::vector<Fixture> fixtures = {
        {"idle, every window met", 3, Mp70Idle, {},
         {{1, "1.25"}, {3, "14.12"}, {4, "96.0"}, {9, "800"}, {10, "1.80"}, {11, "40"}, {12, "800"},
          {18, "51.9"}, {19, "---"}, {21, "1.000"}, {25, "вкл."}, {26, "0"}}, {}},
        {"idle, every window met", 4, Mp70Idle, {}, {{19, "1.00"}, {21, "1.0"}, {22, "10"}, {61, "0"}}, {}},
        {"low byte of slot 19 at data[38]", 4, Mp70Idle, {{28, {0x80}}, {29, {0x55}}, {38, {0x00}}},
         {{19, "1.00"}}, {}},
        {"slot 19 outside its idle window", 4, Mp70Idle, {{28, {0x40}}}, {{19, "0.50"}}, {19}},
        {"warm-up factor", 4, Mp70Idle, {{66, {0x60, 0x00}}}, {{45, "1.50"}}, {}},
        {"purge rate as an integer quotient", 4, Mp70Idle, {{31, {0xFF}}}, {{22, "99"}}, {22}},
        {"purge rate with a decimal", 3, Mp70Idle, {{31, {0xFF}}}, {{22, "99.6"}}, {22}},
        {"ignition advance, top", 3, Mp70Idle, {{13, {0}}}, {{5, "108.0"}}, {5}},
        {"ignition advance, bottom", 3, Mp70Idle, {{13, {0xFE}}}, {{5, "-82.5"}}, {5}},
        {"coolant, bottom", 3, Mp70Idle, {{12, {0}}}, {{4, "-48.0"}}, {4}},
        {"moving at idle", 4, Mp70Idle, {{16, {1}}}, {{8, "1"}}, {8}},
        {"battery just inside at idle", 3, Mp70Idle, {{11, {155}}}, {{3, "14.59"}}, {}},
        {"battery just outside at idle", 3, Mp70Idle, {{11, {156}}}, {{3, "14.68"}}, {3}},
        {"battery inside, engine stopped", 3, Mp70Stopped, {{11, {154}}}, {{3, "14.49"}}, {}},
        {"battery outside, engine stopped", 3, Mp70Stopped, {{11, {155}}}, {{3, "14.59"}}, {3}},
        {"fuel pump off, engine stopped", 3, Mp70Stopped, {}, {{25, "выкл."}, {24, "нет"}}, {}},
        {"fuel pump on, engine stopped", 3, Mp70Stopped, {{32, {0x04}}}, {{25, "вкл."}}, {25}},
        {"air-flow voltage read back as 1", 3, Mp70Stopped, {{9, {51}}}, {{1, "1.00"}}, {}},
        {"air-flow voltage 1.02", 3, Mp70Stopped, {{9, {52}}}, {{1, "1.02"}}, {1}},
        {"off idle and moving: no window", 3, Mp70Idle, {{32, {0x04}}, {16, {4}}, {11, {0}}}, {{8, "5"}}, {}},
        {"off idle and moving: no window", 4, Mp70Idle, {{32, {0x24}}, {16, {4}}, {31, {0xFF}}}, {}, {}},
        {"A/C request at idle", 3, Mp70Idle, {{32, {0x26}}}, {{27, "да"}}, {27}},
        {"A/C request at idle", 4, Mp70Idle, {{32, {0x26}}}, {{63, "да"}}, {63}},
        {"phasing correct is no text check", 4, Mp70Idle, {{32, {0x16}}}, {{62, "да"}}, {}},
        {"full load at idle", 4, Mp70Idle, {{32, {0x07}}}, {{58, "да"}}, {58}},
        {"oxygen sensor below its idle window", 3, Mp70Idle, {{27, {100}}}, {{18, "22.6"}}, {18}},
        {"oxygen sensor, engine stopped: not judged", 4, Mp70Stopped, {{27, {100}}}, {{18, "22.6"}}, {}},
        {"answer ends before data[35]", 4, Mp70Idle, {}, {{23, "0.0"}, {21, "0.0"}}, {21}, 35},
    };
    Run(fixtures);
}

TEST_F(Groups, Mp70Type3LeavesTheSlotsOfType4Alone) {
    // Sets data[32] to data[34], data[37] and data[84] to 0xFF. Type 3 still writes no slot from
    // 34 on and marks only slots 23 and 27.
    Decode(With(Mp70Idle(), {{32, {0xFF, 0xFF, 0xFF}}, {37, {0xFF}}, {84, {0xFF}}}), 3);
    for (int s = 34; s < kParamSlots; ++s) EXPECT_EQ(tables->ParamValues[s], "---") << s;
    for (int s : {24, 26, 28, 29, 30, 31, 32, 33}) EXPECT_EQ(tables->ToleranceFlags[s], 0) << s;
    EXPECT_EQ(Flagged(), (std::set<int>{23, 27}));   // full load and A/C request
}

// The 3000 rpm check covers a narrow band. With data[8] = 1, data[9] = 72 (2880) and 78 (3120) are
// not judged, while 73 (2920) and 77 (3080) mark slot 6. Air flow is the high-first word over 10,
// so 0x0100 gives 25.60. Idle adaptation 0x8000 gives −100.00. Knock retard is shown with its sign
// reversed.
TEST_F(Groups, M797RecordsAndMarks) {
    const std::vector<Fixture> fixtures = {
        {"idle, every check met", 5, M797Idle, {},
         {{2, "96.00"}, {4, "14.00"}, {7, "800"}, {11, "21.00"}, {14, "4.00"}, {19, "0.321"}, {37, "да"},
          {52, "1A2B"}, {53, "нет"}, {55, "да"}}, {}},
        {"idle, every check met", 6, M797Idle, {},
         {{52, "нет"}, {54, "да"}, {55, "800"}, {56, "0.425"}, {57, "2.00"}, {58, "-0.10"}, {59, "0.500"},
          {60, "0.000"}, {61, "1A2B"}}, {}},
        {"signed ignition advance", 5, M797Idle, {{12, {0xF0}}}, {{9, "-12.0"}}, {9}},
        {"knock retard of a positive byte", 13, M797Idle, {{13, {0x10}}}, {{10, "-12.0"}}, {}},
        {"knock retard of a negative byte", 6, M797Idle, {{13, {0xF0}}}, {{10, "12.0"}}, {}},
        {"air flow high byte first", 5, M797Idle, {{10, {0x01, 0x00}}}, {{8, "25.60"}}, {8}},
        {"signed idle adaptation", 5, M797Idle, {{24, {0x80, 0x00}}}, {{18, "-100.00"}}, {18}},
        {"chassis bit", 5, M797Idle, {{65, {0x2B}}}, {{53, "да"}}, {}},
        {"chassis bit", 6, M797Idle, {{65, {0x2B}}}, {{62, "да"}, {53, "нет"}}, {}},
        {"after-cat feedback bit", 6, M797Idle, {{66, {0x0C}}}, {{53, "да"}}, {}},
        {"throttle open at idle", 5, M797Idle, {{8, {1}}}, {{6, "0.4"}}, {6}},
        {"misfire counter of cylinder 3", 5, M797Idle, {{40, {0x00, 0x02}}}, {{27, "2"}}, {27}},
        {"knock control off at idle", 5, M797Idle, {{65, {0x28}}}, {{45, "нет"}}, {45}},
        {"misfire detection suspended", 13, M797Idle, {{66, {0x09}}}, {{51, "да"}}, {51}},
        {"oxygen sensor at idle", 5, M797Idle, {{26, {0}}}, {{19, "-0.200"}}, {19}},
        {"off idle at 2000 rpm: no check", 5, M797Idle, {{64, {0x10}}, {9, {50}}, {8, {99}}}, {{7, "2000"}}, {}},
        {"3000 rpm, every check met", 5, M797Rpm, {}, {{6, "3.9"}, {7, "3000"}, {37, "нет"}}, {}},
        {"2880 rpm: no check", 5, M797Rpm, {{9, {72}}, {8, {1}}}, {{7, "2880"}}, {}},
        {"2920 rpm", 5, M797Rpm, {{9, {73}}, {8, {1}}}, {{7, "2920"}}, {6}},
        {"3080 rpm", 6, M797Rpm, {{9, {77}}, {8, {1}}}, {{7, "3080"}}, {6}},
        {"3120 rpm: no check", 6, M797Rpm, {{9, {78}}, {8, {1}}}, {{7, "3120"}}, {}},
        {"standstill, every check met", 5, M797Standstill, {}, {{4, "12.16"}, {7, "0"}}, {}},
        {"standstill, oxygen sensor not judged", 5, M797Standstill, {{26, {125}}}, {{19, "0.451"}}, {}},
        {"idle bit with the engine stopped", 5, M797Idle, {{9, {0}}}, {{7, "0"}, {37, "да"}}, {4, 7, 37}},
        {"answer ends after data[49]", 5, M797Idle, {},
         {{52, "0000"}, {37, "нет"}, {51, "нет"}, {32, "0.00"}, {36, "0.0"}}, {}, 50},
    };
    Run(fixtures);
}

// A speed word of 0x2D4F = 11599 over 4 is 2899.75, shown as 2900. Desired idle speed is byte ×
// 10: 84 gives 840 and passes, while 80 gives 800 and is marked at idle but not judged at 3000
// rpm.
TEST_F(Groups, Me17RecordsAndMarks) {
    const std::vector<Fixture> fixtures = {
        {"idle, every check met", 10, Me17Idle, {},
         {{1, "13.90"}, {2, "102.0"}, {3, "840"}, {6, "3.80"}, {11, "1.00"}, {20, "0.39"}, {26, "840"},
          {50, "да"}, {53, "да"}, {65, "60"}, {66, "12AB"}}, {}},
        {"idle speed 800", 14, Me17Idle, {{6, {0x0C, 0x80}}}, {{3, "800"}}, {}},
        {"2899.75 rpm shows 2900", 10, Me17Rpm, {{6, {0x2D, 0x4F}}, {14, {0, 0}}}, {{3, "2900"}, {8, "0.0"}}, {8}},
        {"3000 rpm, every check met", 14, Me17Rpm, {}, {{3, "3000"}, {26, "840"}}, {}},
        {"desired idle speed not judged at 3000 rpm", 10, Me17Rpm, {{41, {0}}}, {{26, "0"}}, {}},
        {"desired idle speed at idle", 10, Me17Idle, {{41, {80}}}, {{26, "800"}}, {26}},
        {"signed ignition advance", 10, Me17Idle, {{9, {0xF8}}}, {{5, "-6.0"}}, {5}},
        {"signed knock retard", 14, Me17Idle, {{40, {0xF8}}}, {{25, "-6.0"}}, {}},
        {"lambda 0.50", 10, Me17Idle, {{20, {0}}}, {{11, "0.50"}}, {11}},
        {"bit 0x20 of data[55] has no slot", 10, Me17Idle, {{55, {0x20}}},
         {{58, "нет"}, {59, "нет"}, {60, "нет"}, {61, "нет"}, {62, "нет"}, {63, "нет"}, {64, "нет"}}, {}},
        {"bit 0x40 of data[55]", 10, Me17Idle, {{55, {0x40}}}, {{63, "да"}}, {}},
        {"oxygen sensor 1 not ready", 10, Me17Idle, {{54, {0x15}}}, {{53, "нет"}}, {53}},
        {"catalyst aging", 14, Me17Idle, {{32, {200}}}, {{20, "0.78"}}, {20}},
        {"off idle at 2000 rpm: no check", 10, Me17Idle, {{54, {0x1C}}, {6, {0x1F, 0x40}}, {32, {200}}},
         {{3, "2000"}, {50, "нет"}}, {}},
        {"answer ends after data[3]", 10, Me17Idle, {}, {{2, "-48.0"}, {50, "нет"}, {66, "0000"}}, {}, 4},
    };
    Run(fixtures);
}

// A slot must be written exactly when it lies inside the group's Params and has a nonzero Lid.
// Type 3's slot 19 is the one exception, since its idle record leaves that slot at "---".
TEST_F(Groups, EverySlotOfTheTypeIsWritten) {
    struct Case { int type; Bytes (*record)(); size_t slots; };
    for (const Case& c : {Case{3, Mp70Idle, 36}, Case{4, Mp70Idle, 96}, Case{5, M797Idle, 59},
                          Case{6, M797Idle, 68}, Case{13, M797Idle, 68}, Case{10, Me17Idle, 67},
                          Case{14, Me17Idle, 67}}) {
        tables->ResetValues();
        Decode(c.record(), c.type);
        const EngineGroupConfig* g = EngineGroupFor(c.type);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Params.size(), c.slots) << c.type;
        for (int s = 0; s < kParamSlots; ++s) {
            const bool decoded = s < int(g->Params.size()) && g->Params[size_t(s)].Lid != 0 && !(c.type == 3 && s == 19);
            EXPECT_EQ(tables->ParamValues[s] != "---", decoded) << "type " << c.type << " slot " << s;
        }
    }
}

class GroupAdc : public Groups {};

// Each case is a 61 03 answer. For type 3, a byte × 5 / 256 gives 0x80 → 2.500, 0x40 → 1.250 and
// 0xFF → 4.980. Its slots 6 and 7 stay empty because the type has only six ADC rows. Type 5's slot
// 10 shows a value past five digits in exponent form.
TEST_F(GroupAdc, CodesOfEachType) {
    struct Case { int type; Bytes answer; std::vector<std::pair<int, const char*>> texts; };
    const Case cases[] = {
        {3, {0x61, 0x03, 0xFF, 0x80, 0x00, 0x40, 0xFF, 0xFF, 0x11, 0x22},
         {{0, "24.310"}, {1, "2.500"}, {2, "0.000"}, {3, "1.250"}, {4, "1.150"}, {5, "4.980"}, {6, ""}, {7, ""}}},
        {4, {0x61, 0x03, 0xFF, 0x80, 0x00, 0x40, 0xFF, 0xFF, 0x80, 0x40},
         {{4, "1.150"}, {5, "1.150"}, {6, "2.500"}, {7, "1.250"}}},
        {5, {0x61, 0x03, 0x03, 0x20, 0x80, 0x01, 0x00, 0x40, 0x00, 0x02, 0x00, 0x66, 0x04, 0x00, 0x03, 0xE8, 0x00,
             0x03, 0x00, 0xFF, 0xFF},
         {{0, "14.08"}, {1, "2.500"}, {2, "1.250"}, {3, "1.250"}, {4, "2.500"}, {5, "1.992"}, {6, "5.000"},
          {7, "-6.250"}, {8, "3.750"}, {9, "2000"}, {10, "1.3107E5"}}},
        {13, {0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, {{7, "0.000"}}},
        {10, {0x61, 0x03, 0x94, 0x80, 0x00, 0x03, 0xE8, 0x04, 0x00, 0x08, 0x00, 0x06, 0x0F, 0x00, 0x00, 0x28,
              0x01, 0x00, 0xFF, 0x00, 0x10, 0x40},
         {{0, "13.94"}, {1, "2.500"}, {2, "0.000"}, {3, "100.000"}, {4, "1.250"}, {5, "2.500"}, {6, "4.998"},
          {7, "0.000"}, {8, "1.000"}, {9, "512"}, {10, "6.375"}, {11, "32"}, {12, "1.250"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The ADC texts are cleared before each case, so a shorter case cannot pass on texts left
        // by a longer one.
        for (auto& v : tables->AdcValues) v.clear();
        Decode(c.answer, c.type);
        for (const auto& [slot, want] : c.texts) EXPECT_EQ(tables->AdcValues[slot], want) << "slot " << slot;
    }
}

// ---- configuration ----------------------------------------------------------------

TEST(GroupConfig, ListsGridsAndActuators) {
    // List items count the Params with a non-null ListItem, and chart items come from
    // ChartItemCount. The two differ where slots are kept out of the charts: type 4 has 96 list
    // items but 94 chart items.
    struct Case {
        int type;
        int listItems, chartItems, adcRows, actuators, dropDown, misfireRows, knockRows;
    };
    const Case cases[] = {
        {3, 34, 34, 6, 12, 10, 0, 0},  {4, 96, 94, 8, 12, 10, 0, 0},   {5, 59, 52, 11, 17, 17, 0, 0},
        {6, 68, 61, 11, 17, 17, 0, 0}, {13, 68, 61, 11, 17, 17, 0, 0}, {10, 67, 65, 13, 15, 15, 24, 10},
        {14, 67, 65, 13, 15, 15, 24, 10}, {33, 70, 70, 11, 15, 15, 12, 12}, {29, 45, 45, 13, 13, 15, 0, 0},
        {30, 36, 34, 8, 16, 16, 16, 20},  {31, 46, 44, 10, 13, 13, 16, 20},  {32, 61, 59, 18, 15, 15, 16, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const EngineGroupConfig* g = EngineGroupFor(c.type);
        ASSERT_NE(g, nullptr);
        int items = 0;
        for (const EngineParamDef& d : g->Params) items += d.ListItem != nullptr;
        EXPECT_EQ(items, c.listItems);
        EXPECT_EQ(g->ChartItemCount(), c.chartItems);
        EXPECT_EQ(int(g->AdcRows.size()), c.adcRows);
        EXPECT_EQ(int(g->Actuators.size()), c.actuators);
        EXPECT_EQ(g->ActuatorDropDownCount, c.dropDown);
        EXPECT_EQ(int(g->MisfireRows.size()), c.misfireRows);
        EXPECT_EQ(int(g->KnockRows.size()), c.knockRows);
        // Every group plots item 3 against item 8 and has exactly nine presets.
        EXPECT_EQ(g->PlotYItem, 3);
        EXPECT_EQ(g->PlotXItem, 8);
        EXPECT_EQ(g->Presets.size(), 9u);
    }
}

TEST(GroupConfig, ChartListsNameTheSlotsTheyPlot) {
    // Type 4 leaves the chassis type and the start characteristic out of its
    // chart lists: the item after the gap stands for the slot of its name.
    const EngineGroupConfig* t4 = EngineGroupFor(4);
    // ChartSlots maps each chart item to the slot it plots.
    EXPECT_EQ(t4->ChartSlots[75], 75);
    // Type 4 skips slot 76, so chart item 76 plots slot 77.
    EXPECT_EQ(t4->ChartSlots[76], 77);
    EXPECT_STREQ(t4->Params[77].ListItem, "Флаг ОС по ДК до нейтр.");
    EXPECT_EQ(t4->ChartSlots.back(), 94);
    // Type 5 offers the slots 0 to 51; the later ones have a scale all the same.
    const EngineGroupConfig* t5 = EngineGroupFor(5);
    EXPECT_EQ(t5->ChartSlots.back(), 51);
    // Slot 58 has a stepped scale and is chartable, yet it lies past the end of ChartSlots.
    EXPECT_TRUE(t5->Params[58].Chartable);
    EXPECT_EQ(t5->Params[58].Scale[4], 1);
    // Types 10 and 14: the running time and the checksum have no scale.
    const EngineGroupConfig* t10 = EngineGroupFor(10);
    EXPECT_EQ(t10->ChartSlots.back(), 64);
    // Neither slot appears in type 10's chart list.
    EXPECT_FALSE(t10->Params[65].Chartable);
    EXPECT_FALSE(t10->Params[66].Chartable);
}

TEST(GroupConfig, TextsAsTheUnitsNameThem) {
    const EngineGroupConfig* t3 = EngineGroupFor(3);
    // List items follow the names of the slots they stand for.
    EXPECT_STREQ(t3->Params[29].ListItem, "Флаг обратной связи по ДК");
    EXPECT_STREQ(t3->Params[29].Name, "Флаг обратной связи по датчику кислорода");
    EXPECT_STREQ(t3->Params[30].ListItem, "Флаг вкл. лампы диагн.");
    EXPECT_STREQ(t3->Params[30].Name, "Флаг включения лампы диагностики");
    for (int t : {5, 6}) {
        const EngineGroupConfig* g = EngineGroupFor(t);
        EXPECT_STREQ(g->Params[27].ListItem, "Сч. пр. воспл. по цилиндру 3");
        EXPECT_STREQ(g->Params[27].Name, "Счетчик пропусков воспламенения по цилиндру 3");
        EXPECT_STREQ(g->Params[29].ListItem, "Сч. пр. воспл. по цилиндру 2");
    }
    // Latin letters and misspellings stay as they are.
    EXPECT_EQ(std::string(t3->Params[26].Name).substr(0, 1), "C");
    EXPECT_STREQ(EngineGroupFor(4)->Params[8].Name, "Скорость автомобиля {км/час)");
    EXPECT_STREQ(EngineGroupFor(13)->Params[19].Name, "Сигнал ДК до нейтрализатора (управляющего) (B)");
    EXPECT_STREQ(EngineGroupFor(14)->KnockRows[9], " Максимальная задержка УОЗ");
    EXPECT_STREQ(EngineGroupFor(10)->ExtraCaption, " Параметры детонации");
    EXPECT_STREQ(EngineGroupFor(6)->AdcRows[7], "Датчик ускорения (G)");
    EXPECT_EQ(t3->Actuators[0].Lid, 0x58);
    EXPECT_EQ(EngineGroupFor(13)->Actuators[5].Lid, 0x07);
    EXPECT_EQ(EngineGroupFor(14)->Actuators[14].Lid, 0x43);
}

TEST(GroupConfig, PresetsOfEachVariant) {
    EXPECT_EQ(EngineGroupFor(3)->Presets[0], (std::vector<int>{0, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(EngineGroupFor(3)->Presets[4].empty());
    // Type 3's preset 8 repeats its preset 3.
    EXPECT_EQ(EngineGroupFor(3)->Presets[8], EngineGroupFor(3)->Presets[3]);
    EXPECT_EQ(EngineGroupFor(4)->Presets[8], (std::vector<int>{66, 67, 68, 69, 70, 71, 72, 73}));
    EXPECT_EQ(EngineGroupFor(5)->Presets[1], (std::vector<int>{37, 15, 11, 12, 9, 6}));
    EXPECT_EQ(EngineGroupFor(13)->Presets[8], (std::vector<int>{60, 25, 51, 52}));
    EXPECT_EQ(EngineGroupFor(14)->Presets[5], (std::vector<int>{2, 23, 24, 18, 27}));
}

TEST(GroupConfig, ApplyWritesOnlyWhatTheGroupHas) {
    auto t = std::make_unique<TEngineTables>();
    // Type 4 first, then type 3: slots 34 and 35 keep type 4's names and get
    // the flag scale; slot 36 keeps its scale.
    ApplyEngineGroup(*EngineGroupFor(4), *t);
    ApplyEngineGroup(*EngineGroupFor(3), *t);
    EXPECT_STREQ(t->ParamNames[34], "Счетчик пропусков зажигания, влияющих на токсичность");
    // Type 3 gives slots 34 and 35 the flag scale: an upper bound of 1.1 and a 1 at index 4. Slot
    // 36 lies beyond type 3's 36 Params, so it keeps type 4's 625.
    EXPECT_EQ(t->ParamScales[34][1], 1.1);
    EXPECT_EQ(t->ParamScales[35][4], 1);
    EXPECT_EQ(t->ParamScales[36][1], 625);
    // Type 3's preset 4 is empty, so set 4 reads 0 at index 0.
    EXPECT_EQ(t->ParamSets[4][0], 0);
    // Types 10 and 14 write no scale for slots 65 and 66.
    t->ParamScales[65][1] = 77;
    ApplyEngineGroup(*EngineGroupFor(10), *t);
    EXPECT_EQ(t->ParamScales[65][1], 77);
    EXPECT_STREQ(t->ParamNames[65], "Время работы (мин)");
    // Index 14 holds the last of type 10's actuators, and index 15 reads 0.
    EXPECT_EQ(t->ActuatorLids[14], 0x43);
    EXPECT_EQ(t->ActuatorLids[15], 0);
}

TEST(GroupConfig, EveryVariantIsInTheRegistryOnce) {
    std::set<int> seen;
    // Each type may appear in only one group, and only once within it. The set below lists every
    // registered type.
    for (const EngineGroupConfig& g : EngineGroupRegistry())
        for (int t : g.Types) EXPECT_TRUE(seen.insert(t).second) << t;
    EXPECT_EQ(seen, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 29, 30, 31, 32, 33}));
}

}  // namespace
}  // namespace karvel::test
