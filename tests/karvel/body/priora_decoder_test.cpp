// The PRIORA unit's answers decoded without a window: every state row of the
// status answer in both of its states (and the directions in all three), the
// passport's text fields, the fault answer's row forms, and the byte that a
// configuration write sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvel/body/AnswerEPP.h"
#include "karvel/body/EPPThread.h"
#include "tests/karvel/body/decoder_cases.h"

using namespace karvel;

namespace {

using bodytest::ExpectSpans;
using bodytest::Span;

// One status answer and the texts it must give; each span, as the cases use it, names a first and
// a last entry that should all hold one text.
struct StatusCase {
    const char* name;
    std::vector<uint8_t> data;   // the answer's data from 61 01 on
    std::vector<Span> expected;
};

// The parameter is taken by value, so prepending 61 01 changes a copy: 18 zero bytes become a
// 20-byte answer.
std::vector<uint8_t> Status(std::vector<uint8_t> d2on) {
    d2on.insert(d2on.begin(), {0x61, 0x01});
    return d2on;
}

using PrioraDecoder = bodytest::DecoderTest;

}  // namespace

TEST_F(PrioraDecoder, StatusAnswerFillsEveryEntryInEachOfItsStates) {
    // Entry 77 is 5,2 plus a twentieth of the fifteenth byte after 61 01: 0 gives 5,2, 0x8C (140)
    // gives 12,2 and 0xB4 (180) gives 14,2. Entries 66 to 68 and 78 are single bytes in decimal
    // (0x64 gives 100), and entry 79 is the last two bytes in hex, so 1F A0 gives "1FA0". Entries
    // a case does not list are not checked.
    const StatusCase cases[] = {
        {"every bit clear",
         Status(std::vector<uint8_t>(18, 0x00)),
         {{0, 0, "выкл."},    {1, 7, "закр."},   {8, 9, "выкл."},  {10, 12, "стоп"},  {13, 18, "выкл."},
          {19, 19, "меньше"}, {20, 20, "выкл."}, {21, 22, "нет"},  {23, 23, "разблок."},
          {24, 27, "нет"},    {28, 31, "стоп"},  {32, 60, "нет"},  {61, 62, "выкл."}, {63, 65, "нет"},
          {66, 68, "0"},      {69, 76, "нет"},   {77, 77, "5,2"},  {78, 78, "0"},     {79, 79, "0000"}}},
        {"every bit set, 12.2 V",
         Status({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x8C, 0xFF,
                 0xFF, 0xFF}),
         {{0, 0, "вкл."},     {1, 7, "откр."},   {8, 9, "вкл"},     {10, 11, "вниз"},  {12, 12, "вверх"},
          {13, 18, "вкл."},   {19, 19, "больше"}, {20, 20, "вкл."}, {21, 22, "да"},    {23, 23, "заблок."},
          {24, 27, "да"},     {28, 29, "вниз"},  {30, 31, "вверх"}, {32, 60, "да"},    {61, 62, "вкл."},
          {63, 65, "да"},     {66, 68, "255"},   {69, 76, "да"},    {77, 77, "12,2"},  {78, 78, "255"},
          {79, 79, "FFFF"}}},
        // The second bit of each direction alone; one bit of each byte to
        // tell the entries of a byte apart.
        {"second directions, single bits",
         Status({0x02, 0xA8, 0x20, 0x10, 0xAA, 0x01, 0x80, 0x40, 0x02, 0xA0, 0x64, 0x07, 0x01, 0x02, 0xB4, 0x03,
                 0x1F, 0xA0}),
         {{0, 0, "выкл."},    {1, 1, "откр."},   {2, 7, "закр."},   {8, 9, "выкл."},   {10, 11, "вверх"},
          {12, 12, "вниз"},   {13, 17, "выкл."}, {18, 18, "вкл."},  {19, 19, "меньше"}, {24, 24, "да"},
          {25, 27, "нет"},    {28, 29, "вверх"}, {30, 31, "вниз"},  {32, 32, "да"},    {33, 46, "нет"},
          {47, 47, "да"},     {48, 53, "нет"},   {54, 54, "да"},    {55, 55, "нет"},   {56, 56, "нет"},
          {57, 57, "да"},     {58, 60, "нет"},   {61, 62, "выкл."},   {63, 63, "да"},    {64, 64, "нет"},   {65, 65, "да"},
          {66, 66, "100"},    {67, 67, "7"},     {68, 68, "1"},     {69, 69, "нет"},   {70, 70, "да"},
          {71, 76, "нет"},    {77, 77, "14,2"},  {78, 78, "3"},     {79, 79, "1FA0"}}},
        // A short answer: the bytes that did not come read as zero.
        {"short answer",
         {0x61, 0x01, 0xFF, 0x0C},
         {{0, 0, "вкл."},     {1, 7, "откр."},   {8, 9, "выкл."},   {10, 10, "вниз"},  {11, 12, "стоп"},
          {13, 18, "выкл."},  {23, 23, "разблок."}, {28, 31, "стоп"}, {32, 60, "нет"}, {61, 62, "выкл."},
          {63, 65, "нет"},    {66, 66, "0"},
          {77, 77, "5,2"},    {79, 79, "0000"}}},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TValueTexts for each case, so no entry set by one case is seen by the next.
        TValueTexts texts(kPrioraTexts);
        // The null pointer takes no fault rows, which a status answer does not give.
        EXPECT_EQ(DecodePrioraAnswer(c.data.data(), int(c.data.size()), texts, nullptr), PrioraAnswer::Status);
        ExpectSpans(texts, c.expected);
        EXPECT_EQ(texts.Get(80), "");   // the passport's entries are left alone
    }
    // Another record of the same service: only logged.
    TValueTexts texts(kPrioraTexts);
    // 61 A0 is decoded as Other and writes nothing, so entry 0 stays empty.
    const uint8_t other[] = {0x61, 0xA0, 0xFF};
    EXPECT_EQ(DecodePrioraAnswer(other, 3, texts, nullptr), PrioraAnswer::Other);
    EXPECT_EQ(texts.Get(0), "");
}

TEST_F(PrioraDecoder, PassportFieldsEndAtAZeroByteAndAtTheBytesReceived) {
    std::vector<uint8_t> passport = {0x5A, 0x80};
    // Each field has a fixed width: shorter text is padded with zero bytes, and longer text is cut
    // at the width.
    const auto put = [&passport](const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) passport.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    };
    // A 17-character VIN plus two zero bytes fills its 19; the decoder stops at the first zero.
    put("XTA217030A0123456", 19);
    put("2170-6512010-0012", 16);   // 17 characters: the field takes 16
    put("\xDD\xCF\xCF 1.04", 8);     // CP1251 "ЭПП 1.04"
    put("6512010", 7);
    // Only 8 of the date's bytes are sent, so the field ends where the answer does.
    put("15.03.20", 8);              // the date cut short by the answer's end
    TValueTexts texts(kPrioraTexts);
    // The answer is 2 header bytes and 19+16+8+7+8 = 58 field bytes, 60 in all.
    EXPECT_EQ(DecodePrioraAnswer(passport.data(), int(passport.size()), texts, nullptr), PrioraAnswer::Passport);
    EXPECT_EQ(texts.Get(80), "XTA217030A0123456");
    EXPECT_EQ(texts.Get(81), "2170-6512010-001");
    // The CP1251 bytes come back as UTF-8 text.
    EXPECT_EQ(texts.Get(82), "ЭПП 1.04");
    EXPECT_EQ(texts.Get(83), "6512010");
    EXPECT_EQ(texts.Get(84), "15.03.20");
    // Entry 85 is filled by the door-module answer, which has not been decoded yet.
    EXPECT_EQ(texts.Get(85), "");

    // The driver's door module: four characters, the rest of the answer ignored.
    const uint8_t module[] = {0x5A, 0xE0, '0', '4', '1', '2', '9'};
    // The same texts are reused, so entry 80 must keep the passport's value.
    EXPECT_EQ(DecodePrioraAnswer(module, 7, texts, nullptr), PrioraAnswer::DoorModule);
    EXPECT_EQ(texts.Get(85), "0412");
    EXPECT_EQ(texts.Get(80), "XTA217030A0123456");
}

TEST_F(PrioraDecoder, FaultAnswerRowForms) {
    // After 53 comes the count, then two-byte codes: 80 27 reads as " B0027", with the low byte's
    // hex digits taken as the decimal code; 80 99 has no table entry and shows as raw hex "8099".
    // A count of 5 with three bytes left yields only the one whole pair.
    const bodytest::FaultCase cases[] = {
        {"known and unknown code",
         {0x53, 0x02, 0x80, 0x27, 0x80, 0x99},
         {{" B0027", "Реле противотуманных фар, КЗ на Ubat"}, {"8099", "Неизвестная ошибка"}}},
        {"none stored", {0x53, 0x00}, {{"Ошибок нет", ""}}},
        {"count beyond the bytes received", {0x53, 0x05, 0x80, 0x52, 0x80}, {{" B0052", "Пропадание напряжения бортсети"}}},
        {"first and last code", {0x53, 0x02, 0x80, 0x01, 0x80, 0x52},
         {{" B0001", "Указатель поворотов левого борта, КЗ на землю или перегрузка цепи"},
          {" B0052", "Пропадание напряжения бортсети"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TValueTexts texts(kPrioraTexts);
        // rows receives the decoded rows; the equality checks the code and text of each, in order.
        std::vector<FaultLine> rows;
        EXPECT_EQ(DecodePrioraAnswer(c.data.data(), int(c.data.size()), texts, &rows), PrioraAnswer::Faults);
        EXPECT_EQ(rows, c.rows);
    }
    // The table is checked against the prefix byte 0x80 and 52, the code of the last case's last
    // row.
    bodytest::ExpectDecimalCodes(PrioraFaultTable(), 0x80, 52);
}

// Rows 0 to 5 answered "да" set bits 0 to 5; "норма" adds 0x40 and "люкс" adds 0x80. Rows 0 and 5
// with "норма" give 0x01|0x20|0x40 = 0x61, and all six with "люкс" give 0x3F|0x80 = 0xBF.
TEST(PrioraConfiguration, WrittenByteAndRowsThatWereNeverRead) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        // nullopt means there is no byte to write.
        std::optional<uint8_t> flags;
    } cases[] = {
        {"rows 0 and 5, норма", {"да", "нет", "нет", "нет", "нет", "да", "норма"}, 0x61},
        {"all yes, люкс", {"да", "да", "да", "да", "да", "да", "люкс"}, 0xBF},
        {"all no, норма", {"нет", "нет", "нет", "нет", "нет", "нет", "норма"}, 0x40},
        {"never read", {"---", "---", "---", "---", "---", "---", "---"}, std::nullopt},
        {"one row never read", {"да", "нет", "нет", "---", "нет", "да", "норма"}, std::nullopt},
        {"configuration never read", {"да", "нет", "нет", "нет", "нет", "да", "---"}, std::nullopt},
        {"case counts", {"Да", "нет", "нет", "нет", "нет", "да", "норма"}, std::nullopt},
        {"rows missing", {"да"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any "---", a case difference such as "Да", or fewer than seven rows gives nullopt.
        EXPECT_EQ(PrioraConfigFlags(c.rows), c.flags);
    }
}
