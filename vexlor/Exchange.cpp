#include "vexlor/Exchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

std::string NegativeAnswerText(uint8_t code) {
    for (const NegativeAnswerRow& r : NegativeAnswerTable)
        if (r.code == code) return r.text;
    return "";
}

const TabRow& TabRequests(int index) {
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
    return kTabs[std::clamp(index, 0, kTabCount - 1)];
}

// ---- Exchange ---------------------------------------------------------------------------

Exchange::Exchange() : alive_(std::make_shared<std::atomic<bool>>(true)) {
    log_.SetOnError([this](const std::string& path) {
        Post([this, path] { PaneLine("ERROR: Ошибка записи в файл " + path); });
    });
}

Exchange::~Exchange() {
    alive_->store(false);
    inParser_ = false;
    closing_ = true;   // a hand-over still queued finds nothing to do
    vexlor::ClosePort(link_);
    log_.SetOnError(nullptr);
    log_.Close();
}

void Exchange::Post(std::function<void()> fn) {
    auto alive = alive_;
    plat::PostToUi([alive, fn = std::move(fn)] {
        if (alive->load()) fn();
    });
}

void Exchange::PaneLine(const std::string& line) {
    if (view_) view_->AddLogLine(line);
}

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
    queue_.PopHead();
    answerAwaited_ = 0;
}

void Exchange::QueueTabRequests(int tab, bool changed) {
    std::lock_guard lk(mx_);
    if (changed) queue_.DropTabRequestsBehindHead();
    for (const Bytes& r : TabRequests(tab).requests) QueueLocked(r, RequestQueue::Origin::Tab);
}

Exchange::Counters Exchange::Snapshot() const {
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

// ---- port ----------------------------------------------------------------------------------

bool Exchange::OpenPort(int portNumber) {
    return vexlor::OpenPort(portNumber, link_, log_, *this);
}

bool Exchange::ClosePort() {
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
    if (closing_) return true;
    closing_ = true;
    vexlor::ClosePort(link_);
    closing_ = false;
    return true;
}

bool Exchange::SpoiltLocked() {
    if (!echoes_ || last_.echoed || last_.frame.empty() || last_.junk < int(last_.frame.size())) return false;
    last_.frame.clear();
    return true;
}

void Exchange::LookForEchoLocked(const uint8_t* bytes, int n) {
    if (last_.frame.empty() || last_.echoed) return;
    if (std::search(bytes, bytes + n, last_.frame.begin(), last_.frame.end()) == bytes + n) return;
    last_.echoed = echoes_ = true;
    if (last_.sent < 0) return;
    echoLates_.push_back(std::max<int64_t>(link_.RxTimeMs - last_.sent, 0));
    if (echoLates_.size() > kEchoLates) echoLates_.pop_front();
}

uint32_t Exchange::BeginWritingLocked(const Bytes& frame) {
    // Bytes left over from earlier exchanges are dropped; whatever is found
    // in the receiver from now on came after this writing began.
    LookForEchoLocked(link_.RxBuffer, link_.RxCount);
    last_.junk += link_.RxCount;
    const uint32_t spoilt = SpoiltLocked() ? last_.number : 0;
    ResetReceiverLocked(link_);
    ++writes_;
    last_ = LastWriting{frame, writes_.load()};
    last_.begun = NowMs();
    return spoilt;
}

void Exchange::SendFrame(const Bytes& data, const plat::StopToken* stop) {
    const Bytes frame = BuildFrame(data);
    uint32_t spoilt = 0;
    {
        std::lock_guard lk(link_.RxLock);
        spoilt = BeginWritingLocked(frame);
    }
    if (spoilt) {
        std::lock_guard lk(mx_);
        queue_.SpoiltOnLine(spoilt);
    }
    WriteFrame(frame, data, stop);
}

void Exchange::WriteFrame(const Bytes& frame, const Bytes& data, const plat::StopToken* stop) {
    if (frame.empty()) return;
    if (log_.IsOn()) log_.WriteLine(plat::Utf8ToCp1251(SendLogLine(frame, ServiceName(data[0]))));
    plat::SerialPort* port = link_.Handle.get();
    if (!port) return;
    const int timeout = int(std::clamp(std::round(link_.T4.load() + link_.T5.load()), 0.0, 600000.0));
    for (uint8_t b : frame) {
        if (stop && stop->Requested()) return;
        WriteBytes(*port, &b, true, 1, timeout, stop);
    }
    std::lock_guard lk(link_.RxLock);
    if (last_.number == writes_.load()) last_.sent = NowMs();
}

// ---- session ---------------------------------------------------------------------------------

void Exchange::SetLinkPanel(bool active) {
    if (view_) view_->ShowLinkState(active);
    std::lock_guard lk(mx_);
    linkActive_ = active ? 1 : 0;
}

void Exchange::DropLinkDataLocked() {
    echoCount_ = 0;
    retries_ = 0;
    answerAwaited_ = 0;
    queue_.Clear();
    linkActive_ = 0;
}

void Exchange::DropLinkData() {
    {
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
    ++session_;
    firmwareText_.clear();
    DropLink();
    ClosePort();
    link_.BaudRate = BaudList[std::min<int>(link_.BaudIndex, kBaudCount - 1)];
    const int port = view_ ? view_->ChosenPort() : 1;
    std::string reason;
    if (vexlor::OpenPort(port, link_, log_, *this, &reason)) {
        openPort_ = port;
        if (view_) view_->SetLinkPanelVisible(true);
        SetLinkPanel(true);
        TrafficLogSwitch();
        QueueOwn({0x82});
        QueueOwn({0x81});
        if (sink_) sink_->OnConnected();
        return true;
    }
    PaneLine(text::kOpenFailed + plat::IntToStr(port));
    if (!reason.empty()) PaneLine(reason);
    if (view_) view_->SetLinkPanelVisible(false);
    return false;
}

void Exchange::LinkPanelPressed() {
    if (LinkActive()) {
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
        view_->RunTabHandler();
        view_->ShowSessionRunning();
    }
    std::lock_guard lk(mx_);
    reconnectCount_ = 0;
}

std::string Exchange::SessionHeader() const {
    return "Начало новой сессии лога ПАРАМЕТРЫ:(скорость, интервал между запросами, таймауты "
           "порта)-[ " +
           plat::IntToStr(link_.BaudRate) + ", " + plat::IntToStr(link_.DelayQuery) + ", " +
           FloatText(link_.T1.load()) + ", " + FloatText(link_.T2.load()) + ", " +
           FloatText(link_.T3.load()) + ", " + FloatText(link_.T4.load()) + ", " +
           FloatText(link_.T5.load()) + "]";
}

void Exchange::TrafficLogSwitch() {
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

// ---- parser ------------------------------------------------------------------------------------

void Exchange::HandOver(const plat::StopToken* stop) {
    try {
        plat::RunOnUi([this] { WMPortData(); }, stop);
    } catch (...) {
        // WMPortData handles its own failures; nothing else can come through.
    }
}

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

namespace {

bool IsAddressPair(uint8_t a1, uint8_t a2) {
    return (a1 == 0xF1 && a2 == 0x10) || (a1 == 0xC0 && a2 == 0x10) || (a1 == 0x10 && a2 == 0xF1);
}

}  // namespace

void Exchange::WMPortData() {
    if (closing_ || inParser_) return;
    inParser_ = true;
    try {
        if (state_.status && view_) {
            std::string hex;
            int count;
            {
                std::lock_guard lk(link_.RxLock);
                count = link_.RxCount;
                hex = BytesToHex(link_.RxBuffer, count, " ");
            }
            view_->SetStatusText(0, "Получено : " + plat::IntToStr(count) + " байт");
            view_->SetStatusText(1, "");
            view_->SetStatusText(1, hex);
        }
        bool first = true;
        // The last writing, once bytes that were no frame came in place of
        // its echo.
        uint32_t spoilt = 0;
        const auto tell = [&] {
            if (!spoilt) return;
            std::lock_guard lk(mx_);
            queue_.SpoiltOnLine(std::exchange(spoilt, 0));
        };
        for (;;) {
            // A fresh, zeroed frame buffer for every frame.
            uint8_t frame[kRxBufferSize] = {};
            int dataLength;
            uint8_t address1;
            bool sumOk;
            uint32_t received;
            int64_t at;
            bool held;
            {
                std::lock_guard lk(link_.RxLock);
                PortLink& L = link_;
                // Where this section breaks off, what stays is no whole
                // frame: the parser has looked at all there is.
                L.RxUnread = false;
                if (first && L.RxCount < kHandOverBytes) break;
                first = false;
                int p = -1;
                for (int i = 1; i + 1 < L.RxCount; ++i)
                    if (IsAddressPair(L.RxBuffer[i], L.RxBuffer[i + 1])) {
                        p = i;
                        break;
                    }
                if (p < 0) break;
                if (p > 1) {
                    const int drop = p - 1;
                    last_.junk += drop;
                    last_.heard = true;
                    if (SpoiltLocked()) spoilt = last_.number;
                    std::memmove(L.RxBuffer, L.RxBuffer + drop, size_t(L.RxCount - drop));
                    std::memset(L.RxBuffer + L.RxCount - drop, 0, size_t(drop));
                    L.RxCount = uint16_t(L.RxCount - drop);
                }
                const uint8_t format = L.RxBuffer[0];
                if (format & 0x3F) {
                    L.HeaderLength = 3;
                    L.DataLength = format & 0x3F;
                } else {
                    L.HeaderLength = 4;
                    L.DataLength = L.RxCount > 3 ? L.RxBuffer[3] : 0;
                }
                const int total = L.DataLength + L.HeaderLength + 1;
                if (L.DataLength == 0 || total > L.RxCount) break;
                uint8_t sum = 0;
                for (int i = 0; i < total - 1; ++i) sum = uint8_t(sum + L.RxBuffer[i]);
                sumOk = sum == L.RxBuffer[total - 1];
                dataLength = L.DataLength;
                address1 = L.RxBuffer[1];
                received = writes_.load();
                at = L.RxTimeMs;
                const int rest = L.RxCount - total;
                // Another frame behind it: both were read late, together. A
                // stray byte behind it says nothing of that.
                held = rest >= 3 && IsAddressPair(L.RxBuffer[total + 1], L.RxBuffer[total + 2]);
                if (address1 == 0x10) {
                    LookForEchoLocked(L.RxBuffer, total);
                    last_.heard = true;
                } else if (address1 == 0xF1 && echoes_ && !last_.heard && !last_.frame.empty()) {
                    // Nothing has come in the last writing's echo's place yet.
                    // With the echo behind it, it came before that writing
                    // began, handed over late; until the echo comes, or is
                    // given up, it is not looked at.
                    const uint8_t* behind = L.RxBuffer + total;
                    const uint8_t* end = L.RxBuffer + L.RxCount;
                    if (std::search(behind, end, last_.frame.begin(), last_.frame.end()) != end) {
                        received = last_.number - 1;
                        at = std::min(at, last_.begun);
                        held = true;
                    } else {
                        const int64_t now = NowMs();
                        if (last_.echoWaitSince < 0) {
                            last_.echoWaitSince = now;
                            last_.echoWaitAt = at;
                            last_.echoWaitHeld = held;
                        }
                        if (!EchoGivenUpLocked(now)) {
                            // The reader looks again soon (RxUnread).
                            L.RxUnread = true;
                            break;
                        }
                        // Taken as it was when it came.
                        at = last_.echoWaitAt;
                        held = last_.echoWaitHeld;
                    }
                }
                last_.echoWaitSince = -1;
                std::memcpy(frame, L.RxBuffer + L.HeaderLength, size_t(dataLength + 1));
                // The frame is consumed before it is dispatched: the dispatch
                // may empty the receiver, and runs without the receive lock.
                std::memmove(L.RxBuffer, L.RxBuffer + total, size_t(rest));
                std::memset(L.RxBuffer + rest, 0, size_t(kRxBufferSize - rest));
                L.RxCount = uint16_t(rest);
                L.RxUnread = rest > 0;   // looked at in the next pass
                L.DataLength = 0;
                L.HeaderLength = 0;
            }
            tell();
            if (!sumOk) PaneLine(text::kChecksumError);
            Dispatch(frame, dataLength, address1, received, at, held);
            // Look at the count again: the dispatch may have reset the receiver.
            std::lock_guard lk(link_.RxLock);
            if (link_.RxCount == 0) {
                ResetReceiverLocked(link_);
                break;
            }
        }
        tell();
    } catch (...) {
        ResetReceiver(link_);
        if (view_) {
            view_->ClearLogPane();
            view_->AddLogLine(text::kExchangeError);
        }
    }
    inParser_ = false;
}

void Exchange::DispatchAnswer(const uint8_t* d, int n, uint8_t address1) {
    Dispatch(d, n, address1, writes_.load(), NowMs());
}

void Exchange::Dispatch(const uint8_t* d, int n, uint8_t address1, uint32_t received, int64_t at, bool held) {
    if (n < 1) return;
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
        if (!linkActive_) return;
        const Bytes* head = queue_.Empty() ? nullptr : &queue_.Head().bytes;
        echo = head && int(head->size()) == n && std::equal(head->begin(), head->end(), d);
        if (echo) {
            ++echoCount_;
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
    if (echo) {
        if (dropK) {
            DropLink();
            PaneLine(text::kNoKLine);
            ClosePort();   // after the parser has returned
        }
        return;
    }
    if (!released.empty()) ShowAnswer(released.data(), int(released.size()), releasedVerdict);
    if (verdict != Verdict::Held) ShowAnswer(d, n, verdict);
}

RequestQueue::Verdict Exchange::ReleaseHeld(bool another, Bytes* data) {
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
    if (view_ && !view_->LogPaneEmpty() && state_.basic && state_.detailed) view_->AddLogLine("");

    if (verdict == Verdict::Late || verdict == Verdict::Copy) {
        // Engine data answering a writing of 21 01 is a sample all the same
        // while recording; an answer sent again is none.
        if (verdict == Verdict::Late && !negative && n >= 2 && d[0] == 0x61 && d[1] == 0x01 && state_.goDown && sink_) {
            EngineData e;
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
    if (negative) {
        std::string line = "->" + ServiceName(n >= 2 ? d[1] : 0) + " (FAIL) ";
        if (n >= 3) line += NegativeAnswerText(d[2]);
        if (state_.basic) PaneLine(line);
        return;
    }
    if (verdict != Verdict::Head) return;
    std::string line = "->" + ServiceName(uint8_t(d[0] - 0x40)) + " (OK)";
    if (state_.detailed) line += " " + BytesToHex(d, n, " ");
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
    const int need = RecordLength(d, n);
    if (need <= n) return false;
    PaneLine("ERR: Неполный ответ ЭБУ (получено " + plat::IntToStr(n) + " байт из " +
             plat::IntToStr(need) + ")");
    return true;
}

void Exchange::DecodeLocalIdAnswer(const uint8_t* d, int n) {
    if (n < 2 || ShortAnswer(d, n)) return;
    const int tab = state_.shownTab;
    if (tab == kTabEcu && view_)
        for (const Row& r : IdentFieldRows(d, n)) view_->SetRow(r.key, r.value);
    if (d[1] == 0x01) {
        EngineData e;
        if (!ReadEngineData(d, n, &e)) return;
        wordBlockOffset_ = e.W;
        if (state_.goDown && sink_) sink_->OnEngineSample(EngineSampleOf(e));
        if (!view_) return;
        Rows rows;
        switch (tab) {
        case kTabEngine: rows = EngineRows(e); break;
        case kTabEquipment: rows = EquipmentRows(e); break;
        case kTabFlags: rows = StateFlagRows(e); break;
        case kTabErrors: rows = ErrorFlagRows(e); break;
        case kTabControl: view_->FollowTrackBars(TrackBarValuesOf(e)); break;
        default: break;
        }
        for (const Row& r : rows) view_->SetRow(r.key, r.value);
    } else if (d[1] == 0x03 && tab == kTabAdc && view_) {
        for (const Row& r : AdcRows(d, n)) view_->SetRow(r.key, r.value);
    }
}

void Exchange::DecodeDtcList(const uint8_t* d, int n) {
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
    firmwareText_ = firmware;
}

// ---- scheduler -------------------------------------------------------------------------------------

int64_t Exchange::NowMs() const { return clock_.now ? clock_.now() : plat::NowMs(); }

bool Exchange::Sleep(int ms, const plat::StopToken* stop) {
    return clock_.sleep ? clock_.sleep(ms, stop) : plat::SleepFor(ms, stop);
}

bool Exchange::TakeHeadLocked(Bytes* head, Bytes* frame) {
    if (!linkActive_ || queue_.Empty() || pauseMs_ != 0) return false;
    const int64_t now = NowMs();
    // A first writing waits while an answer to another request of its
    // service can still come.
    if (!queue_.MayWriteHead(now)) return false;
    *frame = BuildFrame(queue_.Head().bytes);
    uint32_t spoilt = 0;
    {
        // The writing empties the receiver. Bytes the reader handed over
        // since the cycle last looked may be an answer: they are looked at
        // first (the next cycle waits for them), in the same hold of the
        // receive lock that would empty it.
        std::lock_guard lk(link_.RxLock);
        if (unreadSince_ < 0 && UnreadLocked(now)) return false;
        spoilt = BeginWritingLocked(*frame);
    }
    if (spoilt) queue_.SpoiltOnLine(spoilt);
    *head = queue_.SendHead(writes_.load(), now);   // WriteFrame, which follows, puts that writing on the line
    // Awaited from before the first byte goes out, so that an answer that
    // comes quickly never finds it still clear; and set as the head is taken,
    // so that an answer that removes the head before the writing begins
    // leaves nothing awaited: the writing is then one of a request answered.
    if (Framable(*head)) answerAwaited_ = 1;
    return true;
}

bool Exchange::WriteHead(const plat::StopToken* stop) {
    Bytes head, frame;
    {
        std::lock_guard lk(mx_);
        if (!TakeHeadLocked(&head, &frame)) return false;
    }
    WriteFrame(frame, head, stop);
    return true;
}

bool Exchange::EchoGivenUpLocked(int64_t now) {
    const int64_t late = echoLates_.empty() ? 0 : *std::max_element(echoLates_.begin(), echoLates_.end());
    if (last_.sent < 0 || now - std::max(last_.echoWaitSince, last_.sent) < kEchoWaitMs + late) return false;
    // Bytes still to be read may hold it.
    if (link_.Handle && link_.Handle->InQueue() > 0) return false;
    // The adapter lost an echo: until it gives one back whole again, no
    // frame waits for one.
    echoes_ = false;
    return true;
}

bool Exchange::UnreadLocked(int64_t now) const {
    // Or bytes in the reader's hands, or the first bytes of a frame whose
    // rest is still on its way.
    return link_.RxUnread || link_.RxReading || (link_.RxCount > 0 && now - link_.RxTimeMs < kByteGapMs);
}

bool Exchange::WaitsForUnread(int64_t now) {
    bool unread;
    {
        std::lock_guard lk(link_.RxLock);
        unread = UnreadLocked(now);
    }
    // Read late, when the reader is held up.
    if (!unread && link_.Handle) unread = link_.Handle->InQueue() > 0;
    if (!unread) {
        unreadSince_ = -1;
        heldByUnread_ = false;
        return false;
    }
    if (unreadSince_ < 0) unreadSince_ = now;
    heldByUnread_ = now - unreadSince_ < kUnreadHoldMs;
    return heldByUnread_;
}

bool Exchange::WaitsForEcho(int64_t now) {
    std::lock_guard lk(link_.RxLock);
    return echoes_ && !last_.heard && !last_.echoed && link_.RxCount == 0 && !last_.frame.empty() &&
           last_.sent >= 0 && now - last_.sent < kEchoLateMs;
}

bool Exchange::SchedulerCycle(const plat::StopToken* stop) {
    const int32_t delay = std::max<int32_t>(link_.DelayQuery, 1);
    bool active, awaited;
    int32_t pause = 0;
    int64_t heldLeft = -1;   // a frame held back: how long until its time runs out
    {
        std::lock_guard lk(mx_);
        active = linkActive_ != 0;
        awaited = answerAwaited_ != 0;
        if (queue_.HoldsFrame()) heldLeft = std::max<int64_t>(queue_.HeldUntil() - NowMs(), 1);
        if (active && pauseMs_ > 0) {
            pause = pauseMs_;
            pauseMs_ = 0;
        }
    }
    if (!active) {
        unreadSince_ = -1;
        heldByUnread_ = heldByEcho_ = false;
        return Sleep(delay, stop);
    }
    if (pause > 0) return Sleep(pause, stop);

    int s = heldByUnread_ || heldByEcho_ ? std::min(delay, kUnreadLookMs) : awaited ? delay : 10;
    // Its line comes once that time runs out, not a cycle later.
    if (heldLeft > 0) s = int(std::min<int64_t>(s, heldLeft));
    if (!Sleep(s, stop)) return false;
    const uint32_t elapsed = link_.ElapsedMs.fetch_add(uint32_t(s)) + uint32_t(s);

    using Verdict = RequestQueue::Verdict;
    Bytes head, frame, released;
    Verdict releasedVerdict = Verdict::None;
    bool send = false, gaveUp = false;
    {
        std::lock_guard lk(mx_);
        if (linkActive_) {
            if (elapsed >= link_.RefreshTime && pauseMs_ == 0) {
                // Queued again only once the previous ones were answered, so
                // a slow controller does not make the queue grow.
                const TabRow& tab = TabRequests(state_.shownTab);
                if (tab.refresh) {
                    bool held = false;
                    for (const Bytes& r : tab.requests) held = held || queue_.Holds(r);
                    if (!held)
                        for (const Bytes& r : tab.requests) QueueLocked(r, RequestQueue::Origin::Tab);
                }
                const Bytes engineData{0x21, 0x01};
                if (state_.goDown && !queue_.Holds(engineData)) QueueLocked(engineData, RequestQueue::Origin::Tab);
            }
            // Once: the queue may wait for a late answer.
            const Bytes keepAlive{0x3E, 0x01};
            if (elapsed > 2000 && !answerAwaited_ && pauseMs_ == 0 && !queue_.Holds(keepAlive))
                QueueLocked(keepAlive, RequestQueue::Origin::Program);
            // Bytes not yet looked at may be the answer: the cycle is no
            // missed one, and writes nothing, which would throw them away.
            // Nor is one before the line gave back the last writing: the
            // interval counts from when it did.
            const int64_t now = NowMs();
            // A frame held back whose time ran out with no frame after it
            // answered the writing it came for.
            if (queue_.HoldsFrame() && now >= queue_.HeldUntil()) releasedVerdict = ReleaseHeld(false, &released);
            const bool unread = WaitsForUnread(now);
            const bool echoHeld = !unread && WaitsForEcho(now);
            const bool echoCame = heldByEcho_ && !unread && !echoHeld;
            heldByEcho_ = echoHeld || (heldByEcho_ && unread);
            // While a frame is held back the line waits for the unit's next.
            if (!unread && !echoHeld && !echoCame && !queue_.HoldsFrame()) {
                // Waiting for an answer after "78" is no missed answer.
                if (answerAwaited_ && !queue_.AwaitsPending(NowMs())) ++retries_;
                if (retries_ == 3) {
                    queue_.DropRequests();
                    pauseMs_ = 400;
                    QueueLocked({0x81}, RequestQueue::Origin::Program);
                }
                if (retries_ > 5) {
                    DropLinkDataLocked();
                    ++reconnectCount_;
                    gaveUp = true;
                }
                send = TakeHeadLocked(&head, &frame);
            }
        }
    }
    if (gaveUp) {
        ResetReceiver(link_);
        const uint32_t session = session_;
        Post([this, session] {
            if (session != session_) return;   // the user has connected again meanwhile
            DropLinkWindow();
            PaneLine(text::kNoAnswer);
        });
    }
    if (!released.empty()) {
        const uint32_t session = session_;
        Post([this, session, released, releasedVerdict] {
            if (session != session_) return;
            ShowAnswer(released.data(), int(released.size()), releasedVerdict);
        });
    }
    if (send) WriteFrame(frame, head, stop);
    return true;
}

}  // namespace vexlor
