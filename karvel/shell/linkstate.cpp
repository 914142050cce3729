/*
 * Program-wide shared state, each item built on first use: the six link events, the diagnosis log
 * writer, the program folder and the settings snapshot. The program folder is guarded by a mutex.
 * Also provides the integer readings of settings texts, which saturate to the int32 range, and the
 * Tini clamp.
 */
#include "karvel/shell/linkstate.h"

#include <cstdio>

#include "platform/text/fileerror.h"
#include "platform/text/numtext.h"

namespace karvel {

// Clears all six events; FormShow calls this only while no diagnosis thread runs.
void TLinkEvents::ResetAll() {
    EvAnswerReady.Reset();
    EvRequestReady.Reset();
    EvSessionOpen.Reset();
    EvLinkIdle.Reset();
    EvAnswerTaken.Reset();
    EvPortSearchDone.Reset();
}

TLinkEvents& LinkEvents() {
    static TLinkEvents events;
    return events;
}

plat::LogWriter& LogFile() {
    // A log that takes nothing (a terminal stopped with Ctrl+S, a full disk) is told
    // once on standard error; the diagnosis goes on without it.
    static plat::LogWriter& log = []() -> plat::LogWriter& {
        static plat::LogWriter writer;
        writer.SetOnWriteError([](const std::string& path, int err) {
            std::fprintf(stderr, "karvel: %s записан не весь: %s\n", path.c_str(), plat::FileErrorText(err, true).c_str());
        });
        return writer;
    }();
    return log;
}

namespace {
std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}
std::string& folderValue() {
    // Starts as the platform's program folder until SetProgramFolder replaces it.
    static std::string f = plat::ProgramFolder();
    return f;
}
}  // namespace

const std::string& ProgramFolder() {
    std::lock_guard<std::mutex> g(folderMutex());
    return folderValue();
}

void SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(folderMutex());
    // Adds a trailing slash unless the text is empty or already ends in one: "/opt/k" becomes
    // "/opt/k/", and an empty text stays empty.
    folderValue() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

int OptionSnapshot::TextInt(const std::string& s) {
    long long v = 0;
    if (!plat::StrToIntChecked(s, &v)) return 0;
    // Out-of-range numbers saturate instead of wrapping: "5000000000" gives INT32_MAX, and a text
    // that is no number gives 0.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

int ClampTini(long long ms) {
    // For example, 0 gives 1, 2500 gives 1000, and 40 stays 40.
    return static_cast<int>(ms < kTiniMinMs ? kTiniMinMs : ms > kTiniMaxMs ? kTiniMaxMs : ms);
}

OptionSnapshot& Options() {
    static OptionSnapshot options;
    return options;
}

}  // namespace karvel
