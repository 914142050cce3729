/*
 * Turns one answer frame into form changes without touching the form. DecodeEquipment copies the
 * answer into a zero-padded buffer and drops leading responsePending frames. It keeps only frames
 * addressed to the tester from a listed source, and builds the log lines. Rules then dispatches on
 * the service id and the target address. It appends label texts, button states, status lines, the
 * connected flag and the engine type to the IdentifyResult, which the caller applies in order.
 * IdentifyState carries the one form value the airbag rules need.
 */
#include "karvel/shell/identify_rules.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/Error.h"
#include "platform/text/cp1251.h"

namespace karvel {

namespace {

constexpr size_t kBufferSize = 500;
// A responsePending frame is 7 bytes: format, two addresses, 0x7F, the service id, 0x78 and the
// checksum.
constexpr size_t kPendingLength = 7;

// Answer sources whose answers the identification takes.
constexpr uint8_t kSources[] = {0x10, 0x11, 0xC0, 0x1F, 0x04, 0x30, 0x60,
                                0xB1, 0x2C, 0x41, 0x22, 0xA0};

// Result texts of the engine controller row and their unit codes. "М" of
// "М1.5.4" is Cyrillic; "M" of "Mикас", "M73" and "M74" is Latin; "11ЕТ" and
// "11МТ" are Cyrillic.
struct EngineText {
    const char* text;
    int code;
};
// EngineTypeOfText needs an exact text match. Several texts share one code, and a text not listed,
// such as "Тип ЭБУ не определен", gives 0.
constexpr EngineText kEngineTable[] = {
    {"М1.5.4 R83", 1},
    {"М1.5.4 EURO2", 2},
    {"MP7.0 R83", 3},
    {"MP7.0 EURO2", 4},
    {"Bosch 7.9.7 EURO2", 5},
    {"Bosch 7.9.7 EURO3", 6},
    {"Bosch 7.9.7 EURO4", 6},
    {"Bosch ME17.9.7", 10},
    {"Январь 5 R83", 7},
    {"Январь 5 EURO2", 8},
    {"Январь 7.2 EURO2 (Ителма)", 9},
    {"Январь 7.2 EURO2 (АВТЭЛ)", 9},
    {"VS5.1 R83 (Ителма)", 11},
    {"VS5.1 EURO2 (Ителма)", 12},
    {"M73 EURO3 (Ителма)", 13},
    {"M73 EURO3 (АВТЭЛ)", 13},
    {"M74 (Ителма)", 14},
    {"ME17.9.7 GAZ/UAZ", 33},
    {"Mикас 11ЕТ", 32},
    {"Mикас 11МТ", 31},
    {"Mикас 11 EURO3", 30},
};

// Three-character software lists, compared at T[2].
constexpr const char* kListA2[] = {"03E", "04D", "05D", "26F", "01C", "03D"};
// In EngineType's lists(), a match in one of these family lists is overridden by a later match in
// kListE3, and both are overridden by "74D".
constexpr const char* kListB2[] = {"03E", "04D", "05D", "20E", "01C",
                                   "26F", "26E", "33E", "22H", "03D"};
constexpr const char* kListI2[] = {"03E", "04D", "05D", "20E", "01C", "26F",
                                   "26E", "33E", "22H", "03D", "33L"};
constexpr const char* kListE3[] = {"18E", "18D", "08D", "21E", "22H", "C02", "02C", "73D", "73C",
                                   "1KS", "3KS", "09D", "19D", "14E", "04C", "03C", "74C"};

// The answer's data copied into a zeroed buffer: D[0] service id, D[1] local
// identifier, D[2] on the record. Bytes past the data read 0.
class Data {
public:
    // A format byte of 0x80 puts the length in frame[3], with data from frame[4]. Otherwise the
    // length is the format less 0x80, with data from frame[3]. Example: format 0x85 gives 5 data
    // bytes at frame[3..7] and a FrameLength of 9, from format to checksum. A format below 0x80
    // gives length 0.
    Data(const uint8_t* frame, size_t frameBytes) {
        d_.fill(0);
        const uint8_t fmt = frame[0];
        size_t start = 3;
        if (fmt == 0x80) {
            length_ = frame[3];
            start = 4;
        } else {
            length_ = fmt > 0x80 ? fmt - 0x80 : 0;
        }
        // Only what the frame holds is copied; the rest stays 0.
        const size_t avail = frameBytes > start ? frameBytes - start : 0;
        // The copy is bounded by the declared length, the bytes actually received and the buffer.
        std::memcpy(d_.data(), frame + start, std::min({length_, avail, kBufferSize}));
        frameLength_ = std::min(length_ + start + 1, kBufferSize);
    }
    // Reads past the array give 0, so the rules can use fixed offsets such as D[34] on short
    // answers.
    uint8_t operator[](size_t i) const { return i < d_.size() ? d_[i] : 0; }
    size_t Length() const { return length_; }
    size_t FrameLength() const { return frameLength_; }   // format byte to checksum
    // k bytes from D[at] equal the characters of s.
    bool Is(size_t at, const char* s) const {
        const size_t k = std::strlen(s);
        if (at + k > d_.size()) return false;
        return std::memcmp(d_.data() + at, s, k) == 0;
    }
    // The bytes from D[at] up to the first zero, at most max of them.
    std::string_view Text(size_t at, size_t max = kBufferSize) const {
        if (at >= d_.size()) return {};
        size_t n = 0;
        while (at + n < d_.size() && n < max && d_[at + n] != 0) ++n;
        return std::string_view(reinterpret_cast<const char*>(d_.data() + at), n);
    }
private:
    // The 8 spare bytes keep comparisons that start near the data's end inside the array.
    std::array<uint8_t, kBufferSize + 8> d_{};   // room for the terminator compares
    size_t length_ = 0;
    size_t frameLength_ = 0;
};

// One instance serves one answer. It writes only into r_, and the caller applies the entries in
// order.
class Rules {
public:
    Rules(uint8_t target, const Data& d, const IdentifyState& s, IdentifyResult& r)
        : target_(target), d_(d), state_(s), r_(r) {}

    void Dispatch() {
        switch (d_[0]) {
        case 0x5A: Identification(); break;
        case 0x61: LocalIdentifier(); break;
        // D[1] is the rejected service and D[2] the code ErrorText turns into the status line.
        case 0x7F: r_.status1.push_back(ErrorText(d_[2])); break;
        case 0xC1: r_.connected = true; break;
        default: break;
        }
    }

private:
    void Label(IdLabel l, std::string utf8) { r_.labels.emplace_back(l, std::move(utf8)); }
    void DeviceLabel(IdLabel l, std::string_view bytes) {
        Label(l, plat::DeviceTextToUtf8(bytes));
    }
    void Button(IdButton b, bool on) { r_.buttons.emplace_back(b, on); }

    bool EngineTarget() const { return target_ == 0x10 || target_ == 0x11; }

    // The engine addresses are handled by local id; the other units need local id 0x80, except
    // 0x22, where any other id gives "Тип неизвестен".
    void Identification() {
        if (EngineTarget()) {
            switch (d_[1]) {
            case 0x90: DeviceLabel(IdLabel::Label16, d_.Text(2)); return;
            case 0x91: DeviceLabel(IdLabel::Label12, d_.Text(2)); return;
            case 0x97: DeviceLabel(IdLabel::Label9, d_.Text(2)); return;
            case 0x9A:
                DeviceLabel(IdLabel::Label14, d_.Text(2));
                EngineType();
                return;
            default: return;
            }
        }
        if ((target_ == 0xC0 || target_ == 0xA0) && d_[1] == 0x80) {
            DeviceLabel(IdLabel::Label30, d_.Text(2, 7));
        } else if (target_ == 0x41 && d_[1] == 0x80) {
            // The 0x41 record keeps its number further in, from D[21].
            DeviceLabel(IdLabel::Label30, d_.Text(21, 16));
        } else if (target_ == 0xB1 && d_[1] == 0x80) {
            Climate();
        } else if ((target_ == 0x30 || target_ == 0x60) && d_[1] == 0x80) {
            PowerSteering();
        } else if (target_ == 0x22) {
            if (d_[1] == 0x80) {
                DeviceLabel(IdLabel::Label33, d_.Text(2, 13));
                DeviceLabel(IdLabel::Label21, d_.Text(15, 6));
            } else {
                Label(IdLabel::Label21, "Тип неизвестен");
            }
        }
    }

    void LocalIdentifier() {
        if (EngineTarget() && d_[1] == 0xA0) {
            // Bit 7 of D[4] set means not activated: 0x80 gives "Не активирован", 0x7F gives
            // "Активирован".
            Label(IdLabel::Label29, (d_[4] & 0x80) ? "Не активирован" : "Активирован");
        } else if (target_ == 0x04 && d_[1] == 0x80) {
            DeviceLabel(IdLabel::Label32, d_.Text(2, 16));
            // D[17] is the last character of the 16-character text read from D[2].
            if (d_[17] == '4') {
                Label(IdLabel::Label20, "ЭМУР MANDO (Корея)");
                Button(IdButton::SpeedButton10, true);
            } else {
                Label(IdLabel::Label20, "Тип неизвестен");
            }
        } else if (target_ == 0x2C && d_[1] == 0x80) {
            Airbag();
        }
    }

    // D[34] is tried before D[33], and the first recognised digit wins. Example: D[34]='x',
    // D[33]='2' gives "ЭМУР (Калуга)". Only a recognised digit enables SpeedButton10.
    void PowerSteering() {
        DeviceLabel(IdLabel::Label32, d_.Text(19, 16));
        for (size_t at : {size_t(34), size_t(33)}) {
            const char* text = nullptr;
            switch (d_[at]) {
            case '1': text = "ЭУРУ (Калуга)"; break;
            case '2': text = "ЭМУР (Калуга)"; break;
            case '0': text = "ЭУРУ (Махачкала/ДААЗ)"; break;
            default: break;
            }
            if (text) {
                Label(IdLabel::Label20, text);
                Button(IdButton::SpeedButton10, true);
                return;
            }
        }
        Label(IdLabel::Label20, "Тип неизвестен");
    }

    void Climate() {
        struct Row {
            uint8_t code;
            const char* number;
            const char* kind;
        };
        static constexpr Row kRows[] = {
            {0x11, "21102-8121020", "Климат"},   {0x15, "21102-8121020", "Климат"},
            {0x1F, "21103-8121020", "Климат"},   {0x65, "2110-8121020", "Климат"},
            {0xB5, "11186-8121020", "Климат Panasonic"},
            {0x4E, "2170-8128020", "Отопитель"}, {0x6C, "2110-8128020", "Отопитель"},
            {0x76, "2111-8128020", "Отопитель"}, {0x78, "21703-8128020", "Отопитель"},
            {0xEE, "2123-8128020", "Отопитель"},
        };
        // The code in D[4] picks the part number and kind. A code of 0x00 reads both from the
        // record instead. Any other code writes only "Тип неизвестен", leaving Label31 as it was.
        const uint8_t code = d_[4];
        for (const Row& row : kRows) {
            if (row.code != code) continue;
            Label(IdLabel::Label31, row.number);
            Label(IdLabel::Label19, row.kind);
            return;
        }
        if (code == 0x00) {
            DeviceLabel(IdLabel::Label31, d_.Text(10, 17));
            Label(IdLabel::Label19, d_[19] == '1' ? "Климат" : "Отопитель");
            return;
        }
        Label(IdLabel::Label19, "Тип неизвестен");
    }

    void Airbag() {
        uint8_t id[5];
        // The hex text of the id bytes from D[2] is compared as text with the table numbers below.
        for (size_t i = 0; i < 5; ++i) id[i] = d_[2 + i];
        const std::string number = TCOMPortFunc::BytesToHex(id, 4);
        Label(IdLabel::Label34, number);
        // The pair is judged by the labels as they now read.
        std::string kind = state_.label22;
        // The kind is the form's current Label22 unless D[24] is 4 or 1. The number and the kind
        // must both match a row for the part number to replace the raw number in Label34.
        if (d_[24] == 4 || d_[24] == 1) {
            kind = d_[24] == 4 ? "4 канала (2 ПБ)" : "1 канал (1 ПБ)";
            Label(IdLabel::Label22, kind);
        }
        struct Row {
            const char* number;
            const char* kind;
            const char* part;
        };
        static constexpr Row kRows[] = {
            {"1183824010", "1 канал (1 ПБ)", "1118-3824010-01"},
            {"1183824010", "4 канала (2 ПБ)", "1118-3824010-11"},
            {"2170382401", "1 канал (1 ПБ)", "2170-3824010-01"},
            {"2170382401", "4 канала (2 ПБ)", "2170-3824010-11"},
        };
        for (const Row& row : kRows) {
            if (number == row.number && kind == row.kind) {
                Label(IdLabel::Label34, row.part);
                Button(IdButton::SpeedButton12, true);
                return;
            }
        }
        Label(IdLabel::Label22, "Тип неизвестен");
    }

    // Engine controller type from its software identification text T = D[2..].
    void EngineType() {
        constexpr size_t T = 2;
        auto at = [&](size_t j, const char* s) { return d_.Is(T + j, s); };
        auto inList = [&](const auto& list) {
            for (const char* s : list)
                if (at(2, s)) return true;
            return false;
        };
        // For example, T[3..4]="03" makes euro2 true, so 'J','5' gives "Январь 5 EURO2", code 8.
        // Neither flag leaves text empty.
        const bool euro2 = at(3, "03") || at(2, "05");
        const bool r83 = at(3, "07") || at(2, "13") || at(3, "26");
        std::string text;   // last match wins
        auto euroR83 = [&](const char* e2, const char* r) {
            if (euro2) text = e2;
            if (r83) text = r;
        };
        auto lists = [&](const auto& e2List, const char* e2, const char* e3, const char* e4) {
            if (inList(e2List)) text = e2;
            if (inList(kListE3)) text = e3;
            if (at(2, "74D")) text = e4;
        };
        bool enable = true;
        bool unknown = false;
        const uint8_t t0 = d_[T], t1 = d_[T + 1];
        // A 'J' with another second character returns before any Button entry. An 'M' with another
        // second character leaves text empty and enables the button.
        switch (t0) {
        case 'J':
            if (t1 == '4') euroR83("Январь 4 EURO2", "Январь 4 R83");
            else if (t1 == '5') euroR83("Январь 5 EURO2", "Январь 5 R83");
            else return;   // nothing written, the button as it was
            break;
        case 'V':
            euroR83("VS5.1 EURO2 (Ителма)", "VS5.1 R83 (Ителма)");
            break;
        case 'M':
            if (t1 == '1') euroR83("М1.5.4 EURO2", "М1.5.4 R83");
            else if (t1 == '7') euroR83("MP7.0 EURO2", "MP7.0 R83");
            break;
        case 'A':
            // Example: 'B','1' with T[2..4]="22H" matches both kListB2 and kListE3, so "Bosch
            // 7.9.7 EURO3" wins, which is code 6.
            if (t1 == '2')
                lists(kListA2, "Январь 7.2 EURO2 (АВТЭЛ)", "Январь 7.2 EURO3 (АВТЭЛ)",
                      "Январь 7.2 EURO4 (АВТЭЛ)");
            else if (t1 == '3') text = "M73 EURO3 (АВТЭЛ)";
            else unknown = true;
            break;
        case 'B':
            if (t1 == '1')
                lists(kListB2, "Bosch 7.9.7 EURO2", "Bosch 7.9.7 EURO3", "Bosch 7.9.7 EURO4");
            else if (t1 == '5') text = "Bosch ME17.9.7";
            else unknown = true;
            break;
        case '2':
            if (at(2, "XC052S")) text = "Bosch 7.9.7 EURO2";
            if (at(2, "YB072S")) text = "Bosch 7.9.7 EURO3";
            if (at(2, "YC041S")) text = "Bosch 7.9.7 EURO4";
            break;
        case '3':
            // The whole text from T[2]: the terminating zero is compared too.
            if (at(2, "XCO305") && d_[T + 8] == 0) text = "Bosch 7.9.7 EURO2";
            break;
        case 'I':
            if (t1 == '2')
                lists(kListI2, "Январь 7.2 EURO2 (Ителма)", "Январь 7.2 EURO3 (Ителма)",
                      "Январь 7.2 EURO3 (Ителма)");
            else if (t1 == '3') text = "M73 EURO3 (Ителма)";
            else if (t1 == '4') text = "M74 (Ителма)";
            else unknown = true;
            break;
        default:
            unknown = true;
            break;
        }
        if (unknown) {
            text = "Тип ЭБУ не определен";
            enable = false;
        }
        // An empty text leaves Label11 and ecuType as they were, while SpeedButton7 is still
        // enabled below.
        if (!text.empty()) {
            Label(IdLabel::Label11, text);
            r_.ecuType = EngineTypeOfText(text);
        }
        Button(IdButton::SpeedButton7, enable);
    }

    uint8_t target_;
    const Data& d_;
    const IdentifyState& state_;
    IdentifyResult& r_;
};

}  // namespace

int EngineTypeOfText(std::string_view utf8) {
    for (const EngineText& row : kEngineTable)
        if (utf8 == row.text) return row.code;
    return 0;
}

IdentifyResult DecodeEquipment(uint8_t target, const uint8_t* answer, size_t answerLength,
                               const uint8_t* request, size_t requestLength,
                               const IdentifyState& state) {
    IdentifyResult r;
    // Work on a zero-padded copy of the answer buffer.
    std::array<uint8_t, kBufferSize> buf{};
    size_t length = std::min(answerLength, kBufferSize);
    std::memcpy(buf.data(), answer, length);

    // responsePending frames left at the front are dropped.
    while (buf[3] == 0x7F && buf[5] == 0x78) {
        r.status1.push_back(ErrorText(0x78));
        std::memmove(buf.data(), buf.data() + kPendingLength, kBufferSize - kPendingLength);
        std::memset(buf.data() + kBufferSize - kPendingLength, 0, kPendingLength);
        length = length > kPendingLength ? length - kPendingLength : 0;
    }

    // The status lines from pending frames stay in the result even when the frame is not accepted
    // here.
    if (buf[1] != kTesterAddress ||
        std::find(std::begin(kSources), std::end(kSources), buf[2]) == std::end(kSources))
        return r;
    r.accepted = true;

    const Data d(buf.data(), length);

    // The log lines: the request frame, the answer frame and the answer's text.
    std::string& log = r.log;
    // The captions are converted to CP1251, while the device text further down goes in as
    // received; the caller writes the log as bytes.
    log += plat::Utf8ToCp1251("Запрос:\t");
    const size_t reqLen = std::min(requestLength, size_t(kRequestFrameSize));
    // Both hex lines take the frame length less one as their second argument; an empty request
    // leaves this line blank.
    if (reqLen > 0) log += TCOMPortFunc::BytesToHexSpaced(request, unsigned(reqLen - 1));
    log += "\n";
    log += plat::Utf8ToCp1251("Ответ:\t");
    log += TCOMPortFunc::BytesToHexSpaced(buf.data(), unsigned(d.FrameLength() - 1));
    log += "\t";
    // The text from D[2] is bounded by the data length less the service id and the local id; a
    // length of 2 or less gives nothing.
    log += d.Text(2, d.Length() > 2 ? d.Length() - 2 : 0);
    log += "\n\n";

    // The rules run last, so the log is built even when they write nothing.
    Rules(target, d, state, r).Dispatch();
    return r;
}

}  // namespace karvel
