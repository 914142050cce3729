/*
 * Implements the exchange core: lookup tables for service names, negative answer codes and per-tab
 * requests, then the Exchange object's queueing, session set-up and tear-down, and answer
 * dispatch. Requests enter the queue under the exchange lock. Each frame the parser hands over
 * goes through Dispatch, which compares it with the queue head as a possible echo, lets the queue
 * classify it, and pops the head when it answers it. ShowAnswer then writes the pane line and
 * sends the answer to the decoder for the shown tab. Work meant for the window from elsewhere goes
 * through Post, whose callbacks do nothing once the object is destroyed.
 */
#include "vexlor/Exchange.h"

#include <algorithm>
#include <utility>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

namespace vexlor {

namespace text {
const char* const kChecksumError = "ERR: Ошибка контрольной суммы сообщения";
const char* const kExchangeError = "ERROR: Ошибка обмена данными";
const char* const kNoAnswer = "ERROR: ЭБУ не отвечает";
const char* const kNoKLine =
    "ERROR: Питание ОК. Не получен сигнал с K-Line. Возможно не включено зажигание, плохой "
    "контакт в гнезде(K-Line), либо линия занята бортовым компьютером";
const char* const kOpenFailed = "ERROR: Ошибка при открытии порта COM";
const char* const kPortLost = "ERROR: Потеряна связь с адаптером на порту COM";
const char* const kLateAnswer = "запоздалый ответ";
}  // namespace text

// ---- tables -------------------------------------------------------------------------

const ServiceRow ServiceTable[12] = {
    {0x81, "02 startCommunication"},
    {0x82, "00 stopCommunication"},
    {0x10, "21 startDiagnosticSession"},
    {0x20, "00 stopDiagnosticSession"},
    {0x11, "10 ecuReset"},
    {0x14, "22 clearDiagnosticInformation"},
    {0x18, "33 readDiagnosticTroubleCodesByStatus"},
    {0x1A, "11 readEcuIdentification"},
    {0x21, "11 readDataByLocalIdentifier"},
    {0x30, "22 inputOutputControlByLocalIdentifier"},
    {0x3B, "11 writeDataByLocalIdentifier"},
    {0x3E, "10 testerPresent"},
};

// Every table text starts with two digits and a blank, so the name begins at text + 3; for example
// 0x21 gives "readDataByLocalIdentifier".
std::string ServiceName(uint8_t id) {
    for (const ServiceRow& r : ServiceTable)
        if (r.id == id) return r.text + 3;
    return "";
}

const NegativeAnswerRow NegativeAnswerTable[7] = {
    {0x10, "Отклонено"},
    {0x11, "Комманда не потдерживается"},
    {0x12, "Неверные аргументы комманды"},
    {0x21, "ЭБУ занят"},
    {0x31, "Argument OutOfRange"},
    {0x72, "Прервано в процессе"},
    {0x77, "Ошибка контрольной суммы"},
};

// An unknown code gives an empty text, which callers append as it is, leaving just "(FAIL) ".
std::string NegativeAnswerText(uint8_t code) {
    for (const NegativeAnswerRow& r : NegativeAnswerTable)
        if (r.code == code) return r.text;
    return "";
}

const TabRow& TabRequests(int index) {
    // Built once, on the first call. The "Ошибки" row queues 18 00 FF 00 ahead of 21 01. The last
    // two tabs queue nothing.
    static const TabRow kTabs[kTabCount] = {
        {"ЭБУ", 200, {{0x1A, 0x80}, {0x21, 0xA0}, {0x21, 0xA1}, {0x21, 0xA2}, {0x21, 0xA3}}, false},
        {"Двигатель", 300, {{0x21, 0x01}}, true},
        {"Комплектация", 270, {{0x21, 0x01}}, false},
        {"Признаки", 400, {{0x21, 0x01}}, true},
        {"Коды АЦП", 350, {{0x21, 0x03}}, true},
        {"Ошибки", 50, {{0x18, 0x00, 0xFF, 0x00}, {0x21, 0x01}}, true},
        {"Управление", 0, {{0x21, 0x01}}, false},
        {"Команды", 0, {}, false},
        {"Графики\\Логи", 0, {}, false},
    };
    // Any index maps to a row: -1 gives the first tab, 20 the last.
    return kTabs[std::clamp(index, 0, kTabCount - 1)];
}

// ---- Exchange ---------------------------------------------------------------------------

Exchange::Exchange() : alive_(std::make_shared<std::atomic<bool>>(true)) {
    // The pane line is posted, so it is written on the user-interface thread whichever thread the
    // log reports from.
    log_.SetOnError([this](const std::string& path) {
        Post([this, path] { PaneLine("ERROR: Ошибка записи в файл " + path); });
    });
}

Exchange::~Exchange() {
    // Cleared first, so callbacks already posted through Post find the flag false and skip their
    // work.
    alive_->store(false);
    inParser_ = false;
    closing_ = true;   // a hand-over still queued finds nothing to do
    vexlor::ClosePort(link_);
    // The callback captures this, so it is removed before the log is closed and the object goes.
    log_.SetOnError(nullptr);
    log_.Close();
}

void Exchange::Post(std::function<void()> fn) {
    // The callback holds its own share of the flag, so the flag outlives this object and can still
    // be tested after destruction.
    auto alive = alive_;
    plat::PostToUi([alive, fn = std::move(fn)] {
        if (alive->load()) fn();
    });
}

void Exchange::PaneLine(const std::string& line) {
    if (view_) view_->AddLogLine(line);
}

// Caller holds mx_. An empty request is refused. While the link is inactive, only a request whose
// first byte is 0x82 is accepted. Otherwise the result is whatever the queue's Push returns.
bool Exchange::QueueLocked(const Bytes& request, RequestQueue::Origin origin) {
    if (request.empty()) return false;
    if (!linkActive_ && request[0] != 0x82) return false;
    return queue_.Push(request, origin);
}

void Exchange::QueueRequest(const Bytes& request, bool tabRequest) {
    std::lock_guard lk(mx_);
    QueueLocked(request, tabRequest ? RequestQueue::Origin::Tab : RequestQueue::Origin::Command);
}

void Exchange::QueueOwn(const Bytes& request) {
    std::lock_guard lk(mx_);
    QueueLocked(request, RequestQueue::Origin::Program);
}

void Exchange::DropQueueHead() {
    std::lock_guard lk(mx_);
    // The awaited-answer count is reset with every head removal in this file.
    queue_.PopHead();
    answerAwaited_ = 0;
}

void Exchange::QueueTabRequests(int tab, bool changed) {
    std::lock_guard lk(mx_);
    // Dropping and appending happen under one hold of the lock, so the scheduler never sees the
    // old tab's requests mixed with the new ones. With an inactive link nothing new is queued.
    if (changed) queue_.DropTabRequestsBehindHead();
    for (const Bytes& r : TabRequests(tab).requests) QueueLocked(r, RequestQueue::Origin::Tab);
}

Exchange::Counters Exchange::Snapshot() const {
    // One lock hold, so the copied counters agree with each other.
    std::lock_guard lk(mx_);
    Counters c;
    c.queueCount = queue_.Count();
    c.echoCount = echoCount_;
    c.retries = retries_;
    c.answerAwaited = answerAwaited_;
    c.reconnectCount = reconnectCount_;
    c.linkActive = linkActive_;
    c.pauseMs = pauseMs_;
    return c;
}

std::vector<Bytes> Exchange::QueuedRequests() const {
    std::lock_guard lk(mx_);
    return queue_.All();
}

bool Exchange::HoldsFrame() const {
    std::lock_guard lk(mx_);
    return queue_.HoldsFrame();
}

uint64_t Exchange::HeadId() const {
    std::lock_guard lk(mx_);
    return queue_.Empty() ? 0 : queue_.Head().id;
}

bool Exchange::LinkActive() const {
    std::lock_guard lk(mx_);
    return linkActive_ != 0;
}

uint8_t Exchange::ReconnectCount() const {
    std::lock_guard lk(mx_);
    return reconnectCount_;
}

void Exchange::SetReconnectCount(uint8_t v) {
    std::lock_guard lk(mx_);
    reconnectCount_ = v;
}

void Exchange::AddReconnect() {
    std::lock_guard lk(mx_);
    ++reconnectCount_;
}

// ---- port (writing: ExchangeLine.cpp) -----------------------------------------------------

bool Exchange::OpenPort(int portNumber) {
    return vexlor::OpenPort(portNumber, link_, log_, *this);
}

bool Exchange::ClosePort() {
    // Inside the parser the close is deferred. At most one posted call is pending, guarded by
    // closeAfterParse_, and it calls ClosePort again after the parser has returned. The result is
    // true on every path.
    if (inParser_) {
        // The reader waits for the parser; stop it once the parser returned.
        if (!closeAfterParse_) {
            closeAfterParse_ = true;
            Post([this] {
                closeAfterParse_ = false;
                ClosePort();
            });
        }
        return true;
    }
    // A call made while a close is running returns at once.
    if (closing_) return true;
    closing_ = true;
    vexlor::ClosePort(link_);
    closing_ = false;
    return true;
}

// ---- session ---------------------------------------------------------------------------------

void Exchange::SetLinkPanel(bool active) {
    // The view is updated before the lock is taken, so the lock is never held during window work.
    if (view_) view_->ShowLinkState(active);
    std::lock_guard lk(mx_);
    linkActive_ = active ? 1 : 0;
}

// Caller holds mx_. Clears the whole queue, head included, and marks the link inactive, so
// afterwards only a 0x82 request can be queued.
void Exchange::DropLinkDataLocked() {
    echoCount_ = 0;
    retries_ = 0;
    answerAwaited_ = 0;
    queue_.Clear();
    linkActive_ = 0;
}

void Exchange::DropLinkData() {
    {
        // The exchange lock is released before the receive lock is taken, so the two are never
        // held together here.
        std::lock_guard lk(mx_);
        DropLinkDataLocked();
    }
    std::lock_guard lk(link_.RxLock);
    ResetReceiverLocked(link_);
    last_ = LastWriting{};
    echoes_ = false;
    echoLates_.clear();
}

void Exchange::DropLinkWindow() {
    // TrafficLogSwitch runs after the link is marked inactive, so it closes the traffic log.
    SetLinkPanel(false);
    if (view_) {
        view_->ClearLogPane();
        view_->ClearRows();
        view_->SetStatusText(0, "");
        view_->SetStatusText(1, "");
        view_->Beep();
    }
    TrafficLogSwitch();
}

void Exchange::DropLink() {
    DropLinkData();
    DropLinkWindow();
}

bool Exchange::Connect() {
    // Raised first, so a PortLost callback posted for the previous port finds a different session
    // and does nothing.
    ++session_;
    firmwareText_.clear();
    DropLink();
    ClosePort();
    // A baud index past the list picks the list's last rate.
    link_.BaudRate = BaudList[std::min<int>(link_.BaudIndex, kBaudCount - 1)];
    // Without a view, port 1 is opened.
    const int port = view_ ? view_->ChosenPort() : 1;
    std::string reason;
    if (vexlor::OpenPort(port, link_, log_, *this, &reason)) {
        openPort_ = port;
        if (view_) view_->SetLinkPanelVisible(true);
        SetLinkPanel(true);
        // The link is already active here, so the log opens if "В файл" is checked and gets a
        // fresh session header.
        TrafficLogSwitch();
        QueueOwn({0x82});
        QueueOwn({0x81});
        if (sink_) sink_->OnConnected();
        return true;
    }
    // The port number is appended to the failure text, followed by the open's reason when it gave
    // one.
    PaneLine(text::kOpenFailed + plat::IntToStr(port));
    if (!reason.empty()) PaneLine(reason);
    if (view_) view_->SetLinkPanelVisible(false);
    return false;
}

void Exchange::LinkPanelPressed() {
    if (LinkActive()) {
        // DropLink empties the queue 100 ms after stopCommunication is queued, so it goes out only
        // if the scheduler writes it within that sleep.
        QueueOwn({0x82});
        plat::SleepMs(100);
        DropLink();
        ClosePort();
    } else {
        Connect();
    }
}

void Exchange::SessionStarted() {
    if (view_) {
        // Runs when the answer C1 is decoded. The tab handler queues the shown tab's requests
        // again for the new session.
        view_->RunTabHandler();
        view_->ShowSessionRunning();
    }
    std::lock_guard lk(mx_);
    reconnectCount_ = 0;
}

std::string Exchange::SessionHeader() const {
    // Reads the link's rate, query interval and the five timeouts T1 to T5 as they are now.
    return "Начало новой сессии лога ПАРАМЕТРЫ:(скорость, интервал между запросами, таймауты "
           "порта)-[ " +
           plat::IntToStr(link_.BaudRate) + ", " + plat::IntToStr(link_.DelayQuery) + ", " +
           FloatText(link_.T1.load()) + ", " + FloatText(link_.T2.load()) + ", " +
           FloatText(link_.T3.load()) + ", " + FloatText(link_.T4.load()) + ", " +
           FloatText(link_.T5.load()) + "]";
}

void Exchange::TrafficLogSwitch() {
    // The log stays open only while the link is active and "В файл" is checked. Every call that
    // finds it on appends a blank line and a new header, converted to CP1251.
    if (!LinkActive() || !state_.toFile) {
        log_.Close();
        return;
    }
    if (!log_.IsOn() && !log_.Open(logPath_)) {
        PaneLine("ERROR: Не удалось открыть файл " + logPath_);
        return;
    }
    log_.WriteLines({"", plat::Utf8ToCp1251(SessionHeader())});
}

// ---- reader and answers (the line itself: ExchangeLine.cpp) -----------------------------

void Exchange::PortLost() {
    // The reader has ended; the rest happens on the user-interface thread,
    // unless the user has connected again meanwhile.
    const uint32_t session = session_;
    Post([this, session] {
        if (session != session_ || closing_) return;
        const bool wasActive = LinkActive();
        DropLink();
        PaneLine(text::kPortLost + plat::IntToStr(openPort_));
        // Counted as a give-up, so that a recording reconnects as it does
        // after a silent controller, and stops after four tries.
        if (wasActive) AddReconnect();
        ClosePort();
    });
}

void Exchange::ReceiveOverflow(int dropped) {
    Post([this, dropped] {
        PaneLine("ERR: Переполнение буфера приема, отброшено " + plat::IntToStr(dropped) + " байт");
    });
}

void Exchange::DispatchAnswer(const uint8_t* d, int n, uint8_t address1) {
    // The write counter read now stands for the last writing begun when this frame came, and the
    // clock's current time for its arrival.
    Dispatch(d, n, address1, writes_.load(), NowMs());
}

void Exchange::Dispatch(const uint8_t* d, int n, uint8_t address1, uint32_t received, int64_t at, bool held) {
    if (n < 1) return;
    // A frame with first address byte 0xC0 is handled before the link-active check and the head
    // comparison. It drops the queued requests, clears the counters, sets a 400 ms pause and
    // queues startCommunication again.
    if (address1 == 0xC0) {
        {
            std::lock_guard lk(mx_);
            echoCount_ = 0;
            retries_ = 0;
            queue_.DropRequests();
            pauseMs_ = 400;
            answerAwaited_ = 0;
            QueueLocked({0x81}, RequestQueue::Origin::Program);
        }
        // Written outside the exchange lock.
        link_.ElapsedMs = 0;
        PaneLine("Reboot ECU: сигналы иммобилайзеру (" + BytesToHex(d, n, "") + ")");
        return;
    }

    // The head is compared and, when answered, removed under one hold of the
    // exchange lock: the scheduler may empty the queue and queue
    // startCommunication at any moment, and that request must stay.
    using Verdict = RequestQueue::Verdict;
    bool echo = false, dropK = false;
    Verdict verdict = Verdict::None, releasedVerdict = Verdict::None;
    Bytes released;   // a frame held back until this one came
    {
        std::lock_guard lk(mx_);
        // With the link inactive, every other frame is ignored.
        if (!linkActive_) return;
        const Bytes* head = queue_.Empty() ? nullptr : &queue_.Head().bytes;
        // An echo is a byte-for-byte copy of the head request, of the same length.
        echo = head && int(head->size()) == n && std::equal(head->begin(), head->end(), d);
        if (echo) {
            ++echoCount_;
            // The fourth echo in a row, with no other frame between, drops the link. Any frame
            // that is not an echo resets the count to 0.
            dropK = echoCount_ > 3;
        } else {
            echoCount_ = 0;
            retries_ = 0;
            // A frame held back until the unit's next one of its service
            // was the late answer it may have been, when this one came in
            // time; one after that time, not yet looked at, tells nothing.
            if (queue_.HoldsFrame() && queue_.HeldService() == RequestQueue::ServiceOf(d, n))
                releasedVerdict = ReleaseHeld(at <= queue_.HeldUntil(), &released);
            // An answer removes the request whose writing it answers; one
            // that answers a writing of a request that left the head, or that
            // came before the head was written, is set aside as late.
            verdict = queue_.Classify(d, n, received, at, held);
            if (verdict == Verdict::Head) {
                queue_.PopHead();
                answerAwaited_ = 0;
            }
        }
    }
    // Echoes never produce a pane line.
    if (echo) {
        if (dropK) {
            DropLink();
            PaneLine(text::kNoKLine);
            ClosePort();   // after the parser has returned
        }
        return;
    }
    // The released frame is shown before the current one, keeping arrival order. A current frame
    // classified Held is not shown now; it waits for the unit's next frame.
    if (!released.empty()) ShowAnswer(released.data(), int(released.size()), releasedVerdict);
    if (verdict != Verdict::Held) ShowAnswer(d, n, verdict);
}

RequestQueue::Verdict Exchange::ReleaseHeld(bool another, Bytes* data) {
    // Caller holds mx_. Like Dispatch, it pops the head only for the verdict Head.
    const RequestQueue::Verdict verdict = queue_.Release(another, data);
    if (verdict == RequestQueue::Verdict::Head) {
        queue_.PopHead();
        answerAwaited_ = 0;
    }
    return verdict;
}

void Exchange::ShowAnswer(const uint8_t* d, int n, RequestQueue::Verdict verdict) {
    using Verdict = RequestQueue::Verdict;
    const bool negative = d[0] == 0x7F;
    // A blank line separates answers only when both "Основной" and "Подробно" are checked and the
    // pane already has text.
    if (view_ && !view_->LogPaneEmpty() && state_.basic && state_.detailed) view_->AddLogLine("");

    if (verdict == Verdict::Late || verdict == Verdict::Copy) {
        // Engine data answering a writing of 21 01 is a sample all the same
        // while recording; an answer sent again is none.
        if (verdict == Verdict::Late && !negative && n >= 2 && d[0] == 0x61 && d[1] == 0x01 && state_.goDown && sink_) {
            EngineData e;
            // The record length is checked first, because ReadEngineData reads the whole record.
            if (RecordLength(d, n) <= n && ReadEngineData(d, n, &e)) sink_->OnEngineSample(EngineSampleOf(e));
        }
        // Classify gives Late only for an answer that names its service.
        std::string line = "->" + ServiceName(negative ? d[1] : uint8_t(d[0] - 0x40)) + " (" + text::kLateAnswer;
        if (negative)
            line += ": FAIL) " + (n >= 3 ? NegativeAnswerText(d[2]) : std::string());
        else
            line += ")" + (state_.detailed ? " " + BytesToHex(d, n, " ") : std::string());
        if (state_.basic) PaneLine(line);
        return;
    }
    // A negative answer is shown whatever its verdict, and it is never decoded.
    if (negative) {
        std::string line = "->" + ServiceName(n >= 2 ? d[1] : 0) + " (FAIL) ";
        if (n >= 3) line += NegativeAnswerText(d[2]);
        if (state_.basic) PaneLine(line);
        return;
    }
    // A positive answer with any verdict other than Head gives no line and no decoding.
    if (verdict != Verdict::Head) return;
    std::string line = "->" + ServiceName(uint8_t(d[0] - 0x40)) + " (OK)";
    if (state_.detailed) line += " " + BytesToHex(d, n, " ");
    // Decoding runs before the OK line is added, so a decoder's incomplete-answer line appears
    // above it in the pane.
    switch (d[0]) {
    case 0xC1: SessionStarted(); break;
    case 0x5A: DecodeIdentification(d, n); break;
    case 0x58: DecodeDtcList(d, n); break;
    case 0x61: DecodeLocalIdAnswer(d, n); break;
    default: break;
    }
    if (state_.basic) PaneLine(line);
}

bool Exchange::ShortAnswer(const uint8_t* d, int n) {
    // RecordLength 0 never counts as short. For example, need 40 with n 30 writes "получено 30
    // байт из 40" and returns true.
    const int need = RecordLength(d, n);
    if (need <= n) return false;
    PaneLine("ERR: Неполный ответ ЭБУ (получено " + plat::IntToStr(n) + " байт из " +
             plat::IntToStr(need) + ")");
    return true;
}

void Exchange::DecodeLocalIdAnswer(const uint8_t* d, int n) {
    if (n < 2 || ShortAnswer(d, n)) return;
    // The shown tab is read once, so one answer decodes for one tab even if the tab changes
    // meanwhile.
    const int tab = state_.shownTab;
    if (tab == kTabEcu && view_)
        for (const Row& r : IdentFieldRows(d, n)) view_->SetRow(r.key, r.value);
    if (d[1] == 0x01) {
        EngineData e;
        if (!ReadEngineData(d, n, &e)) return;
        // Stored and sampled even without a view, and whatever tab is shown.
        wordBlockOffset_ = e.W;
        if (state_.goDown && sink_) sink_->OnEngineSample(EngineSampleOf(e));
        if (!view_) return;
        Rows rows;
        switch (tab) {
        case kTabEngine: rows = EngineRows(e); break;
        case kTabEquipment: rows = EquipmentRows(e); break;
        case kTabFlags: rows = StateFlagRows(e); break;
        case kTabErrors: rows = ErrorFlagRows(e); break;
        // This tab fills no rows; only the track bars follow the answer.
        case kTabControl: view_->FollowTrackBars(TrackBarValuesOf(e)); break;
        default: break;
        }
        for (const Row& r : rows) view_->SetRow(r.key, r.value);
    } else if (d[1] == 0x03 && tab == kTabAdc && view_) {
        for (const Row& r : AdcRows(d, n)) view_->SetRow(r.key, r.value);
    }
}

void Exchange::DecodeDtcList(const uint8_t* d, int n) {
    // Only the "Ошибки" tab decodes this answer. An answer with d[1] zero leaves the rows already
    // shown.
    if (state_.shownTab != kTabErrors || n < 2 || d[1] == 0) return;
    if (ShortAnswer(d, n) || !view_) return;
    for (const Row& r : DtcRows(d, n)) view_->SetRow(r.key, r.value);
}

void Exchange::DecodeIdentification(const uint8_t* d, int n) {
    if (state_.shownTab != kTabEcu) return;
    if (ShortAnswer(d, n)) return;
    std::string firmware;
    const Rows rows = IdentificationRows(d, n, &firmware);
    if (view_)
        for (const Row& r : rows) view_->SetRow(r.key, r.value);
    // Replaced whenever the "ЭБУ" tab decodes a complete answer, view or not.
    firmwareText_ = firmware;
}

// ---- clock ------------------------------------------------------------------------------------

int64_t Exchange::NowMs() const { return clock_.now ? clock_.now() : plat::NowMs(); }

// A test clock's sleep, when set, replaces the system's; both return false when a stop request
// ends the sleep.
bool Exchange::Sleep(int ms, const plat::StopToken* stop) {
    return clock_.sleep ? clock_.sleep(ms, stop) : plat::SleepFor(ms, stop);
}

}  // namespace vexlor
