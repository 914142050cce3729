// Answers of the immobilizers АПС6 and АПС6.1.
//
// Both decoders turn an answer into an ImmoChange: identification texts for
// rows of the window's parameter grid, new contents of its lists, the state
// text. What an answer means is held in rows of data read by one evaluator:
//   ImmoIdentRow   a value of an identification answer: local identifier,
//                  grid row, the bytes it is made of and their form;
//   ImmoListLayout a list built from the bits of status bytes: blocks of
//                  steps (a line when bits are set or a value is met, a
//                  heading, a row left out), each block read when its byte is
//                  not 0;
//   ImmoStateRow   the texts of an input or output for its two states.
// Bytes past those received read 0, so a short answer never reads beyond
// what came.
//
// This file also holds the АПС6 decoder (APS6AnswerCheck); the АПС6.1
// decoder (AnswerAPS61.h) uses the same rows and evaluator.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvel/engine/diagnosis.h"

namespace karvel {

// ---- lists ---------------------------------------------------------------------

// One row of a list: the code column and the text column.
struct ImmoRow {
    std::string Code, Text;
    bool operator==(const ImmoRow& o) const { return Code == o.Code && Text == o.Text; }
};
// The cells of a list after an answer, from row 0 on: every row that was
// written or left out (at least one).
using ImmoList = std::vector<ImmoRow>;

// One step of a block.
struct ImmoStep {
    enum class Kind : uint8_t {
        Line,    // written when a bit of Mask is set (Value < 0) or (byte & Mask) == Value
        Always,  // written whenever the block is read (a heading)
        Gap,     // a row left out
    };
    Kind What = Kind::Line;
    uint8_t Mask = 0;
    int Value = -1;
    // Column 0; nullptr: the step writes column 1 only and the code column
    // keeps what it holds.
    const char* Code = nullptr;
    const char* Text = "";
};

// Step makers for the tables.
constexpr ImmoStep BitLine(int bit, const char* code, const char* text) {
    return {ImmoStep::Kind::Line, uint8_t(1u << bit), -1, code, text};
}
constexpr ImmoStep BitText(int bit, const char* text) {
    return {ImmoStep::Kind::Line, uint8_t(1u << bit), -1, nullptr, text};
}
constexpr ImmoStep AnyBitText(uint8_t mask, const char* text) {
    return {ImmoStep::Kind::Line, mask, -1, nullptr, text};
}
constexpr ImmoStep ValueText(uint8_t mask, int value, const char* text) {
    return {ImmoStep::Kind::Line, mask, value, nullptr, text};
}
constexpr ImmoStep Heading(const char* code, const char* text) {
    return {ImmoStep::Kind::Always, 0, -1, code, text};
}
constexpr ImmoStep RowLeftOut() {
    return {ImmoStep::Kind::Gap, 0, -1, nullptr, ""};
}

// The steps read when data byte Byte is not 0.
struct ImmoBlock {
    int Byte = 0;
    std::vector<ImmoStep> Steps;
};

struct ImmoListLayout {
    // What row 0 shows when no step writes it: column (0 or 1) and text.
    int EmptyColumn = 0;
    const char* EmptyText = "";
    std::vector<ImmoBlock> Blocks;
};

// The list of an answer (data[0] the service id).
ImmoList BuildImmoList(const TAnswer& a, const ImmoListLayout& layout);

// ---- identification --------------------------------------------------------------

enum class ImmoForm {
    Hex,      // Count bytes from From as upper-case hex digits
    Decimal,  // the byte at From in decimal
    KeyType,  // the key type of the byte at From (no text: the cell is kept)
};

struct ImmoIdentRow {
    uint8_t Lid = 0;
    int Row = 0;
    ImmoForm Form = ImmoForm::Hex;
    int From = 2;
    int Count = 0;
    // Row of the same value when the second unit (0xA1) answers; -1: Row.
    int RowFromA1 = -1;
};

// The identification rows 0 to 5 that both immobilizers show (immobilizer
// code, key type, label and identifier, keys learnt, red key), then more.
std::vector<ImmoIdentRow> ImmoIdentRows(const std::vector<ImmoIdentRow>& more);

// The texts of a row of the form KeyType: a learning, an unknown and a
// working key.
const std::vector<std::string>& KeyTypeTexts();

// The rows and texts of an identification answer 61 LID ...
std::vector<std::pair<int, std::string>> IdentTexts(const TAnswer& a, const std::vector<ImmoIdentRow>& rows);

// ---- states ------------------------------------------------------------------------

struct ImmoStateRow {
    uint8_t Lid = 0;
    const char* On = "";    // state byte 1
    const char* Off = "";   // state byte 0
};

// ---- what one answer changes ----------------------------------------------------------

struct ImmoChange {
    // Column 1 of rows of the parameter grid.
    std::vector<std::pair<int, std::string>> Ident;
    // New contents of lists, by the number of their grid (StringGridN).
    std::vector<std::pair<int, ImmoList>> Lists;
    // Text of the state label.
    std::optional<std::string> State;

    bool Empty() const { return Ident.empty() && Lists.empty() && !State; }
    // The list of grid n; nullptr when the answer leaves it alone.
    const ImmoList* List(int n) const;
};

// An immobilizer's decoder: the front end of the pattern, then the answer
// decoded by `decode` and, when it changes anything, shown by `show` on the
// user-interface thread (one hand-over per answer).
class ImmoAnswerCheck : public TAnswerCheck {
public:
    using DecodeFn = ImmoChange (*)(const TAnswer&);
    using ShowFn = std::function<void(const ImmoChange&)>;
    ImmoAnswerCheck(DiagnosisSession& session, DecodeFn decode, ShowFn show)
        : TAnswerCheck(session), decode_(decode), show_(std::move(show)) {}

protected:
    void Decode(const TAnswer& a) override;

private:
    DecodeFn decode_;
    ShowFn show_;
};

// ---- АПС6 ------------------------------------------------------------------------------

// Grids of the АПС6 window that its answers fill.
constexpr int kAPS6StoredFaults = 2, kAPS6CurrentFaults = 3, kAPS6StatusFlags = 4;

// Identification (61 LID), status flags (61 23), faults (58), state of an
// input or output (70 LID 01 state).
ImmoChange DecodeAPS6(const TAnswer& a);

const std::vector<ImmoIdentRow>& APS6IdentRows();
const std::vector<ImmoStateRow>& APS6StateTexts();

class APS6AnswerCheck : public ImmoAnswerCheck {
public:
    APS6AnswerCheck(DiagnosisSession& session, ShowFn show)
        : ImmoAnswerCheck(session, DecodeAPS6, std::move(show)) {}
};

}  // namespace karvel
