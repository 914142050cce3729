// Answer decoder of the airbag unit (address 0x2C): its status, resistance,
// key-configuration and passport records as rows of data, its fault table
// with the causes of the circuit faults, and the decoder thread that hands
// both to the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/engine_decoder/UnitRows.h"

namespace karvel {

class TPBForm;

// Number of value texts of the window.
constexpr int kPBValueCount = 55;

// The eight records (61 8A, 85, 89, 80, C1, B0, C0, 81) as rows of data.
const std::vector<const UnitRecord*>& PBRecords();

// An answer of one of the eight records: its entries written into texts,
// true. Any other answer: nothing written, false.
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
