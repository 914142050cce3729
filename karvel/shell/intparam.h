// The wake-up time tuning: finds a break length (wake-up method 2) at which
// the engine controller answers and puts it into the settings dialog.
#pragma once

#include <atomic>

#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

class InitParam_Thread : public plat::Thread {
public:
    static constexpr int kCentreMs = 25;
    static constexpr int kHalfWidthMs = 10;   // lengths 15 to 35 ms
    // The closing box goes as if answered, when the tuning has come to it;
    // false when it has not (a box that comes later is still shown). The
    // dialog calls this when it closes, the tuning button before it starts
    // a new tuning.
    bool EndClosingBox();
    // Program end: the sweep and the closing box both end.
    void Abort();
protected:
    void Execute() override;
private:
    bool success_ = false;
    std::atomic<bool> inBox_{false};
    plat::StopToken boxEnd_;
};

// The running tuning, or none.
extern ThreadSlot<InitParam_Thread> InitParamth;

}  // namespace karvel
