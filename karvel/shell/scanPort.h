// The adapter search: tries COM1 to COM32 with a startCommunication probe and
// finds the port of the K-line adapter.
#pragma once

#include <cstdint>

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class ScanPort : public plat::Thread {
public:
    // The caller stopped: no port is probed after the one under way, whose
    // probe has kFinishAfterStopMs to end; the pauses end at once.
    void EndTries() { endTries_.Request(); }

protected:
    void Execute() override;

private:
    bool Ending() const { return Terminated() || endTries_.Requested(); }
    // Selects item `index` of the settings dialog's port list ("AUTO",
    // "COM1".."COM32"), which is the port that OpenCOMPort opens.
    bool SelectPort(int index);
    // One startCommunication probe; false when stopped.
    bool Probe(uint8_t address, int tini);
    // stopCommunication [82] with its release; false when stopped.
    bool StopCommunication(uint8_t address);
    // False when a stop or the end of the tries broke it.
    bool Pause(int ms);
    // Releases the exchange just read; false when stopped or given up.
    bool Release();
    void InfoBox(const std::string& text);
    bool dialog_ = false;
    plat::StopToken endTries_;
};

// The running search, or none.
extern ThreadSlot<ScanPort> ScanPortth;

// Address the search probes: that of the first visible unit window of the
// table (ЭМУР MANDO 0x04, ЭМУР 0x30, airbag 0x2C, Kalina LUX and both
// immobilizers 0xC0, Kalina NORMA 0xA0, PRIORA 0x41), else 0x10.
uint8_t ScanProbeAddress();

// For diagnosis threads, the identification and the tuning: resets
// EvPortSearchDone, starts the search and waits until it is done. The stop
// request of the caller ends the search at once, endTries at its next probe
// (ScanPort::EndTries); false when either ended it.
bool RunAdapterSearch(const plat::StopToken* stop, const plat::StopToken* endTries = nullptr);

}  // namespace karvel
