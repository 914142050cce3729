// The module diagnosis: how every diagnosis window of the program runs its
// diagnosis. A unit window, its exchange thread and its answer decoder; this
// file holds the part they share, with the unit's own values as parameters:
//
//   DiagnosisSetup    the variation points (log, addresses, texts, recovery)
//   DiagnosisWindow   what the threads ask of the window (UI thread only)
//   DiagnosisSession  one per unit window: the setup, the running threads
//   TExchangeThread   log, port, connection, cycles, link recovery, end
//   TAnswerCheck      front end of the answer decoder: responsePending,
//                     addresses, "Запрос:"/"Ответ:" lines, EvAnswerTaken
//
// A unit derives its exchange thread (its schedule: Cycle) and its decoder
// (Decode) and supplies the setup; the window implements DiagnosisWindow and
// calls Start, Stop and SaveLog.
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

// The variation points of one unit.
struct DiagnosisSetup {
    // Log beside the program, e.g. "LOG\\ECU.log"; the save-log button copies it.
    std::string LogName;
    // Target address of the requests, read when the diagnosis starts.
    std::function<uint8_t()> Target;
    // Source addresses whose answers the decoder accepts.
    std::vector<uint8_t> Sources;
    // Written whole after connecting ("" for none).
    std::string InitLine;
    // Written when the unit never answered ("" for none).
    std::string NoLinkLine;
    // Link check and recovery at the start of every cycle.
    bool LinkRecovery = false;
    std::string BreakLine = "\nОБРЫВ СВЯЗИ\n\n";
    // The text part of the answer log line, when the answer carries one.
    std::function<std::optional<std::string>(const uint8_t* data, int length)> AnswerText;
    // Whether the decoder clears AnswerBuffer after logging.
    bool ClearAnswerBuffer = true;
};

// What the threads ask of the window. Every call runs on the UI thread.
class DiagnosisWindow {
public:
    virtual ~DiagnosisWindow() = default;
    virtual void SetStatus(int panel, const std::string& text) = 0;
    // running: stop enabled and start disabled; else the reverse.
    virtual void SetDiagnosisButtons(bool running) = 0;
    virtual void ClearFaultGrids() = 0;
    // The recovery progress bar: shown at position, or hidden.
    virtual void ShowRecoveryProgress(bool shown, int position) = 0;
    // The end hook, last step of EndSession.
    virtual void DiagnosisEnded() = 0;
};

// Interface through which a save-log button asks for the target file; tests
// replace it. Returns "" when the user cancelled.
using SaveFileChooser = std::function<std::string(const std::string& title, const std::string& filter,
                                                  const std::string& folder, const std::string& defaultExt)>;
void SetSaveFileChooser(SaveFileChooser chooser);
SaveFileChooser GetSaveFileChooser();

// The adapter search (ScanPort) as an exchange thread starts it when the port
// setting is "AUTO": starts the search and returns true; the search sets
// EvPortSearchDone when it has finished, leaving the port open on the
// adapter's port or closed. Installed by the shell; without one no adapter is
// found and the diagnosis ends as for a port that cannot be opened.
using AdapterSearch = std::function<bool()>;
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

// ---- exchange thread ----------------------------------------------------------

class TExchangeThread : public plat::Thread {
public:
    explicit TExchangeThread(DiagnosisSession& session);
    ~TExchangeThread() override;

    // Every wait breaks at once (program exit); also a terminate request.
    void Abort();
    const plat::StopToken* AbortToken() const { return &abort_; }

    uint8_t Target() const { return target_; }

    // ---- services for the schedule (exchange thread) ----------------------------
    // RequestData: first 25 bytes cleared, then the given bytes.
    static void SetRequest(std::initializer_list<uint8_t> bytes);
    static void SetRequest(const uint8_t* bytes, int count);
    // Purge, stopwatch, SendRequest(target, 0, count), wait for the link to be
    // idle and the answer taken. True when answered (AnswerOk); *ms the
    // exchange time then.
    bool Exchange(int count, int64_t* ms);
    // The units' SendAndWait: exchange; answered: "Данные получены" in panel 1,
    // "Время обмена: " line, sleep the rest of RequestInterval.
    bool SendAndWait(uint8_t target, int count);
    // Runs fn on the UI thread and waits (breaks only on Abort).
    void Ui(const std::function<void()>& fn);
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
    // One cycle of the unit's schedule. Returns false when the cycle ended the
    // diagnosis itself (it has then closed the log and run EndSession).
    virtual bool Cycle() = 0;
    // The send of the link check ([3E 01] in RequestData); units: SendAndWait(target, 2).
    virtual void SendLinkCheck() { SendAndWait(target_, 2); }
    // The unit's plain send ([82], [81] of the recovery).
    virtual void SendPlain(uint8_t target, int count) { SendAndWait(target, count); }

    // Ends the diagnosis from inside a cycle: log closed, EndSession.
    void EndFromCycle(bool keepLinkText);

private:
    // Link check and recovery; false when the user ended the diagnosis in the
    // [81] loop (then ended already).
    bool CheckLink();
    DiagnosisSession& session_;
    plat::StopToken abort_;
    uint8_t target_ = 0;
};

// ---- answer decoder -------------------------------------------------------------

class TAnswerCheck : public plat::Thread {
public:
    explicit TAnswerCheck(DiagnosisSession& session);
    ~TAnswerCheck() override;

    // The front end on the answer in AnswerBuffer (received bytes): drops
    // responsePending frames, checks the addresses, copies the payload into a
    // zeroed 500-byte buffer, logs the request and the answer, clears the
    // buffer and runs Decode. False when the frame was not accepted.
    bool TakeAnswer();

protected:
    void Execute() final;
    // Shows a status text of the decoder (panel 2 for responsePending).
    virtual void Status(int panel, const std::string& text);
    // The link flags and the unit's decoding of one accepted answer.
    virtual void Decode(const uint8_t* payload, int length) = 0;
    DiagnosisSession& session_;
};

}  // namespace karvel
