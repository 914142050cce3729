// In-process serial port for exact timing tests: records every call with its
// time and plays bytes that a script (a callback) feeds.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/serial/serial.h"

namespace plat {

// One recorded call. arg per op: open -> 0 (data: the name), baud -> rate,
// dtr/rts/break -> 1 on / 0 off, write -> timeoutMs, wait -> timeoutMs,
// read -> requested count, others -> 0. tNs is when the call began (for
// "read" and "wait" too; data of a read are the bytes it returned).
struct FakeCall {
    int64_t tNs;                 // NowNs() when the call happened
    std::string op;              // "open", "close", "baud", "dtr", "rts", "break",
                                 // "write", "wait", "read", "inqueue", "purge", "purgein",
                                 // "drain"
    int64_t arg = 0;             // baud, on/off, requested count, time-out
    std::vector<uint8_t> data;   // written or read bytes
};

// Behaviour, matching the termios port where it matters for timing:
// - Open fails for names that ComDevicePath rejects and after SetOpenFails(true).
//   Open does not drop bytes fed before it.
// - Read/WaitReadable/InQueue see a fed byte only from its ready time on; bytes
//   stay in feed order (a byte is never ready before the one fed earlier).
//   Read's inter-byte time-out runs from when Read took the last byte, like a
//   real port's buffer.
// - Stop-breakable waits look at the token every 5 ms at most.
// - Write while closed: Failed. SetWriteResult(Failed): returns at once.
//   SetWriteResult(TimedOut): takes its timeoutMs (as a stuck real port does)
//   and then returns TimedOut; a stop request ends that wait with Stopped.
//   In these cases OnWrite is not called.
// - Purge and PurgeInput drop the bytes already ready; bytes still in flight
//   arrive later (written bytes are never held back, so nothing else to drop).

class FakePort : public SerialPort {
public:
    // Called (outside the lock) after each write with the bytes written; the
    // script answers through Feed.
    using OnWrite = std::function<void(FakePort&, const std::vector<uint8_t>&)>;
    // Called (outside the lock) after each read that returned bytes, with them:
    // a script that must not hand over its next bytes before the reader took
    // the last ones feeds them here.
    using OnRead = OnWrite;

    bool Open(const std::string& comName) override;
    void Close() override;
    bool IsOpen() const override;
    bool SetBaud(int baud) override;
    int Baud() const override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool SetBreak(bool on) override;
    IoResult Write(const uint8_t* data, size_t n, int timeoutMs) override;
    IoResult Write(const uint8_t* data, size_t n, int timeoutMs, const StopToken* stop) override;
    IoResult WaitReadable(int timeoutMs, const StopToken* stop) override;
    IoResult Read(uint8_t* data, size_t n, size_t* got, int interByteMs, int totalMs,
                  const StopToken* stop) override;
    int InQueue() override;
    void Purge() override;
    void PurgeInput() override;
    void Drain() override;

    // Script side.
    void Feed(const std::vector<uint8_t>& bytes, int delayMs = 0);  // readable after delayMs
    void SetOnWrite(OnWrite f);
    void SetOnRead(OnRead f);
    void SetOpenFails(bool f);
    void SetWriteResult(IoResult r);   // Ok by default; Failed / TimedOut to simulate faults
    std::vector<FakeCall> Calls() const;
    void ClearCalls();

private:
    void Record(const std::string& op, int64_t arg, std::vector<uint8_t> data = {});
    void DropReady(const char* op);   // a purge: drops the bytes ready by now
    void RecordLocked(int64_t tNs, const std::string& op, int64_t arg, std::vector<uint8_t> data);
    // Waits on cv_ until tNs (-1: until notified), at most 5 ms when a stop token is watched.
    void WaitLocked(std::unique_lock<std::mutex>& lk, int64_t tNs, bool sliced);
    size_t ReadyCountLocked(int64_t now) const;
    mutable std::mutex mx_;
    std::condition_variable cv_;
    struct Chunk { int64_t readyNs; uint8_t byte; };
    std::deque<Chunk> in_;
    std::vector<FakeCall> calls_;
    OnWrite onWrite_;
    OnRead onRead_;
    bool open_ = false, openFails_ = false, break_ = false;
    int baud_ = 9600;
    IoResult writeResult_ = IoResult::Ok;
};

}  // namespace plat
