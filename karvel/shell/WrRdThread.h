// The port thread: the only code that writes to or reads from the port.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/serial/serial.h"

#include "platform/sys/sync.h"

namespace karvel {

class WriteRead_Thread : public plat::Thread {
public:
    explicit WriteRead_Thread(std::shared_ptr<plat::SerialPort> port);
    bool IsCurrentThread() const { return tid_.load() == std::this_thread::get_id(); }
protected:
    void Execute() override;
private:
    void WakeupMethod1();
    void WakeupMethod2();
    void Exchange();
    void EndSteps();
    // Closes the port from inside the thread (a failed baud change during the
    // wake-up): the next write fails and the thread ends.
    void ClosePortFromThread();
    bool ReadAnswerInto(size_t at, size_t count, int interByteMs, int totalMs);
    // Reads the bytes that the frames read so far still lack.
    void CompleteAnswer();
    bool PollAndRead(int maxPolls, size_t at);
    void Box(const char* caption, const char* text);
    std::shared_ptr<plat::SerialPort> port_;
    std::atomic<std::thread::id> tid_{};
    int writeErrors_ = 0, writeTimeouts_ = 0;
};

// The running port thread, or null.
extern std::atomic<WriteRead_Thread*> WriteReadth;
// Guards WriteReadth against the thread freeing itself while another thread
// requests its termination.
std::mutex& WriteReadthLock();

}  // namespace karvel
