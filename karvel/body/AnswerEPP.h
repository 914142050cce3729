// PRIORA body-electronics unit (0x41): the records of its answers, its fault
// codes, and its answer decoder EPPAnswerCheck, which fills the window's
// value texts and shows them.
//
// Value texts (100; 0 to 85 written):
//   0 to 79  the status answer 61 01
//   80 to 84 the passport 5A 80: VIN, catalogue number, software code, part
//            code, programming date
//   85       the driver's door module 5A E0
#pragma once

#include <cstdint>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/engine_decoder/UnitRows.h"

namespace karvel {

class TEPPriora;

constexpr uint8_t kPrioraAddress = 0x41;
constexpr int kPrioraTexts = 100;
// Data bytes of a whole status answer (61 01 and d2 to d19).
constexpr int kPrioraStatusLength = 20;

const UnitRecord& PrioraStatusRecord();
const UnitRecord& PrioraPassportRecord();
const UnitRecord& PrioraDoorModuleRecord();
// Codes 80 01 to 80 52 (" B0001" ...).
const FaultTable& PrioraFaultTable();

enum class PrioraAnswer { Other, Status, Passport, DoorModule, Faults };

// Decodes one answer (data[0] the service id, length the data bytes
// received): a record's entries into texts, or the fault answer 53 into
// faults. Nothing past length is read.
PrioraAnswer DecodePrioraAnswer(const uint8_t* data, int length, TValueTexts& texts,
                                std::vector<FaultLine>* faults);

class EPPAnswerCheck : public TAnswerCheck {
public:
    EPPAnswerCheck(DiagnosisSession& session, TEPPriora* window) : TAnswerCheck(session), w_(window) {}

protected:
    void Decode(const TAnswer& answer) override;

private:
    TEPPriora* w_;
};

}  // namespace karvel
