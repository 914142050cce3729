// Opening the K-line connection with one control unit.
#include <cstring>
#include <string>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/numtext.h"

namespace karvel {

// Sets EvAnswerTaken and waits until the port thread finished its P3 pause.
bool ReleaseExchange(const plat::StopToken* stop) {
    auto& ev = LinkEvents();
    ev.EvAnswerTaken.Set();
    return plat::WaitAll({&ev.EvLinkIdle, &ev.EvAnswerTaken}, plat::kInfinite, stop) ==
           plat::WaitResult::Signaled;
}

void WriteWakeupLine(int nominal) {
    std::string line = "WakeUp: ";
    line += plat::FormatFixed(COMPort.WakeupTimeFine.load(), 7, 3);
    line += " (" + std::to_string(COMPort.WakeupTimeCoarse.load()) + ") мс";
    line += "\tИнтервал: " + std::to_string(nominal) + "\n\n";
    LogFile().Write(line);
}

bool TCOMPortFunc::StartCommunication(uint8_t target, const plat::StopToken* stop) {
    const OptionControls opt = Options().Get();
    const int initCycle = OptionSnapshot::TextInt(opt.initCycleText);
    const int tini = OptionSnapshot::TextInt(opt.tiniText);
    const int attempts = OptionSnapshot::TextInt(opt.attemptsText);

    std::memset(RequestData, 0, 25);
    RequestData[0] = 0x81;
    Connected = 0;
    auto& ev = LinkEvents();

    // One try at the current WakeupOffset; false when stopped.
    auto tryOnce = [&]() -> bool {
        PurgeQueues();
        SendRequest(target, tini, 1);
        if (ev.EvAnswerReady.Wait(plat::kInfinite, stop) != plat::WaitResult::Signaled) return false;
        const bool method1 = Options().Get().method1;
        WriteWakeupLine(method1 ? 50 + WakeupOffset : tini + WakeupOffset);
        return true;
    };
    auto answered = [&]() { return AnswerOk == 1 && AnswerBuffer[3] == 0xC1; };
    auto success = [&]() {
        Connected = 1;
        ReleaseExchange(stop);
        LogFile().Write("\nИнициализация завершилась удачно\n\n");
        return true;
    };

    for (int attempt = 0; attempt < attempts; ++attempt) {
        WakeupOffset = 0;
        if (!tryOnce()) return false;
        if (EchoOk != 1) {
            ReleaseExchange(stop);
            return false;
        }
        if (answered()) return success();
        for (int offset = initCycle; offset >= -initCycle; --offset) {
            WakeupOffset = offset;
            if (!tryOnce()) return false;
            if (answered()) return success();
        }
    }
    ReleaseExchange(stop);
    LogFile().Write("\nСоединиться с блоком не удалось\n\n");
    return false;
}

}  // namespace karvel
