// Exchange thread of the ЭМУР MANDO power-steering window: the unit at 0x04,
// its identification once, then live data or the fault list by the tab shown.
#pragma once

#include "karvel/modules/EMURSteering.h"

namespace karvel {

class TEMUR2Form;

// The unit's diagnosis: log "LOG\mando.log", address 0x04, link recovery.
DiagnosisSetup MandoSetup();

class EMUR2Thread : public TSteeringThread {
public:
    EMUR2Thread(DiagnosisSession& session, TEMUR2Form* window);

protected:
    TAnswerCheck* MakeDecoder() override;
    // Identification: 21 90, then 21 80.
    bool OpeningRequests() override;
    // Tab 0: 21 C2; tab 1: 13 FF 00 and the fault commands.
    bool Cycle() override;

private:
    TEMUR2Form* form_;
};

}  // namespace karvel
