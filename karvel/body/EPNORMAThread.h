// Kalina NORMA body-electronics unit: the diagnosis's parameters, the
// commands the window's buttons leave, and the exchange thread
// EPNorma_Thread with the schedule of the window's two tabs.
#pragma once

#include <cstdint>

#include "karvel/engine/diagnosis.h"

namespace karvel {

class TEPNormaForm;

// The window's commands; 0: nothing pending.
struct NormaCommands {
    int32_t FaultCommand = 0;         // 1 clear the faults, 2 clear the radio channel's buffer
    int32_t ActuatorOnCommand = 0;    // 1 to 3: item of the actuator list + 1
    int32_t ActuatorOffCommand = 0;
};

enum NormaTab { kNormaParams = 0, kNormaFaults = 1 };

DiagnosisSetup NormaSetup();

constexpr int kNormaActuators = 3;
// The actuator list's items and their identifiers.
extern const char* const kNormaActuatorNames[kNormaActuators];
extern const uint8_t kNormaActuatorIds[kNormaActuators];

class EPNorma_Thread : public TExchangeThread {
public:
    EPNorma_Thread(DiagnosisSession& session, TEPNormaForm* window) : TExchangeThread(session), w_(window) {}

protected:
    TAnswerCheck* MakeDecoder() override;
    bool OpeningRequests() override;
    bool Cycle() override;

private:
    TEPNormaForm* w_;
};

}  // namespace karvel
