// The one evaluator of value rows and tolerance tables.
#include "karvel/engine_decoder/EngineRows.h"

#include <cmath>
#include <cstdio>

#include "platform/text/numtext.h"

namespace karvel {
namespace {

long double Raw(const Source& s, const Payload& p) {
    switch (s.Kind) {
    case SourceKind::None: return 0;
    case SourceKind::U8: return p[s.A];
    case SourceKind::S8: return p.Signed(s.A);
    case SourceKind::U16: return p.Word(s.A, s.B);
    case SourceKind::S16: return int16_t(uint16_t(p.Word(s.A, s.B)));
    case SourceKind::S32BE: return p.LongBE(s.A);
    case SourceKind::S32LE: return p.LongLE(s.A);
    case SourceKind::Bit: return (p[s.A] & s.Mask) != 0 ? 1 : 0;
    }
    return 0;
}

// The bytes in the order the row names them, as upper-case hex.
std::string HexBytes(const Source& s, const Payload& p) {
    uint8_t bytes[4];
    int n = 0;
    switch (s.Kind) {
    case SourceKind::U8:
    case SourceKind::S8:
    case SourceKind::Bit: bytes[n++] = p[s.A]; break;
    case SourceKind::U16:
    case SourceKind::S16:
        bytes[n++] = p[s.A];
        bytes[n++] = p[s.B];
        break;
    case SourceKind::S32BE:
        for (int k = 0; k < 4; ++k) bytes[n++] = p[s.A + k];
        break;
    case SourceKind::S32LE:
        for (int k = 3; k >= 0; --k) bytes[n++] = p[s.A + k];
        break;
    case SourceKind::None: break;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (int k = 0; k < n; ++k) {
        out += kDigits[bytes[k] >> 4];
        out += kDigits[bytes[k] & 15];
    }
    return out;
}

// The text of a slot read back as a number; false when it is none.
bool Number(const std::string* values, int count, int slot, long double* v) {
    return slot >= 0 && slot < count && plat::StrToFloatAny(values[slot], v);
}

enum class Verdict { Holds, Fails, Unknown };

Verdict Judge(const Check& c, const Payload& p, const std::string* values, int count) {
    long double v = 0;
    switch (c.Kind) {
    case CheckKind::Window:
        if (!Number(values, count, c.At, &v)) return Verdict::Unknown;
        return v >= c.Lo && v <= c.Hi ? Verdict::Holds : Verdict::Fails;
    case CheckKind::Equals:
        if (!Number(values, count, c.At, &v)) return Verdict::Unknown;
        return v == c.Lo ? Verdict::Holds : Verdict::Fails;
    case CheckKind::Text:
        if (c.At < 0 || c.At >= count || !c.Text) return Verdict::Unknown;
        return values[c.At] == c.Text ? Verdict::Holds : Verdict::Fails;
    case CheckKind::BitSet: return (p[c.At] & c.Mask) != 0 ? Verdict::Holds : Verdict::Fails;
    case CheckKind::BitClear: return (p[c.At] & c.Mask) == 0 ? Verdict::Holds : Verdict::Fails;
    }
    return Verdict::Unknown;
}

}  // namespace

std::string EvaluateRow(const ValueRow& row, const Payload& p) {
    const TextForm& t = row.Text;
    if (t.Kind == TextKind::Const) return t.First ? t.First : "";
    if (t.Kind == TextKind::Hex) return HexBytes(row.Src, p);
    long double v = Raw(row.Src, p);
    if (t.Kind == TextKind::Pair) return v != 0 ? t.First : t.Second;
    for (const Op& op : row.Math.Ops) {
        if (op.Kind == OpKind::ZeroAt && v == op.K) {
            v = 0;
            break;
        }
        switch (op.Kind) {
        case OpKind::None: break;
        case OpKind::Add: v += op.K; break;
        case OpKind::Mul: v *= op.K; break;
        case OpKind::Div: v /= op.K; break;
        case OpKind::Trunc: v = std::trunc(v); break;
        case OpKind::Into: v = op.K / v; break;
        case OpKind::ZeroAt: break;
        }
    }
    switch (t.Kind) {
    case TextKind::Int:
        // A zero divisor gives INF or NAN, shown as in the other number texts.
        if (!(std::fabs(v) < 0x1p63L)) return plat::FormatFixed(std::trunc(v), 18, 0);
        return plat::IntToStr(static_cast<long long>(std::trunc(v)));
    case TextKind::Fixed: return plat::FormatFixed(v, t.P, t.D);
    case TextKind::General: return plat::FormatGeneral(v, t.P);
    default: return {};
    }
}

void ApplyTolerance(const ToleranceTable& t, const Payload& p, const std::string* values, int valueCount,
                    int32_t* flags) {
    if (t.Sets.empty()) return;
    for (int i = 0; i < t.Cleared; ++i) flags[i] = 0;
    for (const ToleranceSet& set : t.Sets) {
        bool applies = true;
        for (const Check& c : set.When)
            if (Judge(c, p, values, valueCount) != Verdict::Holds) applies = false;
        if (!applies) continue;
        for (const ToleranceRule& r : set.Rules)
            if (r.Slot >= 0 && r.Slot < valueCount)
                flags[r.Slot] = Judge(r.Holds, p, values, valueCount) == Verdict::Fails ? 1 : 0;
    }
}

}  // namespace karvel
