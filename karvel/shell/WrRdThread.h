// The port thread: the only code that writes to or reads from the port.
#pragma once

#include <atomic>

#include "platform/sys/sync.h"

namespace karvel {

class WriteRead_Thread : public plat::Thread {
public:
    WriteRead_Thread(std::shared_ptr<plat::SerialPort> port);
protected:
    void Execute() override;
private:
    void WakeupMethod1();
    void WakeupMethod2();
    void Exchange();
    std::shared_ptr<plat::SerialPort> port_;
    int writeErrors_ = 0, writeTimeouts_ = 0;
};

// The running port thread, or null.
extern std::atomic<WriteRead_Thread*> WriteReadth;

}  // namespace karvel
