// The protocol core of Vexlor above the port: the request queue, the frame
// parser, the answer dispatch with its decoders, connecting and dropping the
// link, and the scheduler's cycle. Window work goes through ExchangeView,
// which the main window implements and tests replace.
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
#include <set>
#include <string>
#include <vector>

#include "vexlor/ComUnit.h"
#include "vexlor/Decoders.h"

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

// ---- queue ------------------------------------------------------------------------

// First-in first-out list of up to 1000 requests. The head is the request
// being sent; it stays until its answer removes it. A request queued into a
// full queue is dropped.
//
// A unit gives each frame written to it one answer or none (a frame spoilt on
// the line, a unit still busy with the one before), in the order of the
// frames, after "7F sid 78" frames when it needs more time. An answer goes to
// the oldest writing of its service on the line (nothing answers a writing
// begun after it came), of those the line did not show spoilt when there are
// such. Answers of services 21, 30 and 3B that name their request's
// identifier, the byte after the service id, go to the oldest of a request
// with that identifier; when none is on the line but one was written, the
// answer is that one's, late. Requests of the same bytes ask the same thing:
// an answer to any writing of them answers the head when the head has those
// bytes, and a request is never held back for writings of its own bytes. An
// answer to a writing of other bytes than the head's, or one of a service
// written before that finds nothing on the line, is late.
//
// How long a writing stays on the line while its answer has not come:
// - the head's, until the head is answered;
// - a re-send that an answered request left there, but for one whose echo the
//   adapter gave back spoilt (bytes that were no frame in its place, from an
//   adapter that has given echoes back whole), when this unit has shown
//   that it answers re-sends (more of the last re-sends whose fate was plain
//   were answered than went unanswered): until its answer comes or a long
//   bound passes, as such a unit's answer time can vary severalfold;
// - any other: the unit's answer time as this link has seen it, plus a
//   margin, from the writing or from the answer to the writing before it,
//   whichever came later;
// - a "7F sid 78" holds it, and every writing behind it, for the long wait
//   that such a unit is given.
// A request is first written only once no writing of a request of other bytes
// of its service is on the line, so that which of two requests an answer
// belongs to is never a guess.
class RequestQueue {
public:
    static constexpr int kSlots = 1000;
    // Writings kept on the line at most; older ones count as unanswered.
    static constexpr int kLineSlots = 256;
    // Answer time taken before the link has shown one.
    static constexpr int64_t kUnseenAnswerMs = 1000;
    // How long a unit may take after "7F sid 78" (the extended answer time of
    // the K-line protocol).
    static constexpr int64_t kPendingMs = 5000;
    // The shortest long bound of a re-send owed by a unit that answers
    // re-sends: four times the longest answer time seen, at least this, at
    // most kPendingMs.
    static constexpr int64_t kOwedResendMs = 2000;
    struct Entry {
        Bytes bytes;
        bool tabRequest = false;   // queued by a tab or its refresh, not by a command
        int sends = 0;             // times written to the line
        uint64_t id = 0;           // tells apart requests of the same bytes
    };
    // What an answer (not an echo) answers: the head; a request that left the
    // head (set aside as late); nothing known.
    enum class Verdict { Head, Late, None };

    bool Push(Bytes bytes, bool tabRequest);
    // Whether the head may be written at `now` (ms): it was written before,
    // or no writing of a request of other bytes of its service is on the line.
    bool MayWriteHead(int64_t now);
    // The head, counted as written once more; `write` numbers that writing
    // (the numbers grow by one with every frame written), begun at `now`.
    // The queue must not be empty.
    const Bytes& SendHead(uint32_t write, int64_t now);
    // The verdict on an answer's data d[0..n-1] that came at `at` (ms), when
    // `received` was the number of the last writing begun. The writing it
    // answers leaves the line, but for "7F sid 78", which keeps it there.
    Verdict Classify(const uint8_t* d, int n, uint32_t received, int64_t at);
    // Removes the head (answered, or DropQueueHead). Its writings still
    // waiting for an answer stay on the line as re-sends.
    void PopHead();
    // The adapter gave back the writing of that number spoilt: the unit most
    // likely did not get it, so its answer is not waited for long.
    void SpoiltOnLine(uint32_t write);
    // Empties the queue (its head got no answer in time, the unit started
    // anew). The writings stay on the line.
    void DropRequests() { q_.clear(); }
    // Empties the queue and the line, and forgets the answer times seen: a
    // new link begins.
    void Clear();
    int Count() const { return int(q_.size()); }
    bool Empty() const { return q_.empty(); }
    const Entry& Head() const { return q_.front(); }
    const Entry& At(int i) const { return q_[size_t(i)]; }
    bool Holds(const Bytes& bytes) const;
    // Removes the tab requests behind the head (the head stays: it may be on
    // the line).
    void DropTabRequestsBehindHead();
    std::vector<Bytes> All() const;
    // How long after a writing its answer can come (ms): the longest of the
    // last answer times seen, plus a margin.
    int64_t AnswerWindow() const;
    // How long a re-send stays on the line for a unit that answers re-sends.
    int64_t ResendBound() const;
    // Whether this unit has shown that it answers re-sends.
    bool AnswersResends() const;

private:
    struct Writing {
        uint64_t entry;
        Bytes request;
        uint32_t number;            // of the writing
        int64_t at;                 // when it began
        int64_t from;               // its answer time counts from here: at, or the answer before it
        int64_t pendingUntil = 0;   // after "7F sid 78": its answer can come until then
        bool resend = false;        // left on the line by a request that was answered
        bool spoilt = false;        // its echo came back spoilt
    };
    static constexpr size_t kAnswerTimes = 8;
    static constexpr size_t kResendFates = 8;
    // Drops the writings whose answer can no longer come at t.
    void Prune(int64_t t);
    void SawAnswerTime(int64_t ms);
    // A re-send's fate, when it was plain: answered, or its time passed.
    void SawResendFate(bool answered);

    std::deque<Entry> q_;
    std::deque<Writing> line_;            // oldest first
    std::deque<int64_t> answerTimes_;     // the last ones seen, ms
    std::deque<bool> resendFates_;        // the last ones seen: answered or not
    bool written_[256] = {};              // services written since the link began
    std::set<uint16_t> writtenIds_;       // service << 8 | identifier, likewise
    uint64_t nextId_ = 1;
};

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
    // Runs fn on the user-interface thread later, unless this object is gone.
    void Post(std::function<void()> fn);
    bool QueueLocked(const Bytes& request, bool tabRequest);
    // The head to write now, counted as written (the caller writes it with
    // SendFrame at once); false when none is to be written.
    bool TakeHeadLocked(Bytes* head);
    // received: the number of the last writing begun when the frame came, at.
    void Dispatch(const uint8_t* d, int n, uint8_t address1, uint32_t received, int64_t at);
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
    };
    // Whether the adapter gave back bytes that were no frame in place of the
    // last writing's echo: the frame was spoilt on the line. Once told, false.
    bool SpoiltLocked();
    // The last writing's echo came back whole, when the held bytes hold it.
    void LookForEchoLocked(const uint8_t* bytes, int n);

    PortLink link_;
    // Frames written: raised, under the receive lock, with the emptying of the
    // receiver that begins every writing, so that a frame found in the
    // receiver is known to have come before or after a writing began.
    std::atomic<uint32_t> writes_{0};
    LastWriting last_;
    bool echoes_ = false;   // the adapter has given back an echo whole since the link began
    TrafficLog log_;
    ViewState state_;
    ExchangeView* view_ = nullptr;
    SampleSink* sink_ = nullptr;
    std::string logPath_ = "Log.txt";
    ExchangeClock clock_;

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
