/*
 * Runs the airbag unit's exchange. PBSetup sets up the log, the unit address, link recovery and
 * which answers are logged as characters. PBThread gives its decoder the window. Each Cycle sends
 * the requests of the window's visible tab and at most one command that the buttons left.
 */
#include "karvel/modules/PB_Thread.h"

#include "karvel/modules/AnswerPB.h"
#include "karvel/modules/PB.h"

namespace karvel {

DiagnosisSetup PBSetup() {
    DiagnosisSetup s = UnitSetup("LOG\\pb.log", kPBAddress);
    s.LinkRecovery = true;
    // The "Ответ:" line: length + 4 bytes; the passport records add their characters.
    s.AnswerLineWholeFrame = false;
    // Only answers that start 0x61 with 0xC1 or 0x80 as the second byte are also logged as
    // characters. These match the 0x21 0xC1 and 0x21 0x80 requests that tab 2 sends.
    s.AnswerText = [](const TAnswer& a) -> std::optional<std::string> {
        if (a.Length >= 2 && a[0] == 0x61 && (a[1] == 0xC1 || a[1] == 0x80)) return AnswerCharacters(a);
        return std::nullopt;
    };
    return s;
}

PBThread::PBThread(DiagnosisSession& session, TPBForm* window) : TExchangeThread(session), window_(window) {}

TAnswerCheck* PBThread::MakeDecoder() {
    return new PBAnswerCheck(Session(), window_);
}

bool PBThread::Cycle() {
    TPBForm* w = window_;
    if (w->VisibleTab() == 0) {
        Send({0x21, 0x8A});
        Send({0x21, 0x85});
        Send({0x21, 0x89});
        // This is read after the three reads of tab 0. Values 1 to 4 send the frames listed in
        // PBCommands, and any other value sends nothing.
        switch (w->Commands.Take(&PBCommands::OutputCommand)) {
        case 1: Send({0x3B, 0xE0}); break;         // system lock on
        case 2: Send({0x3B, 0xD0}); break;         // system lock off
        case 3: Send({0x3B, 0xD7, 0x06}); break;   // passenger airbag on
        case 4: Send({0x3B, 0xD7, 0x19}); break;   // passenger airbag off
        default: break;
        }
    }
    if (w->VisibleTab() == 1)
        FaultTabStep({{0x17, 0xFF, 0x00}}, {0x14, 0xFF, 0x00},
                     [w] { return w->Commands.Take(&PBCommands::FaultCommand); });
    if (w->VisibleTab() == 2) {
        Send({0x21, 0x80});
        Send({0x21, 0xC1});
        Send({0x21, 0xB0});
        Send({0x21, 0xC0});
        Send({0x21, 0x81});
    }
    // Always true, whatever tab is visible.
    return true;
}

}  // namespace karvel
