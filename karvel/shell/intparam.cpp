/*
 * A worker that finds a wake-up break length the engine controller answers to. It first gets a
 * port, by the adapter search when the port setting is "AUTO" and otherwise by opening it. It then
 * sends a 0x81 request to address 0x10 once for each length from kCentreMs - kHalfWidthMs to
 * kCentreMs + kHalfWidthMs. The first length whose answer passes the check is written into the
 * settings dialog and followed by a 0x82 request. The port is then closed. When no length
 * succeeds, a closing message box is shown, which EndClosingBox and Abort can end through boxEnd_.
 */
#include "karvel/shell/intparam.h"

#include <cstring>
#include <string>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/option.h"
#include "karvel/shell/scanPort.h"
#include "platform/ui/msgbox.h"

namespace karvel {

ThreadSlot<InitParam_Thread> InitParamth;

namespace {
constexpr uint8_t kEngineAddress = 0x10;
}

void InitParam_Thread::Execute() {
    SlotRelease<InitParam_Thread> release(InitParamth, this);
    TCOMPortFunc& c = COMPort;
    success_ = false;
    c.InitTuning = 1;
    // The destructor resets InitTuning to 0 on every way out of Execute, including the early
    // return when no port could be opened.
    struct Done {
        ~Done() { COMPort.InitTuning = 0; }
    } done;

    // The tuning-end step: the port is closed in any case (also when the
    // dialog was closed meanwhile), the dialog's controls come back.
    auto tuningEnd = [&] {
        if (c.PortOpen()) c.CloseCOMPort();
        plat::RunOnUi([] {
            if (OptionBox && OptionBox->isVisible()) OptionBox->ShowTuningEnd();
        });
    };

    if (Options().Get().portText == "AUTO") {
        RunAdapterSearch(Stop());
    } else {
        c.OpenCOMPort();
        plat::SleepFor(50, Stop());
    }
    if (!c.PortOpen()) {   // no port: the tuning ends silently
        tuningEnd();
        return;
    }

    Synchronize([] {
        if (OptionBox && OptionBox->isVisible()) OptionBox->ShowTuningStart();
    });
    std::memset(c.RequestData, 0, 25);
    c.RequestData[0] = 0x81;
    c.WakeupOffset = 0;
    // With kCentreMs 25 and kHalfWidthMs 10, the sweep tries 21 lengths, 15 to 35 ms, unless the
    // thread is terminated first.
    for (int length = kCentreMs - kHalfWidthMs; length <= kCentreMs + kHalfWidthMs && !Terminated();
         ++length) {
        c.RequestData[0] = 0x81;
        c.PurgeQueues();
        c.SendRequest(kEngineAddress, length, 1);
        // A lost link (the port thread ended) ends the sweep like a missing echo.
        if (WaitAnswerReady(Stop()) != LinkWait::Ready) break;
        if (c.EchoOk == 0) break;   // no adapter: no use going on
        // Only the first length that passes this check is used; the loop breaks after it, so the
        // dialog gets that length and no later one.
        if (c.AnswerOk == 1 && c.AnswerBuffer[3] == 0xC1) {
            success_ = true;
            const std::string text = std::to_string(length);
            Synchronize([text] {
                if (OptionBox) OptionBox->SetTini(text);
            });
            // The exchange is released before the second request; if the release fails, the 0x82
            // request is skipped but success_ stays true.
            if (!ReleaseExchange(Stop())) break;
            std::memset(c.RequestData, 0, 25);
            c.RequestData[0] = 0x82;
            c.PurgeQueues();
            c.SendRequest(kEngineAddress, length, 1);
            // The answer to the 0x82 request is only released, never checked, so it cannot change
            // success_.
            if (WaitAnswerReady(Stop()) == LinkWait::Ready) ReleaseExchange(Stop());
            break;
        }
        if (!ReleaseExchange(Stop())) break;
        Synchronize([] {
            if (OptionBox && OptionBox->isVisible()) OptionBox->ShowTuningProgress();
        });
    }
    tuningEnd();
    if (!success_) {
        // Set before the box appears, so that EndClosingBox from now on answers the box through
        // boxEnd_ instead of returning false.
        inBox_ = true;
        plat::MessageBox("ВНИМАНИЕ!",
                         " Программе не удалось соединиться с ЭБУ, \n или процесс настройки был "
                         "прерван \n Параметры инициализации оставлены по умолчанию ",
                         plat::MsgIcon::Exclamation, plat::MsgButtons::Ok, &boxEnd_);
    }
}

bool InitParam_Thread::EndClosingBox() {
    if (!inBox_) return false;
    boxEnd_.Request();
    return true;
}

void InitParam_Thread::Abort() {
    Terminate();
    // Terminate stops the sweep at its next Terminated() test; the request on boxEnd_ ends the
    // closing box if one is already up.
    boxEnd_.Request();
}

}  // namespace karvel
