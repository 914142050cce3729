#include "karvel/shell/scanPort.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/option.h"
#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"

namespace karvel {

ThreadSlot<ScanPort> ScanPortth;

namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 32;
constexpr int kSettleMs = 300;     // after opening a port
constexpr int kAfterCloseMs = 50;

bool Shown(const TUnitWindow* w) {
    return w && w->Visible();
}

std::string PortList(const std::vector<int>& ports) {
    std::string s;
    for (int p : ports) s += "COM" + std::to_string(p) + " ";
    return s;
}

std::string FoundText(int port) {
    return std::string(" Обнаружен адаптер, \n") + " подключенный к COM" + std::to_string(port);
}

std::string FreePortsText(const std::vector<int>& freePorts) {
    return std::string(" Не удалось найти адаптер \n \n") +
           " Возможно он не подключен к диагностической \n" +
           " линии автомобиля (нет питания адаптера) \n\n" +
           " В системе обнаружены свободные порты \n" + " " + PortList(freePorts);
}

const char kNothingText[] = " Адаптер не обнаружен\n Cвободные порты не обнаружены";

bool Positive() {
    return COMPort.AnswerOk == 1 && COMPort.AnswerBuffer[3] == 0xC1;
}

}  // namespace

uint8_t ScanProbeAddress() {
    if (Shown(EMUR2Form)) return 0x04;
    if (Shown(EMURForm)) return 0x30;
    if (Shown(PBForm)) return 0x2C;
    if (Shown(EPLux) || Shown(APS6) || Shown(APS61)) return 0xC0;
    if (Shown(EPNormaForm)) return 0xA0;
    if (Shown(EPPriora)) return 0x41;
    // The engine window probes the address its controller type answers at.
    if (Shown(ECU) && ChoiceECUBox)
        if (const EngineTypeInfo* t = EngineTypeFor(ChoiceECUBox->EcuType)) return t->Address;
    return 0x10;
}

bool RunAdapterSearch(const plat::StopToken* stop, const plat::StopToken* endTries) {
    auto& done = LinkEvents().EvPortSearchDone;
    done.Reset();
    StartInSlot(ScanPortth);
    bool tried = true;   // the search was not told to end its tries
    for (;;) {
        const bool watch = endTries && tried;
        const auto r = done.Wait(watch ? kGiveUpSliceMs : plat::kInfinite, stop);
        if (r == plat::WaitResult::Signaled) return tried;
        if (r == plat::WaitResult::Stopped) break;
        if (watch && endTries->Requested()) {
            // Its probe under way has its grace, its pauses end at once.
            ScanPortth.With([](ScanPort& s) { s.EndTries(); });
            tried = false;
        }
    }
    // The caller is stopping: end the search too. Its waits all break at once,
    // so it reports done within moments.
    ScanPortth.Terminate();
    done.Wait(5000);
    return false;
}

namespace {
// On the user-interface thread.
void ApplyPort(int index) {
    if (OptionBox) {
        OptionBox->SelectPort(index);
    } else {
        OptionControls c = Options().Get();
        c.portIndex = index;
        c.portText = index == 0 ? "AUTO" : "COM" + std::to_string(index);
        Options().Set(c);
    }
}
}  // namespace

bool ScanPort::SelectPort(int index) {
    return Synchronize([index] { ApplyPort(index); });
}

bool ScanPort::Pause(int ms) {
    const int64_t until = plat::NowMs() + ms;
    for (;;) {
        if (endTries_.Requested()) return false;
        const int64_t left = until - plat::NowMs();
        if (left <= 0) return true;
        if (!plat::SleepFor(static_cast<int>(std::min<int64_t>(left, kGiveUpSliceMs)), Stop())) return false;
    }
}

bool ScanPort::Probe(uint8_t address, int tini) {
    std::memset(COMPort.RequestData, 0, 25);
    COMPort.RequestData[0] = 0x81;
    COMPort.PurgeQueues();
    COMPort.SendRequest(address, tini, 1);
    return WaitAnswerReady(Stop(), &endTries_) == LinkWait::Ready;
}

bool ScanPort::Release() {
    return ReleaseExchange(Stop(), &endTries_);
}

bool ScanPort::StopCommunication(uint8_t address) {
    std::memset(COMPort.RequestData, 0, 25);
    COMPort.RequestData[0] = 0x82;
    COMPort.PurgeQueues();
    COMPort.SendRequest(address, 0, 1);
    if (WaitAnswerReady(Stop(), &endTries_) != LinkWait::Ready) return false;
    return Release();
}

void ScanPort::InfoBox(const std::string& text) {
    plat::MessageBox("ИНФОРМАЦИЯ", text, plat::MsgIcon::Information, plat::MsgButtons::Ok, Stop());
}

void ScanPort::Execute() {
    SlotRelease<ScanPort> release(ScanPortth, this);
    TCOMPortFunc& c = COMPort;
    c.AdapterSearch = 1;
    // However the search ends, its waiters are released.
    struct Done {
        ~Done() {
            COMPort.AdapterSearch = 0;
            LinkEvents().EvPortSearchDone.Set();
        }
    } done;
    const uint8_t address = ScanProbeAddress();
    Synchronize([this] { dialog_ = OptionBox && OptionBox->isVisible(); });
    const OptionControls opt = Options().Get();
    const bool method2 = !opt.method1;
    const int tini = OptionSnapshot::TextInt(opt.tiniText);
    const int saved = opt.portIndex;
    auto searchEnd = [&] {
        if (dialog_) Synchronize([method2] {
            if (OptionBox) OptionBox->ShowSearchEnd(method2);
        });
    };
    if (dialog_) Synchronize([method2] {
        if (OptionBox) OptionBox->ShowSearchStart(method2);
    });

    std::vector<int> adapters, freePorts;
    bool finished = false;   // the search ended at a port (found, or kept for the tuning)
    for (int port = kFirstPort; port <= kLastPort && !Ending(); ++port) {
        if (dialog_) Synchronize([] {
            if (OptionBox) OptionBox->ShowSearchProgress();
        });
        if (!SelectPort(port)) break;
        c.OpenCOMPort();
        if (!c.PortOpen()) {
            SelectPort(saved);
            continue;
        }
        // From here every stop closes the port again. A port whose thread
        // closed it (the device went away) is passed over.
        auto dropped = [&] {
            c.CloseCOMPort();
            return Ending();
        };
        if (!Pause(kSettleMs) || !Probe(address, tini) || !c.PortOpen()) {
            if (dropped()) break;
            continue;
        }
        if (c.EchoOk == 0) {
            // The port opened but nothing echoed: a free port.
            Release();
            freePorts.push_back(port);
            c.CloseCOMPort();
            Pause(kAfterCloseMs);
            continue;
        }
        if (Positive()) {
            if (!dialog_) {
                SelectPort(saved);
                c.Connected = 1;
                Release();
                finished = true;
                break;
            }
            if (!Release() || !StopCommunication(address)) {
                if (dropped()) break;
                continue;
            }
            if (c.InitTuning) {
                SelectPort(saved);
                adapters.assign(1, port);
            } else {
                c.CloseCOMPort();
                SelectPort(port);
                adapters.clear();
            }
            freePorts.clear();
            searchEnd();
            if (!c.InitTuning) InfoBox(FoundText(port));
            finished = true;
            break;
        }
        // The adapter echoed, the unit did not answer.
        if (dialog_ && c.InitTuning) {
            Release();
            SelectPort(saved);
            adapters.push_back(port);
            searchEnd();
            finished = true;
            break;
        }
        if (dialog_) {
            Release();
            c.CloseCOMPort();
            SelectPort(port);
            adapters.push_back(port);
            Pause(kAfterCloseMs);
            continue;
        }
        // Searching for a diagnosis: try the wake-up once more at three offsets.
        Release();
        bool connected = false;
        for (int offset : {1, 0, -1}) {
            if (Ending()) break;
            c.WakeupOffset = offset;
            if (!Probe(address, tini)) break;
            const int base = Options().Get().method1 ? 50 : tini;
            WriteWakeupLine(base + offset);
            if (Positive()) {
                c.Connected = 1;
                Release();
                connected = true;
                break;
            }
            c.Connected = 0;
            Release();
        }
        if (connected) {
            SelectPort(saved);
            finished = true;
            break;
        }
        c.CloseCOMPort();
        if (Ending()) break;
        Pause(kAfterCloseMs);
    }

    if (dialog_ && !c.InitTuning && !Ending() && !finished) {
        std::string text;
        if (adapters.size() == 1) {
            SelectPort(adapters.front());
            text = FoundText(adapters.front());
        } else if (adapters.empty() && !freePorts.empty()) {
            text = FreePortsText(freePorts);
        } else if (!adapters.empty() && freePorts.empty()) {
            text = std::string(" Определить адаптер не удалось \n \n") +
                   " Возможно не было включено зажигание \n\n" + " На " + PortList(adapters) +
                   "обнаружено устройство, \n" + " которое может быть адаптером \n";
        } else if (!adapters.empty()) {
            text = std::string(" Определить адаптер не удалось \n \n") +
                   " Возможно не было включено зажигание \n\n" +
                   " В системе обнаружены свободные порты \n" + " " + PortList(freePorts) +
                   " \n На " + PortList(adapters) + "обнаружено устройство, \n" +
                   " которое может быть адаптером \n";
        } else {
            // No port could even be opened: say so rather than stay silent.
            text = kNothingText;
        }
        searchEnd();
        InfoBox(text);
    }
    if (dialog_ && c.InitTuning && !Ending() && adapters.empty()) {
        searchEnd();
        InfoBox(freePorts.empty() ? std::string(kNothingText) : FreePortsText(freePorts));
    }
    // The dialog's buttons come back in every case but a stop (whose sender
    // restores them itself).
    if (!Terminated()) searchEnd();
    // A search for a diagnosis that found nothing, or was stopped, leaves the
    // port setting as it was ("AUTO"); also after a stop, so not through
    // Synchronize.
    if (!dialog_ && !finished) plat::RunOnUi([saved] { ApplyPort(saved); });
}

}  // namespace karvel
