// Kalina NORMA body-electronics unit (0xA0): the records of its answers, its
// fault codes, and its answer decoder EPNormaAnswerCheck.
//
// Value texts (50; 0 to 41 written):
//   0 to 12  61 30: security modes, counters, motor and indicator readings
//   13 to 24 61 35: alarms, security zones, remaining sensor alarms, heating,
//            calming delay
//   25 to 37 71 10: switches and door sensors, horn, heating key, current,
//            supply voltage
//   38 to 40 71 11: the radio channel's buffer
//   41       5A 80: ROM identifier
#pragma once

#include <cstdint>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/engine_decoder/UnitRows.h"

namespace karvel {

class TEPNormaForm;

constexpr uint8_t kNormaAddress = 0xA0;
constexpr int kNormaTexts = 50;

// The records 61 30, 61 35, 71 10, 71 11 and 5A 80.
const std::vector<const UnitRecord*>& NormaRecords();
// Codes 90 01 to 90 18 (" B1001" ...).
const FaultTable& NormaFaultTable();

enum class NormaAnswer { Other, Record, Faults };

// Decodes one answer (data[0] the service id, length the data bytes
// received): a record's entries into texts, or the fault answer 58 into
// faults. Nothing past length is read.
NormaAnswer DecodeNormaAnswer(const uint8_t* data, int length, TValueTexts& texts, std::vector<FaultLine>* faults);

class EPNormaAnswerCheck : public TAnswerCheck {
public:
    EPNormaAnswerCheck(DiagnosisSession& session, TEPNormaForm* window) : TAnswerCheck(session), w_(window) {}

protected:
    void Decode(const TAnswer& answer) override;

private:
    TEPNormaForm* w_;
};

}  // namespace karvel
