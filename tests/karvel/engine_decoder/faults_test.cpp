// Fault codes: the rows of the fault grid for an answer 58, per type.
#include <set>
#include <string>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

// Hands DecodeFaultAnswer the received-payload view of the buffer, so each check gets the grid
// rows for one answer 58 read with one controller type.
std::vector<GridRow> Decode(const Bytes& b, int type) { return DecodeFaultAnswer(b.P(), type); }

// A code in the table of the given type is shown as "P" plus four hex digits with that table's
// text; a code not in it is shown bare with the unknown-fault text. For example, C0 01 gives
// "PC001" for type 33 but "C001" for type 7, and the same P0102 carries different texts for types
// 1 and 3.
TEST(Faults, OneCodePerTypeAndTable) {
    struct Case { int type; uint8_t hi, lo; const char* code; const char* text; };
    const Case cases[] = {
        {1, 0x01, 0x02, "P0102", "Низкий уровень сигнала с датчика расхода воздуха"},
        {3, 0x01, 0x02, "P0102", "Датчик массового расхода воздуха, низкий уровень выходного сигнала"},
        {12, 0x03, 0x00, "P0300", "Обнаружены случайные или множественные пропуски воспламенения"},
        {29, 0x03, 0x00, "P0300", "Обнаружены случайные или множественные пропуски зажигания"},
        {8, 0x06, 0x50, "P0650", "Неисправность цепи лампы «Check engine»"},
        {9, 0x14, 0x10, "P1410", "Цепь управления клапаном продувки адсорбера. Замыкание на +12В, обрыв."},
        {2, 0x16, 0x00, "P1600", "Нет связи с иммобилизатором"},
        {11, 0x16, 0x22, "P1622", "Ошибка EEPROM"},
        {5, 0x00, 0x30, "P0030", "Нагреватель ДК до нейтрализатора, обрыв цепи управления"},
        {31, 0x15, 0x70, "P1570", "Иммобилизатор, нет положительного ответа или обрыв цепи"},
        {32, 0x21, 0x76, "P2176", " Привод дроссельной заслонки: не произведена адаптация привода"},
        {33, 0xC0, 0x01, "PC001", "Неисправность информационной CAN-шины"},
        // A code of the other table is not found.
        {7, 0xC0, 0x01, "C001", "Неизвестная ошибка"},
        {10, 0x16, 0x00, "1600", "Неизвестная ошибка"},
        {1, 0x12, 0x34, "1234", "Неизвестная ошибка"},
        // Texts of table B that depend on the type.
        {14, 0x01, 0x22, "P0122", "Датчик положения дроссельной заслонки 1, низкий уровень выходного сигнала"},
        {5, 0x01, 0x22, "P0122", "Датчик положения дроссельной заслонки, низкий уровень выходного сигнала"},
        {33, 0x01, 0x23, "P0123", "Датчик положения дроссельной заслонки 1, высокий уровень выходного сигнала"},
        {4, 0x01, 0x23, "P0123", "Датчик положения дроссельной заслонки, высокий уровень выходного сигнала"},
        {33, 0x06, 0x16, "P0616", "Ошибка внешнего ПЗУ блока управления (ROM2)"},
        {6, 0x06, 0x16, "P0616", "Цепь управления реле стартера, замыкание на массу"},
        {33, 0x06, 0x17, "P0617", "Ошибка внешнего ПЗУ блока управления (ROM3)"},
        {13, 0x06, 0x17, "P0617", "Цепь управления реле стартера, замыкание на +12В"},
        {33, 0x06, 0x18, "P0618", "Ошибка внешнего ПЗУ блока управления (ROM4)"},
        {30, 0x06, 0x18, "P0618", "Неизвестная ошибка"},
    };
    for (const Case& c : cases) {
        // The count byte 0x01 announces one entry of three bytes: hi, lo and a third byte (0xE0
        // here) that the expected row does not depend on.
        const auto rows = Decode(Bytes{0x58, 0x01, c.hi, c.lo, 0xE0}, c.type);
        // One row per announced entry, so a single case can never hide a second, stray row.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Code, c.code) << "type " << c.type;
        EXPECT_EQ(rows[0].Text, c.text) << "type " << c.type << " " << c.code;
    }
}

// A zero count yields only the "no faults" row with an empty text. The second call shows that
// entry bytes lying behind a zero count are ignored.
TEST(Faults, EmptyAnswerIsOneRowThatReplacesOldRows) {
    EXPECT_EQ(Decode(Bytes{0x58, 0x00}, 1), (std::vector<GridRow>{{"Ошибок нет", ""}}));
    EXPECT_EQ(Decode(Bytes{0x58, 0x00, 0x01, 0x02, 0x00}, 33), (std::vector<GridRow>{{"Ошибок нет", ""}}));
}

// Entries are three bytes each; the third byte differs between the first and last entry (00
// against 20), yet their rows are equal. Equal codes are neither merged nor sorted.
TEST(Faults, RowsInAnswerOrderAndDuplicatesKept) {
    const auto rows = Decode(Bytes{0x58, 0x03, 0x05, 0x63, 0x00, 0x01, 0x02, 0xFF, 0x05, 0x63, 0x20}, 8);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Code, "P0563");
    EXPECT_EQ(rows[1].Code, "P0102");
    EXPECT_EQ(rows[2], rows[0]);
}

TEST(Faults, CountNeverReadsPastThePayload) {
    // Four announced, two received: the rest are "0000". Bytes behind the
    // received ones (left from an earlier answer) are not read.
    Bytes b{0x58, 0x04, 0x01, 0x02, 0x00, 0x01, 0x03, 0x00};
    // These two bytes lie past the eight that were received. If the decoder read them, row 2 would
    // not be "0000".
    b.data[8] = 0x01;
    b.data[9] = 0x17;
    const auto rows = Decode(b, 1);
    // The announced count, not the received length, sets the number of rows.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Code, "P0103");
    // Missing entries decode as hi = lo = 0, and code 0000 is shown without "P" and with the
    // unknown-fault text.
    EXPECT_EQ(rows[2], (GridRow{"0000", "Неизвестная ошибка"}));
    EXPECT_EQ(rows[3], (GridRow{"0000", "Неизвестная ошибка"}));
    // The largest count over a full-length answer: 255 rows, entries past the
    // 255 bytes received read as zero, nothing past the 500-byte copy is touched.
    uint8_t full[kPayloadSize];
    for (auto& x : full) x = 0x01;
    full[0] = 0x58;
    full[1] = 0xFF;
    // Only 255 bytes count as received. Entry i starts at byte 2 + 3i, so entry 254 would begin at
    // byte 764, far beyond the array.
    const auto many = DecodeFaultAnswer(Payload(full, 255), 1);
    ASSERT_EQ(many.size(), 255u);
    // Entry 83 spans bytes 251 to 253, all received, so 01 01 shows as "0101" (not in type 1's
    // table). Entry 84's hi is byte 254 and its lo is byte 255, which reads as zero.
    EXPECT_EQ(many[83].Code, "0101");     // bytes 251, 252 were received
    EXPECT_EQ(many[84].Code, "0100");     // byte 254 received, byte 255 not
    EXPECT_EQ(many[254].Code, "0000");
}

// Table A is checked through type 1 and table B through type 5. Each table must be strictly
// ascending by hi << 8 | lo, and each entry must be shown by FaultRow as "P%04X" (Hi 0x01, Lo 0x02
// → 0x0102 → "P0102").
TEST(FaultTables, CodesAreOrderedUniqueAndShownAsP) {
    const std::set<std::string> onlyA = {"P0263", "P0266", "P0269", "P0272", "P0325", "P1171",
                                         "P1172", "P1500", "P1600", "P1620", "P1621", "P1622"};
    struct Case { const std::vector<FaultEntry>* table; size_t rows; int type; };
    const Case cases[] = {{&FaultTableA(), 75, 1}, {&FaultTableB(), 198, 5}};
    std::set<unsigned> codesA, codesB;
    for (const Case& c : cases) {
        ASSERT_EQ(c.table->size(), c.rows);
        unsigned prev = 0;
        for (size_t i = 0; i < c.table->size(); ++i) {
            const FaultEntry& e = (*c.table)[i];
            const unsigned code = unsigned(e.Hi) << 8 | e.Lo;
            // The first entry has no predecessor to compare with.
            if (i) {
                EXPECT_GT(code, prev);
            }
            prev = code;
            (c.table == &FaultTableA() ? codesA : codesB).insert(code);
            const GridRow row = FaultRow(c.type, e.Hi, e.Lo);
            char want[8];
            std::snprintf(want, sizeof want, "P%04X", code);
            EXPECT_EQ(row.Code, want);
            // Code 0x0618 is exempt from the text check; the type 30 case above shows it then
            // reads as the unknown-fault text.
            if (code != 0x0618) {
                ASSERT_NE(e.Text, nullptr) << want;
                EXPECT_NE(std::string(e.Text), "") << want;
            }
        }
    }
    // Table A's 75 unique codes split into 63 that also appear in B and 12 that don't; each of
    // those 12 must be in onlyA, which also holds 12, so the two sets match exactly.
    size_t common = 0;
    for (unsigned c : codesA) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "P%04X", c);
        if (codesB.count(c)) {
            ++common;
        } else {
            EXPECT_TRUE(onlyA.count(shown)) << shown;
        }
    }
    EXPECT_EQ(common, 63u);
    // Type 7 gets table A, type 32 table B, and type 17 an empty table, so no code is found for
    // type 17.
    EXPECT_EQ(FaultTableFor(7).size(), 75u);
    EXPECT_EQ(FaultTableFor(32).size(), 198u);
    EXPECT_TRUE(FaultTableFor(17).empty());
}

}  // namespace
}  // namespace karvel::test
