// Rules that turn one answer of the equipment identification into the texts
// of the main window's result area, the go-to button states, the status text
// and the lines of "LOG\define.log". Plain C++: no window, no link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karvel {

// The result and detail labels of the main window's result area.
enum class IdLabel {
    Label9, Label11, Label12, Label14, Label16,
    Label17, Label18, Label19, Label20, Label21, Label22,
    Label29, Label30, Label31, Label32, Label33, Label34,
};

// The go-to buttons of the result rows.
enum class IdButton {
    SpeedButton7, SpeedButton8, SpeedButton9, SpeedButton10, SpeedButton11, SpeedButton12,
    SpeedButton13,
};

// What the rules read back from the window.
struct IdentifyState {
    std::string label22;   // airbag row's result label as it reads now (UTF-8)
};

struct IdentifyResult {
    bool accepted = false;                 // receiver 0xF1 and a listed source
    std::string log;                       // CP1251 bytes, "\n" as line end
    std::vector<std::string> status1;      // texts for status panel 1, in order (UTF-8)
    std::vector<std::pair<IdLabel, std::string>> labels;  // in order (UTF-8)
    std::vector<std::pair<IdButton, bool>> buttons;       // enable / disable, in order
    bool connected = false;                // a positive startCommunication answer
    int ecuType = 0;                       // unit code of the engine text written, 0 none
};

// One identification answer. `answer` holds the answer frame from its format
// byte on (answerLength valid bytes, at most 500 are looked at); `request` the
// request frame that was sent (requestLength bytes). `target` is the address
// the request went to; the rules key on it, not on the answer's source.
IdentifyResult DecodeEquipment(uint8_t target, const uint8_t* answer, size_t answerLength,
                               const uint8_t* request, size_t requestLength,
                               const IdentifyState& state);

// Unit code of an engine controller text of the result area (the go-to's
// table), 0 for a text in no row.
int EngineTypeOfText(std::string_view utf8);

}  // namespace karvel
