// The research tool's address scan: startCommunication to every address from
// the typed one up to 0xFF, listing the units that answer.
#pragma once

#include "karvel/shell/research.h"

namespace karvel {

class ScanAddr : public ResearchThreadBase {
public:
    explicit ScanAddr(uint8_t first) : first_(first) {}
protected:
    void Execute() override;
private:
    void Run();
    uint8_t first_;
};

extern ThreadSlot<ScanAddr> ScanAddrth;

// An address as the scan writes it: upper-case hex without leading zeros.
std::string ScanAddressText(uint8_t address);

}  // namespace karvel
