// Controller group of the types 1, 7, 11 (R83 variants) and 2, 8, 9, 12 (E2
// variants): the shared layout of the live-data record 61 01 (words low byte
// first), its configuration for the engine window and its ADC codes (61 03).
#include "karvel/engine_decoder/EngineGroups.h"

namespace karvel {
namespace groups {
namespace {

// Slots 0 and 2 to 11, the same for all seven types; slot 8's scale differs.
std::vector<SlotRow> CommonRows(double advanceLow) {
    // Slots 0 and 2..11 come from data[10] and data[12..21]. Slot 1 (data[11]) is left to each
    // variant because R83 and E2 read it differently. advanceLow is only the low end of slot 8's
    // chart scale: -20 for R83, -60 for E2. Worked values: coolant byte 100 gives 100 - 40 = 60;
    // speed byte 20 gives 20 * 40 = 800; voltage byte 160 gives 160 * 0.05 + 5.2 = 13.2; slot 7
    // byte 128 gives (128 + 128) / 256 = 1.000; signed slot 8 byte 0xEC (-20) gives -10.0.
    return {
        P(0, "Температура охл. жидкости", "Температура охлаждающей жидкости (°С)", B(10), Do(Add(-40)), Int(), Sc(-40, 160, 40, 0)),
        P(2, "Пол. дроссельной заслонки", "Положение дроссельной заслонки (%)", B(12), Do(), Int(), Sc(0, 100, 20, 0)),
        P(3, "Скорость вращения двиг.", "Скорость вращения двигателя (об/мин)", B(13), Do(Mul(40)), Int(), Sc(0, 10000, 2000, 0)),
        P(4, "Скорость вр. двиг. на х/х", "Скорость вращения двигателя на холостом ходу (об/мин)", B(14), Do(Mul(10)), Int(), Sc(0, 2560, 500, 0)),
        P(5, "Желаемое пол. рег. х/х", "Желаемое положение регулятора холостого хода (шагов)", B(15), Do(), Int(), Sc(0, 256, 50, 0)),
        P(6, "Текущее пол. рег. х/х", "Текущее положение регулятора холостого хода (шагов)", B(16), Do(), Int(), Sc(0, 256, 50, 0)),
        P(7, "Коэф. коррекции вр. впр.", "Коэффициент коррекции времени впрыска", B(17), Do(Add(128), Div(256)), Fix(4, 3), Sc(0.5, 1.5, 0.25, 2)),
        P(8, "Угол опережения зажигания", "Угол опережения зажигания (°ПКВ)", SB(18), Do(Div(2)), Fix(4, 1), Sc(advanceLow, 60, 20, 0)),
        P(9, "Скорость автомобиля", "Скорость автомобиля (км/ч)", B(19), Do(), Int(), Sc(0, 256, 50, 0)),
        P(10, "Напряжение бортсети", "Напряжение бортсети (В)", B(20), Do(Mul(0.05L), Add(5.2L)), Fix(3, 1), Sc(5, 19, 3, 1)),
        P(11, "Желаемые обороты х/х", "Желаемые обороты холостого хода (об/мин)", B(21), Do(Mul(10)), Int(), Sc(0, 2560, 500, 0)),
    };
}

// The flow slots: five words from data[at], low byte first.
std::vector<SlotRow> FlowRows(int slot, int at) {
    // The five words sit at data[at], at + 2, …, at + 8, and fill slots slot..slot + 4. R83 starts
    // at slot 12 from data[22]. E2 starts at slot 15 from data[24], because E2 puts its
    // oxygen-sensor slots 12..14 on data[22..23]. Example: an injection word of 1000 gives 1000 *
    // 0.008 = 8.00.
    return {
        P(slot, "Длительность имп. впрыска", "Длительность импульса впрыска (мсек)", WL(at), Do(Mul(0.008L)), Fix(5, 2), Sc(0, 66, 10, 0)),
        P(slot + 1, "Массовый расход воздуха", "Массовый расход воздуха (кг/час)", WL(at + 2), Do(Mul(0.1L)), Fix(5, 1), Sc(0, 1200, 200, 0)),
        P(slot + 2, "Цикловой расход воздуха", "Цикловой расход воздуха (мг/такт)", WL(at + 4), Do(Div(6)), Fix(6, 2), Sc(0, 800, 200, 0)),
        P(slot + 3, "Часовой расход топлива", "Часовой расход топлива (л/час)", WL(at + 6), Do(Mul(0.02L)), Fix(5, 2), Sc(0, 150, 30, 0)),
        P(slot + 4, "Путевой расход топлива", "Путевой расход топлива (л/100км)", WL(at + 8), Do(Div(128)), Fix(5, 2), Sc(0, 60, 15, 0)),
    };
}

// The status bits of data[4] (bits 0..7) and data[5] (bits from firstBit5 on).
std::vector<SlotRow> BitRows(int slot, int firstBit5) {
    // Each bit has a short list item and a long name, in that order, indexed by bit number.
    static const char* const kBits4[8][2] = {
        {"Признак выключ. двигателя", "Признак выключения двигателя"},
        {"Признак холостого хода", "Признак холостого хода"},
        {"Признак обогащ. по мощности", "Признак обгащения по мощности"},
        {"Признак блок. подачи топлива", "Признак блокировки подачи топлива"},
        {"Признак зоны регулир. по ДК", "Признак зоны регулирования по датчику кислорода"},
        {"Признак попад. в зону детон.", "Признак попадания в зону детонации"},
        {"Признак продувки адсорбера", "Признак продувки адсорбера"},
        {"Признак сохр. рез. обуч. по ДК", "Признак сохр. рез. обучения по датчику кислорода"},
    };
    static const char* const kBits5[8][2] = {
        {"Призн. повт. замера парам. х/х", "Признак повторного замера параметров холостого хода"},
        {"Наличие х/х в прош. цикле выч.", "Признак наличия х/х в прошлом цикле вычислений"},
        {"Разр. блок. выхода из реж. х/х", "Разрешение блокировки выхода из режима х/х"},
        {"Попад. в зону дет. в пр. цикле", "Попадание в зону детонации в прошл. цикле вычислений"},
        {"Продувка адсор. в пр. цикле", "Продувка адсорбера в прошлом цикле вычислений"},
        {"Признак обнаруж. детонации", "Признак обнаружения детонации"},
        {"Прошлое состояние ДК", "Прошлое состояние датчика кислорода"},
        {"Текущее состояние ДК", "Текущее состояние датчика кислорода"},
    };
    // Slots are handed out one after another. R83 (firstBit5 0) gets 16 rows in slots 17..32. E2
    // (firstBit5 1) gets 15 rows in slots 20..34. Every bit row is Yes/No text on the stepped
    // -0.1..1.1 flag scale.
    std::vector<SlotRow> v;
    for (int b = 0; b < 8; ++b) v.push_back(P(slot++, kBits4[b][0], kBits4[b][1], BitNo(4, b), Do(), YesNo(), FlagScale()));
    for (int b = firstBit5; b < 8; ++b)
        v.push_back(P(slot++, kBits5[b][0], kBits5[b][1], BitNo(5, b), Do(), YesNo(), FlagScale()));
    return v;
}

// The checksum has no chart scale. Finish therefore rejects it as a chart slot, which is why each
// ChartSlots range stops before it.
SlotRow Checksum(int slot, int at) {
    return P(slot, "Контрольная сумма ПЗУ", "Контрольная сумма ПЗУ", WH(at), Do(), Hex(), NoScale());
}

// ADC codes 0 .. count - 1 from data[2] on: volts of a 5 V converter, slot 3
// the supply voltage (the byte times the reciprocal of 11).
ValueRecord AdcCodes(int count) {
    // This is the record for answer 61 03, filling the ADC table from slot 0. Code k is data[2 +
    // k] scaled as byte * 5 / 256 (byte 128 gives 2.500). Slot 3 is scaled as byte / 11 instead
    // (byte 143 gives 13.000).
    ValueRecord r{0x03, ValueTable::Adc, 0, {}};
    for (int k = 0; k < count; ++k)
        r.Rows.push_back(k == 3 ? V(B(2 + k), Do(Mul(1.0L / 11)), Fix(5, 3)) : V(B(2 + k), Do(Mul(5), Div(256)), Fix(5, 3)));
    return r;
}

// Slot 1 reads data[11] as (byte - 128) / 256: byte 128 gives 0.000 and byte 0 gives -0.500.
// SlotTable needs every slot 0..33 covered, or it throws.
EngineGroupConfig R83() {
    EngineGroupConfig g;
    g.Types = {1, 7, 11};
    g.Params = SlotTable({
        CommonRows(-20),
        {P(1, "Коэффициент коррекции СО", "Коэффициент коррекции СО", B(11), Do(Add(-128), Div(256)), Fix(4, 3), Sc(-0.5, 0.5, 0.2, 2))},
        FlowRows(12, 22),
        BitRows(17, 0),          // slots 17..32
        {Checksum(33, 32)},
    });
    g.ChartSlots = SlotRange(0, 32);
    g.PlotYItem = 3;
    g.PlotXItem = 8;
    // Each set lists slot numbers. Finish requires exactly kPresetSets sets, with every entry
    // below the 34 slots of this table.
    g.Presets = {
        {18, 2, 3, 4, 14, 5, 0},
        {18, 13, 5, 8, 12, 6, 3},
        {1, 14, 12, 13, 3, 7, 8},
        {14, 3, 1, 31, 32, 13, 8},
        {19, 2, 3, 14, 31, 32, 8, 9},
        {22, 30, 8, 14},
        {18, 2, 3, 11, 14, 5, 0},
        {18, 13, 5, 8, 12, 6, 3, 15},
        {1, 14, 12, 13, 3, 7, 8},
    };
    // Each entry pairs a shown name with the local identifier that ApplyEngineGroup copies into
    // ActuatorLids. ActuatorDropDownCount equals the ten entries here.
    g.Actuators = {
        {"Форсунки", 0x01},
        {"Зажигание 1 и 4 цилиндров", 0x05},
        {"Зажигание 2 и 3 цилиндров", 0x06},
        {"Реле бензонасоса", 0x09},
        {"Реле вентилятора", 0x0A},
        {"Реле кондиционера", 0x0B},
        {"Лампа индикации неисправностей", 0x0C},
        {"Желаемое положение регулятора ХХ", 0x41, true},
        {"Желаемые обороты ХХ", 0x42, true},
        {"Коэффициент коррекции СО", 0x61, true},
    };
    g.ActuatorDropDownCount = 10;
    // The six labels line up with the six codes of AdcCodes(6).
    g.AdcRows = {"Канал детонации (В)", "Датчик темп. охл. жидкости (В)",
                 "Датчик массового расх. возд. (В)", "Напряжение бортсети (В)",
                 "Потенциометр коррекции СО (В)", "Датчик положения дросселя (В)"};
    g.Records = {AdcCodes(6)};
    // R83 shows 12 equipment rows; E2 variants set 15.
    g.EquipmentRows = 12;
    return g;
}

// Both E2 variants put the checksum on data[34]. Type 9 adds intake air temperature and an error
// count from data[36] and data[37] as slots 35 and 36, which pushes the checksum to slot 37; the
// others put it at slot 35. Slot 1 here is (byte + 128) * 14.7 / 256 (byte 128 gives 14.70), and
// slot 12 is byte * 1.25 / 256 (byte 128 gives 0.625).
EngineGroupConfig E2(bool type9) {
    EngineGroupConfig g;
    g.Types = type9 ? std::vector<int>{9} : std::vector<int>{2, 8, 12};
    std::vector<SlotRow> tail;
    if (type9) {
        tail = {
            P(35, "Темп. воздуха на впуске", "Температура воздуха на впуске", B(36), Do(Add(-40)), Int(), Sc(-40, 160, 40, 0)),
            P(36, "Число ошибок", "Число ошибок", B(37), Do(), Int(), NoScale()),
            Checksum(37, 34),
        };
    } else {
        tail = {Checksum(35, 34)};
    }
    g.Params = SlotTable({
        CommonRows(-60),
        {
            P(1, "Соотношение воздух/топливо", "Соотношение воздух/топливо", B(11), Do(Add(128), Mul(14.7L), Div(256)), Fix(4, 2), Sc(7, 22, 2, 1)),
            P(12, "Напряжение на ДК", "Напряжение на датчике кислорода (В)", B(22), Do(Mul(1.25L), Div(256)), Fix(4, 3), Sc(0, 1.25, 0.25, 2)),
            P(13, "Готовность ДК", "Готовность датчика кислорода", BitNo(23, 0), Do(), YesNo(), Sc(0, 1, 1, 0)),
            P(14, "Разрешение нагрева ДК", "Разрешение нагрева датчика кислорода", BitNo(23, 1), Do(), YesNo(), Sc(0, 1, 1, 0)),
        },
        FlowRows(15, 24),
        BitRows(20, 1),          // slots 20..34; bit 0 of data[5] is not shown
        tail,
    });
    // The chart range ends at the last chartable slot before the checksum: slot 34 is the last
    // flag, and for type 9 slot 35 is the intake temperature.
    g.ChartSlots = SlotRange(0, type9 ? 35 : 34);
    g.PlotYItem = 3;
    g.PlotXItem = 8;
    g.Presets = {
        {21, 2, 3, 4, 17, 5, 0},
        {21, 16, 5, 8, 15, 6, 3},
        {17, 15, 16, 3, 7, 8, 9},
        {17, 3, 33, 34, 16, 8},
        {22, 2, 3, 17, 33, 34, 8},
        {25, 32, 8, 17, 9, 10},
        {21, 2, 3, 11, 17, 5, 0},
        {21, 16, 5, 8, 15, 6, 3, 18},
        {17, 15, 16, 3, 7, 8},
    };
    g.Actuators = {
        {"Форсунка 1", 0x01},
        {"Форсунка 2", 0x02},
        {"Форсунка 3", 0x03},
        {"Форсунка 4", 0x04},
        {"Зажигание 1 и 4 цилиндров", 0x05},
        {"Зажигание 2 и 3 цилиндров", 0x06},
        {"Реле бензонасоса", 0x09},
        {"Реле вентилятора", 0x0A},
        {"Реле кондиционера", 0x0B},
        {"Лампа индикации неисправностей", 0x0C},
        {"Клапан продувки адсорбера", 0x0D},
        {"Желаемое положение регулятора ХХ", 0x41, true},
        {"Желаемые обороты ХХ", 0x42, true},
    };
    g.ActuatorDropDownCount = 13;
    g.AdcRows = {"Канала детонации (В)", "Датчик темп. охл. жидкости (В)",
                 "Датчик массового расх. возд. (В)", "Напряжение бортсети (В)",
                 "Канал датчика кислорода (В)", "Датчик положения дросселя (В)"};
    // The seventh label matches AdcCodes(7) for type 9.
    if (type9) g.AdcRows.push_back(" Датчик темп. воздуха на впуске (В)");
    g.Records = {AdcCodes(type9 ? 7 : 6)};
    g.EquipmentRows = 15;
    return g;
}

}  // namespace

// The registry gives each variant the GroupOne family and checks it with Finish. Types 2, 8 and 12
// share one table, and type 9 gets its own.
std::vector<EngineGroupConfig> GroupOneVariants() { return {R83(), E2(false), E2(true)}; }

}  // namespace groups

// The answer is resolved through the registry, so it holds for the types of the three variants
// above.
bool IsGroupOneType(int t) { return EngineFamilyOf(t) == EngineFamily::GroupOne; }
// This is a fixed list that matches the Types of the two E2 variants.
bool IsGroupOneE2Type(int t) { return t == 2 || t == 8 || t == 9 || t == 12; }

// The type check comes first, so EngineGroupFor cannot return null here. Only slots bound to
// answer 61 01 are written; the other slots of v keep their texts.
void DecodeGroupOneParams(const Payload& p, int ecuType, std::string* v) {
    if (!IsGroupOneType(ecuType)) return;
    DecodeGroupParams(*EngineGroupFor(ecuType), 0x01, p, v);
}

// Writes adc[0..5], or adc[0..6] for type 9; DecodeGroupRecords drops any slot at or beyond
// kAdcSlots.
void DecodeGroupOneAdc(const Payload& p, int ecuType, std::string* adc) {
    if (!IsGroupOneType(ecuType)) return;
    DecodeGroupRecords(*EngineGroupFor(ecuType), ValueTable::Adc, 0x03, p, adc, kAdcSlots);
}

}  // namespace karvel
