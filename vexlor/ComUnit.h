// The serial port of Vexlor: the port record, opening and closing, writing a
// request frame, the traffic log "Log.txt", and the two worker threads that
// run while the port is open (the reader and the scheduler).
//
// Locks, always taken in this order and never held across the hand-over to
// the user-interface thread: the receive lock (PortLink::RxLock), the
// exchange lock (Exchange), the log lock (TrafficLog). In practice no code
// path holds two of them at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial/serial.h"
#include "platform/sys/sync.h"
#include "platform/text/logwriter.h"
#include "vexlor/Decoders.h"

namespace vexlor {

constexpr int kRxBufferSize = 512;

// Baud list of the settings dialog, index 0 to 11.
extern const int BaudList[12];
constexpr int kBaudCount = 12;
constexpr int kDefaultBaudIndex = 5;   // 10400

class ReaderThread;
class SchedulerThread;

// The one port record of the program.
struct PortLink {
    std::unique_ptr<plat::SerialPort> Handle;   // null when closed
    std::atomic<uint32_t> ElapsedMs{0};         // scheduler's sleep since the last received batch
    // Port time-outs in the order of the Win32 record: ReadIntervalTimeout,
    // ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
    // WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant (ms).
    std::atomic<double> T1{1000}, T2{0}, T3{0}, T4{0}, T5{0};
    int BaudRate = 10400;                       // line settings: 8N1, no flow control
    std::unique_ptr<ReaderThread> Reader;
    std::unique_ptr<SchedulerThread> Scheduler;
    std::atomic<uint8_t> BaudIndex{kDefaultBaudIndex};
    std::atomic<int32_t> DelayQuery{200};       // ms
    std::atomic<uint32_t> RefreshTime{100};     // ms

    // Receive buffer, guarded by RxLock.
    std::mutex RxLock;
    uint16_t RxCount = 0;
    uint16_t DataLength = 0;
    uint16_t HeaderLength = 0;
    uint8_t RxBuffer[kRxBufferSize] = {};
    uint64_t RxDropped = 0;                     // bytes that did not fit, in all
    int64_t RxTimeMs = 0;                       // when the last batch came (the exchange's clock)
    // Bytes handed to the parser that it has not yet looked at: they may be
    // an answer, which a writing would throw away with the rest. Also set by
    // the parser where it leaves a frame waiting for what comes behind it.
    bool RxUnread = false;
    // The reader holds bytes it took from the port and has not yet put in
    // the receive buffer: they may be an answer as well.
    std::atomic<bool> RxReading{false};

    bool IsOpen() const { return Handle != nullptr; }
};

// The reader hands the receive buffer to the parser once it holds this many
// bytes (the shortest frame).
constexpr int kHandOverBytes = 5;
// While the parser leaves bytes unread, the reader hands them over again
// this often, whether more come or not.
constexpr int kReaderLookMs = 10;

// Empties the receive buffer (takes the receive lock).
void ResetReceiver(PortLink& link);
// Same with the receive lock already held.
void ResetReceiverLocked(PortLink& link);

// Appends a received batch behind RxCount, never beyond the buffer, that came
// at atMs. Returns the number of bytes that did not fit (dropped and added to
// RxDropped). Takes the receive lock; *countAfter receives RxCount after the
// append. From kHandOverBytes on, the buffer is unread until the parser has
// looked at it.
int AppendReceived(PortLink& link, const uint8_t* bytes, int n, int* countAfter, int64_t atMs);

// The current local time as "hh:nn:ss:zzz".
std::string TimeStampText();

// Frame of a request: [80 + n][10][F1][data][sum]. Empty when the data has
// no frame (Framable).
Bytes BuildFrame(const Bytes& data);
// Whether data has a frame: 1 to 63 bytes.
bool Framable(const Bytes& data);

// "Log.txt": appended to, CP1251 lines with CR LF. Every write, open and close
// holds the log lock, so lines never interleave and nothing is written to a
// closed file. The log is never waited for (plat::LogWriter): what lies at its
// path and takes no log is refused, and a device that takes nothing is given up
// after the time a save waits for one.
class TrafficLog {
public:
    // Opens for appending (created when missing). False when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    bool IsOn() const;
    // One line (CP1251 bytes, without the line end). False when the write failed.
    bool WriteLine(std::string_view cp1251);
    // Several lines under one hold of the log lock.
    bool WriteLines(const std::vector<std::string>& cp1251Lines);
    // Called (from the writing thread) once for the first failed write after
    // an open; the program shows it in the log pane.
    void SetOnError(std::function<void(const std::string& path)> f);

private:
    plat::LogWriter log_;
};

// What the threads need of the protocol layer above them (Exchange).
class LinkHost {
public:
    virtual ~LinkHost() = default;
    // Reader: received bytes are held; parse them on the user-interface thread.
    virtual void HandOver(const plat::StopToken* stop) = 0;
    // Reader: a batch did not fit into the receive buffer.
    virtual void ReceiveOverflow(int dropped) = 0;
    // Reader: the port failed (the adapter went away); the reader ends.
    virtual void PortLost() = 0;
    // Scheduler: one cycle; false ends the thread.
    virtual bool SchedulerCycle(const plat::StopToken* stop) = 0;
    // The time of the exchange (ms): the reader stamps each batch with it.
    virtual int64_t NowMs() const = 0;
};

class ReaderThread : public plat::Thread {
public:
    ReaderThread(PortLink& link, TrafficLog& log, LinkHost& host)
        : link_(link), log_(log), host_(host) {
        FreeOnTerminate = false;
    }

protected:
    void Execute() override;

private:
    PortLink& link_;
    TrafficLog& log_;
    LinkHost& host_;
};

class SchedulerThread : public plat::Thread {
public:
    explicit SchedulerThread(LinkHost& host) : host_(host) { FreeOnTerminate = false; }

protected:
    void Execute() override;

private:
    LinkHost& host_;
};

// Opens "COM" + portNumber (1 to 99) with the line settings and starts both
// threads. False (port closed) on failure; *error then receives the reason
// (PortOpenFailureText) when the port layer gave one.
bool OpenPort(int portNumber, PortLink& link, TrafficLog& log, LinkHost& host,
              std::string* error = nullptr);
// Why a COM port could not be opened, for the log pane: the name, the device
// it maps to (with a link's target) and the system's error number err worded
// for the user, with a hint where one helps.
std::string PortOpenFailureText(const std::string& comName, int err);
// Stops both threads (a stop request breaks every wait of theirs, the
// reader's hand-over included), waits until they ended, closes the port.
// Safe on a closed port. Must not be called from inside the hand-over.
bool ClosePort(PortLink& link);

// Writes count bytes, one write waited for; returns the number written. A
// stop request breaks the wait.
uint32_t WriteBytes(plat::SerialPort& port, const uint8_t* bytes, bool wait, uint32_t count,
                    int timeoutMs, const plat::StopToken* stop = nullptr);

// The SND line of a request: time, "SND", the frame in hex, [service name].
std::string SendLogLine(const Bytes& frame, const std::string& serviceName);
// The RCV line of a batch: time, "RCV", the bytes in hex, [the raw bytes].
std::string ReceiveLogLine(const uint8_t* bytes, int n);

}  // namespace vexlor
