// PIC configuration words and AVR fuses: panels, composing and decoding, file lines.
#include <gtest/gtest.h>

#include "brennwin/avrfuse.h"
#include "brennwin/picconf.h"

using namespace brenn;

TEST(PicConfig, BuiltinFamiliesComposeTheWord)
{
    PicConfig c;
    c.BuildBuiltin(1, 0x800);
    // Every one of the eight lists is set to its last option, and under family 1 that must compose
    // to 0xFFFF.
    for (int i = 0; i < 8; ++i) c.Lists[i].Index = static_cast<int>(c.Lists[i].Items.size()) - 1;
    EXPECT_EQ(c.ComposeWord(), 0xFFFF);
    c.BuildBuiltin(6, 0x800);
    c.Lists[0].Index = 5;  // IntRC:CLKOUT = 101
    const int w = c.ComposeWord();
    // Option 5 (binary 101) is split across the word: bits 1..0 hold 01 and bit 4 holds the
    // remaining 1.
    EXPECT_EQ(w & 3, 1);
    EXPECT_EQ((w >> 4) & 1, 1);
    c.ConfigWord = static_cast<std::uint16_t>(w);
    // Decoding the composed word must land on the same option again.
    c.DecodeWord(false);
    EXPECT_EQ(c.Lists[0].Index, 5);
}

TEST(PicConfig, FileLineFieldsMasksAndMismatch)
{
    Pic16FileLine l;
    // Fields are separated by ';', each is a label followed by "text value" options, and the line
    // ends with '#'. The FOSC values 0..3 span bits 1..0, so its mask is 3.
    ASSERT_TRUE(ParsePic16Line("3FFF FOSC,LP 0,XT 1,HS 2,RC 3;WDT,OF 0,ON 4#", l));
    ASSERT_EQ(l.Fields.size(), 2u);
    EXPECT_EQ(l.Fields[0].Mask, 3);
    PicConfig c;
    std::vector<std::string> warn;
    c.Warn = [&](const std::string& m) { warn.push_back(m); };
    c.BuildFromFile(&l);
    // 0x3FFE & 3 = 2, the value of HS, so decoding picks that option, whose item carries the long
    // text.
    c.ConfigWord = 0x3FFE;
    c.DecodeWord(true);
    EXPECT_EQ(c.Lists[0].Items[static_cast<std::size_t>(c.Lists[0].Index)], "HS oscillator");
    // A field with no options is rejected, and so is a word that is not hex.
    EXPECT_FALSE(ParsePic16Line("3FFF FOSC#", l));
    EXPECT_FALSE(ParsePic16Line("ZZZZ FOSC,LP 0#", l));
    // Every line of our file parses.
    for (int f = 0; f < 9; ++f) EXPECT_TRUE(ReadPic16File(std::string(BRENN_DATA_DIR) + "/prgpic16.lst", f, l)) << f;
}

TEST(PicConfig, Pic18BoxesAndSize)
{
    PicConfig c;
    c.BuildPic18(0x4000);
    EXPECT_EQ(c.Pic18Text(), "00270F0F00018500" "0FC00FE00F40");
    for (auto& b : c.Pic18Boxes) {
        // At this size the boxes for the upper blocks cannot be chosen.
        if (b.Caption == "CP2" || b.Caption == "WRT3") {
            EXPECT_FALSE(b.Enabled);
        }
        if (b.Caption == "WDT disabled") b.Checked = true;
    }
    c.ComposePic18();
    // Checking "WDT disabled" clears bit 0 of byte 3.
    EXPECT_EQ(c.Pic18[3] & 1, 0);
}

// STVREN (byte 6, bit 0) set makes a stack fault reset the chip: the box that names the reset
// is checked when the bit is 1; every other box stands for a bit of 0.
TEST(PicConfig, Pic18StackResetBoxFollowsTheDataSheet)
{
    PicConfig c;
    c.BuildPic18(0x8000);
    // An unknown caption throws, so a renamed box fails the test instead of going unchecked.
    auto box = [&](const std::string& caption) -> PicConfig::Box& {
        for (auto& b : c.Pic18Boxes)
            if (b.Caption == caption) return b;
        throw std::runtime_error(caption);
    };
    EXPECT_TRUE(box("Stack o-/u-flow Reset").Checked);   // 85: STVREN 1
    EXPECT_FALSE(box("LVP disabled").Checked);           // 85: LVP 1, enabled
    box("Stack o-/u-flow Reset").Checked = false;
    box("LVP disabled").Checked = true;
    c.ComposePic18();
    // Byte 6 starts as 0x85. Clearing bit 0 (STVREN) and bit 2 (LVP, where 1 means enabled) leaves
    // 0x80.
    EXPECT_EQ(c.Pic18[6], 0x80);
    // Showing the bytes again must give the boxes the same state they were composed from.
    c.ShowPic18();
    EXPECT_FALSE(box("Stack o-/u-flow Reset").Checked);
    EXPECT_TRUE(box("LVP disabled").Checked);
}

TEST(AvrFuse, LinesGiveByteCountAndNames)
{
    struct Case { const char* line; int count; int names; };
    // The count is the number of two-digit hex bytes before the names. Names are comma separated,
    // and empty ones count too, so "FSTRT,,,,,SPIEN" gives 6. Text after the space is ignored, and
    // "E1D9X" fails with count 0.
    const Case cases[] = {{"DF     FSTRT,,,,,SPIEN ", 1, 6}, {"E1D9   A,B ", 2, 2}, {"62DFF9 a,b,c ignored", 3, 3}, {"E1D9X", 0, 0}};
    for (const Case& c : cases) {
        AvrFuseLine l;
        EXPECT_EQ(ParseAvrFuseLine(c.line, l), c.count != 0) << c.line;
        EXPECT_EQ(l.Count, c.count) << c.line;
        EXPECT_EQ(l.NameCount, c.names) << c.line;
    }
    for (int n = 1; n <= 16; ++n) {
        AvrFuseLine l;
        EXPECT_TRUE(ReadAvrFuseFile(std::string(BRENN_DATA_DIR) + "/prgatmel.lst", n, l)) << n;
    }
}
