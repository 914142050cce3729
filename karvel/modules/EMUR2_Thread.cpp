/*
 * Sets up the Mando unit's diagnosis and runs its exchanges. The identification requests 21 90 and
 * 21 80 go out once. After that, each cycle either reads live data or handles the fault tab,
 * depending on the visible tab.
 */
#include "karvel/modules/EMUR2_Thread.h"

#include "karvel/modules/AnswerEMUR2.h"
#include "karvel/modules/EMUR2.h"

namespace karvel {

namespace {
constexpr uint8_t kMandoAddress = 0x04;
}

DiagnosisSetup MandoSetup() {
    DiagnosisSetup s = SteeringSetup("LOG\\mando.log", kMandoAddress);
    // The identification answers carry their texts in the log.
    s.AnswerText = [](const TAnswer& a) -> std::optional<std::string> {
        // Only answers 61 80 and 61 90 get a character text in the log; an answer such as 61 C2
        // returns nullopt.
        if (a.Length < 2 || a[0] != 0x61 || (a[1] != 0x80 && a[1] != 0x90)) return std::nullopt;
        return AnswerCharacters(a);
    };
    return s;
}

EMUR2Thread::EMUR2Thread(DiagnosisSession& session, TEMUR2Form* window)
    : TSteeringThread(session, window), form_(window) {}

TAnswerCheck* EMUR2Thread::MakeDecoder() {
    return new EMUR2AnswerCheck(Session(), form_);
}

bool EMUR2Thread::OpeningRequests() {
    // The identification is also sent through SendChart, so each answered request stores its step
    // for the strips.
    SetRequest({0x21, 0x90});
    SendChart();
    SetRequest({0x21, 0x80});
    SendChart();
    return true;
}

bool EMUR2Thread::Cycle() {
    if (w_->VisibleTab() == 0) {
        SetRequest({0x21, 0xC2});
        SendChart();
    }
    // On any other tab, the cycle sends nothing.
    if (w_->VisibleTab() == 1) FaultTab({0x13, 0xFF, 0x00});
    return true;
}

}  // namespace karvel
