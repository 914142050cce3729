// PIC configuration words: the PIC16 panel (built-in families or "prgpic16.lst") and the PIC18
// panel, with reading and writing through the programmer. The model holds what the panel
// shows; the window (cfgpanel) draws it and feeds the user's choices back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace brenn {

class BrennCore;

struct PicList {
    std::string Label;
    std::vector<std::string> Items;
    std::vector<int> Values;     // prgpic16.lst fields: option values
    int Mask = 0;                // prgpic16.lst fields: first value XOR last value
    int Index = 0;
    bool Visible = false;
    bool Enabled = true;
};

// One line of "prgpic16.lst".
struct Pic16FileLine {
    int DefaultWord = 0xFFFF;
    std::vector<PicList> Fields;  // at most 9
};
// Parses a line; false (and a reason) when the line is not in the file's format.
bool ParsePic16Line(const std::string& line, Pic16FileLine& out, std::string* reason = nullptr);
// Reads line `family` of the file (reading stops at a line beginning with ';').
// Returns false when the file, or the line, is missing; bad lines are reported with file and line.
bool ReadPic16File(const std::string& path, int family, Pic16FileLine& out,
                   const std::function<void(const std::string&)>& report = {});
// Display text of an option name.
std::string Pic16OptionText(const std::string& name);

struct PicConfig {
    enum class Panel { None, Pic16Builtin, Pic16File, Pic18 };
    Panel Kind = Panel::None;
    int Family = 0;
    int DeviceSize = 0;
    std::array<PicList, 9> Lists{};  // PIC16: lists 1 to 8 and the ninth
    std::uint16_t ConfigWord = 0xFFFF;
    std::uint16_t DeviceId = 0xFFFF;
    std::string IdBox = "FFFF";
    bool ShowWordValue = false;      // "Cfgw" caption and value (prgpic16.lst panel)
    std::array<std::uint8_t, 14> Pic18{};
    // PIC18 check boxes (checked = bit 0, except a box whose caption names what the set bit
    // does: "Stack o-/u-flow Reset" is STVREN, where 1 makes a stack fault reset the chip),
    // and the three lists.
    struct Box { std::string Caption; int Byte; int Bit; bool Checked = false; bool Enabled = true; bool SetBitChecks = false; };
    std::vector<Box> Pic18Boxes;
    int Fosc = 0, Borv = 0, Wdtps = 0;
    std::function<void(const std::string&)> Warn;  // "Mask ... not correct"

    // Builds the panels (PicCfgS / PicCfg16 / Pic18CfgI + Pic18CfgS).
    void BuildBuiltin(int family, int deviceSize);
    void BuildFromFile(const Pic16FileLine* line);
    void BuildPic18(int deviceSize);
    // PIC16: word from the lists (PicCfgW step 2), lists from the word (decode).
    std::uint16_t ComposeWord() const;
    void DecodeWord(bool afterRead);
    // PIC18: bytes from the panel, panel from the bytes.
    void ComposePic18();
    void ShowPic18();
    std::string Pic18Text() const;
};

// Panel choice of PicShow for the current chip, from the data files in core.TableDir.
void PicShowConfig(BrennCore& core, PicConfig& cfg);
// "Записать конфигурацию" / "Считать конфигурацию" for PIC chips (algorithms 27 and 43).
void PicCfgW(BrennCore& core, PicConfig& cfg);
void PicCfgR(BrennCore& core, PicConfig& cfg);
void Pic18CfgW(BrennCore& core, PicConfig& cfg);
void Pic18CfgR(BrennCore& core, PicConfig& cfg);

}  // namespace brenn
