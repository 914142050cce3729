/*
 * Builds the byte requests sent by the control buttons and track bars, formats the track bars'
 * labels, and turns the text of the hex request field into bytes. Every control request starts
 * with 0x30 and then the output byte. A trailing 06 01 or 06 00 switches the output on or off, a
 * lone 00 is the "Вернуть" request, and 07 or 08 carries a track bar position. ParseHexRequest
 * checks the whole text with HexFieldAccepts before HexToInt writes any byte.
 */
#include "vexlor/Commands.h"

#include <cmath>

#include "platform/text/numtext.h"

namespace vexlor {

const char* const kOddLengthMessage =
    "Строка должна содержать четное количество символов, т.к. в HEX представлении 1 байт "
    "записывается двумя символами!";
const char* const kBadHexMessage =
    "Строка должна содержать только шестнадцатеричные цифры (0-9, A-F)!";

std::vector<Bytes> ReturnControlRequests() {
    // The list holds the four injectors 01-04, both coil outputs 05 and 06, the toggles 09-0C and
    // the track bar outputs 41, 42 and 61, and each of them gets a return request.
    static const uint8_t kOutputs[13] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x09,
                                         0x0A, 0x0B, 0x0C, 0x41, 0x42, 0x61};
    std::vector<Bytes> out;
    for (uint8_t o : kOutputs) out.push_back({0x30, o, 0x00});
    return out;
}

Bytes InjectorOnRequest(int n) { return {0x30, uint8_t(n), 0x06, 0x01}; }

std::vector<Bytes> InjectorsOffRequests() {
    std::vector<Bytes> out;
    for (uint8_t n = 1; n <= 4; ++n) out.push_back({0x30, n, 0x06, 0x00});
    return out;
}

// Any pair other than 1 selects output 06.
Bytes CoilOnRequest(int pair) { return {0x30, uint8_t(pair == 1 ? 0x05 : 0x06), 0x06, 0x01}; }

std::vector<Bytes> CoilsOffRequests() { return {{0x30, 0x05, 0x06, 0x00}, {0x30, 0x06, 0x06, 0x00}}; }

Bytes ToggleRequest(uint8_t output, bool down) { return {0x30, output, 0x06, uint8_t(down ? 1 : 0)}; }

// The cast through int8_t keeps a negative position as its two's-complement byte, so -5 gives
// 0xFB.
Bytes CoTrackRequest(int position) { return {0x30, 0x61, 0x08, uint8_t(int8_t(position))}; }
Bytes IdlePositionTrackRequest(int position) { return {0x30, 0x41, 0x07, uint8_t(position)}; }
Bytes IdleSpeedTrackRequest(int position) { return {0x30, 0x42, 0x07, uint8_t(position)}; }

// Shows position/256 with a sign and eight decimals. For example, 5 gives "+0.01953125 (5)", and
// 128 gives "+0.5", which is padded to "+0.50000000 (128)". Zero gets a blank where the sign would
// stand.
std::string CoLabelText(int position) {
    std::string number;
    if (position == 0) {
        number = std::string(" 0") + plat::DecimalSeparator() + "00000000";
    } else {
        // position / 256 has at most eight decimals, so the general form is exact.
        number = plat::FormatGeneral(position / 256.0L, 15);
        if (position > 0) number = "+" + number;
        if (number.size() < 11) number.append(11 - number.size(), '0');
    }
    return number + " (" + plat::IntToStr(position) + ")";
}

std::string IdlePositionLabelText(int position) { return plat::IntToStr(position) + " шаг."; }
std::string IdleSpeedLabelText(int position) { return plat::IntToStr(position * 10) + " об\\мин"; }

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Letters up to Z get values past 15 and any other character gets 99, so HexToInt stops at the
// first character that is not a digit of its base.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

}  // namespace

bool HexFieldAccepts(const std::string& text) {
    if (int(text.size()) > kHexFieldMax) return false;
    for (char c : text)
        if (!IsHexDigit(c)) return false;
    return true;
}

// Accumulates digits left to right and stops at the first one not valid in base. Only the low byte
// of the result is kept, so "7F" gives 127 and "1FF" gives 0xFF.
uint8_t HexToInt(const std::string& digits, int base) {
    unsigned v = 0;
    for (char c : digits) {
        const int d = DigitValue(c);
        if (d >= base) break;
        v = v * unsigned(base) + unsigned(d);
    }
    return uint8_t(v);
}

// Checks run in this order: empty, then characters, then odd length. An over-long text is reported
// as BadCharacters because HexFieldAccepts refuses it. *request is cleared and filled only when
// all checks pass, so "3001" gives 30 01 and a failing text leaves it as it was.
HexRequestResult ParseHexRequest(const std::string& text, Bytes* request) {
    if (text.empty()) return HexRequestResult::Empty;
    if (!HexFieldAccepts(text)) return HexRequestResult::BadCharacters;
    if (text.size() % 2 != 0) return HexRequestResult::OddLength;
    request->clear();
    for (size_t i = 0; i < text.size(); i += 2) request->push_back(HexToInt(text.substr(i, 2), 16));
    return HexRequestResult::Ok;
}

}  // namespace vexlor
