#include "karvel/modules/EMUR_Thread.h"

#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/EMUR.h"

namespace karvel {

DiagnosisSetup EmurSetup() {
    DiagnosisSetup s;
    s.LogName = "LOG\\emur.log";
    s.Target = [] { return uint8_t(0x30); };
    s.WakeTargets = {0x30, 0x60};   // the unit answers at one of them
    s.Sources = {0x30, 0x60};
    s.InitLine = "\nИнициализация ЭМУР завершилась удачно\n\n";
    s.NoLinkLine = "\nНе удалось установить связь с блоком\n\n";
    s.LinkRecovery = true;
    s.AnswerLineWholeFrame = false;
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
        SetRequest({0x21, 0x01});
        SendChart();
    }
    if (w_->VisibleTab() == 1) FaultTab({0x18, 0xFF, 0x00});
    if (w_->VisibleTab() == 2) {
        SetRequest({0x1A, 0x80});
        SendAndWait(Target(), 2);
        SetRequest({0x21, 0x01});
        SendAndWait(Target(), 2);
    }
    return true;
}

}  // namespace karvel
