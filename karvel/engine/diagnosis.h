// The module diagnosis: how every diagnosis window of the program runs its
// diagnosis. A unit window, its exchange thread and its answer decoder; this
// file holds the part they share, with the unit's own values as parameters:
//
//   DiagnosisSetup    the variation points (log, addresses, texts, recovery)
//   DiagnosisWindow   what the threads ask of the window (UI thread only)
//   DiagnosisSession  one per unit window: the setup, the running threads
//   TExchangeThread   log, port, wake-up, opening requests, cycles, link
//                     recovery, [82], end; the send steps of the units
//   TAnswerCheck      front end of the answer decoder: responsePending,
//                     addresses, "Запрос:"/"Ответ:" lines, link flags,
//                     EvAnswerTaken; hands each answer (TAnswer) to Decode
//   TValueTexts       the value texts a decoder fills and a window shows
//
// A unit supplies the setup, derives its exchange thread (its schedule:
// Cycle, and where the unit needs them OpeningRequests, SendPlain,
// SendLinkCheck) and its decoder (Decode); its window implements
// DiagnosisWindow (TDiagnosisForm in karvel/shell/unitwindow.h does) and
// calls Start, Stop and SaveLog. Every step has the behaviour most units
// share as its default, so a unit names only where it differs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sys/sync.h"

namespace karvel {

class TExchangeThread;
class TAnswerCheck;

// One accepted answer as the decoder's front end hands it on.
struct TAnswer {
    // The data (Data[0] the answer's service id) in a zero-filled copy of 500
    // bytes: bytes past Length read 0.
    const uint8_t* Data = nullptr;
    // Data bytes received: the frame's count, cut to the bytes that came.
    int Length = 0;
    // The frame's format byte (0x80: a length byte follows the addresses) and
    // the address that answered.
    uint8_t Format = 0;
    uint8_t Source = 0;
    // The frame as received from its format byte, and its length.
    const uint8_t* Frame = nullptr;
    int FrameLength = 0;

    // Data byte i; 0 past the bytes received.
    uint8_t operator[](int i) const { return i >= 0 && i < Length ? Data[i] : 0; }
};

// The characters of an answer for its "Ответ:" line: its data bytes from
// byte 2 on (after the service id and the identifier), ending at a zero
// byte, as the unit sent them (the log's CP1251 bytes).
std::string AnswerCharacters(const TAnswer& a);

// The variation points of one unit. The defaults are those that most units
// share; the engine window overrides several of them.
struct DiagnosisSetup {
    // Log beside the program, e.g. "LOG\\ECU.log"; the save-log button copies it.
    std::string LogName;
    // Target address of the requests, read when the diagnosis starts.
    std::function<uint8_t()> Target;
    // Addresses woken up in turn until one answers (empty: the target alone).
    // The address that answered is the target for the rest of the diagnosis;
    // when none answers, the last one tried.
    std::vector<uint8_t> WakeTargets;
    // Address of the closing stopCommunication [82] (none: the target).
    std::optional<uint8_t> StopTarget;
    // Source addresses whose answers the decoder accepts.
    std::vector<uint8_t> Sources;
    // Written whole after connecting ("" for none).
    std::string InitLine;
    // Written when the unit never answered ("" for none).
    std::string NoLinkLine;
    // Link check and recovery at the start of every cycle. With it the
    // decoder sets LinkRestored on a 7E answer and Connected on a C1 answer.
    bool LinkRecovery = false;
    std::string BreakLine = "\nОБРЫВ СВЯЗИ\n\n";
    // End of the "Время обмена: " line of SendAndWait and SendAndWaitChart.
    std::string ExchangeTimeEnd = "\n";
    // The "Ответ:" line: the whole frame, or (false) its first length + 4
    // bytes, which leaves out the checksum of a frame with a length byte.
    bool AnswerLineWholeFrame = true;
    // The text part of the "Ответ:" line, bytes written as they are after a
    // tab when given (default: the characters of an identification answer 5A 80).
    std::function<std::optional<std::string>(const TAnswer&)> AnswerText = IdentificationText;
    // End of the "Ответ:" line.
    std::string AnswerLineEnd = "\n";
    // Whether the decoder clears AnswerBuffer after logging.
    bool ClearAnswerBuffer = true;
    // The box that refuses saving the log while a diagnosis runs.
    std::string SaveRefusal = " Сохранение лога в режиме диагностики невозможна.\nСначала завершите диагностику.";

    // Text rules for AnswerText: the characters of a 5A 80 answer, or of every answer.
    static std::optional<std::string> IdentificationText(const TAnswer& a);
    static std::optional<std::string> EveryAnswerText(const TAnswer& a);
};

// The setup of a unit asked at one address: its log, the address as the
// target and the only source, "Инициализация завершилась удачно" after
// connecting and "Не удалось установить связь с блоком" when the unit never
// answered.
DiagnosisSetup UnitSetup(std::string logName, uint8_t address);

// The value texts of a unit window: written by its decoder, read by the
// window's display steps on the user-interface thread; one lock for both.
class TValueTexts {
public:
    explicit TValueTexts(int count = 0, const std::string& initial = "") { Reset(count, initial); }
    // count texts, each initial.
    void Reset(int count, const std::string& initial = "");
    int Count() const;
    // Out of range: nothing written, "" read.
    void Set(int i, std::string text);
    // texts[k] into text first + k.
    void SetFrom(int first, const std::vector<std::string>& texts);
    std::string Get(int i) const;
    std::vector<std::string> Snapshot() const;

private:
    mutable std::mutex mx_;
    std::vector<std::string> texts_;
};

// What the threads ask of the window. Every call runs on the UI thread.
class DiagnosisWindow {
public:
    virtual ~DiagnosisWindow() = default;
    virtual void SetStatus(int panel, const std::string& text) = 0;
    // running: stop enabled and start disabled; else the reverse.
    virtual void SetDiagnosisButtons(bool running) = 0;
    // Step 3 of the exchange thread: the buttons, "Поиск адаптера" in panel 0;
    // a unit adds its own resets of this step.
    virtual void ShowSearching() {
        SetDiagnosisButtons(true);
        SetStatus(0, "Поиск адаптера");
    }
    // The port is open: its status text in panel 0, "Соединение с блоком ..." in panel 1.
    virtual void ShowConnecting(const std::string& portText) {
        SetStatus(0, portText);
        SetStatus(1, "Соединение с блоком ...");
    }
    virtual void ClearFaultGrids() = 0;
    // The recovery progress bar: shown at position, or hidden.
    virtual void ShowRecoveryProgress(bool shown, int position) = 0;
    // The end hook, last step of EndSession.
    virtual void DiagnosisEnded() = 0;
};

// Interface through which a save-log button asks for the target file; tests
// replace it. fileName is what the file-name field starts with. Returns ""
// when the user cancelled.
using SaveFileChooser =
    std::function<std::string(const std::string& title, const std::string& filter, const std::string& folder,
                              const std::string& defaultExt, const std::string& fileName)>;
void SetSaveFileChooser(SaveFileChooser chooser);
SaveFileChooser GetSaveFileChooser();

// The adapter search (ScanPort) as an exchange thread runs it when the port
// setting is "AUTO": runs the search and waits until it has finished, leaving
// the port open on the adapter's port or closed. The request stop ends it at
// once; endTries ends it at the next probe (the probe under way has
// kFinishAfterStopMs). Installed by the shell; without one no adapter is
// found and the diagnosis ends as for a port that cannot be opened.
using AdapterSearch = std::function<void(const plat::StopToken* stop, const plat::StopToken* endTries)>;
void SetAdapterSearch(AdapterSearch search);
AdapterSearch GetAdapterSearch();

class DiagnosisSession {
public:
    DiagnosisSession(DiagnosisSetup setup, DiagnosisWindow* window);
    ~DiagnosisSession();

    const DiagnosisSetup& Setup() const { return setup_; }
    DiagnosisWindow* Window() const { return window_; }

    // Start button: runs the thread made by `make` unless one runs already.
    // Returns whether a thread was started.
    bool Start(const std::function<TExchangeThread*(DiagnosisSession&)>& make);
    // Stop button: asks the running exchange thread to end after its cycle.
    void Stop();
    // Program exit: every wait of both threads breaks at once.
    void Abort();
    // Exchange thread or decoder still alive (the decoder may outlive the
    // exchange thread's EndSession by a moment).
    bool Running() const;
    bool ExchangeRunning() const;

    // Save-log button: refused with a box while a diagnosis runs; else copies
    // the log to the file the user chooses. Returns whether it was copied.
    bool SaveLog();

    // Path of the log.
    std::string LogPath() const;

    // For the threads.
    void SetExchange(TExchangeThread* t);
    void SetDecoder(TAnswerCheck* t);
    TAnswerCheck* Decoder() const;
    TExchangeThread* Exchange() const;
    // Runs on the UI thread: stops the decoder, closes the port, shows the end
    // texts (panel 1 kept when keepLinkText), restores the buttons, clears the
    // thread pointer and runs the end hook.
    void EndSession(bool keepLinkText);

private:
    friend class TExchangeThread;
    friend class TAnswerCheck;
    DiagnosisSetup setup_;
    DiagnosisWindow* window_;
    mutable std::mutex mx_;
    TExchangeThread* exchange_ = nullptr;
    TAnswerCheck* decoder_ = nullptr;
};

// Number of exchange threads and decoders of all units alive now. The main
// window leaves the link events alone while it is not 0.
int DiagnosisThreadsRunning();

// The pacing of requests that took `taken` ms in all: the rest of the
// request interval slept, then "Интервал: " N "мс" shown in panel 3, N the
// interval when they were faster, else the time they took. Returns N, the
// time step of a chart they feed.
int64_t PaceToInterval(int64_t taken, int interval, const std::function<void(int)>& sleep,
                       const std::function<void(int, const std::string&)>& status);

// ---- exchange thread ----------------------------------------------------------

class TExchangeThread : public plat::Thread {
public:
    explicit TExchangeThread(DiagnosisSession& session);
    ~TExchangeThread() override;

    // Every wait breaks at once (program exit); also a terminate request.
    void Abort();
    const plat::StopToken* AbortToken() const { return &abort_; }

    // The unit's address for this diagnosis (see SetTarget).
    uint8_t Target() const { return target_; }

    // ---- services for the schedule (exchange thread) ----------------------------
    // RequestData: first 25 bytes cleared, then the given bytes.
    static void SetRequest(std::initializer_list<uint8_t> bytes);
    static void SetRequest(const uint8_t* bytes, int count);
    // Purge, stopwatch, SendRequest(target, 0, count), wait for the link to be
    // idle and the answer taken. True when answered (AnswerOk); *ms the
    // exchange time then (no stopwatch without ms). A failed write is paced to
    // RequestInterval here. Once an exchange was given up after a stop
    // request, nothing more is sent (false at once). Exchange: to Target().
    bool ExchangeTo(uint8_t target, int count, int64_t* ms);
    bool Exchange(int count, int64_t* ms) { return ExchangeTo(target_, count, ms); }
    // The units' SendAndWait: exchange; answered: "Данные получены" in panel 1,
    // "Время обмена: " line, sleep the rest of RequestInterval.
    bool SendAndWait(uint8_t target, int count);
    // The immobilizers' send: exchange without stopwatch, "Время обмена: "
    // line or pacing; answered: "Данные получены" in panel 1.
    bool SendAndWaitImmo(uint8_t target, int count);
    // The steering windows' chart send: SendAndWait of two bytes that, when
    // answered, shows "Интервал: " N "мс" in panel 3 and returns N in
    // *intervalMs: RequestInterval when the exchange was shorter (it was paced
    // to it), else the exchange time. Not answered: nothing shown, *intervalMs
    // untouched.
    bool SendAndWaitChart(uint8_t target, int64_t* intervalMs = nullptr);
    // The request's bytes into RequestData (SetRequest), then SendAndWait of
    // them to the target; Send: to Target(). True when answered.
    bool Send(const std::vector<uint8_t>& request) { return SendTo(target_, request); }
    bool SendTo(uint8_t target, const std::vector<uint8_t>& request);
    // Runs fn on the UI thread and waits (breaks only on Abort).
    void Ui(const std::function<void()>& fn);
    // The window's fault grids emptied, on the UI thread.
    void ClearFaultGrids();
    // The fault tab's step: the list requests (Send), then the command taken
    // after them: 1 the fault grids emptied and the clear request sent, 2 the
    // controller reset [11 01]; any other, nothing more.
    void FaultTabStep(std::initializer_list<std::vector<uint8_t>> listRequests,
                      const std::vector<uint8_t>& clearRequest, const std::function<int()>& takeCommand);
    void Status(int panel, const std::string& text);
    static void Log(const std::string& text);
    // Sleeps, broken by Abort. False when aborted.
    bool Sleep(int ms);
    static int RequestInterval();
    DiagnosisSession& Session() { return session_; }

protected:
    void Execute() final;

    // The decoder of this unit, created running by the thread.
    virtual TAnswerCheck* MakeDecoder() = 0;
    // Right after connecting, before the decoder is released.
    virtual void AfterConnect() {}
    // The unit's opening requests, sent once after the decoder is released and
    // before the first cycle (none by default). Returns false to end the
    // diagnosis there, without cycles and without [82].
    virtual bool OpeningRequests() { return true; }
    // One cycle of the unit's schedule. Returns false when the cycle ended the
    // diagnosis itself (it has then closed the log and run EndSession).
    virtual bool Cycle() = 0;
    // The send of the link check ([3E 01] in RequestData); units: SendAndWait(target, 2).
    virtual void SendLinkCheck() { SendAndWait(target_, 2); }
    // The unit's plain send ([82], [81] of the recovery).
    virtual void SendPlain(uint8_t target, int count) { SendAndWait(target, count); }

    // The address of the requests from now on, the closing [82] and the link
    // recovery included (unless the setup names a stop target of its own).
    void SetTarget(uint8_t target) { target_ = target; }
    // Ends the diagnosis from inside a cycle: log closed, EndSession.
    void EndFromCycle(bool keepLinkText);

private:
    // Wakes the unit up unless the adapter search did already: the setup's
    // wake targets in turn until one answers (the target alone by default),
    // and that address becomes the target. A stop request ends the tries at
    // the next one; a unit that answered the try under way stays connected;
    // a try still unanswered kFinishAfterStopMs after the request is given up.
    void WakeUp();
    // Exchange to target with the "Данные получены" status and the
    // "Время обмена: " line; *ms the exchange time.
    bool SendLogged(uint8_t target, int count, int64_t* ms);
    // Link check and recovery; false when the user ended the diagnosis in the
    // [81] loop (then ended already).
    bool CheckLink();
    // Waits for the exchange in flight: the link idle and the answer taken.
    // False when the program's end broke the wait (or an exchange that cannot
    // finish was given up: AnswerOk is then 0).
    bool WaitExchange();
    DiagnosisSession& session_;
    plat::StopToken abort_;
    uint8_t target_ = 0;
    // An exchange was given up after a stop request: nothing more is sent.
    bool gaveUp_ = false;
};

// ---- answer decoder -------------------------------------------------------------

class TAnswerCheck : public plat::Thread {
public:
    explicit TAnswerCheck(DiagnosisSession& session);
    ~TAnswerCheck() override;

    // The front end on the answer in AnswerBuffer (received bytes): drops
    // responsePending frames, checks the addresses, copies the payload into a
    // zeroed 500-byte buffer, logs the request and the answer, clears the
    // buffer (when the setup says so), sets the link flags (units with link
    // recovery) and runs Decode. False when the frame was not accepted.
    bool TakeAnswer();

protected:
    void Execute() final;
    // Shows a status text of the decoder (panel 2 for responsePending).
    virtual void Status(int panel, const std::string& text);
    // Runs fn on the UI thread and waits (breaks when the decoder is stopped).
    bool Ui(const std::function<void()>& fn);
    // The unit's decoding of one accepted answer.
    virtual void Decode(const TAnswer& answer) = 0;
    DiagnosisSession& session_;

private:
    uint8_t payload_[500] = {};
    uint8_t frame_[500] = {};
};

}  // namespace karvel
