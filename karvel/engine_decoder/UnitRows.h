// Records of the unit windows' answers as rows of data. Each row fills one
// value text of a unit from an answer's payload: a value row as the engine
// records have them (EngineRows.h: bytes, arithmetic, text form), a state
// that two bits of a byte give (one of them set, the other, or neither), a
// text field of the record, a run of bytes in hex, or one of two texts by
// whether a byte holds a given value. One evaluator reads the rows of every
// unit.
//
//   const UnitRecord kStatus{0x61, 0x01, JoinRows({
//       Flags(0, 2, 0, 1, Pair("вкл.", "выкл.")),     // entry 0: data[2] bit 0
//       {Direction(10, 3, 2, "вниз", 3, "вверх", "стоп")},
//       {EntryValue(66, {B(12), Do(), Int()})},
//   })};
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "karvel/engine_decoder/EngineRows.h"

namespace karvel {

enum class UnitRowKind : uint8_t { Value, Direction, Text, HexRun, Match };

struct UnitRow {
    int16_t Entry = 0;
    UnitRowKind Kind = UnitRowKind::Value;
    // Value: the row of the one evaluator.
    ValueRow Row{};
    // Direction: data[Byte] with bit FirstBit set gives FirstText, else with
    // bit SecondBit set SecondText, else NoneText.
    // Text: at most Count bytes from data[Byte], ending at a zero byte, read
    // in the device code page.
    // HexRun: Count bytes from data[Byte], two upper-case hex digits each,
    // joined by FirstText.
    // Match: FirstText when data[Byte] is Value, else SecondText.
    int16_t Byte = 0;
    int8_t FirstBit = 0, SecondBit = 0;
    int16_t Count = 0;
    uint8_t Value = 0;
    const char* FirstText = "";
    const char* SecondText = "";
    const char* NoneText = "";
};

inline UnitRow EntryValue(int entry, ValueRow row) {
    UnitRow r;
    r.Entry = int16_t(entry);
    r.Row = row;
    return r;
}
inline UnitRow Direction(int entry, int byte, int firstBit, const char* first, int secondBit, const char* second,
                         const char* none) {
    UnitRow r;
    r.Entry = int16_t(entry);
    r.Kind = UnitRowKind::Direction;
    r.Byte = int16_t(byte);
    r.FirstBit = int8_t(firstBit);
    r.SecondBit = int8_t(secondBit);
    r.FirstText = first;
    r.SecondText = second;
    r.NoneText = none;
    return r;
}
inline UnitRow TextField(int entry, int byte, int count) {
    UnitRow r;
    r.Entry = int16_t(entry);
    r.Kind = UnitRowKind::Text;
    r.Byte = int16_t(byte);
    r.Count = int16_t(count);
    return r;
}
inline UnitRow HexField(int entry, int byte, int count, const char* separator = "") {
    UnitRow r;
    r.Entry = int16_t(entry);
    r.Kind = UnitRowKind::HexRun;
    r.Byte = int16_t(byte);
    r.Count = int16_t(count);
    r.FirstText = separator;
    return r;
}
inline UnitRow Match(int entry, int byte, uint8_t value, const char* equal, const char* other) {
    UnitRow r;
    r.Entry = int16_t(entry);
    r.Kind = UnitRowKind::Match;
    r.Byte = int16_t(byte);
    r.Value = value;
    r.FirstText = equal;
    r.SecondText = other;
    return r;
}
// count entries from firstEntry: bits firstBit, firstBit + 1, ... of data[byte],
// each shown in the form given (a Pair of the set and clear texts).
std::vector<UnitRow> Flags(int firstEntry, int byte, int firstBit, int count, TextForm form);

// Groups of rows joined into one list.
std::vector<UnitRow> JoinRows(std::initializer_list<std::vector<UnitRow>> groups);

// The rows of one answer: data[0] Sid and data[1] Lid.
struct UnitRecord {
    uint8_t Sid = 0, Lid = 0;
    std::vector<UnitRow> Rows;
};

// The text of one row for an answer; nothing past the payload's length is read.
std::string EvaluateUnitRow(const UnitRow& row, const Payload& p);
// Whether every byte the row reads came with the answer.
bool RowReceived(const UnitRow& row, const Payload& p);

// The record among records that an answer fills (nullptr for none).
const UnitRecord* FindRecord(const std::vector<const UnitRecord*>& records, const Payload& p);

// Every row of the record, each text handed to set(entry, text).
void EvaluateRecord(const UnitRecord& record, const Payload& p,
                    const std::function<void(int entry, std::string text)>& set);

}  // namespace karvel
