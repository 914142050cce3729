/*
 * Checks conversion between the single-byte code page and UTF-8 in both directions. Every byte but
 * 0x98 must round-trip with the lossless flag set, listed bytes map to fixed characters both ways,
 * and characters without a byte become '?' with the flag cleared. 0x98 decodes to U+FFFD and is
 * kept out of the reverse checks. DeviceTextToUtf8 is checked on its own: control bytes come out
 * as \xNN escapes.
 */
#include "platform/text/cp1251.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp1251, EveryDefinedByteSurvivesARoundTrip) {
    // Covers bytes 1 to 255.
    for (int b = 1; b < 256; ++b) {
        if (b == 0x98) continue;   // no character in the code page
        const std::string byte(1, char(b));
        bool lossless = false;
        EXPECT_EQ(plat::Utf8ToCp1251(plat::Cp1251ToUtf8(byte), &lossless), byte) << "byte " << b;
        EXPECT_TRUE(lossless) << "byte " << b;
    }
}

TEST(Cp1251, KnownCharacters) {
    struct Case { unsigned char byte; const char* utf8; };
    const Case cases[] = {
        {0x41, "A"},  {0xC0, "А"}, {0xDF, "Я"}, {0xE0, "а"}, {0xFF, "я"}, {0xA8, "Ё"},
        {0xB8, "ё"},  {0xB9, "№"}, {0x88, "€"}, {0x96, "–"}, {0xA0, "\u00A0"},
        {0xB2, "І"},  {0x80, "Ђ"}, {0x98, "\uFFFD"},
    };
    for (const Case& c : cases) {
        const std::string byte(1, char(c.byte));
        EXPECT_EQ(plat::Cp1251ToUtf8(byte), c.utf8) << int(c.byte);
        // The character 0x98 decodes to has no byte of its own, so it is not converted back here.
        if (c.byte != 0x98) {
            EXPECT_EQ(plat::Utf8ToCp1251(c.utf8), byte) << int(c.byte);
        }
    }
}

TEST(Cp1251, CharactersWithoutAFormBecomeQuestionMarks) {
    struct Case { const char* utf8; const char* cp1251; bool lossless; };
    const Case cases[] = {
        {"Привет, мир", "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0", true},
        {"", "", true},
        {"a€b", "a\x88" "b", true},
        {"ä日", "??", false},               // Latin and CJK letters have no form
        {"\uFFFD", "?", false},             // what 0x98 decodes to
        {"x\xFFy", "x?y", false},           // broken UTF-8
        {"\xD0", "?", false},               // cut off sequence
        {"\xC0\x80", "??", false},          // overlong NUL
    };
    for (const Case& c : cases) {
        // The flag starts opposite to the expected value, so the check proves the function writes
        // it.
        bool lossless = !c.lossless;
        EXPECT_EQ(plat::Utf8ToCp1251(c.utf8, &lossless), c.cp1251) << c.utf8;
        EXPECT_EQ(lossless, c.lossless) << c.utf8;
    }
}

TEST(Cp1251, DeviceTextShowsControlCharactersAsEscapes) {
    // CR and LF come out as \x0D and \x0A escapes while the other two bytes are decoded as text.
    EXPECT_EQ(plat::DeviceTextToUtf8(std::string("\xCE\xCA\r\n", 4)), "ОК\\x0D\\x0A");
    // The length 7 keeps the embedded NUL; NUL, DEL and 0x1F are escaped, while space and tilde
    // pass through unchanged.
    EXPECT_EQ(plat::DeviceTextToUtf8(std::string("a\0b\x7F\x1F ~", 7)), "a\\x00b\\x7F\\x1F ~");
    EXPECT_EQ(plat::DeviceTextToUtf8(""), "");
}

}  // namespace
