// The airbag unit's decoder: the value texts of its records, its fault rows
// with their causes, and the decoder's front end (flags of the link recovery,
// the "Ответ:" line, an answer never decoded twice).
#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "karvel/modules/AnswerPB.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/PB_Thread.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/cp1251.h"
#include "platform/text/logwriter.h"
#include "platform/text/numtext.h"
#include "tests/karvel/test_support.h"

namespace fs = std::filesystem;
using namespace karvel;

namespace {

// An answer's data as the front end hands it on; the bytes past those
// received are not zero here, so that reading past them shows.
struct Answer {
    // a.Data points into this object's own buf, so the Answer must outlive every use of a; Length
    // counts only the bytes given, and the source is set to the airbag unit's address, as the
    // decoder expects.
    explicit Answer(std::vector<uint8_t> bytes) {
        std::memset(buf, 0xEE, sizeof buf);
        std::copy(bytes.begin(), bytes.end(), buf);
        a.Data = buf;
        a.Length = int(bytes.size());
        a.Source = kPBAddress;
    }
    // Large enough for every record built here; the longest is 26 bytes.
    uint8_t buf[500];
    TAnswer a;
};

// A record 61 lid: the bytes given at their positions (d2 on), zeros between.
std::vector<uint8_t> Record(uint8_t lid, int length, std::vector<std::pair<int, uint8_t>> at) {
    // length must be at least 2 and larger than every position in at; for example Record(0x85, 6,
    // {{2, 30}}) gives 61 85 1E 00 00 00.
    std::vector<uint8_t> d(size_t(length), 0);
    d[0] = 0x61;
    d[1] = lid;
    for (const auto& [i, v] : at) d[size_t(i)] = v;
    return d;
}

// The comma separator makes the resistances read "2,1" rather than "2.1"; TearDown sets it back to
// 0 so that no later test inherits it.
class PBDecoder : public ::testing::Test {
protected:
    void SetUp() override { plat::SetDecimalSeparator(','); }
    void TearDown() override { plat::SetDecimalSeparator(0); }
};

}  // namespace

// Worked values of the resistance record: bytes 30 and 100 give "2,1" and "7,0", and 255 gives
// "17,7".
TEST_F(PBDecoder, RecordsGiveTheirValueTexts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<std::pair<int, std::string>> texts;
    } cases[] = {
        {"counters in decimal", Record(0x8A, 26, {{2, 5}, {3, 250}, {9, 3}, {21, 17}}),
         {{0, "5"}, {1, "250"}, {6, "3"}, {15, "17"}}},
        {"bit 4 of each flag byte, the other bits not counted",
         Record(0x8A, 26, {{4, 0x10}, {5, 0xEF}, {6, 0x10}, {7, 0x00}, {10, 0xFF}, {16, 0x10}, {18, 0x0F}, {20, 0x30}}),
         {{2, "да"}, {3, "нет"}, {4, "да"}, {5, "нет"}, {7, "да"}, {12, "да"}, {13, "нет"}, {14, "да"}}},
        {"squibs fired, bits 0 to 3", Record(0x8A, 26, {{15, 0x05}}),
         {{8, "да"}, {9, "нет"}, {10, "да"}, {11, "нет"}}},
        {"fitted equipment", Record(0x8A, 26, {{23, 0x0A}}), {{16, "нет"}, {17, "да"}, {18, "нет"}, {19, "да"}}},
        {"passenger airbag switched off", Record(0x8A, 26, {{25, 0x03}}), {{21, "да"}, {22, "выключена"}}},
        {"passenger airbag on, bit 0 alone", Record(0x8A, 26, {{25, 0x01}}), {{21, "да"}, {22, "включена"}}},
        {"resistances in ohms", Record(0x85, 6, {{2, 30}, {3, 31}, {4, 32}, {5, 100}}),
         {{23, "2,1"}, {24, "2,2"}, {25, "2,2"}, {26, "7,0"}}},
        {"resistance of an open circuit", Record(0x85, 6, {{2, 255}}), {{23, "17,7"}, {24, "0,0"}}},
        {"key configuration 0", Record(0x89, 5, {}), {{28, "да"}}},
        {"key configuration 1", Record(0x89, 5, {{4, 1}}), {{28, "нет"}}},
        {"passport: hex, characters, decimal",
         Record(0x80, 26, {{2, 0x11}, {3, 0x83}, {4, 0x82}, {5, 0x40}, {6, 0x10}, {7, 0x01}, {8, '0'}, {9, '1'},
                           {10, '7'}, {11, 0xAB}, {14, 0x02}, {15, 0x05}, {18, 3}, {19, 200}, {22, 6}, {24, 4},
                           {25, 0xFF}}),
         {{29, "1183824010"}, {30, "01"}, {31, "017"}, {32, "AB0000"}, {33, "0205"}, {34, "0000"}, {35, "3"},
          {36, "200"}, {38, "6"}, {40, "04"}, {41, "да"}}},
        {"passport: safety function only at FF", Record(0x80, 26, {{25, 0xFE}}), {{41, "нет"}}},
        {"passport: characters end at a zero byte", Record(0x80, 26, {{8, 'A'}, {9, 0}, {10, 'B'}}), {{31, "A"}}},
        {"unit data", Record(0xC1, 21, {{2, '0'}, {3, '7'}, {4, '0'}, {5, '9'}, {6, '1'}, {7, '2'}, {8, '3'},
                                        {9, '4'}, {10, '5'}, {11, 0x3C}, {12, 0x7E}, {19, '0'}, {20, '2'}}),
         {{42, "0709"}, {43, "12345"}, {44, "3C7E0000"}, {45, "0000"}, {47, "02"}}},
        {"date of manufacture", Record(0xB0, 5, {{2, 0x15}, {3, 0x06}, {4, 0x09}}), {{48, "15.06.09"}}},
        {"date of service", Record(0xC0, 5, {{2, 0x20}, {3, 0x03}, {4, 0x10}}), {{49, "20.03.10"}}},
        {"identification number in CP1251", Record(0x81, 21, {{2, 'X'}, {3, 0xC0}, {4, 0x01}}),
         {{50, "XА\\x01"}}},
        // Bytes the unit did not send read as zeros, never as what lies behind them.
        {"short status", {0x61, 0x8A, 7}, {{0, "7"}, {1, "0"}, {2, "нет"}, {21, "нет"}, {22, "включена"}}},
        {"short passport", {0x61, 0x80, 0x11, 0x83}, {{29, "1183000000"}, {31, ""}, {41, "нет"}}},
        {"short identification number", {0x61, 0x81, 'X', 'T'}, {{50, "XT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every entry starts as "?", so a listed entry that still reads "?" was never written;
        // entries a case does not list are not checked.
        TValueTexts texts(kPBValueCount, "?");
        Answer a(c.data);
        EXPECT_TRUE(DecodePBRecord(a.a, texts));
        for (const auto& [entry, text] : c.texts) EXPECT_EQ(texts.Get(entry), text) << "entry " << entry;
    }
}

TEST_F(PBDecoder, EachRecordWritesItsOwnEntriesOnly) {
    // Entries each record writes; 20, 27 and 51 to 54 are never written.
    const std::vector<std::pair<uint8_t, std::vector<int>>> records = {
        {0x8A, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22}},
        {0x85, {23, 24, 25, 26}},
        {0x89, {28}},
        {0x80, {29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41}},
        {0xC1, {42, 43, 44, 45, 46, 47}},
        {0xB0, {48}},
        {0xC0, {49}},
        {0x81, {50}},
    };
    for (const auto& [lid, entries] : records) {
        SCOPED_TRACE(int(lid));
        TValueTexts texts(kPBValueCount, "?");
        // Each record is 26 zero bytes, whatever its lid; an entry counts as written once it no
        // longer reads "?". The check runs both ways, so a missing write and a stray one both
        // fail.
        Answer a(Record(lid, 26, {}));
        ASSERT_TRUE(DecodePBRecord(a.a, texts));
        for (int e = 0; e < kPBValueCount; ++e)
            EXPECT_EQ(texts.Get(e) != "?", std::find(entries.begin(), entries.end(), e) != entries.end()) << e;
    }
    // Other answers write nothing.
    for (const std::vector<uint8_t>& other : std::vector<std::vector<uint8_t>>{
             {0x61, 0x8B, 1, 2}, {0x7F, 0x21, 0x12}, {0x57, 0x00}, {0x7E, 0x01}, {0x61}, {}}) {
        // A unit this decoder does not know, a negative answer, a fault list, a bare 61 and an
        // empty answer: each makes DecodePBRecord return false and leaves all entries at "?".
        TValueTexts texts(kPBValueCount, "?");
        Answer a(other);
        EXPECT_FALSE(DecodePBRecord(a.a, texts));
        for (int e = 0; e < kPBValueCount; ++e) EXPECT_EQ(texts.Get(e), "?");
    }
}

TEST_F(PBDecoder, FaultRowsWithTheirCauses) {
    using L = FaultLine;
    // The third field is false for a code row and true for a cause row, which has no code text.
    const L b1001{" B1001", "Неисправность в цепи РБ пассажира", false};
    const std::vector<L> b1001Causes = {
        {"", "  - Утечка на плюс контакта 30 РБ пассажира", true},
        {"", "  - Утечка на минус контакта 7 РБ пассажира", true},
        {"", "  - Высокое сопротивление контактов 7-30 РБ пассажира", true},
        {"", "  - Низкое сопротивление контактов 7-30 РБ пассажира", true},
    };
    const L b10b5{" B10B5", "[внутр.ошибка] Неверная контрольная сумма памяти", false};
    // a is taken by value, so appending never changes b1001Causes.
    auto with = [](std::vector<L> a, const std::vector<L>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<L> rows;
    } cases[] = {
        {"a group and a plain code", {0x57, 0x02, 0x90, 0x01, 0x20, 0x90, 0xB5, 0x60},
         with(with({b1001}, b1001Causes), {b10b5})},
        {"two causes", {0x57, 0x01, 0x90, 0x42, 0x00},
         {{" B1042", "Неверное напряжение питания", false},
          {"", "  - Низкое напряжение питания из-за дребезга контактов АКБ", true},
          {"", "  - Напряжение питания вне рабочего диапазона", true}}},
        {"no faults", {0x57, 0x00}, {{"Ошибок нет", "", false}}},
        {"a code in no row", {0x57, 0x01, 0x91, 0x23, 0x00}, {{"9123", "Неизвестная ошибка", false}}},
        // The count says three; the bytes hold one entry and a part of another.
        {"count past the bytes received", {0x57, 0x03, 0x90, 0xB5, 0x00, 0x90, 0x01}, {b10b5}},
        {"huge count, no entries", {0x57, 0xFF}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer a(c.data);
        EXPECT_EQ(PBFaultLines(a.a), c.rows);
    }
}

TEST_F(PBDecoder, FaultTableShowsTheStandardFormOfItsCodes) {
    const auto& rows = PBFaultTable().Rows();
    // Each of the 37 rows must show its code as a space followed by the J2012 form of its two
    // bytes. Only six rows have causes, 4, 4, 4, 4, 2 and 2 of them in table order.
    ASSERT_EQ(rows.size(), 37u);
    std::vector<size_t> causes;
    for (const FaultCode& r : rows) {
        EXPECT_EQ(std::string(r.Code), " " + J2012Code(r.Hi, r.Lo)) << r.Code;
        if (!r.Causes.empty()) causes.push_back(r.Causes.size());
    }
    EXPECT_EQ(causes, (std::vector<size_t>{4, 4, 4, 4, 2, 2}));
}

// ---- the decoder's front end ---------------------------------------------------------------------

namespace {

// Builds an answer frame: format byte 0x80 plus the data length, tester F1, sender kPBAddress, the
// data, then the byte sum modulo 256. For 7E 01 that is 0x82+0xF1+0x2C+0x7E+0x01 = 542, giving sum
// 0x1E. The whole buffer is zeroed first so that no byte of a longer earlier frame stays behind.
void PutAnswer(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {uint8_t(0x80 + data.size()), 0xF1, kPBAddress};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = uint8_t(sum + b);
    frame.push_back(sum);
    std::memset(COMPort.AnswerBuffer, 0, kAnswerBufferSize);
    std::memcpy(COMPort.AnswerBuffer, frame.data(), frame.size());
    COMPort.AnswerLength = int(frame.size());
}

}  // namespace

TEST_F(PBDecoder, FrontEndSetsTheLinkFlagsLogsAndNeverDecodesAnAnswerTwice) {
    const fs::path folder = karveltest::NewProgramFolder("karvel_pbfront_", {"LOG"});
    TPBForm w;
    PBAnswerCheck check(w.Session(), &w);
    // The same request frame stays in place for every exchange, so each answer in the log follows
    // an identical "Запрос:" line.
    const uint8_t request[] = {0x21, 0x80};
    BuildRequestFrame(COMPort.RequestFrame, kRequestFrameSize, kPBAddress, request, 2);
    ASSERT_TRUE(LogFile().Create((folder / "LOG" / "pb.log").string()));

    // Cleared first so that only the answer can have set it; the same is done for Connected below.
    COMPort.LinkRestored = 0;
    PutAnswer({0x7E, 0x01});
    EXPECT_TRUE(check.TakeAnswer());
    EXPECT_EQ(COMPort.LinkRestored, 1);
    COMPort.Connected = 0;
    PutAnswer({0xC1, 0xEF, 0x8F});
    EXPECT_TRUE(check.TakeAnswer());
    EXPECT_EQ(COMPort.Connected, 1);

    // Passport: decoded, its characters on the answer line.
    PutAnswer(Record(0x80, 26, {{2, 'A'}, {3, 'B'}, {4, 0x01}, {25, 0xFF}}));
    EXPECT_TRUE(check.TakeAnswer());
    // The bytes 'A', 'B' and 0x01 read as hex "414201", then zeros.
    EXPECT_EQ(w.ValueTexts.Get(29), "4142010000");
    // The buffer left as a failed exchange leaves it: nothing decoded again.
    w.ValueTexts.Set(29, "");
    EXPECT_FALSE(check.TakeAnswer());
    EXPECT_EQ(w.ValueTexts.Get(29), "");
    // Status: no characters on its line.
    PutAnswer({0x61, 0x8A, 0x41});
    EXPECT_TRUE(check.TakeAnswer());
    // Unit data: its characters are the bytes themselves, whatever their value.
    PutAnswer({0x61, 0xC1, 'X', 0x98, 0x04, 0xC0, 0x0A, 'Z'});
    EXPECT_TRUE(check.TakeAnswer());
    // Another unit's answer is neither taken nor logged.
    PutAnswer({0x61, 0x8A, 0x42});
    COMPort.AnswerBuffer[2] = 0x10;
    EXPECT_FALSE(check.TakeAnswer());
    // Still the value of the earlier status answer, not the 0x42 of the rejected one.
    EXPECT_EQ(w.ValueTexts.Get(0), "65");
    LogFile().Close();

    const std::string log = karveltest::ReadFileText(folder / "LOG" / "pb.log");
    // The Cyrillic text goes through the CP1251 conversion, while the unit data's raw characters
    // are appended unconverted, because 0x98 and 0xC0 are not valid UTF-8. Their 0x0A byte appears
    // in the file as "\r\n".
    const std::string expected = plat::Utf8ToCp1251(
        "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t82 f1 2c 7e 01 1e \r\n"
        "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t83 f1 2c c1 ef 8f df \r\n"
        "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t9a f1 2c 61 80 41 42 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
        "00 00 00 00 00 ff 1b \tAB\x01\r\n"
        "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t83 f1 2c 61 8a 41 cc \r\n"
        "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t88 f1 2c 61 c1 58 98 04 c0 0a 5a df \t") +
        std::string("X\x98\x04\xC0\r\nZ\r\n");
    EXPECT_EQ(log, expected);
    // Removes the folder and the log in it, so a later run starts without them.
    fs::remove_all(folder);
}
