// ADC codes of all nineteen controller types and the misfire and knock data
// of the types 10, 14 and 30 to 33: answers turned into the texts of their
// value tables (tables of fixtures), which grid row shows which text, and
// that no grid shows a text of another type or writes past its rows.
#include <memory>
#include <string>
#include <vector>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

using Texts = std::vector<std::pair<int, const char*>>;

// Answer starts from the head bytes and writes each patch at its offset, each Set lengthening the
// answer; a given length is then set outright, which can cut the answer below what was written or
// lengthen it over zero bytes.
Bytes Answer(std::initializer_list<int> head, std::vector<std::pair<int, std::vector<int>>> change = {},
             int length = -1) {
    Bytes b(head);
    for (const auto& [at, bytes] : change) {
        std::vector<int> v = bytes;
        for (size_t i = 0; i < v.size(); ++i) b.Set(at + int(i), {v[i]});
    }
    if (length >= 0) b.length = length;
    return b;
}

// Every value table starts empty, as at program start; answers come on the
// "Доп. параметры" tab.
class ExtraValues : public DecoderTables {
protected:
    void SetUp() override {
        DecoderTables::SetUp();
        // DecoderTables::SetUp filled the tables with "---", and a new TEngineTables without
        // ResetValues leaves every text empty.
        tables = std::make_unique<TEngineTables>();
    }
    // kTabExtra routes each answer as it is routed on the extra-values tab.
    void Decode(const Bytes& b, int type) { DecoderTables::Decode(b, type, kTabExtra); }
};

struct Fixture {
    const char* what;
    int type;
    Bytes answer;
    // Pairs of slot and expected text; an empty text means the decoder leaves that slot unwritten.
    Texts texts;
};

// ---- ADC codes ---------------------------------------------------------------------

TEST_F(ExtraValues, AdcCodes) {
    // Worked numbers: 0x80 is 128 × 5 / 256 = 2.500 and 0xFF is 4.980; 0xB0 in slot 3 is 176 / 11
    // = 16.000; 0x03E8 is 1000 × 2 = 2000, while 0xFFFF × 2 = 131070 passes five digits and reads
    // 1.3107E5; 0x94 is 148 / 10.616 = 13.94; type 30 reads 00 0C low byte first as 3072 / 256 =
    // 12.00, and type 29 reads it high byte first as 12 × 5 / 1024 = 0.059.
    const std::vector<Fixture> fixtures = {
        {"5 V converter, supply by 1/11", 1, Answer({0x61, 0x03, 0x80, 0xFF, 0x00, 0xB0, 0x33, 0x4D}),
         {{0, "2.500"}, {1, "4.980"}, {2, "0.000"}, {3, "16.000"}, {4, "0.996"}, {5, "1.504"}, {6, ""}}},
        {"seventh row of type 9", 9, Answer({0x61, 0x03, 0, 0, 0, 0, 0, 0, 0x80}), {{6, "2.500"}}},
        {"supply of type 3", 3, Answer({0x61, 0x03, 0xFF}), {{0, "24.310"}, {6, ""}, {7, ""}}},
        {"type 4 rows 5 to 7", 4, Answer({0x61, 0x03, 0, 0, 0, 0, 0, 0xFF, 0x80, 0x40}),
         {{5, "1.150"}, {6, "2.500"}, {7, "1.250"}}},
        {"acceleration sensor, bottom", 5, Answer({0x61, 0x03}, {{16, {0x00}}}, 21), {{7, "-6.250"}}},
        {"acceleration sensor, middle", 6, Answer({0x61, 0x03}, {{16, {0x80}}}, 21), {{7, "0.000"}}},
        {"word times 2", 13, Answer({0x61, 0x03}, {{14, {0x03, 0xE8}}}, 21), {{9, "2000"}}},
        {"past five digits", 5, Answer({0x61, 0x03}, {{14, {0xFF, 0xFF}}}, 21), {{9, "1.3107E5"}}},
        {"supply by 1/10.616", 14, Answer({0x61, 0x03, 0x94}, {}, 22), {{0, "13.94"}, {12, "0.000"}}},
        {"low byte first", 30, Answer({0x61, 0x03, 0x00, 0x0C}, {}, 18), {{0, "12.00"}, {7, "0"}}},
        {"type 30 scales data[12..13] by 5/1024", 30, Answer({0x61, 0x03}, {{12, {0x00, 0x02}}}, 18),
         {{5, "2.500"}}},
        {"type 31 scales data[12..13] by 1/1024", 31, Answer({0x61, 0x03}, {{12, {0x00, 0x02}}, {20, {0x4B, 0x00}}}, 22),
         {{5, "0.500"}, {9, "300"}}},
        {"type 32 skips data[10..11]", 32,
         Answer({0x61, 0x03}, {{10, {0xFF, 0xFF}}, {12, {0x00, 0x02}}, {38, {0x00, 0x09}}}, 40),
         {{3, "0.000"}, {4, "0.500"}, {17, "18.000"}}},
        {"one decimal for the supply", 29, Answer({0x61, 0xE2, 0x04, 0x00, 0x04, 0x00}, {}, 28),
         {{0, "5.000"}, {1, "5.0"}, {12, "0.000"}}},
        {"high byte first", 29, Answer({0x61, 0xE2, 0x00, 0x0C}, {}, 28), {{0, "0.059"}}},
        {"four decimals", 33, Answer({0x61, 0x01}, {{64, {41}}}, 117), {{10, "0.0100"}}},
        {"from the parameter answer", 33, Answer({0x61, 0x01}, {{49, {140, 0x01, 0x1F}}, {52, {0x00, 0x76}}}, 117),
         {{0, "14.00"}, {1, "1.401"}, {2, "0.381"}}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(std::string(f.what) + ", type " + std::to_string(f.type));
        // Clearing before each fixture makes an empty slot mean that this answer left it
        // unwritten.
        for (auto& v : tables->AdcValues) v.clear();
        Decode(f.answer, f.type);
        for (const auto& [slot, want] : f.texts) EXPECT_EQ(tables->AdcValues[slot], want) << "slot " << slot;
    }
}

TEST_F(ExtraValues, EveryTypeWritesTheRowsOfItsGrid) {
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 29, 30, 31, 32, 33}) {
        SCOPED_TRACE(type);
        for (auto& v : tables->AdcValues) v.clear();
        // Type 29 decodes its ADC codes from 61 E2, type 33 from 61 01 and the others from 61 03.
        const int lid = type == 29 ? 0xE2 : type == 33 ? 0x01 : 0x03;
        // With only the two header bytes, every row of the grid still gets a text and no slot past
        // the rows does.
        Decode(Answer({0x61, lid}, {}, 2), type);
        const size_t rows = EngineGroupFor(type)->AdcRows.size();
        for (size_t s = 0; s < size_t(kAdcSlots); ++s)
            EXPECT_EQ(!tables->AdcValues[s].empty(), s < rows) << "slot " << s;
    }
}

TEST_F(ExtraValues, AdcAnswerOfAnotherKindWritesNothing) {
    struct Case { int type; Bytes answer; };
    const Case cases[] = {
        {29, Answer({0x61, 0x03, 0x80})},
        {33, Answer({0x61, 0x03, 0x80})},
        {10, Answer({0x61, 0x01, 0x80}, {}, 117)},
        {30, Answer({0x61, 0xE2, 0x80})},
    };
    for (const Case& c : cases) {
        // "old" in every slot shows any write; each answer here is not the ADC answer of its type.
        for (auto& v : tables->AdcValues) v = "old";
        Decode(c.answer, c.type);
        for (const auto& v : tables->AdcValues) EXPECT_EQ(v, "old") << c.type;
    }
}

// ---- misfire and knock -----------------------------------------------------------------

struct TableFixture {
    const char* what;
    int type;
    Bytes answer;
    Texts misfire, knock;
};

TEST_F(ExtraValues, MisfireAndKnock) {
    // Worked numbers: F8 is -8 and 08 is 8, and times 0.75 they give -6.0 and 6.0; 0x8000 is 32768
    // × 5 / 65536 = 2.50; the angle is 9 × 0.75 = 6.75; type 30 reads 00 04 low byte first as 1024
    // / 1024 = 1.00, and 00 FC read signed is -1.00; the counter FF 00 low byte first is 255 / 128
    // = 1, and 00 01 is 256 / 128 = 2; in "answer ends early" the missing bytes decode as zeros up
    // to slot 35.
    const std::vector<TableFixture> fixtures = {
        {"signed correction", 33, Answer({0x61, 0x01}, {{86, {0xF8, 0x08}}}, 117), {}, {{0, "-6.0"}, {1, "6.0"}}},
        {"knock level, high byte first", 33, Answer({0x61, 0x01}, {{90, {0x80, 0x00}}}, 117), {}, {{4, "2.50"}}},
        {"counters, words and bytes", 33, Answer({0x61, 0x01}, {{66, {0x01, 0x02}}, {74, {7}}, {84, {0, 9}}}, 117),
         {{0, "258"}, {4, "7"}, {11, "9"}, {12, ""}}, {{11, "0.00"}, {12, ""}}},
        {"adaptation of 0", 10, Answer({0x61, 0x02}, {}, 54), {{0, "-2.8125"}, {23, "0"}, {24, ""}}, {}},
        {"adaptation, high byte first", 10, Answer({0x61, 0x02}, {{18, {0x00, 0x2D, 0x83, 0x06}}}, 54),
         {{0, "-1.8125"}}, {}},
        {"flags of data[44]", 14, Answer({0x61, 0x02}, {{44, {0x41}}}, 54),
         {{9, "да"}, {10, "нет"}, {11, "нет"}, {12, "нет"}, {13, "нет"}, {14, "нет"}, {15, "да"}}, {}},
        {"flags of data[45]", 10, Answer({0x61, 0x02}, {{45, {0x08}}}, 54), {{16, "нет"}, {19, "да"}}, {}},
        {"knock level, top", 10, Answer({0x61, 0x07}, {{18, {0xFF, 0xFF}}}, 32), {}, {{0, "5.000"}, {9, "0.00"}}},
        {"ignition angle", 14, Answer({0x61, 0x07}, {{31, {9}}}, 32), {}, {{9, "6.75"}, {10, ""}}},
        {"adaptation factor, low byte first", 30, Answer({0x61, 0x04, 0x00, 0x00, 0x00, 0x04}, {}, 70),
         {{0, "1.00"}, {1, "0.00"}}, {}},
        {"negative adaptation factor", 31, Answer({0x61, 0x04, 0x00, 0x00, 0x00, 0xFC}, {}, 70), {{0, "-1.00"}}, {}},
        {"counter divided by 128, remainder dropped", 31, Answer({0x61, 0x04}, {{34, {0xFF, 0x00}}}, 70),
         {{18, "1"}}, {}},
        {"counter of 256", 32, Answer({0x61, 0x04}, {{34, {0x00, 0x01}}}, 70), {{18, "2"}}, {}},
        {"integer counter", 32, Answer({0x61, 0x04}, {{46, {0xFF, 0xFF}}}, 70), {{24, "65535"}, {35, "0"}}, {}},
        {"flag bytes and their masks", 30,
         Answer({0x61, 0x04}, {{18, {0x01, 0xFD, 0x04, 0x08, 0x10, 0x20, 0x40, 0x01, 0x02, 0x04, 0x08, 0x08}}}, 70),
         {{4, "да"}, {5, "нет"}, {6, "да"}, {10, "да"}, {15, "да"}}, {}},
        {"the last flag by mask 08", 31, Answer({0x61, 0x04}, {{29, {0xF7}}}, 70), {{15, "нет"}}, {}},
        {"answer ends early", 30, Answer({0x61, 0x04}, {}, 2), {{0, "0.00"}, {4, "нет"}, {35, "0"}, {36, ""}}, {}},
    };
    for (const TableFixture& f : fixtures) {
        SCOPED_TRACE(std::string(f.what) + ", type " + std::to_string(f.type));
        // Both tables are cleared, so an expected "" means the slot is beyond what this type
        // writes.
        for (auto& v : tables->MisfireValues) v.clear();
        for (auto& v : tables->KnockValues) v.clear();
        Decode(f.answer, f.type);
        for (const auto& [slot, want] : f.misfire) EXPECT_EQ(tables->MisfireValues[slot], want) << "misfire " << slot;
        for (const auto& [slot, want] : f.knock) EXPECT_EQ(tables->KnockValues[slot], want) << "knock " << slot;
    }
}

TEST_F(ExtraValues, AnswersOfAnotherTypeWriteNothing) {
    struct Case { int type; Bytes answer; };
    const Case cases[] = {
        {33, Answer({0x61, 0x02, 0x11}, {}, 54)},
        {30, Answer({0x61, 0x02, 0x11}, {}, 54)},
        {10, Answer({0x61, 0x04, 0x11}, {}, 70)},
        {31, Answer({0x61, 0x07, 0x11}, {}, 64)},   // a parameter answer of type 31
        {10, Answer({0x61, 0x01, 0x11}, {}, 117)},
    };
    for (const Case& c : cases) {
        // None of these answers is a misfire or knock answer of its type, so no slot may change.
        for (auto& v : tables->MisfireValues) v = "old";
        for (auto& v : tables->KnockValues) v = "old";
        Decode(c.answer, c.type);
        for (const auto& v : tables->MisfireValues) EXPECT_EQ(v, "old") << c.type;
        for (const auto& v : tables->KnockValues) EXPECT_EQ(v, "old") << c.type;
    }
}

// ---- the grids ---------------------------------------------------------------------------

TEST_F(ExtraValues, GridRowsAndTheirSlots) {
    // Each slot holds its own name, so a grid text shows which table and slot it came from.
    for (int s = 0; s < kMisfireSlots; ++s) tables->MisfireValues[s] = "m" + std::to_string(s);
    for (int s = 0; s < kKnockSlots; ++s) tables->KnockValues[s] = "k" + std::to_string(s);
    struct Case {
        int type;
        ExtraGrid grid;
        int rows;
        std::vector<std::string> texts;   // first and last
        size_t count;
    };
    // Types 30 to 32 read the knock grid from misfire slot 16 on; the texts stop at the grid's
    // rows or the table's end, so type 30's 40 knock rows give 34 texts, m16 to m49, type 10's 30
    // knock rows give its 20 knock slots, and 0 rows give none.
    const Case cases[] = {
        // Types 30 to 32: the knock grid continues the misfire grid.
        {30, ExtraGrid::Misfire, 16, {"m0", "m15"}, 16},
        {31, ExtraGrid::Knock, 20, {"m16", "m35"}, 20},
        {32, ExtraGrid::Misfire, 24, {"m0", "m15"}, 16},    // never past slot 15
        {10, ExtraGrid::Misfire, 24, {"m0", "m23"}, 24},
        {14, ExtraGrid::Knock, 10, {"k0", "k9"}, 10},
        {33, ExtraGrid::Knock, 12, {"k0", "k11"}, 12},
        // The grid's rows bound the texts; the table's size bounds them too.
        {33, ExtraGrid::Misfire, 3, {"m0", "m2"}, 3},
        {30, ExtraGrid::Knock, 40, {"m16", "m49"}, 34},
        {10, ExtraGrid::Knock, 30, {"k0", "k19"}, 20},
        {10, ExtraGrid::Misfire, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " rows " + std::to_string(c.rows));
        const auto t = ExtraGridTexts(EngineGroupFor(c.type), c.grid, *tables, c.rows);
        ASSERT_EQ(t.size(), c.count);
        // With no texts there is no first or last to compare.
        if (c.count == 0) continue;
        EXPECT_EQ(t.front(), c.texts[0]);
        EXPECT_EQ(t.back(), c.texts[1]);
    }
}

TEST_F(ExtraValues, ConfiguringATypeStartsItsTextsOver) {
    // Three type-10 answers fill all three tables first, and knock slot 0 confirms it.
    Decode(Answer({0x61, 0x03, 0x94}, {}, 22), 10);
    Decode(Answer({0x61, 0x02}, {}, 54), 10);
    Decode(Answer({0x61, 0x07}, {{18, {0xFF, 0xFF}}}, 32), 10);
    ASSERT_EQ(tables->KnockValues[0], "5.000");
    // ApplyEngineGroup for type 31 puts "---" back in every ADC, misfire and knock slot.
    ApplyEngineGroup(*EngineGroupFor(31), *tables);
    for (const auto& v : tables->AdcValues) EXPECT_EQ(v, "---");
    for (const auto& v : tables->MisfireValues) EXPECT_EQ(v, "---");
    for (const auto& v : tables->KnockValues) EXPECT_EQ(v, "---");
    // What type 31's answer 61 07 brings to the knock grid: its own slots.
    Decode(Answer({0x61, 0x07}, {{18, {0xFF, 0xFF}}}, 64), 31);
    const auto knock = ExtraGridTexts(EngineGroupFor(31), ExtraGrid::Knock, *tables, 20);
    for (const auto& v : knock) EXPECT_EQ(v, "---");
}

}  // namespace
}  // namespace karvel::test
