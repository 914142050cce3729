// State the link shares with the windows: the six link events, the current
// diagnosis log, the program folder and a thread-safe copy of the settings
// dialog's controls (workers read settings from here, never from widgets).
#pragma once

#include <mutex>
#include <string>

#include "platform/sys/sync.h"
#include "platform/text/logwriter.h"

namespace karvel {

struct TLinkEvents {
    plat::Event EvAnswerReady, EvRequestReady, EvSessionOpen, EvLinkIdle, EvAnswerTaken,
        EvPortSearchDone;
    void ResetAll();
};
TLinkEvents& LinkEvents();

// The current diagnosis log (the main window's LogFile).
plat::LogWriter& LogFile();

// Folder of the program, ending with '/'; tests may point it elsewhere.
const std::string& ProgramFolder();
void SetProgramFolder(const std::string& folder);

// The settings dialog's controls as the link reads them.
struct OptionControls {
    int portIndex = 0;                    // ComboBox1 item index
    std::string portText = "AUTO";        // ComboBox1 text
    int baudIndex = 0;
    std::string baudText = "10400";       // ComboBox2 text
    int initCyclePos = 1;                 // UpDown1
    std::string initCycleText = "1";      // Edit1
    int requestIntervalPos = 200;         // UpDown2
    std::string requestIntervalText = "200";  // Edit2
    int p3Pos = 55;                       // UpDown3
    std::string p3Text = "55";            // Edit4
    std::string tiniText = "25";          // Edit3
    bool dtr = false;                     // CheckBox1
    bool rts = false;                     // CheckBox2
    bool method1 = true;                  // RadioButton1 selected
    int attemptsPos = 3;                  // UpDown4
    std::string attemptsText = "3";       // Edit5
};

class OptionSnapshot {
public:
    OptionControls Get() const {
        std::lock_guard<std::mutex> g(mx_);
        return c_;
    }
    void Set(const OptionControls& c) {
        std::lock_guard<std::mutex> g(mx_);
        c_ = c;
    }
    // Integer value of a text control as the link reads it; 0 when not a number.
    static int TextInt(const std::string& s);
private:
    mutable std::mutex mx_;
    OptionControls c_;
};
OptionSnapshot& Options();

// The range of Tini (break length of wake-up method 2, ms): wide enough for
// every real wake-up, short enough that a pause never holds the port long.
constexpr int kTiniMinMs = 1;
constexpr int kTiniMaxMs = 1000;
int ClampTini(long long ms);

}  // namespace karvel
