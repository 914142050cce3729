// Our PIC and AVR tables against independent data installed by tools/setup: the PIC16
// configuration fields of prgpic16.lst against gputils' device headers, the AVR fuse names and
// defaults of prgatmel.lst against avr-libc's device headers, and the PIC data EEPROM of HEX
// files against what gpasm writes.
#include <gtest/gtest.h>

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "brennwin/avrfuse.h"
#include "brennwin/picconf.h"
#include "tests/brennwin/engine_rig.h"

using namespace brenn;

namespace {

// Install locations of the two header sets; each test skips when its directory is absent.
const char kGputilsHeaders[] = "/usr/share/gputils/header";
const char kAvrHeaders[] = "/usr/lib/avr/include/avr";

// Only trailing spaces are stripped, because table names are padded on the right.
std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Symbols that stand for an option of a field (by the field's label and the option's text).
std::vector<std::string> PicSymbols(const std::string& label, const std::string& option, bool partWrite)
{
    // An option text can map to several symbols when headers name the same setting differently,
    // such as _CP_ALL and _CP_ON.
    static const std::map<std::string, std::vector<std::string>> osc = {
        {"LP oscillator", {"_LP_OSC"}}, {"XT oscillator", {"_XT_OSC"}}, {"HS oscillator", {"_HS_OSC"}},
        {"RC oscillator", {"_RC_OSC"}}, {"EC oscillator", {"_EXTCLK_OSC"}},
        {"Int oscillator:I/O", {"_INTRC_OSC_NOCLKOUT"}}, {"Int oscillator:CLKOUT", {"_INTRC_OSC_CLKOUT"}},
        {"ER oscillator:I/O", {"_ER_OSC_NOCLKOUT"}}, {"ER oscillator:CLKOUT", {"_ER_OSC_CLKOUT"}}};
    static const std::map<std::string, std::vector<std::string>> cp = {
        {"All memory protected", {"_CP_ALL", "_CP_ON"}}, {"Memory unprotected", {"_CP_OFF"}},
        {"Upper 1/2 memory protected", {"_CP_HALF", "_CP_50"}}, {"Upper 256 byte memory protected", {"_CP_UPPER_256"}},
        {"0200-07FF", {"_CP_75"}}};
    static const std::map<std::string, std::vector<std::string>> wrtParts = {
        {"Memory unprotected", {"_WRT_OFF"}}, {"Lower 256 byte memory write protected", {"_WRT_256"}},
        {"Lower 1/4 memory write protected", {"_WRT_1FOURTH"}}, {"Lower 1/2 memory write protected", {"_WRT_HALF"}}};
    // An unmapped option yields an empty list, which the caller asserts against, so a new option
    // text fails the test until it is mapped.
    auto find = [&](const std::map<std::string, std::vector<std::string>>& m) {
        auto it = m.find(option);
        return it == m.end() ? std::vector<std::string>{} : it->second;
    };
    if (label == "FOSC") return find(osc);
    if (label == "CP") return find(cp);
    // The A parts have a multi-level WRT field; on other parts WRT is a single switch whose "on"
    // symbol has three spellings across headers.
    if (label == "WRT" && partWrite) return find(wrtParts);
    if (label == "WRT") return option == "Enabled" ? std::vector<std::string>{"_WRT_ON", "_WRT_ALL", "_WRT_ENABLE_ON"}
                                                   : std::vector<std::string>{"_WRT_OFF"};
    // Every remaining label is an on/off switch: prefix plus _ON or _OFF, so WDT Enabled gives
    // _WDT_ON.
    static const std::map<std::string, std::string> onOff = {{"WDT", "_WDT"}, {"PWRT", "_PWRTE"}, {"BODEN", "_BODEN"},
                                                             {"LVP", "_LVP"}, {"CPD", "_CPD"}, {"MCLRE", "_MCLRE"},
                                                             {"DEBUG", "_DEBUG"}};
    auto it = onOff.find(label);
    if (it == onOff.end()) return {};
    if (option == "Enabled") return {it->second + "_ON"};
    if (option == "Disabled") return {it->second + "_OFF"};
    return {};
}

// Collects every line of the form "_NAME EQU H'hex'" into a map. emplace keeps the first
// definition of a duplicate name, and a missing file gives an empty map.
std::map<std::string, int> ReadEqus(const std::string& path)
{
    std::ifstream in(path);
    std::map<std::string, int> m;
    std::string l;
    const std::regex re("^(_\\w+)\\s+EQU\\s+H'([0-9A-Fa-f]+)'");
    std::smatch s;
    while (std::getline(in, l))
        if (std::regex_search(l, s, re)) m.emplace(s[1], std::stoi(s[2], nullptr, 16));
    return m;
}

}  // namespace

TEST(TrueData, Pic16FieldsMatchTheDeviceHeadersOfGputils)
{
    if (!std::filesystem::exists(kGputilsHeaders)) GTEST_SKIP() << "gputils not installed";
    TypeTable table;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", table).Status, TypeFileStatus::Ok);
    int checked = 0;
    for (int k = 1; k <= table.TypeCount; ++k) {
        const ChipType& t = table.At(k);
        if (t.Class != 5) continue;
        const std::string name = Trim(t.Name);
        SCOPED_TRACE(name);
        // substr(3) drops "PIC", so PIC16F84 opens p16f84.inc.
        const auto equ = ReadEqus(std::string(kGputilsHeaders) + "/p" + Lower(name.substr(3)) + ".inc");
        ASSERT_FALSE(equ.empty());
        Pic16FileLine line;
        // The type's VppCode selects its line of the PIC16 configuration file.
        ASSERT_TRUE(ReadPic16File(std::string(BRENN_DATA_DIR) + "/prgpic16.lst", t.VppCode, line));
        const bool partWrite = name.back() == 'A';  // the A parts protect parts of memory from writing
        for (const PicList& f : line.Fields) {
            for (std::size_t i = 0; i < f.Items.size(); ++i) {
                // A header symbol is a whole 14-bit word with all other bits set. The option's
                // value is therefore placed into its mask over 0x3FFF, e.g. FOSC mask 3 value 2
                // gives 0x3FFE.
                const int word = (0x3FFF & ~f.Mask) | (f.Values[i] & f.Mask);
                const std::vector<std::string> syms = PicSymbols(f.Label, f.Items[i], partWrite);
                ASSERT_FALSE(syms.empty()) << f.Label << " " << f.Items[i];
                bool match = false;
                // Any one of the symbols matching is enough; count is checked before at so that
                // unknown names do not throw.
                for (const std::string& s : syms) match = match || (equ.count(s) && equ.at(s) == word);
                EXPECT_TRUE(match) << f.Label << " " << f.Items[i] << " gives " << std::hex << word;
                ++checked;
            }
        }
    }
    // The count guards against the loops passing without checking anything.
    EXPECT_GT(checked, 100);
}

TEST(TrueData, AvrFuseNamesAndDefaultsMatchTheDeviceHeadersOfAvrLibc)
{
    if (!std::filesystem::exists(kAvrHeaders)) GTEST_SKIP() << "avr-libc not installed";
    TypeTable table;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", table).Status, TypeFileStatus::Ok);
    // One bit, two names (the headers use both).
    auto same = [](const std::string& a, const std::string& b) {
        // SELFPRGEN and SPMEN are treated as the same bit in either order.
        return a == b || (a == "SELFPRGEN" && b == "SPMEN") || (a == "SPMEN" && b == "SELFPRGEN");
    };
    // The mega8535 header programs SUT1 as well; the data sheet ships SUT1..0 = 10 (0xE1) as on
    // its siblings mega8 and mega8515.
    const std::map<std::string, int> lowDefault = {{"ATmega8535", 0xE1}};
    int checked = 0;
    for (int k = 1; k <= table.TypeCount; ++k) {
        const ChipType& t = table.At(k);
        if (t.Class != 6) continue;
        const std::string name = Trim(t.Name);
        SCOPED_TRACE(name);
        std::string file = Lower(name);
        // The header name is derived by prefix: ATtiny13 becomes attiny13 and then iotn13.
        // rfind(from, 0) == 0 is a starts-with test.
        for (auto [from, to] : {std::pair{"attiny", "iotn"}, {"atmega", "iom"}, {"at90s", "io"}})
            if (file.rfind(from, 0) == 0) file = to + file.substr(std::string(from).size());
        std::ifstream in(std::string(kAvrHeaders) + "/" + file + ".h");
        ASSERT_TRUE(in) << file;
        // Fuse bits per byte (low, high, extended) and the defaults.
        std::array<std::map<std::string, int>, 3> bits;
        // -1 marks a byte whose header gives no default.
        std::array<int, 3> defaults{-1, -1, -1};
        // Bits are filed under the current byte, and each default line moves on to the next byte.
        // This relies on a header listing low bits, the low default, high bits, the high default
        // and so on in that order.
        int byte = 0;
        std::string l;
        // Matches "#define FUSE_X (unsigned char)~_BV(n)" with a single-digit bit number.
        const std::regex bitRe("#define\\s+FUSE_(\\w+)\\s+\\(unsigned char\\)~_BV\\((\\d)\\)");
        const std::regex defRe("#define\\s+([LHE])FUSE_DEFAULT\\s+\\((.*)\\)");
        std::smatch m;
        while (std::getline(in, l)) {
            if (std::regex_search(l, m, bitRe)) {
                bits[static_cast<std::size_t>(byte)][m[1]] = std::stoi(m[2]);
            } else if (std::regex_search(l, m, defRe)) {
                const int b = m[1] == "L" ? 0 : m[1] == "H" ? 1 : 2;
                // A hex default is taken as written. Otherwise the default starts at 0xFF and each
                // FUSE_ name in the expression clears its bit, since a programmed fuse reads 0.
                // at() throws on a name not defined for that byte.
                int v = 0xFF;
                const std::string e = m[2];
                if (e.rfind("0x", 0) == 0) {
                    v = std::stoi(e, nullptr, 16);
                } else {
                    std::smatch n;
                    // The iterator moves past each match so that every FUSE_ name in the
                    // expression is applied once.
                    for (auto it = e.cbegin(); std::regex_search(it, e.cend(), n, std::regex("FUSE_(\\w+)")); it = n.suffix().first)
                        v &= ~(1 << bits[static_cast<std::size_t>(b)].at(n[1]));
                }
                defaults[static_cast<std::size_t>(b)] = v;
                byte = b + 1;
            }
        }
        AvrFuseLine line;
        // The type's VccCode selects its line of the fuse file.
        ASSERT_TRUE(ReadAvrFuseFile(std::string(BRENN_DATA_DIR) + "/prgatmel.lst", t.VccCode, line));
        int headerBytes = 0;
        // Only bytes that name at least one bit count toward the expected byte count.
        for (int b = 0; b < 3; ++b) headerBytes += !bits[static_cast<std::size_t>(b)].empty();
        if (headerBytes == 0) continue;  // the AT90S8515 header lists no fuses
        EXPECT_EQ(line.Count, headerBytes);
        if (lowDefault.count(name)) defaults[0] = lowDefault.at(name);
        for (int b = 0; b < 3; ++b) {
            std::set<int> named;
            for (const auto& [bitName, bit] : bits[static_cast<std::size_t>(b)]) {
                // Names are laid out eight per byte, so bit n of byte b is at b * 8 + n.
                const std::string ours = line.Names[static_cast<std::size_t>(b * 8 + bit)];
                EXPECT_TRUE(same(ours, bitName)) << ours << " / " << bitName << ": byte " << b << " bit " << bit;
                named.insert(bit);
                ++checked;
            }
            // Bits the header leaves unnamed must be empty in our line; only bits 0..4 of the
            // extended byte are looked at.
            for (int bit = 0; bit < (b == 2 ? 5 : 8); ++bit)
                EXPECT_TRUE(named.count(bit) || line.Names[static_cast<std::size_t>(b * 8 + bit)].empty()) << "byte " << b << " bit " << bit;
            // The header of the one-byte AT90S parts gives 0xFF; their data sheets ship SPIEN
            // programmed (0xDF), which our line keeps.
            if (b < line.Count && defaults[static_cast<std::size_t>(b)] >= 0 && line.Count > 1) {
                EXPECT_EQ(line.Bytes[static_cast<std::size_t>(b)], defaults[static_cast<std::size_t>(b)]) << "default of byte " << b;
            }
        }
    }
    // The count guards against an empty pass.
    EXPECT_GT(checked, 150);
}

// The data EEPROM of a PIC16 HEX file: a cell is a 14-bit word stored low byte first.
TEST(TrueData, PicEepromInHexFilesAsGpasmWritesIt)
{
    brenntest::EngineRig rig;
    ASSERT_TRUE(rig.Choose("PIC16F84"));
    // The data step is switched on before any file is read or saved.
    rig.core.AutoSteps[StepData] = 1;
    rig.core.FileFormat = 2;
    auto eeprom = [&](int n) {
        std::vector<std::uint8_t> v;
        // The EEPROM cells sit at 0x4200 in the buffer.
        for (int i = 0; i < n; ++i) v.push_back(rig.core.buf.At(0x4200 + i));
        return v;
    };
    // The shell's "command -v" returns 0 only if gpasm is on the PATH.
    if (std::system("command -v gpasm >/dev/null 2>&1") == 0) {
        // The source sets the configuration word, puts a goto at 0, and writes three EEPROM bytes
        // with de at word address 0x2100.
        brenntest::WriteFile(rig.dir.File("t.asm"),
                             "    list p=16f84\n    __config 0x3FF2\n    org 0\n    goto 0\n"
                             "    org 0x2100\n    de 0x12, 0x34, 0xAB\n    end\n");
        ASSERT_EQ(std::system(("cd " + rig.dir.Path() + " && gpasm -q t.asm >/dev/null 2>&1").c_str()), 0);
        const std::string gp = brenntest::ReadFile(rig.dir.File("t.hex"));
        // HEX addresses are byte addresses: 0x2100 * 2 = 0x4200. The six data bytes are the three
        // cells, each followed by a 00 high byte.
        ASSERT_NE(gp.find(":0642000012003400AB00C7"), std::string::npos) << gp;
        rig.core.ReadHexFile(rig.dir.File("t.hex"));
        EXPECT_EQ(rig.core.buf.At(0), 0x28);       // goto 0, high byte first in the buffer
        // 0x400E is the byte address of configuration word 0x2007.
        EXPECT_EQ(rig.core.buf.At(0x400E), 0x3F);  // configuration word 3FF2
        EXPECT_EQ(rig.core.buf.At(0x400F), 0xF2);
        EXPECT_EQ(eeprom(3), (std::vector<std::uint8_t>{0x12, 0x34, 0xAB}));
        // The used length ends just past the three EEPROM bytes: 0x4200 + 3.
        EXPECT_EQ(rig.core.buf.UsedLength, 0x4203);
    } else {
        // Without gpasm: the same cells as it would write them.
        brenntest::WriteFile(rig.dir.File("t.hex"), ":0642000012003400AB00C7\r\n:00000001FF\r\n");
        rig.core.ReadHexFile(rig.dir.File("t.hex"));
        EXPECT_EQ(eeprom(3), (std::vector<std::uint8_t>{0x12, 0x34, 0xAB}));
    }
    // Saved: each cell as data, 00; the last group of cells padded with erased cells.
    rig.core.SaveFile(rig.dir.File("out.hex"));
    const std::string ours = brenntest::ReadFile(rig.dir.File("out.hex"));
    const std::size_t at = ours.find(":10420000");
    ASSERT_NE(at, std::string::npos);
    // The record holds 0x10 bytes: the three cells, then five 0xFF cells, each followed by 00.
    EXPECT_EQ(ours.substr(at + 9, 32), "12003400AB00FF00FF00FF00FF00FF00");
    // And loaded again.
    rig.core.ReadHexFile(rig.dir.File("out.hex"));
    // Reloading also brings back the five padding cells as 0xFF.
    EXPECT_EQ(eeprom(8), (std::vector<std::uint8_t>{0x12, 0x34, 0xAB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Files of the earlier program held 00, data: they load to the same cells.
    std::string old = ":064200000012003400AB";
    int sum = 0;
    // The checksum sums the count, address, type and data bytes after the colon and takes the
    // two's complement of the low byte.
    for (std::size_t i = 1; i + 1 < old.size(); i += 2) sum += std::stoi(old.substr(i, 2), nullptr, 16);
    old += QString::asprintf("%02X", (0x100 - (sum & 0xFF)) & 0xFF).toStdString() + "\r\n:00000001FF\r\n";
    brenntest::WriteFile(rig.dir.File("old.hex"), old);
    rig.core.ReadHexFile(rig.dir.File("old.hex"));
    EXPECT_EQ(eeprom(3), (std::vector<std::uint8_t>{0x12, 0x34, 0xAB}));
}
