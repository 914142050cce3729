// The exchange thread of the Kalina LUX body electronics.
//
// The unit answers at three addresses: 0xC0, where it is woken up (status,
// output tests, configuration writes), 0xA0, the body-electronics controller,
// and 0xA1, the driver-door module (door lock, LIN bus). Only 0xC0 gets
// startCommunication; the other two are asked without a wake-up of their own,
// and the closing stopCommunication goes to 0xA1.
//
// Each cycle sends the requests of the visible tab and the commands that the
// window's buttons left in its command box; the schedule is the tables below.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/commandbox.h"

namespace karvel {

class TEPLux;

inline constexpr uint8_t kLuxWakeAddress = 0xC0;
inline constexpr uint8_t kLuxController = 0xA0;
inline constexpr uint8_t kLuxDoorModule = 0xA1;

// The tabs of the window.
enum LuxTab { kLuxParamsTab = 0, kLuxConfigTab = 1, kLuxFaultsTab = 2 };

// What the window's buttons leave for the thread (0: nothing pending).
struct LuxCommands {
    int32_t FaultCommand = 0;        // 1..6: the fault buttons
    int32_t ConfigWriteCommand = 0;  // 1: write the configuration editor
    int32_t LockCommand = 0;         // 1 lock, 2 unlock, 3 read the lock state back
    int32_t ActuatorOnCommand = 0;   // 1..4: the output list's item + 1
    int32_t ConfigReadPending = 0;   // 1: the next status answer on tab 1 loads the editor
    // The editor holds the configuration this diagnosis read from a complete
    // answer, not changed by a write since: only then is a write sent.
    bool ConfigLoaded = false;
};

// One request of the schedule.
struct LuxRequest {
    uint8_t Target;
    std::vector<uint8_t> Data;
};

// The requests sent every cycle while a tab is visible.
const std::vector<LuxRequest>& LuxTabRequests(int tab);
// The output test of ActuatorOnCommand n (1..4); empty for other values.
std::vector<LuxRequest> LuxActuatorRequests(int n);
// The requests of FaultCommand n (1..6); empty for other values.
std::vector<LuxRequest> LuxFaultRequests(int n);
// The lock requests of LockCommand n: [3B 30 00] (unlock) or [3B 30 55]
// (lock), then [21 30] to read the state back; [21 30] alone for 3.
std::vector<LuxRequest> LuxLockRequests(int n);

// A row of the configuration editor: its title, the two texts it is picked
// from, in the order the editor offers them, and the byte each one writes.
struct LuxConfigRow {
    const char* Title;
    const char* Off;   // bit clear, written as 0x00
    const char* On;    // bit set, written as 0x55
    bool OnFirst;      // the pick list offers On first
};
const std::array<LuxConfigRow, 8>& LuxConfigRows();
// The editor's text of row r for a configuration byte.
std::string LuxConfigText(int row, uint8_t configuration);
// The writes of the editor's texts: [3B (31 + r) value] to 0xC0 for each row
// whose text is one of its two; a row holding anything else ("---") sends
// nothing.
std::vector<LuxRequest> LuxConfigWrite(const std::vector<std::string>& texts);

class EPLux_Thread : public TExchangeThread {
public:
    EPLux_Thread(DiagnosisSession& session, TEPLux* window);

protected:
    TAnswerCheck* MakeDecoder() override;
    // The identification of the controller and of the door module.
    bool OpeningRequests() override;
    bool Cycle() override;

private:
    void Send(const std::vector<LuxRequest>& requests);
    TEPLux* w_;
};

}  // namespace karvel
