// The controller groups of the types 33, 29 and 30/31/32: their parameter
// answers turned into value texts (tables of fixtures: answer bytes -> texts),
// which answer fills which slots, and what choiceRUN loads for them.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

using Texts = std::vector<std::pair<int, const char*>>;
using Change = std::vector<std::pair<int, std::vector<int>>>;

// An answer 61 lid of n payload bytes (zero but where changed).
Bytes Answer(int lid, int n, const Change& change) {
    // Builds an answer whose first two bytes are 0x61 and the lid, with every payload byte zero
    // except those the change list sets. Each change entry writes its byte list starting at its
    // data index.
    Bytes b{0x61, lid};
    // The length decides how much the decoder reads, not the buffer. The "61 E0 ends before
    // data[53]" row sets data[53] to 7 with a length of 53, and slot 44 still reads "0".
    b.length = n;
    for (const auto& [at, bytes] : change)
        for (size_t i = 0; i < bytes.size(); ++i) b.data[at + int(i)] = uint8_t(bytes[i]);
    return b;
}

// One table row gives an answer's lid, payload length and changed bytes for a group type, together
// with the texts expected in some slots. Slots the row does not list are not checked.
struct Fixture {
    const char* what;
    int type;
    int lid;
    int length;         // payload bytes received
    Change change;
    Texts texts;
};

class GazGroups : public DecoderTables {
protected:
    // Each row starts from reset values, so texts left by an earlier row cannot satisfy a later
    // one. The trace names the row that failed.
    void Run(const std::vector<Fixture>& fixtures) {
        for (const Fixture& f : fixtures) {
            SCOPED_TRACE(std::string(f.what) + ", type " + std::to_string(f.type));
            tables->ResetValues();
            Decode(Answer(f.lid, f.length, f.change), f.type);
            for (const auto& [slot, want] : f.texts) EXPECT_EQ(tables->ParamValues[slot], want) << "slot " << slot;
            // ASSERT rather than EXPECT, so the first nonzero flag stops the row instead of
            // reporting every slot.
            for (int f2 : tables->ToleranceFlags) ASSERT_EQ(f2, 0);   // no tolerance windows
        }
    }
    // A slot counts as written when its text differs from "---". A slot the decoder itself sets to
    // "---" is therefore not counted; slot 28 of a running engine in types 30 to 32 is one such
    // slot.
    std::set<int> Written() const {
        std::set<int> s;
        for (int i = 0; i < kParamSlots; ++i)
            if (tables->ParamValues[i] != "---") s.insert(i);
        return s;
    }
};

// Both ends are included, so Range(0, 69) holds 70 slots.
std::set<int> Range(int first, int last) {
    std::set<int> s;
    for (int i = first; i <= last; ++i) s.insert(i);
    return s;
}

// The expected texts follow rules that the rows trace. Coolant is 0.75 × word − 48, so 216 gives
// 114.0, 256 gives 144.0 and zero gives −48.0. Speed is the word over 4, so 0x0C80 = 3200 gives
// 800. Advance is the signed byte × 0.75, so 0xF0 = −16 gives −12.0. Mixture runs from 0.50 at
// byte 0 to 1.50 at 0xFF. Throttle is 0x0066 = 102 over 41, which gives 2.49.
TEST_F(GazGroups, Type33Record) {
    const std::vector<Fixture> fixtures = {
        {"coolant 216", 33, 0x01, 117, {{8, {0x00, 0xD8}}}, {{3, "114.0"}}},
        {"coolant 256, high byte first", 33, 0x01, 117, {{8, {0x01, 0x00}}}, {{3, "144.0"}}},
        {"engine speed high byte first", 33, 0x01, 117, {{2, {0x0C, 0x80}}}, {{0, "800"}}},
        {"signed advance", 33, 0x01, 117, {{13, {0xF0}}}, {{7, "-12.0"}}},
        {"positive advance", 33, 0x01, 117, {{13, {0x10}}}, {{7, "12.0"}}},
        {"signed torque word", 33, 0x01, 117, {{35, {0xC0, 0x00}}}, {{20, "-50.0"}}},
        {"desired mixture, bottom", 33, 0x01, 117, {{41, {0x00}}}, {{24, "0.50"}}},
        {"desired mixture, top", 33, 0x01, 117, {{41, {0xFF}}}, {{24, "1.50"}}},
        {"throttle by 1/41", 33, 0x01, 117, {{25, {0x00, 0x66}}}, {{15, "2.49"}}},
        {"bit 6 of data[107] has no slot", 33, 0x01, 117, {{107, {0x40}}},
         {{49, "нет"}, {50, "нет"}, {51, "нет"}, {52, "нет"}, {53, "нет"}, {54, "нет"}, {55, "нет"}}},
        {"bit 7 of data[107]", 33, 0x01, 117, {{107, {0x80}}}, {{55, "да"}, {54, "нет"}}},
        {"catalyst damage as an integer", 33, 0x01, 117, {{106, {0xFF}}}, {{48, "255"}}},
        {"knock bits", 33, 0x01, 117, {{65, {0xE2}}}, {{38, "нет"}, {39, "да"}, {43, "да"}}},
        {"short answer: missing bytes read 0", 33, 0x01, 2, {},
         {{0, "0"}, {3, "-48.0"}, {4, "-48.0"}, {24, "0.50"}, {48, "0"}, {69, "нет"}}},
    };
    // Run checks texts only; the lines below check which slots a two-byte answer reaches.
    Run(fixtures);
    tables->ResetValues();
    // Every byte read here is zero, yet type 33 still writes all of slots 0 to 69.
    Decode(Answer(0x01, 2, {}), 33);
    EXPECT_EQ(Written(), Range(0, 69));
}

// Type 29 needs two answers: 61 01 fills slots 0 to 38 and 61 E0 fills slots 39 to 44. Coolant is
// byte − 40, so 0 gives −40 and 255 gives 215. Oxygen is the word × 5 / 1024, so 0x0400 gives
// 5.00. The E0 correction is the word over 10000, so 0x3039 = 12345 gives 1.23.
TEST_F(GazGroups, Type29TwoAnswers) {
    const std::vector<Fixture> fixtures = {
        {"external idle control only", 29, 0x01, 53, {{16, {0x08}}},
         {{14, "да"}, {11, "нет"}, {12, "нет"}, {13, "нет"}, {15, "нет"}, {16, "нет"}, {17, "нет"}, {18, "нет"}}},
        {"injectors and recirculation", 29, 0x01, 53, {{16, {0x05}}}, {{11, "да"}, {13, "да"}, {14, "нет"}}},
        {"bits 5 and 6 of data[14] have no slot", 29, 0x01, 53, {{14, {0x60}}},
         {{0, "нет"}, {1, "нет"}, {2, "нет"}, {3, "нет"}, {4, "нет"}, {5, "нет"}}},
        {"coolant, bottom", 29, 0x01, 53, {{30, {0x00}}}, {{25, "-40"}}},
        {"coolant, top", 29, 0x01, 53, {{30, {0xFF}}}, {{25, "215"}}},
        {"oxygen sensor, high byte first", 29, 0x01, 53, {{41, {0x04, 0x00}}}, {{33, "5.00"}}},
        {"engine speed, high byte first", 29, 0x01, 53, {{18, {0x03, 0x52}}}, {{19, "850"}}},
        {"Klz correction", 29, 0xE0, 54, {{18, {0x30, 0x39}}}, {{39, "1.23"}, {0, "---"}, {38, "---"}}},
        {"61 E0 ends before data[53]", 29, 0xE0, 53, {{53, {7}}}, {{44, "0"}}},
    };
    Run(fixtures);
    // Each answer fills its own slots; the other's keep their texts.
    tables->ResetValues();
    // The 61 01 answer alone reaches slots 0 to 38.
    Decode(Answer(0x01, 53, {}), 29);
    EXPECT_EQ(Written(), Range(0, 38));
    // The 61 E0 answer adds slots 39 to 44 and leaves 0 to 38 as they were. Its word 0x2710 =
    // 10000 gives "1.00" in slot 39.
    Decode(Answer(0xE0, 54, {{18, {0x27, 0x10}}}), 29);
    EXPECT_EQ(Written(), Range(0, 44));
    EXPECT_EQ(tables->ParamValues[39], "1.00");
    // An answer 61 E0 while another type is chosen changes no slot.
    tables->ResetValues();
    // While type 30 is chosen, a 61 E0 answer is not decoded at all.
    Decode(Answer(0xE0, 54, {{18, {0x30, 0x39}}}), 30);
    EXPECT_EQ(Written(), std::set<int>{});
}

// Types 30 to 32 read words low byte first. Leak 0xFFF0 is −16, and a sixteenth of it gives −1.0.
// Advance 0x0011 is 17; × 0.75 gives 12.75, or 12.8 with one decimal. 0xFFFF over 16 is 4095.94;
// five significant digits give 4095.9, shown as 4095.90. The period is × 10, so 0x0050 gives 800
// and 0x2710 gives 100000, past five digits, hence "1E5". Type 31 speed 0x800C = 32780 over 2
// gives 16390. Checksums keep byte order in hex, while fault counts are low-first words: 0x03,
// 0x01 gives 259.
TEST_F(GazGroups, Types30To32Records) {
    const std::vector<Fixture> fixtures = {
        {"engine stopped", 30, 0x01, 64, {{52, {0x01}}}, {{28, "стоп"}}},
        {"engine running: no text of its own", 30, 0x01, 64, {{52, {0x00}}}, {{28, "---"}}},
        {"signed leak, low byte first", 30, 0x01, 64, {{39, {0xF0, 0xFF}}}, {{21, "-1.0"}}},
        {"engine speed, low byte first", 31, 0x07, 64, {{2, {0x0C, 0x80}}}, {{0, "16390"}}},
        {"advance in the general form", 32, 0x07, 64, {{53, {0x11, 0x00}}}, {{29, "12.75"}}},
        {"idle advance correction, one decimal", 30, 0x01, 64, {{55, {0x11, 0x00}}}, {{30, "12.8"}}},
        {"five significant digits", 30, 0x01, 64, {{35, {0xFF, 0xFF}}}, {{19, "4095.90"}}},
        {"checksum bytes as they come", 30, 0x01, 64, {{60, {0x0A, 0xBC}}}, {{34, "0ABC"}}},
        {"checksum of type 31", 31, 0x07, 64, {{60, {0x0A, 0xBC}}, {62, {0x03, 0x01}}}, {{44, "0ABC"}, {45, "259"}}},
        {"checksum of type 32", 32, 0x07, 64, {{60, {0x0A, 0xBC}}, {62, {0x03, 0x00}}}, {{59, "0ABC"}, {60, "3"}}},
        {"fault count of type 30", 30, 0x01, 64, {{62, {0x02, 0x00}}}, {{35, "2"}}},
        {"bit 1 of data[2] has no slot", 31, 0x08, 30, {{2, {0x02}}, {3, {0x00}}},
         {{34, "нет"}, {35, "нет"}, {36, "нет"}, {37, "нет"}, {38, "нет"}}},
        {"every status bit set", 32, 0x08, 30, {{2, {0x1D}}, {3, {0x01}}},
         {{34, "да"}, {35, "да"}, {36, "да"}, {37, "да"}, {38, "да"}}},
        {"filtered period, integer product", 31, 0x08, 30, {{10, {0x50, 0x00}}}, {{42, "800"}}},
        {"filtered period past five digits", 32, 0x08, 30, {{10, {0x10, 0x27}}}, {{42, "1E5"}}},
        {"throttle torque of type 32", 32, 0x08, 30, {{14, {0x00, 0x05}}}, {{44, "20.00"}}},
        {"short answer 61 07", 31, 0x07, 2, {}, {{0, "0"}, {21, "0.0"}, {28, "---"}, {44, "0000"}, {45, "0"}}},
    };
    Run(fixtures);
}

TEST_F(GazGroups, Types30To32AnswersAndTheirSlots) {
    // Lists which slots each lid writes for each of the three types. An empty set means that type
    // ignores that lid.
    struct Case { int type, lid; std::set<int> written; };
    const Case cases[] = {
        {30, 0x01, Range(0, 35)},
        {30, 0x07, {}},
        {30, 0x08, {}},
        {31, 0x07, [] { auto s = Range(0, 33); s.insert({44, 45}); return s; }()},
        {31, 0x08, Range(34, 43)},
        {31, 0x01, {}},
        {32, 0x07, [] { auto s = Range(0, 33); s.insert({59, 60}); return s; }()},
        {32, 0x08, Range(34, 58)},
        {32, 0x01, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " lid " + std::to_string(c.lid));
        tables->ResetValues();
        Decode(Answer(c.lid, 64, {{52, {0x01}}}), c.type);   // slot 28 "стоп", not "---"
        EXPECT_EQ(Written(), c.written);
    }
    // Types 31 and 32 refresh the two answers' slots apart.
    tables->ResetValues();
    // Types 31 and 32 keep the 61 08 and 61 07 slots apart. First, bit 0 of data[2] in a 61 08
    // answer sets slot 34 to "да". Next, data[62] = 5 in a 61 07 answer sets slot 45 to "5". Last,
    // a zeroed 61 08 answer turns slot 34 back to "нет" and leaves slot 45 at "5".
    Decode(Answer(0x08, 30, {{2, {0x01}}}), 31);
    Decode(Answer(0x07, 64, {{62, {0x05}}}), 31);
    EXPECT_EQ(tables->ParamValues[34], "да");
    EXPECT_EQ(tables->ParamValues[45], "5");
    Decode(Answer(0x08, 30, {}), 31);
    EXPECT_EQ(tables->ParamValues[34], "нет");
    EXPECT_EQ(tables->ParamValues[45], "5");
}

// ---- configuration ----------------------------------------------------------------

std::vector<int> SlotsUpTo(int last) {
    // Gives slots 0 to last in order, the form a chart list takes when chart item i plots slot i.
    std::vector<int> v;
    for (int i = 0; i <= last; ++i) v.push_back(i);
    return v;
}

// Checks each type's extra tab, its caption and its chart list. For these five types the chart
// list is every slot from 0 up to the last chartable one.
TEST(GazConfig, ExtraTabAndChartLists) {
    struct Case { int type; bool extraTab; const char* caption; int lastChartSlot; };
    const Case cases[] = {
        {33, true, " Параметры детонации", 69},
        {29, false, "", 44},
        {30, true, " Пропуски воспламенения (продолжение)", 33},
        {31, true, " Пропуски воспламенения (продолжение)", 43},
        {32, true, " Пропуски воспламенения (продолжение)", 58},
    };
    for (const Case& c : cases) {
        const EngineGroupConfig* g = EngineGroupFor(c.type);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->ExtraTabShown, c.extraTab) << c.type;
        EXPECT_STREQ(g->ExtraCaption, c.caption);
        // Item i is slot i; the checksum and the fault count are no chart items.
        EXPECT_EQ(g->ChartSlots, SlotsUpTo(c.lastChartSlot)) << c.type;
        // A misfire grid width of 16 applies only to types 30 to 32; every other type here expects
        // −1.
        EXPECT_EQ(g->KnockGridFromMisfire, c.type >= 30 && c.type <= 32 ? 16 : -1);
    }
}

TEST(GazConfig, Presets) {
    using Set = std::vector<int>;
    // Presets are indexed 0 to 8, and each one is an ordered list of slots.
    EXPECT_EQ(EngineGroupFor(33)->Presets[0], (Set{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(EngineGroupFor(33)->Presets[8], (Set{62, 63, 64, 65, 66, 67, 68, 69}));
    EXPECT_EQ(EngineGroupFor(29)->Presets[5], (Set{38, 39, 40, 41, 42, 43, 44}));
    EXPECT_EQ(EngineGroupFor(29)->Presets[8], (Set{35, 36, 37, 38, 39, 40, 41, 43}));
    // All three types share their first preset, in which slot 22 comes before slot 4.
    for (int t : {30, 31, 32}) EXPECT_EQ(EngineGroupFor(t)->Presets[0], (Set{0, 1, 2, 3, 22, 4})) << t;
    EXPECT_EQ(EngineGroupFor(30)->Presets[5], (Set{31, 32, 33, 35}));   // the fault count
    for (int p : {6, 7, 8}) EXPECT_TRUE(EngineGroupFor(30)->Presets[size_t(p)].empty()) << p;
    EXPECT_TRUE(EngineGroupFor(31)->Presets[8].empty());
    // Type 31's checksum and fault count reach the charts only through preset 8.
    EXPECT_EQ(EngineGroupFor(31)->Presets[7], (Set{40, 41, 42, 43, 44, 45}));
    EXPECT_EQ(EngineGroupFor(32)->Presets[5], (Set{31, 32, 33, 35, 36, 37, 38, 39}));
    // Type 32's preset 7 ends with slot 0, placed after slot 57.
    EXPECT_EQ(EngineGroupFor(32)->Presets[7], (Set{44, 45, 46, 47, 48, 49, 57, 0}));
    // Type 32's checksum and fault count belong to no preset.
    for (const auto& set : EngineGroupFor(32)->Presets)
        for (int s : set) EXPECT_TRUE(s != 59 && s != 60);
}

TEST(GazConfig, NamesScalesAndTexts) {
    const EngineGroupConfig* t29 = EngineGroupFor(29);
    const EngineGroupConfig* t31 = EngineGroupFor(31);
    const EngineGroupConfig* t32 = EngineGroupFor(32);
    // Coolant of type 29: -40 to 140 in steps of 50; its flags stepped.
    EXPECT_EQ(std::vector<double>(t29->Params[25].Scale, t29->Params[25].Scale + 5),
              (std::vector<double>{-40, 140, 50, 0, 0}));
    EXPECT_EQ(std::vector<double>(t29->Params[11].Scale, t29->Params[11].Scale + 5),
              (std::vector<double>{-0.1, 1.1, 1, 0, 1}));
    EXPECT_EQ(t29->Params[39].Lid, 0xE0);
    // Slot 43 of types 31 and 32 is stepped; the totals carry the flag scale.
    EXPECT_EQ(t31->Params[43].Scale[4], 1);
    EXPECT_EQ(t31->Params[44].Scale[1], 1.1);
    EXPECT_TRUE(t31->Params[44].Chartable);
    // Slot 44: the list item and the name differ.
    EXPECT_STREQ(t32->Params[44].ListItem, "Установка инд. момента электропривода дросселя (Нм)");
    EXPECT_STREQ(t32->Params[44].Name, "Уставка инд. момента электропривода дросселя (Нм)");
    EXPECT_STREQ(t31->Params[44].Name, "Контрольная сумма ПЗУ");
    // Latin "B" as the unit of type 32's ADC rows 10 and 14, misspellings kept.
    EXPECT_STREQ(t32->AdcRows[10], "Напр. 1-го датчика положения педали (B)");
    EXPECT_STREQ(t32->AdcRows[14], "Напр.2-го датчика пол эл.пр. дросселя (B)");
    EXPECT_STREQ(t32->AdcRows[11], "Напр. 2-го датчика положения педали (В)");
    EXPECT_STREQ(t29->Params[0].ListItem, "Признак обогю.при ускорении");
    EXPECT_STREQ(EngineGroupFor(33)->KnockRows[4], " Нормализованный уровень детонации цил.1 (В)");
    EXPECT_EQ(t31->Actuators[10].Lid, 0xC0);
    EXPECT_EQ(t32->Actuators[14].Lid, 0xC1);
    EXPECT_EQ(t29->Actuators[12].Lid, 0x44);
}

// Applying a group writes its names, scales, presets and actuator lids into the shared tables.
// Slots the group does not cover keep whatever an earlier group left there.
TEST(GazConfig, ApplyKeepsWhatTheGroupDoesNotWrite) {
    auto t = std::make_unique<TEngineTables>();
    ApplyEngineGroup(*EngineGroupFor(32), *t);
    ApplyEngineGroup(*EngineGroupFor(31), *t);
    // Type 31 writes slots 0 to 45: 46 to 60 keep type 32's names.
    EXPECT_STREQ(t->ParamNames[45], "Количество сохраненных устойчивых неисправностей");
    EXPECT_STREQ(t->ParamNames[46], "Индикаторный момент электропривода дросселя (Нм)");
    // Slot 44 now has type 31's flag scale, whose upper bound is 1.1, and not type 32's scale.
    EXPECT_EQ(t->ParamScales[44][1], 1.1);
    // Type 31's preset 8 is empty, so set 8 reads 0 at index 0.
    EXPECT_EQ(t->ParamSets[8][0], 0);
    // Index 12 holds the last of type 31's actuators. Index 13 reads 0 even though type 32 was
    // applied first.
    EXPECT_EQ(t->ActuatorLids[12], 0x43);
    EXPECT_EQ(t->ActuatorLids[13], 0);
}

}  // namespace
}  // namespace karvel::test
