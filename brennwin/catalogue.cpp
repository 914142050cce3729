// Chip-type table ("prgplus.lst") and the merge of the built-in catalogue rows.
#include "brennwin/catalogue.h"

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brenn {

// Class codes 0 to 6 have captions; 5 and 6 are the classes that MergeCatalogue's "@P" and "@A"
// rows expand. Any other code gives an empty view.
std::string_view DeviceClassCaption(int cls)
{
    static constexpr std::string_view kCaptions[] = {"EPROM", "MCS-51", "FLASH", "SRAM",
                                                     "SEEPROM", "PIC", "AVR"};
    if (cls < 0 || cls >= static_cast<int>(std::size(kCaptions))) return {};
    return kCaptions[cls];
}

namespace {

// Reads numbers and line rests the way the type file is laid out: numbers are runs of
// characters above the blank, separated by blanks, tabs and line ends.
class TypeFileReader {
public:
    explicit TypeFileReader(std::string_view text) : s_(text) {}

    bool AtEnd() const { return p_ >= s_.size(); }
    // True when nothing but blanks and line ends is left.
    bool OnlyBlanksLeft() const
    {
        for (std::size_t i = p_; i < s_.size(); ++i)
            if (static_cast<unsigned char>(s_[i]) > ' ') return false;
        return true;
    }
    int Line() const { return line_; }

    // False on a token that is not a decimal integer of 32 bits. At the end reads 0.
    bool ReadInt(long long& value)
    {
        // Skips blanks, tabs and line ends before the token, counting each line feed so Line
        // reports where an error stands.
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) <= ' ') {
            if (s_[p_] == '\n') ++line_;
            ++p_;
        }
        // Running out of text reads as 0 and succeeds, so a short last line gives zero fields
        // rather than an error.
        if (p_ >= s_.size()) {
            value = 0;
            return true;
        }
        std::size_t b = p_;
        while (p_ < s_.size() && static_cast<unsigned char>(s_[p_]) > ' ') ++p_;
        std::string tok(s_.substr(b, p_ - b));
        std::size_t i = 0;
        bool neg = false;
        // A lone sign is no number.
        if (tok[i] == '+' || tok[i] == '-') {
            neg = tok[i] == '-';
            ++i;
        }
        if (i >= tok.size()) return false;
        long long v = 0;
        for (; i < tok.size(); ++i) {
            if (tok[i] < '0' || tok[i] > '9') return false;
            v = v * 10 + (tok[i] - '0');
            // Stopping above 2147483648 keeps v from overflowing on a long token; that exact value
            // passes only with a minus sign, checked below, so "-2147483648" is read and
            // "2147483648" is not.
            if (v > 2147483648LL) return false;
        }
        if (neg) v = -v;
        if (v > INT_MAX || v < INT_MIN) return false;
        value = v;
        return true;
    }

    // The rest of the current line (without its line end); skips the line end.
    std::string RestOfLine()
    {
        // Starts at the reader's position, which after ReadInt is the separator after the last
        // number, so the rest begins with that blank.
        std::size_t b = p_;
        while (p_ < s_.size() && s_[p_] != '\r' && s_[p_] != '\n') ++p_;
        std::string r(s_.substr(b, p_ - b));
        // Accepts CR LF, LF or a lone CR at the end, and counts the line only at LF.
        if (p_ < s_.size() && s_[p_] == '\r') ++p_;
        if (p_ < s_.size() && s_[p_] == '\n') {
            ++p_;
            ++line_;
        }
        return r;
    }

private:
    std::string_view s_;
    std::size_t p_ = 0;
    int line_ = 1;
};

// Returns empty when from is past the end; substr shortens n at the end of the string.
std::string Sub(const std::string& s, std::size_t from, std::size_t n)
{
    return from < s.size() ? s.substr(from, n) : std::string();
}

}  // namespace

TypeFileResult ParseTypeFile(std::string_view bytes, TypeTable& table)
{
    // The table is cleared first, so on any failure the caller holds an empty table.
    table = TypeTable{};
    TypeTable t;
    TypeFileReader rd(bytes);
    // A file that ends in blank lines gives no extra, empty type.
    while (!rd.OnlyBlanksLeft()) {
        long long n = 0;
        if (!rd.ReadInt(n)) return {TypeFileStatus::BadNumber, rd.Line()};
        // Only the low byte of the first number is the class: 0x105 reads as class 5.
        const std::uint8_t c = static_cast<std::uint8_t>(n & 0xFF);
        // Lines whose class is 10 or above are skipped whole.
        if (c >= 10) {
            rd.RestOfLine();
            continue;
        }
        // The limit is checked before adding, so kMaxTypes types are accepted and one more fails.
        if (static_cast<int>(t.Types.size()) >= kMaxTypes) return {TypeFileStatus::TooManyTypes, rd.Line()};
        ChipType ct;
        ct.Class = c;
        // The 25 numbers after the class are read in this order; the null slot is the size.
        std::uint8_t* const bytesFields[] = {
            &ct.Algorithm, nullptr, &ct.VppCode, &ct.PulseCode, &ct.VccCode, &ct.DataWidth,
            &ct.CanProgram, &ct.CanErase, &ct.CanVerify, &ct.CanLockBits, &ct.CanTestRam,
            &ct.CanChangeParams, &ct.CanRead, &ct.CanBlankCheck, &ct.CanReadId, &ct.AdapterCode,
            &ct.SlowWrite, &ct.CanDisableSdp, &ct.CanSetBootLock, &ct.TypeOption,
            &ct.VerifyEachBlock, &ct.CanReadBootLock, &ct.Reserved, &ct.SubVariant,
            &ct.ModelSupport};
        // The size is given in units of 1024: 64 gives 65536.
        for (std::uint8_t* f : bytesFields) {
            long long v = 0;
            if (!rd.ReadInt(v)) return {TypeFileStatus::BadNumber, rd.Line()};
            if (f)
                *f = static_cast<std::uint8_t>(v & 0xFF);
            else
                ct.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * 1024u);
        }
        const std::string r = rd.RestOfLine();
        // The name starts at offset 1, after the separator blank, and is up to 15 characters long.
        ct.Name = Sub(r, 1, 15);
        if (c == 6) {
            // AVR rows carry two signature bytes as two characters each at offsets 16 and 19 of
            // the rest.
            ct.AvrSignature2 = Sub(r, 16, 2);
            ct.AvrSignature3 = Sub(r, 19, 2);
        }
        // Classes 0 to 4 count as memory types; MergeCatalogue looks for PIC and AVR types only
        // after the first MemoryTypeCount types.
        if (c < 5) ++t.MemoryTypeCount;
        t.Types.push_back(std::move(ct));
    }
    t.TypeCount = static_cast<int>(t.Types.size());
    if (t.TypeCount == 0) return {TypeFileStatus::Empty, 0};
    table = std::move(t);
    return {};
}

TypeFileResult LoadTypeFile(const std::string& path, TypeTable& table)
{
    table = TypeTable{};
    std::ifstream f(path, std::ios::binary);
    if (!f) return {TypeFileStatus::NotFound, 0};
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A read error is reported the same way as a missing file.
    if (f.bad()) return {TypeFileStatus::NotFound, 0};
    return ParseTypeFile(bytes, table);
}

// The built-in catalogue is split at BuiltInCatalogueFirstPart, clamped to its size; ReadSchf
// appends the first part and ReadSchf1 the rest.
void ReadSchf(std::vector<ChipRow>& rows)
{
    const auto& all = BuiltInCatalogue();
    const std::size_t n = std::min(BuiltInCatalogueFirstPart(), all.size());
    rows.insert(rows.end(), all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
}

void ReadSchf1(std::vector<ChipRow>& rows)
{
    const auto& all = BuiltInCatalogue();
    const std::size_t n = std::min(BuiltInCatalogueFirstPart(), all.size());
    rows.insert(rows.end(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end());
}

// Even digits give 0 and odd digits 1 as the first value; the second is 1, 2, 4 or 8 for the pairs
// 0-1, 2-3, 4-5 and 8-9. Other characters give a default FlagEffect.
FlagEffect FlagDigitEffect(char flag)
{
    switch (flag) {
    case '0': return {0, 1};
    case '1': return {1, 1};
    case '2': return {0, 2};
    case '3': return {1, 2};
    case '4': return {0, 4};
    case '5': return {1, 4};
    case '8': return {0, 8};
    case '9': return {1, 8};
    default: return {};
    }
}

bool MergeCatalogue(const TypeTable& table, const std::vector<ChipRow>& rows, Catalogue& out,
                    const MissingTypeHandler& onMissingType)
{
    // Out is cleared first and cleared again before returning false.
    out = Catalogue{};
    // m is the number of the last maker row, counted from 1; rows before any maker row get 0.
    int m = 0;
    auto full = [&] { return out.EntryCount() >= kMaxCatalogueEntries; };
    for (ChipRow raw : rows) {
        if (full()) break;
        // Only the first 40 characters of a row count.
        const std::string row(raw.substr(0, 40));
        if (row.empty()) continue;
        const char kind = row[0];
        if (kind == '*') continue;
        // A ":" row starts a maker, named by up to 20 characters after the colon; the merge stops
        // once the maker table is full.
        if (kind == ':') {
            if (out.MakerCount() >= kMaxMakers) break;
            out.Makers.push_back(Sub(row, 1, 20));
            m = out.MakerCount();
            continue;
        }
        if (kind == '@') {
            const char what = row.size() > 1 ? row[1] : '\0';
            // "@" rows other than "@A" and "@P" are ignored.
            if (what != 'A' && what != 'P') continue;
            const int cls = what == 'A' ? 6 : 5;
            // Adds an entry for every AVR or PIC type after the memory types, stopping when the
            // catalogue is full.
            for (int k = table.MemoryTypeCount + 1; k <= table.TypeCount && !full(); ++k) {
                const ChipType& t = table.At(k);
                if (t.Class != cls) continue;
                CatalogueEntry e;
                e.ChipName = t.Name.substr(0, 12);
                e.Flag = '0';
                if (cls == 6) {
                    // AVR entries take "1E" as maker ID plus the type's signature bytes; PIC
                    // entries get single blanks.
                    e.MakerId = "1E";
                    e.DeviceId = t.AvrSignature2;
                    e.ThirdId = t.AvrSignature3;
                } else {
                    e.MakerId = e.DeviceId = e.ThirdId = " ";
                }
                e.Maker = m;
                e.TypeIndex = k;
                out.Entries.push_back(std::move(e));
            }
            continue;
        }
        CatalogueEntry e;
        e.Maker = m;
        // Plain rows use fixed columns: chip name 0-11, type name 12-23, flag 24, and the three
        // IDs at 26, 29 and 32, two characters each.
        e.ChipName = Sub(row, 0, 12);
        e.Flag = row.size() > 24 ? row[24] : '\0';
        e.MakerId = Sub(row, 26, 2);
        e.DeviceId = Sub(row, 29, 2);
        e.ThirdId = Sub(row, 32, 2);
        const std::string typeName = Sub(row, 12, 12);
        for (int k = 1; k <= table.TypeCount; ++k)
            if (table.At(k).Name.substr(0, 12) == typeName) e.TypeIndex = k;  // the last match wins
        // An unmatched type name is reported, but the entry is still added with the TypeIndex it
        // started with.
        if (e.TypeIndex < 0 && onMissingType) onMissingType(typeName);
        out.Entries.push_back(std::move(e));
    }
    // A merge that yields no entries counts as failure.
    if (out.EntryCount() == 0) {
        out = Catalogue{};
        return false;
    }
    return true;
}

CaptionTables StandardCaptions()
{
    CaptionTables c;
    c.VppTexts = {"Vpp=12.50V", "Vpp=21.00V", "Vpp=25.00V", "Vpp=      "};
    c.VccTexts = {", Vcc=5.00V", ", Vcc=6.00V", ", Vcc=3.00V"};
    c.PulseTexts = {"STANDARD 50ms", "INTELLIGENT 1ms 3X", "QUICK PULSE", "DATA POLLING"};
    return c;
}

// Codes outside the table give an empty string.
std::string CaptionAt(const std::vector<std::string>& table, int code)
{
    if (code < 0 || code >= static_cast<int>(table.size())) return {};
    return table[static_cast<std::size_t>(code)];
}

}  // namespace brenn
