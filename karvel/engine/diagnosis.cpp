#include "karvel/engine/diagnosis.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/Error.h"
#include "karvel/shell/WrRdThread.h"
#include "karvel/shell/linkstate.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "platform/text/logwriter.h"
#include "platform/text/numtext.h"
#include "platform/text/safefile.h"
#include "platform/ui/msgbox.h"

namespace karvel {

namespace {

std::atomic<int> gThreadsAlive{0};

// With no port thread left nothing will answer; a wait gives up after this.
constexpr int kNoPortThreadMs = 3000;

std::mutex& chooserMutex() {
    static std::mutex m;
    return m;
}
SaveFileChooser& chooserSlot() {
    static SaveFileChooser c;
    return c;
}

std::string DialogSaveFile(const std::string& title, const std::string& filter, const std::string& folder,
                           const std::string& defaultExt, const std::string& fileName) {
    QFileDialog dlg(nullptr, QString::fromStdString(title), QString::fromStdString(folder),
                    QString::fromStdString(filter));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QString::fromStdString(defaultExt));
    dlg.selectFile(QString::fromStdString(fileName));
    dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
    for (;;) {
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
        const QString chosen = dlg.selectedFiles().front();
        // A name with wildcards, such as the "*.log" it starts with, names no
        // file: the dialog stays open with it.
        const QString name = QFileInfo(chosen).fileName();
        if (!name.contains(QLatin1Char('*')) && !name.contains(QLatin1Char('?'))) return chosen.toStdString();
        dlg.selectFile(name);
    }
}

// The copy is written beside `to` and takes its place only when the whole log
// was read and all of it written (or, where it cannot, into that file once the
// room for all of it is held): a copy that fails keeps a file that was there,
// unless writing over that file's own bytes failed part way.
bool CopyFileBytes(const std::string& from, const std::string& to) {
    std::string bytes;
    if (plat::ReadFileContents(from, SIZE_MAX, &bytes) != plat::FileLoadStatus::Ok) return false;
    return plat::ReplaceFileContents(to, bytes) == plat::FileSaveStatus::Ok;
}

}  // namespace

void SetSaveFileChooser(SaveFileChooser chooser) {
    std::lock_guard<std::mutex> g(chooserMutex());
    chooserSlot() = std::move(chooser);
}

SaveFileChooser GetSaveFileChooser() {
    std::lock_guard<std::mutex> g(chooserMutex());
    if (chooserSlot()) return chooserSlot();
    return DialogSaveFile;
}

namespace {
std::mutex& searchMutex() {
    static std::mutex m;
    return m;
}
AdapterSearch& searchSlot() {
    static AdapterSearch s;
    return s;
}
}  // namespace

void SetAdapterSearch(AdapterSearch search) {
    std::lock_guard<std::mutex> g(searchMutex());
    searchSlot() = std::move(search);
}

AdapterSearch GetAdapterSearch() {
    std::lock_guard<std::mutex> g(searchMutex());
    return searchSlot();
}

int DiagnosisThreadsRunning() {
    return gThreadsAlive.load();
}

// ---- answers and value texts ----------------------------------------------------------

std::string AnswerCharacters(const TAnswer& a) {
    // The text follows the service id and the identifier: data byte 2 on, which
    // is frame byte 5 of a short frame and 6 of one with a length byte.
    if (a.Length <= 2) return {};
    const char* from = reinterpret_cast<const char*>(a.Data) + 2;
    return std::string(from, strnlen(from, size_t(a.Length - 2)));
}

std::optional<std::string> DiagnosisSetup::IdentificationText(const TAnswer& a) {
    if (a.Length < 2 || a[0] != 0x5A || a[1] != 0x80) return std::nullopt;
    return AnswerCharacters(a);
}

std::optional<std::string> DiagnosisSetup::EveryAnswerText(const TAnswer& a) {
    return AnswerCharacters(a);
}

DiagnosisSetup UnitSetup(std::string logName, uint8_t address) {
    DiagnosisSetup s;
    s.LogName = std::move(logName);
    s.Target = [address] { return address; };
    s.Sources = {address};
    s.InitLine = "\nИнициализация завершилась удачно\n\n";
    s.NoLinkLine = "\nНе удалось установить связь с блоком\n\n";
    return s;
}

void TValueTexts::Reset(int count, const std::string& initial) {
    std::lock_guard<std::mutex> g(mx_);
    texts_.assign(size_t(std::max(count, 0)), initial);
}

int TValueTexts::Count() const {
    std::lock_guard<std::mutex> g(mx_);
    return int(texts_.size());
}

void TValueTexts::Set(int i, std::string text) {
    std::lock_guard<std::mutex> g(mx_);
    if (i >= 0 && i < int(texts_.size())) texts_[size_t(i)] = std::move(text);
}

void TValueTexts::SetFrom(int first, const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> g(mx_);
    for (int k = 0; k < int(texts.size()); ++k)
        if (first + k >= 0 && first + k < int(texts_.size())) texts_[size_t(first + k)] = texts[size_t(k)];
}

std::string TValueTexts::Get(int i) const {
    std::lock_guard<std::mutex> g(mx_);
    return i >= 0 && i < int(texts_.size()) ? texts_[size_t(i)] : std::string();
}

std::vector<std::string> TValueTexts::Snapshot() const {
    std::lock_guard<std::mutex> g(mx_);
    return texts_;
}

// ---- session -----------------------------------------------------------------------

DiagnosisSession::DiagnosisSession(DiagnosisSetup setup, DiagnosisWindow* window)
    : setup_(std::move(setup)), window_(window) {}

DiagnosisSession::~DiagnosisSession() {
    // The threads reach the window through this object: they must be gone.
    Abort();
    const int64_t deadline = plat::NowMs() + 5000;
    while (Running() && plat::NowMs() < deadline) {
        if (plat::IsUiThread()) plat::DrainUiQueue();
        plat::SleepMs(2);
    }
}

std::string DiagnosisSession::LogPath() const {
    return plat::JoinPath(ProgramFolder(), setup_.LogName);
}

bool DiagnosisSession::Start(const std::function<TExchangeThread*(DiagnosisSession&)>& make) {
    {
        std::lock_guard<std::mutex> g(mx_);
        if (exchange_) return false;
    }
    TExchangeThread* t = make(*this);
    if (!t) return false;
    t->FreeOnTerminate = true;
    SetExchange(t);
    t->Start();
    return true;
}

void DiagnosisSession::Stop() {
    std::lock_guard<std::mutex> g(mx_);
    if (exchange_) exchange_->Terminate();
}

void DiagnosisSession::Abort() {
    std::lock_guard<std::mutex> g(mx_);
    if (exchange_) exchange_->Abort();
    if (decoder_) decoder_->Terminate();
}

bool DiagnosisSession::Running() const {
    std::lock_guard<std::mutex> g(mx_);
    return exchange_ != nullptr || decoder_ != nullptr;
}

bool DiagnosisSession::ExchangeRunning() const {
    std::lock_guard<std::mutex> g(mx_);
    return exchange_ != nullptr;
}

void DiagnosisSession::SetExchange(TExchangeThread* t) {
    std::lock_guard<std::mutex> g(mx_);
    exchange_ = t;
}

void DiagnosisSession::SetDecoder(TAnswerCheck* t) {
    std::lock_guard<std::mutex> g(mx_);
    decoder_ = t;
}

TAnswerCheck* DiagnosisSession::Decoder() const {
    std::lock_guard<std::mutex> g(mx_);
    return decoder_;
}

TExchangeThread* DiagnosisSession::Exchange() const {
    std::lock_guard<std::mutex> g(mx_);
    return exchange_;
}

void DiagnosisSession::EndSession(bool keepLinkText) {
    auto& ev = LinkEvents();
    bool hadDecoder = false;
    {
        std::lock_guard<std::mutex> g(mx_);
        if (decoder_) {
            decoder_->Terminate();
            hadDecoder = true;
        }
    }
    if (hadDecoder) {
        ev.EvSessionOpen.Set();
        ev.EvAnswerReady.Set();
    }
    if (COMPort.PortOpen() || WriteReadth.load()) COMPort.CloseCOMPort();
    if (window_) {
        window_->SetStatus(0, COMPort.PortStatus());
        if (!keepLinkText)
            window_->SetStatus(1, COMPort.Connected == 1 ? "Диагностика закончена"
                                                         : "Соединение установить не удалось");
        window_->SetDiagnosisButtons(false);
    }
    {
        std::lock_guard<std::mutex> g(mx_);
        exchange_ = nullptr;
    }
    if (window_) window_->DiagnosisEnded();
}

bool DiagnosisSession::SaveLog() {
    if (ExchangeRunning()) {
        plat::MessageBox("ВНИМАНИЕ!", setup_.SaveRefusal, plat::MsgIcon::Stop);
        return false;
    }
    const std::string target = GetSaveFileChooser()("Запись лога", "лог-файлы  (*.log)",
                                                    plat::JoinPath(ProgramFolder(), "LOG"), "log", "*.log");
    if (target.empty()) return false;
    // No message on failure.
    return CopyFileBytes(LogPath(), target);
}

// ---- exchange thread ---------------------------------------------------------------

TExchangeThread::TExchangeThread(DiagnosisSession& session) : session_(session) {
    ++gThreadsAlive;
}

TExchangeThread::~TExchangeThread() {
    --gThreadsAlive;
}

void TExchangeThread::Abort() {
    abort_.Request();
    Terminate();
}

void TExchangeThread::SetRequest(const uint8_t* bytes, int count) {
    std::memset(COMPort.RequestData, 0, 25);
    count = std::clamp(count, 0, 25);
    if (count > 0) std::memcpy(COMPort.RequestData, bytes, size_t(count));
}

void TExchangeThread::SetRequest(std::initializer_list<uint8_t> bytes) {
    SetRequest(bytes.begin(), int(bytes.size()));
}

bool TExchangeThread::ExchangeTo(uint8_t target, int count, int64_t* ms) {
    auto& c = COMPort;
    if (gaveUp_) {
        // The link was given up after a stop: the rest of the cycle and the
        // closing request are not sent, each would only wait its grace again.
        c.AnswerOk = 0;
        return false;
    }
    c.PurgeQueues();
    const int64_t started = plat::NowMs();
    if (ms) c.StartStopwatch();
    c.SendRequest(target, 0, count);
    if (!WaitExchange()) return false;
    if (c.AnswerOk != 1) {
        // A write that failed is paced like an answered request, so that the
        // next one (and the port's box about it) does not follow at once.
        if (c.WriteOk != 1 || c.WriteDone != 1) {
            const int64_t t = plat::NowMs() - started;
            const int ri = RequestInterval();
            if (ri > t) Sleep(int(ri - t));
        }
        return false;
    }
    if (ms) *ms = c.StopStopwatch();
    return true;
}

bool TExchangeThread::WaitExchange() {
    auto& c = COMPort;
    auto& ev = LinkEvents();
    StopGrace grace(Stop());
    int64_t noPortSince = 0;
    for (;;) {
        const auto r = plat::WaitAll({&ev.EvLinkIdle, &ev.EvAnswerTaken}, 50, &abort_);
        if (r == plat::WaitResult::Signaled) break;
        if (r == plat::WaitResult::Stopped) return false;
        const int64_t now = plat::NowMs();
        // After a stop request the exchange in flight may still finish; one
        // that does not (the port thread held by a box nobody answers, or no
        // port thread to answer) is given up, and with it the link.
        if (grace.Over()) {
            gaveUp_ = true;
            c.AnswerOk = 0;
            return false;
        }
        if (WriteReadth.load() == nullptr) {
            if (noPortSince == 0) noPortSince = now;
            else if (now - noPortSince > kNoPortThreadMs) {
                c.AnswerOk = 0;
                c.WriteOk = 0;
                return false;
            }
        } else {
            noPortSince = 0;
        }
    }
    return true;
}

bool TExchangeThread::SendLogged(uint8_t target, int count, int64_t* ms) {
    if (!ExchangeTo(target, count, ms)) return false;
    Status(1, "Данные получены");
    Log("Время обмена: " + plat::IntToStr(*ms) + session_.Setup().ExchangeTimeEnd);
    return true;
}

bool TExchangeThread::SendAndWait(uint8_t target, int count) {
    int64_t ms = 0;
    if (!SendLogged(target, count, &ms)) return false;
    const int ri = RequestInterval();
    if (ri > ms) Sleep(int(ri - ms));
    return true;
}

bool TExchangeThread::SendAndWaitImmo(uint8_t target, int count) {
    if (!ExchangeTo(target, count, nullptr)) return false;
    Status(1, "Данные получены");
    return true;
}

bool TExchangeThread::SendAndWaitChart(uint8_t target, int64_t* intervalMs) {
    int64_t ms = 0;
    if (!SendLogged(target, 2, &ms)) return false;
    const int64_t n = PaceToInterval(
        ms, RequestInterval(), [this](int rest) { Sleep(rest); },
        [this](int panel, const std::string& text) { Status(panel, text); });
    if (intervalMs) *intervalMs = n;
    return true;
}

int64_t PaceToInterval(int64_t taken, int interval, const std::function<void(int)>& sleep,
                       const std::function<void(int, const std::string&)>& status) {
    int64_t n = taken;
    if (interval > taken) {
        sleep(int(interval - taken));
        n = interval;
    }
    status(3, "Интервал: " + plat::IntToStr(n) + "мс");
    return n;
}

bool TExchangeThread::SendTo(uint8_t target, const std::vector<uint8_t>& request) {
    SetRequest(request.data(), int(request.size()));
    return SendAndWait(target, int(request.size()));
}

void TExchangeThread::Ui(const std::function<void()>& fn) {
    plat::RunOnUi(fn, &abort_);
}

void TExchangeThread::ClearFaultGrids() {
    DiagnosisWindow* w = session_.Window();
    if (w) Ui([w] { w->ClearFaultGrids(); });
}

void TExchangeThread::FaultTabStep(std::initializer_list<std::vector<uint8_t>> listRequests,
                                   const std::vector<uint8_t>& clearRequest,
                                   const std::function<int()>& takeCommand) {
    for (const std::vector<uint8_t>& r : listRequests) Send(r);
    switch (takeCommand()) {
    case 1:
        ClearFaultGrids();
        Send(clearRequest);
        break;
    case 2: Send({0x11, 0x01}); break;
    default: break;
    }
}

void TExchangeThread::Status(int panel, const std::string& text) {
    DiagnosisWindow* w = session_.Window();
    if (!w) return;
    Ui([w, panel, text] { w->SetStatus(panel, text); });
}

void TExchangeThread::Log(const std::string& text) {
    LogFile().Write(text);
}

bool TExchangeThread::Sleep(int ms) {
    return plat::SleepFor(ms, &abort_);
}

int TExchangeThread::RequestInterval() {
    return Options().Get().requestIntervalPos;
}

void TExchangeThread::EndFromCycle(bool keepLinkText) {
    LogFile().Close();
    DiagnosisSession* s = &session_;
    Ui([s, keepLinkText] { s->EndSession(keepLinkText); });
    if (abort_.Requested()) {
        // The window's step could not run (program exit): stop what it would have.
        if (TAnswerCheck* d = s->Decoder()) d->Terminate();
        COMPort.CloseCOMPort();
        s->SetExchange(nullptr);
    }
}

void TExchangeThread::Execute() {
    const DiagnosisSetup& setup = session_.Setup();
    DiagnosisWindow* w = session_.Window();
    auto& c = COMPort;
    auto& ev = LinkEvents();
    target_ = setup.Target ? setup.Target() : 0;

    // 1, 2: the log and its header.
    const bool logOk = LogFile().Create(session_.LogPath());
    Status(1, logOk ? "Файл открыт успешно" : "Ошибка открытия файла");
    const OptionControls opt = Options().Get();
    Log("Интервал между запросами тестера: " + opt.requestIntervalText + "\tИнтервал Р3: " + opt.p3Text +
        "\n\n");

    // 3: searching.
    if (w) Ui([w] { w->ShowSearching(); });

    // 4: the decoder waits for the session to open.
    c.Connected = 0;
    ev.EvSessionOpen.Reset();
    TAnswerCheck* decoder = MakeDecoder();
    decoder->FreeOnTerminate = true;
    session_.SetDecoder(decoder);
    decoder->Start();

    // 5: the port.
    if (opt.portText == "AUTO") {
        // A stop ends the search at its next probe, as it ends the wake-up tries.
        if (const auto search = GetAdapterSearch()) search(&abort_, Stop());
    } else {
        c.OpenCOMPort();
        Sleep(50);
    }
    if (!c.PortOpen()) {
        EndFromCycle(false);
        return;
    }

    // 6, 7: connecting.
    if (w) {
        const std::string status = c.PortStatus() + c.PortName();
        Ui([w, status] { w->ShowConnecting(status); });
    }
    WakeUp();

    // 8: the opening requests and the cycles.
    if (c.Connected == 1) {
        if (!setup.InitLine.empty()) Log(setup.InitLine);
        AfterConnect();
        ev.EvSessionOpen.Set();
        if (!OpeningRequests()) {
            EndFromCycle(false);
            return;
        }
        while (!Terminated()) {
            if (setup.LinkRecovery && !CheckLink()) return;
            if (Terminated()) break;
            if (!Cycle()) return;
        }
        // The closing request goes out unless the line took no write of the
        // last request (the adapter gone): it would only bring up the port's
        // box again after the user stopped.
        const bool lineTakesWrites = c.WriteOk == 1 && c.WriteDone == 1;
        if (c.Connected == 1 && !abort_.Requested() && lineTakesWrites) {
            SetRequest({0x82});
            SendPlain(setup.StopTarget.value_or(target_), 1);
        }
    } else if (!setup.NoLinkLine.empty()) {
        // 9
        Log(setup.NoLinkLine);
    }
    // 10
    EndFromCycle(false);
}

void TExchangeThread::WakeUp() {
    auto& c = COMPort;
    if (c.Connected == 1) return;   // the adapter search woke the unit
    const std::vector<uint8_t>& listed = session_.Setup().WakeTargets;
    const std::vector<uint8_t> targets = listed.empty() ? std::vector<uint8_t>{target_} : listed;
    for (const uint8_t t : targets) {
        if (Terminated()) return;
        // The program's end breaks a try; a stop ends the tries at the next
        // one, and a unit that answered the last one stays connected. A try
        // that has not ended kFinishAfterStopMs after the stop is given up.
        target_ = t;
        if (c.StartCommunication(t, &abort_, Stop())) return;
        if (c.Connected == 1) return;
    }
}

bool TExchangeThread::CheckLink() {
    auto& c = COMPort;
    if (c.AnswerOk == 1 && c.WriteOk == 1 && c.WriteDone == 1 && c.EchoOk == 1) return true;
    const bool writeFailed = c.WriteDone != 1 || c.WriteOk != 1;
    // A request that never went out had no echo or answer to miss: the write
    // is named alone.
    const bool noAnswer = !writeFailed && c.AnswerOk != 1, noEcho = !writeFailed && c.EchoOk != 1;
    int tries = 0;
    if (noAnswer || noEcho) tries = 3;
    if (c.WriteDone != 1) tries = 5;
    if (c.WriteOk != 1) tries = 9;
    Log(session_.Setup().BreakLine);
    if (noAnswer) Log("Нет ответа ЭБУ\n\n");
    if (noEcho) Log("Нет эха адаптера\n\n");
    if (writeFailed) Log("Ошибка записи в порт\n\n");

    c.LinkRestored = 0;
    // A stop request ends the attempts too: every wait of the recovery can be stopped.
    for (int i = 0; i < tries && c.LinkRestored != 1 && !Terminated(); ++i) {
        SetRequest({0x3E, 0x01});
        SendLinkCheck();
    }
    if (c.LinkRestored == 1) {
        Status(1, "Связь с ЭБУ восстановлена");
        return true;
    }

    c.Connected = 0;
    Status(1, "Обрыв связи. Восстановление ...");
    DiagnosisWindow* w = session_.Window();
    auto progress = [this, w](bool shown, int pos) {
        if (w) Ui([w, shown, pos] { w->ShowRecoveryProgress(shown, pos); });
    };
    progress(true, 0);
    int pos = 0;
    while (!Terminated()) {
        SetRequest({0x81});
        SendPlain(target_, 1);
        if (c.Connected == 1) break;
        if (++pos >= 100) pos = 0;
        progress(true, pos);
    }
    progress(false, pos);
    if (c.Connected != 1) {
        // Stopped by the user during the recovery: no [82], no no-link line.
        EndFromCycle(false);
        return false;
    }
    return true;
}

// ---- answer decoder ------------------------------------------------------------------

TAnswerCheck::TAnswerCheck(DiagnosisSession& session) : session_(session) {
    ++gThreadsAlive;
}

TAnswerCheck::~TAnswerCheck() {
    --gThreadsAlive;
}

void TAnswerCheck::Status(int panel, const std::string& text) {
    DiagnosisWindow* w = session_.Window();
    if (!w) return;
    Ui([w, panel, text] { w->SetStatus(panel, text); });
}

bool TAnswerCheck::Ui(const std::function<void()>& fn) {
    return plat::RunOnUi(fn, Stop());
}

void TAnswerCheck::Execute() {
    auto& ev = LinkEvents();
    ev.EvSessionOpen.Wait(plat::kInfinite, Stop());
    while (!Terminated()) {
        ev.EvAnswerReady.Wait(plat::kInfinite, Stop());
        if (Terminated()) break;
        TakeAnswer();
        ev.EvAnswerTaken.Set();
    }
    std::lock_guard<std::mutex> g(session_.mx_);
    if (session_.decoder_ == this) session_.decoder_ = nullptr;
}

bool TAnswerCheck::TakeAnswer() {
    auto& c = COMPort;
    const DiagnosisSetup& setup = session_.Setup();
    uint8_t* buf = c.AnswerBuffer;
    int received = std::clamp<int>(c.AnswerLength, 0, kAnswerBufferSize);

    // responsePending frames ahead of the answer, within the bytes received.
    while (received >= 7 && buf[3] == 0x7F && buf[5] == 0x78) {
        Status(2, ErrorText(0x78));
        std::memmove(buf, buf + 7, kAnswerBufferSize - 7);
        std::memset(buf + kAnswerBufferSize - 7, 0, 7);
        received -= 7;
    }

    // Only a frame with its address bytes, to the tester, from the unit.
    if (received < 4 || buf[0] < 0x80 || buf[1] != kTesterAddress) return false;
    if (std::find(setup.Sources.begin(), setup.Sources.end(), buf[2]) == setup.Sources.end()) return false;

    int start = 3, declared = buf[0] - 0x80;
    if (buf[0] == 0x80) {
        start = 4;
        declared = buf[3];
    }
    // Only a whole frame is an answer: one cut short is never decoded, its
    // missing bytes are no zeros the unit sent.
    if (AnswerFrameLength(buf, received) < 0) return false;
    const int length = declared;
    std::memset(payload_, 0, sizeof payload_);
    std::memcpy(payload_, buf + start, size_t(length));
    std::memset(frame_, 0, sizeof frame_);
    std::memcpy(frame_, buf, size_t(received));
    TAnswer answer;
    answer.Data = payload_;
    answer.Length = length;
    answer.Format = buf[0];
    answer.Source = buf[2];
    answer.Frame = frame_;
    answer.FrameLength = received;
    const int frameLength =
        std::min(setup.AnswerLineWholeFrame ? start + declared + 1 : declared + 4, received);

    // "Запрос:" line: the whole request frame.
    const int requestLength = std::clamp(int(c.RequestFrame[0]) - 0x80 + 4, 1, kRequestFrameSize);
    LogFile().Write("Запрос:\t" + TCOMPortFunc::BytesToHexSpaced(c.RequestFrame, unsigned(requestLength - 1)) +
                    "\n");
    // "Ответ:" line: the answer frame, and the unit's text part as the bytes
    // the unit sent.
    std::string line =
        plat::Utf8ToCp1251("Ответ:\t" + TCOMPortFunc::BytesToHexSpaced(buf, unsigned(frameLength - 1)));
    if (setup.AnswerText) {
        if (const auto text = setup.AnswerText(answer)) line += "\t" + *text;
    }
    line += plat::Utf8ToCp1251(setup.AnswerLineEnd);
    LogFile().WriteBytes(line);

    if (setup.ClearAnswerBuffer) {
        std::memset(buf, 0, kAnswerBufferSize);
        c.AnswerLength = 0;
    }
    if (setup.LinkRecovery && length > 0) {
        if (payload_[0] == 0x7E) c.LinkRestored = 1;
        if (payload_[0] == 0xC1) c.Connected = 1;
    }
    Decode(answer);
    return true;
}

}  // namespace karvel
