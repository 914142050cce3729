// The equipment identification: probes the vehicle's control units in a
// fixed order and fills the main window's result area.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class TMainForm;

class Define_ECU : public plat::Thread {
public:
    // Esc: the identification ends after the current unit's step. (Terminate
    // is the hard stop at program exit: every wait breaks at once.)
    void RequestCancel() { cancel_ = true; }

protected:
    void Execute() override;

private:
    struct Stopped {};   // thrown when a hard stop broke a wait

    bool Cancelled() const { return cancel_ || Terminated(); }
    void Run();
    // A step on the user-interface thread with the main window.
    template <class F>
    void Ui(F&& f);
    void Progress(int steps = 1);
    void Status1(const char* text);
    void WaitEvent(plat::Event& e);
    void Release();
    void Pause();
    // startCommunication sent directly (not decoded, not logged).
    void DirectProbe(uint8_t target);
    bool Positive() const;
    // One identification exchange with the answer rules.
    void SendAndDecode(uint8_t target, std::initializer_list<uint8_t> request);
    void Decode(uint8_t target);
    void EndIdentification();

    std::atomic<bool> cancel_{false};
};

// The running identification, or none.
extern ThreadSlot<Define_ECU> DefineECUth;

}  // namespace karvel
