/*
 * Diagnosis setup and exchange thread of the ЭМУР window: EmurSetup builds on SteeringSetup at
 * 0x30, adding 0x60 as a second wake target and source. Each Cycle picks its requests by the tab
 * shown: the live-data chart exchange, the fault tab step, or the passport requests.
 */
#include "karvel/modules/EMUR_Thread.h"

#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/EMUR.h"

namespace karvel {

DiagnosisSetup EmurSetup() {
    DiagnosisSetup s = SteeringSetup("LOG\\emur.log", 0x30);
    s.WakeTargets = {0x30, 0x60};   // the unit answers at one of them
    s.Sources = {0x30, 0x60};
    s.SaveRefusal = " Сохранение лога в режиме диагностики невозможно.\nСначала завершите диагностику.";
    return s;
}

EMURThread::EMURThread(DiagnosisSession& session, TEMURForm* window)
    : TSteeringThread(session, window), form_(window) {}

TAnswerCheck* EMURThread::MakeDecoder() {
    return new EMURAnswerCheck(Session(), form_);
}

bool EMURThread::Cycle() {
    if (w_->VisibleTab() == 0) {
        // The chart request goes into RequestData first, because SendChart sends whatever request
        // is stored there.
        SetRequest({0x21, 0x01});
        SendChart();
    }
    if (w_->VisibleTab() == 1) FaultTab({0x18, 0xFF, 0x00});
    if (w_->VisibleTab() == 2) {
        Send({0x1A, 0x80});
        Send({0x21, 0x01});
    }
    return true;
}

}  // namespace karvel
