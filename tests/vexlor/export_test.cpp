// The workbook export read back from its XML parts (unzip -p).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/text/numtext.h"
#include "vexlor/Export.h"
#include "vexlor/ZipRead.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "vexlor_fixture.h"

using namespace vexlor;
using vexlortest::Unzip;

namespace {

class ExportTest : public vexlortest::TempDirTest {
protected:
    ExportTest() : TempDirTest("xlsx") {}

    // Names in dir_, hidden ones included.
    std::set<std::string> Files() const { return testsupport::FolderNames(dir_); }
    // Files this process has open.
    static size_t OpenFiles() {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    }
    // The XML element of cell `ref` ("" when absent).
    static std::string Cell(const std::string& sheet, const std::string& ref) {
        const size_t a = sheet.find("<c r=\"" + ref + "\"");
        if (a == std::string::npos) return "";
        const size_t self = sheet.find("/>", a), close = sheet.find("</c>", a);
        const size_t end = std::min(self == std::string::npos ? sheet.size() : self + 2,
                                    close == std::string::npos ? sheet.size() : close + 4);
        return sheet.substr(a, end - a);
    }
    // Text (inline string) or number of a cell.
    static std::string Value(const std::string& cell) {
        std::smatch m;
        if (std::regex_search(cell, m, std::regex("<t[^>]*>([^<]*)</t>"))) return m[1];
        if (std::regex_search(cell, m, std::regex("<v>([^<]*)</v>"))) return m[1];
        return "";
    }
    static std::string Style(const std::string& cell) {
        std::smatch m;
        return std::regex_search(cell, m, std::regex(" s=\"([0-9]+)\"")) ? std::string(m[1]) : "0";
    }
    // The cellXfs entry with index `s` of the styles part.
    static std::string Xf(const std::string& styles, const std::string& s) {
        const size_t list = styles.find("<cellXfs");
        size_t at = styles.find("<xf ", list);
        for (int i = 0; i < std::stoi(s) && at != std::string::npos; ++i) at = styles.find("<xf ", at + 1);
        if (at == std::string::npos) return "";
        const size_t next = styles.find("<xf ", at + 1);
        const size_t end = std::min(next, styles.find("</cellXfs>", at));
        return styles.substr(at, end - at);
    }
    static std::string Attr(const std::string& xml, const std::string& name) {
        std::smatch m;
        return std::regex_search(xml, m, std::regex(name + "=\"([^\"]*)\"")) ? std::string(m[1]) : "";
    }
    // Element `n` (0-based) of the list `tag` ("font", "border") inside `list`.
    static std::string Nth(const std::string& styles, const std::string& list, const std::string& tag, int n) {
        size_t at = styles.find("<" + list);
        for (int i = 0; i <= n && at != std::string::npos; ++i) at = styles.find("<" + tag + ">", at + 1);
        if (at == std::string::npos) return "";
        return styles.substr(at, styles.find("</" + tag + ">", at) - at);
    }
};

std::string Column(int c) {   // 0 -> "A", 36 -> "AK"
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// A log of n samples whose values change from one to the next.
SampleLog LongLog(int n) {
    SampleLog log;
    log.Clear(0);
    EngineSample s;
    s.flags = "10100000000000001";
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < kSampleSlots; ++k) s.values[k] = i * 0.37L + k;
        log.Record(s, i * 100);
    }
    return log;
}

// Every member of a zip file, in order, with its bytes.
std::vector<std::pair<std::string, std::string>> Members(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> members;
    bool ended = true;
    int err = 0;
    ReadZipMembers(path, [&](const std::string& name, std::string_view piece) {
        if (ended) members.emplace_back(name, "");
        members.back().second.append(piece);
        ended = piece.empty();
        return true;
    }, &err);
    return members;
}

// A zip file of these members, stored as they are.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
    const auto le16 = [](std::string& s, size_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); };
    const auto le32 = [&](std::string& s, size_t v) { le16(s, v & 0xFFFF), le16(s, v >> 16 & 0xFFFF); };
    std::string zip, dir;
    for (const auto& [name, bytes] : members) {
        const size_t crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
        const size_t at = zip.size();
        le32(zip, 0x04034b50);   // then version, flags, method (stored), time, date
        for (const size_t v : {20, 0, 0, 0, 0x21}) le16(zip, v);
        for (const size_t v : {crc, bytes.size(), bytes.size()}) le32(zip, v);
        le16(zip, name.size()), le16(zip, 0);
        zip += name + bytes;
        le32(dir, 0x02014b50);   // then made by, version, flags, method, time, date
        for (const size_t v : {20, 20, 0, 0, 0, 0x21}) le16(dir, v);
        for (const size_t v : {crc, bytes.size(), bytes.size()}) le32(dir, v);
        for (const size_t v : {name.size(), size_t(0), size_t(0), size_t(0), size_t(0)}) le16(dir, v);
        le32(dir, 0), le32(dir, at);
        dir += name;
    }
    const size_t dirAt = zip.size();
    zip += dir;
    le32(zip, 0x06054b50);
    for (const size_t v : {size_t(0), size_t(0), members.size(), members.size()}) le16(zip, v);
    le32(zip, dir.size()), le32(zip, dirAt), le16(zip, 0);
    return zip;
}

}  // namespace

TEST_F(ExportTest, WorkbookHasTheSheetLayout) {
    SampleLog log;
    log.Clear(0);
    EngineSample s;
    for (int i = 0; i < kSampleSlots; ++i) s.values[i] = i + 0.25L;
    s.values[0] = -12.5L;
    s.flags = "10100000000000001";
    log.Record(s, 1234);
    s.values[0] = 91;
    log.Record(s, 2000);
    const std::string path = dir_ + "/Лог (01-02-24).xlsx";
    std::string error;
    const size_t fds = OpenFiles();
    ASSERT_EQ(WriteSampleLogXlsx(path, log, &error), ExportResult::Written) << error;
    EXPECT_EQ(OpenFiles(), fds);
    EXPECT_EQ(Files(), std::set<std::string>{"Лог (01-02-24).xlsx"});   // no temporary file left

    const std::string book = Unzip(path, "xl/workbook.xml");
    EXPECT_NE(book.find("<sheet name=\"ЭБУ\""), std::string::npos) << book;
    const std::string sheet = Unzip(path, "xl/worksheets/sheet1.xml");
    const std::string styles = Unzip(path, "xl/styles.xml");
    ASSERT_FALSE(sheet.empty());

    // Row 1: the title in B1, font size 16 in red; A1 empty.
    EXPECT_EQ(Value(Cell(sheet, "B1")), "Параметры работы двигателя");
    EXPECT_EQ(Cell(sheet, "A1"), "");
    const std::string titleXf = Xf(styles, Style(Cell(sheet, "B1")));
    const std::string font = Nth(styles, "fonts", "font", std::stoi(Attr(titleXf, "fontId")));
    EXPECT_NE(font.find("<sz val=\"16\"/>"), std::string::npos) << font;
    EXPECT_NE(font.find("rgb=\"FFFF0000\""), std::string::npos) << font;

    // Row 2: the 37 titles, aligned left and centred vertically; B2:R2 boxed.
    for (int c = 0; c < kLogColumns; ++c) {
        const std::string cell = Cell(sheet, Column(c) + "2");
        EXPECT_EQ(Value(cell), LogColumnNames[c]) << Column(c);
        const std::string xf = Xf(styles, Style(cell));
        EXPECT_NE(xf.find("horizontal=\"left\""), std::string::npos) << Column(c) << xf;
        EXPECT_NE(xf.find("vertical=\"center\""), std::string::npos) << Column(c) << xf;
        const std::string border = Nth(styles, "borders", "border", std::stoi(Attr(xf, "borderId")));
        const bool boxed = border.find("<left style=\"thin\">") != std::string::npos &&
                           border.find("<bottom style=\"thin\">") != std::string::npos;
        EXPECT_EQ(boxed, c >= 1 && c <= 17) << Column(c) << border;
    }

    // Row 3: the first sample. Values as numbers in log-column order, flags
    // and the time in milliseconds as texts.
    const std::string a3 = Cell(sheet, "A3");
    EXPECT_EQ(Value(a3), "-12.5");
    EXPECT_EQ(a3.find("t=\""), std::string::npos) << a3;   // a number cell
    EXPECT_EQ(Value(Cell(sheet, "B3")), "14.25");             // column 1 shows slot 14
    EXPECT_EQ(Value(Cell(sheet, "H3")), "5.25");              // column 7: slot 5, 0.001
    EXPECT_EQ(Value(Cell(sheet, "T3")), "1");
    EXPECT_EQ(Value(Cell(sheet, "U3")), "0");
    EXPECT_NE(Cell(sheet, "T3").find("t=\"inlineStr\""), std::string::npos);
    EXPECT_EQ(Value(Cell(sheet, "AJ3")), "1");
    const std::string time = Cell(sheet, "AK3");
    EXPECT_EQ(Value(time), "1234");
    EXPECT_NE(time.find("t=\"inlineStr\""), std::string::npos) << time;
    EXPECT_EQ(Value(Cell(sheet, "A4")), "91");
    EXPECT_EQ(Value(Cell(sheet, "AK4")), "2000");
    EXPECT_EQ(Cell(sheet, "A5"), "");
}

// A write that fails (no folder, a full disk) or is stopped leaves no file, neither the
// workbook nor its temporary file, and keeps a workbook already there; a failure says why
// in the program's language. The disk fills (here: a file size limit) while the rows are
// written, or only while the library puts the sheet together as the workbook is closed;
// a disk full for a moment is told with the reason of the write that failed then.
TEST_F(ExportTest, FailedOrStoppedExportLeavesNoFile) {
    using testsupport::FileSizeLimit;
    const SampleLog log = LongLog(3000);
    const size_t sheetCut = vexlortest::SheetCutLimit(log, dir_ + "/scratch.xlsx");
    ASSERT_GT(sheetCut, 20000u);
    const std::string old = "an earlier workbook";
    struct Case {
        const char* name;
        std::string path;
        size_t limit;         // a file size limit, 0 none
        FileSizeLimit::Kind kind;
        bool stop;
        const char* reason;   // "" : stopped
    } cases[] = {
        {"no folder", dir_ + "/missing/x.xlsx", 0, FileSizeLimit::UntilDestroyed, false, "папка не найдена"},
        {"disk full while the rows are written", dir_ + "/full.xlsx", 20000, FileSizeLimit::UntilDestroyed, false,
         "файл больше, чем система разрешает записать"},
        {"disk full for a moment while the rows are written", dir_ + "/full.xlsx", 20000, FileSizeLimit::ForAMoment,
         false, "файл больше, чем система разрешает записать"},
        {"disk full while the sheet is put together", dir_ + "/full.xlsx", sheetCut, FileSizeLimit::UntilDestroyed,
         false, "книга записана не полностью (вероятно, на диске нет места)"},
        {"stopped", dir_ + "/stopped.xlsx", 0, FileSizeLimit::UntilDestroyed, true, ""},
    };
    std::ofstream(dir_ + "/full.xlsx") << old;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const size_t fds = OpenFiles();
        ExportResult r;
        if (c.limit > 0) {
            FileSizeLimit limit(c.limit, c.kind);
            ASSERT_TRUE(limit.Active());
            r = WriteSampleLogXlsx(c.path, log, &error);
            if (c.kind == FileSizeLimit::ForAMoment) {
                EXPECT_TRUE(limit.WasHit());
            }
        } else if (c.stop) {
            plat::StopToken stop;
            stop.Request();
            r = WriteSampleLogXlsx(c.path, log, &error, &stop);
        } else {
            r = WriteSampleLogXlsx(c.path, log, &error);
        }
        EXPECT_EQ(OpenFiles(), fds);
        if (c.stop) {
            EXPECT_EQ(r, ExportResult::Stopped);
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(r, ExportResult::Failed);
            EXPECT_EQ(error, "Не удалось выгрузить данные в файл " + c.path + ": " + c.reason);
        }
        EXPECT_EQ(Files(), std::set<std::string>{"full.xlsx"});
        EXPECT_TRUE(vexlortest::ReadFile(dir_ + "/full.xlsx") == old);
    }
}

// Reading a workbook back gives every member as unzip does, and finds a file that
// is cut or damaged anywhere.
TEST_F(ExportTest, ReadingBackFindsACutOrDamagedFile) {
    const SampleLog log = LongLog(500);
    const std::string path = dir_ + "/book.xlsx";
    std::string error;
    ASSERT_EQ(WriteSampleLogXlsx(path, log, &error), ExportResult::Written) << error;
    const std::string whole = vexlortest::ReadFile(path);

    std::map<std::string, std::string> members;
    int err = 0;
    ASSERT_EQ(ReadZipMembers(path, [&](const std::string& m, std::string_view piece) {
                  members[m].append(piece);
                  return true;
              }, &err),
              ZipReadResult::Whole);
    ASSERT_EQ(members.count("xl/worksheets/sheet1.xml"), 1u);
    for (const auto& [name, bytes] : members) EXPECT_TRUE(bytes == Unzip(path, name)) << name;

    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x20;   // amid the sheet's packed rows
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"cut before its end record", whole.substr(0, whole.size() - 10)},
        {"a byte changed", flipped},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(ReadZipMembers(path, [](const std::string&, std::string_view) { return true; }, &err),
                  ZipReadResult::Broken);
    }
}

// The workbook takes the user's name only when it holds every part, each whole: one
// with a part emptied or missing (as the library leaves one when the disk was full
// while it put the part together) is refused, and neither it nor its temporary
// file is left. The same parts stored whole are taken.
TEST_F(ExportTest, WorkbookWithAnEmptyOrMissingPartIsRefused) {
    const SampleLog log = LongLog(20);
    std::string error;
    ASSERT_EQ(WriteSampleLogXlsx(dir_ + "/good.xlsx", log, &error), ExportResult::Written) << error;
    const auto parts = Members(dir_ + "/good.xlsx");
    ASSERT_EQ(parts.size(), 9u);
    std::remove((dir_ + "/good.xlsx").c_str());

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> members;
        bool taken;
    };
    std::vector<Case> cases = {{"every part whole", parts, true}};
    for (size_t i = 0; i < parts.size(); ++i) {
        cases.push_back({parts[i].first + " emptied", parts, false});
        cases.back().members[i].second.clear();
        cases.push_back({parts[i].first + " missing", parts, false});
        cases.back().members.erase(cases.back().members.begin() + long(i));
    }
    const std::string path = dir_ + "/book.xlsx", temporary = dir_ + "/.book.xlsx.tmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(temporary, std::ios::binary) << StoredZip(c.members);
        error.clear();
        const ExportResult r = PlaceWorkbook(temporary, path, log.Count(), &error);
        if (c.taken) {
            EXPECT_EQ(r, ExportResult::Written) << error;
            EXPECT_EQ(Files(), std::set<std::string>{"book.xlsx"});
            std::remove(path.c_str());
        } else {
            EXPECT_EQ(r, ExportResult::Failed);
            EXPECT_EQ(error, "Не удалось выгрузить данные в файл " + path +
                                 ": книга записана не полностью (вероятно, на диске нет места)");
            EXPECT_EQ(Files(), std::set<std::string>{});
        }
    }
}
