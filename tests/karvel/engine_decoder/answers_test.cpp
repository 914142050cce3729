// Actuator state answers and the identification and configuration answers.
#include <string>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

// Deriving from PinnedSeparator fixes the decimal point, so the expected texts "0.000" and
// "-0.250" below hold on any locale.
class Actuators : public PinnedSeparator {};

TEST_F(Actuators, StateTextAndRawValue) {
    // label and text are the expected HasLabel and Label, value and raw the expected HasValue and
    // Value; text and raw are only compared when their flag is set.
    struct Case { Bytes answer; bool label; const char* text; bool value; int32_t raw; };
    // The cases trace these rules: a switched answer gives a label and never a value; a percent is
    // raw × 100 / 256 cut down, so 128 → 50, 255 → 99 and 64 → 25; with identifiers 61 and 63 the
    // text is (raw − 128) / 256, so 64 → -0.250; with identifier 42 and control byte 07 the value
    // is read from the seventh byte, not the fourth, and 80 reads 800 об/мин.
    const Case cases[] = {
        {{0x70, 0x09, 0x06, 0xFF}, true, "Включено", false, 0},
        {{0x70, 0x09, 0x06, 0x01}, true, "Включено", false, 0},
        {{0x70, 0x10, 0x01, 0x00}, true, "Выключено", false, 0},
        {{0x70, 0x09, 0x06, 0x05}, false, "", false, 0},       // label unchanged
        {{0x70, 0x11, 0x06, 0xFF}, false, "", false, 0},       // not a switched identifier
        {{0x70, 0x09, 0x07, 0xFF}, false, "", false, 0},       // other control parameter
        {{0x70, 0x41, 0x01, 0x78}, true, "120 шагов", true, 120},
        {{0x70, 0x41, 0x07, 0x00}, true, "0 шагов", true, 0},
        {{0x70, 0x43, 0x07, 0x80}, true, "50 %", true, 128},
        {{0x70, 0x43, 0x07, 0xFF}, true, "99 %", true, 255},
        {{0x70, 0xC0, 0x01, 0x40}, true, "25 %", true, 64},
        {{0x70, 0x42, 0x07, 0x11, 0x22, 0x33, 0x50}, true, "800 об/мин", true, 80},
        {{0x70, 0x42, 0x01, 0x50}, true, "800 об/мин", true, 80},
        {{0x70, 0x42, 0x06, 0x50}, false, "", false, 0},
        {{0x70, 0x61, 0x08, 0x80}, true, "0.000", true, 128},
        {{0x70, 0x63, 0x01, 0x40}, true, "-0.250", true, 64},
        {{0x70, 0x61, 0x07, 0x40}, false, "", false, 0},
        {{0x70, 0x44, 0x07, 0x40}, false, "", false, 0},
        {{0x70, 0x58, 0x01, 0x40}, false, "", false, 0},
        {{0x70, 0xC1, 0x07, 0x40}, false, "", false, 0},
    };
    for (const Case& c : cases) {
        const ActuatorState s = DecodeActuatorAnswer(c.answer.P());
        // std::to_string writes the second and third bytes in decimal, so a failing case is named
        // like "70 9 6".
        const std::string what = "70 " + std::to_string(c.answer.data[1]) + " " + std::to_string(c.answer.data[2]);
        EXPECT_EQ(s.HasLabel, c.label) << what;
        if (c.label) {
            EXPECT_EQ(s.Label, c.text) << what;
        }
        EXPECT_EQ(s.HasValue, c.value) << what;
        if (c.value) {
            EXPECT_EQ(s.Value, c.raw) << what;
        }
    }
}

// An identification record of consecutive fields, each filled with its own
// letter so that a shifted field shows.
Bytes Identification(const std::vector<int>& lengths) {
    // The record opens with the two bytes 5A 80, and its fields start at byte 2.
    Bytes b{0x5A, 0x80};
    int at = 2;
    char letter = 'A';
    for (int n : lengths) {
        // Set moves length past each byte it writes, so the record is 2 plus the sum of the field
        // lengths: 2 + 95 = 97 for groupOne and 2 + 93 = 95 for the others.
        for (int i = 0; i < n; ++i) b.Set(at++, {letter});
        ++letter;
    }
    return b;
}

TEST(Passport, IdentificationFieldsByType) {
    // The layouts differ only in the first field, 19 bytes for types 1 and 9 and 17 for types 5
    // and 33, so every later field of groupOne starts two bytes further on.
    const std::vector<int> groupOne = {19, 16, 10, 10, 15, 7, 10, 8};
    const std::vector<int> others = {17, 16, 10, 10, 15, 7, 10, 8};
    struct Case { int type; const std::vector<int>* layout; };
    for (const Case& c : {Case{1, &groupOne}, Case{9, &groupOne}, Case{5, &others}, Case{33, &others}}) {
        const Bytes rec = Identification(*c.layout);
        EXPECT_EQ(rec.length, c.layout == &groupOne ? 97 : 95);
        const auto cells = DecodeEcuIdentification(rec.P(), c.type);
        // Each type gives eight cells, one per row, with Row equal to its position.
        ASSERT_EQ(cells.size(), 8u);
        for (int row = 0; row < 8; ++row) {
            EXPECT_EQ(cells[size_t(row)].Row, row);
            EXPECT_EQ(cells[size_t(row)].Text, std::string(size_t((*c.layout)[size_t(row)]), char('A' + row)))
                << "type " << c.type << " row " << row;
        }
    }
    // The type-1 record read with the shorter layout: every field starts two
    // bytes earlier, so row 1 begins with the last two bytes of row 0.
    const auto shifted = DecodeEcuIdentification(Identification(groupOne).P(), 5);
    EXPECT_EQ(shifted[0].Text, std::string(17, 'A'));
    EXPECT_EQ(shifted[1].Text, "AA" + std::string(14, 'B'));
}

TEST(Passport, DeviceTextIsCp1251WithControlsEscapedAndEndsAtZero) {
    Bytes b{0x5A, 0x80};
    b.Set(2, {0xC2, 0xC0, 0xC7, 0x2D, '2', '1', '1', '0'});       // "ВАЗ-2110" in CP1251
    // Byte 21 is where row 1 starts when the first field is 19 bytes long, so type 2 reads with
    // that layout; the zero ends the text and drops 'X', and 0x0D, 0x0A, 0x1B and 0x7F come out as
    // \x followed by two upper-case hex digits.
    b.Set(21, {'1', 0x0D, 0x0A, '2', 0x1B, 0x7F, 0x00, 'X'});      // controls, then a zero
    // Row 2 stays all zero: an empty cell.
    const auto cells = DecodeEcuIdentification(b.P(), 2);
    EXPECT_EQ(cells[0].Text, "ВАЗ-2110");
    EXPECT_EQ(cells[1].Text, "1\\x0D\\x0A2\\x1B\\x7F");
    EXPECT_EQ(cells[2].Text, "");
}

TEST(Passport, VehicleDataFields) {
    struct Case { Bytes answer; int row; const char* text; };
    // Each answer gives one cell whose row follows the second byte, A1 to A3 as rows 0 to 2; A1
    // keeps seven characters, A2 stops at the zero and A3 keeps ten, dropping the eleventh.
    const Case cases[] = {
        {{0x61, 0xA1, 'X', 'T', 'A', '2', '1', '1', '0', '1', '2'}, 0, "XTA2110"},   // first seven only
        {{0x61, 0xA2, '1', '2', '3', 0x00, '5'}, 1, "123"},
        {{0x61, 0xA3, '2', '0', '0', '5', '.', '0', '3', '.', '1', '5', '!'}, 2, "2005.03.15"},
    };
    for (const Case& c : cases) {
        const auto cells = DecodeVehicleData(c.answer.P());
        ASSERT_EQ(cells.size(), 1u);
        EXPECT_EQ(cells[0], (GridCell{c.row, c.text}));
    }
    // A4 gives no cell.
    EXPECT_TRUE(DecodeVehicleData(Bytes{0x61, 0xA4, 'x'}.P()).empty());
}

TEST(Passport, EquipmentBits) {
    // 0x41 sets bits 0 and 6 of byte 2 and byte 3 is zero; for type 2 only rows 0 and 12 read да.
    const Bytes b{0x61, 0x01, 0x41, 0x00};
    const auto e2 = DecodeEquipmentBits(b.P(), 2);
    ASSERT_EQ(e2.size(), 15u);
    for (int row = 0; row < 15; ++row) {
        EXPECT_EQ(e2[size_t(row)].Row, row);
        EXPECT_EQ(e2[size_t(row)].Text, row == 0 || row == 12 ? "да" : "нет") << row;
    }
    // Type 1 gives twelve cells.
    const auto r83 = DecodeEquipmentBits(b.P(), 1);
    ASSERT_EQ(r83.size(), 12u);       // rows 12..14 stay absent
    const auto all = DecodeEquipmentBits(Bytes{0x61, 0x01, 0x3F, 0x7F}.P(), 11);
    for (const auto& c : all) EXPECT_EQ(c.Text, "да") << c.Row;
    // Only bits 6 and 7 of byte 2 and bit 6 of byte 3 are set, and type 8 reads да only on rows 12
    // and up.
    const auto high = DecodeEquipmentBits(Bytes{0x61, 0x01, 0xC0, 0x40}.P(), 8);
    for (const auto& c : high) EXPECT_EQ(c.Text, c.Row >= 12 ? "да" : "нет") << c.Row;
}

TEST(Passport, Titles) {
    // The counts match the eight identification rows, the three vehicle-data rows and the fifteen
    // equipment rows decoded above.
    EXPECT_EQ(EcuPassportTitles().size(), 8u);
    EXPECT_EQ(CarPassportTitles().size(), 3u);
    ASSERT_EQ(EquipmentTitles().size(), 15u);
    EXPECT_STREQ(EcuPassportTitles()[7], " Идентификатор ПЗУ блока управления");
    EXPECT_STREQ(EquipmentTitles()[14], " Разрешение асинхронного впрыска при ускорении");
}

}  // namespace
}  // namespace karvel::test
