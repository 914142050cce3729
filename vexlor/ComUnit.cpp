/*
 * Runs the serial link: opening and closing the port, the receive buffer the reader thread fills,
 * request frames and the lines of the traffic log. OpenPort stores the port handle, empties the
 * buffer and then starts the reader and the scheduler; ClosePort stops and joins both before it
 * closes the handle they use. The reader waits for data, reads it with time-outs taken from
 * PortLink, appends it under RxLock and asks the LinkHost to parse once enough bytes are held.
 * Logging, overflow reports and hand-overs all happen after the receive lock is released.
 */
#include "vexlor/ComUnit.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "platform/sys/timing.h"

namespace vexlor {

const int BaudList[12] = {1800, 2400, 4800, 7200, 9600, 10400, 14400, 19200, 38400, 57600, 115200, 128000};

namespace {

// Win32 time-outs are unsigned 32-bit values; a wait of ours takes an int.
int TimeoutMs(double v) {
    // Rounded to whole milliseconds; NaN, zero and negative values give 0, large ones stop at
    // 600000, e.g. 2.6 gives 3.
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    return r > 600000 ? 600000 : int(r);
}

// A write whose time-outs are both 0 has no limit on Windows; here a stuck
// port must not hold the scheduler for ever, so one byte gets a second at most.
constexpr int kWriteLimitMs = 1000;

}  // namespace

void ResetReceiverLocked(PortLink& link) {
    link.RxCount = 0;
    link.DataLength = 0;
    link.HeaderLength = 0;
    link.RxUnread = false;
    // RxDropped and RxTimeMs are left as they are; only the buffer and its counts start over.
    std::memset(link.RxBuffer, 0, sizeof link.RxBuffer);
}

void ResetReceiver(PortLink& link) {
    std::lock_guard lk(link.RxLock);
    ResetReceiverLocked(link);
}

int AppendReceived(PortLink& link, const uint8_t* bytes, int n, int* countAfter, int64_t atMs) {
    std::lock_guard lk(link.RxLock);
    // The time is stamped even when nothing of the batch fits.
    link.RxTimeMs = atMs;
    const int room = kRxBufferSize - link.RxCount;
    // Clamping makes a negative n take nothing, and a full buffer keeps what it has: with RxCount
    // 500 and n 20, 12 bytes are taken and 8 dropped.
    const int take = std::clamp(n, 0, room);
    std::memcpy(link.RxBuffer + link.RxCount, bytes, size_t(take));
    link.RxCount = uint16_t(link.RxCount + take);
    // RxUnread is only set here, never cleared; the parser clears it once it has looked at the
    // buffer.
    if (link.RxCount >= kHandOverBytes) link.RxUnread = true;
    const int dropped = n - take;
    link.RxDropped += uint64_t(dropped > 0 ? dropped : 0);
    if (countAfter) *countAfter = link.RxCount;
    return dropped > 0 ? dropped : 0;
}

std::string TimeStampText() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char buf[32];
    // Milliseconds come from the nanosecond part of the same clock reading as the seconds.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", t.tm_hour, t.tm_min, t.tm_sec,
                  int(ts.tv_nsec / 1000000));
    return buf;
}

// The length is added to 0x80 in the first byte, so 63 bytes give 0xBF at most.
bool Framable(const Bytes& data) { return !data.empty() && data.size() <= 63; }

Bytes BuildFrame(const Bytes& data) {
    Bytes f;
    if (!Framable(data)) return f;
    f.reserve(data.size() + 4);
    f.push_back(uint8_t(0x80 + data.size()));
    f.push_back(0x10);
    f.push_back(0xF1);
    f.insert(f.end(), data.begin(), data.end());
    uint8_t sum = 0;
    // The sum wraps modulo 256 over every byte before it: 82 + 10 + F1 + 21 + 01 is 0x1A5, so the
    // last byte is A5.
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

std::string SendLogLine(const Bytes& frame, const std::string& serviceName) {
    // The frame reads "82 10 F1 21 01 A5": blanks between the bytes.
    std::string hex = BytesToHex(frame.data(), int(frame.size()), " ");
    // Drops the blank behind the last byte; the RCV line keeps it.
    if (!hex.empty()) hex.pop_back();
    return TimeStampText() + "\tSND\t" + hex + "\t[" + serviceName + "]";
}

std::string ReceiveLogLine(const uint8_t* bytes, int n) {
    return TimeStampText() + "\tRCV\t" + BytesToHex(bytes, n, " ") + "\t[" +
           std::string(reinterpret_cast<const char*>(bytes), size_t(n)) + "]";
}

// ---- TrafficLog ---------------------------------------------------------------

bool TrafficLog::Open(const std::string& path) { return log_.Append(path); }

void TrafficLog::Close() { log_.Close(); }

bool TrafficLog::IsOn() const { return log_.IsOpen(); }

bool TrafficLog::WriteLine(std::string_view cp1251) {
    return WriteLines({std::string(cp1251)});
}

bool TrafficLog::WriteLines(const std::vector<std::string>& cp1251Lines) {
    // Raw bytes: a received batch may hold any byte, a line feed too.
    std::string lines;
    for (const std::string& l : cp1251Lines) {
        lines += l;
        lines += "\r\n";
    }
    return log_.WriteRaw(lines);
}

void TrafficLog::SetOnError(std::function<void(const std::string&)> f) {
    // A null callback clears the writer's handler; otherwise the error code the writer passes is
    // dropped and only the path is handed on.
    if (!f) return log_.SetOnWriteError(nullptr);
    log_.SetOnWriteError([f = std::move(f)](const std::string& path, int) { f(path); });
}

// ---- port -----------------------------------------------------------------------

uint32_t WriteBytes(plat::SerialPort& port, const uint8_t* bytes, bool wait, uint32_t count,
                    int timeoutMs, const plat::StopToken* stop) {
    (void)wait;   // every write is waited for
    if (count == 0) return 0;
    // A time-out of 0 or less falls back to kWriteLimitMs.
    const plat::IoResult r = port.Write(bytes, count, timeoutMs > 0 ? timeoutMs : kWriteLimitMs, stop);
    // A write that did not complete counts as 0 bytes, never as a partial count.
    return r == plat::IoResult::Ok ? count : 0;
}

std::string PortOpenFailureText(const std::string& comName, int err) {
    const std::string path = plat::ComDevicePath(comName);
    // An empty device path means the name maps to no COM device at all, so no errno wording
    // applies.
    if (path.empty()) return comName + ": это не имя COM-порта (COM1, COM2, ...)";
    bool mapped = false;
    const std::string text = comName + " (" + plat::ComDeviceText(path, &mapped) + "): ";
    switch (err) {
    case EACCES:
    case EPERM:
        return text + "нет доступа к устройству; пользователю нужны права на чтение и запись: "
                      "добавьте его в группу dialout (sudo usermod -a -G dialout $USER) и войдите в систему заново";
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: {
        // No device there (EIO: a serial port name without hardware behind it).
        std::string hint = "устройство не найдено; подключите адаптер";
        const std::string folder = plat::ComPortFolder();
        if (mapped)
            hint += " или направьте ссылку на его устройство";
        else if (!folder.empty())
            hint += " или сделайте " + folder + "/" + comName + " ссылкой на его устройство (например, /dev/ttyUSB0)";
        return text + hint;
    }
    case EBUSY: return text + "порт занят другой программой";
    case ENOTTY: return text + "это не последовательный порт";
    case EISDIR: return text + "это папка, а не последовательный порт";
    default: return text + "системная ошибка " + std::to_string(err);
    }
}

bool OpenPort(int portNumber, PortLink& link, TrafficLog& log, LinkHost& host, std::string* error) {
    if (error) error->clear();
    if (portNumber < 1 || portNumber > 99) return false;
    auto port = plat::MakeSerialPort();
    if (!port) return false;
    const std::string comName = "COM" + std::to_string(portNumber);
    if (!port->Open(comName)) {
        if (error && port->OpenErrno() != 0) *error = PortOpenFailureText(comName, port->OpenErrno());
        return false;
    }
    // The baud rate is set after the purge; a port that rejects it is closed before the handle is
    // stored, so link stays closed.
    port->Purge();
    if (!port->SetBaud(link.BaudRate)) {
        port->Close();
        return false;
    }
    // The handle must be in place before the reader starts, since its Execute uses *link_.Handle
    // at once.
    link.Handle = std::move(port);
    ResetReceiver(link);
    try {
        link.Reader = std::make_unique<ReaderThread>(link, log, host);
        link.Reader->Start();
        link.Scheduler = std::make_unique<SchedulerThread>(host);
        link.Scheduler->Start();
    } catch (...) {
        // Stops and joins whichever thread already started and closes the handle, so a failed
        // start leaves no thread running.
        ClosePort(link);
        return false;
    }
    return true;
}

bool ClosePort(PortLink& link) {
    // Both stops are requested before either wait, so the two threads end side by side.
    if (link.Reader) link.Reader->Terminate();
    if (link.Scheduler) link.Scheduler->Terminate();
    // Both waits run the user-interface steps queued meanwhile, so a reader
    // that is handing over when the stop comes is never left blocked.
    if (link.Reader) link.Reader->WaitFor();
    if (link.Scheduler) link.Scheduler->WaitFor();
    const bool hadThreads = link.Reader || link.Scheduler;
    link.Reader.reset();
    link.Scheduler.reset();
    // The 10 ms sleep runs only when threads were stopped; the handle is closed after both have
    // ended because the reader uses it.
    if (hadThreads) plat::SleepMs(10);
    if (link.Handle) link.Handle->Close();
    link.Handle.reset();
    return true;
}

// ---- threads --------------------------------------------------------------------

void ReaderThread::Execute() {
    plat::SerialPort& port = *link_.Handle;
    const plat::StopToken* stop = Stop();
    uint8_t buf[kRxBufferSize];
    while (!Terminated()) {
        bool unread;
        {
            std::lock_guard lk(link_.RxLock);
            unread = link_.RxUnread;
        }
        // Bytes the parser left waiting for what comes behind them are
        // handed over again soon, whether more comes or not.
        const plat::IoResult w = port.WaitReadable(unread ? kReaderLookMs : plat::kInfinite, stop);
        if (w == plat::IoResult::TimedOut) {
            if (unread) host_.HandOver(stop);
            continue;
        }
        if (w == plat::IoResult::Stopped) break;
        if (w != plat::IoResult::Ok) {
            // The device hung up or failed (the adapter went away): nothing
            // more will come from this port.
            host_.PortLost();
            break;
        }
        // A read never asks for more than the local buffer holds, though bytes beyond that may
        // stay in the port's queue.
        int n = std::min(port.InQueue(), kRxBufferSize);
        if (n <= 0) continue;
        // RxReading marks the time between taking bytes from the port and putting them in the
        // receive buffer; ElapsedMs starts again with each batch.
        link_.RxReading = true;
        link_.ElapsedMs = 0;
        std::memset(buf, 0, sizeof buf);
        const int interByte = TimeoutMs(link_.T1);
        // Example with the defaults T1 = 1000, T2 = 0 and T3 = 0: 1000 ms between bytes, and a
        // total of 0 that falls back to 1000 ms.
        const int total = TimeoutMs(link_.T2.load() * n + link_.T3.load());
        size_t got = 0;
        const plat::IoResult r =
            port.Read(buf, size_t(n), &got, interByte > 0 ? interByte : -1, total > 0 ? total : 1000, stop);
        const bool ended = r == plat::IoResult::Stopped || r == plat::IoResult::Failed;
        // A stopped or failed read keeps nothing, even bytes it may have got.
        n = ended ? 0 : int(got);
        int held = 0, dropped = 0;
        if (n > 0) dropped = AppendReceived(link_, buf, n, &held, host_.NowMs());
        link_.RxReading = false;
        if (r == plat::IoResult::Stopped) break;
        if (r == plat::IoResult::Failed) {
            host_.PortLost();
            break;
        }
        if (n <= 0) continue;

        if (log_.IsOn()) log_.WriteLine(ReceiveLogLine(buf, n));
        if (dropped > 0) host_.ReceiveOverflow(dropped);
        // The hand-over follows the log line and any overflow report, after the receive lock is
        // released.
        if (held >= kHandOverBytes) host_.HandOver(stop);   // no lock held here
    }
}

void SchedulerThread::Execute() {
    const plat::StopToken* stop = Stop();
    // The scheduler keeps no state of its own: each cycle is the host's, and the thread ends on a
    // stop request or when a cycle returns false.
    while (!Terminated())
        if (!host_.SchedulerCycle(stop)) break;
}

}  // namespace vexlor
