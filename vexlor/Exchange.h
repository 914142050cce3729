// The protocol core of Vexlor above the port: the frame parser, the answer
// dispatch with its decoders, connecting and dropping the link, and the
// scheduler's cycle, around the request queue (RequestQueue.h). Window work
// goes through ExchangeView, which the main window implements and tests
// replace. How writings begin, how received bytes become frames before or
// after a writing, and when the scheduler writes: ExchangeLine.cpp, whose
// head is that part's contract.
//
// Threads: the parser, the dispatch, Connect and DropLink run on the
// user-interface thread; the scheduler cycle runs on the scheduler thread.
// The queue and the exchange counters are guarded by the exchange lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vexlor/ComUnit.h"
#include "vexlor/Decoders.h"
#include "vexlor/RequestQueue.h"

namespace vexlor {

// ---- tables ---------------------------------------------------------------------

struct ServiceRow {
    uint8_t id;
    const char* text;   // two digits the program does not read, a blank, the name
};
extern const ServiceRow ServiceTable[12];
// The name of a service id ("" for an id not in the table).
std::string ServiceName(uint8_t id);

struct NegativeAnswerRow {
    uint8_t code;
    const char* text;
};
extern const NegativeAnswerRow NegativeAnswerTable[7];
// Text of a negative response code, "" for a code not in the table.
std::string NegativeAnswerText(uint8_t code);

// Requests that showing a tab queues, and whether the scheduler queues them
// again after a silence.
struct TabRow {
    const char* caption;
    int columnWidth;           // 0: the tab shows a panel, not the value list
    std::vector<Bytes> requests;
    bool refresh;
};
const TabRow& TabRequests(int index);

// ---- the window side ---------------------------------------------------------------

class ExchangeView {
public:
    virtual ~ExchangeView() = default;
    // Log pane (Memo1).
    virtual void AddLogLine(const std::string& utf8) = 0;
    virtual bool LogPaneEmpty() const = 0;
    virtual void ClearLogPane() = 0;
    // Value list (ValueListEditor1): set by key, updated in place or appended.
    virtual void SetRow(const std::string& key, const std::string& value) = 0;
    virtual void ClearRows() = 0;
    // Status bar panels 0 and 1.
    virtual void SetStatusText(int panel, const std::string& utf8) = 0;
    // "СВЯЗЬ" panel: caption and bevels for the state; blue once a session runs.
    virtual void ShowLinkState(bool active) = 0;
    virtual void ShowSessionRunning() = 0;
    // The panel is hidden (and "FAIL" shows) after a failed open.
    virtual void SetLinkPanelVisible(bool visible) = 0;
    virtual void Beep() = 0;
    // The tab handler (TabControl1Change): queues the shown tab's requests.
    virtual void RunTabHandler() = 0;
    // Track bars of "Управление" follow the controller unless the user holds them.
    virtual void FollowTrackBars(const TrackBarValues& v) = 0;
    // The port chosen in the main window (1 to 99).
    virtual int ChosenPort() const = 0;
};

// Receives every decoded answer to 21 01 while "GO !!!!" is down. The sample
// log hooks in here.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    virtual void OnEngineSample(const EngineSample& sample) = 0;
    // A connection was made: the next sample's time step counts from now.
    virtual void OnConnected() {}
};

// States of the log pane's check boxes and of the window that the protocol
// reads. Written by the user-interface thread; the scheduler reads only the
// atomics.
struct ViewState {
    bool basic = true;        // "Основной"
    bool detailed = false;    // "Подробно"
    bool status = false;      // "Состояние"
    bool toFile = false;      // "В файл"
    std::atomic<int> shownTab{kTabEquipment};
    std::atomic<bool> goDown{false};   // "GO !!!!"
};

// The time the exchange keeps (ms) and the scheduler's sleep (false: a stop
// request ended it). Tests put a clock of their own in place of the system's.
struct ExchangeClock {
    std::function<int64_t()> now;
    std::function<bool(int ms, const plat::StopToken* stop)> sleep;
};

// ---- Exchange --------------------------------------------------------------------------

class Exchange : public LinkHost {
public:
    Exchange();
    ~Exchange() override;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void SetView(ExchangeView* view) { view_ = view; }
    void SetSampleSink(SampleSink* sink) { sink_ = sink; }
    void SetTrafficLogPath(const std::string& path) { logPath_ = path; }
    // Set before the port is opened.
    void SetClock(ExchangeClock clock) { clock_ = std::move(clock); }
    const std::string& TrafficLogPath() const { return logPath_; }

    PortLink& Link() { return link_; }
    TrafficLog& Log() { return log_; }
    ViewState& State() { return state_; }

    // -- queue (any thread) --
    // Appends while the link is active, or when the request is stopCommunication.
    void QueueRequest(const Bytes& request, bool tabRequest = false);
    // A request of the program's own (stopCommunication, startCommunication):
    // any answer to one of its bytes answers it.
    void QueueOwn(const Bytes& request);
    void DropQueueHead();
    // Queues the requests of a tab. changed: the tab was just selected, so the
    // requests of the tab shown before are dropped from the queue first.
    void QueueTabRequests(int tab, bool changed);

    // -- port (user-interface thread) --
    bool OpenPort(int portNumber);
    // Stops the threads and closes the port. Called from inside the frame
    // parser, it takes effect once the parser has returned.
    bool ClosePort();
    // Writes one request frame (any thread; the scheduler uses it). A stop
    // request ends the writing.
    void SendFrame(const Bytes& data, const plat::StopToken* stop = nullptr);
    // Writes the queue head, counted as one more writing of it, as the
    // scheduler's cycle does while the link is active and no pause is due.
    // False when nothing was written.
    bool WriteHead(const plat::StopToken* stop = nullptr);

    // -- session (user-interface thread) --
    // False when the port could not be opened.
    bool Connect();
    void DropLink();          // both halves
    void DropLinkData();      // any thread
    void DropLinkWindow();
    void SetLinkPanel(bool active);
    void SessionStarted();
    // "СВЯЗЬ" pressed.
    void LinkPanelPressed();
    // The "В файл" switch: opens or closes "Log.txt" for the link state.
    void TrafficLogSwitch();

    // -- parser (user-interface thread, inside the reader's hand-over) --
    void WMPortData();
    // A frame handed over now: received now, after every writing begun so far.
    void DispatchAnswer(const uint8_t* d, int n, uint8_t address1);
    void DecodeLocalIdAnswer(const uint8_t* d, int n);
    void DecodeDtcList(const uint8_t* d, int n);
    void DecodeIdentification(const uint8_t* d, int n);

    // -- state, read under the exchange lock --
    struct Counters {
        int queueCount = 0;
        uint8_t echoCount = 0, retries = 0, answerAwaited = 0, reconnectCount = 0, linkActive = 0;
        int32_t pauseMs = 0;
    };
    Counters Snapshot() const;
    std::vector<Bytes> QueuedRequests() const;
    // Whether an answer is held back until the unit's next frame tells whose it is.
    bool HoldsFrame() const;
    // The head's identity (RequestQueue::Entry::id), 0 when the queue is empty.
    uint64_t HeadId() const;
    bool LinkActive() const;
    uint8_t ReconnectCount() const;
    void SetReconnectCount(uint8_t v);
    void AddReconnect();
    const std::string& FirmwareText() const { return firmwareText_; }

    // LinkHost
    void HandOver(const plat::StopToken* stop) override;
    void ReceiveOverflow(int dropped) override;
    void PortLost() override;
    bool SchedulerCycle(const plat::StopToken* stop) override;
    int64_t NowMs() const override;

private:
    void PaneLine(const std::string& line);   // log pane, user-interface thread
    // Lets the frame held back go (`another`: the unit's next frame of its
    // service came), removing the head when it answered it; exchange lock held.
    RequestQueue::Verdict ReleaseHeld(bool another, Bytes* data);
    // Shows an answer's line as the verdict on it calls for, and decodes it.
    void ShowAnswer(const uint8_t* d, int n, RequestQueue::Verdict verdict);
    // Runs fn on the user-interface thread later, unless this object is gone.
    void Post(std::function<void()> fn);
    bool QueueLocked(const Bytes& request, RequestQueue::Origin origin);
    // The head to write now and its frame, counted as written and the
    // receiver emptied for it (the caller writes it with WriteFrame at once);
    // false when none is to be written.
    bool TakeHeadLocked(Bytes* head, Bytes* frame);
    // A writing of frame begins: the receiver emptied, the writing counted.
    // Receive lock held. Returns the number of the writing before when bytes
    // that were no frame came in place of its echo (spoilt), else 0.
    uint32_t BeginWritingLocked(const Bytes& frame);
    // Puts a writing begun on the line byte by byte (data: its request, for
    // the traffic log).
    void WriteFrame(const Bytes& frame, const Bytes& data, const plat::StopToken* stop);
    // received: the number of the last writing begun when the frame came, at.
    // held: another frame came after it before it was taken from the
    // receiver, so it came sooner than `at`, the time of the last bytes.
    void Dispatch(const uint8_t* d, int n, uint8_t address1, uint32_t received, int64_t at, bool held = false);
    bool Sleep(int ms, const plat::StopToken* stop);
    void DropLinkDataLocked();
    bool ShortAnswer(const uint8_t* d, int n);
    std::string SessionHeader() const;

    // What the line gave back of the last writing; guarded by the receive
    // lock. The receiver is emptied as a writing begins, so what it holds came
    // after that.
    struct LastWriting {
        Bytes frame;          // as written
        uint32_t number = 0;
        bool echoed = false;  // its echo came back whole
        int junk = 0;         // bytes that came since it began and were no frame
        // Something came in its echo's place (the echo, a frame of ours
        // spoilt, bytes that were no frame).
        bool heard = false;
        int64_t begun = 0;        // when it began
        int64_t sent = -1;        // when its last byte went out (-1: not yet)
        // A frame of the unit came while nothing had come in its echo's
        // place: since when it waits for the echo behind it (-1: none waits).
        int64_t echoWaitSince = -1;
        int64_t echoWaitAt = 0;       // that frame's time, as it came
        bool echoWaitHeld = false;    // and whether it came with a frame behind it
    };
    // Whether the adapter gave back bytes that were no frame in place of the
    // last writing's echo: the frame was spoilt on the line. Once told, false.
    bool SpoiltLocked();
    // The last writing's echo came back whole, when the held bytes hold it.
    void LookForEchoLocked(const uint8_t* bytes, int n);
    // Scheduler: whether bytes the line brought wait to be read, or to be
    // looked at by the parser, or came less than kByteGapMs ago and are no
    // whole frame, and have not yet waited kUnreadHoldMs.
    bool WaitsForUnread(int64_t now);
    // Whether the receiver holds bytes the parser has not yet looked at, or
    // may soon (WaitsForUnread without the port's queue); receive lock held.
    bool UnreadLocked(int64_t now) const;
    // Scheduler: whether the line has not yet given back the last writing:
    // from an adapter that gives back its echo, nothing at all has come
    // since it began, for less than kEchoLateMs since it went out. Its
    // answer cannot have come before it (the adapter gives back the line in
    // its order).
    bool WaitsForEcho(int64_t now);
    // Whether a frame of the unit has waited long enough for the last
    // writing's echo behind it: the echo is then taken as lost, and the frame
    // for what came after the writing. Bytes not yet read may hold it.
    bool EchoGivenUpLocked(int64_t now);
    // How long a frame of the unit read ahead of the last writing's echo
    // waits for it, after the writing's last byte went out, beyond how late
    // the adapter lately gave back its echoes (its latency): the adapter
    // gives back the line in its order, the writing is on the line before
    // the unit can answer it, and a frame ahead of its echo came before it.
    static constexpr int64_t kEchoWaitMs = 30;
    // Echoes whose lateness is kept.
    static constexpr size_t kEchoLates = 8;
    // How long a writing's echo holds the scheduler's cycles at most: an
    // adapter whose latency, or a loaded machine that hands nothing over for
    // a while, keeps it back longer than an interval; one that lost it has
    // the unit given up all the same.
    static constexpr int64_t kEchoLateMs = 500;
    // How long bytes that are no whole frame hold the scheduler after they
    // came: the rest of a frame coming in follows within a few bytes' time.
    static constexpr int64_t kByteGapMs = 5;
    // How long unread bytes hold the scheduler's cycles at most: a line
    // that never stops bringing bytes still has its silent unit given up.
    static constexpr int64_t kUnreadHoldMs = 1000;
    // A cycle held by them looks again this soon, not an interval later.
    static constexpr int32_t kUnreadLookMs = 5;

    PortLink link_;
    // Frames written: raised, under the receive lock, with the emptying of the
    // receiver that begins every writing, so that a frame found in the
    // receiver is known to have come before or after a writing began.
    std::atomic<uint32_t> writes_{0};
    LastWriting last_;
    bool echoes_ = false;   // the adapter has given back an echo whole since the link began
    // How long after their writings went out the last echoes came back (an
    // adapter's latency); guarded by the receive lock.
    std::deque<int64_t> echoLates_;
    TrafficLog log_;
    ViewState state_;
    ExchangeView* view_ = nullptr;
    SampleSink* sink_ = nullptr;
    std::string logPath_ = "Log.txt";
    ExchangeClock clock_;
    // Scheduler thread only: since when its cycles have found bytes of the
    // line not yet looked at (-1: the last one found none), and whether the
    // last one was held by them.
    int64_t unreadSince_ = -1;
    bool heldByUnread_ = false;
    bool heldByEcho_ = false;

    mutable std::mutex mx_;   // the exchange lock; guards what follows
    RequestQueue queue_;
    uint8_t echoCount_ = 0;
    int32_t pauseMs_ = 0;
    uint8_t retries_ = 0;
    uint8_t answerAwaited_ = 0;
    uint8_t reconnectCount_ = 0;
    uint8_t linkActive_ = 0;

    // User-interface thread only.
    std::string firmwareText_;
    int wordBlockOffset_ = 22;
    bool inParser_ = false;
    bool closing_ = false;
    bool closeAfterParse_ = false;
    std::atomic<uint32_t> session_{0};   // raised by every Connect
    int openPort_ = 0;                   // the port number the last Connect opened
    std::shared_ptr<std::atomic<bool>> alive_;
};

// Log-pane texts of the exchange.
namespace text {
extern const char* const kChecksumError;
extern const char* const kExchangeError;
extern const char* const kNoAnswer;
extern const char* const kNoKLine;
extern const char* const kOpenFailed;   // + port number
extern const char* const kPortLost;     // + port number
// An answer set aside as late: "->" + service name + " (" + this + ")", of a
// negative answer + ": FAIL) " + the code's text.
extern const char* const kLateAnswer;
}  // namespace text

}  // namespace vexlor
