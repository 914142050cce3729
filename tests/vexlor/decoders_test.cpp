// Decoders of the controller's answers, the trouble-code list and the write
// requests of the identification fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "vexlor/Decoders.h"
#include "vexlor/DtcTable.h"

using namespace vexlor;

namespace {

// The decimal separator is set to ',' so the expected texts such as "14,7" hold on any machine.
// TearDown sets it back to 0 so later tests do not inherit it.
class Decoders : public ::testing::Test {
protected:
    void SetUp() override { plat::SetDecimalSeparator(','); }
    void TearDown() override { plat::SetDecimalSeparator(0); }
};

// An answer 61 01 with every byte chosen so that each row shows a distinct value.
Bytes EngineAnswer(bool oxygen) {
    // An answer with the sensor is two bytes longer, 36 against 34, and bit 0 of d[2] tells the
    // decoder which layout to read.
    Bytes d(oxygen ? 36 : 34, 0);
    d[0] = 0x61;
    d[1] = 0x01;
    d[2] = oxygen ? 0x01 : 0x00;
    d[10] = 130;        // 90 °C
    d[11] = 0x80;       // air/fuel 14.7, CO -128
    d[12] = 12;         // throttle %
    d[13] = 20;         // 800 rpm
    d[14] = 85;         // 850 rpm
    d[15] = 40;         // desired regulator steps
    d[16] = 38;         // current regulator steps
    d[17] = 0;          // correction 0.5
    d[18] = 0xF6;       // advance -5
    d[19] = 60;         // km/h
    d[20] = 0xA0;       // 13.2 V
    d[21] = 80;         // desired idle 800 rpm
    // W is where the two-byte fields begin. With the sensor, d[22] (voltage) and d[23] (status)
    // push them two bytes later.
    const int W = oxygen ? 24 : 22;
    if (oxygen) {
        d[22] = 128;    // 0.625 V
        d[23] = 0x03;   // ready, heating
    }
    // Stores a value low byte first. For example, 1280 becomes d[W+8] = 0x00 and d[W+9] = 0x05.
    auto word = [&](int k, int v) {
        d[size_t(k)] = uint8_t(v & 0xFF);
        d[size_t(k + 1)] = uint8_t(v >> 8);
    };
    // The expected rows imply the scales: 250 → 2 ms, 125 → 12.5 kg/h (÷10), 600 → 100 mg (÷6), 40
    // → 0.8 l/h (÷50) and 1280 → 10 l/100 km (÷128).
    word(W, 250);        // 2 ms
    word(W + 2, 125);    // 12.5 kg/h
    word(W + 4, 600);    // 100 mg
    word(W + 6, 40);     // 0.8 l/h
    word(W + 8, 1280);   // 10 l/100 km
    // The checksum bytes show in answer order as "AB 0C". The sample slot reads them low byte
    // first as 0x0CAB.
    d[size_t(W + 10)] = 0xAB;
    d[size_t(W + 11)] = 0x0C;
    return d;
}

// Later rows with the same key overwrite earlier ones. This lets a test look up single rows
// without depending on their order.
std::map<std::string, std::string> ToMap(const Rows& rows) {
    std::map<std::string, std::string> m;
    for (const Row& r : rows) m[r.key] = r.value;
    return m;
}

}  // namespace

// Row order is fixed. The oxygen voltage row comes after the supply voltage and before the
// two-byte fields, and it appears only when bit 0 of d[2] is set.
TEST_F(Decoders, EngineRowsShowEveryValueOfTheRecord) {
    for (bool oxygen : {false, true}) {
        const Bytes a = EngineAnswer(oxygen);
        EngineData e;
        ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
        // W must match the layout chosen by bit 0 of d[2].
        EXPECT_EQ(e.W, oxygen ? 24 : 22);
        const Rows rows = EngineRows(e);
        std::vector<Row> expected = {
            {"Температура ОЖ", "90 (C)"},
            {"Соотношение воздух\\топливо", "14,7   (-128)"},
            {"Положение дросельной заслонки", "12 (%)"},
            {"Обороты двигателя", "800 (об/мин)"},
            {"Обороты двигателя на холостом", "850 (об/мин)"},
            {"Желаемые обороты холостого хода", "800 (об/мин)"},
            {"Желаемое положение регулятора холостого хода", "40 (шагов)"},
            {"Текущее положение регулятора холостого хода", "38 (шагов)"},
            {"Коэффициент коррекции времени впрыска", "0,5"},
            {"Угол опережения зажигания", "-5 (гр.КВ)"},
            {"Скорость автомобиля", "60 (км/час)"},
            {"Напряжение бортсети", "13,2 (В)"},
        };
        if (oxygen) expected.push_back({"Напряжение на датчике кислорода", "0,625"});
        for (const Row& r : std::vector<Row>{{"Длительность импульса впрыска", "2 (мсек)"},
                                              {"Массовый расход воздуха", "12,5 (кг/час)"},
                                              {"Цикловой расход воздуха", "100 (мг/такт)"},
                                              {"Часовой расход топлива", "0,8 (л/час)"},
                                              {"Путевой расход топлива", "10 (л/100км)"},
                                              {"Контрольная сумма ПЗУ", "AB 0C"}})
            expected.push_back(r);
        EXPECT_EQ(rows, expected) << "oxygen " << oxygen;
    }
}

// Each case changes one byte of the answer without the sensor. The expected rows imply these
// rules: temperature is the byte minus 40 (0 → -40); advance is the signed byte times 0.5 (0xF6 =
// -10 → -5, 0x15 = 21 → 10.5); air/fuel is 7.35·(1 + v/128) with CO as the signed byte (0x7F →
// 14.642578125, CO 127); correction is 0.5 + v/256 (0xFF → 1.49609375).
TEST_F(Decoders, EngineValueEdgeCases) {
    struct Case {
        int byte;
        uint8_t value;
        const char* key;
        const char* shown;
    } cases[] = {
        {10, 0x00, "Температура ОЖ", "-40 (C)"},
        {18, 0xF6, "Угол опережения зажигания", "-5 (гр.КВ)"},
        {18, 0x15, "Угол опережения зажигания", "10,5 (гр.КВ)"},
        {20, 0xA0, "Напряжение бортсети", "13,2 (В)"},
        {11, 0x80, "Соотношение воздух\\топливо", "14,7   (-128)"},
        {11, 0x00, "Соотношение воздух\\топливо", "7,35   (0)"},
        {11, 0x7F, "Соотношение воздух\\топливо", "14,642578125   (127)"},
        {17, 0xFF, "Коэффициент коррекции времени впрыска", "1,49609375"},
    };
    for (const Case& c : cases) {
        Bytes a = EngineAnswer(false);
        a[size_t(c.byte)] = c.value;
        EngineData e;
        ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
        EXPECT_EQ(ToMap(EngineRows(e))[c.key], c.shown) << c.key << " " << int(c.value);
    }
}

// RecordLength must equal the full answer length for both layouts. One byte fewer, or a bare 61
// 01, must be refused rather than read past the end.
TEST_F(Decoders, ShortEngineAnswersAreRefused) {
    for (bool oxygen : {false, true}) {
        const Bytes a = EngineAnswer(oxygen);
        EngineData e;
        EXPECT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
        EXPECT_FALSE(ReadEngineData(a.data(), int(a.size()) - 1, &e));
        EXPECT_EQ(RecordLength(a.data(), int(a.size())), int(a.size()));
    }
    const uint8_t twoBytes[] = {0x61, 0x01};
    EngineData e;
    EXPECT_FALSE(ReadEngineData(twoBytes, 2, &e));
}

// The 19 slots come in a fixed order. Slot 4 holds the current regulator steps (38) and slot 15
// the desired ones (40). The last slot is 0 when there is no sensor.
TEST_F(Decoders, SampleSlotsAndFlagText) {
    for (bool oxygen : {false, true}) {
        Bytes a = EngineAnswer(oxygen);
        a[4] = 0b10100101;
        a[5] = 0b11000011;
        EngineData e;
        ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
        const EngineSample s = EngineSampleOf(e);
        const long double expected[kSampleSlots] = {
            90, 12, 800, 850, 38, 0.5L, 60, 2, 12.5L, 100, 0.8L, 10, 13.2L, -5, 14.7L, 40, 800,
            0x0CAB, oxygen ? 0.625L : 0};
        // A tolerance is used because values such as 13.2 and 0.8 are not exact in binary.
        for (int i = 0; i < kSampleSlots; ++i)
            EXPECT_NEAR(double(s.values[i]), double(expected[i]), 1e-9) << "slot " << i;
        // bits 0..7 of d[4], two oxygen bits (or "00"), bits 1..7 of d[5]
        EXPECT_EQ(s.flags, std::string("10100101") + (oxygen ? "11" : "00") + "1000011");
    }
}

// OR-ing 0x3E into d[2] sets bits 1 to 5 and keeps bit 0, so the oxygen flag still follows the
// layout.
TEST_F(Decoders, FlagTabsFollowTheOxygenSensor) {
    for (bool oxygen : {false, true}) {
        Bytes a = EngineAnswer(oxygen);
        a[2] |= 0x3E;   // every equipment bit of d[2]
        a[3] = 0x15;    // bits 0, 2, 4
        a[4] = 0x01;
        a[5] = 0x81;
        EngineData e;
        ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
        const auto eq = ToMap(EquipmentRows(e));
        // There are always 12 equipment rows. Only the oxygen sensor row changes with bit 0.
        EXPECT_EQ(eq.size(), 12u);
        EXPECT_EQ(eq.at("Датчик кислорода"), oxygen ? "Да" : "Нет");
        EXPECT_EQ(eq.at("Датчик фаз"), "Да");
        EXPECT_EQ(eq.at("Потенцеометр корректировки СО"), "Да");
        EXPECT_EQ(eq.at("Адаптация нуля дроселя"), "Нет");
        EXPECT_EQ(eq.at("Одновременный впрыск"), "Нет");

        const Rows flags = StateFlagRows(e);
        const auto f = ToMap(flags);
        // The state flag list changes with the sensor. The repeated idle measurement row shows
        // only without it; the readiness and heating rows show only with it, giving 17 rows
        // against 16.
        EXPECT_EQ(flags.size(), oxygen ? 17u : 16u);
        EXPECT_EQ(f.at("Признак выключения двигателя"), "Да");
        EXPECT_EQ(f.at("Признак текущего состояния датчика кислорода"), "Да");
        EXPECT_EQ(f.count("Признак повторного замера параметров холостого хода"), oxygen ? 0u : 1u);
        EXPECT_EQ(f.count("Флаг готовности датчика кислорода"), oxygen ? 1u : 0u);
        if (oxygen) {
            EXPECT_EQ(f.at("Флаг разрешения нагрева датчика кислорода"), "Да");
        }
    }
}

// Only set bits give rows, ordered by byte and then by bit. d[9] = 0x0E sets bits 1 to 3, yet only
// one row comes from it.
TEST_F(Decoders, ErrorFlagsListOnlySetBits) {
    Bytes a = EngineAnswer(false);
    a[6] = 0x81;   // Err60, Err67
    a[8] = 0x10;   // Err84
    a[9] = 0x0E;   // Err91; bits 2 and 3 are not shown
    EngineData e;
    ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
    const Rows rows = ErrorFlagRows(e);
    const Rows expected = {{"Err60", "Ошибка датчика синхронизации КВ"},
                           {"Err67", "Ошибка ПЗУ"},
                           {"Err84", "Высокий уровень сигнала с кислородного датчика"},
                           {"Err91", "Нет связи с иммобилизатором"}};
    EXPECT_EQ(rows, expected);
}

// The three values are the signed CO byte (0xFB → -5), the desired regulator steps from d[15] (40)
// and the raw desired idle byte d[21] (80, not 800 rpm).
TEST_F(Decoders, TrackBarValues) {
    Bytes a = EngineAnswer(false);
    a[11] = 0xFB;
    EngineData e;
    ASSERT_TRUE(ReadEngineData(a.data(), int(a.size()), &e));
    EXPECT_EQ(TrackBarValuesOf(e), (TrackBarValues{-5, 40, 80}));
}

TEST_F(Decoders, AdcRowsAndKnockGain) {
    // Only the low three bits choose the gain; the set high bits of 0xF8 must not change it. The
    // table is not in rising order: code 4 gives 8, after code 3 gives 32.
    const int gains[8] = {2, 4, 16, 32, 8, 16, 64, 128};
    for (int code = 0; code < 8; ++code) EXPECT_EQ(KnockGain(uint8_t(0xF8 | code)), gains[code]) << code;

    // Bytes 2 to 7 are the six ADC channels. Most are shown as v·5/256 volts, for example 128 →
    // 2,5, 64 → 1,25 and 16 → 0,3125. The supply voltage channel uses another scale (255 →
    // 1,42939453125). Bytes 8 to 11 are port bits.
    const uint8_t a[] = {0x61, 0x03, 128, 64, 0, 255, 32, 16, 0x82, 0x1A, 0x02, 0x04};
    const Rows rows = AdcRows(a, sizeof a);
    const Rows expected = {
        {"Код АЦП канала детонации", "2,5 (В)"},
        {"Код АЦП датчика температуры ОЖ", "1,25 (В)"},
        {"Код АЦП датчика массового расхода воздуха", "0 (В)"},
        {"Код АЦП напряжения бортсети", "1,42939453125 (В)"},
        {"Код АЦП потенциометра коррекции СО", "0,625 (В)"},
        {"Код АЦП датчика положения дросселя", "0,3125 (В)"},
        {"Порт 1: Управление интегратором канала детонации", "Да"},
        {"Порт 1: Управление реле вентилятора СО", "Да"},
        {"Порт 6: Коэффициента усиления канала детонации ", "16"},
        {"Порт 5: Управление реле бензонасоса", "Да"},
        {"Порт 5: Управление контрольной лампой", "Да"},
        {"Порт 5: Управление реле кондиционера", "Да"},
        {"Порт 8: Вход запроса кондиционера", "Нет"},
        {"Порт 8: Вход L-линии", "Да"},
    };
    EXPECT_EQ(rows, expected);
    // The rows need all 12 bytes; one short gives no rows at all.
    EXPECT_TRUE(AdcRows(a, sizeof a - 1).empty());
}

// Field A0 shows as hex. Fields A1 to A3 show as text with trailing blanks kept. Bytes above 0x7F
// are read in the code page, so 0xC2 0xC0 0xC7 comes out as UTF-8 Cyrillic.
TEST_F(Decoders, IdentificationFieldAnswers) {
    struct Case {
        Bytes answer;
        Row row;
    } cases[] = {
        {{0x61, 0xA0, 0x5A, 0x0F}, {"Статус иммобилизации", "5A 0F"}},
        {{0x61, 0xA1, 'X', 'T', 'A', '2', '1', '1', '2'}, {"Номер кузова   (ИЗМЕНИТЬ)", "XTA2112"}},
        {{0x61, 0xA2, '1', '2', '3', '4', '5', '6', ' '}, {"Номер двигателя   (ИЗМЕНИТЬ)", "123456 "}},
        {{0x61, 0xA3, '0', '1', '.', '0', '2', '.', '2', '0', '0', '5'},
         {"Производство авто   (ИЗМЕНИТЬ)", "01.02.2005"}},
        {{0x61, 0xA1, 0xC2, 0xC0, 0xC7, '2', '1', '1', '2'}, {"Номер кузова   (ИЗМЕНИТЬ)", "ВАЗ2112"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IdentFieldRows(c.answer.data(), int(c.answer.size())), Rows{c.row}) << c.row.key;
        // A truncated answer gives no row instead of a shorter value.
        EXPECT_TRUE(IdentFieldRows(c.answer.data(), int(c.answer.size()) - 1).empty()) << c.row.key;
    }
}

// After 58 and a count byte, each code takes three bytes: two code bytes printed as hex after "P",
// and a status byte. Status E0 is "Текущая", 20 is "Отложенная 1" and 60 is "Отложенная 2"; any
// other status is shown in hex, as 48. Only whole records within the answer are read, whatever the
// count says.
TEST_F(Decoders, TroubleCodeList) {
    struct Case {
        const char* name;
        Bytes answer;
        Rows rows;
    } cases[] = {
        {"two codes",
         {0x58, 0x02, 0x01, 0x02, 0xE0, 0x03, 0x00, 0x20},
         {{"P0102", "Низкий уровень выходного сигнала датчика расхода воздуха (Текущая)"},
          {"P0300", "Обнаружены случайные/множественные пропуски зажигания (Отложенная 1)"}}},
        {"status 60 and 48",
         {0x58, 0x02, 0x01, 0x71, 0x60, 0x06, 0x50, 0x48},
         {{"P0171", "Слишком бедная смесь (возможен подсос воздуха) (Отложенная 2)"},
          {"P0650", "Malfunction Indicator Lamp (MIL) Control Circuit Malfunction (48)"}}},
        {"unknown code", {0x58, 0x01, 0x01, 0x04, 0xE0}, {{"P0104", "Неизвестная ошибка (Текущая)"}}},
        {"hex letters", {0x58, 0x01, 0xAB, 0xCD, 0x20}, {{"PABCD", "Неизвестная ошибка (Отложенная 1)"}}},
        {"no codes", {0x58, 0x00}, {}},
        {"count beyond the answer", {0x58, 0x03, 0x01, 0x02, 0xE0, 0x03, 0x00}, {{"P0102", "Низкий уровень выходного сигнала датчика расхода воздуха (Текущая)"}}},
        {"count 255, no records", {0x58, 0xFF}, {}},
        {"only the count byte", {0x58}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DtcRows(c.answer.data(), int(c.answer.size())), c.rows) << c.name;
}

// The record is 5A 80 and then 95 bytes holding eight fields, at the given offsets and lengths.
TEST_F(Decoders, IdentificationRecord) {
    Bytes a(97, ' ');
    a[0] = 0x5A;
    a[1] = 0x80;
    const std::string fields[8] = {"XTA21120050123456", "1234567890123456", "2112-1411020",
                                   "J5V05L09", "2112 16V", "2112-01", "12.03.2004", "ID000001"};
    const int from[8] = {2, 21, 37, 47, 57, 72, 79, 89};
    const int len[8] = {19, 16, 10, 10, 15, 7, 10, 8};
    for (int i = 0; i < 8; ++i)
        std::copy_n(fields[i].begin(), std::min<size_t>(fields[i].size(), size_t(len[i])), a.begin() + from[i]);
    std::string firmware;
    const Rows rows = IdentificationRows(a.data(), int(a.size()), &firmware);
    ASSERT_EQ(rows.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // Keys come from IdentFieldNames in the same order as the fields.
        EXPECT_EQ(rows[size_t(i)].key, IdentFieldNames[i]);
        std::string want = fields[i].substr(0, size_t(len[i]));
        want.resize(size_t(len[i]), ' ');   // blanks kept as they stand
        EXPECT_EQ(rows[size_t(i)].value, want) << i;
    }
    // The firmware text is ", " followed by field 3 with its blanks, which is 10 characters.
    EXPECT_EQ(firmware, ", J5V05L09  ");
    // A record one byte short gives no rows.
    EXPECT_TRUE(IdentificationRows(a.data(), 96, &firmware).empty());
}

// A request is 3B, the field's id byte and the text converted to the code page, then padded with
// blanks up to the field's length. "ABC" becomes seven bytes for the body number, while the
// ten-digit date needs no padding.
TEST_F(Decoders, WriteRequests) {
    struct Case {
        const char* key;
        std::string text;
        bool ok;
        Bytes request;
        const char* error;
    } cases[] = {
        {"Номер кузова   (ИЗМЕНИТЬ)", "ABC", true, {0x3B, 0xA1, 'A', 'B', 'C', ' ', ' ', ' ', ' '}, ""},
        {"Производство авто   (ИЗМЕНИТЬ)", "0102200512", true,
         {0x3B, 0xA3, '0', '1', '0', '2', '2', '0', '0', '5', '1', '2'}, ""},
        // Cyrillic letters are one byte each in the controller's code page.
        {"Код запасных частей   (ИЗМЕНИТЬ)", "ВАЗ2112", true, {0x3B, 0x98, 0xC2, 0xC0, 0xC7, '2', '1', '1', '2'}, ""},
        {"VIN   (ИЗМЕНИТЬ)", std::string(20, 'X'), false, {}, "Длинна должна быть не более 19 символов!"},
        {"Номер двигателя   (ИЗМЕНИТЬ)", "12345678", false, {}, "Длинна должна быть не более 7 символов!"},
        {"Номер двигателя   (ИЗМЕНИТЬ)", "日本", false, {}, "Текст содержит символы, которые нельзя записать в ЭБУ!"},
    };
    for (const Case& c : cases) {
        const WritableId* id = FindWritableId(c.key);
        ASSERT_NE(id, nullptr) << c.key;
        Bytes r;
        std::string error;
        // On failure the error text says why: the length limit (19 for VIN, 7 for the engine
        // number) or characters the code page cannot hold.
        EXPECT_EQ(BuildWriteRequest(*id, c.text, &r, &error), c.ok) << c.key;
        if (c.ok)
            EXPECT_EQ(r, c.request) << c.key;
        else
            EXPECT_EQ(error, c.error) << c.key;
    }
    // Only writable fields can be found. A read-only key gives null.
    EXPECT_EQ(FindWritableId("Код ЭБУ"), nullptr);
    EXPECT_EQ(WritableIdTable[0].maxLength, 19);
}

// The ranges are expanded to four-digit codes in table order. Each table row must be "P", the code
// and a blank, followed by a non-blank description.
TEST(DtcTable, HoldsTheListedCodesInOrder) {
    // The code ranges of the table, as listed for the controller.
    const std::pair<int, int> ranges[] = {
        {100, 103}, {105, 108}, {110, 113}, {115, 118}, {120, 123}, {125, 125}, {130, 147}, {150, 167},
        {171, 183}, {185, 188}, {190, 233}, {235, 296}, {300, 312}, {320, 323}, {325, 344}, {350, 362},
        {370, 381}, {385, 389}, {400, 408}, {410, 417}, {420, 424}, {430, 434}, {440, 448}, {450, 455},
        {460, 480}, {500, 503}, {505, 507}, {510, 510}, {520, 523}, {530, 534}, {550, 554}, {560, 563},
        {565, 580}, {600, 609}, {620, 622}, {650, 650}, {654, 656}, {700, 728}, {730, 736}, {740, 774},
        {780, 790}, {801, 801}, {803, 804}, {1000, 1001}, {1100, 1102}, {1110, 1110}, {1112, 1113},
        {1116, 1117}, {1120, 1121}, {1123, 1125}, {1127, 1132}, {1136, 1138}, {1140, 1140}, {1150, 1152},
        {1157, 1158}, {1171, 1172}, {1174, 1174}, {1176, 1176}, {1220, 1220}, {1224, 1224}, {1229, 1238},
        {1260, 1260}, {1270, 1270}, {1285, 1285}, {1288, 1290}, {1299, 1299}, {1326, 1329}, {1351, 1351},
        {1356, 1359}, {1386, 1386}, {1390, 1390}, {1400, 1401}, {1405, 1406}, {1408, 1411}, {1413, 1414},
        {1425, 1426}, {1442, 1445}, {1449, 1450}, {1452, 1452}, {1455, 1455}, {1460, 1464}, {1469, 1469},
        {1473, 1474}, {1479, 1481}, {1483, 1484}, {1500, 1507}, {1509, 1509}, {1512, 1514}, {1516, 1520},
        {1530, 1530}, {1537, 1539}, {1541, 1541}, {1550, 1550}, {1570, 1570}, {1600, 1606}, {1612, 1612},
        {1619, 1622}, {1625, 1626}, {1640, 1640}, {1650, 1651}, {1689, 1690}, {1693, 1693}, {1701, 1701},
        {1703, 1703}, {1705, 1705}, {1709, 1709}, {1711, 1711}, {1728, 1729}, {1740, 1744}, {1746, 1747},
        {1749, 1749}, {1751, 1751}, {1754, 1754}, {1756, 1756}, {1761, 1761}, {1780, 1781}, {1783, 1783},
        {1788, 1789}};
    std::vector<std::string> codes;
    for (auto [a, b] : ranges)
        for (int c = a; c <= b; ++c) {
            char buf[8];
            // The number is zero-padded to four digits, so 100 becomes "0100".
            std::snprintf(buf, sizeof buf, "%04d", c);
            codes.push_back(buf);
        }
    ASSERT_EQ(codes.size(), size_t(kDtcCount));
    for (int i = 0; i < kDtcCount; ++i) {
        const std::string row = DtcTable[i];
        ASSERT_GT(row.size(), 7u) << i;
        EXPECT_EQ(row.substr(0, 6), "P" + codes[size_t(i)] + " ") << i;
        EXPECT_NE(row[6], ' ') << row;
        // This compares pointers: DtcDescription must return the table's own text, six characters
        // into the matching row.
        EXPECT_EQ(DtcDescription(codes[size_t(i)]), DtcTable[i] + 6);
        // Every row reads as text of the code page.
        bool lossless = false;
        // A lossless conversion shows that every character of the row fits the controller's code
        // page.
        plat::Utf8ToCp1251(row, &lossless);
        EXPECT_TRUE(lossless) << row;
    }
    // 0104 falls in the gap between the ranges 100–103 and 105–108. 1790 lies past the last code,
    // 1789.
    EXPECT_EQ(DtcDescription("0104"), nullptr);
    EXPECT_EQ(DtcDescription("1790"), nullptr);
}

TEST(DtcTable, KeepsTheQuotedRows) {
    const std::set<std::string> quoted = {
        "P0100 Неисправность цепи датчика расхода воздуха",
        "P0102 Низкий уровень выходного сигнала датчика расхода воздуха",
        "P0171 Слишком бедная смесь (возможен подсос воздуха)",
        "P0300 Обнаружены случайные/множественные пропуски зажигания",
        "P0370 TIMING REF (HRS) A MAILFUNCTION",
        "P0650 Malfunction Indicator Lamp (MIL) Control Circuit Malfunction",
        "P1602 Пропадание напряжения контроллера Knock control module",
        "P1789 3-2 Timing / Coast Clutch Solenoid (3-2 / CCS) circuit shorted",
    };
    std::set<std::string> found;
    // Whole rows are matched, so a change to a code or its description makes the row go missing.
    for (const char* row : DtcTable)
        if (quoted.count(row)) found.insert(row);
    EXPECT_EQ(found, quoted);
}

// 342 descriptions are Russian and 277 English: every row up to P0362 is
// Russian, P0370 is the first English one; a Russian row has Cyrillic
// letters, an English one none.
TEST(DtcTable, LanguagesSplitAsGiven) {
    // A lead byte of D0 or D1 marks Cyrillic letters in UTF-8.
    auto russian = [](const std::string& text) {   // Russian letters are D0 xx / D1 xx in UTF-8
        return std::any_of(text.begin(), text.end(), [](char c) { return uint8_t(c) == 0xD0 || uint8_t(c) == 0xD1; });
    };
    int ru = 0, en = 0;
    std::string firstEnglish;
    for (const char* row : DtcTable) {
        // The first five characters are the code, and the description begins after the blank at
        // index 6.
        const std::string code(row, 5), text(row + 6);
        if (russian(text)) {
            ++ru;
        } else {
            ++en;
            if (firstEnglish.empty()) firstEnglish = code;
            // All codes have the same length, so string order is code order. No English row may
            // come before P0370.
            EXPECT_GT(code, "P0362") << row;
        }
    }
    // 342 + 277 gives all 619 rows of the table.
    EXPECT_EQ(ru, 342);
    EXPECT_EQ(en, 277);
    EXPECT_EQ(firstEnglish, "P0370");
}
