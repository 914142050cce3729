// What every unit window shares without a window: fault tables and the rows
// of fault answers, the command box.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "karvel/engine/pattern/commandbox.h"
#include "karvel/engine/pattern/faulttable.h"

using namespace karvel;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<FaultLine>;

// A unit with two addresses, each with its table; the second has a group row.
const FaultTable kController({
    {0x91, 0x00, "B1100", "Короткое замыкание"},
    {0x93, 0x10, "B1310", "Замыкание на +12В"},
});
const FaultTable kModule({
    {0x90, 0x01, " B1001", "Неисправность в цепи", {"  - первая причина", "  - вторая причина"}},
    {0x90, 0xB5, " B10B5", "Неверная контрольная сумма"},
});
const FaultTables kTables({{0xA0, &kController}, {0xA1, &kModule}});

// A code row; the false flag marks it as not being a cause line.
FaultLine Row(const char* code, const char* text) {
    return {code, text, false};
}
// A cause line has no code and a true flag, and it follows the group row whose causes it lists.
FaultLine Cause(const char* text) {
    return {"", text, true};
}

}  // namespace

// The two top bits of hi pick the letter (00 P, 01 C, 10 B, 11 U), the next two bits give the
// first digit, and the rest are hex: 0x56 is 01 01 0110, so 0x56 0x21 gives C1621.
TEST(FaultTable, J2012FormOfTheCodeBytes) {
    const struct {
        uint8_t hi, lo;
        const char* code;
    } cases[] = {{0x91, 0x00, "B1100"}, {0x90, 0x9A, "B109A"}, {0x56, 0x21, "C1621"},
                 {0x01, 0x02, "P0102"}, {0xC0, 0x01, "U0001"}, {0xFF, 0xFF, "U3FFF"}};
    for (const auto& c : cases) EXPECT_EQ(J2012Code(c.hi, c.lo), c.code);
}

// The first byte of an answer is not read as a code and the second is the entry count; codes found
// in no table show as the four hex digits of the two bytes.
TEST(FaultTable, RowsOfAFaultAnswer) {
    FaultListForm two;                 // entries of two bytes
    FaultListForm three;
    three.EntrySize = 3;               // code and status byte
    FaultListForm immo;
    // The count byte decides here: it is zero, so the trailing 0x91 0x00 gives no row and only
    // this text shows.
    immo.NoFaults = "Нет ошибок";
    const struct {
        const char* name;
        Bytes data;
        uint8_t source;
        const FaultListForm& form;
        Lines rows;
    } cases[] = {
        {"two codes of the controller", {0x53, 0x02, 0x91, 0x00, 0x93, 0x10}, 0xA0, two,
         {Row("B1100", "Короткое замыкание"), Row("B1310", "Замыкание на +12В")}},
        {"a code in no table", {0x53, 0x01, 0x91, 0x58}, 0xA0, two, {Row("9158", "Неизвестная ошибка")}},
        {"the other address's table", {0x53, 0x01, 0x91, 0x00}, 0xA1, two, {Row("9100", "Неизвестная ошибка")}},
        {"an address without a table", {0x53, 0x01, 0x91, 0x00}, 0xC0, two, {Row("9100", "Неизвестная ошибка")}},
        {"no entries", {0x53, 0x00}, 0xA0, two, {Row("Ошибок нет", "")}},
        {"no entries, immobilizer text", {0x58, 0x00, 0x91, 0x00}, 0xA0, immo, {Row("Нет ошибок", "")}},
        {"a group row and its causes", {0x57, 0x02, 0x90, 0x01, 0x20, 0x90, 0xB5, 0x20}, 0xA1, three,
         {Row(" B1001", "Неисправность в цепи"), Cause("  - первая причина"), Cause("  - вторая причина"),
          Row(" B10B5", "Неверная контрольная сумма")}},
        // Counts are bounded by the bytes received.
        {"count beyond the bytes", {0x53, 0x03, 0x91, 0x00, 0x93}, 0xA0, two, {Row("B1100", "Короткое замыкание")}},
        {"count without one whole entry", {0x53, 0x02, 0x91}, 0xA0, two, {}},
        {"count only", {0x53}, 0xA0, two, {Row("Ошибок нет", "")}},
        {"nothing", {}, 0xA0, two, {Row("Ошибок нет", "")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For picks the table by the source address, so the same bytes read as B1100 under 0xA0
        // but as an unknown code under 0xA1.
        EXPECT_EQ(FaultLines(c.data.data(), int(c.data.size()), c.form, kTables.For(c.source)), c.rows);
    }
}

// With entry size 3 the bytes after the count are 91 00 00 | 93; the cut second entry is filled
// with zeros to 93 00, and the third, absent entirely, becomes 00 00.
TEST(FaultTable, EntriesMissingFromTheAnswerMayShowAsZero) {
    // The engine's form: the announced entries all get a row.
    FaultListForm form;
    form.EntrySize = 3;
    form.ZeroFillMissing = true;
    const Bytes data{0x58, 0x03, 0x91, 0x00, 0x00, 0x93};
    const Lines rows = FaultLines(data.data(), int(data.size()), form, &kController);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], Row("B1100", "Короткое замыкание"));
    // kController has 0x93 only with 0x10, so 0x93 0x00 finds no row.
    EXPECT_EQ(rows[1], Row("9300", "Неизвестная ошибка"));
    EXPECT_EQ(rows[2], Row("0000", "Неизвестная ошибка"));
}

// Find looks through rows in order, so the duplicate 0x90 0x01 later in the list is never reached.
TEST(FaultTable, FirstRowOfACodeWins) {
    const FaultTable t({{0x90, 0x01, "A", "first"}, {0x10, 0x00, "B", "other"}, {0x90, 0x01, "C", "second"}});
    ASSERT_NE(t.Find(0x90, 0x01), nullptr);
    EXPECT_STREQ(t.Find(0x90, 0x01)->Code, "A");
    EXPECT_EQ(t.Find(0x90, 0x02), nullptr);
    // Without a table a code falls back to four zero-padded hex digits, so 0x0A 0xBC gives 0ABC.
    EXPECT_EQ(FaultLineOf(nullptr, 0x0A, 0xBC), Row("0ABC", "Неизвестная ошибка"));
}

TEST(CommandBox, APressDuringItsSendWaitsForTheNextCycle) {
    struct Commands {
        int32_t FaultCommand = 0;
        int32_t ActuatorOnCommand = 0;
    };
    TCommandBox<Commands> box;
    box.Set(&Commands::FaultCommand, 1);
    box.Set(&Commands::FaultCommand, 2);   // a second press before the cycle replaces the first
    box.Set(&Commands::ActuatorOnCommand, 3);
    // Take returns the latest value, 2, and clears the field to zero.
    EXPECT_EQ(box.Take(&Commands::FaultCommand), 2);
    // Pressed again while the thread sends the command it took: kept.
    box.Set(&Commands::FaultCommand, 1);
    EXPECT_EQ(box.Get().FaultCommand, 1);
    EXPECT_EQ(box.Take(&Commands::FaultCommand), 1);
    // The previous Take cleared the field, so no press is pending.
    EXPECT_EQ(box.Take(&Commands::FaultCommand), 0);
    // Taking one field leaves the other fields untouched.
    EXPECT_EQ(box.Get().ActuatorOnCommand, 3);
    box.Update([](Commands& c) { c.FaultCommand = 4; });
    // Reset zeroes every field, dropping the 4 that Update stored.
    box.Reset();
    EXPECT_EQ(box.Get().FaultCommand, 0);
    EXPECT_EQ(box.Get().ActuatorOnCommand, 0);
}
