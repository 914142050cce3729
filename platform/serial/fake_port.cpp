// In-process serial port for timing tests; see fake_port.h for its behaviour.
#include "platform/serial/fake_port.h"

#include <algorithm>
#include <chrono>

#include "platform/sys/timing.h"

namespace plat {

namespace {

// Nothing in this file notifies cv_ on a stop request, so each wait that watches a token wakes at
// least every 5 ms (in ns) to poll it.
constexpr int64_t kSliceNs = 5000000;   // stop token checked at least this often

// Widens to 64 bits before multiplying, so 3000 ms gives 3,000,000,000 ns instead of overflowing
// int.
int64_t MsToNs(int ms) { return static_cast<int64_t>(ms) * 1000000; }

std::chrono::steady_clock::time_point AtNs(int64_t ns) {
    // libstdc++'s steady_clock is CLOCK_MONOTONIC, the clock NowNs() reads.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

// Takes the lock and stamps the call with the current time; used for ops that change no other
// state.
void FakePort::Record(const std::string& op, int64_t arg, std::vector<uint8_t> data) {
    std::lock_guard lk(mx_);
    RecordLocked(NowNs(), op, arg, std::move(data));
}

void FakePort::RecordLocked(int64_t tNs, const std::string& op, int64_t arg,
                            std::vector<uint8_t> data) {
    calls_.push_back(FakeCall{tNs, op, arg, std::move(data)});
}

// tNs of -1 means no deadline. With sliced set, the wait is clamped to 5 ms from now: at now = 100
// ms with tNs = -1 it waits until 105 ms. Callers loop and re-check their conditions, so early or
// spurious wake-ups only cost one more check.
void FakePort::WaitLocked(std::unique_lock<std::mutex>& lk, int64_t tNs, bool sliced) {
    if (sliced) {
        const int64_t limit = NowNs() + kSliceNs;
        if (tNs < 0 || tNs > limit) tNs = limit;
    }
    if (tNs < 0)
        cv_.wait(lk);
    else
        cv_.wait_until(lk, AtNs(tNs));
}

// Stops at the first chunk not yet ready. Feed keeps readyNs non-decreasing, so the ready bytes
// are exactly this front prefix of in_.
size_t FakePort::ReadyCountLocked(int64_t now) const {
    size_t n = 0;
    for (const Chunk& c : in_) {
        if (c.readyNs > now) break;
        ++n;
    }
    return n;
}

bool FakePort::Open(const std::string& comName) {
    std::lock_guard lk(mx_);
    // Recorded before the checks, so a failed open still appears in Calls with the name as its
    // data.
    RecordLocked(NowNs(), "open", 0, std::vector<uint8_t>(comName.begin(), comName.end()));
    // in_ is left alone here, so bytes fed before Open stay readable.
    if (openFails_ || ComDevicePath(comName).empty()) return false;
    open_ = true;
    break_ = false;
    baud_ = 9600;
    return true;
}

void FakePort::Close() {
    std::lock_guard lk(mx_);
    RecordLocked(NowNs(), "close", 0, {});
    open_ = false;
    // Wakes a blocked Read or WaitReadable so it sees open_ false and returns.
    cv_.notify_all();
}

bool FakePort::IsOpen() const {
    std::lock_guard lk(mx_);
    return open_;
}

bool FakePort::SetBaud(int baud) {
    std::lock_guard lk(mx_);
    RecordLocked(NowNs(), "baud", baud, {});
    if (!open_ || baud <= 0) return false;
    baud_ = baud;
    return true;
}

int FakePort::Baud() const {
    std::lock_guard lk(mx_);
    return baud_;
}

void FakePort::SetDtr(bool on) { Record("dtr", on ? 1 : 0); }

void FakePort::SetRts(bool on) { Record("rts", on ? 1 : 0); }

bool FakePort::SetBreak(bool on) {
    std::lock_guard lk(mx_);
    RecordLocked(NowNs(), "break", on ? 1 : 0, {});
    if (!open_) return false;
    break_ = on;
    return true;
}

IoResult FakePort::Write(const uint8_t* data, size_t n, int timeoutMs) {
    return Write(data, n, timeoutMs, nullptr);
}

IoResult FakePort::Write(const uint8_t* data, size_t n, int timeoutMs, const StopToken* stop) {
    std::vector<uint8_t> bytes(data, data + n);
    IoResult r;
    OnWrite cb;
    {
        std::lock_guard lk(mx_);
        RecordLocked(NowNs(), "write", timeoutMs, bytes);
        if (!open_) return IoResult::Failed;
        r = writeResult_;
        cb = onWrite_;
    }
    // A simulated stuck port sleeps its whole timeout outside the lock; a false return from
    // SleepFor is reported as Stopped.
    if (r == IoResult::TimedOut) {
        if (timeoutMs > 0 && !SleepFor(timeoutMs, stop)) return IoResult::Stopped;
        return r;
    }
    if (stop && stop->Requested()) return IoResult::Stopped;
    if (r != IoResult::Ok) return r;
    // The callback runs after the lock is released because a script answers through Feed, which
    // locks mx_ again.
    if (cb) cb(*this, bytes);
    return IoResult::Ok;
}

IoResult FakePort::WaitReadable(int timeoutMs, const StopToken* stop) {
    std::unique_lock lk(mx_);
    const int64_t t0 = NowNs();
    RecordLocked(t0, "wait", timeoutMs, {});
    // Absolute deadline in ns, or -1 for none: t0 = 1,000,000,000 with timeoutMs 20 gives
    // 1,020,000,000.
    const int64_t deadline = timeoutMs < 0 ? -1 : t0 + MsToNs(timeoutMs);
    for (;;) {
        if (stop && stop->Requested()) return IoResult::Stopped;
        if (!open_) return IoResult::Failed;
        const int64_t now = NowNs();
        if (ReadyCountLocked(now) > 0) return IoResult::Ok;
        if (deadline >= 0 && now >= deadline) return IoResult::TimedOut;
        int64_t until = deadline;
        // Sleeps until the earlier of the deadline and the front byte's ready time. Bytes fed
        // later wake the wait through Feed's notify.
        if (!in_.empty()) until = until < 0 ? in_.front().readyNs : std::min(until, in_.front().readyNs);
        WaitLocked(lk, until, stop != nullptr);
    }
}

IoResult FakePort::Read(uint8_t* data, size_t n, size_t* got, int interByteMs, int totalMs,
                        const StopToken* stop) {
    std::unique_lock lk(mx_);
    const int64_t t0 = NowNs();
    // Remembers where the read's record sits so the returned bytes can be attached after the loop.
    // WaitLocked drops the lock, so ClearCalls may shrink calls_ meanwhile; the check before the
    // write-back covers that.
    const size_t callIndex = calls_.size();
    RecordLocked(t0, "read", static_cast<int64_t>(n), {});
    const int64_t total = totalMs < 0 ? -1 : t0 + MsToNs(totalMs);
    size_t count = 0;
    int64_t lastByte = 0;
    IoResult result;
    for (;;) {
        if (stop && stop->Requested()) {
            result = IoResult::Stopped;
            break;
        }
        if (!open_) {
            // A close during a read that already took bytes still returns Ok with them.
            result = count > 0 ? IoResult::Ok : IoResult::Failed;
            break;
        }
        const int64_t now = NowNs();
        const size_t take = std::min(ReadyCountLocked(now), n - count);
        for (size_t i = 0; i < take; ++i) {
            data[count++] = in_.front().byte;
            in_.pop_front();
        }
        // The inter-byte gap runs from when Read took bytes, not from their ready time.
        if (take > 0) lastByte = now;
        if (count == n) {
            result = IoResult::Ok;
            break;
        }
        int64_t deadline = total;
        // The inter-byte limit applies only after the first byte. With lastByte at 50 ms,
        // interByteMs 10 and the total deadline at 200 ms, the deadline becomes 60 ms.
        if (count > 0 && interByteMs >= 0) {
            const int64_t gap = lastByte + MsToNs(interByteMs);
            deadline = deadline < 0 ? gap : std::min(deadline, gap);
        }
        if (deadline >= 0 && now >= deadline) {
            result = count > 0 ? IoResult::Ok : IoResult::TimedOut;
            break;
        }
        int64_t until = deadline;
        if (!in_.empty()) until = until < 0 ? in_.front().readyNs : std::min(until, in_.front().readyNs);
        WaitLocked(lk, until, stop != nullptr);
    }
    if (callIndex < calls_.size()) calls_[callIndex].data.assign(data, data + count);
    if (got) *got = count;
    // The callback is chosen under the lock and called after unlocking, so it may Feed the next
    // bytes.
    OnRead cb = count > 0 ? onRead_ : nullptr;
    lk.unlock();
    if (cb) cb(*this, std::vector<uint8_t>(data, data + count));
    return result;
}

int FakePort::InQueue() {
    std::lock_guard lk(mx_);
    const int64_t now = NowNs();
    RecordLocked(now, "inqueue", 0, {});
    // Only bytes already ready are counted; a closed port reports 0.
    return open_ ? static_cast<int>(ReadyCountLocked(now)) : 0;
}

void FakePort::Purge() { DropReady("purge"); }

void FakePort::PurgeInput() { DropReady("purgein"); }

void FakePort::DropReady(const char* op) {
    std::lock_guard lk(mx_);
    const int64_t now = NowNs();
    RecordLocked(now, op, 0, {});
    // Because ready bytes form the front prefix, one range erase drops them. Bytes still in flight
    // stay queued.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(ReadyCountLocked(now)));
}

void FakePort::Drain() { Record("drain", 0); }

void FakePort::Feed(const std::vector<uint8_t>& bytes, int delayMs) {
    std::lock_guard lk(mx_);
    // A negative delay counts as 0.
    int64_t ready = NowNs() + MsToNs(std::max(0, delayMs));
    // Example: an earlier feed is ready at 50 ms and this one at 10 ms with delay 0; both new
    // bytes get 50 ms, so they never overtake it.
    if (!in_.empty()) ready = std::max(ready, in_.back().readyNs);   // keep feed order
    for (uint8_t b : bytes) in_.push_back(Chunk{ready, b});
    cv_.notify_all();
}

void FakePort::SetOnWrite(OnWrite f) {
    std::lock_guard lk(mx_);
    onWrite_ = std::move(f);
}

void FakePort::SetOnRead(OnRead f) {
    std::lock_guard lk(mx_);
    onRead_ = std::move(f);
}

void FakePort::SetOpenFails(bool f) {
    std::lock_guard lk(mx_);
    openFails_ = f;
}

void FakePort::SetWriteResult(IoResult r) {
    std::lock_guard lk(mx_);
    writeResult_ = r;
}

std::vector<FakeCall> FakePort::Calls() const {
    std::lock_guard lk(mx_);
    return calls_;
}

void FakePort::ClearCalls() {
    std::lock_guard lk(mx_);
    calls_.clear();
}

}  // namespace plat
