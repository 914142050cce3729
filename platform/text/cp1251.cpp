// Windows code page 1251 <-> UTF-8.
//
// Bytes 0x00..0x7F are ASCII. The upper half comes from the table below.
// 0x98 has no character in the code page; it decodes to U+FFFD (the
// replacement character), and U+FFFD encodes to '?' like any other character
// without a CP1251 form.
#include "platform/text/cp1251.h"

#include <array>
#include <cstdint>

namespace plat {
namespace {

constexpr char32_t kUndefined = 0xFFFD;

constexpr std::array<char32_t, 128> kHigh = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    kUndefined, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0..0xFF: А..я
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

char32_t DecodeByte(uint8_t b) { return b < 0x80 ? char32_t(b) : kHigh[b - 0x80]; }

// Reads one UTF-8 sequence at s[i]; advances i. Malformed input (bad lead
// byte, missing continuation, overlong form, surrogate, beyond U+10FFFF)
// yields false and skips one byte.
bool NextCodePoint(std::string_view s, size_t& i, char32_t* cp) {
    const uint8_t b0 = uint8_t(s[i]);
    if (b0 < 0x80) {
        *cp = b0;
        ++i;
        return true;
    }
    int len;
    char32_t c, min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; min = 0x10000; }
    else { ++i; return false; }
    if (i + len > s.size()) { ++i; return false; }
    for (int k = 1; k < len; ++k) {
        const uint8_t b = uint8_t(s[i + k]);
        if ((b & 0xC0) != 0x80) { ++i; return false; }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++i; return false; }
    i += len;
    *cp = c;
    return true;
}

// The CP1251 byte of a character above 0x7F, or 0 when it has none.
int EncodeHigh(char32_t c) {
    if (c >= 0x0410 && c <= 0x044F) return 0xC0 + int(c - 0x0410);   // А..я, the common case
    for (int k = 0; k < 0x40; ++k)
        if (kHigh[k] == c && c != kUndefined) return 0x80 + k;
    return 0;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) AppendUtf8(out, DecodeByte(uint8_t(ch)));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8, bool* lossless) {
    std::string out;
    out.reserve(utf8.size());
    bool all = true;
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t c;
        if (!NextCodePoint(utf8, i, &c)) {
            out += '?';
            all = false;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        const int b = EncodeHigh(c);
        if (b == 0) {
            out += '?';
            all = false;
        } else {
            out += char(b);
        }
    }
    if (lossless) *lossless = all;
    return out;
}

std::string DeviceTextToUtf8(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const uint8_t b = uint8_t(ch);
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            AppendUtf8(out, DecodeByte(b));
        }
    }
    return out;
}

}  // namespace plat
