// The АПС6.1 decoder on tables of answers: the status blocks STAT0 to STAT5,
// the identification rows by the answering address, answers it only logs.
#include <gtest/gtest.h>

#include "karvel/modules/AnswerAPS61.h"
#include "tests/karvel/modules/immo_answers.h"

using namespace karvel;
using immotest::Decoded;
using immotest::Rows;

namespace {

// Titles of the six status blocks: each block the decoder lists starts with a row holding "STATn:"
// in the first column and its title in the second.
const char* kStat0 = "Ошибки коммуникации иммобилайзера и КСУД";
const char* kStat1 = "Ошибки чтения транспондера, и выполнения процедуры обучения";
const char* kStat2 = "Этап работы с транспондером, после которого произошла ошибка";
const char* kStat3 = "Дополнительные данные об ошибке работы с транспондером";
const char* kStat4 = "Ошибка в работе с транспондером возникла:";
const char* kStat5 = "Ошибки установлены в следующих шагах выполнения процедуры";

}  // namespace

// Each case makes an answer 61 23 followed by six status bytes, and compares the rows listed under
// kAPS61StatusBlocks. The cases show that all-zero bytes give one "Нет ошибок" row and that a
// block whose byte is zero is left out. In the 0xC1 case, STAT0 bit 0 has its own text, and bits 6
// and 7 add a single "Неизвестная ошибка" row.
TEST(APS61Decoder, StatusBlocks) {
    const struct {
        const char* name;
        // STAT0 to STAT5 in order: d2 is STAT0 and d7 is STAT5.
        std::vector<uint8_t> stat;   // d2 to d7
        ImmoList rows;
    } cases[] = {
        {"all zero", {0, 0, 0, 0, 0, 0}, {{"Нет ошибок", ""}}},
        {"STAT0 with an unknown bit",
         {0xC1, 0, 0, 0, 0, 0},
         {{"STAT0:", kStat0}, {"", "Получено подряд два запроса StartSecuritySession"}, {"", "Неизвестная ошибка"}}},
        {"STAT1: both values",
         {0, 0x21, 0, 0, 0, 0},
         {{"STAT1:", kStat1}, {"", "Ошибка антенны"}, {"", "Ошибка протокола обмена с КСУД"}}},
        {"STAT1: bits 3 and 4 are not shown", {0, 0x18, 0, 0, 0, 0}, {{"STAT1:", kStat1}}},
        {"STAT1: the highest values",
         {0, 0xFF, 0, 0, 0, 0},
         {{"STAT1:", kStat1},
          {"", "Неверный номер страницы записи"},
          {"", "Попытка обучить один и тот же ключ второй раз"}}},
        {"STAT3: bit 5", {0, 0, 0, 0x20, 0, 0}, {{"STAT3:", kStat3}, {"", "Ошибка при работе со своим обучающим ключом"}}},
        {"STAT3: a low bit", {0, 0, 0, 0x01, 0, 0}, {{"STAT3:", kStat3}, {"", "Неизвестная ошибка"}}},
        {"STAT3: high bits first, then the low ones once",
         {0, 0, 0, 0xE3, 0, 0},
         {{"STAT3:", kStat3},
          {"", "Ошибка при работе со своим обучающим ключом"},
          {"", "Ошибка при работе со своим рабочим ключом"},
          {"", "Ошибка при работе с обучающим или рабочим ключом"},
          {"", "Неизвестная ошибка"}}},
        {"blocks one after the other, no row between",
         {0x01, 0, 0x82, 0, 0x40, 0x01},
         {{"STAT0:", kStat0},
          {"", "Получено подряд два запроса StartSecuritySession"},
          {"STAT2:", kStat2},
          {"", "Запрос идентификатора транспондера"},
          {"", "Неизвестная ошибка"},
          {"STAT4:", kStat4},
          {"", "Неизвестная ошибка"},
          {"STAT5:", kStat5},
          {"", "Шаги с 4 по 8"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x61 0x23 is the positive reply (0x21 + 0x40) to the status request 21 23, so the
        // decoder takes the bytes after it as the status blocks.
        std::vector<uint8_t> data = {0x61, 0x23};
        data.insert(data.end(), c.stat.begin(), c.stat.end());
        const ImmoChange change = Decoded(DecodeAPS61, data);
        const ImmoList* list = change.List(kAPS61StatusBlocks);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Rows(*list), Rows(c.rows));
        // A status answer must not touch any identification row.
        EXPECT_TRUE(change.Ident.empty());
    }
    // A short answer: the bytes that did not come read 0.
    const ImmoChange shortAnswer = Decoded(DecodeAPS61, {0x61, 0x23, 0x00, 0x01});
    // Here only STAT0 = 0x00 and STAT1 = 0x01 arrive; the other four read as 0, so only the STAT1
    // block with its antenna row is listed.
    ASSERT_NE(shortAnswer.List(kAPS61StatusBlocks), nullptr);
    EXPECT_EQ(Rows(*shortAnswer.List(kAPS61StatusBlocks)),
              Rows({{"STAT1:", kStat1}, {"", "Ошибка антенны"}}));
}

// Each pair is a row of the identification grid and its text. The answering address moves only the
// black keys: 71 to 74 land in rows 6 to 9 from 0xC0 and in rows 10 to 13 from 0xA1. Other values
// ignore the address. In the short-answer case, FF is padded with zero bytes to "FF000000" in row
// 13.
TEST(APS61Decoder, IdentificationRowsByAddress) {
    using Ident = std::vector<std::pair<int, std::string>>;
    // source is the address the answer comes from, given to the decoder next to the data.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint8_t source;
        Ident rows;
    } cases[] = {
        {"immobilizer code", {0x61, 0x53, 0x7E, 0x21}, 0xC0, {{0, "7E21"}}},
        {"working key", {0x61, 0x54, 0x04, 0x00, 0x02, 0x0A, 0x1B, 0x2C, 0x3D}, 0xC0,
         {{1, "Рабочий"}, {2, "0002"}, {3, "0A1B2C3D"}}},
        {"keys learnt", {0x61, 0x55, 0x04}, 0xC0, {{4, "4"}}},
        {"red key", {0x61, 0x70, 0xA1, 0xB2, 0xC3, 0xD4}, 0xC0, {{5, "A1B2C3D4"}}},
        {"black key 1 of the immobilizer", {0x61, 0x71, 1, 2, 3, 4}, 0xC0, {{6, "01020304"}}},
        {"black key 1 of the door module", {0x61, 0x71, 1, 2, 3, 4}, 0xA1, {{10, "01020304"}}},
        {"black key 2", {0x61, 0x72, 5, 6, 7, 8}, 0xC0, {{7, "05060708"}}},
        {"black key 2 of the door module", {0x61, 0x72, 5, 6, 7, 8}, 0xA1, {{11, "05060708"}}},
        {"black key 3", {0x61, 0x73, 5, 6, 7, 8}, 0xC0, {{8, "05060708"}}},
        {"black key 3 of the door module", {0x61, 0x73, 5, 6, 7, 8}, 0xA1, {{12, "05060708"}}},
        {"black key 4", {0x61, 0x74, 5, 6, 7, 8}, 0xC0, {{9, "05060708"}}},
        {"black key 4 of the door module", {0x61, 0x74, 5, 6, 7, 8}, 0xA1, {{13, "05060708"}}},
        // Values the door module is not asked for show as from the immobilizer.
        {"maker's data", {0x61, 0x93, 0x30, 0x39, 0x31, 0x32}, 0xA1, {{14, "30393132"}}},
        {"serial number", {0x61, 0x94, 0x00, 0x65, 0x43, 0x21}, 0xC0, {{15, "00654321"}}},
        {"short answer", {0x61, 0x74, 0xFF}, 0xA1, {{13, "FF000000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImmoChange change = Decoded(DecodeAPS61, c.data, c.source);
        // Only the rows of this answer change: the comparison is against the whole Ident, so no
        // other row may be filled.
        EXPECT_EQ(change.Ident, c.rows);
        // Identification answers add no status list.
        EXPECT_TRUE(change.Lists.empty());
    }
}

TEST(APS61Decoder, OnlyReadDataAnswersAreDecoded) {
    // None of these answers starts 61 xx with a status or identification identifier, and each must
    // leave the change empty: it is only logged, never shown.
    const std::vector<std::vector<uint8_t>> logged = {
        {0x71, 0x57}, {0x54, 0x00}, {0x51, 0x01}, {0xC2}, {0x7F, 0x31, 0x12},
        {0x58, 0x01, 0x00, 0xFF, 0xFF}, {0x70, 0x66, 0x01, 0x01},
    };
    for (const auto& data : logged) {
        SCOPED_TRACE(::testing::PrintToString(data));
        EXPECT_TRUE(Decoded(DecodeAPS61, data).Empty());
    }
    // The status blocks are shown from either address.
    const ImmoChange fromDoor = Decoded(DecodeAPS61, {0x61, 0x23, 0x01}, 0xA1);
    // With d2 = 0x01 from 0xA1, the list still starts with the STAT0 header, so the address does
    // not filter status answers.
    ASSERT_NE(fromDoor.List(kAPS61StatusBlocks), nullptr);
    EXPECT_EQ(fromDoor.List(kAPS61StatusBlocks)->front(), (ImmoRow{"STAT0:", kStat0}));
}
