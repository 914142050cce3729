// Opening the K-line connection with one control unit.
#include <cstring>
#include <string>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/sys/timing.h"
#include "platform/text/numtext.h"

namespace karvel {

const char kLinkLostText[] = " Обрыв связи с адаптером";

bool StopGrace::Over() {
    if (!stop_ || !stop_->Requested()) return false;
    const int64_t now = plat::NowMs();
    if (seenMs_ < 0) seenMs_ = now;
    return now - seenMs_ > kFinishAfterStopMs;
}

LinkWait WaitAnswerReady(const plat::StopToken* stop, const plat::StopToken* giveUp) {
    StopGrace grace(giveUp);
    for (;;) {
        int which = -1;
        const auto r = plat::WaitAny({&LinkEvents().EvAnswerReady, &COMPort.PortThreadEnded},
                                     giveUp ? kGiveUpSliceMs : plat::kInfinite, stop, &which);
        // An answer the port thread reported before it ended is still taken.
        if (r == plat::WaitResult::Signaled) return which == 0 ? LinkWait::Ready : LinkWait::Lost;
        if (r == plat::WaitResult::Stopped || grace.Over()) return LinkWait::Stopped;
    }
}

// Sets EvAnswerTaken and waits until the port thread finished its P3 pause.
bool ReleaseExchange(const plat::StopToken* stop, const plat::StopToken* giveUp) {
    auto& ev = LinkEvents();
    ev.EvAnswerTaken.Set();
    StopGrace grace(giveUp);
    // Looked at in slices: a port thread that has ended sets nothing more, so
    // once it has, what is set now is all there will be.
    for (;;) {
        const bool lost = COMPort.LinkLost();
        const auto r = plat::WaitAll({&ev.EvLinkIdle, &ev.EvAnswerTaken}, lost ? 0 : kGiveUpSliceMs, stop);
        if (r == plat::WaitResult::Signaled) return true;
        if (r == plat::WaitResult::Stopped || lost || grace.Over()) return false;
    }
}

void WriteWakeupLine(int nominal) {
    std::string line = "WakeUp: ";
    line += plat::FormatFixed(COMPort.WakeupTimeFine.load(), 7, 3);
    line += " (" + std::to_string(COMPort.WakeupTimeCoarse.load()) + ") мс";
    line += "\tИнтервал: " + std::to_string(nominal) + "\n\n";
    LogFile().Write(line);
}

bool TCOMPortFunc::StartCommunication(uint8_t target, const plat::StopToken* stop,
                                      const plat::StopToken* endTries) {
    const OptionControls opt = Options().Get();
    const int initCycle = OptionSnapshot::TextInt(opt.initCycleText);
    const int tini = ClampTini(OptionSnapshot::TextInt(opt.tiniText));
    const int attempts = OptionSnapshot::TextInt(opt.attemptsText);

    std::memset(RequestData, 0, 25);
    RequestData[0] = 0x81;
    Connected = 0;

    // One try at the current WakeupOffset; false when stopped, or when the
    // tries were ended before it (the try before it is then released).
    bool tried = false;
    auto tryOnce = [&]() -> bool {
        if (endTries && endTries->Requested()) {
            if (tried) ReleaseExchange(stop, endTries);
            return false;
        }
        PurgeQueues();
        SendRequest(target, tini, 1);
        tried = true;
        // After endTries the try under way has its grace, no more: the port
        // thread may be held by a box that nobody answers.
        if (WaitAnswerReady(stop, endTries) != LinkWait::Ready) return false;
        const bool method1 = Options().Get().method1;
        WriteWakeupLine(method1 ? 50 + WakeupOffset : tini + WakeupOffset);
        return true;
    };
    auto answered = [&]() { return AnswerOk == 1 && AnswerBuffer[3] == 0xC1; };
    auto success = [&]() {
        Connected = 1;
        ReleaseExchange(stop, endTries);
        LogFile().Write("\nИнициализация завершилась удачно\n\n");
        return true;
    };

    for (int attempt = 0; attempt < attempts; ++attempt) {
        WakeupOffset = 0;
        if (!tryOnce()) return false;
        if (EchoOk != 1) {
            ReleaseExchange(stop, endTries);
            return false;
        }
        if (answered()) return success();
        for (int offset = initCycle; offset >= -initCycle; --offset) {
            WakeupOffset = offset;
            if (!tryOnce()) return false;
            if (answered()) return success();
        }
    }
    ReleaseExchange(stop, endTries);
    LogFile().Write("\nСоединиться с блоком не удалось\n\n");
    return false;
}

}  // namespace karvel
