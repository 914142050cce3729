// The serial link object: owns the port to the K-line adapter, the buffers of
// the one request in flight and of its answer, the stopwatch, the link flags
// and the wake-up state.
#pragma once

#include <atomic>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial/serial.h"
#include "platform/sys/sync.h"

namespace karvel {

constexpr int kAnswerBufferSize = 500;
constexpr int kRequestFrameSize = 500;
constexpr int kRequestDataSize = 28;
constexpr uint8_t kTesterAddress = 0xF1;

// Bytes that an exchange the port thread gave up on still owes the line: the
// rest of its echo or of its answer frame, which a late hand-over or a slow
// unit brings after the wait for them ended. They are set aside when they
// come, never read as a later exchange's echo or answer. They come in the
// order of the line: an answer's rest ahead of a later echo's.
class OwedBytes {
public:
    // The rest of an echo that came in part: these bytes, known. What an
    // earlier echo still owed is no longer awaited.
    void OweEcho(const uint8_t* rest, size_t n);
    // The rest of a frame that came in part (an answer): count bytes, what
    // they are unknown. It is awaited for one exchange's time limit from
    // now at most, however many bytes keep coming (a noisy line).
    void OweRest(int count);
    // n bytes came that were no exchange's own (a purge dropped them, or
    // they came before a frame went out): as many of them as are owed are
    // paid, in the order of the line.
    void Came(int n);
    // b came ahead of an echo: true when it is the next byte of an echo's
    // rest owed (it is paid).
    bool TakeEchoByte(uint8_t b);
    // An exchange ended before its answer was read whole: the unit's answer
    // may still come, and with echoes the echo too (none of it had come).
    void MayFollow(bool echoes);
    struct State {
        int rest = 0;                 // bytes of a frame's rest still owed ...
        int64_t restSinceMs = 0;      // ... since (NowMs when it became owed)
        bool echo = false;            // an echo's rest is owed
        bool answers = false, echoes = false;   // what may follow (MayFollow)
        bool Owed() const { return rest > 0 || echo; }
    };
    State Now() const;
    void ForgetRest();
    void Forget();
private:
    mutable std::mutex mx_;
    int rest_ = 0;
    bool answers_ = false, echoes_ = false;
    int64_t restSinceMs_ = 0;
    std::deque<uint8_t> echo_;
};

class TCOMPortFunc {
public:
    // Port (shared with the port thread, which keeps it alive until it ends).
    std::shared_ptr<plat::SerialPort> Port;
    bool PortOpen() const;               // PortHandle != 0
    std::string PortStatus() const;
    std::string PortName() const;

    uint8_t AnswerBuffer[kAnswerBufferSize] = {};
    uint8_t RequestFrame[kRequestFrameSize] = {};
    uint8_t RequestData[kRequestDataSize] = {};
    // Number of valid bytes the port thread left in AnswerBuffer.
    std::atomic<int> AnswerLength{0};
    // What exchanges given up on still owe (port thread; purges count what
    // they drop of it).
    OwedBytes Owed;

    std::atomic<float> StopwatchMs{0};
    std::atomic<double> WakeupTimeFine{0};
    std::atomic<uint8_t> WriteOk{0}, WriteDone{0}, AnswerOk{0}, EchoOk{0}, Connected{0},
        AdapterSearch{0}, LinkRestored{0}, InitTuning{0};
    std::atomic<int32_t> FrameLength{0}, SecurityKey{0}, SecurityRounds{0}, SecurityState{0},
        TimingState{0}, EchoChecked{0}, RequestTini{0}, WakeupTimeCoarse{0}, WakeupOffset{0};
    std::atomic<int64_t> WakeupInterval{0};

    // Set while no port thread runs (manual reset): the waits of the
    // requesters end with the port thread, also when it ended on its own
    // after a failure of the port.
    plat::Event PortThreadEnded{true, true};
    bool LinkLost() const { return PortThreadEnded.IsSet(); }

    std::string OpenCOMPort();
    std::string CloseCOMPort();
    void SendRequest(uint8_t target, int32_t tini, int32_t count);
    int32_t StartStopwatch();
    int32_t StopStopwatch();
    // Busy-waits ms milliseconds (below 0 is 0); false when the stop request
    // ended it early.
    static bool PreciseDelay(int32_t ms, const plat::StopToken* stop = nullptr);
    // Opens the connection with the unit at target (service 0x81 with the
    // wake-up pattern and the offset sweep). A stop request ends it (false).
    // endTries ends the tries at the next one: the try under way still
    // connects a unit that answers it, unless it has not ended
    // kFinishAfterStopMs after the request (false).
    bool StartCommunication(uint8_t target, const plat::StopToken* stop = nullptr,
                            const plat::StopToken* endTries = nullptr);
    // Purges both port queues (requesters do this before each request). What
    // it drops of the bytes still owed is paid.
    void PurgeQueues();

    // Hex texts: len + 1 bytes of src (callers pass the count minus one).
    static std::string BytesToHexSpaced(const uint8_t* src, unsigned len);
    static std::string BytesToHex(const uint8_t* src, unsigned len);
    // Pairs of hex digits to bytes; lone digits and other characters skipped.
    static std::vector<uint8_t> HexTextToBytes(const std::string& text);
    static int32_t HexDigitValue(uint8_t ch);

    // For the port thread.
    void SetPortStatus(const std::string& s);
    // Forgets the port when it is still this one (status " Порт закрыт").
    void DropPort(const plat::SerialPort* port);

private:
    void StartPortThread(std::shared_ptr<plat::SerialPort> port);
    void StopPortThread();
    mutable std::mutex mx_;
    std::string portStatus_, portName_;
    int64_t swStart_ = 0;
};

extern TCOMPortFunc COMPort;

// Length of the frame that head begins (format byte to checksum), told by its
// format byte and, in the long form (0x80), its length byte: 0 while those
// have not come (have bytes so far) or when head begins no frame of this link.
int FrameLengthFromHead(const uint8_t* head, size_t have);
// The checksum of a frame's first n bytes: their sum, modulo 256.
uint8_t FrameSum(const uint8_t* f, size_t n);
// Length of the answer frame at the start of buf (format byte to checksum),
// or -1 when it is no frame: a format byte below 0x80, or a length that runs
// past the received bytes.
int AnswerFrameLength(const uint8_t* buf, int received);

// What came after an echo, taken apart in the order of the line.
struct AnswerPiece {
    enum class Kind {
        Frame,   // a whole frame to the tester
        Stray,   // bytes that can head no frame to the tester: a format byte
                 // below 0x80 or above 0xBF, or one that another address
                 // follows (a noisy line's stray bytes)
        Begun,   // a frame to the tester that has not come whole (always last)
    };
    Kind kind = Kind::Stray;
    int at = 0, length = 0;   // where in the buffer, how many bytes came
    int missing = 0;          // Begun: the bytes it still lacks (of a long
                              // form whose length byte has not come: up to it)
};
std::vector<AnswerPiece> SplitAnswer(const uint8_t* buf, int received);
// Whether a whole frame answers the request frame: its service id is the
// request's plus 0x40, or 7F followed by the request's; and a positive
// answer to 21, 1A, 30 or 3B repeats the request's identifier byte. Where
// the request or the answer has no byte to compare (a request of its service
// alone, an answer "70" alone), the service decides.
bool AnswersRequest(const uint8_t* frame, size_t length, const uint8_t* request);

// Once the user asked a requester to stop, the exchange in flight may still
// finish within this time (a unit that answers late); after it the wait is
// given up (the port thread may be held by a box nobody answers).
constexpr int kFinishAfterStopMs = 5000;
// Waits that a second request (a give-up, the end of the tries) may end are
// looked at in slices of this.
constexpr int kGiveUpSliceMs = 50;

// The time left to the exchange in flight after a stop request, counted from
// the first look that saw the request.
class StopGrace {
public:
    explicit StopGrace(const plat::StopToken* stop) : stop_(stop) {}
    // True once the request was seen more than kFinishAfterStopMs ago.
    bool Over();
private:
    const plat::StopToken* stop_;
    int64_t seenMs_ = -1;
};

// How a requester's wait for the port thread ended.
enum class LinkWait { Ready, Stopped, Lost };
// Waits for EvAnswerReady. Ends as well when the port thread has ended (Lost:
// no answer will come) or at the stop request; after the request giveUp the
// answer is awaited kFinishAfterStopMs more (then Stopped).
LinkWait WaitAnswerReady(const plat::StopToken* stop = nullptr, const plat::StopToken* giveUp = nullptr);

// Releases an exchange whose answer the requester read itself: sets
// EvAnswerTaken and waits for EvLinkIdle and EvAnswerTaken together. False
// when the stop request came first, the port thread has ended, or giveUp was
// requested more than kFinishAfterStopMs ago.
bool ReleaseExchange(const plat::StopToken* stop = nullptr, const plat::StopToken* giveUp = nullptr);

// Shown where a requester gives up because the port thread ended under it.
extern const char kLinkLostText[];
// Writes one "WakeUp: " line (measured wake-up times and the nominal
// interval) to the current diagnosis log.
void WriteWakeupLine(int nominal);

// Builds a request frame [80+n][target][F1][data][sum] into frame (clears it);
// returns the frame length n + 4.
int BuildRequestFrame(uint8_t* frame, size_t frameSize, uint8_t target, const uint8_t* data,
                      int count);

}  // namespace karvel
