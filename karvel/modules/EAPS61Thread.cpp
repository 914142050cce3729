/*
 * Drives the АПС6.1 immobilizer exchange: four test routines kept as requests in command-box
 * order, the diagnosis setup, and the two thread steps. OpeningRequests reads the identification
 * and then the key identifiers, asking each key lid first of the immobilizer and then of the door
 * module. Each cycle then runs the pending window command and ends by asking for the status
 * blocks.
 */
#include "karvel/modules/EAPS61Thread.h"

namespace karvel {

const std::vector<APS61Routine>& APS61Routines() {
    // The function-local static is built once, on the first call, so every caller gets the same
    // vector.
    static const std::vector<APS61Routine> k = {
        {"Индикатор", {0x31, 0x61}},
        {"Задние противотуманные фары", {0x31, 0x62}},
        {"Плафон", {0x31, 0xA1}},
        {"Зуммер", {0x31, 0x57}},
    };
    return k;
}

DiagnosisSetup APS61Setup() {
    // Both addresses are listed as sources, so the door module's key-identifier answers reach the
    // decoder as well.
    return ImmoDiagnosisSetup("LOG\\aps61.log", {kImmoAddress, kAPS61DoorModule},
                              "\nИнициализация АПС61 завершилась удачно\n\n");
}

TAnswerCheck* APS61_Thread::MakeDecoder() {
    return new APS61AnswerCheck(Session(), c_.Show);
}

bool APS61_Thread::OpeningRequests() {
    // The identification, once; a stop ends the diagnosis here without [82].
    static constexpr uint8_t kImmoLids[] = {0x53, 0x54, 0x55, 0x70};
    for (const uint8_t lid : kImmoLids) {
        Request({0x21, lid});
        if (Terminated()) return false;
    }
    // The key identifiers, from the immobilizer and from the door module.
    static constexpr uint8_t kKeyLids[] = {0x71, 0x72, 0x73, 0x74};
    for (const uint8_t lid : kKeyLids) {
        Request({0x21, lid});
        // The door module is not the main target, so Sent leaves status panel 1 alone when this
        // request goes unanswered.
        Request({0x21, lid}, kAPS61DoorModule);
        if (Terminated()) return false;
    }
    Request({0x21, 0x93});
    if (Terminated()) return false;
    Request({0x21, 0x94});   // the serial number
    return true;
}

bool APS61_Thread::Cycle() {
    const auto& routines = APS61Routines();
    const int command = c_.Commands.Take(&APS61Commands::ImmoCommand);
    // Commands 1 to 4 pick routines[command - 1]; for example, command 2 sends 31 62. Commands 0,
    // 5 and 6 fall outside this range.
    if (command >= 1 && command <= int(routines.size())) Request(routines[size_t(command - 1)].Request);
    if (command == kAPS61ClearFaults) {
        Request({0x14, 0x00});
        ClearFaultGrids();
    }
    if (command == kAPS61ResetImmobilizer) Request({0x11, 0x01});
    // This request is sent every cycle, whether or not a command ran.
    Request({0x21, 0x23});   // the status blocks
    return true;
}

}  // namespace karvel
