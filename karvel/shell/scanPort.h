// The adapter search: tries COM1 to COM32 with a startCommunication probe and
// finds the port of the K-line adapter.
#pragma once

#include <cstdint>

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class ScanPort : public plat::Thread {
protected:
    void Execute() override;

private:
    // Selects item `index` of the settings dialog's port list ("AUTO",
    // "COM1".."COM32"), which is the port that OpenCOMPort opens.
    bool SelectPort(int index);
    // One startCommunication probe; false when stopped.
    bool Probe(uint8_t address, int tini);
    // stopCommunication [82] with its release; false when stopped.
    bool StopCommunication(uint8_t address);
    bool Pause(int ms) { return plat::SleepFor(ms, Stop()); }
    void InfoBox(const std::string& text);
    bool dialog_ = false;
};

// The running search, or none.
extern ThreadSlot<ScanPort> ScanPortth;

// Address the search probes: that of the first visible unit window of the
// table (ЭМУР MANDO 0x04, ЭМУР 0x30, airbag 0x2C, Kalina LUX and both
// immobilizers 0xC0, Kalina NORMA 0xA0, PRIORA 0x41), else 0x10.
uint8_t ScanProbeAddress();

// For diagnosis threads and the tuning: resets EvPortSearchDone, starts the
// search and waits until it is done. A stop request of the caller ends the
// search as well; then false is returned.
bool RunAdapterSearch(const plat::StopToken* stop);

}  // namespace karvel
