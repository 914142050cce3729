// Answer decoder of the ЭМУР MANDO power-steering unit (address 0x04): live
// data 61 C2, identification 61 80 and 61 90, fault list 53.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"

namespace karvel {

class TEMUR2Form;

// Value texts 0 to 5 of a live-data answer 61 C2: supply voltage, then the
// values of strips 1 to 5.
std::vector<std::string> MandoLiveTexts(const TAnswer& a);

// The identification labels that an answer 61 80 or 61 90 fills: the label's
// number (2, 4, 6 or 8) and its text; none for other answers.
std::vector<std::pair<int, std::string>> MandoIdentification(const TAnswer& a);

// Codes of the fault list.
extern const FaultTable kMandoFaults;

class EMUR2AnswerCheck : public TAnswerCheck {
public:
    EMUR2AnswerCheck(DiagnosisSession& session, TEMUR2Form* window) : TAnswerCheck(session), w_(window) {}

protected:
    void Decode(const TAnswer& a) override;

private:
    TEMUR2Form* w_;
};

}  // namespace karvel
