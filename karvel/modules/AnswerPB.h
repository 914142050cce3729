// Answer decoder of the airbag unit (address 0x2C): the value texts of its
// status, resistance, key-configuration and passport records, its fault
// table with the causes of the circuit faults, and the decoder thread that
// hands both to the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"

namespace karvel {

class TPBForm;

// Number of value texts of the window.
constexpr int kPBValueCount = 55;

// How one value text is made from the bytes of its record.
enum class PBText : uint8_t {
    Decimal,   // d[At] in decimal
    Bit,       // bit Bit of d[At]: Set when set, else Clear ("да" / "нет")
    Equals,    // Set when d[At] equals Bit, else Clear
    Hex,       // d[At] .. d[At + Count - 1], two upper-case hex digits each
    Chars,     // Count bytes from d[At] as characters, ending at a zero byte
    Ohms,      // d[At] × 0.0696, fixed, precision 5, one decimal
    Date,      // three bytes from d[At] in hex, joined by "."
};

// One value text: record 61 Lid writes entry Entry.
struct PBValueRow {
    uint8_t Lid;
    int8_t Entry;
    PBText Kind;
    int8_t At;
    int8_t Count = 1;   // Hex, Chars
    uint8_t Bit = 0;    // Bit: the bit's number; Equals: the value
    const char* Set = "да";
    const char* Clear = "нет";
};

// Every value text of every record, in the order the records are written.
const std::vector<PBValueRow>& PBValueRows();

// The text of one row for an answer (bytes past those received read 0).
std::string PBValueText(const PBValueRow& row, const TAnswer& a);

// An answer 61 Lid of one of the eight records: its entries written into
// texts, true. Any other answer: nothing written, false.
bool DecodePBRecord(const TAnswer& a, TValueTexts& texts);

// The fault table: 37 codes, six of them with their possible causes.
const FaultTable& PBFaultTable();

// The rows of the fault grid for an answer 57 (three-byte entries; an answer
// without entries gives the one row "Ошибок нет").
std::vector<FaultLine> PBFaultLines(const TAnswer& a);

// The decoder thread of one diagnosis.
class PBAnswerCheck : public TAnswerCheck {
public:
    PBAnswerCheck(DiagnosisSession& session, TPBForm* window);

protected:
    void Decode(const TAnswer& answer) override;

private:
    TPBForm* window_;
};

}  // namespace karvel
