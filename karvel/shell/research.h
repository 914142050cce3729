// The research tool's request thread: any request to any address, once, in a
// loop, or with one byte stepped through its values.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/threadslot.h"
#include "platform/sys/sync.h"

namespace karvel {

// What the user typed, checked. The request goes into RequestData, so it has
// 1 to 27 bytes (a zero follows the last one).
constexpr size_t kMaxResearchRequest = 27;

struct ResearchInput {
    uint8_t address = 0;
    std::vector<uint8_t> request;   // service id first
    int stepByte = 0;               // 1-based byte to step, 0 none
    bool init = false;              // startCommunication before, stopCommunication after
    bool loop = false;              // repeat until stopped
};

// Address: exactly two hex digits, not 00.
bool ParseResearchAddress(const std::string& text, uint8_t* out);
// Request: hex bytes, each written as two digits; blanks may separate them
// ("21 01 02" and "210102" alike). 1 to 27 bytes.
bool ParseResearchRequest(const std::string& text, std::vector<uint8_t>* out);
// Stepped byte: empty (0, none) or a whole number from 1 to count.
bool ParseResearchStep(const std::string& text, size_t count, int* out);

// Error texts of the checks (caption "ОШИБКА").
extern const char kResearchAddressError[];
std::string ResearchRequestError();
std::string ResearchStepError(size_t count);

// Common part of the research tool's two threads.
class ResearchThreadBase : public plat::Thread {
public:
    // "Прервать": honoured between exchanges. (Closing the dialog is the hard
    // stop, Terminate: every wait breaks at once.)
    void RequestCancel() { cancel_ = true; }

protected:
    struct Stopped {};
    struct LinkLost {};   // the port thread ended under a wait
    bool Cancelled() const { return cancel_ || Terminated(); }
    void AddLine(const std::string& utf8);
    // Waits for the answer of the request just sent.
    void WaitAnswer();
    void Release();
    // After StartCommunication: a hard stop or the link lost ends the run.
    void AfterConnect();
    // Runs fn; a lost link ends it with its line in the text pane.
    template <class F>
    void Guarded(F&& fn) {
        try {
            fn();
        } catch (const Stopped&) {
        } catch (const LinkLost&) {
            try {
                AddLine(kLinkLostText + 1);
            } catch (const Stopped&) {
            }
        }
    }
    // stopCommunication [82] to address, released; nothing shown.
    void StopCommunication(uint8_t address);
    // Opens the port of the settings and waits 200 ms; false (port closed)
    // when it did not open or a stop came.
    bool OpenPort();
    // Last steps on the user-interface thread: the dialog's start buttons.
    void Finish();

private:
    std::atomic<bool> cancel_{false};
};

class Research : public ResearchThreadBase {
public:
    explicit Research(ResearchInput in) : in_(std::move(in)) {}
protected:
    void Execute() override;
private:
    void Run();
    void Exchange(int count);
    ResearchInput in_;
};

extern ThreadSlot<Research> Researchth;

}  // namespace karvel
