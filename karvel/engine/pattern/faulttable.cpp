/*
 * Finds fault codes in fixed tables and turns a unit's fault answer into grid rows. A FaultTable
 * keeps its rows in the given order plus an index vector sorted by the 16-bit code, so Find is a
 * binary search over that index. FaultTables picks a table by the answering address. FaultLines
 * walks the answer's entries through a bounds-checked byte reader and asks a lookup for each
 * code's rows; the table overload supplies a lookup that appends a group row's causes.
 */
#include "karvel/engine/pattern/faulttable.h"

#include <algorithm>
#include <cstdio>

namespace karvel {

namespace {
unsigned Key(uint8_t hi, uint8_t lo) {
    // 0x91, 0x00 gives 0x9100, so keys sort by high byte first.
    return unsigned(hi) << 8 | lo;
}
}  // namespace

FaultTable::FaultTable(std::vector<FaultCode> rows) : rows_(std::move(rows)) {
    order_.resize(rows_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Stable: of two rows with one code the first in the table wins.
    std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
        return Key(rows_[a].Hi, rows_[a].Lo) < Key(rows_[b].Hi, rows_[b].Lo);
    });
}

const FaultCode* FaultTable::Find(uint8_t hi, uint8_t lo) const {
    const unsigned k = Key(hi, lo);
    // lower_bound lands on the first index with a key not below k, which for a repeated code is
    // its first table row.
    const auto it = std::lower_bound(order_.begin(), order_.end(), k,
                                     [this](size_t i, unsigned key) { return Key(rows_[i].Hi, rows_[i].Lo) < key; });
    if (it == order_.end() || Key(rows_[*it].Hi, rows_[*it].Lo) != k) return nullptr;
    return &rows_[*it];
}

const FaultTable* FaultTables::For(uint8_t source) const {
    // A linear scan; with an address listed twice, the first pair is used.
    for (const auto& [address, table] : bySource_)
        if (address == source) return table;
    return nullptr;
}

std::string FaultHex(uint8_t hi, uint8_t lo) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X%02X", hi, lo);
    return digits;
}

std::string J2012Code(uint8_t hi, uint8_t lo) {
    static const char kLetters[] = {'P', 'C', 'B', 'U'};
    char text[8];
    // Hi 0x01, lo 0x23: 0x01>>6 is 0 ('P'), (0x01>>4)&3 is 0, 0x01&0xF is 1, giving "P0123"; five
    // characters and the terminator fit in text.
    std::snprintf(text, sizeof text, "%c%u%X%02X", kLetters[hi >> 6], unsigned(hi >> 4) & 3u, unsigned(hi) & 0xFu, lo);
    return text;
}

FaultLine FaultLineOf(const FaultTable* table, uint8_t hi, uint8_t lo) {
    if (const FaultCode* c = table ? table->Find(hi, lo) : nullptr) return {c->Code, c->Text, false};
    return {FaultHex(hi, lo), kUnknownFaultText, false};
}

std::vector<FaultLine> FaultLines(const uint8_t* data, int length, const FaultListForm& form,
                                  const FaultLookup& lookup) {
    // A null pointer or negative length is read as no bytes, so at(1) is 0 and the no-faults row
    // is returned.
    if (!data || length < 0) length = 0;
    const auto at = [data, length](int i) -> uint8_t { return i >= 0 && i < length ? data[i] : 0; };
    // At least 2, so both code bytes fall inside an entry and the division below never divides by
    // zero.
    const int size = std::max(form.EntrySize, 2);
    int n = at(1);
    // With length 7 and 2-byte entries, (7-2)/2 = 2 whole entries, so a count of 5 is cut to 2;
    // with ZeroFillMissing the 5 stay and the missing ones read as 00 00 through at.
    if (!form.ZeroFillMissing) n = std::min(n, std::max(0, (length - 2) / size));
    std::vector<FaultLine> rows;
    // The raw count is tested, not n, so an answer that announces entries but holds none whole
    // yields no row at all.
    if (at(1) == 0) {
        rows.push_back({form.NoFaults ? form.NoFaults : "", "", false});
        return rows;
    }
    for (int e = 0; e < n; ++e) {
        const int from = 2 + e * size;
        // A lookup may return several rows for one code, and all of them are appended in order.
        for (FaultLine& l : lookup(at(from), at(from + 1))) rows.push_back(std::move(l));
    }
    return rows;
}

std::vector<FaultLine> FaultLines(const uint8_t* data, int length, const FaultListForm& form,
                                  const FaultTable* table) {
    return FaultLines(data, length, form, [table](uint8_t hi, uint8_t lo) {
        std::vector<FaultLine> lines{FaultLineOf(table, hi, lo)};
        // A null cause pointer becomes an empty text; cause rows have an empty code and Cause set.
        if (const FaultCode* c = table ? table->Find(hi, lo) : nullptr)
            for (const char* cause : c->Causes) lines.push_back({"", cause ? cause : "", true});
        return lines;
    });
}

}  // namespace karvel
