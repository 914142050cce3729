// The Kalina NORMA unit's answers decoded without a window: every state row
// of its five records in both states, the numbers with their scales, and the
// fault answer's row forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvel/body/AnswerEPNorma.h"
#include "tests/karvel/body/decoder_cases.h"

using namespace karvel;

namespace {

using bodytest::Span;
using NormaDecoder = bodytest::DecoderTest;

// The entries of each record.
std::pair<int, int> OwnEntries(uint8_t sid, uint8_t lid) {
    // Bounds are inclusive. Identification answers (first byte 0x5A) are checked before the
    // switch, so their second byte 0x80 never picks a range; such an answer owns entry 41 alone.
    if (sid == 0x5A) return {41, 41};
    switch (lid) {
    case 0x30: return {0, 12};
    case 0x35: return {13, 24};
    case 0x10: return {25, 37};
    // Any other second byte, 0x11 in the cases below, owns the last three entries before the
    // identification.
    default: return {38, 40};
    }
}

}  // namespace

TEST_F(NormaDecoder, RecordsFillTheirEntriesInEachState) {
    // Each case holds a name for the trace, the raw answer with its service byte first, and spans
    // of inclusive entry ranges with the text each entry must hold.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<Span> expected;
    } cases[] = {
        {"61 30 clear", {0x61, 0x30, 0, 0, 0, 0, 0, 0, 0, 0}, {{0, 5, "нет"}, {6, 8, "0"}, {9, 12, "0,0"}}},
        {"61 30 set",
         {0x61, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {{0, 5, "да"}, {6, 8, "255"}, {9, 9, "25,5"}, {10, 10, "20,4"}, {11, 11, "25,5"}, {12, 12, "20,4"}}},
        // Bits 1 and 2 of the modes are not decoded.
        {"61 30 bits 1 and 2", {0x61, 0x30, 0x06, 1, 2, 3, 45, 155, 18, 150},
         {{0, 5, "нет"}, {6, 6, "1"}, {7, 7, "2"}, {8, 8, "3"}, {9, 9, "4,5"}, {10, 10, "12,4"},
          {11, 11, "1,8"}, {12, 12, "12,0"}}},
        {"61 30 mode bits", {0x61, 0x30, 0x89}, {{0, 0, "да"}, {1, 1, "да"}, {2, 4, "нет"}, {5, 5, "да"}}},
        {"61 35 clear", {0x61, 0x35, 0, 0, 0, 0, 0}, {{13, 13, "0"}, {14, 21, "нет"}, {22, 24, "0"}}},
        {"61 35 set", {0x61, 0x35, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {{13, 13, "255"}, {14, 21, "да"}, {22, 24, "255"}}},
        {"61 35 values", {0x61, 0x35, 7, 0x41, 3, 25, 12},
         {{13, 13, "7"}, {14, 14, "да"}, {15, 19, "нет"}, {20, 20, "да"}, {21, 21, "нет"}, {22, 22, "3"},
          {23, 23, "25"}, {24, 24, "12"}}},
        {"71 10 clear", {0x71, 0x10, 0, 0, 0, 0},
         {{25, 27, "выкл."}, {28, 32, "откр."}, {33, 34, "вкл."}, {35, 35, "выкл."}, {36, 36, "0"}, {37, 37, "0,0"}}},
        {"71 10 set", {0x71, 0x10, 0xFF, 0xFF, 0xFF, 0xFF},
         {{25, 27, "вкл."}, {28, 32, "закр."}, {33, 34, "выкл."}, {35, 35, "вкл."}, {36, 36, "255"}, {37, 37, "20,4"}}},
        // d3 = 01: the lock sensor "выкл.", the horn "вкл."; 150 * 0.08 V.
        {"71 10 values", {0x71, 0x10, 0x0A, 0x01, 4, 0x96},
         {{25, 25, "выкл."}, {26, 26, "вкл."}, {27, 27, "выкл."}, {28, 28, "закр."}, {29, 32, "откр."},
          {33, 33, "выкл."}, {34, 34, "вкл."}, {35, 35, "выкл."}, {36, 36, "4"}, {37, 37, "12,0"}}},
        {"71 11 clear", {0x71, 0x11, 0xFF, 0xFF, 0xFF, 0x1F}, {{38, 40, "нет"}}},
        {"71 11 set", {0x71, 0x11, 0, 0, 0, 0xE0}, {{38, 40, "да"}}},
        {"71 11 one button", {0x71, 0x11, 0, 0, 0, 0x40}, {{38, 38, "нет"}, {39, 39, "да"}, {40, 40, "нет"}}},
        {"5A 80", {0x5A, 0x80, 'K', 'N', '0', '1', '.', '0', '7', '9'}, {{41, 41, "KN01.07"}}},
        {"5A 80 to a zero byte", {0x5A, 0x80, 'K', 'N', 0, '1'}, {{41, 41, "KN"}}},
        // A short answer: the bytes that did not come read as zero.
        {"71 10 short", {0x71, 0x10, 0x01},
         {{25, 25, "вкл."}, {28, 32, "откр."}, {33, 34, "вкл."}, {36, 36, "0"}, {37, 37, "0,0"}}},
    };
    // Every case decodes into a fresh set of texts preset to "?", so an entry still reading "?"
    // was not written by that answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TValueTexts texts(kNormaTexts, "?");
        // Every case is a record, including the zero-padded short one, so the result is expected
        // to be Record each time.
        EXPECT_EQ(DecodeNormaAnswer(c.data.data(), int(c.data.size()), texts, nullptr), NormaAnswer::Record);
        bodytest::ExpectSpans(texts, c.expected);
        // A record writes all of its own entries and no other.
        const auto [first, last] = OwnEntries(c.data[0], c.data[1]);
        // An entry must differ from "?" exactly when it lies in the record's own range. For
        // example, "61 35 clear" must write 13 to 24 and leave 0 to 12 and 25 to 41 as "?". The
        // "71 10 short" case still writes all of 25 to 37, including 35, which its spans do not
        // list.
        for (int e = 0; e < kNormaTexts; ++e) EXPECT_EQ(texts.Get(e) != "?", e >= first && e <= last) << "entry " << e;
    }
    // One preset set of texts is shared by all five non-record answers. These are an unknown
    // service, an unknown local id, a negative answer, a bare byte, and an identification with
    // 0x81. The check after the loop proves that none of them touched any entry.
    TValueTexts texts(kNormaTexts, "?");
    for (const std::vector<uint8_t>& other :
         {std::vector<uint8_t>{0x7B, 0x31}, {0x61, 0x01, 0xFF}, {0x7F, 0x21, 0x12}, {0x54}, {0x5A, 0x81, 'X'}})
        EXPECT_EQ(DecodeNormaAnswer(other.data(), int(other.size()), texts, nullptr), NormaAnswer::Other);
    EXPECT_EQ(texts.Snapshot(), std::vector<std::string>(kNormaTexts, "?"));
}

TEST_F(NormaDecoder, FaultAnswerRowForms) {
    // The count byte can promise more codes than arrived. With count 3 and the bytes 90 18 90,
    // only the one complete pair becomes a row. A code with another high byte, such as 80 27, is
    // shown in hexadecimal as unknown.
    const bodytest::FaultCase cases[] = {
        {"known and unknown code",
         {0x58, 0x02, 0x90, 0x14, 0x90, 0x99},
         {{" B1014", "Неожиданный сброс микросхемы приемника"}, {"9099", "Неизвестная ошибка"}}},
        {"none stored", {0x58, 0x00}, {{"Ошибок нет", ""}}},
        {"count beyond the bytes received", {0x58, 0x03, 0x90, 0x18, 0x90}, {{" B1018", "Сброс БУ"}}},
        {"a code of another unit", {0x58, 0x01, 0x80, 0x27}, {{"8027", "Неизвестная ошибка"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TValueTexts texts(kNormaTexts);
        // Rows are filled through the pointer. Only a fault answer is expected to produce them,
        // returning Faults rather than Record.
        std::vector<FaultLine> rows;
        EXPECT_EQ(DecodeNormaAnswer(c.data.data(), int(c.data.size()), texts, &rows), NormaAnswer::Faults);
        EXPECT_EQ(rows, c.rows);
    }
    bodytest::ExpectDecimalCodes(NormaFaultTable(), 0x90, 13);
}
