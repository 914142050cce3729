// The exchange threads of the immobilizers: TImmoThread, what both have, and
// the АПС6 thread APS6_Thread (the АПС6.1 thread is in EAPS61Thread.h).
//
// An immobilizer is woken up at 0xC0 and asked without timing or pacing
// (SendAndWaitImmo): its identification once, then cycle after cycle its
// commands and states until the user stops; [82] closes a diagnosis that
// reached the cycles. There is no link recovery: a request to the
// immobilizer that gets no answer shows the lost link in status panel 1 until
// an answer comes again.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/commandbox.h"
#include "karvel/modules/AnswerAPS6.h"

namespace karvel {

constexpr uint8_t kImmoAddress = 0xC0;
// Status panel 1 while the immobilizer does not answer.
inline constexpr char kImmoNoAnswerText[] = "Обрыв связи";

// The diagnosis of an immobilizer: its log, the addresses it accepts answers
// from, its initialisation line; every answer logged with its characters.
DiagnosisSetup ImmoDiagnosisSetup(const char* logName, std::vector<uint8_t> sources, const char* initLine);

class TImmoThread : public TExchangeThread {
public:
    using TExchangeThread::TExchangeThread;

protected:
    // One request: its bytes to target through SendAndWaitImmo. True when answered.
    bool Request(const std::vector<uint8_t>& bytes, uint8_t target = kImmoAddress);
    // [82]: sent the same way.
    void SendPlain(uint8_t target, int count) override;

private:
    bool Sent(uint8_t target, int count);
};

// ---- АПС6 ----------------------------------------------------------------------------

// The commands of the window: switch on the actuator of item n - 1 (1 to 8)
// or clear the faults (kAPS6ClearFaults); switch off the actuator of item n - 1.
struct APS6Commands {
    int32_t SwitchOnCommand = 0;
    int32_t SwitchOffCommand = 0;
};
constexpr int kAPS6ClearFaults = 9;

struct APS6Actuator {
    const char* Item;
    std::vector<uint8_t> On, Off;
};
// The actuators in the order of the window's command box.
const std::vector<APS6Actuator>& APS6Actuators();

struct APS6StateItem {
    const char* Item;
    uint8_t Lid;
};
// The inputs and outputs in the order of the window's state box.
const std::vector<APS6StateItem>& APS6States();

// What the АПС6 thread and decoder read of their window.
struct APS6Controls {
    TCommandBox<APS6Commands> Commands;
    // The selected item of the state box; -1: none.
    std::atomic<int> StateItem{0};
    // The decoder's display step.
    ImmoAnswerCheck::ShowFn Show;
};

DiagnosisSetup APS6Setup();

class APS6_Thread : public TImmoThread {
public:
    APS6_Thread(DiagnosisSession& session, APS6Controls& controls) : TImmoThread(session), c_(controls) {}

protected:
    TAnswerCheck* MakeDecoder() override;
    bool OpeningRequests() override;
    bool Cycle() override;

private:
    APS6Controls& c_;
};

}  // namespace karvel
