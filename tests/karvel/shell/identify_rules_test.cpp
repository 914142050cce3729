// The identification answer rules, by table: every rule of the engine type,
// the records of the other units, negative answers and the log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "karvel/shell/identify_rules.h"
#include "platform/text/cp1251.h"

using namespace karvel;

namespace {

using Bytes = std::vector<uint8_t>;
using Labels = std::vector<std::pair<IdLabel, std::string>>;
using Buttons = std::vector<std::pair<IdButton, bool>>;

// Copies the string's bytes unchanged, so a string already converted by Utf8ToCp1251 reaches the
// decoder as CP1251 bytes.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs of 'x' match the filler that Record writes, so an expected label can spell out the filler
// around the bytes a case sets.
std::string X(size_t n) { return std::string(n, 'x'); }

// Takes the head by value and appends the tail. It is used to put a service id and local id in
// front of a text.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An answer frame from source to the tester: short form up to 63 data bytes,
// else the form with a separate length byte.
Bytes Answer(uint8_t source, const Bytes& data) {
    // The layout is format byte, receiver F1 (the tester), source, an optional length byte, the
    // data, and then the checksum.
    Bytes f;
    // At 63 bytes or fewer, the length goes into the format byte: for example 5A 9A plus the
    // five-byte text "J4103" is 7 bytes, giving 87 F1 10.
    if (data.size() <= 63) {
        f = {uint8_t(0x80 + data.size()), 0xF1, source};
    } else {
        // Above 63 bytes the format byte is a bare 0x80 and the length follows the source:
        // LogLines sends 70 bytes, giving 80 F1 10 46.
        f = {0x80, 0xF1, source, uint8_t(data.size())};
    }
    f.insert(f.end(), data.begin(), data.end());
    // The checksum is the sum of every byte before it, modulo 256. For example, 82 10 f1 1a 90
    // sums to 0x22D, so the checksum is 2d.
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

// Always uses the short form, addressed to the target from F1. Every request here carries two data
// bytes.
Bytes Request(uint8_t target, const Bytes& data) {
    Bytes f{uint8_t(0x80 + data.size()), target, 0xF1};
    f.insert(f.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

// Pairs the answer with a 1A 80 request to the same target. The state is fresh except for label22,
// which stands for the airbag label shown before this answer.
IdentifyResult Decode(uint8_t target, const Bytes& answerFrame, const std::string& label22 = {}) {
    const Bytes req = Request(target, {0x1A, 0x80});
    IdentifyState st;
    st.label22 = label22;
    return DecodeEquipment(target, answerFrame.data(), answerFrame.size(), req.data(), req.size(), st);
}

// A record of n bytes from D[2] on, all 'x' but the bytes set.
Bytes Record(uint8_t sid, uint8_t lid, size_t n, std::vector<std::pair<size_t, uint8_t>> set) {
    // Indexes count from the start of the data, so the first filler byte is D[2]. Record(0x5A,
    // 0x80, 40, {{34, '1'}}) is 42 bytes with '1' at D[34]. Unlike steeringtest::Record, the
    // filler is 'x' and an index past the end throws std::out_of_range.
    Bytes d{sid, lid};
    d.resize(2 + n, 'x');
    for (auto [at, v] : set) d.at(at) = v;
    return d;
}

}  // namespace

// Each text is answered as record 5A 9A. Label14 always shows the text itself, and Label11 is
// expected only where a case names one.
TEST(IdentifyRules, EngineTypeFromTheSoftwareText) {
    const auto on = Buttons{{IdButton::SpeedButton7, true}};
    const auto off = Buttons{{IdButton::SpeedButton7, false}};
    struct Case {
        const char* text;       // T, the text from D[2]
        const char* label11;    // nullptr: Label11 not written
        // An empty list means SpeedButton7 is not touched. off means it is written as disabled.
        Buttons buttons;
        // The engine type number is compared as DecodeEquipment reports it. It is 0 wherever a
        // case expects no type.
        int ecuType;
    } cases[] = {
        {"J4103", "Январь 4 EURO2", on, 0},
        {"J4107", "Январь 4 R83", on, 0},
        {"J5050", "Январь 5 EURO2", on, 8},
        {"J5130", "Январь 5 R83", on, 7},
        {"J5026", "Январь 5 R83", on, 7},
        {"J5999", nullptr, on, 0},
        {"J6103", nullptr, {}, 0},
        {"V0003", "VS5.1 EURO2 (Ителма)", on, 12},
        {"V1226", "VS5.1 R83 (Ителма)", on, 11},
        {"M1103", "М1.5.4 EURO2", on, 2},
        {"M1107", "М1.5.4 R83", on, 1},
        {"M7050", "MP7.0 EURO2", on, 4},
        {"M7107", "MP7.0 R83", on, 3},
        {"M3103", nullptr, on, 0},
        {"A203E", "Январь 7.2 EURO2 (АВТЭЛ)", on, 9},
        {"A218E", "Январь 7.2 EURO3 (АВТЭЛ)", on, 0},
        {"A274D", "Январь 7.2 EURO4 (АВТЭЛ)", on, 0},
        {"A2999", nullptr, on, 0},
        {"A3000", "M73 EURO3 (АВТЭЛ)", on, 13},
        {"A9000", "Тип ЭБУ не определен", off, 0},
        {"B126E", "Bosch 7.9.7 EURO2", on, 5},
        {"B122H", "Bosch 7.9.7 EURO3", on, 6},
        {"B174D", "Bosch 7.9.7 EURO4", on, 6},
        {"B5000", "Bosch ME17.9.7", on, 10},
        {"B7000", "Тип ЭБУ не определен", off, 0},
        {"20XC052S", "Bosch 7.9.7 EURO2", on, 5},
        {"20YB072S", "Bosch 7.9.7 EURO3", on, 6},
        {"20YC041S", "Bosch 7.9.7 EURO4", on, 6},
        {"20ZZ000S", nullptr, on, 0},
        {"30XCO305", "Bosch 7.9.7 EURO2", on, 5},
        {"30XCO3051", nullptr, on, 0},   // longer than the text compared
        {"30XC0305", nullptr, on, 0},    // digit zero, not the letter O
        {"I218E04170", "Январь 7.2 EURO3 (Ителма)", on, 0},
        {"I274D", "Январь 7.2 EURO3 (Ителма)", on, 0},
        {"I233L", "Январь 7.2 EURO2 (Ителма)", on, 9},
        {"I222H", "Январь 7.2 EURO3 (Ителма)", on, 0},   // in I2 and E3: E3 comes later
        {"I3000", "M73 EURO3 (Ителма)", on, 13},
        {"I4000", "M74 (Ителма)", on, 14},
        {"I5000", "Тип ЭБУ не определен", off, 0},
        {"X1000", "Тип ЭБУ не определен", off, 0},
    };
    // Both engine addresses must give the same result. The answer's source always equals the
    // target the request went to.
    for (uint8_t target : {0x10, 0x11}) {
        for (const Case& c : cases) {
            const auto r = Decode(target, Answer(target, Cat({0x5A, 0x9A}, Text(c.text))));
            Labels want{{IdLabel::Label14, c.text}};
            if (c.label11) want.emplace_back(IdLabel::Label11, c.label11);
            EXPECT_TRUE(r.accepted) << c.text;
            EXPECT_EQ(r.labels, want) << c.text;
            EXPECT_EQ(r.buttons, c.buttons) << c.text;
            EXPECT_EQ(r.ecuType, c.ecuType) << c.text;
            // A positive answer puts nothing into status panel 1.
            EXPECT_TRUE(r.status1.empty()) << c.text;
        }
    }
}

TEST(IdentifyRules, RecordsOfTheUnits) {
    // The vehicle name is sent as CP1251 bytes, and Label9 is expected back in UTF-8.
    const std::string cp = plat::Utf8ToCp1251("ВАЗ 2112");
    struct Case {
        const char* name;
        uint8_t target;
        Bytes data;
        std::string label22;   // the airbag label before the answer
        // Order and repeats are compared. For the airbag unit, Label34 is written twice: first as
        // a digit string from D[2] on, then as the part number.
        Labels labels;
        Buttons buttons;
    } cases[] = {
        // Engine identification records.
        {"model", 0x10, Cat({0x5A, 0x90}, Text("XTA21124")), {}, {{IdLabel::Label16, "XTA21124"}}, {}},
        {"serial", 0x11, Cat({0x5A, 0x91}, Text("2112-1411020")), {}, {{IdLabel::Label12, "2112-1411020"}}, {}},
        {"vehicle in CP1251", 0x10, Cat({0x5A, 0x97}, Text(cp)), {}, {{IdLabel::Label9, "ВАЗ 2112"}}, {}},
        {"control characters escaped", 0x10, Cat({0x5A, 0x91}, Text("AB\x01\x1b" "C")), {},
         {{IdLabel::Label12, "AB\\x01\\x1BC"}}, {}},
        {"other engine record", 0x10, Cat({0x5A, 0x80}, Text("ABC")), {}, {}, {}},
        {"immobilizer active", 0x10, {0x61, 0xA0, 0x00, 0x00, 0x7F}, {}, {{IdLabel::Label29, "Активирован"}}, {}},
        {"immobilizer not active", 0x11, {0x61, 0xA0, 0x00, 0x00, 0x80}, {}, {{IdLabel::Label29, "Не активирован"}}, {}},
        // Body electronics identifiers.
        {"C0: 7 bytes", 0xC0, Cat({0x5A, 0x80}, Text("21903806010")), {}, {{IdLabel::Label30, "2190380"}}, {}},
        {"A0: 7 bytes", 0xA0, Cat({0x5A, 0x80}, Text("1118")), {}, {{IdLabel::Label30, "1118"}}, {}},
        {"C0: other record", 0xC0, Cat({0x5A, 0x91}, Text("21903806010")), {}, {}, {}},
        {"41: 16 bytes from D[21]", 0x41, Record(0x5A, 0x80, 40, {{21, 'P'}, {36, 'Q'}, {37, 'R'}}), {},
         {{IdLabel::Label30, "P" + X(14) + "Q"}}, {}},
        // Climate control.
        {"climate 11", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x11}}), {},
         {{IdLabel::Label31, "21102-8121020"}, {IdLabel::Label19, "Климат"}}, {}},
        {"climate 15", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x15}}), {},
         {{IdLabel::Label31, "21102-8121020"}, {IdLabel::Label19, "Климат"}}, {}},
        {"climate 1F", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x1F}}), {},
         {{IdLabel::Label31, "21103-8121020"}, {IdLabel::Label19, "Климат"}}, {}},
        {"climate 65", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x65}}), {},
         {{IdLabel::Label31, "2110-8121020"}, {IdLabel::Label19, "Климат"}}, {}},
        {"climate B5", 0xB1, Record(0x5A, 0x80, 20, {{4, 0xB5}}), {},
         {{IdLabel::Label31, "11186-8121020"}, {IdLabel::Label19, "Климат Panasonic"}}, {}},
        {"heater 4E", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x4E}}), {},
         {{IdLabel::Label31, "2170-8128020"}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"heater 6C", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x6C}}), {},
         {{IdLabel::Label31, "2110-8128020"}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"heater 76", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x76}}), {},
         {{IdLabel::Label31, "2111-8128020"}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"heater 78", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x78}}), {},
         {{IdLabel::Label31, "21703-8128020"}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"heater EE", 0xB1, Record(0x5A, 0x80, 20, {{4, 0xEE}}), {},
         {{IdLabel::Label31, "2123-8128020"}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"00, climate", 0xB1, Record(0x5A, 0x80, 30, {{4, 0}, {10, 'N'}, {19, '1'}, {27, 0}}), {},
         {{IdLabel::Label31, "N" + X(8) + "1" + X(7)}, {IdLabel::Label19, "Климат"}}, {}},
        {"00, heater", 0xB1, Record(0x5A, 0x80, 30, {{4, 0}, {10, 'N'}, {19, '2'}, {27, 0}}), {},
         {{IdLabel::Label31, "N" + X(8) + "2" + X(7)}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"short record reads zeros", 0xB1, {0x5A, 0x80, 0x01}, {},
         {{IdLabel::Label31, ""}, {IdLabel::Label19, "Отопитель"}}, {}},
        {"unknown climate", 0xB1, Record(0x5A, 0x80, 20, {{4, 0x42}}), {},
         {{IdLabel::Label19, "Тип неизвестен"}}, {}},
        // Power steering.
        {"steering D34 1", 0x30, Record(0x5A, 0x80, 40, {{19, 'S'}, {34, '1'}}), {},
         {{IdLabel::Label32, "S" + X(14) + "1"}, {IdLabel::Label20, "ЭУРУ (Калуга)"}},
         {{IdButton::SpeedButton10, true}}},
        {"steering D34 2", 0x60, Record(0x5A, 0x80, 40, {{34, '2'}}), {},
         {{IdLabel::Label32, X(15) + "2"}, {IdLabel::Label20, "ЭМУР (Калуга)"}},
         {{IdButton::SpeedButton10, true}}},
        {"steering D34 0", 0x30, Record(0x5A, 0x80, 40, {{34, '0'}}), {},
         {{IdLabel::Label32, X(15) + "0"}, {IdLabel::Label20, "ЭУРУ (Махачкала/ДААЗ)"}},
         {{IdButton::SpeedButton10, true}}},
        {"steering D33 2", 0x30, Record(0x5A, 0x80, 40, {{33, '2'}}), {},
         {{IdLabel::Label32, X(14) + "2x"}, {IdLabel::Label20, "ЭМУР (Калуга)"}},
         {{IdButton::SpeedButton10, true}}},
        {"steering unknown", 0x60, Record(0x5A, 0x80, 40, {}), {},
         {{IdLabel::Label32, X(16)}, {IdLabel::Label20, "Тип неизвестен"}}, {}},
        {"MANDO", 0x04, Record(0x61, 0x80, 20, {{17, '4'}}), {},
         {{IdLabel::Label32, X(15) + "4"}, {IdLabel::Label20, "ЭМУР MANDO (Корея)"}},
         {{IdButton::SpeedButton10, true}}},
        {"04 not MANDO", 0x04, Record(0x61, 0x80, 20, {{17, '5'}}), {},
         {{IdLabel::Label32, X(15) + "5"}, {IdLabel::Label20, "Тип неизвестен"}}, {}},
        // ABS.
        {"ABS at 22", 0x22, Record(0x5A, 0x80, 25, {{14, 'Z'}, {15, 'A'}, {20, 'F'}}), {},
         {{IdLabel::Label33, X(12) + "Z"}, {IdLabel::Label21, "AxxxxF"}}, {}},
        {"ABS other record", 0x22, Record(0x5A, 0x81, 25, {}), {}, {{IdLabel::Label21, "Тип неизвестен"}}, {}},
        {"ABS at 1F shows nothing", 0x1F, Record(0x5A, 0x80, 25, {}), {}, {}, {}},
        // Airbag unit.
        {"airbag 1118 one channel", 0x2C, Record(0x61, 0x80, 25, {{2, 0x11}, {3, 0x83}, {4, 0x82}, {5, 0x40}, {6, 0x10}, {24, 1}}), {},
         {{IdLabel::Label34, "1183824010"}, {IdLabel::Label22, "1 канал (1 ПБ)"}, {IdLabel::Label34, "1118-3824010-01"}},
         {{IdButton::SpeedButton12, true}}},
        {"airbag 1118 four channels", 0x2C, Record(0x61, 0x80, 25, {{2, 0x11}, {3, 0x83}, {4, 0x82}, {5, 0x40}, {6, 0x10}, {24, 4}}), {},
         {{IdLabel::Label34, "1183824010"}, {IdLabel::Label22, "4 канала (2 ПБ)"}, {IdLabel::Label34, "1118-3824010-11"}},
         {{IdButton::SpeedButton12, true}}},
        {"airbag 2170 one channel", 0x2C, Record(0x61, 0x80, 25, {{2, 0x21}, {3, 0x70}, {4, 0x38}, {5, 0x24}, {6, 0x01}, {24, 1}}), {},
         {{IdLabel::Label34, "2170382401"}, {IdLabel::Label22, "1 канал (1 ПБ)"}, {IdLabel::Label34, "2170-3824010-01"}},
         {{IdButton::SpeedButton12, true}}},
        {"airbag 2170 four channels", 0x2C, Record(0x61, 0x80, 25, {{2, 0x21}, {3, 0x70}, {4, 0x38}, {5, 0x24}, {6, 0x01}, {24, 4}}), {},
         {{IdLabel::Label34, "2170382401"}, {IdLabel::Label22, "4 канала (2 ПБ)"}, {IdLabel::Label34, "2170-3824010-11"}},
         {{IdButton::SpeedButton12, true}}},
        {"airbag: label as it read before", 0x2C, Record(0x61, 0x80, 25, {{2, 0x21}, {3, 0x70}, {4, 0x38}, {5, 0x24}, {6, 0x01}, {24, 7}}),
         "1 канал (1 ПБ)",
         {{IdLabel::Label34, "2170382401"}, {IdLabel::Label34, "2170-3824010-01"}},
         {{IdButton::SpeedButton12, true}}},
        {"airbag unknown", 0x2C, Record(0x61, 0x80, 25, {{2, 0x99}, {24, 4}}), {},
         {{IdLabel::Label34, "9978787878"}, {IdLabel::Label22, "4 канала (2 ПБ)"}, {IdLabel::Label22, "Тип неизвестен"}}, {}},
        {"positive stopCommunication", 0x2C, {0xC2}, {}, {}, {}},
    };
    // Each case is decoded with its own earlier airbag label. None of these answers is a positive
    // startCommunication, so connected must stay false even for the C2 answer.
    for (const Case& c : cases) {
        const auto r = Decode(c.target, Answer(c.target, c.data), c.label22);
        EXPECT_TRUE(r.accepted) << c.name;
        EXPECT_EQ(r.labels, c.labels) << c.name;
        EXPECT_EQ(r.buttons, c.buttons) << c.name;
        EXPECT_TRUE(r.status1.empty()) << c.name;
        EXPECT_FALSE(r.connected) << c.name;
    }
}

TEST(IdentifyRules, AcceptanceNegativeAnswersAndPending) {
    // Only answers to the tester from a listed source count.
    for (uint8_t source : {0x10, 0x11, 0xC0, 0x1F, 0x04, 0x30, 0x60, 0xB1, 0x2C, 0x41, 0x22, 0xA0})
        EXPECT_TRUE(Decode(0x10, Answer(source, {0xC2})).accepted) << int(source);
    // Sources outside the listed ones are refused even with a valid engine text. When refused,
    // nothing is logged and no label is written.
    for (uint8_t source : {0xA1, 0x12, 0x00}) {
        const auto r = Decode(0x10, Answer(source, Cat({0x5A, 0x9A}, Text("I3000"))));
        EXPECT_FALSE(r.accepted);
        EXPECT_TRUE(r.log.empty());
        EXPECT_TRUE(r.labels.empty());
    }
    // Only the receiver byte changes, from the tester's F1 to F0, so the frame is no longer
    // addressed to the tester.
    Bytes foreign = Answer(0x10, Cat({0x5A, 0x9A}, Text("I3000")));
    foreign[1] = 0xF0;
    EXPECT_FALSE(Decode(0x10, foreign).accepted);

    // A negative answer: its text in status panel 1, no label.
    auto r = Decode(0x10, Answer(0x10, {0x7F, 0x1A, 0x12}));
    // 7F 1A 12 is a negative answer to service 1A with code 12. The code's name goes to status
    // panel 1 as "ERROR 12: …".
    EXPECT_EQ(r.status1, std::vector<std::string>{"ERROR 12: subFunctionNotSupported-invalidFormat"});
    EXPECT_TRUE(r.labels.empty());

    // A positive startCommunication answer connects.
    EXPECT_TRUE(Decode(0xB1, Answer(0xB1, {0xC1, 0xEF, 0x8F})).connected);

    // responsePending frames left in front are shown and dropped.
    r = Decode(0x10, Cat(Answer(0x10, {0x7F, 0x1A, 0x78}), Answer(0x10, Cat({0x5A, 0x91}, Text("N1")))));
    // Two frames share one buffer: a responsePending (code 78) and then a positive answer. The
    // pending text shows in panel 1, and the label comes from the second frame, so the decoder
    // must step over the first frame by its length.
    EXPECT_EQ(r.status1, std::vector<std::string>{"ERROR 78: reqCorrectlyRcvd-RspPending"});
    EXPECT_EQ(r.labels, (Labels{{IdLabel::Label12, "N1"}}));
}

TEST(IdentifyRules, LogLines) {
    // The request 1A 90 to 0x10 and a negative answer with its code as text.
    const Bytes req = Request(0x10, {0x1A, 0x90});
    const Bytes ans = Answer(0x10, {0x7F, 0x1A, 0x12});
    // An empty state here, because no airbag label is involved.
    auto r = DecodeEquipment(0x10, ans.data(), ans.size(), req.data(), req.size(), {});
    // Each byte is printed as two lowercase hex digits and a space, checksum included: the request
    // sums to 2d and the answer (83 f1 10 7f 1a 12) to 2f. After the answer come a tab and the
    // data from D[2] on as raw characters, here the single byte 0x12.
    EXPECT_EQ(r.log, plat::Utf8ToCp1251("Запрос:\t82 10 f1 1a 90 2d \nОтвет:\t83 f1 10 7f 1a 12 ") +
                         "2f \t\x12\n\n");

    // A text ends at its first zero; at most data length - 2 characters.
    const Bytes withZero = Answer(0x10, {0x5A, 0x91, 'A', 'B', 0x00, 'C'});
    // Data 5A 91 'A' 'B' 00 'C' logs only "AB", because the text stops at the zero byte.
    r = DecodeEquipment(0x10, withZero.data(), withZero.size(), req.data(), req.size(), {});
    EXPECT_NE(r.log.find("\tAB\n\n"), std::string::npos) << r.log;

    // The form with a separate length byte logs that byte too.
    Bytes big = {0x5A, 0x9A};
    // 70 data bytes (5A 9A and 68 'D') are past the short form's 63, so the long form is used.
    big.resize(70, 'D');
    const Bytes longForm = Answer(0x10, big);
    // Checks that the long form was really built, so the line comparison below tests the length
    // byte.
    ASSERT_EQ(longForm[0], 0x80);
    r = DecodeEquipment(0x10, longForm.data(), longForm.size(), req.data(), req.size(), {});
    // The answer line is everything after the request line's newline.
    const std::string answerLine = r.log.substr(r.log.find('\n') + 1);
    EXPECT_EQ(answerLine.find(plat::Utf8ToCp1251("Ответ:\t80 f1 10 46 5a 9a 44 ")), 0u);
    // The expected hex is built from every byte of the frame, so the length byte 46 must appear in
    // the log. The text is the 68 'D' bytes, which is the data length minus 2.
    EXPECT_EQ(answerLine, plat::Utf8ToCp1251("Ответ:\t") + [&] {
        std::string h;
        static const char d[] = "0123456789abcdef";
        for (uint8_t b : longForm) { h += d[b >> 4]; h += d[b & 15]; h += ' '; }
        return h;
    }() + "\t" + std::string(68, 'D') + "\n\n");
}
