// The АПС6 decoder on tables of answers: identification rows, status flags,
// the two fault lists built from status bits, the state of an input or
// output, and answers that change nothing.
#include <gtest/gtest.h>

#include "karvel/modules/AnswerAPS6.h"
#include "tests/karvel/modules/immo_answers.h"

using namespace karvel;
using immotest::Decoded;
using immotest::Rows;

namespace {

// The single row a fault list holds when no bit gives a code: the words sit in the code column and
// the text column stays empty.
const ImmoList kNoFaults = {{"Нет ошибок", ""}};

// One answer to decode, the name shown by SCOPED_TRACE when a check fails, and the current and
// stored lists expected from it.
struct ListCase {
    const char* name;
    std::vector<uint8_t> data;   // the answer's data, 58 ...
    ImmoList current, stored;
};

}  // namespace

TEST(APS6Decoder, FaultListsFromTheStatusBits) {
    const char* stage = "Этап идентификации транспондера, где произошла ошибка:";
    // In these cases, byte 4 feeds the current list and byte 3 the stored list from one code
    // table: bit 7 gives 6001 in either list, and 0x80 in byte 3 of the short answer shows this.
    // In a stored list, the codes come first. A blank row then parts them from the stage heading
    // and its stage, and a further blank row comes before the learning rows. With no code, the
    // blank row before the stage is dropped.
    const ListCase cases[] = {
        {"no faults", {0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kNoFaults, kNoFaults},
        {"two current faults, bit 7 first",
         {0x58, 0x02, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00},
         {{" 6001", "Иммобилайзер не снят с охраны"}, {" 6002", "Нет транспондера в замке зажигания"}},
         kNoFaults},
        {"stored: bit 0 is 6010",
         {0x58, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
         kNoFaults,
         {{" 6010", "Иммобилайзер определил ошибку информации о состоянии системы"}}},
        {"identification fault with its stage",
         {0x58, 0x01, 0x00, 0x00, 0x00, 0x81, 0x00, 0x00},
         kNoFaults,
         {{" 6011", "В заключительной сессии идентификации контроллер выдал признак ошибки"},
          {"", ""},
          {"", stage},
          {"", "- процедура идентификации"}}},
        {"stage bits alone: no code, the first row left out",
         {0x58, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00},
         kNoFaults,
         {{"Нет ошибок", ""}, {"", stage}, {"", "- чтение первого байта пароля"}}},
        {"every byte: stored, identification, learning, waiting",
         {0x58, 0x05, 0x00, 0x22, 0x00, 0x18, 0x81, 0x03},
         kNoFaults,
         {{" 6003", "Контроллер не запросил у иммобилайзера разрешение на запуск"},
          {" 6007", "Иммобилайзер определил ошибку хранения красного ключа"},
          {" 6014", "Иммобилайзер обнаружил неформатированный транспондер"},
          {" 6015", "Иммобилайзер обнаружил неисправность цепи антенны"},
          {"", ""},
          {"", stage},
          {"", "- чтение идентификатора"},
          {"", ""},
          {"", "Этап процедуры обучения"},
          {"", "Процедура обучения начата"},
          {"", "В качестве пароля системы используется старый пароль"},
          {"", "Началась запись пароля системы в красный ключ"},
          {"", "Иммобилайзер ждет сеанса обучения с контроллером"}}},
        {"waiting bits alone share row 0 with \"Нет ошибок\"",
         {0x58, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFE},
         kNoFaults,
         {{"Нет ошибок", "Началась запись пароля системы в красный ключ"}}},
        // Bytes past the answer read 0: a short answer builds its lists from zeros.
        {"short answer", {0x58, 0x01, 0x00, 0x80}, kNoFaults, {{" 6001", "Иммобилайзер не снят с охраны"}}},
    };
    // Every fault answer must yield both lists, even "Нет ошибок" ones, and must leave the
    // identification rows and the state untouched. A decoder that filled Ident or State from a
    // 0x58 answer would fail here.
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ImmoChange change = Decoded(DecodeAPS6, c.data);
        // ASSERT rather than EXPECT, because the next two lines dereference these pointers.
        ASSERT_NE(change.List(kAPS6CurrentFaults), nullptr);
        ASSERT_NE(change.List(kAPS6StoredFaults), nullptr);
        EXPECT_EQ(Rows(*change.List(kAPS6CurrentFaults)), Rows(c.current));
        EXPECT_EQ(Rows(*change.List(kAPS6StoredFaults)), Rows(c.stored));
        EXPECT_TRUE(change.Ident.empty());
        EXPECT_FALSE(change.State);
    }
}

// Flags come from byte 2 of a 0x61 0x23 answer. Each set bit that has a text gives one row, with
// an empty code and text that starts with a space. No shown bit gives the single row " Нет
// данных". Both 0x00 and 0x80 give that row, since bit 7 has no text. Both 0x05 (bits 0 and 2) and
// 0x48 (bits 3 and 6) give two rows.
TEST(APS6Decoder, StatusFlags) {
    const struct {
        uint8_t d2;
        std::vector<std::string> texts;
    } cases[] = {
        {0x00, {" Нет данных"}},
        {0x05, {" Иммобилайзер имеет в памяти сохраненный код", " Иммобилайзер снят с охраны своим ключом"}},
        {0x80, {" Нет данных"}},   // bit 7 is not shown
        {0x48,
         {" Иммоб. ждет сеанс обучения в текущей процедуре обучения", " Иммобилайзер обучен двум черным ключам"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.d2));
        const ImmoChange change = Decoded(DecodeAPS6, {0x61, 0x23, c.d2});
        // A flags answer makes exactly one list, so it must not also emit fault lists.
        ASSERT_EQ(change.Lists.size(), 1u);
        const ImmoList* flags = change.List(kAPS6StatusFlags);
        ASSERT_NE(flags, nullptr);
        ASSERT_EQ(flags->size(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ((*flags)[i].Code, "");
            EXPECT_EQ((*flags)[i].Text, c.texts[i]);
        }
    }
}

// The byte after 0x61 picks the identification row. A key answer (0x54) fills rows 1 to 3 from one
// answer. The type is read from byte 2, then two bytes are shown as four hex digits and four bytes
// as eight. Other fields print each byte as two uppercase hex digits, even the 0x93 bytes that are
// ASCII digits. The 0x55 count is the one printed in decimal: 0x0C gives "12". An identifier with
// no row (0x73) yields nothing.
TEST(APS6Decoder, IdentificationRows) {
    using Ident = std::vector<std::pair<int, std::string>>;
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        Ident rows;
    } cases[] = {
        {"immobilizer code", {0x61, 0x53, 0x5A, 0x3C}, {{0, "5A3C"}}},
        {"working key", {0x61, 0x54, 0x06, 0x00, 0x01, 0x1F, 0x2E, 0x3D, 0x4C},
         {{1, "Рабочий"}, {2, "0001"}, {3, "1F2E3D4C"}}},
        {"learning key", {0x61, 0x54, 0x00, 0xAB, 0xCD, 0, 0, 0, 1}, {{1, "Обучающий"}, {2, "ABCD"}, {3, "00000001"}}},
        {"key not determined", {0x61, 0x54, 0x02, 0, 0, 0, 0, 0, 0}, {{1, "Не определен"}, {2, "0000"}, {3, "00000000"}}},
        // No bit that names a key type: the key type cell is left as it is.
        {"no key type", {0x61, 0x54, 0x01, 0x12, 0x34, 0, 0, 0, 0}, {{2, "1234"}, {3, "00000000"}}},
        {"keys learnt in decimal", {0x61, 0x55, 0x0C}, {{4, "12"}}},
        {"red key", {0x61, 0x70, 0xA1, 0xB2, 0xC3, 0xD4}, {{5, "A1B2C3D4"}}},
        {"black key 1", {0x61, 0x71, 1, 2, 3, 4}, {{6, "01020304"}}},
        {"black key 2", {0x61, 0x72, 1, 2, 3, 4}, {{7, "01020304"}}},
        {"maker's data", {0x61, 0x93, 0x30, 0x37, 0x31, 0x31}, {{8, "30373131"}}},
        {"serial number", {0x61, 0x94, 0x00, 0x12, 0x34, 0x56}, {{9, "00123456"}}},
        // Bytes past the answer read 0.
        {"short key answer", {0x61, 0x54}, {{1, "Обучающий"}, {2, "0000"}, {3, "00000000"}}},
        {"identifier the window does not show", {0x61, 0x73, 1, 2, 3, 4}, {}},
    };
    // Identification answers never build lists, so Lists must stay empty whatever the rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImmoChange change = Decoded(DecodeAPS6, c.data);
        EXPECT_EQ(change.Ident, c.rows);
        EXPECT_TRUE(change.Lists.empty());
    }
}

// For a 0x70 answer, the byte after 0x70 picks the input or output and its wording, and the last
// byte picks the state: 1 is the "on" word and 0 the "off" word. Any other value, such as 2,
// leaves State unset. The same value 1 reads "Включено", "Есть сигнал" or "Закрыта" depending on
// the item. Answers that echo an actuator command, clear faults, refuse a request or close the
// session must change nothing.
TEST(APS6Decoder, StateOfAnInputOrOutputAndAnswersThatChangeNothing) {
    const struct {
        std::vector<uint8_t> data;
        std::optional<std::string> state;
    } cases[] = {
        {{0x70, 0x66, 0x01, 0x01}, "Включено"},
        {{0x70, 0x66, 0x01, 0x00}, "Выключено"},
        {{0x70, 0x62, 0x01, 0x01}, "Есть сигнал"},
        {{0x70, 0x62, 0x01, 0x00}, "Нет сигнала"},
        {{0x70, 0x65, 0x01, 0x01}, "Закрыта"},
        {{0x70, 0x64, 0x01, 0x00}, "Открыта"},
        {{0x70, 0x67, 0x01, 0x01}, "Включены"},
        {{0x70, 0x51, 0x01, 0x00}, "Выключен"},
        {{0x70, 0x50, 0x01, 0x01}, "Включены"},
        {{0x70, 0x54, 0x01, 0x01}, "Включен"},
        {{0x70, 0x66, 0x01, 0x02}, std::nullopt},         // neither state
        {{0x70, 0x66}, "Выключено"},                      // short: the state byte reads 0
        {{0x70, 0x52, 0x06, 0x01}, std::nullopt},         // an actuator's answer
        {{0x70, 0x57, 0x00}, std::nullopt},
        {{0x54, 0x00}, std::nullopt},                     // faults cleared
        {{0x7F, 0x18, 0x11}, std::nullopt},               // negative answer
        {{0xC2}, std::nullopt},                           // stopCommunication
    };
    for (const auto& c : cases) {
        // These cases carry no name, so the trace prints the answer bytes themselves.
        SCOPED_TRACE(::testing::PrintToString(c.data));
        const ImmoChange change = Decoded(DecodeAPS6, c.data);
        EXPECT_EQ(change.State, c.state);
        EXPECT_TRUE(change.Ident.empty());
        EXPECT_TRUE(change.Lists.empty());
    }
}
