// In-process serial port for exact timing tests: records every call with its
// time and plays bytes that a script (a callback) feeds.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/serial/serial.h"

namespace plat {

struct FakeCall {
    int64_t tNs;                 // NowNs() when the call happened
    std::string op;              // "open", "close", "baud", "dtr", "rts", "break",
                                 // "write", "wait", "read", "inqueue", "purge", "drain"
    int64_t arg = 0;             // baud, on/off, requested count, time-out
    std::vector<uint8_t> data;   // written or read bytes
};

class FakePort : public SerialPort {
public:
    // Called (outside the lock) after each write with the bytes written; the
    // script answers through Feed.
    using OnWrite = std::function<void(FakePort&, const std::vector<uint8_t>&)>;

    bool Open(const std::string& comName) override;
    void Close() override;
    bool IsOpen() const override;
    bool SetBaud(int baud) override;
    int Baud() const override;
    void SetDtr(bool on) override;
    void SetRts(bool on) override;
    bool SetBreak(bool on) override;
    IoResult Write(const uint8_t* data, size_t n, int timeoutMs) override;
    IoResult WaitReadable(int timeoutMs, const StopToken* stop) override;
    IoResult Read(uint8_t* data, size_t n, size_t* got, int interByteMs, int totalMs,
                  const StopToken* stop) override;
    int InQueue() override;
    void Purge() override;
    void Drain() override;

    // Script side.
    void Feed(const std::vector<uint8_t>& bytes, int delayMs = 0);  // readable after delayMs
    void SetOnWrite(OnWrite f);
    void SetOpenFails(bool f);
    void SetWriteResult(IoResult r);   // Ok by default; Failed / TimedOut to simulate faults
    std::vector<FakeCall> Calls() const;
    void ClearCalls();

private:
    void Record(const std::string& op, int64_t arg, std::vector<uint8_t> data = {});
    size_t ReadyCountLocked(int64_t now) const;
    mutable std::mutex mx_;
    std::condition_variable cv_;
    struct Chunk { int64_t readyNs; uint8_t byte; };
    std::deque<Chunk> in_;
    std::vector<FakeCall> calls_;
    OnWrite onWrite_;
    bool open_ = false, openFails_ = false, break_ = false;
    int baud_ = 9600;
    IoResult writeResult_ = IoResult::Ok;
};

}  // namespace plat
