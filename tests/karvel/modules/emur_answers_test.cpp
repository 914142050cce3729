// The decoders of both steering units on fixtures: live data of the MANDO and
// of the three ЭМУР hardware variants, identification, passport, equipment
// and fault lists; answers cut short read their missing bytes as 0.
#include <gtest/gtest.h>

#include "karvel/engine/pattern/faulttable.h"
#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/AnswerEMUR2.h"
#include "karvel/modules/EMURSteering.h"
#include "platform/text/numtext.h"
#include "tests/karvel/modules/steering_answers.h"

using namespace karvel;
using steeringtest::Answer;
using steeringtest::Record;
using Texts = std::vector<std::string>;

namespace {

// Fixes the decimal separator to '.' for the whole run, so expected texts such as "15.10" and
// "-35.8" do not depend on the machine's locale. TearDown passes 0 back once all tests end.
class DecimalPoint : public ::testing::Environment {
public:
    void SetUp() override { plat::SetDecimalSeparator('.'); }
    void TearDown() override { plat::SetDecimalSeparator(0); }
};
// Registering at static initialisation makes the environment apply before any test. Google Test
// takes ownership of the object, and the pointer is kept only so the call runs.
const auto* const gDecimal = ::testing::AddGlobalTestEnvironment(new DecimalPoint);

}  // namespace

// ---- ЭМУР MANDO ----------------------------------------------------------------------

TEST(MandoAnswers, LiveData) {
    // The first byte scales by 0.118 per step: 0x78 (120) shows "14.16" and 0x80 (128) shows
    // "15.10". The fifth byte is multiplied by 20: 0x2C (44) gives "880" and 0xFA (250) gives
    // "5000". The third and sixth bytes go 0.3 per step: 0x14 gives "6.0" and 0xC8 gives "60.0".
    struct Case {
        std::vector<uint8_t> bytes;   // data bytes 2 on
        Texts texts;
    } cases[] = {
        {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, {"15.10", "-35.8", "0.0", "0", "0", "0.0"}},
        {{0x78, 0x80, 0x14, 0x28, 0x2C, 0x13}, {"14.16", "0.0", "6.0", "40", "880", "5.7"}},
        {{0x00, 0xFF, 0xC8, 0xFF, 0xFA, 0xC8}, {"0.00", "35.5", "60.0", "255", "5000", "60.0"}},
        // Cut short: what did not come reads as 0.
        {{0x78}, {"14.16", "-35.8", "0.0", "0", "0", "0.0"}},
    };
    for (const Case& c : cases) {
        // Each case supplies only the bytes after the 0x61 0xC2 header, which is prepended here.
        std::vector<uint8_t> data = {0x61, 0xC2};
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(MandoLiveTexts(*Answer(data, 0x04)), c.texts) << int(c.bytes[0]);
    }
}

TEST(MandoAnswers, IdentificationFillsItsLabels) {
    using Fields = std::vector<std::pair<int, std::string>>;
    std::vector<uint8_t> full = {0x61, 0x80};
    // The 32 characters split into 17 for label 2, 7 for label 4 and 8 for label 6.
    for (char ch : std::string("56300-1R000-EPS4KMDS0410SW040210")) full.push_back(uint8_t(ch));
    EXPECT_EQ(MandoIdentification(*Answer(full, 0x04)),
              (Fields{{2, "56300-1R000-EPS4K"}, {4, "MDS0410"}, {6, "SW040210"}}));
    // 20 data bytes: one character of the ECU code, no program code.
    std::vector<uint8_t> shorter(full.begin(), full.begin() + 20);
    // 20 bytes less the two header bytes leave 18 characters, so label 2 takes its full 17 and
    // label 4 gets the one left over.
    EXPECT_EQ(MandoIdentification(*Answer(shorter, 0x04)), (Fields{{2, "56300-1R000-EPS4K"}, {4, "M"}, {6, ""}}));
    // A text ends at its first zero byte.
    EXPECT_EQ(MandoIdentification(*Answer({0x61, 0x90, 'R', 'O', 'M', 0x00, 'X'}, 0x04)), (Fields{{8, "ROM"}}));
    // A live-data answer (0xC2) is not an identification answer and fills no label.
    EXPECT_TRUE(MandoIdentification(*Answer({0x61, 0xC2, 0x41}, 0x04)).empty());
}

// After 0x53 and the count, each code takes three bytes: 56 21 00 gives " C1621". A pair not in
// the table keeps its bare hex digits without the leading space, and shows "Неизвестная ошибка". A
// count of 0 gives the single "Ошибок нет" row.
TEST(MandoAnswers, FaultList) {
    using Lines = std::vector<FaultLine>;
    struct Case {
        std::vector<uint8_t> data;
        Lines lines;
    } cases[] = {
        {{0x53, 0x02, 0x56, 0x21, 0x00, 0x56, 0x99, 0x00},
         {{" C1621", "Отказ в цепи сигнала скорости автомобиля"}, {"5699", "Неизвестная ошибка"}}},
        {{0x53, 0x01, 0x56, 0x55, 0x07},
         {{" C1655", "Отказ ДКМ - разница моментов на входе и выходе => 2,5Нм"}}},
        {{0x53, 0x00}, {{"Ошибок нет", ""}}},
        // A count beyond the codes received shows only the codes received.
        {{0x53, 0x09, 0x56, 0x45, 0x00, 0x56}, {{" C1645", "Отказ ЭД - измеренный ток <= 2А, расчетный ток => 4А"}}},
    };
    // The count byte is streamed so a failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(SteeringFaultLines(*Answer(c.data, 0x04), kMandoFaults), c.lines) << int(c.data[1]);
}

// Every code of both tables is the standard form of its two bytes (the
// MANDO's 56 21 included, listed by the unit's own table as " C121").
TEST(SteeringFaultTables, CodesAreTheStandardFormOfTheirBytes) {
    // Each row's shown code must equal a space plus J2012Code of its Hi and Lo bytes. This holds
    // the texts and the byte pairs in step.
    for (const FaultTable* t : {&kMandoFaults, &kEmurFaults}) {
        for (const FaultCode& c : t->Rows()) EXPECT_EQ(std::string(c.Code), " " + J2012Code(c.Hi, c.Lo)) << c.Code;
    }
    // The row counts are pinned, so a row added to or dropped from either table fails here.
    EXPECT_EQ(kMandoFaults.Rows().size(), 14u);
    EXPECT_EQ(kEmurFaults.Rows().size(), 40u);
}

// ---- ЭМУР --------------------------------------------------------------------------

TEST(EmurAnswers, TheFirstLiveDataAnswerTellsTheHardware) {
    // The count covers the whole record, header included. In these cases 32 bytes give variant 0
    // whatever byte 7 holds. 33 bytes give variant 1 when byte 7 is 0 and variant 2 otherwise. Any
    // other length gives 3, for which EmurStrips returns nothing. The long form never changes the
    // result.
    struct Case {
        int count;          // data bytes
        uint8_t byte7;
        bool longForm;
        int variant;
    } cases[] = {
        {32, 0x00, false, 0}, {32, 0x44, false, 0}, {33, 0x00, false, 1}, {33, 0x01, false, 2},
        {33, 0xFF, false, 2}, {32, 0x00, true, 0},  {33, 0x05, true, 2},  {34, 0x00, false, 3},
        {31, 0x00, false, 3}, {2, 0x00, false, 3},
    };
    for (const Case& c : cases) {
        const Answer a(Record({0x61, 0x01}, c.count, {{7, c.byte7}}), 0x30, c.longForm);
        EXPECT_EQ(EmurVariantOf(*a), c.variant) << c.count << " " << int(c.byte7) << " " << c.longForm;
    }
    EXPECT_EQ(EmurStrips(0).size(), 7u);
    EXPECT_EQ(EmurStrips(1).size(), 5u);
    EXPECT_EQ(EmurStrips(2).size(), 6u);
    EXPECT_TRUE(EmurStrips(3).empty());
}

TEST(EmurAnswers, LiveDataOfVariant0) {
    // 40 km/h, 880 rpm, 14.20 V, torque 0.0, rotor at phase A, phase currents
    // 25, 19 and 22 %, 40.2 °C, no faults, checksums 3C7E and 1A2B.
    const std::vector<uint8_t> record = {0x61, 0x01, 0x04, 0x9B, 0x0A, 0xA6, 0x96, 0x01, 0x2C, 0x07, 0xFD,
                                         0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x30, 0x00,
                                         0x38, 0x72, 0x00, 0x00, 0x7F, 0x03, 0x3C, 0x7E, 0x1A, 0x2B};
    const auto live = DecodeEmurLive(0, *Answer(record));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->Texts, (Texts{"40", "880", "14.20", "3.00", "0.0", "1", "0", "0", "25", "19", "22", "40.2", "0",
                                  "3C7E", "1A2B"}));
    EXPECT_EQ(live->Equipment, 0x7F);
    EXPECT_EQ(live->Status, 0x03);

    struct Case {
        std::vector<std::pair<int, uint8_t>> bytes;
        int text;
        std::string shown;
    } cases[] = {
        {{{2, 0xFF}, {3, 0xD8}}, 0, "0"},          // no speed signal
        {{{2, 0x00}, {3, 0x63}}, 0, "472"},        // 47200 / 100
        {{{4, 0xFF}, {5, 0xD8}}, 1, "0"},
        {{{4, 0x02}, {5, 0x57}}, 1, "4000"},       // 2400000 / 600
        {{{9, 0x00}, {10, 0x00}}, 4, "9.0"},
        {{{9, 0x0F}, {10, 0xFB}}, 4, "-9.0"},      // 4091
        {{{23, 0x00}}, 11, "105.0"},
        {{{16, 0xFB}}, 7, "0"},                    // bit 2 clear
        {{{14, 0x04}}, 6, "1"},
        {{{21, 0xFF}, {22, 0xFF}}, 10, "25600"},
    };
    // Each case sets only the listed bytes of a 32-byte variant-0 record and checks one text by
    // its index.
    for (const Case& c : cases) {
        const auto v = DecodeEmurLive(0, *Answer(Record({0x61, 0x01}, 32, c.bytes)));
        ASSERT_TRUE(v);
        EXPECT_EQ(v->Texts[size_t(c.text)], c.shown) << c.text;
    }
    // Variant 3 has no live-data layout, so decoding yields nothing.
    EXPECT_FALSE(DecodeEmurLive(3, *Answer(record)));
}

TEST(EmurAnswers, LiveDataOfVariants1And2) {
    // 40 km/h, 880 rpm, supply word 577, torque 1000, phase positions 500,
    // 400, 300, current 126, 40 °C, one fault.
    std::vector<uint8_t> record = {0x61, 0x01, 0x28, 0x03, 0x70, 0x02, 0x41, 0x00, 0x00, 0x03, 0xE8,
                                   0x01, 0xF4, 0x01, 0x90, 0x01, 0x2C, 0x00, 0x7E, 0x00, 0x00, 0x00,
                                   0x00, 0x28, 0x00, 0x01, 0x00, 0x35, 0x11, 0x5A, 0x5A, 0x12, 0x34};
    // This record is 33 bytes long, the length the variant test reads as variant 1 or 2. Here the
    // variant is passed in directly.
    const auto v1 = DecodeEmurLive(1, *Answer(record));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->Texts, (Texts{"40", "880", "14.2", "0.00", "5.0", "2.5", "2.0", "1.5", "12.0", "---", "---",
                                "40.0", "1", "5A5A", "1234"}));
    EXPECT_EQ(v1->Equipment, 0x35);
    EXPECT_EQ(v1->Status, 0x11);

    // A nonzero byte 7 is what marks variant 2. Under variant 2 the same record reads on other
    // scales, for example "57.0" for the supply word instead of "14.2".
    record[7] = 0x19;
    const auto v2 = DecodeEmurLive(2, *Answer(record));
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->Texts, (Texts{"40", "880", "57.0", "0.00", "100.0", "5.0", "4.0", "3.0", "12.0", "0.50", "---",
                                "10240.0", "1", "5A5A", "1234"}));
    // The steering shaft position is a signed byte.
    for (const auto& [b, shown] : std::vector<std::pair<uint8_t, std::string>>{{0xFF, "-0.02"}, {0x7F, "2.54"},
                                                                               {0x80, "-2.56"}}) {
        // Text 9 is byte 7 as a signed value at 0.02 per step: 0x19 (25) gives "0.50", 0xFF (-1)
        // gives "-0.02", 0x7F (127) gives "2.54" and 0x80 (-128) gives "-2.56".
        record[7] = b;
        EXPECT_EQ(DecodeEmurLive(2, *Answer(record))->Texts[9], shown) << int(b);
    }
}

TEST(EmurAnswers, PassportFields) {
    std::vector<uint8_t> data = {0x5A, 0x80};
    for (char ch : std::string("11180-3450010-01")) data.push_back(uint8_t(ch));
    data.push_back(0);
    // After the zero byte that ends the first text, the fields are cut by length: 16, 8, 7, 1 and
    // 4 characters.
    for (char ch : std::string("KLG-EMUR-00000A2EM000102V01.02 31108")) data.push_back(uint8_t(ch));
    EXPECT_EQ(EmurPassport(*Answer(data)),
              (Texts{"11180-3450010-01", "KLG-EMUR-00000A2", "EM000102", "V01.02 ", "3", "1108"}));
    // Forty bytes keep the 2 header bytes, the 16 characters, the zero byte and 21 bytes after it.
    // That is one full 16-character field and "EM000", and every later field stays empty.
    data.resize(40);
    EXPECT_EQ(EmurPassport(*Answer(data)), (Texts{"11180-3450010-01", "KLG-EMUR-00000A2", "EM000", "", "", ""}));
}

TEST(EmurAnswers, EquipmentBits) {
    using Rows = std::vector<std::optional<std::string>>;
    // In these four cases, rows 1 to 5 follow bits 2 to 6: 0x35 sets bits 2, 4 and 5, so it gives
    // Да, Нет, Да, Да, Нет. The motor row follows the two low bits, and 0x02 gives no motor row at
    // all.
    EXPECT_EQ(EmurEquipment(0x7F), (Rows{"Б/К, синхронный", "Да", "Да", "Да", "Да", "Да"}));
    EXPECT_EQ(EmurEquipment(0x02), (Rows{std::nullopt, "Нет", "Нет", "Нет", "Нет", "Нет"}));
    EXPECT_EQ(EmurEquipment(0x35), (Rows{"Б/К, индукторный", "Да", "Нет", "Да", "Да", "Нет"}));
    EXPECT_EQ(EmurEquipment(0x40), (Rows{"Коллекторный", "Нет", "Нет", "Нет", "Нет", "Да"}));
}

TEST(EmurAnswers, FaultList) {
    using Lines = std::vector<FaultLine>;
    // ЭМУР fault answers begin with 0x58 and share the MANDO's three-byte layout. 51 11 is not in
    // the table, so it shows as "5111" with "Неизвестная ошибка".
    EXPECT_EQ(SteeringFaultLines(*Answer({0x58, 0x01, 0x50, 0x80, 0x00}), kEmurFaults),
              (Lines{{" C1080", "Пробой как минимум одного из верхних силовых транзисторов"}}));
    EXPECT_EQ(SteeringFaultLines(*Answer({0x58, 0x01, 0x51, 0x11, 0x00}), kEmurFaults),
              (Lines{{"5111", "Неизвестная ошибка"}}));
    EXPECT_EQ(SteeringFaultLines(*Answer({0x58, 0x00}), kEmurFaults), (Lines{{"Ошибок нет", ""}}));
}
