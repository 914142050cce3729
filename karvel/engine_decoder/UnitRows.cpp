/*
 * Turns an answer's payload into the texts of a unit's value cells. FindRecord picks the record
 * whose Sid and Lid match the payload's first two bytes, EvaluateRecord passes each of its rows to
 * EvaluateUnitRow, which dispatches on the row's kind, and RowReceived judges from the payload's
 * length whether a row's bytes arrived.
 */
#include "karvel/engine_decoder/UnitRows.h"

#include <algorithm>

#include "platform/text/cp1251.h"

namespace karvel {

std::vector<UnitRow> Flags(int firstEntry, int byte, int firstBit, int count, TextForm form) {
    std::vector<UnitRow> rows;
    // Entry and bit advance together: Flags(0, 2, 0, 3, form) gives entries 0, 1, 2 reading bits
    // 0, 1, 2 of data[2].
    for (int k = 0; k < count; ++k) rows.push_back(EntryValue(firstEntry + k, ValueRow{BitNo(byte, firstBit + k), Do(), form}));
    return rows;
}

std::vector<UnitRow> JoinRows(std::initializer_list<std::vector<UnitRow>> groups) {
    std::vector<UnitRow> rows;
    for (const auto& g : groups) rows.insert(rows.end(), g.begin(), g.end());
    return rows;
}

std::string EvaluateUnitRow(const UnitRow& row, const Payload& p) {
    switch (row.Kind) {
    case UnitRowKind::Value: return EvaluateRow(row.Row, p);
    case UnitRowKind::Direction:
        // The first bit is tested first, so with both bits set FirstText is shown.
        if (p.Bit(row.Byte, row.FirstBit)) return row.FirstText;
        if (p.Bit(row.Byte, row.SecondBit)) return row.SecondText;
        return row.NoneText;
    case UnitRowKind::Text: {
        std::string bytes;
        for (int i = 0; i < row.Count && p[row.Byte + i] != 0; ++i) bytes += char(p[row.Byte + i]);
        return plat::DeviceTextToUtf8(bytes);
    }
    case UnitRowKind::HexRun: {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out;
        for (int i = 0; i < row.Count; ++i) {
            // The separator goes only between bytes: 0x1A, 0x2B with " " give "1A 2B".
            if (i > 0 && row.FirstText) out += row.FirstText;
            out += kDigits[p[row.Byte + i] >> 4];
            out += kDigits[p[row.Byte + i] & 15];
        }
        return out;
    }
    case UnitRowKind::Match: return p[row.Byte] == row.Value ? row.FirstText : row.SecondText;
    }
    return {};
}

bool RowReceived(const UnitRow& row, const Payload& p) {
    switch (row.Kind) {
    case UnitRowKind::Value: {
        const Source& s = row.Row.Src;
        // last is the highest index read: the larger of A and B for 16-bit sources, A + 3 for
        // 32-bit ones, so an S32BE at A = 4 needs a length of at least 8.
        int last = s.A;
        switch (s.Kind) {
        case SourceKind::None: return true;
        case SourceKind::U16:
        case SourceKind::S16: last = std::max<int>(s.A, s.B); break;
        case SourceKind::S32BE:
        case SourceKind::S32LE: last = s.A + 3; break;
        default: break;
        }
        return last < p.Length();
    }
    case UnitRowKind::Direction: return row.Byte < p.Length();
    case UnitRowKind::Text: return row.Byte < p.Length();
    // A Count of 0 counts as 1, so the first byte must still have come.
    case UnitRowKind::HexRun: return row.Byte + std::max<int>(row.Count, 1) - 1 < p.Length();
    case UnitRowKind::Match: return row.Byte < p.Length();
    }
    return false;
}

const UnitRecord* FindRecord(const std::vector<const UnitRecord*>& records, const Payload& p) {
    // The first matching record in list order wins; a payload shorter than two bytes matches none.
    for (const UnitRecord* r : records)
        if (p.Length() >= 2 && p[0] == r->Sid && p[1] == r->Lid) return r;
    return nullptr;
}

void EvaluateRecord(const UnitRecord& record, const Payload& p,
                    const std::function<void(int entry, std::string text)>& set) {
    for (const UnitRow& row : record.Rows) set(row.Entry, EvaluateUnitRow(row, p));
}

}  // namespace karvel
