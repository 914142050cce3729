// The controller group of the types 1, 2, 7, 8, 9, 11 and 12: every slot of
// the live-data record for each layout, and the configuration choiceRUN copies.
#include <set>
#include <string>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

using Expect = std::map<int, std::string>;

// One record that gives every slot a distinct, checkable value.
Bytes Record() {
    // Offset 2 is left zero, so slot 0 reads -40 in every layout.
    Bytes b{0x61, 0x01};
    b.Set(4, {0x03, 0x81});                  // flags: bits 0, 1 of data[4]; bits 0, 7 of data[5]
    // Bytes 10 to 21 feed the slots shared by both layouts. For example, 0xF0 at 18 is signed -16
    // and shows as an advance of "-8.0", and 80 at 14 shows as "800".
    b.Set(10, {0x00, 0x80, 50, 0xFA, 80, 30, 31, 0x80, 0xF0, 60, 140, 85});
    return b;
}

Bytes R83Record() {
    Bytes b = Record();
    // Words here are little-endian: D2 04 (1234) shows as "123.4" and 10 27 (10000) as "100.00".
    // The last pair, 1A 2B, is shown high byte first as the text "1A2B".
    b.Set(22, {0x10, 0x27, 0xD2, 0x04, 0x58, 0x02, 0x96, 0x00, 0x00, 0x05, 0x1A, 0x2B});
    return b;
}

Bytes E2Record() {
    Bytes b = Record();
    // The E2 layout has two extra bytes, 80 02, before the words that R83 starts at offset 22.
    // After them, AB CD becomes the checksum, and 41 03 are used only by type 9.
    b.Set(22, {0x80, 0x02, 0x10, 0x27, 0xD2, 0x04, 0x58, 0x02, 0x96, 0x00, 0x00, 0x05,
               0xAB, 0xCD, 0x41, 0x03});
    return b;
}

const Expect kCommon = {
    {0, "-40"}, {2, "50"}, {3, "10000"}, {4, "800"}, {5, "30"}, {6, "31"}, {7, "1.000"},
    {8, "-8.0"}, {9, "60"}, {10, "12.2"}, {11, "850"},
};

Expect R83Expect() {
    Expect e = kCommon;
    e.insert({{1, "0.000"}, {12, "80.00"}, {13, "123.4"}, {14, "100.00"}, {15, "3.00"},
              {16, "10.00"}, {33, "1A2B"}});
    // Slots 17 to 32 are the bits of data[4] and then data[5], lowest bit first: 0x03 sets bits 0
    // and 1, and 0x81 sets bits 0 and 7.
    const char* bits[] = {"да", "да", "нет", "нет", "нет", "нет", "нет", "нет",     // data[4]
                          "да", "нет", "нет", "нет", "нет", "нет", "нет", "да"};    // data[5]
    for (int i = 0; i < 16; ++i) e[17 + i] = bits[i];
    return e;
}

Expect E2Expect(int type) {
    Expect e = kCommon;
    e.insert({{1, "14.70"}, {12, "0.625"}, {13, "нет"}, {14, "да"}, {15, "80.00"},
              {16, "123.4"}, {17, "100.00"}, {18, "3.00"}, {19, "10.00"}});
    // The E2 layout puts these bits at slots 20 to 34 and skips bit 0 of data[5].
    const char* bits[] = {"да", "да", "нет", "нет", "нет", "нет", "нет", "нет",     // data[4]
                          "нет", "нет", "нет", "нет", "нет", "нет", "да"};          // data[5] bits 1..7
    for (int i = 0; i < 15; ++i) e[20 + i] = bits[i];
    // Type 9 has two extra slots before the checksum, which moves the checksum from 35 to 37. 0x41
    // (65) shows as "25", the same -40 offset that turns a zero byte into -40 in slot 0.
    if (type == 9) {
        e[35] = "25";
        e[36] = "3";
        e[37] = "ABCD";
    } else {
        e[35] = "ABCD";
    }
    return e;
}

class GroupOneParams : public PinnedSeparator, public ::testing::WithParamInterface<int> {};

TEST_P(GroupOneParams, EverySlotOfTheRecord) {
    const int type = GetParam();
    // Only the E2 types (2, 8, 9, 12) get the E2 record and expectations; types 1, 7 and 11 get
    // R83.
    const bool e2 = IsGroupOneE2Type(type);
    const Bytes rec = e2 ? E2Record() : R83Record();
    const Expect want = e2 ? E2Expect(type) : R83Expect();
    std::string v[kParamSlots];
    // Each slot is primed with "---", so a slot the decoder must not write is caught at the check
    // below.
    for (auto& s : v) s = "---";
    DecodeGroupOneParams(rec.P(), type, v);
    for (int slot = 0; slot < kParamSlots; ++slot) {
        const auto it = want.find(slot);
        EXPECT_EQ(v[slot], it == want.end() ? "---" : it->second) << "type " << type << " slot " << slot;
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, GroupOneParams, ::testing::Values(1, 2, 7, 8, 9, 11, 12));

class GroupOneValues : public PinnedSeparator {};

// Single bytes at the ends of their ranges.
TEST_F(GroupOneValues, GroupOneValueEdges) {
    struct Case { int type, at, byte, slot; const char* text; };
    // Advance is a signed byte halved: 0x50 = 80 gives 40.0, and 0x80 = -128 gives -64.0.
    const Case cases[] = {
        {1, 18, 0x50, 8, "40.0"},        // ignition advance, positive
        {2, 18, 0x80, 8, "-64.0"},       // most negative advance
        {7, 11, 0x00, 1, "-0.500"},      // CO correction, low end
        {8, 11, 0xFF, 1, "21.99"},       // air/fuel ratio, high end
        {11, 20, 0xC8, 10, "15.2"},
        {12, 13, 0x00, 3, "0"},
        {1, 17, 0x00, 7, "0.500"},
    };
    for (const Case& c : cases) {
        Bytes b{0x61, 0x01};
        b.Set(c.at, {c.byte});
        b.Set(40, {0});
        std::string v[kParamSlots];
        DecodeGroupOneParams(b.P(), c.type, v);
        EXPECT_EQ(v[c.slot], c.text) << "type " << c.type << " byte " << c.at;
    }
}

TEST_F(GroupOneValues, ShortRecordReadsZeroPastTheBytesReceived) {
    // Only SID and LID arrived; garbage behind them in the buffer is not read.
    Bytes b{0x61, 0x01};
    for (int i = 2; i < 60; ++i) b.data[i] = 0xEE;
    std::string v[kParamSlots];
    // Only two bytes count as received, so the 0xEE filler must read as zero: -40 in slot 0,
    // "0000" for the checksum, and "нет" for a flag.
    DecodeGroupOneParams(Payload(b.data, 2), 9, v);
    EXPECT_EQ(v[0], "-40");
    EXPECT_EQ(v[37], "0000");
    EXPECT_EQ(v[20], "нет");
}

TEST_F(GroupOneValues, GroupOneAdcCodes) {
    // ADC bytes start at offset 2. Most rows read byte × 5 / 256, so 0x80 (128) gives 2.500, 0xFF
    // gives 4.980 and 0x33 (51) gives 0.996. Row 3 reads 0x84 (132) / 11 = 12.000.
    Bytes b{0x61, 0x03, 0x80, 0xFF, 0x00, 0x84, 0x33, 0x66, 0x99};
    std::string adc[kAdcSlots];
    for (auto& s : adc) s = "---";
    DecodeGroupOneAdc(b.P(), 1, adc);
    EXPECT_EQ(adc[0], "2.500");
    EXPECT_EQ(adc[1], "4.980");
    EXPECT_EQ(adc[2], "0.000");
    EXPECT_EQ(adc[3], "12.000");     // supply voltage: byte / 11
    EXPECT_EQ(adc[4], "0.996");
    EXPECT_EQ(adc[5], "1.992");
    EXPECT_EQ(adc[6], "---");        // a seventh row only for type 9
    // The same array is reused, and only type 9 fills row 6, from 0x99 (153) → 2.988.
    DecodeGroupOneAdc(b.P(), 9, adc);
    EXPECT_EQ(adc[6], "2.988");
}

// ---- configuration -----------------------------------------------------------

TEST(GroupOneConfig, TypesShareTheirLayout) {
    // Types of one layout share one config object; type 9 has its own, and types outside the known
    // ranges get null.
    for (int t : {1, 7, 11}) EXPECT_EQ(EngineGroupFor(t), EngineGroupFor(1));
    for (int t : {2, 8, 12}) EXPECT_EQ(EngineGroupFor(t), EngineGroupFor(2));
    EXPECT_NE(EngineGroupFor(9), EngineGroupFor(2));
    for (int t : {0, 15, 28, 34, 99}) EXPECT_EQ(EngineGroupFor(t), nullptr);
}

TEST(GroupOneConfig, ItemListsPresetsAndActuators) {
    struct Case { int type; size_t items; int chartItems; size_t adcRows; int equipment; size_t actuators; int dropDown; };
    // Only the last items of each type are not chartable: one item for type 1 (34 − 33) and two
    // for type 9 (38 − 36).
    const Case cases[] = {{1, 34, 33, 6, 12, 10, 10}, {2, 36, 35, 6, 15, 13, 13}, {9, 38, 36, 7, 15, 13, 13}};
    for (const Case& c : cases) {
        const EngineGroupConfig* g = EngineGroupFor(c.type);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->Params.size(), c.items) << c.type;
        EXPECT_EQ(g->ChartItemCount(), c.chartItems) << c.type;
        EXPECT_EQ(g->AdcRows.size(), c.adcRows) << c.type;
        EXPECT_EQ(g->EquipmentRows, c.equipment) << c.type;
        EXPECT_EQ(g->Actuators.size(), c.actuators) << c.type;
        EXPECT_EQ(g->ActuatorDropDownCount, c.dropDown) << c.type;
        EXPECT_EQ(g->PlotYItem, 3);
        EXPECT_EQ(g->PlotXItem, 8);
        ASSERT_EQ(g->Presets.size(), 9u);
        // Every chart item has a scale; the items after them have none.
        for (int i = 0; i < int(g->Params.size()); ++i)
            EXPECT_EQ(g->Params[size_t(i)].Chartable, i < c.chartItems) << c.type << " slot " << i;
        // Presets name chartable slots only.
        for (const auto& set : g->Presets)
            for (int slot : set) EXPECT_LT(slot, c.chartItems) << c.type;
    }
    const EngineGroupConfig* r83 = EngineGroupFor(7);
    EXPECT_STREQ(r83->Params[1].ListItem, "Коэффициент коррекции СО");
    EXPECT_STREQ(r83->Params[33].Name, "Контрольная сумма ПЗУ");
    EXPECT_EQ(r83->Presets[4], (std::vector<int>{19, 2, 3, 14, 31, 32, 8, 9}));
    EXPECT_STREQ(r83->Actuators[9].Text, "Коэффициент коррекции СО");
    EXPECT_EQ(r83->Actuators[9].Lid, 0x61);
    EXPECT_STREQ(r83->AdcRows[4], "Потенциометр коррекции СО (В)");
    const EngineGroupConfig* t9 = EngineGroupFor(9);
    EXPECT_STREQ(t9->Params[35].ListItem, "Темп. воздуха на впуске");
    EXPECT_STREQ(t9->Params[37].ListItem, "Контрольная сумма ПЗУ");
    EXPECT_STREQ(t9->AdcRows[0], "Канала детонации (В)");
    EXPECT_STREQ(t9->AdcRows[6], " Датчик темп. воздуха на впуске (В)");
    EXPECT_EQ(t9->Presets[3], (std::vector<int>{17, 3, 33, 34, 16, 8}));
    EXPECT_EQ(t9->Actuators[10].Lid, 0x0D);
}

TEST(GroupOneConfig, ScalesDifferWhereTheLayoutsDo) {
    const auto& r83 = EngineGroupFor(1)->Params;
    const auto& e2 = EngineGroupFor(2)->Params;
    // The first scale entries differ between layouts: advance -20 against -60, and a CO correction
    // end of 0.5 against an air/fuel ratio of 22.
    EXPECT_EQ(r83[8].Scale[0], -20);   // ignition advance
    EXPECT_EQ(e2[8].Scale[0], -60);
    EXPECT_EQ(r83[1].Scale[1], 0.5);   // CO correction against air/fuel ratio
    EXPECT_EQ(e2[1].Scale[1], 22);
    EXPECT_EQ(r83[17].Scale[4], 1);    // status bits are stepped
    EXPECT_EQ(e2[13].Scale[4], 0);     // oxygen-sensor readiness is not
    EXPECT_EQ(e2[13].Scale[1], 1);
}

TEST(GroupOneConfig, ApplyFillsTablesAndClearsTolerance) {
    // Every field is seeded with a foreign value, to tell what ApplyEngineGroup overwrites or
    // clears from what it keeps.
    auto t = std::make_unique<TEngineTables>();
    const char* other = "из прежней конфигурации";
    t->ParamNames[40] = other;
    t->ParamScales[33][1] = 77;            // the checksum has no scale: kept
    t->ToleranceFlags[5] = 1;
    t->ToleranceFlags[200] = 1;
    t->UserListSet[0] = 3;
    t->UserGraphSet[2] = 9;
    t->ParamSets[8][150] = 4;              // past the 100 copied entries: kept
    ApplyEngineGroup(*EngineGroupFor(1), *t);
    EXPECT_STREQ(t->ParamNames[0], "Температура охлаждающей жидкости (°С)");
    // Only names of the group's 34 items are written; index 40 keeps the old text.
    EXPECT_STREQ(t->ParamNames[40], other);
    EXPECT_EQ(t->ParamScales[3][1], 10000);
    EXPECT_EQ(t->ParamScales[33][1], 77);
    // Tolerance flags and the user list and graph sets are cleared as a whole, index 200 included.
    EXPECT_EQ(t->ToleranceFlags[5], 0);
    EXPECT_EQ(t->ToleranceFlags[200], 0);
    EXPECT_EQ(t->UserListSet[0], 0);
    EXPECT_EQ(t->UserGraphSet[2], 0);
    EXPECT_EQ(t->ParamSets[8][150], 4);
    // Preset 0 starts 7, 18 and is zero-filled from index 7 on, within the first 100 entries of
    // each set.
    EXPECT_EQ(t->ParamSets[0][0], 7);
    EXPECT_EQ(t->ParamSets[0][1], 18);
    EXPECT_EQ(t->ParamSets[0][7], 0);
    EXPECT_EQ(t->ParamSets[5][0], 4);
    EXPECT_EQ(t->ActuatorLids[7], 0x41);
    // Type 1 has 10 actuators, so index 10 is cleared.
    EXPECT_EQ(t->ActuatorLids[10], 0);
    // Switching to the E2 layout overwrites the actuator list.
    ApplyEngineGroup(*EngineGroupFor(8), *t);
    // The E2 layout's 13 actuators overwrite the list, and index 13 is zero again.
    EXPECT_EQ(t->ActuatorLids[10], 0x0D);
    EXPECT_EQ(t->ActuatorLids[13], 0);
    EXPECT_STREQ(t->ParamNames[12], "Напряжение на датчике кислорода (В)");
}

}  // namespace
}  // namespace karvel::test
