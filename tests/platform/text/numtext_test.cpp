/*
 * Checks the text conversions of plat: FormatFixed, with a count of significant digits and of
 * digits after the separator; FormatGeneral; the decimal separator's setting; StrToIntChecked; and
 * StrToFloatAny. Each table pairs inputs with the exact expected text or the parse result. The
 * fixture pins the separator per test, and its TearDown passes 0 so the locale decides again. Each
 * test therefore starts from the locale's separator, whatever the test before it set.
 */
#include "platform/text/numtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

// Pins the decimal separator for one test and gives the locale's back after.
class NumText : public ::testing::Test {
protected:
    // Passing 0 hands the choice back to LC_NUMERIC, as the test at 93 checks, so a ',' set by one
    // test cannot leak into the next.
    void TearDown() override { plat::SetDecimalSeparator(0); }
    void Use(char sep) { plat::SetDecimalSeparator(sep); }
};

// precision caps the significant digits and digits fixes the places after the separator:
// {1234.5678, 5, 3} rounds to 1234.6 at five significant digits, then pads to "1234.600".
struct FixedCase { long double v; int precision, digits; const char* text; };

TEST_F(NumText, FormatFixedWithPoint) {
    Use('.');
    // Ties round away from zero in both signs (-1.5 gives "-2", 2.5 gives "3"). When rounding
    // carries a value past precision digits before the separator, the exponent form follows:
    // 999.96 at 3 gives 1000, which is "1E3", while 99.96 gives "100.0".
    const FixedCase cases[] = {
        {50.1234L, 7, 3, "50.123"},
        {0.0005L, 7, 3, "0.001"},        // half away from zero
        {0.125L, 7, 2, "0.13"},          // exact half in binary too
        {-1.5L, 7, 0, "-2"},
        {2.5L, 7, 0, "3"},
        {0.5L, 7, 0, "1"},
        {0.4L, 7, 0, "0"},
        {1234.5678L, 5, 3, "1234.600"},  // 5 significant digits, padded
        {3.14159L, 2, 4, "3.1000"},
        {1234.5678L, 7, 0, "1235"},
        {12, 7, 0, "12"},
        {9.9999L, 7, 2, "10.00"},
        {99.96L, 3, 1, "100.0"},         // carry keeps it within the precision
        {999.96L, 3, 1, "1E3"},          // carry takes it beyond
        {123456.7L, 4, 2, "1.235E5"},
        {1e20L, 15, 2, "1E20"},
        {0, 7, 2, "0.00"},
        {-0.001L, 7, 2, "0.00"},         // rounds to zero: no sign
        {-0.0L, 7, 1, "0.0"},
        {1e-10L, 7, 3, "0.000"},
        {-0.005L, 15, 2, "-0.01"},
        {0.05L, 7, 3, "0.050"},
        {-273.15L, 18, 2, "-273.15"},
    };
    for (const FixedCase& c : cases)
        EXPECT_EQ(plat::FormatFixed(c.v, c.precision, c.digits), c.text)
            << double(c.v) << " p=" << c.precision << " d=" << c.digits;
}

TEST_F(NumText, FormatFixedWithComma) {
    Use(',');
    const FixedCase cases[] = {
        {50.1234L, 7, 3, "50,123"},
        {-1.5L, 7, 1, "-1,5"},
        {0.0005L, 7, 3, "0,001"},
        {123456.7L, 4, 2, "1,235E5"},
        {7, 7, 0, "7"},
    };
    for (const FixedCase& c : cases)
        EXPECT_EQ(plat::FormatFixed(c.v, c.precision, c.digits), c.text) << double(c.v);
}

struct GeneralCase { long double v; int precision; const char* point; const char* comma; };

// The plain form holds for exponents from -4 up to precision - 1; beyond that the exponent form is
// used, and trailing zeros are dropped in both. For example, 0.0001 stays plain, 1e-5 becomes
// "1E-5", and 1234 at precision 3 becomes "1.23E3".
TEST_F(NumText, FormatGeneral) {
    const GeneralCase cases[] = {
        {0.5L, 15, "0.5", "0,5"},
        {100, 15, "100", "100"},
        {1e20L, 15, "1E20", "1E20"},
        {0, 15, "0", "0"},
        {-2.25L, 15, "-2.25", "-2,25"},
        {0.1L, 15, "0.1", "0,1"},
        {0.0001L, 15, "0.0001", "0,0001"},      // exponent -4: still plain
        {0.00001L, 15, "1E-5", "1E-5"},
        {-1.5e-7L, 15, "-1.5E-7", "-1,5E-7"},
        {1.0L / 3, 15, "0.333333333333333", "0,333333333333333"},
        {123456789012345.0L, 15, "123456789012345", "123456789012345"},
        {1e15L, 15, "1E15", "1E15"},            // exponent reaches the precision
        {123, 3, "123", "123"},
        {1234, 3, "1.23E3", "1,23E3"},
        {999999, 5, "1E6", "1E6"},
    };
    // Each value is checked under both separators, because the result of FormatGeneral depends on
    // the separator set at the time of the call.
    for (const GeneralCase& c : cases) {
        Use('.');
        EXPECT_EQ(plat::FormatGeneral(c.v, c.precision), c.point) << double(c.v);
        Use(',');
        EXPECT_EQ(plat::FormatGeneral(c.v, c.precision), c.comma) << double(c.v);
    }
}

TEST_F(NumText, SeparatorComesFromTheLocaleUnlessSet) {
    // The "C" locale's separator is '.', so the expectation below holds whatever locale the test
    // run starts in.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    plat::SetDecimalSeparator(0);
    EXPECT_EQ(plat::DecimalSeparator(), '.');
    Use(',');
    EXPECT_EQ(plat::DecimalSeparator(), ',');
    EXPECT_EQ(plat::FormatFixed(1.25L, 7, 2), "1,25");
    plat::SetDecimalSeparator(0);
    EXPECT_EQ(plat::DecimalSeparator(), '.');
}

TEST(StrToIntChecked, Table) {
    constexpr long long kMax = std::numeric_limits<long long>::max();
    constexpr long long kMin = std::numeric_limits<long long>::min();
    struct Case { const char* text; bool ok; long long value; };
    // A '$' prefix reads hex and may follow a sign, while "0x" is refused. Values one past the
    // long long range fail instead of wrapping.
    const Case cases[] = {
        {"12", true, 12},
        {" -34 ", true, -34},
        {"\t+5\t", true, 5},
        {"007", true, 7},
        {"$FF", true, 255},
        {"$ff", true, 255},
        {"-$10", true, -16},
        {"9223372036854775807", true, kMax},
        {"-9223372036854775808", true, kMin},
        {"$7FFFFFFFFFFFFFFF", true, kMax},
        {"", false, 0},
        {"   ", false, 0},
        {"12a", false, 0},
        {"1.5", false, 0},
        {"1 2", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"$G", false, 0},
        {"0x10", false, 0},
        {"--1", false, 0},
        {"9223372036854775808", false, 0},
        {"$10000000000000000", false, 0},
    };
    for (const Case& c : cases) {
        // The output is seeded with 4242 so that any failed parse is seen to leave it untouched.
        long long v = 4242;
        EXPECT_EQ(plat::StrToIntChecked(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 4242) << '"' << c.text << '"';
    }
}

TEST(StrToFloatAny, AcceptsPointOrComma) {
    struct Case { const char* text; bool ok; long double value; };
    // Either '.' or ',' counts as the separator, but only one of them, once, per text. Texts such
    // as "inf" and exponents out of range are refused.
    const Case cases[] = {
        {"1.5", true, 1.5L},
        {"1,5", true, 1.5L},
        {" -2,25 ", true, -2.25L},
        {"3", true, 3},
        {",5", true, 0.5L},
        {"1e3", true, 1000},
        {"2,5E-1", true, 0.25L},
        {"", false, 0},
        {"abc", false, 0},
        {",", false, 0},
        {"1.2.3", false, 0},
        {"1,2.3", false, 0},
        {"inf", false, 0},
        {"1e", false, 0},
        {"1e99999", false, 0},
    };
    for (const Case& c : cases) {
        long double v = 42;
        EXPECT_EQ(plat::StrToFloatAny(c.text, &v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.ok ? c.value : 42) << '"' << c.text << '"';
    }
}

}  // namespace
