/*
 * Turns the LUX window's visible tab and pending button commands into lists of requests, each a
 * target address with its data bytes, and sends each list in order. The table functions are pure:
 * they return static lists or freshly built vectors and touch no shared state. EPLux_Thread::Cycle
 * reads the tab, takes commands out of the window's command box and hands the built lists to Send.
 * The configuration rows tie the editor's texts to bit positions of the configuration byte on
 * reading, and to 3B writes on writing.
 */
#include "karvel/body/EPLUXThread.h"

#include "karvel/body/AnswerEPLux.h"
#include "karvel/body/epluks.h"

namespace karvel {

namespace {
// The value byte a configuration write sends for a row's Off or On text.
constexpr uint8_t kConfigOff = 0x00, kConfigOn = 0x55;
}  // namespace

// Returns references to statics, so callers may keep them. An unknown tab gets the empty list, and
// Cycle then sends nothing for it.
const std::vector<LuxRequest>& LuxTabRequests(int tab) {
    static const std::vector<LuxRequest> kParams = {{kLuxWakeAddress, {0x21, 0x26}},
                                                    {kLuxController, {0x21, 0x33}},
                                                    {kLuxController, {0x21, 0x34}},
                                                    {kLuxController, {0x21, 0x35}}};
    static const std::vector<LuxRequest> kConfig = {{kLuxWakeAddress, {0x21, 0x26}}, {kLuxController, {0x21, 0x34}}};
    static const std::vector<LuxRequest> kFaults = {{kLuxController, {0x13, 0x00}},
                                                    {kLuxDoorModule, {0x13, 0x00}},
                                                    {kLuxDoorModule, {0x21, 0x23}}};
    static const std::vector<LuxRequest> kNone;
    switch (tab) {
    case kLuxParamsTab: return kParams;
    case kLuxConfigTab: return kConfig;
    case kLuxFaultsTab: return kFaults;
    default: return kNone;
    }
}

// n is the output list's item plus one: n 3 sends [31 A1] to 0xC0. Any value out of range, 0
// included, returns nothing, so a Take with no pending command sends no request.
std::vector<LuxRequest> LuxActuatorRequests(int n) {
    // "Индикатор", "Задние противотуманные фары", "Плафон", "Зуммер".
    static const uint8_t kOutputs[] = {0x61, 0x62, 0xA1, 0x57};
    if (n < 1 || n > 4) return {};
    return {{kLuxWakeAddress, {0x31, kOutputs[n - 1]}}};
}

// One command can go to several units, in the order of its Targets: n 3 builds [14 00] to 0xA0 and
// then the same bytes to 0xA1.
std::vector<LuxRequest> LuxFaultRequests(int n) {
    struct Command {
        uint8_t Sid, Lid;
        std::vector<uint8_t> Targets;
    };
    static const Command kCommands[] = {
        {0x14, 0x00, {kLuxController}},                   // "Сброс ошибок ЭП"
        {0x14, 0x00, {kLuxDoorModule}},                   // "Сброс ошибок МДВ"
        {0x14, 0x00, {kLuxController, kLuxDoorModule}},   // "Сброс всех ошибок"
        {0x31, 0x11, {kLuxDoorModule}},                   // "Очистка буфера радиоканала"
        {0x11, 0x00, {kLuxController}},                   // "Сброс контроллера ЭП"
        {0x11, 0x00, {kLuxDoorModule}},                   // "Сброс МДВ"
    };
    // Out-of-range n, 0 included, yields an empty list.
    if (n < 1 || n > 6) return {};
    const Command& c = kCommands[n - 1];
    std::vector<LuxRequest> out;
    for (const uint8_t t : c.Targets) out.push_back({t, {c.Sid, c.Lid}});
    return out;
}

// The three tests run in sequence. 1 gives lock then read-back, 2 gives unlock then read-back, 3
// or any other non-zero value gives the read-back alone, and 0 gives nothing.
std::vector<LuxRequest> LuxLockRequests(int n) {
    std::vector<LuxRequest> out;
    if (n == 2) out.push_back({kLuxDoorModule, {0x3B, 0x30, 0x00}});
    if (n == 1) out.push_back({kLuxDoorModule, {0x3B, 0x30, 0x55}});
    if (n != 0) out.push_back({kLuxDoorModule, {0x21, 0x30}});
    return out;
}

// Row index r is both the bit that LuxConfigText reads from the configuration byte and the offset
// added to 31 in the write's identifier. Reordering these rows would shift both.
const std::array<LuxConfigRow, 8>& LuxConfigRows() {
    static const std::array<LuxConfigRow, 8> kRows = {{
        {" Режим разблокировки дверей", "ступен.", "одновр.", false},
        {" ?", "нет", "да", true},
        {" Запрет звуков нажатия клавиш", "нет", "да", true},
        {" Запрет работы ЭСП «одним нажатием»", "нет", "да", true},
        {" Автозакрытие стеклоподъемников", "нет", "да", true},
        {" Авторазблокировка дверей при выкл. зажигания", "нет", "да", true},
        {" Доп. световой сигнал закр. посл. охр. зоны", "нет", "да", true},
        {" Тип звукового сигнала", "сигнал", "сирена", false},
    }};
    return kRows;
}

// Example: configuration 0x05, row 2: (0x05 >> 2) & 1 is 1, so the row shows its On text. A row
// outside 0 to 7 returns an empty string.
std::string LuxConfigText(int row, uint8_t configuration) {
    if (row < 0 || row >= 8) return {};
    const LuxConfigRow& r = LuxConfigRows()[size_t(row)];
    return (configuration >> row) & 1 ? r.On : r.Off;
}

// Only the first eight texts are used, and a shorter list writes only the rows it has. Example:
// texts[0] equal to row 0's On text gives [3B 31 55] to 0xC0.
std::vector<LuxRequest> LuxConfigWrite(const std::vector<std::string>& texts) {
    std::vector<LuxRequest> out;
    for (int r = 0; r < 8 && r < int(texts.size()); ++r) {
        const LuxConfigRow& row = LuxConfigRows()[size_t(r)];
        const std::string& t = texts[size_t(r)];
        if (t != row.Off && t != row.On) continue;
        out.push_back({kLuxWakeAddress, {0x3B, uint8_t(0x31 + r), t == row.On ? kConfigOn : kConfigOff}});
    }
    return out;
}

// ---- the thread --------------------------------------------------------------------------

EPLux_Thread::EPLux_Thread(DiagnosisSession& session, TEPLux* window) : TExchangeThread(session), w_(window) {}

// The decoder gets the same window, so its answers fill that window's texts.
TAnswerCheck* EPLux_Thread::MakeDecoder() {
    return new EPLuxAnswerCheck(Session(), w_);
}

// Requests go out one at a time, in list order.
void EPLux_Thread::Send(const std::vector<LuxRequest>& requests) {
    for (const LuxRequest& r : requests) SendTo(r.Target, r.Data);
}

// Both units get [1A 80]; the wake address gets nothing here.
bool EPLux_Thread::OpeningRequests() {
    // Sent also when a stop came during the wake-up; no cycle follows then.
    Send({{kLuxController, {0x1A, 0x80}}, {kLuxDoorModule, {0x1A, 0x80}}});
    return true;
}

// VisibleTab is asked again before each block, so a tab switch during a cycle can send parts of
// two tabs in the same cycle.
bool EPLux_Thread::Cycle() {
    TEPLux* w = w_;
    if (w->VisibleTab() == kLuxParamsTab) Send(LuxTabRequests(kLuxParamsTab));

    if (w->VisibleTab() == kLuxConfigTab) {
        Send(LuxTabRequests(kLuxConfigTab));
        // Each command is taken (and cleared) before its request, so that a
        // press while it is on the line is sent again in the next cycle.
        Send(LuxActuatorRequests(w->Commands.Take(&LuxCommands::ActuatorOnCommand)));
        // A write only of a configuration that this diagnosis read; else the
        // command waits for the read.
        bool write = false;
        // The test and the clearing of both fields happen inside one Update call on the box. A
        // write taken here therefore also drops ConfigLoaded until the next read.
        w->Commands.Update([&write](LuxCommands& c) {
            if (c.ConfigWriteCommand != 1 || !c.ConfigLoaded) return;
            c.ConfigWriteCommand = 0;
            c.ConfigLoaded = false;
            write = true;
        });
        if (write) {
            std::vector<std::string> texts;
            // The editor's texts are read inside the Ui call into a local captured by reference.
            Ui([w, &texts] { texts = w->ConfigTexts(); });
            Send(LuxConfigWrite(texts));
            // After a write, the next status answer on this tab reloads the editor.
            w->Commands.Set(&LuxCommands::ConfigReadPending, 1);
        }
        Send(LuxLockRequests(w->Commands.Take(&LuxCommands::LockCommand)));
    }

    if (w->VisibleTab() == kLuxFaultsTab) {
        Send(LuxTabRequests(kLuxFaultsTab));
        // The grids are cleared only when a fault command was pending, before its requests are
        // sent.
        const int fault = w->Commands.Take(&LuxCommands::FaultCommand);
        if (fault != 0) {
            ClearFaultGrids();
            Send(LuxFaultRequests(fault));
        }
    }
    return true;
}

}  // namespace karvel
