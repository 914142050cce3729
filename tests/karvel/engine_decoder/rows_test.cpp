// The one evaluator of value rows and of tolerance tables: byte orders, signs,
// arithmetic in the row's order, every text form; conditions, checks, the
// order of rule sets and texts that read as no number.
#include <string>

#include "decoder_test_util.h"

namespace karvel::test {
namespace {

ValueRow V(Source src, Calc math, TextForm text) { return {src, math, text}; }

class ValueRows : public PinnedSeparator {};

TEST_F(ValueRows, BytesArithmeticAndTexts) {
    // data[2..9] = 12 34 F0 FF 00 2D 83 06
    Bytes b{0x61, 0x01, 0x12, 0x34, 0xF0, 0xFF, 0x00, 0x2D, 0x83, 0x06};
    struct Case { ValueRow row; const char* text; };
    const Case cases[] = {
        {V(B(4), Do(), Int()), "240"},
        {V(SB(4), Do(), Int()), "-16"},
        {V(WH(2), Do(), Int()), "4660"},                 // 0x1234, high byte first
        {V(WL(2), Do(), Int()), "13330"},                // 0x3412, low byte first
        {V(SWH(4), Do(), Int()), "-3841"},               // 0xF0FF
        {V(SWL(4), Do(), Int()), "-16"},                 // 0xFFF0
        {V(WSplit(2, 7), Do(), Int()), "4653"},          // 0x12 high, 0x2D low, bytes apart
        {V(DH(6), Do(), Int()), "2982662"},              // 00 2D 83 06
        {V(DL(6), Do(), Int()), "109260032"},            // 06 83 2D 00
        {V(DH(4), Do(), Int()), "-251723731"},           // F0 FF 00 2D
        {V(DL(4), Do(), Int()), "755040240"},            // 2D 00 FF F0
        {V(BitMask(5, 0x80), Do(), YesNo()), "да"},
        {V(BitNo(6, 0), Do(), Pair("стоп", "---")), "---"},
        {V(B(3), Do(Add(-128), Mul(0.01L)), Fix(5, 2)), "-0.76"},   // (b - 128) x 0.01
        {V(B(3), Do(Mul(0.01L), Add(-128)), Fix(5, 2)), "-127.48"}, // b x 0.01 - 128
        {V(B(4), Do(Mul(100), Div(256), Trunc()), Int()), "93"},    // integer quotient of 93.75
        {V(B(4), Do(Mul(100), Div(256)), Fix(4, 1)), "93.8"},
        {V(B(4), Do(Mul(1.0L / 11)), Fix(5, 3)), "21.818"},
        {V(DH(6), Do(Div(2982661.6L), Add(-2.8125L)), Fix(6, 4)), "-1.8125"},
        {V(WH(2), Do(Mul(100)), Fix(5, 0)), "4.66E5"},              // more than five integer digits
        {V(WH(2), Do(Mul(0.75L), Div(256)), Gen(5)), "13.652"},     // general: no trailing zeros
        {V(B(2), Do(Mul(0.75L)), Gen(5)), "13.5"},
        {V(WH(2), Do(), Hex()), "1234"},
        {V(WL(2), Do(), Hex()), "3412"},                 // the named bytes, first named first
        {V(NoBytes(), Do(), Const("---")), "---"},
        {V(B(200), Do(Add(-40)), Int()), "-40"},         // past the bytes received: 0
        {V(B(4), Do(Div(0)), Int()), "INF"},             // a zero divisor in the table
        {V(SB(4), Do(Div(0)), Int()), "-INF"},
        {V(B(6), Do(Div(0)), Int()), "NAN"},             // 0 / 0
        {V(B(6), Do(Into(60000)), Int()), "INF"},        // a period of 0
        {V(B(6), Do(Div(0)), Fix(5, 1)), "NAN"},
        {V(B(4), Do(Mul(1e30L)), Int()), "2.4E32"},      // past the whole numbers of 64 bits
    };
    for (const Case& c : cases) EXPECT_EQ(EvaluateRow(c.row, b.P()), c.text) << c.text;
}

TEST_F(ValueRows, DecimalSeparatorOfTheLocale) {
    plat::SetDecimalSeparator(',');
    Bytes b{0x61, 0x01, 139};
    EXPECT_EQ(EvaluateRow(V(B(2), Do(Mul(0.1L)), Fix(5, 2)), b.P()), "13,90");
}

// ---- tolerance tables ----------------------------------------------------------------

class Tolerance : public ::testing::Test {
protected:
    std::string values[kParamSlots];
    int32_t flags[kParamSlots] = {};
    Bytes answer{0x61, 0x01, 0x01, 0x00};
    void Apply(const ToleranceTable& t) { ApplyTolerance(t, answer.P(), values, kParamSlots, flags); }
};

TEST_F(Tolerance, ChecksAndTheirEnds) {
    ToleranceTable t{0x01, 10, {{{}, {{0, InWindow(0, 12.8L, 14.6L)}, {1, InWindow(1, 12.8L, 14.6L)},
                                      {2, InWindow(2, 12.8L, 14.6L)}, {3, IsValue(3, 800)}, {4, IsValue(4, 800)},
                                      {5, IsText(5, "нет")}, {6, BitIsSet(2, 0x01)}, {7, BitIsClear(2, 0x01)},
                                      {8, InWindow(8, 0, 1)}, {9, IsValue(9, 0)}}}}};
    const char* texts[] = {"14.60", "12.80", "14.61", "800", "800.5", "да", "", "", "---", "0,00"};
    for (int i = 0; i < 10; ++i) values[i] = texts[i];
    flags[12] = 1;   // past the cleared range: kept
    Apply(t);
    const int want[] = {0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(flags[i], want[i]) << "slot " << i;
    EXPECT_EQ(flags[12], 1);
}

TEST_F(Tolerance, SetsRunInOrderWhenTheirConditionsHold) {
    ToleranceTable t{0x01, 75, {
        {{BitIsSet(2, 0x01)}, {{1, IsText(1, "да")}, {2, IsValue(2, 5)}}},
        {{IsValue(3, 0), IsText(4, "нет")}, {{1, IsText(1, "нет")}}},   // overwrites slot 1
        {{BitIsClear(2, 0x01)}, {{2, IsValue(2, 7)}}},                  // does not apply
    }};
    values[1] = "да";
    values[2] = "6";
    values[3] = "0";
    values[4] = "нет";
    for (int i = 0; i < 75; ++i) flags[i] = 1;
    Apply(t);
    EXPECT_EQ(flags[1], 1);   // the second set judged it last
    EXPECT_EQ(flags[2], 1);
    EXPECT_EQ(flags[0], 0);   // cleared, in no rule
    EXPECT_EQ(flags[74], 0);
    // A condition on a text that is no number does not hold.
    values[3] = "---";
    Apply(t);
    EXPECT_EQ(flags[1], 0);
}

TEST_F(Tolerance, TableWithoutSetsWritesNoFlag) {
    flags[3] = 1;
    Apply(ToleranceTable{0x01, 75, {}});
    EXPECT_EQ(flags[3], 1);
}

}  // namespace
}  // namespace karvel::test
