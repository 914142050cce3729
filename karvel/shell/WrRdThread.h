// The port thread: the only code that writes to or reads from the port.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    // The end steps of an exchange that ended before its answer was read
    // whole: what it still sends comes later (echoToo: its echo as well).
    void EndGivenUp(bool echoToo);
    // Closes the port from inside the thread (a failed baud change during the
    // wake-up): the next write fails and the thread ends.
    void ClosePortFromThread();
    bool ReadAnswerInto(size_t at, size_t count, int interByteMs, int totalMs);
    // What AnswerBuffer holds of this request's answer once sorted.
    struct Sorted {
        bool answer = false;    // a frame of this request other than responsePending
        bool pending = false;   // its responsePending frames
        int begun = 0;          // bytes still lacking of a frame begun at the end
        int begunLength = 0;    // and how many of it came
    };
    // Keeps this request's whole frames at the start of AnswerBuffer, in
    // their order, and a frame begun after them; drops stray bytes; sets
    // aside, with a log line, the frames that answer another request.
    Sorted SortAnswer();
    enum class Settled { Whole, None, Cut };
    // Sorts what was read and reads the rest of a frame begun while none of
    // this request's came whole: Whole when one did (a frame begun behind
    // it is set aside and owed); None when only stray bytes and other
    // requests' answers came; Cut when the frame begun did not come whole
    // within the exchange's time limit (no answer, its rest owed).
    Settled SettleAnswer();
    // Reads this request's answer: polls the queue until it stops growing,
    // reads and settles it; after stray bytes and other answers alone goes
    // on waiting for it until its first byte is due (firstByteByMs). False
    // when none came whole.
    bool ReadAnswer(int64_t firstByteByMs);
    // Leaves no answer: AnswerOk 0 and nothing in AnswerBuffer.
    void DropAnswer();
    bool PollAndRead(int maxPolls);
    // Before the frame goes out: what is queued came before it and is
    // dropped; what an exchange given up on still owes is awaited.
    void TakeOwed();
    // Reads up to the first bytes of this exchange's echo (echoLength bytes,
    // the first of them any byte after a wake-up), setting aside the whole
    // frames of earlier exchanges that come ahead of it (an answer with a
    // log line) and dropping stray bytes. Returns what came of the echo by
    // the deadline, right or not; the stray bytes when nothing else came.
    std::vector<uint8_t> ReadEcho(size_t echoLength, bool wakeup, int64_t deadlineMs);
    // Reads into in until it holds count bytes or the deadline passed.
    bool ReadUpTo(std::vector<uint8_t>& in, size_t count, int64_t deadlineMs);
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
