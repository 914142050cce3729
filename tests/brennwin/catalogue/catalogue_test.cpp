// The merged catalogue against its expected contents, the supported-chip lists, the AVR
// table against avrdude's part list, adapters and identification.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "brennwin/chipid.h"
#include "brennwin/chiplists.h"
#include "tests/brennwin/engine_rig.h"

using namespace brenn;

namespace {

// Each line missing its CR is recorded as a test failure, and the CR is removed before storing. A
// file that cannot be opened yields no lines.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string l;
    while (std::getline(in, l)) {
        EXPECT_TRUE(!l.empty() && l.back() == '\r') << path << ": line without CR LF";
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
    }
    return out;
}

// Only trailing blanks are removed, so padded fixed-width names compare by content while leading
// blanks stay.
std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

TEST(Catalogue, MakersRowsMarkersCountsAndFlagsAsWrittenToTheLists)
{
    brenntest::EngineRig rig;
    const Catalogue& cat = rig.core.catalogue;
    ASSERT_TRUE(rig.core.TableLoaded);
    // The message after << is evaluated only on failure, when boxes is not empty.
    EXPECT_TRUE(rig.boxes.empty()) << rig.boxes.front();  // every row's type exists
    const auto& rows = BuiltInCatalogue();
    ASSERT_EQ(rows.size(), 1959u);
    EXPECT_EQ(BuiltInCatalogueFirstPart(), 1479u);
    EXPECT_EQ(cat.MakerCount(), 58);
    EXPECT_EQ(cat.MakerName(1), "ACTRANS             ");
    EXPECT_EQ(cat.MakerName(15), "Fairchild Semiconduc");
    EXPECT_EQ(cat.MakerName(58), "Xicor               ");

    // The lists the program writes give the chips back in catalogue order.
    ASSERT_TRUE(WriteShList(rig.dir.Path(), cat));
    std::vector<std::string> names;
    int headers = 0;
    for (const std::string& l : ReadLines(rig.dir.Path() + "/shlist.lst")) {
        // The entry count follows the 14 characters of "Total device: ".
        if (l.rfind("Total device: ", 0) == 0) {
            EXPECT_EQ(std::stoi(l.substr(14)), cat.EntryCount());
            continue;
        }
        // Lines opening with eight blanks are maker headers and are counted, not read as names.
        if (l.rfind(std::string(8, ' '), 0) == 0) { ++headers; continue; }
        // Names stand 17 characters apart, each in the first 12 of its column. For a 40-character
        // line, names are read at 0 and 17 but not at 34, since 34 + 12 > 40.
        for (std::size_t p = 0; p + 12 <= l.size(); p += 17) names.push_back(Trim(l.substr(p, 12)));
    }
    EXPECT_EQ(headers, 58);
    ASSERT_EQ(static_cast<int>(names.size()), cat.EntryCount());

    // Chip rows (not inserted types): per-type counts and flag totals.
    std::map<std::string, int> perType;
    std::vector<std::string> firstUse;
    std::map<int, int> perMaker;
    std::map<char, int> flags;
    int chipRows = 0, inserted = 0;
    std::size_t rowIndex = 0;
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        const CatalogueEntry& en = cat.Entry(e);
        ASSERT_EQ(Trim(en.ChipName), names[static_cast<std::size_t>(e - 1)]);
        ASSERT_TRUE(rig.core.types.Valid(en.TypeIndex)) << en.ChipName;
        while (rowIndex < rows.size() && (rows[rowIndex][0] == ':' || rows[rowIndex][0] == '@')) ++rowIndex;
        // An entry counts as inserted in any of three cases: the raw rows are used up; the next
        // raw row's first 12 characters name another chip; or a class 5 or 6 entry with a maker id
        // meets a raw row whose second 12-character field differs from its type's name. Inserted
        // entries leave rowIndex where it is.
        const bool isInserted = rowIndex >= rows.size() || rows[rowIndex].substr(0, 12) != std::string_view(en.ChipName).substr(0, 12) ||
                                (rig.core.types.At(en.TypeIndex).Class >= 5 && en.MakerId != "" &&
                                 rows[rowIndex].size() >= 24 &&
                                 Trim(std::string(rows[rowIndex].substr(12, 12))) != Trim(rig.core.types.At(en.TypeIndex).Name.substr(0, 12)));
        if (isInserted) { ++inserted; continue; }
        ++rowIndex;
        ++chipRows;
        ++perMaker[en.Maker];
        const std::string typeName = Trim(rig.core.types.At(en.TypeIndex).Name.substr(0, 12));
        // The post-increment yields the old count, so a type enters firstUse only on its first
        // appearance.
        if (perType[typeName]++ == 0) firstUse.push_back(typeName);
        ++flags[en.Flag];
    }
    EXPECT_EQ(chipRows, 1899);
    int pic = 0, avr = 0;
    // Inserted entries must number exactly the class 5 and 6 types that follow the memory types.
    for (int k = rig.core.types.MemoryTypeCount + 1; k <= rig.core.types.TypeCount; ++k) {
        pic += rig.core.types.At(k).Class == 5;
        avr += rig.core.types.At(k).Class == 6;
    }
    EXPECT_EQ(inserted, pic + avr);
    const std::map<char, int> expectFlags = {{'0', 1251}, {'1', 357}, {'2', 88}, {'3', 53}, {'4', 60},
                                             {'5', 52}, {'7', 1}, {'8', 27}, {'9', 10}};
    EXPECT_EQ(flags, expectFlags);
    // Every type with its row count, in order of first use.
    std::ifstream countsFile(std::string(TEST_DATA_DIR) + "/type_counts.txt");
    ASSERT_TRUE(countsFile) << "type_counts.txt";
    std::vector<std::string> expectOrder;
    std::string line;
    while (std::getline(countsFile, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The count is whatever follows the last blank, so type names may contain blanks: "A B 7"
        // gives type "A B" with count 7.
        const auto blank = line.rfind(' ');
        const std::string t = line.substr(0, blank);
        expectOrder.push_back(t);
        EXPECT_EQ(perType[t], std::stoi(line.substr(blank + 1))) << t;
    }
    EXPECT_EQ(firstUse, expectOrder);

    std::ifstream makersFile(std::string(TEST_DATA_DIR) + "/maker_counts.txt");
    ASSERT_TRUE(makersFile) << "maker_counts.txt";
    std::map<int, int> expectMakers;
    while (std::getline(makersFile, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        int maker = 0, count = 0;
        in >> maker >> count;
        expectMakers[maker] = count;
    }
    EXPECT_EQ(perMaker, expectMakers);
    EXPECT_EQ(static_cast<int>(perType.size()), 202);
}

TEST(Catalogue, MarkersInsertPicTypesInMicrochipAndAvrTypesAtTheEndOfAtmel)
{
    brenntest::EngineRig rig;
    const Catalogue& cat = rig.core.catalogue;
    // The first class 6 entry with id "1E" and the first class 5 entry with id " " are found; the
    // entry just before each shows where its marker placed it.
    int firstAvr = 0, firstPic = 0;
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        const ChipType& t = rig.core.types.At(cat.Entry(e).TypeIndex);
        if (!firstAvr && t.Class == 6 && cat.Entry(e).MakerId == "1E") firstAvr = e;
        if (!firstPic && t.Class == 5 && cat.Entry(e).MakerId == " ") firstPic = e;
    }
    ASSERT_GT(firstAvr, 0);
    EXPECT_EQ(cat.MakerName(cat.Entry(firstAvr).Maker), "Atmel               ");
    EXPECT_EQ(Trim(cat.Entry(firstAvr - 1).ChipName), "AT26DF0641");
    ASSERT_GT(firstPic, 0);
    EXPECT_EQ(cat.MakerName(cat.Entry(firstPic).Maker), "Microchip           ");
    EXPECT_EQ(Trim(cat.Entry(firstPic - 1).ChipName), "25C640");
}

// Signatures and flash sizes of the AVR types against avrdude's part list.
TEST(Catalogue, AvrSignaturesAndSizesMatchAvrdudeParts)
{
    std::ifstream in(AVRDUDE_CONF);
    // Without avrdude's configuration file the test is skipped, not failed.
    if (!in) GTEST_SKIP() << "avrdude.conf not installed";
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string conf = ss.str();
    TypeTable table;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", table).Status, TypeFileStatus::Ok);
    int checked = 0;
    for (int k = 1; k <= table.TypeCount; ++k) {
        const ChipType& t = table.At(k);
        if (t.Class != 6) continue;
        const std::string name = Trim(t.Name);
        // Scan the part whose description is the type's name: signature and flash size.
        std::istringstream lines(conf);
        std::string l, sig2, sig3;
        long flash = -1;
        bool inPart = false, inFlash = false;
        const std::regex descRe("desc\\s*=\\s*\"" + name + "\"", std::regex::icase);
        const std::regex sigRe("signature\\s*=\\s*0x1e\\s+0x([0-9a-fA-F]{2})\\s+0x([0-9a-fA-F]{2})");
        const std::regex sizeRe("^\\s*size\\s*=\\s*(0x[0-9a-fA-F]+|[0-9]+)");
        std::smatch m;
        while (std::getline(lines, l)) {
            // A line opening with "part" starts a new part: it ends the scan once inside the
            // wanted part, and otherwise the following lines are checked for its desc.
            if (l.rfind("part", 0) == 0) { if (inPart) break; continue; }
            if (!inPart) { inPart = std::regex_search(l, descRe); continue; }
            if (std::regex_search(l, m, sigRe)) { sig2 = m[1]; sig3 = m[2]; }
            if (l.find("memory \"flash\"") != std::string::npos) inFlash = true;
            // Only the first size after the flash memory line counts. Base 0 reads both hex and
            // decimal, so "0x2000" gives 8192.
            if (inFlash && flash < 0 && std::regex_search(l, m, sizeRe)) flash = std::stol(m[1], nullptr, 0);
        }
        ASSERT_TRUE(inPart) << name;
        // The table holds uppercase hex, so the captured digits are uppercased before comparing.
        EXPECT_EQ(t.AvrSignature2, QString::fromStdString(sig2).toUpper().toStdString()) << name;
        EXPECT_EQ(t.AvrSignature3, QString::fromStdString(sig3).toUpper().toStdString()) << name;
        if (flash >= 0) {
            EXPECT_EQ(t.Size, flash) << name;  // parts that inherit their memories give no size
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(Adapters, LinesSplitIntoNames)
{
    struct Case { const char* line; std::vector<std::string> names; };
    const Case cases[] = {
        {"DIP :8;SOIC:8 150mil;", {"DIP :8", "SOIC:8 150mil"}},
        {"DIP :8;SOIC:8", {"DIP :8"}},
        {"DIP :8;SOIC:8 rest", {"DIP :8", "SOIC:8"}},
        {";TSOP:48", {""}},
        {";TSOP:48;", {"", "TSOP:48"}},
        {"A;B;C;D;", {"A", "B", "C", "D"}},
        {"0123456789012345678901234567890123456789012;x;", {"0123456789012345678901234567890123456789012"}},
    };
    // The cases show that a ';' ends each name and that a blank ends an unterminated last name
    // ("SOIC:8 rest" gives "SOIC:8"). A tail with no ';' and no blank is dropped, and the
    // 43-character line yields only its first name.
    for (const Case& c : cases) EXPECT_EQ(SplitAdapterLine(c.line), c.names) << c.line;
    AdapterTable t;
    t.SetLines({"A;B;C;D;"});
    EXPECT_EQ(t.FirstThree(0), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(t.Names(31).empty());
    EXPECT_TRUE(t.Names(-1).empty());
}

TEST(ChipLists, ModelListsCountLinesAndBlankTheFifthCharacter)
{
    brenntest::EngineRig rig;
    AdapterTable ad;
    ASSERT_TRUE(ad.Read(std::string(BRENN_DATA_DIR) + "/prgadapt.lst"));
    ASSERT_TRUE(WriteAdapterLists(rig.dir.Path(), rig.core.catalogue, rig.core.types, ad));
    const auto sh = ReadLines(rig.dir.Path() + "/shadapt.lst");
    EXPECT_EQ(sh.back(), "Total device: " + std::to_string(rig.core.catalogue.EntryCount()));
    const auto m02 = ReadLines(rig.dir.Path() + "/Brenn02.lst");
    // Besides the chips, the file holds one header line and the total line, so the total equals
    // the line count minus 2.
    EXPECT_EQ(m02.back(), "Total device: " + std::to_string(m02.size() - 2));
    EXPECT_NE(m02.front().find("Brenn-02,Brenn-02USB"), std::string::npos);
    // The fifth character of each package name, ':' in "DIP :", is written as another character,
    // so that text never appears.
    EXPECT_EQ(m02.front().find("DIP :"), std::string::npos);  // ':' of the package replaced
    const auto m32 = ReadLines(rig.dir.Path() + "/Brenn32.lst");
    for (const auto& l : m32) EXPECT_EQ(l.find("AT89C51 "), std::string::npos) << "MCS-51 listed for the 32 model";
}

TEST(ChipId, LookUpByIdentificationBytes)
{
    brenntest::EngineRig rig;
    const Catalogue& cat = rig.core.catalogue;
    // Looks up n identification bytes under algorithm alg; a result of 0 means no entry and is
    // shown as an empty name.
    auto find = [&](int alg, std::array<std::uint8_t, 8> id, int n) {
        const int e = FindIdInBase(cat, alg, id, n);
        return e ? Trim(cat.Entry(e).ChipName) : std::string();
    };
    EXPECT_EQ(find(0, {0x01, 0x10}, 2), "Am27C256");
    EXPECT_EQ(find(0, {0xBF, 0xB5}, 2), "SST39SF010");
    EXPECT_EQ(find(0, {0xEF, 0x13}, 2), "NX25P80");  // the first of the chips answering EF 13
    // Where several rows answer the same bytes, the first in catalogue order is returned.
    EXPECT_EQ(find(0, {0x9D, 0x7D}, 2), "PM25LV020");            // first of two equal rows
    EXPECT_EQ(find(45, {0x1E, 0x51, 0xFF}, 3), "AT89C51");       // three bytes must all match
    EXPECT_EQ(find(45, {0x1E, 0x51, 0x06}, 3), "AT89S51");
    EXPECT_EQ(find(0, {0x12, 0x34}, 2), "");
    // An AVR type inserted at the marker is found by its signature.
    EXPECT_EQ(find(41, {0x1E, 0x93, 0x07}, 3), "ATmega8");
    // Each byte is written as two hex digits and a blank.
    EXPECT_EQ(IdText(47, {0x01, 0x02, 0x03}, 2), "01 02 02 03 ");
}

// The raw rows: every maker header, chip name and marker in its place.
TEST(Catalogue, RawRowsInOrder)
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/rows_in_order.txt");
    ASSERT_TRUE(file) << "rows_in_order.txt";
    std::vector<std::string> expect;
    std::string line;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#') expect.push_back(line);

    std::vector<std::string> got;
    int maker = 0;
    for (ChipRow row : BuiltInCatalogue()) {
        // Maker rows become "M " with their running number, marker rows are kept whole, and chip
        // rows shrink to their trimmed 12-character name.
        if (!row.empty() && row[0] == ':')
            got.push_back("M " + std::to_string(++maker));
        else if (!row.empty() && row[0] == '@')
            got.push_back(std::string(row));
        else
            got.push_back(Trim(std::string(row.substr(0, 12))));
    }
    EXPECT_EQ(got, expect);
}

// Rows with an unusual layout stand in the catalogue exactly, blanks included.
TEST(Catalogue, QuotedRowsVerbatim)
{
    std::ifstream file(std::string(TEST_DATA_DIR) + "/quoted_rows.txt");
    ASSERT_TRUE(file) << "quoted_rows.txt";
    const auto& rows = BuiltInCatalogue();
    std::string line;
    int checked = 0;
    while (std::getline(file, line)) {
        ASSERT_GE(line.size(), 2u);
        // Each line wraps one row in a bracket at each end, so blanks at the row's ends stay
        // visible; the row must equal a whole catalogue row.
        const std::string row = line.substr(1, line.size() - 2);  // [row]
        EXPECT_NE(std::find(rows.begin(), rows.end(), ChipRow(row)), rows.end()) << "[" << row << "]";
        ++checked;
    }
    EXPECT_EQ(checked, 13);
}
