// Chip-type table ("prgplus.lst") and the merge of the built-in catalogue.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "brennwin/catalogue.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;

namespace {

// One prgplus.lst row: class, algorithm, size, then 23 columns that are all 1 except the fourth,
// which is 8 (the tests read DataWidth 8 and ModelSupport 1 from them), then the name, the
// optional tail and CR LF.
std::string Line(int cls, int alg, int size, const std::string& name, const std::string& tail = "")
{
    std::ostringstream s;
    s << cls << ' ' << alg << ' ' << size;
    for (int i = 0; i < 23; ++i) s << ' ' << (i == 3 ? 8 : 1);
    s << ' ' << name;
    std::string r = s.str();
    return r + tail + "\r\n";
}

// Right-pads to w characters, 15 by default. "27C256" gets 9 spaces; a name already w or longer
// comes back unchanged.
std::string Pad(const std::string& n, std::size_t w = 15) { return n + std::string(w > n.size() ? w - n.size() : 0, ' '); }

}  // namespace

// Lines opening with 99 or 266 (0x10A, low byte 10) are skipped as comments. Sizes are given in
// KB, and types count from 1. Only classes 0 and 2 count as memory types here. The ATmega8 tail
// "93 07" fills the two signature fields.
TEST(TypeFile, ReadsTypesCommentsAndNames)
{
    const std::string text = "99 a comment line\r\n" + Line(0, 0, 32, Pad("27C256")) + Line(2, 1, 512, Pad("29F040")) +
                             "266 low byte 10 is a comment too\r\n" + Line(5, 27, 2, Pad("PIC16F84")) +
                             Line(6, 41, 8, Pad("ATmega8"), "93 07") + "\r\n\r\n";
    TypeTable t;
    const TypeFileResult r = ParseTypeFile(text, t);
    ASSERT_EQ(r.Status, TypeFileStatus::Ok);
    EXPECT_EQ(t.TypeCount, 4);          // the blank lines at the end give no extra type
    EXPECT_EQ(t.MemoryTypeCount, 2);
    EXPECT_EQ(t.At(1).Size, 32 * 1024);
    EXPECT_EQ(t.At(1).Name, Pad("27C256"));
    EXPECT_EQ(t.At(2).Algorithm, 1);
    EXPECT_EQ(t.At(4).AvrSignature2, "93");
    EXPECT_EQ(t.At(4).AvrSignature3, "07");
    EXPECT_EQ(t.At(1).DataWidth, 8);
    EXPECT_EQ(t.At(1).ModelSupport, 1);
}

TEST(TypeFile, Failures)
{
    TypeTable t;
    // An empty text and one holding only comments are both reported as Empty, not as a table of
    // zero types.
    EXPECT_EQ(ParseTypeFile("", t).Status, TypeFileStatus::Empty);
    EXPECT_EQ(ParseTypeFile("99 only a comment\r\n", t).Status, TypeFileStatus::Empty);
    // A line that starts with a letter is not a comment but a bad number, reported with its
    // 1-based line.
    const TypeFileResult bad = ParseTypeFile(Line(0, 0, 32, Pad("27C256")) + "a comment that starts with a letter\r\n", t);
    EXPECT_EQ(bad.Status, TypeFileStatus::BadNumber);
    EXPECT_EQ(bad.Line, 2);
    EXPECT_EQ(t.TypeCount, 0);          // a failed file leaves no half table
    EXPECT_EQ(LoadTypeFile("/nonexistent/prgplus.lst", t).Status, TypeFileStatus::NotFound);
    std::string many;
    // i runs from 0 to kMaxTypes, so kMaxTypes + 1 rows are built, one more than the table takes.
    for (int i = 0; i <= kMaxTypes; ++i) many += Line(0, 0, 1, Pad("T" + std::to_string(i)));
    EXPECT_EQ(ParseTypeFile(many, t).Status, TypeFileStatus::TooManyTypes);
}

// Two table types share the name 27C256 so that the merge has to pick one.
TEST(Catalogue, MergeInsertsMarkersAndFindsTypes)
{
    const std::string text = Line(0, 0, 32, Pad("27C256")) + Line(0, 0, 64, Pad("27C256")) +
                             Line(5, 27, 2, Pad("PIC16F84")) + Line(6, 41, 8, Pad("ATmega8"), "93 07");
    TypeTable t;
    ASSERT_EQ(ParseTypeFile(text, t).Status, TypeFileStatus::Ok);
    // Rows opening with ':' start a maker and '*' rows are comments. By the checks below, "@Atmel"
    // and "@PIC" each add an entry for the table's AVR or PIC type under the current maker, while
    // "@X" adds none, giving six entries in all.
    const std::vector<ChipRow> rows = {
        ":AMD                 ",
        "Am27C256    27C256      0 01 10 05",
        "* a comment",
        "Am27C999    NOSUCHTYPE  3 01",
        "@Atmel",
        ":Microchip",
        "@PIC",
        "A29001T     27C256      0 37 1A T",
        "HY2764      27C256      0    ",
        "@X",
    };
    std::vector<std::string> missing;
    Catalogue c;
    // The callback gets each catalogue type name the table lacks, as its 12-character column,
    // trailing blanks included.
    ASSERT_TRUE(MergeCatalogue(t, rows, c, [&](const std::string& n) { missing.push_back(n); }));
    ASSERT_EQ(c.MakerCount(), 2);
    EXPECT_EQ(c.MakerName(1), "AMD                 ");
    // A maker index past the last maker gives an empty name.
    EXPECT_EQ(c.MakerName(3), "");
    ASSERT_EQ(c.EntryCount(), 6);
    EXPECT_EQ(c.Entry(1).TypeIndex, 2);  // the last type with the name wins
    EXPECT_EQ(c.Entry(1).ThirdId, "05");
    // A row whose type is not in the table still becomes an entry, with index -1.
    EXPECT_EQ(c.Entry(2).TypeIndex, -1);
    EXPECT_EQ(missing, std::vector<std::string>{"NOSUCHTYPE  "});
    EXPECT_EQ(c.Entry(3).ChipName, "ATmega8     ");
    // The AVR entry's device id comes from the type's second signature field.
    EXPECT_EQ(c.Entry(3).MakerId, "1E");
    EXPECT_EQ(c.Entry(3).DeviceId, "93");
    EXPECT_EQ(c.Entry(3).Maker, 1);
    EXPECT_EQ(c.Entry(4).ChipName, "PIC16F84    ");
    EXPECT_EQ(c.Entry(4).MakerId, " ");
    EXPECT_EQ(c.Entry(4).Maker, 2);
    EXPECT_EQ(c.Entry(5).ThirdId, "T");
    // A short row keeps what its id columns hold, here two blanks and an empty device id.
    EXPECT_EQ(c.Entry(6).MakerId, "  ");
    EXPECT_EQ(c.Entry(6).DeviceId, "");
}

TEST(Catalogue, EmptyMergeFails)
{
    TypeTable t;
    ParseTypeFile(Line(0, 0, 32, Pad("27C256")), t);
    Catalogue c;
    // A maker and a comment give no chip entry, and a merge that yields no entries returns false.
    EXPECT_FALSE(MergeCatalogue(t, {":Maker", "* only a comment"}, c));
}

TEST(Catalogue, FlagDigits)
{
    struct Case { char flag; int low; int div; };
    for (const Case& k : {Case{'0', 0, 1}, Case{'1', 1, 1}, Case{'3', 1, 2}, Case{'4', 0, 4}, Case{'9', 1, 8},
                          Case{'6', -1, -1}, Case{'7', -1, -1}}) {
        // The flag is streamed with each check so that a failure names its digit; '6' and '7' give
        // -1 for both values.
        const FlagEffect e = FlagDigitEffect(k.flag);
        EXPECT_EQ(e.LowVoltage, k.low) << k.flag;
        EXPECT_EQ(e.SizeDivisor, k.div) << k.flag;
    }
}

// The shipped table: every type name the catalogue rows use, memory classes first in class
// order, every memory class present, facts that the operations rely on.
TEST(ShippedTypeTable, HoldsEveryCatalogueTypeInOrder)
{
    TypeTable t;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", t).Status, TypeFileStatus::Ok);
    const char* names[] = {
        "49F010", "49F020", "49F040", "24C02A", "24C02", "24C04", "24C08", "93C46", "93C56", "93C66", "93C86",
        "29F002", "29F040B", "29F200", "29F400", "29F800", "29F160", "2716", "2732A", "27C64", "27C128", "27C256",
        "27512", "27C512", "27C010", "27C1024", "27C020", "27C2048", "27C040", "27C4096", "27C080", "28F256", "28F512",
        "28F010", "28F020", "29F010", "29F010B", "29F100", "29F002N", "29F004", "29F008", "29F640x16", "49F016",
        "29FW160", "29FW320", "25VF512", "25VF080", "25VF320", "29F001", "29F001N", "29F040", "49F008", "29F320",
        "49LF004", "28C64", "28C64B", "28C256", "28C256B", "28C010", "28C040", "29C256", "29C512", "29C010", "29C020",
        "29C040", "45DB081", "45DB161", "29F512", "49F001", "49F001N", "49F002", "49F002N", "49F4096", "49F160",
        "i82802AB", "i82802AC", "AT89C51", "AT89C52", "AT89C55", "AT89C55WD", "AT89C51RC", "AT89C1051", "AT89C2051",
        "AT89C4051", "AT89S51", "AT89S52", "AT89S53", "AT89S8252", "24C01", "24C01A", "24C16", "24C32", "24C64",
        "24C128", "24C256", "24C512", "24C1024", "93C46B", "93C56B", "93C66B", "25C040", "25C080", "25C160", "25C320",
        "25C640", "25C128", "25C256", "25F320", "25F640", "29F020", "28F001BX-T", "28F001BX-B", "28F002BX-T",
        "28F002BX-B", "25F40", "27256", "25C020", "2764A", "27128A", "93C76", "28F004BX-B", "28F004BX-T", "28F200BX-B",
        "28F200BX-T", "28F400BX-B", "28F400BX-T", "28F800BX-B", "28F800BX-T", "28F640Bx16", "28F640Tx16", "8751H",
        "8751BH", "87C51", "87C51FA", "87C51FB", "8752BH", "87C52", "87C54", "87C58", "28F1000", "28F2000",
        "MPC89E515", "24C32A", "24C65", "PIC16F627", "PIC16F628", "PIC16F84", "PIC16F83", "PIC16F870", "PIC16F871",
        "PIC16F872", "PIC16F873", "PIC16F873A", "PIC16F874", "PIC16F874A", "PIC16F876", "PIC16F876A", "PIC16F877",
        "PIC16F877A", "28F008BX-B", "28F008BX-T", "87C51FC", "P89C58X2", "P89C60X2", "25LV010", "49LF002", "49LF008",
        "24C04A", "573RF2", "573RF4", "6116", "62C64", "K9F4008", "K9F6408", "28SF040", "25C512", "29FW800",
        "29FW640x16", "29GL256x16", "W27C256", "W27C512", "W27C010", "W27C020", "W27C040", "29EE512", "29EE010",
        "29EE011", "29EE020", "39SF512", "39SF010", "39SF020", "39SF040", "39F800", "39F160", "W29C020", "39V080",
        "W78E51", "W78E52", "W78E54", "W78E58", "W78E58B", "W78E516"};
    std::set<std::string> have;
    // Names are compared on their first 12 characters. Each expected name is padded with blanks to
    // 12, so "2716" matches only "2716" followed by blanks.
    for (int k = 1; k <= t.TypeCount; ++k) have.insert(t.At(k).Name.substr(0, 12));
    for (const char* n : names) {
        std::string key = n;
        key.resize(12, ' ');
        EXPECT_TRUE(have.count(key)) << n;
    }
    // Memory classes 0..4 first, ascending, each present; then PIC and AVR.
    std::vector<int> classes;
    // Runs of equal class collapse into one item, so matching {0..6} means each class forms a
    // single run in ascending order. Every type past MemoryTypeCount must also be class 5 or
    // above.
    for (int k = 1; k <= t.TypeCount; ++k) {
        const int c = t.At(k).Class;
        if (classes.empty() || classes.back() != c) classes.push_back(c);
        if (k > t.MemoryTypeCount) {
            EXPECT_GE(c, 5) << t.At(k).Name;
        }
    }
    EXPECT_EQ(classes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // Finds the first type whose name is n followed by a blank, so "27C256" does not match a
    // longer name starting with it. On a miss it records a failure and returns a default type, so
    // the checks after it still run.
    auto type = [&](const std::string& n) -> const ChipType& {
        for (int k = 1; k <= t.TypeCount; ++k)
            if (t.At(k).Name.substr(0, n.size()) == n && t.At(k).Name[n.size()] == ' ') return t.At(k);
        static ChipType none;
        ADD_FAILURE() << n;
        return none;
    };
    EXPECT_EQ(type("27C256").Size, 32768);
    EXPECT_EQ(type("27C4096").DataWidth, 16);
    EXPECT_EQ(type("24C02").Size / type("24C02").DataWidth, 256);   // 2 kbit = 256 bytes
    EXPECT_EQ(type("PIC16F877A").Size / 2, 8192);                     // 8K words
    EXPECT_EQ(type("PIC16F877A").DataWidth, 14);
    EXPECT_EQ(type("ATmega8").AvrSignature2 + type("ATmega8").AvrSignature3, "9307");
    EXPECT_EQ(type("ATmega128").Size, 128 * 1024);
    EXPECT_EQ(type("27C256").CanErase, 0);                           // UV-erased
    EXPECT_EQ(type("29F040").CanErase, 1);
    EXPECT_EQ(type("6116").CanTestRam, 1);
}
