/*
 * Writes plain-text lists of the supported chips from the catalogue. One file lists chip names
 * under maker headings, five names to a line. The other is an adapter list, written alongside
 * three per-model lists that are built from each entry's type. Every file goes through ListFile,
 * which collects all text as CP1251 with CR LF line ends and writes it in one go at Close. The
 * first failed create or write is recorded in a ListFailure shared by the files of one command.
 * Entries are walked from 1 to EntryCount, and a heading is emitted whenever the maker number
 * changes.
 */
#include "brennwin/chiplists.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/text/cp1251.h"
#include "platform/text/logwriter.h"

namespace brenn {

namespace {

// Class 1 and adapter codes 7, 8, 9, 18 and 21 put a blank in the third (model 32) column.
bool IsAdapterRefusedBy32(const ChipType& t)
{
    const int a = t.AdapterCode;
    return t.Class == 1 || a == 7 || a == 8 || a == 9 || a == 18 || a == 21;
}

// Text lines are written as the original wrote them: CP1251, CR LF. The file is
// never waited for (a fifo nobody reads is not opened, a terminal that takes
// nothing is given up after the time a save waits): its lines go to it as it is
// closed. The first file of a command that fails is told in *failure.
class ListFile {
public:
    explicit ListFile(ListFailure* failure) : failure_(failure) {}
    // The `|| Fail()` form runs Fail only when Create returned false, so a failed create records
    // path and error and the result stays false.
    bool Open(const std::string& path) { return file_.Create(path) || Fail(); }
    void Put(const std::string& text) { text_ += plat::Utf8ToCp1251(text); }
    void Line(const std::string& text = {}) { Put(text); text_ += "\r\n"; }
    // False when not all of it was written.
    bool Close()
    {
        // All text Put so far goes out in one WriteRaw; the file is closed even when that write
        // failed.
        const bool ok = file_.WriteRaw(text_) || Fail();
        file_.Close();
        return ok;
    }

private:
    bool Fail()
    {
        // Only the first failure is kept: once path is filled, later failures of any ListFile
        // sharing the same ListFailure leave it alone.
        if (failure_ && failure_->path.empty()) *failure_ = {file_.Path(), file_.Error()};
        return false;
    }

    plat::LogWriter file_;
    std::string text_;
    ListFailure* failure_;
};

std::string Pad(std::string s, std::size_t n)
{
    // A string already n or longer is kept whole, not cut, so a long name pushes the following
    // columns right.
    if (s.size() < n) s.append(n - s.size(), ' ');
    return s;
}

std::string Join(const std::string& dir, const char* name)
{
    // An empty dir gives the bare name.
    return dir.empty() ? std::string(name) : dir + "/" + name;
}

}  // namespace

bool SupportMarks(const ChipType& t, std::array<std::string, 3>& marks)
{
    const int s = t.ModelSupport;
    // Column order is 02, Pro+, 32. Example: ModelSupport 2 with adapter 7 gives {"+", " ", " "};
    // ModelSupport 0 with adapter 5 gives {"+", "+", "+"}.
    const std::string m32 = IsAdapterRefusedBy32(t) ? " " : "+";
    if (s <= 1) marks = {"+", "+", m32};
    else if (s <= 3) marks = {"+", " ", m32};
    else if (s == 4) marks = {"+", " ", " "};
    else return false;
    return true;
}

bool WriteShList(const std::string& dir, const Catalogue& cat, ListFailure* failure)
{
    ListFile f(failure);
    if (!f.Open(Join(dir, "shlist.lst"))) return false;
    // n counts the names on the current line; it is reset at each maker heading and after every
    // fifth name.
    int n = 0;
    int maker = 0;
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        const CatalogueEntry& en = cat.Entry(e);
        if (en.Maker != maker) {
            maker = en.Maker;
            // When n is 0 the previous line already ended, so only an unfinished line gets a line
            // end before the new heading.
            if (n != 0) f.Line();
            f.Line(std::string(8, ' ') + Pad(cat.MakerName(maker), 20));
            n = 0;
        }
        f.Put(Pad(en.ChipName, 12) + std::string(5, ' '));
        if (++n == 5) {
            f.Line();
            n = 0;
        }
    }
    f.Line();
    f.Line("Total device: " + std::to_string(cat.EntryCount()));
    return f.Close();
}

bool WriteAdapterLists(const std::string& dir, const Catalogue& cat, const TypeTable& types,
                       const AdapterTable& adapters, ListFailure* failure)
{
    // The command stops at the first file that cannot be created; the files after it are not
    // opened.
    ListFile sh(failure), m02(failure), m32(failure), mpro(failure);
    if (!sh.Open(Join(dir, "shadapt.lst")) || !m02.Open(Join(dir, "Brenn02.lst")) ||
        !m32.Open(Join(dir, "Brenn32.lst")) || !mpro.Open(Join(dir, "Brennpro+.lst")))
        return false;
    int c02 = 0, c32 = 0, cpro = 0;
    // marks lives across entries, so a type whose ModelSupport is 5 or more, where SupportMarks
    // leaves marks alone, gets the previous entry's marks.
    std::array<std::string, 3> marks{"", "", ""};
    int maker = 0;
    std::string makerName;
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        const CatalogueEntry& en = cat.Entry(e);
        if (en.Maker != maker) {
            maker = en.Maker;
            makerName = cat.MakerName(maker);
            sh.Line(std::string(9, ' ') + makerName);
        }
        // An entry without a type has neither marks nor adapters: it is listed unsupported.
        std::vector<std::string> names;
        if (types.Valid(en.TypeIndex)) {
            const ChipType& t = types.At(en.TypeIndex);
            SupportMarks(t, marks);
            names = adapters.Names(t.AdapterCode);
        } else {
            marks = {" ", " ", " "};
        }
        // An empty name keeps the entry listed once, with a blank adapter column.
        if (names.empty()) names.emplace_back();
        const std::string chip = Pad(en.ChipName, 12);
        for (std::size_t k = 0; k < names.size(); ++k) {
            // Only the first adapter line carries the chip name; further lines are indented 18
            // spaces, the width of the 12-character name plus 6.
            const std::string head = k == 0 ? chip + std::string(6, ' ') : std::string(18, ' ');
            sh.Line(head + marks[0] + "    " + marks[1] + "     " + marks[2] + "    " + names[k]);
            std::string padded = Pad(names[k], 30);
            // Padding to 30 guarantees index 4 exists even for an empty name.
            padded[4] = ' ';
            const std::string body = makerName + " " + chip + " " + padded;
            // One model-list line per adapter name, so an entry with two adapters counts twice in
            // the model totals, while shadapt.lst counts entries.
            if (marks[0] == "+") { m02.Line(body + " Brenn-02,Brenn-02USB"); ++c02; }
            if (marks[2] == "+") { m32.Line(body + " Brenn-32,Brenn-32USB"); ++c32; }
            if (marks[1] == "+") { mpro.Line(body + " Brenn-Pro+"); ++cpro; }
        }
    }
    sh.Line();
    sh.Line("Total device: " + std::to_string(cat.EntryCount()));
    m02.Line();
    m02.Line("Total device: " + std::to_string(c02));
    m32.Line();
    m32.Line("Total device: " + std::to_string(c32));
    mpro.Line();
    mpro.Line("Total device: " + std::to_string(cpro));
    // The braced list evaluates all four Close calls left to right, so every file is written even
    // after an earlier one failed.
    const bool written[] = {sh.Close(), m02.Close(), m32.Close(), mpro.Close()};
    return std::all_of(std::begin(written), std::end(written), [](bool w) { return w; });
}

}  // namespace brenn
