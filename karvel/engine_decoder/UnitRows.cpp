#include "karvel/engine_decoder/UnitRows.h"

#include "platform/text/cp1251.h"

namespace karvel {

std::vector<UnitRow> Flags(int firstEntry, int byte, int firstBit, int count, TextForm form) {
    std::vector<UnitRow> rows;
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
        if (p.Bit(row.Byte, row.FirstBit)) return row.FirstText;
        if (p.Bit(row.Byte, row.SecondBit)) return row.SecondText;
        return row.NoneText;
    case UnitRowKind::Text: {
        std::string bytes;
        for (int i = 0; i < row.Count && p[row.Byte + i] != 0; ++i) bytes += char(p[row.Byte + i]);
        return plat::DeviceTextToUtf8(bytes);
    }
    }
    return {};
}

const UnitRecord* FindRecord(const std::vector<const UnitRecord*>& records, const Payload& p) {
    for (const UnitRecord* r : records)
        if (p.Length() >= 2 && p[0] == r->Sid && p[1] == r->Lid) return r;
    return nullptr;
}

void EvaluateRecord(const UnitRecord& record, const Payload& p,
                    const std::function<void(int entry, std::string text)>& set) {
    for (const UnitRow& row : record.Rows) set(row.Entry, EvaluateUnitRow(row, p));
}

}  // namespace karvel
