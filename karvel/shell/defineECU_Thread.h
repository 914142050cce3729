// The equipment identification: probes the vehicle's control units in a
// fixed order and fills the main window's result area.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class TMainForm;

class Define_ECU : public plat::Thread {
public:
    // Esc: the identification ends after the current unit's step, or at its
    // first exchange without answer (the one in flight has
    // kFinishAfterStopMs); a wake-up sweep or an adapter search under way
    // ends at once.
    void RequestCancel() { esc_.Request(); }
    // Program exit: every wait breaks at once.
    void Abort() {
        RequestCancel();
        Terminate();
    }

protected:
    void Execute() override;

private:
    struct Stopped {};    // thrown when a hard stop or Esc broke a wait
    struct LinkLost {};   // thrown when the port thread ended under a wait

    bool Cancelled() const { return esc_.Requested() || Terminated(); }
    // After a connection attempt: the link lost ends the identification; so
    // does Esc when the unit did not answer (its sweep may have been cut).
    void AfterProbe();
    void Run();
    // A step on the user-interface thread with the main window.
    template <class F>
    void Ui(F&& f);
    void Progress(int steps = 1);
    void Status1(const char* text);
    // Waits for the answer of the request just sent.
    void WaitAnswer();
    void Release();
    void Pause();
    // startCommunication sent directly (not decoded, not logged).
    void DirectProbe(uint8_t target);
    bool Positive() const;
    // One identification exchange with the answer rules.
    void SendAndDecode(uint8_t target, std::initializer_list<uint8_t> request);
    void Decode(uint8_t target);
    void EndIdentification(bool linkLost);

    plat::StopToken esc_;
};

// The running identification, or none.
extern ThreadSlot<Define_ECU> DefineECUth;

}  // namespace karvel
