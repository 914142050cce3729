// The wake-up time tuning: finds a break length (wake-up method 2) at which
// the engine controller answers and puts it into the settings dialog.
#pragma once

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class InitParam_Thread : public plat::Thread {
public:
    static constexpr int kCentreMs = 25;
    static constexpr int kHalfWidthMs = 10;   // lengths 15 to 35 ms
protected:
    void Execute() override;
private:
    bool success_ = false;
};

// The running tuning, or none.
extern ThreadSlot<InitParam_Thread> InitParamth;

}  // namespace karvel
