// Exchange thread of the ЭМУР power-steering window: the unit woken at 0x30,
// else at 0x60, then live data, the fault list or the passport by the tab
// shown.
#pragma once

#include "karvel/modules/EMURSteering.h"

namespace karvel {

class TEMURForm;

// The unit's diagnosis: log "LOG\emur.log", addresses 0x30 and 0x60, link
// recovery.
DiagnosisSetup EmurSetup();

class EMURThread : public TSteeringThread {
public:
    EMURThread(DiagnosisSession& session, TEMURForm* window);

protected:
    TAnswerCheck* MakeDecoder() override;
    // Tab 0: 21 01; tab 1: 18 FF 00 and the fault commands; tab 2: 1A 80 and
    // 21 01.
    bool Cycle() override;

private:
    TEMURForm* form_;
};

}  // namespace karvel
