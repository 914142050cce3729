/*
 * Builds the PIC configuration panel and converts between its choices and the chip's configuration
 * bytes. PicShowConfig picks the panel kind from the programmer state: a PIC18 panel of check
 * boxes over 14 bytes, a PIC16 panel read from a line of prgpic16.lst, or a built-in PIC16 panel
 * for a family. ComposeWord and ComposePic18 turn the choices into bytes, and DecodeWord and
 * ShowPic18 turn read bytes back into choices; all of them branch on Kind and Family, so a Build
 * call must come first. PicCfgW, PicCfgR, Pic18CfgW and Pic18CfgR move the bytes through the
 * core's buffer block -1 and report the result of the transfer.
 */
#include "brennwin/picconf.h"

#include <fstream>
#include <map>

#include "brennwin/engine.h"
#include "brennwin/listfile.h"
#include "platform/text/cp1251.h"

namespace brenn {

namespace {

// Built-in lists clear Values because their index itself is the bit value. The index goes back to
// the first item.
void SetItems(PicList& l, std::vector<std::string> items)
{
    l.Items = std::move(items);
    l.Values.clear();
    l.Index = 0;
}

// Empty fields are kept: "a,,b" gives three parts and "" gives one empty part.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

// ListIndexBits(0x1A, 0, 2) = 0x1A & 3 = 2; ListIndexBits(0x1A, 4, 1) = 1.
int ListIndexBits(int word, int lowBit, int width) { return (word >> lowBit) & ((1 << width) - 1); }

}  // namespace

// A name not in the table is returned unchanged as the item text.
std::string Pic16OptionText(const std::string& name)
{
    static const std::map<std::string, std::string> t = {
        {"ON", "Enabled"}, {"OF", "Disabled"}, {"LP", "LP oscillator"}, {"XT", "XT oscillator"},
        {"HS", "HS oscillator"}, {"IRC", "Internal RC"}, {"RC", "RC oscillator"}, {"EC", "EC oscillator"},
        {"EXT", "ExtClk:I/O"}, {"INTIO", "Int oscillator:I/O"}, {"INT", "Int oscillator:CLKOUT"},
        {"ERIO", "ER oscillator:I/O"}, {"ER", "ER oscillator:CLKOUT"}, {"RCIO", "RC oscillator:I/O"},
        {"RCC", "RC oscillator:CLKOUT"}, {"OFF", "Memory unprotected"}, {"ALL", "All memory protected"},
        {"UP", "Upper 256 byte memory protected"}, {"HA", "Upper 1/2 memory protected"},
        {"LHA", "Lower 1/2 memory write protected"}, {"QU", "Lower 1/4 memory write protected"},
        {"LO", "Lower 256 byte memory write protected"}};
    auto it = t.find(name);
    return it == t.end() ? name : it->second;
}

// The line holds four hex digits of the default word, one character that is skipped, then fields
// split by ';' of the form "label,NAME value,...", with anything after '#' dropped. For "3FFF
// WDT,ON 4,OF 0" the default word is 0x3FFF and there is one list WDT with items Enabled and
// Disabled, values 4 and 0.
bool ParsePic16Line(const std::string& line, Pic16FileLine& out, std::string* reason)
{
    auto fail = [&](const std::string& r) {
        if (reason) *reason = r;
        return false;
    };
    out = Pic16FileLine{};
    if (line.size() < 6) return fail("line too short");
    int v = 0, err = 0;
    HexVal(line.substr(0, 4), v, err);
    if (err) return fail("default word is not hexadecimal");
    out.DefaultWord = v & 0xFFFF;
    std::string defs = line.substr(5);
    const std::size_t hash = defs.find('#');
    if (hash != std::string::npos) defs.resize(hash);
    for (const std::string& f : Split(defs, ';')) {
        // No more than 9 fields are allowed, the number of Lists.
        if (out.Fields.size() == 9) return fail("more than 9 fields");
        std::vector<std::string> parts = Split(f, ',');
        if (parts.size() < 2) return fail("field without options");
        if (parts.size() > 9) return fail("field with more than 8 options");
        PicList l;
        l.Label = parts[0];
        for (std::size_t k = 1; k < parts.size(); ++k) {
            const std::size_t blank = parts[k].find(' ');
            if (blank == std::string::npos) return fail("option without value");
            int val = 0, e2 = 0;
            HexVal(parts[k].substr(blank + 1), val, e2);
            if (e2) return fail("option value is not hexadecimal");
            l.Items.push_back(Pic16OptionText(parts[k].substr(0, blank)));
            l.Values.push_back(val);
        }
        // Mask holds the bits where the first and last values differ: values 4 and 0 give mask 4,
        // and values 3 and 0 give mask 3. Values in between count only within these bits.
        l.Mask = (l.Values.front() ^ l.Values.back()) & 0xFFFF;
        l.Visible = true;
        out.Fields.push_back(std::move(l));
    }
    return true;
}

bool ReadPic16File(const std::string& path, int family, Pic16FileLine& out,
                   const std::function<void(const std::string&)>& report)
{
    // family picks the line of the file, counted from 0.
    return ReadListLine(path, family, report,
                        [&](const std::string& line, std::string* why) { return ParsePic16Line(line, out, why); });
}

// All 9 lists are reset and the first 8 made visible. Lists 4 to 7 get general items first, then
// the family overrides labels and items.
void PicConfig::BuildBuiltin(int family, int deviceSize)
{
    Kind = Panel::Pic16Builtin;
    Family = family;
    DeviceSize = deviceSize;
    ShowWordValue = false;
    for (int i = 0; i < 9; ++i) {
        Lists[i] = PicList{};
        Lists[i].Visible = i < 8;
    }
    SetItems(Lists[4], {"Disabled", "Enabled"});
    SetItems(Lists[5], {"Disabled", "Enabled"});
    SetItems(Lists[6], {"Data EE memory code protected", "Code protection off"});
    if (family == 7) SetItems(Lists[7], {"00:BG bits", "01:BG bits", "10:BG bits", "11:BG bits"});
    else SetItems(Lists[7], {"Disabled", "Enabled"});
    ConfigWord = 0xFFFF;
    IdBox = "FFFF";
    Lists[0].Label = "Osc";
    Lists[1].Label = "Wdt";
    Lists[4].Label = "Bod";
    Lists[6].Label = "CPD";
    // Families 11 and up stop here with lists 0 to 3 empty and no decode; ComposeWord then returns
    // ConfigWord unchanged.
    if (family >= 11) return;
    if (family == 4) {
        Lists[2].Label = "CP";
        Lists[3].Label = "MclrE";
        SetItems(Lists[0], {"LP oscillator", "XT oscillator", "IntRC oscillator", "ExtRC oscillator"});
        SetItems(Lists[1], {"Disabled", "Enabled"});
        SetItems(Lists[2], {"Code protected", "Code protection off"});
        SetItems(Lists[3], {"MCLR connected to Vdd", "MCLR pin enabled"});
        // Family 4 uses only lists 1 to 4 in ComposeWord, so the rest are disabled.
        for (int i = 4; i < 8; ++i) Lists[i].Enabled = false;
    } else {
        Lists[2].Label = "PwrT";
        Lists[3].Label = "CP";
        Lists[5].Label = family == 7 ? "MclrE" : "LVP";
        Lists[7].Label = family == 6 ? "MclrE" : family == 7 ? "BG bits" : "WRT";
        if (family == 6 || family == 7)
            SetItems(Lists[0], {"LP- Low Frequency Cryctal", "XT- Standard Cryctal", "HS- High Speed Cryctal",
                                "ExtClk:I/O", "IntRC:I/O", "IntRC:CLKOUT", "ER:I/O", "ER:CLKOUT"});
        else
            SetItems(Lists[0], {"LP- Low Frequency Cryctal", "XT- Standard Cryctal", "HS- High Speed Cryctal",
                                "RC- Resictor/Capacitor"});
        SetItems(Lists[1], {"Disabled", "Enabled"});
        // The PwrT order differs: in families 0, 8 and 10 index 0 is Disabled, elsewhere index 0
        // is Enabled.
        if (family == 0 || family == 8 || family == 10) SetItems(Lists[2], {"Disabled", "Enabled"});
        else SetItems(Lists[2], {"Enabled", "Disabled"});
        switch (family) {
        case 2:
            SetItems(Lists[3], {"Code protected", "0800h to 0FFFh code protected", "0F00h to 0FFFh code protected", "Code protection off"});
            break;
        case 3:
            SetItems(Lists[3], {"Code protected", "1000h to 1FFFh code protected", "1F00h to 1FFFh code protected", "Code protection off"});
            break;
        case 5:
        case 10:
            if (deviceSize > 0x400)
                SetItems(Lists[3], {"Code protected", "Upper 3/4 memory protected", "Upper 1/2 memory protected", "Code protection off"});
            else
                SetItems(Lists[3], {"Code protected", "Code protection off"});
            break;
        case 6:
            if (deviceSize == 0x400)
                SetItems(Lists[3], {"Code protected", "0200h-03ffh code protected", "Code protection off", "Code protection off"});
            else
                SetItems(Lists[3], {"Code protected", "0200h-07ffh code protected", "0400h-07ffh code protected", "Code protection off"});
            break;
        default:
            SetItems(Lists[3], {"Code protected", "Code protection off"});
        }
        // Families 1, 2, 3, 6 and 7 enable lists 4 to 7. Families 5 and 9 enable only list 4
        // (Bod). The others enable none.
        const bool all = family == 1 || family == 2 || family == 3 || family == 6 || family == 7;
        const bool five = family == 5 || family == 9;
        for (int i = 4; i < 8; ++i) Lists[i].Enabled = all || (five && i == 4);
    }
    // Sets each list's index from the default word 0xFFFF.
    DecodeWord(false);
}

// With a null line (file unreadable or line rejected) every list stays empty, ConfigWord keeps its
// value and no word is shown.
void PicConfig::BuildFromFile(const Pic16FileLine* line)
{
    Kind = Panel::Pic16File;
    for (PicList& l : Lists) l = PicList{};
    IdBox = "FFFF";
    ShowWordValue = false;
    if (!line) return;
    ConfigWord = static_cast<std::uint16_t>(line->DefaultWord);
    ShowWordValue = true;
    for (std::size_t i = 0; i < line->Fields.size() && i < 9; ++i) Lists[i] = line->Fields[i];
    DecodeWord(false);
}

std::uint16_t PicConfig::ComposeWord() const
{
    // Starts from ConfigWord; each visible list writes its chosen value into its mask bits. With
    // ConfigWord 0x3FFF and mask 4, values {4, 0} and index 1, the result is 0x3FFB.
    if (Kind == Panel::Pic16File) {
        int w = ConfigWord;
        for (const PicList& l : Lists) {
            if (!l.Visible || l.Values.empty()) continue;
            // The index is clamped so a stale index cannot read past Values.
            const int v = l.Values[static_cast<std::size_t>(std::clamp(l.Index, 0, static_cast<int>(l.Values.size()) - 1))];
            w = (w & ~l.Mask) | (v & l.Mask);
        }
        return static_cast<std::uint16_t>(w);
    }
    if (Kind != Panel::Pic16Builtin || Family >= 11) return ConfigWord;
    // ix(n) is the index of list n counted from 1, that is Lists[n-1].
    auto ix = [&](int list) { return Lists[list - 1].Index; };
    int w = 0;
    switch (Family) {
    case 0:
    case 4:
        // Family 0 with Osc index 2, Wdt 1, PwrT 0 and CP 1 gives 0xFFE0|2|4|0|16 = 0xFFF6.
        w = 0xFFE0 | ix(1) | ix(2) << 2 | ix(3) << 3 | ix(4) << 4;
        break;
    case 1:
        // Family 1's CP choice sets or clears bits 4, 5, 12 and 13 together.
        w = 0xCC00 | ix(1) | ix(2) << 2 | ix(3) << 3 | (ix(4) ? 0x3030 : 0) | ix(5) << 6 | ix(6) << 7 | ix(7) << 8 | ix(8) << 9;
        break;
    case 2:
    case 3:
        // Families 2 and 3 repeat the two-bit CP index at bits 4 to 5 and 12 to 13.
        w = 0xCC00 | ix(1) | ix(2) << 2 | ix(3) << 3 | ix(4) << 4 | ix(4) << 12 | ix(5) << 6 | ix(6) << 7 | ix(7) << 8 | ix(8) << 9;
        break;
    case 5:
        // Family 5 repeats the CP index at bits 4, 8, 10 and 12.
        w = 0xC080 | ix(1) | ix(2) << 2 | ix(3) << 3 | ix(4) << 4 | ix(4) << 8 | ix(4) << 10 | ix(4) << 12 | ix(5) << 6;
        break;
    case 6:
        // Family 6 splits the oscillator index 0 to 7: its low two bits go to bits 0 to 1 and its
        // bit 2 to bit 4. Index 5 gives 1 | 1<<4 = 0x11.
        w = 0xC200 | (ix(1) & 3) | ((ix(1) >> 2) & 1) << 4 | ix(2) << 2 | ix(3) << 3 | ix(4) << 10 | ix(4) << 12 |
            ix(5) << 6 | ix(6) << 7 | ix(7) << 8 | ix(8) << 5;
        break;
    case 7:
        w = 0xC000 | ix(1) | ix(2) << 3 | ix(3) << 4 | ix(4) << 7 | ix(5) << 6 | ix(6) << 5 | ix(7) << 8 | ix(8) << 12;
        break;
    case 8:
    case 10:
        w = 0xFF80 | ix(1) | ix(2) << 2 | ix(3) << 3 | (Family == 8 ? ix(4) << 4 : ix(4) << 4);
        break;
    case 9:
        w = 0xC000 | ix(1) | ix(2) << 2 | ix(3) << 3 | ix(5) << 6;
        // Family 9 copies the CP choice into bits 4, 5 and 7 to 13.
        for (int b : {4, 5, 7, 8, 9, 10, 11, 12, 13}) w |= ix(4) << b;
        break;
    default:
        // Any other family keeps ConfigWord as it is.
        w = ConfigWord;
    }
    return static_cast<std::uint16_t>(w);
}

// Reverses ComposeWord. set ignores a list with no items and clamps the index to its items.
void PicConfig::DecodeWord(bool afterRead)
{
    const int w = ConfigWord;
    auto set = [&](int list, int index) {
        PicList& l = Lists[list - 1];
        if (l.Items.empty()) return;
        l.Index = std::clamp(index, 0, static_cast<int>(l.Items.size()) - 1);
    };
    if (Kind == Panel::Pic16File) {
        for (PicList& l : Lists) {
            if (!l.Visible || l.Values.empty()) continue;
            int found = -1;
            for (std::size_t k = 0; k < l.Values.size(); ++k)
                if ((l.Values[k] & l.Mask) == (w & l.Mask)) {
                    found = static_cast<int>(k);
                    break;
                }
            // When nothing matches, the first option is taken and a warning goes through Warn, if
            // Warn is set.
            if (found < 0) {
                found = 0;
                if (Warn) Warn("Mask " + l.Label + " not correct");
            }
            l.Index = found;
        }
        return;
    }
    if (Kind != Panel::Pic16Builtin || Family >= 11) return;
    const int f = Family;
    switch (f) {
    case 0:
    case 4:
        set(1, ListIndexBits(w, 0, 2)); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1)); set(4, ListIndexBits(w, 4, 1));
        break;
    case 1:
    case 2:
    case 3:
        set(1, ListIndexBits(w, 0, 2)); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1));
        set(4, f == 1 ? ((w & 0x30) ? 1 : 0) : ListIndexBits(w, 4, 2));
        set(5, ListIndexBits(w, 6, 1)); set(6, ListIndexBits(w, 7, 1)); set(7, ListIndexBits(w, 8, 1)); set(8, ListIndexBits(w, 9, 1));
        break;
    case 5:
        set(1, ListIndexBits(w, 0, 2)); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1));
        set(4, DeviceSize <= 0x400 ? ((w & 0x30) ? 1 : 0) : ListIndexBits(w, 4, 2));
        set(5, ListIndexBits(w, 6, 1));
        break;
    case 6:
        set(1, ListIndexBits(w, 0, 2) | ListIndexBits(w, 4, 1) << 2); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1));
        set(4, ListIndexBits(w, 10, 2)); set(5, ListIndexBits(w, 6, 1)); set(6, ListIndexBits(w, 7, 1)); set(7, ListIndexBits(w, 8, 1));
        set(8, ListIndexBits(w, 5, 1));
        break;
    case 7:
        set(1, ListIndexBits(w, 0, 3)); set(2, ListIndexBits(w, 3, 1)); set(3, ListIndexBits(w, 4, 1)); set(4, ListIndexBits(w, 7, 1));
        set(5, ListIndexBits(w, 6, 1)); set(6, ListIndexBits(w, 5, 1)); set(7, ListIndexBits(w, 8, 1)); set(8, ListIndexBits(w, 12, 2));
        break;
    case 8:
    case 10:
        set(1, ListIndexBits(w, 0, 2)); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1));
        set(4, f == 8 ? ListIndexBits(w, 4, 1) : ListIndexBits(w, 4, 2));
        break;
    case 9:
        set(1, ListIndexBits(w, 0, 2)); set(2, ListIndexBits(w, 2, 1)); set(3, ListIndexBits(w, 3, 1));
        set(4, ListIndexBits(w, 4, 1)); set(5, ListIndexBits(w, 6, 1));
        break;
    default:
        break;
    }
    // Lists without bits in the family show bits 6 to 9 after a read (families 0 and 4 excepted).
    if (afterRead && f != 0 && f != 4) {
        if (f == 5 || f == 9) {
            set(6, ListIndexBits(w, 7, 1)); set(7, ListIndexBits(w, 8, 1)); set(8, ListIndexBits(w, 9, 1));
        } else if (f == 8 || f == 10) {
            set(5, ListIndexBits(w, 6, 1)); set(6, ListIndexBits(w, 7, 1)); set(7, ListIndexBits(w, 8, 1)); set(8, ListIndexBits(w, 9, 1));
        }
    }
}

// Starts from 14 default bytes. Each box names a byte and bit. A box is checked when its bit is 0,
// except the stack box (SetBitChecks), which is checked when its bit is 1.
void PicConfig::BuildPic18(int deviceSize)
{
    Kind = Panel::Pic18;
    DeviceSize = deviceSize;
    Pic18 = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    Pic18Boxes.clear();
    auto add = [&](const char* c, int byte, int bit) { Pic18Boxes.push_back({c, byte, bit}); };
    add("Oscillator option enabled", 1, 5);
    add("PWRT enabled", 2, 0);
    add("Brown-out Reset disabled", 2, 1);
    add("WDT disabled", 3, 0);
    add("CCP2 multipl. with RB3", 5, 0);
    add("Stack o-/u-flow Reset", 6, 0);
    Pic18Boxes.back().SetBitChecks = true;
    add("LVP disabled", 6, 2);
    add("Backgr. debug.enabled", 6, 7);
    for (int i = 0; i < 4; ++i) Pic18Boxes.push_back({"CP" + std::to_string(i), 8, i});
    add("CPB", 9, 6);
    add("CPD", 9, 7);
    for (int i = 0; i < 4; ++i) Pic18Boxes.push_back({"WRT" + std::to_string(i), 10, i});
    add("WRTC", 11, 5);
    add("WRTB", 11, 6);
    add("WRTD", 11, 7);
    for (int i = 0; i < 4; ++i) Pic18Boxes.push_back({"EBTR" + std::to_string(i), 12, i});
    add("EBTRB", 13, 6);
    ShowPic18();
}

void PicConfig::ShowPic18()
{
    for (Box& b : Pic18Boxes) {
        const bool set = ((Pic18[static_cast<std::size_t>(b.Byte)] >> b.Bit) & 1) != 0;
        b.Checked = b.SetBitChecks ? set : !set;
        // Bits 2 and 3 of the CP, WRT and EBTR bytes are disabled when DeviceSize is 0x4000.
        const bool upper = (b.Byte == 8 || b.Byte == 10 || b.Byte == 12) && b.Bit >= 2;
        b.Enabled = !(upper && DeviceSize == 0x4000);
    }
    // The three fields are stored inverted. The defaults give Pic18[1] 0x27 → 7-7 = 0, Pic18[2]
    // 0x0F → 3-3 = 0, and Pic18[3] 0x0F → 7-7 = 0.
    Fosc = 7 - (Pic18[1] & 7);
    Borv = 3 - ((Pic18[2] >> 2) & 3);
    Wdtps = 7 - ((Pic18[3] >> 1) & 7);
}

// The box bits are written first; then the three fields overwrite their own bits in bytes 1, 2 and
// 3.
void PicConfig::ComposePic18()
{
    for (const Box& b : Pic18Boxes) {
        std::uint8_t& v = Pic18[static_cast<std::size_t>(b.Byte)];
        // A bit is set when Checked equals SetBitChecks, so checking a normal box clears its bit.
        if (b.Checked != b.SetBitChecks) v = static_cast<std::uint8_t>(v & ~(1 << b.Bit));
        else v = static_cast<std::uint8_t>(v | (1 << b.Bit));
    }
    Pic18[1] = static_cast<std::uint8_t>((Pic18[1] & ~7) | ((7 - Fosc) & 7));
    Pic18[3] = static_cast<std::uint8_t>((Pic18[3] & ~0x0E) | (((7 - Wdtps) & 7) << 1));
    Pic18[2] = static_cast<std::uint8_t>((Pic18[2] & ~0x0C) | (((3 - Borv) & 3) << 2));
}

std::string PicConfig::Pic18Text() const
{
    std::string s;
    // Two hex digits per byte.
    for (std::uint8_t b : Pic18) s += HexStr(b, 2);
    return s;
}

void PicShowConfig(BrennCore& core, PicConfig& cfg)
{
    // Kind is None first, so any chip class other than 5 leaves no panel.
    cfg.Kind = PicConfig::Panel::None;
    const ProgrammerState& st = core.st;
    if (st.ChipClass != 5) return;
    if (st.Algorithm == 43) {
        cfg.BuildPic18(st.DeviceSize);
    } else if (st.AdapterCode > 0) {
        Pic16FileLine line;
        // An empty TableDir means the current folder.
        const std::string path = (core.TableDir.empty() ? std::string(".") : core.TableDir) + "/prgpic16.lst";
        const bool ok = ReadPic16File(path, st.VppCode, line, [&](const std::string& m) { core.AppendLog(m); });
        cfg.BuildFromFile(ok ? &line : nullptr);
    } else {
        cfg.BuildBuiltin(st.VppCode, st.DeviceSize);
    }
}

namespace {

// A cancel or a verify mismatch shows nothing here. A programming error shows the failure, resets
// FailBlock and calls Wr_Er. Any other result is a link error and reopens the port.
void WriteResult(BrennCore& core)
{
    const int r = core.st.Result;
    if (r == ResOk) core.ShowMessageS(core.Tx("Микросхема запрограммирована", "The device is programmed"));
    else if (r == ResProgramError) {
        core.ShowFailure(core.Tx("Ошибка программирования", "Error of programming "));
        core.FailBlock = -1;
        core.Wr_Er();
    } else if (r == ResCancelled || r == ResVerifyMismatch) {
    } else {
        core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
        core.link.ComReopen();
    }
}

// Reports a configuration read; false after an exchange error (a cancelled read goes on).
bool ReadResult(BrennCore& core)
{
    const int r = core.st.Result;
    if (r == ResOk) core.ShowMessageS(core.Tx("Информация считана в буфер", "The device is read out in the buffer "));
    else if (r != ResCancelled) {
        core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
        core.link.ComReopen();
        return false;
    }
    return true;
}

}  // namespace

void PicCfgW(BrennCore& core, PicConfig& cfg)
{
    ProgrammerState& st = core.st;
    st.TransferStart = 0;
    // With PulseCode 1 only address 0 (the configuration word) is sent; otherwise addresses 0 to
    // 7.
    st.TransferEnd = st.PulseCode == 1 ? 0 : 7;
    cfg.ConfigWord = cfg.ComposeWord();
    std::uint8_t* b = core.buf.BlockData(-1);
    // Fills the block with 0x3F, 0xFF pairs before the fields are placed.
    for (int i = 0; i < 16; ++i) b[i] = (i % 2 == 0) ? 0x3F : 0xFF;
    int id = 0, err = 0;
    HexVal(cfg.IdBox, id, err);
    // The PulseCode 1 layout puts the configuration word high byte first in bytes 0 to 1. The
    // other layout sends 16 bytes: ID nibbles as 0xF0|nibble in bytes 1, 3, 5 and 7, the device ID
    // in bytes 12 to 13 and the configuration word in bytes 14 to 15. IdBox "12AB" gives 0xF1,
    // 0xF2, 0xFA and 0xFB.
    if (st.PulseCode == 1) {
        b[0] = static_cast<std::uint8_t>(cfg.ConfigWord >> 8);
        b[1] = static_cast<std::uint8_t>(cfg.ConfigWord & 0xFF);
        core.BlockBytes = 2;
    } else {
        for (int k = 0; k < 4; ++k) b[1 + 2 * k] = static_cast<std::uint8_t>(0xF0 + ((id >> (12 - 4 * k)) & 0xF));
        b[12] = static_cast<std::uint8_t>(cfg.DeviceId >> 8);
        b[13] = static_cast<std::uint8_t>(cfg.DeviceId & 0xFF);
        b[14] = static_cast<std::uint8_t>(cfg.ConfigWord >> 8);
        b[15] = static_cast<std::uint8_t>(cfg.ConfigWord & 0xFF);
        core.BlockBytes = 16;
    }
    core.ProgressStepValue = 0x4000;
    core.TotalCount = 2;
    core.DoneCount = 0;
    core.ChunkLength = 16;
    core.ShowMessageS(core.Tx("Ждите..", "Waiting.."));
    // DeviceArea is 2 only for this transfer and is restored afterwards.
    const int saved = st.DeviceArea;
    st.DeviceArea = 2;
    st.Result = ResOk;
    core.Read_otw(0);
    st.DeviceArea = saved;
    WriteResult(core);
}

void PicCfgR(BrennCore& core, PicConfig& cfg)
{
    ProgrammerState& st = core.st;
    core.DoneCount = 0;
    core.TotalCount = 16;
    // Only PulseCode 1 with SubVariant 0 reads address 0 alone.
    st.TransferEnd = (st.PulseCode == 1 && st.SubVariant == 0) ? 0 : 7;
    st.TransferStart = 0;
    core.ShowMessageS("");
    core.ShowMessageS(core.Tx("Ждите..", "Waiting.."));
    const int savedArea = st.DeviceArea, savedWidth = st.DataWidth;
    st.DeviceArea = 2;
    // DataWidth is set to TypeWidth for this read and restored with DeviceArea.
    st.DataWidth = st.TypeWidth;
    st.Result = ResOk;
    core.Read_otv(-1, true);
    st.DeviceArea = savedArea;
    st.DataWidth = savedWidth;
    // After an exchange error cfg keeps its values.
    if (!ReadResult(core)) return;
    const std::uint8_t* b = core.buf.BlockData(-1);
    cfg.DeviceId = static_cast<std::uint16_t>(b[12] << 8 | b[13]);
    if (st.PulseCode == 1) {
        cfg.ConfigWord = static_cast<std::uint16_t>(b[0] << 8 | b[1]);
    } else {
        // The low nibbles of bytes 1, 3, 5 and 7 rebuild the four-digit ID written by PicCfgW.
        cfg.IdBox = HexStr(b[1] & 0xF, 1) + HexStr(b[3] & 0xF, 1) + HexStr(b[5] & 0xF, 1) + HexStr(b[7] & 0xF, 1);
        cfg.ConfigWord = static_cast<std::uint16_t>(b[14] << 8 | b[15]);
    }
    // afterRead is true, so lists with no bits in the family show bits 6 to 9.
    cfg.DecodeWord(true);
}

void Pic18CfgW(BrennCore& core, PicConfig& cfg)
{
    ProgrammerState& st = core.st;
    // Composed first, so the boxes and the three fields are in Pic18 before it is copied to the
    // buffer.
    cfg.ComposePic18();
    st.TransferStart = 0x300000;
    st.TransferEnd = 0x300013;
    std::uint8_t* b = core.buf.BlockData(-1);
    for (int i = 0; i < 14; ++i) b[i] = cfg.Pic18[static_cast<std::size_t>(i)];
    core.ProgressStepValue = 0x4000;
    core.TotalCount = 14;
    core.BlockBytes = 14;
    core.DoneCount = 0;
    core.ChunkLength = 14;
    core.ShowMessageS(core.Tx("Ждите..", "Waiting.."));
    st.Result = ResOk;
    core.Read_otw(0);
    WriteResult(core);
}

void Pic18CfgR(BrennCore& core, PicConfig& cfg)
{
    ProgrammerState& st = core.st;
    core.DoneCount = 0;
    core.TotalCount = 14;
    st.TransferStart = 0x300000;
    st.TransferEnd = 0x300013;
    core.ShowMessageS("");
    core.ShowMessageS(core.Tx("Ждите..", "Waiting.."));
    st.Result = ResOk;
    core.Read_otv(-1, true);
    if (!ReadResult(core)) return;
    const std::uint8_t* b = core.buf.BlockData(-1);
    // The read bytes replace Pic18, and the boxes and fields are refreshed from them.
    for (int i = 0; i < 14; ++i) cfg.Pic18[static_cast<std::size_t>(i)] = b[i];
    cfg.ShowPic18();
}

}  // namespace brenn
