// The exchange thread of the АПС6.1 immobilizer. Its key identifiers are
// also read from the door module at 0xA1, which is asked without being woken
// up; each cycle runs the pending command and asks for the status blocks.
#pragma once

#include "karvel/modules/AnswerAPS61.h"
#include "karvel/modules/EAPS6Thread.h"

namespace karvel {

constexpr uint8_t kAPS61DoorModule = 0xA1;

// The window's command: a test routine of item n - 1 (1 to 4), clear the
// faults, reset the immobilizer.
struct APS61Commands {
    int32_t ImmoCommand = 0;
};
constexpr int kAPS61ClearFaults = 5, kAPS61ResetImmobilizer = 6;

struct APS61Routine {
    const char* Item;
    std::vector<uint8_t> Request;
};
// The test routines in the order of the window's command box.
const std::vector<APS61Routine>& APS61Routines();

struct APS61Controls {
    TCommandBox<APS61Commands> Commands;
    ImmoAnswerCheck::ShowFn Show;
};

DiagnosisSetup APS61Setup();

class APS61_Thread : public TImmoThread {
public:
    APS61_Thread(DiagnosisSession& session, APS61Controls& controls) : TImmoThread(session), c_(controls) {}

protected:
    TAnswerCheck* MakeDecoder() override;
    bool OpeningRequests() override;
    bool Cycle() override;

private:
    APS61Controls& c_;
};

}  // namespace karvel
