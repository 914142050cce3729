// PRIORA body-electronics unit: the diagnosis's parameters, the commands the
// window's buttons leave, and the exchange thread EPPrioraThread with the
// schedule of the window's four tabs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"

namespace karvel {

class TEPPriora;

// The window's commands; 0: nothing pending.
struct PrioraCommands {
    int32_t FaultCommand = 0;         // 1 clear the faults, 2 reset the controller
    int32_t ConfigWriteCommand = 0;   // 1 write the configuration editor's values
    int32_t WindowLiftCommand = 0;    // 1 to 8: a window-lift hot spot pressed
    int32_t WindowLiftRelease = 0;    // 1: a window-lift hot spot released
    int32_t ActuatorOnCommand = 0;    // 1 to 10: item of the actuator list + 1
    int32_t ActuatorOffCommand = 0;
};

// The tabs, as the schedule follows them.
enum PrioraTab { kPrioraParams = 0, kPrioraConfig = 1, kPrioraFaults = 2, kPrioraPassport = 3 };

DiagnosisSetup PrioraSetup();

constexpr int kPrioraActuators = 10;
// The actuator list's items.
extern const char* const kPrioraActuatorNames[kPrioraActuators];
// The request that switches actuator n (1 to 10) on or off.
std::vector<uint8_t> PrioraActuatorRequest(int n, bool on);

// The configuration editor: rows 0 to 5 "да"/"нет", row 6 "люкс"/"норма".
constexpr int kPrioraConfigRows = 7;
// The byte written for the editor's rows: bits 0 to 5 rows 0 to 5 "да", bit 6
// row 6 "норма", bit 7 row 6 "люкс". None when a row holds anything but one
// of its two texts (such as "---": never read from the unit).
std::optional<uint8_t> PrioraConfigFlags(const std::vector<std::string>& rows);

class EPPrioraThread : public TExchangeThread {
public:
    EPPrioraThread(DiagnosisSession& session, TEPPriora* window) : TExchangeThread(session), w_(window) {}

protected:
    TAnswerCheck* MakeDecoder() override;
    bool Cycle() override;

private:
    void ConfigTab();
    TEPPriora* w_;
};

}  // namespace karvel
