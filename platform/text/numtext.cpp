// Number texts. A value is first turned into 18 significant decimal digits
// (what the 80-bit extended type holds reliably); all further rounding is done
// on those digits, half away from zero, as the programs' own conversion did.
#include "platform/text/numtext.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace plat {
namespace {

constexpr int kMaxDigits = 18;

// A pinned decimal separator; 0 means none is pinned and the locale's is used.
std::atomic<char> gSeparator{0};

// |value| = 0.d1d2d3... * 10^exp; digits holds no leading zeros. Zero has
// empty digits.
struct Decimal {
    bool negative = false;
    std::string digits;
    // Decimal exponent: digits "15" with exp 3 stand for 0.15 × 10^3 = 150.
    int exp = 0;
};

Decimal ToDecimal(long double v) {
    Decimal d;
    d.negative = std::signbit(v);
    v = std::fabs(v);
    if (v == 0) return d;
    char buf[64];
    // %.17Le writes one digit, the point and 17 more (18 significant digits), then the exponent.
    std::snprintf(buf, sizeof buf, "%.*Le", kMaxDigits - 1, v);   // d.ddd...e+XX
    std::string s(buf);
    const size_t e = s.find('e');
    for (size_t i = 0; i < e; ++i)
        if (s[i] >= '0' && s[i] <= '9') d.digits += s[i];
    // The e-form has its point after the first digit and Decimal before it, so 1.5e+02 becomes exp
    // 3. Trailing zeros of the 18 digits stay until RoundTo drops them.
    d.exp = std::atoi(s.c_str() + e + 1) + 1;
    return d;
}

// Keeps the first n digits, rounding half away from zero, and drops trailing
// zeros. n == 0 rounds at the first digit (0.5 -> 1, 0.4 -> 0); n < 0 gives zero.
void RoundTo(Decimal& d, int n) {
    if (n < 0) d.digits.clear();
    if (d.digits.empty()) {
        d.exp = 0;
        return;
    }
    if (size_t(n) < d.digits.size()) {
        const bool up = d.digits[size_t(n)] >= '5';
        d.digits.resize(size_t(n));
        // Trailing 9s become 0; when all were 9 a leading 1 is added and exp grows: "999" exp 3
        // with n 2 gives "100" exp 4, trimmed to "1" exp 4, that is 1000.
        if (up) {
            int i = n - 1;
            while (i >= 0 && d.digits[size_t(i)] == '9') d.digits[size_t(i--)] = '0';
            if (i >= 0) {
                ++d.digits[size_t(i)];
            } else {
                d.digits.insert(d.digits.begin(), '1');
                ++d.exp;
            }
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    // n == 0 rounding down leaves no digits; exp is reset so that zero always has exp 0.
    if (d.digits.empty()) d.exp = 0;
}

std::string NonFinite(long double v) {
    // NaN gives "NAN" whatever its sign bit.
    if (std::isnan(v)) return "NAN";
    return v < 0 ? "-INF" : "INF";
}

// General form of already rounded digits.
std::string WriteGeneral(const Decimal& d, int precision) {
    if (d.digits.empty()) return "0";
    const char sep = DecimalSeparator();
    std::string out = d.negative ? "-" : "";
    const int x = d.exp - 1;   // exponent of the first digit
    // Scientific when the first digit lies at or past the precision or below 10^-4: "12345" exp 7
    // at precision 5 gives "1.2345E6"; "5" exp -4 gives "5E-5".
    if (x >= precision || x < -4) {
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += sep;
            out.append(d.digits, 1);
        }
        out += 'E';
        out += std::to_string(x);
        return out;
    }
    // Below 1, -exp zeros follow "0" and the separator: "5" exp -2 gives "0.005".
    if (d.exp <= 0) {
        out += '0';
        out += sep;
        out.append(size_t(-d.exp), '0');
        out += d.digits;
        return out;
    }
    // The first exp digits form the integer part, padded with zeros when they run out: "12" exp 4
    // gives "1200", "12345" exp 2 gives "12.345".
    const size_t intLen = size_t(d.exp);
    if (d.digits.size() <= intLen) {
        out += d.digits;
        out.append(intLen - d.digits.size(), '0');
    } else {
        out.append(d.digits, 0, intLen);
        out += sep;
        out.append(d.digits, intLen);
    }
    return out;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Only space and tab are trimmed, so both parsers refuse a text ending in a newline.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && IsBlank(s[a])) ++a;
    while (b > a && IsBlank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

}  // namespace

char DecimalSeparator() {
    const char set = gSeparator.load(std::memory_order_relaxed);
    if (set) return set;
    const lconv* lc = std::localeconv();
    // localeconv reads the current LC_NUMERIC; '.' when it gives no point.
    if (lc && lc->decimal_point && lc->decimal_point[0]) return lc->decimal_point[0];
    return '.';
}

void SetDecimalSeparator(char c) { gSeparator.store(c, std::memory_order_relaxed); }

std::string FormatFixed(long double v, int precision, int digits) {
    if (!std::isfinite(v)) return NonFinite(v);
    precision = Clamp(precision, 1, kMaxDigits);
    digits = Clamp(digits, 0, kMaxDigits);
    Decimal d = ToDecimal(v);
    // Digits are kept up to `digits` decimals but no more than precision: 3.14159 with 2 decimals
    // has exp 1, so 3 digits, "314". A negative count (0.0001 with 2 decimals, exp -3) gives zero.
    RoundTo(d, std::min(precision, d.exp + digits));
    if (d.digits.empty()) d.negative = false;   // no "-0.00"
    // Here the integer part alone has more than precision digits: 123456 at precision 3 rounds to
    // "123" exp 6 and is written "1.23E5".
    if (d.exp > precision) return WriteGeneral(d, precision);

    std::string out = d.negative ? "-" : "";
    if (d.exp <= 0) {
        out += '0';
    } else {
        const size_t intLen = size_t(d.exp);
        out.append(d.digits, 0, std::min(intLen, d.digits.size()));
        if (d.digits.size() < intLen) out.append(intLen - d.digits.size(), '0');
    }
    if (digits > 0) {
        std::string frac;
        if (!d.digits.empty()) {
            // Zeros between the separator and the first digit: "5" exp -1 gives "05" for 0.05.
            if (d.exp < 0) frac.append(size_t(-d.exp), '0');
            if (d.digits.size() > size_t(std::max(d.exp, 0)))
                frac.append(d.digits, size_t(std::max(d.exp, 0)));
        }
        // Rounding kept at most exp + digits digits, so frac is only ever padded: 2.5 with 3
        // decimals gives "2.500".
        frac.resize(size_t(digits), '0');
        out += DecimalSeparator();
        out += frac;
    }
    return out;
}

std::string FormatGeneral(long double v, int precision) {
    if (!std::isfinite(v)) return NonFinite(v);
    precision = Clamp(precision, 1, kMaxDigits);
    Decimal d = ToDecimal(v);
    RoundTo(d, precision);
    if (d.digits.empty()) return "0";
    return WriteGeneral(d, precision);
}

std::string IntToStr(long long v) { return std::to_string(v); }

bool StrToIntChecked(const std::string& s, long long* out) {
    const std::string t = Trim(s);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    bool hex = false;
    if (i < t.size() && t[i] == '$') {
        hex = true;
        ++i;
    }
    // Nothing after the sign or '$' (as in "", "-" or "$") is refused.
    if (i >= t.size()) return false;
    const unsigned base = hex ? 16 : 10;
    // Magnitude limit: |LLONG_MIN| for negatives, LLONG_MAX otherwise.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                 : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    unsigned long long value = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return false;
        // value * base + digit <= limit rearranged so that nothing overflows:
        // "-9223372036854775808" is taken, the same without '-' is refused.
        if (value > (limit - digit) / base) return false;
        value = value * base + digit;
    }
    if (out) {
        *out = negative ? static_cast<long long>(0ULL - value) : static_cast<long long>(value);
    }
    return true;
}

bool StrToFloatAny(const std::string& s, long double* out) {
    std::string t = Trim(s);
    // Check the form first: [sign] digits [sep digits] [e [sign] digits], at
    // least one mantissa digit; strtold alone would also take "inf", "0x1p3" etc.
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t mantissa = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissa;
    if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
        // Either separator becomes '.', so ".5", "5." and "1,5e3" (1500) all read.
        t[i++] = '.';
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++mantissa;
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t expDigits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;

    // Made once; the C locale reads '.' whatever locale the process has set.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    errno = 0;
    const long double v = strtold_l(t.c_str(), nullptr, cLocale);
    // Overflow to infinity is refused; an underflow still gives true with strtold's result.
    if (errno == ERANGE && std::isinf(v)) return false;
    if (out) *out = v;
    return true;
}

}  // namespace plat
