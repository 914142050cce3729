/*
 * Gives the NORMA diagnosis its log and unit address, its actuator list and its per-cycle
 * schedule. On the parameters tab each cycle sends four reads and at most one switch-on and one
 * switch-off. The faults tab is handed to FaultTabStep with its read and clear requests and the
 * pending fault command.
 */
#include "karvel/body/EPNORMAThread.h"

#include "karvel/body/AnswerEPNorma.h"
#include "karvel/body/epnorma.h"

namespace karvel {

DiagnosisSetup NormaSetup() {
    return UnitSetup("LOG\\epnorma.log", kNormaAddress);
}

const char* const kNormaActuatorNames[kNormaActuators] = {"Сирена", "Разблокировка дверей",
                                                          "Возврат в заблокированное соотояние"};
const uint8_t kNormaActuatorIds[kNormaActuators] = {0x31, 0x36, 0x37};

TAnswerCheck* EPNorma_Thread::MakeDecoder() {
    return new EPNormaAnswerCheck(Session(), w_);
}

bool EPNorma_Thread::OpeningRequests() {
    Send({0x1A, 0x80});
    return true;
}

bool EPNorma_Thread::Cycle() {
    auto& commands = w_->Commands;
    if (w_->VisibleTab() == kNormaParams) {
        Send({0x21, 0x30});
        Send({0x21, 0x35});
        Send({0x31, 0x10});
        Send({0x1A, 0x80});
        // Switching on (0F) before switching off (F0).
        const int on = commands.Take(&NormaCommands::ActuatorOnCommand);
        // Item n maps to kNormaActuatorIds[n - 1]: n 2 sends [3B 36 0F]. Values outside 1 to 3, 0
        // included, send nothing.
        if (on >= 1 && on <= kNormaActuators) Send({0x3B, kNormaActuatorIds[on - 1], 0x0F});
        const int off = commands.Take(&NormaCommands::ActuatorOffCommand);
        if (off >= 1 && off <= kNormaActuators) Send({0x3B, kNormaActuatorIds[off - 1], 0xF0});
    }
    if (w_->VisibleTab() == kNormaFaults)
        FaultTabStep({{0x18, 0x00}, {0x31, 0x11}}, {0x14},
                     [&commands] { return commands.Take(&NormaCommands::FaultCommand); });
    return true;
}

}  // namespace karvel
