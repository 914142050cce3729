// Decoded records as rows of data. A value row names the bytes of one value
// (their positions and their order), the arithmetic done on them in the order
// given, and the text the value is shown as; one evaluator reads every row of
// every controller group. Tolerance tables are rows too: the conditions under
// which a rule set applies and the check each rule makes on a shown text, a
// single value or a bit of the answer.
//
// Byte positions are those of the answer payload: data[0] the service id,
// data[1] the local identifier, the record from data[2] on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace karvel {

// Size of the zero-padded payload copy every decoding block reads.
constexpr int kPayloadSize = 500;

// Read access to an answer payload that never leaves the bytes received:
// data[i] for i at or past the length reads 0, as the zero-padded copy does.
class Payload {
public:
    Payload(const uint8_t* data, int length)
        : d_(data), n_(data == nullptr || length < 0 ? 0 : (length > kPayloadSize ? kPayloadSize : length)) {}
    uint8_t operator[](int i) const { return i >= 0 && i < n_ ? d_[i] : 0; }
    int8_t Signed(int i) const { return int8_t((*this)[i]); }
    // Unsigned 16-bit word of the high byte at `high` and the low byte at `low`.
    unsigned Word(int high, int low) const { return unsigned((*this)[high]) << 8 | unsigned((*this)[low]); }
    // Signed 32-bit values of the four bytes from i, high or low byte first.
    int32_t LongBE(int i) const {
        return int32_t(uint32_t((*this)[i]) << 24 | uint32_t((*this)[i + 1]) << 16 |
                       uint32_t((*this)[i + 2]) << 8 | uint32_t((*this)[i + 3]));
    }
    int32_t LongLE(int i) const {
        return int32_t(uint32_t((*this)[i + 3]) << 24 | uint32_t((*this)[i + 2]) << 16 |
                       uint32_t((*this)[i + 1]) << 8 | uint32_t((*this)[i]));
    }
    bool Bit(int i, int bit) const { return ((*this)[i] >> bit) & 1; }
    int Length() const { return n_; }
    const uint8_t* Data() const { return d_; }
private:
    const uint8_t* d_;
    int n_;
};

// ---- value rows ---------------------------------------------------------------

// Where a value's raw number comes from.
enum class SourceKind : uint8_t {
    None,     // no bytes: only a constant text
    U8,       // data[A]
    S8,       // data[A], two's complement
    U16,      // data[A] * 256 + data[B]: A is the high byte, B the low byte
    S16,      // the same word, two's complement
    S32BE,    // data[A] .. data[A+3], data[A] most significant, two's complement
    S32LE,    // data[A] .. data[A+3], data[A] least significant, two's complement
    Bit,      // data[A] & Mask, set when not zero
};

struct Source {
    SourceKind Kind = SourceKind::None;
    int16_t A = 0, B = 0;
    uint8_t Mask = 0;
};

constexpr Source NoBytes() { return {}; }
constexpr Source B(int i) { return {SourceKind::U8, int16_t(i), 0, 0}; }
constexpr Source SB(int i) { return {SourceKind::S8, int16_t(i), 0, 0}; }
// Words high byte first (data[i] high), low byte first (data[i] low), or with
// their two bytes apart.
constexpr Source WH(int i) { return {SourceKind::U16, int16_t(i), int16_t(i + 1), 0}; }
constexpr Source WL(int i) { return {SourceKind::U16, int16_t(i + 1), int16_t(i), 0}; }
constexpr Source SWH(int i) { return {SourceKind::S16, int16_t(i), int16_t(i + 1), 0}; }
constexpr Source SWL(int i) { return {SourceKind::S16, int16_t(i + 1), int16_t(i), 0}; }
constexpr Source WSplit(int high, int low) { return {SourceKind::U16, int16_t(high), int16_t(low), 0}; }
constexpr Source DH(int i) { return {SourceKind::S32BE, int16_t(i), 0, 0}; }
constexpr Source DL(int i) { return {SourceKind::S32LE, int16_t(i), 0, 0}; }
// A bit by its mask (0x20) or by its number (bit 5).
constexpr Source BitMask(int i, int mask) { return {SourceKind::Bit, int16_t(i), 0, uint8_t(mask)}; }
constexpr Source BitNo(int i, int n) { return BitMask(i, 1 << n); }

// One step of a value's arithmetic, done in long double in the row's order.
enum class OpKind : uint8_t { None, Add, Mul, Div, Trunc, Into, ZeroAt };
struct Op {
    OpKind Kind = OpKind::None;
    long double K = 0;
};
constexpr Op Add(long double k) { return {OpKind::Add, k}; }
constexpr Op Mul(long double k) { return {OpKind::Mul, k}; }
constexpr Op Div(long double k) { return {OpKind::Div, k}; }
constexpr Op Trunc() { return {OpKind::Trunc, 0}; }   // integer part, toward zero
constexpr Op Into(long double k) { return {OpKind::Into, k}; }   // k divided by the value
// A value equal to k (a unit's mark for "no signal") is 0, and the steps after
// this one are skipped.
constexpr Op ZeroAt(long double k) { return {OpKind::ZeroAt, k}; }
// A factor written "/ n" where the unit multiplies by the reciprocal: the
// product with 1/n, which is not always the quotient by n to the last bit.
constexpr Op Per(long double n) { return {OpKind::Mul, 1.0L / n}; }

constexpr int kMaxOps = 4;
struct Calc {
    Op Ops[kMaxOps] = {};
};
template <typename... O>
constexpr Calc Do(O... ops) {
    static_assert(sizeof...(O) <= kMaxOps, "too many steps");
    return Calc{{ops...}};
}

// The text a value is shown as.
enum class TextKind : uint8_t {
    Int,       // decimal text of the (integral) value
    Fixed,     // fixed-point, P significant digits, D decimals
    General,   // general form, P significant digits, no trailing zeros
    Hex,       // the raw bytes in upper-case hex, first named byte first
    Pair,      // bit set: First, clear: Second
    Const,     // First, whatever the bytes
};

struct TextForm {
    TextKind Kind = TextKind::Int;
    int8_t P = 0, D = 0;
    const char* First = nullptr;
    const char* Second = nullptr;
};

constexpr TextForm Int() { return {TextKind::Int, 0, 0, nullptr, nullptr}; }
constexpr TextForm Fix(int p, int d) { return {TextKind::Fixed, int8_t(p), int8_t(d), nullptr, nullptr}; }
constexpr TextForm Gen(int p) { return {TextKind::General, int8_t(p), 0, nullptr, nullptr}; }
constexpr TextForm Hex() { return {TextKind::Hex, 0, 0, nullptr, nullptr}; }
constexpr TextForm Pair(const char* set, const char* clear) { return {TextKind::Pair, 0, 0, set, clear}; }
constexpr TextForm YesNo() { return Pair("да", "нет"); }
constexpr TextForm Const(const char* text) { return {TextKind::Const, 0, 0, text, nullptr}; }

struct ValueRow {
    Source Src;
    Calc Math;
    TextForm Text;
};

// The text of one row for an answer.
std::string EvaluateRow(const ValueRow& row, const Payload& p);

// Which value table of the engine window a record fills.
enum class ValueTable : uint8_t { Params, Adc, Misfire, Knock };

// Rows of one answer 61 Lid into one value table; row i fills slot First + i.
struct ValueRecord {
    uint8_t Lid = 0x01;
    ValueTable Target = ValueTable::Adc;
    int First = 0;
    std::vector<ValueRow> Rows;
};

// ---- tolerance tables -------------------------------------------------------

enum class CheckKind : uint8_t {
    Window,     // the slot's text read as a number lies in Lo .. Hi (ends inside)
    Equals,     // the slot's text read as a number equals Lo
    Text,       // the slot's text is Text
    BitSet,     // data[At] & Mask is not zero
    BitClear,   // data[At] & Mask is zero
};

struct Check {
    CheckKind Kind = CheckKind::Window;
    int16_t At = 0;           // slot, or payload byte of the bit checks
    uint8_t Mask = 0;
    long double Lo = 0, Hi = 0;
    const char* Text = nullptr;
};

constexpr Check InWindow(int slot, long double lo, long double hi) {
    return {CheckKind::Window, int16_t(slot), 0, lo, hi, nullptr};
}
constexpr Check IsValue(int slot, long double v) { return {CheckKind::Equals, int16_t(slot), 0, v, v, nullptr}; }
constexpr Check IsText(int slot, const char* text) { return {CheckKind::Text, int16_t(slot), 0, 0, 0, text}; }
constexpr Check BitIsSet(int at, int mask) { return {CheckKind::BitSet, int16_t(at), uint8_t(mask), 0, 0, nullptr}; }
constexpr Check BitIsClear(int at, int mask) {
    return {CheckKind::BitClear, int16_t(at), uint8_t(mask), 0, 0, nullptr};
}

// The slot's flag := 0 when the check holds, 1 when it does not. A numeric
// check on a text that reads as no number is not judged (flag 0).
struct ToleranceRule {
    int16_t Slot = 0;
    Check Holds;
};

// Rules that apply when every check of When holds.
struct ToleranceSet {
    std::vector<Check> When;
    std::vector<ToleranceRule> Rules;
};

// After each decoded answer 61 Lid: flags 0 .. Cleared - 1 := 0, then every set
// whose condition holds, in order; a later set overwrites the flags of its
// slots. A table without sets writes no flag.
struct ToleranceTable {
    uint8_t Lid = 0x01;
    int Cleared = 0;
    std::vector<ToleranceSet> Sets;
};

// Applies the table to the value texts just decoded from p; flags has at least
// kParamSlots entries, values the texts of the slots.
void ApplyTolerance(const ToleranceTable& t, const Payload& p, const std::string* values, int valueCount,
                    int32_t* flags);

}  // namespace karvel
