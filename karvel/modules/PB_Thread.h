// Exchange thread of the airbag unit (address 0x2C): the schedule of the
// visible tab and the commands the window's buttons left.
#pragma once

#include "karvel/engine/diagnosis.h"

namespace karvel {

class TPBForm;

// Address of the airbag unit.
constexpr uint8_t kPBAddress = 0x2C;

// The unit's diagnosis: log, addresses, texts and link recovery.
DiagnosisSetup PBSetup();

class PBThread : public TExchangeThread {
public:
    PBThread(DiagnosisSession& session, TPBForm* window);

protected:
    TAnswerCheck* MakeDecoder() override;
    bool Cycle() override;

private:
    TPBForm* window_;
};

}  // namespace karvel
