// Controller group of the types 1, 7, 11 (R83 variants) and 2, 8, 9, 12 (E2
// variants): the shared layout of the live-data record 61 01, its
// configuration for the engine window and its ADC codes (61 03).
#include <cstdio>

#include "karvel/engine_decoder/EngineDecoders.h"
#include "platform/text/numtext.h"

namespace karvel {
namespace {


#define SCALE(lo, hi, step, dec) {lo, hi, step, dec, 0}
#define BIT_SCALE {-0.1, 1.1, 1, 0, 1}
#define NO_SCALE {0, 0, 0, 0, 0}

// Slots shared by all seven types.
const EngineParamDef kCoolant = {"Температура охл. жидкости", "Температура охлаждающей жидкости (°С)", true, SCALE(-40, 160, 40, 0)};
const EngineParamDef kThrottle = {"Пол. дроссельной заслонки", "Положение дроссельной заслонки (%)", true, SCALE(0, 100, 20, 0)};
const EngineParamDef kSpeed = {"Скорость вращения двиг.", "Скорость вращения двигателя (об/мин)", true, SCALE(0, 10000, 2000, 0)};
const EngineParamDef kIdleSpeed = {"Скорость вр. двиг. на х/х", "Скорость вращения двигателя на холостом ходу (об/мин)", true, SCALE(0, 2560, 500, 0)};
const EngineParamDef kIacDesired = {"Желаемое пол. рег. х/х", "Желаемое положение регулятора холостого хода (шагов)", true, SCALE(0, 256, 50, 0)};
const EngineParamDef kIacActual = {"Текущее пол. рег. х/х", "Текущее положение регулятора холостого хода (шагов)", true, SCALE(0, 256, 50, 0)};
const EngineParamDef kInjCorr = {"Коэф. коррекции вр. впр.", "Коэффициент коррекции времени впрыска", true, SCALE(0.5, 1.5, 0.25, 2)};
const EngineParamDef kCarSpeed = {"Скорость автомобиля", "Скорость автомобиля (км/ч)", true, SCALE(0, 256, 50, 0)};
const EngineParamDef kVoltage = {"Напряжение бортсети", "Напряжение бортсети (В)", true, SCALE(5, 19, 3, 1)};
const EngineParamDef kIdleTarget = {"Желаемые обороты х/х", "Желаемые обороты холостого хода (об/мин)", true, SCALE(0, 2560, 500, 0)};
const EngineParamDef kInjPulse = {"Длительность имп. впрыска", "Длительность импульса впрыска (мсек)", true, SCALE(0, 66, 10, 0)};
const EngineParamDef kMassAir = {"Массовый расход воздуха", "Массовый расход воздуха (кг/час)", true, SCALE(0, 1200, 200, 0)};
const EngineParamDef kCycleAir = {"Цикловой расход воздуха", "Цикловой расход воздуха (мг/такт)", true, SCALE(0, 800, 200, 0)};
const EngineParamDef kFuelHour = {"Часовой расход топлива", "Часовой расход топлива (л/час)", true, SCALE(0, 150, 30, 0)};
const EngineParamDef kFuelPath = {"Путевой расход топлива", "Путевой расход топлива (л/100км)", true, SCALE(0, 60, 15, 0)};
const EngineParamDef kChecksum = {"Контрольная сумма ПЗУ", "Контрольная сумма ПЗУ", false, NO_SCALE};

// Status bits of data[4] (bits 0..7) and data[5] (bits 0..7).
const EngineParamDef kBits4[8] = {
    {"Признак выключ. двигателя", "Признак выключения двигателя", true, BIT_SCALE},
    {"Признак холостого хода", "Признак холостого хода", true, BIT_SCALE},
    {"Признак обогащ. по мощности", "Признак обгащения по мощности", true, BIT_SCALE},
    {"Признак блок. подачи топлива", "Признак блокировки подачи топлива", true, BIT_SCALE},
    {"Признак зоны регулир. по ДК", "Признак зоны регулирования по датчику кислорода", true, BIT_SCALE},
    {"Признак попад. в зону детон.", "Признак попадания в зону детонации", true, BIT_SCALE},
    {"Признак продувки адсорбера", "Признак продувки адсорбера", true, BIT_SCALE},
    {"Признак сохр. рез. обуч. по ДК", "Признак сохр. рез. обучения по датчику кислорода", true, BIT_SCALE},
};
const EngineParamDef kBits5[8] = {
    {"Призн. повт. замера парам. х/х", "Признак повторного замера параметров холостого хода", true, BIT_SCALE},
    {"Наличие х/х в прош. цикле выч.", "Признак наличия х/х в прошлом цикле вычислений", true, BIT_SCALE},
    {"Разр. блок. выхода из реж. х/х", "Разрешение блокировки выхода из режима х/х", true, BIT_SCALE},
    {"Попад. в зону дет. в пр. цикле", "Попадание в зону детонации в прошл. цикле вычислений", true, BIT_SCALE},
    {"Продувка адсор. в пр. цикле", "Продувка адсорбера в прошлом цикле вычислений", true, BIT_SCALE},
    {"Признак обнаруж. детонации", "Признак обнаружения детонации", true, BIT_SCALE},
    {"Прошлое состояние ДК", "Прошлое состояние датчика кислорода", true, BIT_SCALE},
    {"Текущее состояние ДК", "Текущее состояние датчика кислорода", true, BIT_SCALE},
};

std::vector<EngineParamDef> R83Params() {
    std::vector<EngineParamDef> v = {
        kCoolant,
        {"Коэффициент коррекции СО", "Коэффициент коррекции СО", true, SCALE(-0.5, 0.5, 0.2, 2)},
        kThrottle, kSpeed, kIdleSpeed, kIacDesired, kIacActual, kInjCorr,
        {"Угол опережения зажигания", "Угол опережения зажигания (°ПКВ)", true, SCALE(-20, 60, 20, 0)},
        kCarSpeed, kVoltage, kIdleTarget, kInjPulse, kMassAir, kCycleAir, kFuelHour, kFuelPath};
    for (const auto& b : kBits4) v.push_back(b);       // slots 17..24
    for (const auto& b : kBits5) v.push_back(b);       // slots 25..32
    v.push_back(kChecksum);                            // slot 33
    return v;
}

std::vector<EngineParamDef> E2Params(bool type9) {
    std::vector<EngineParamDef> v = {
        kCoolant,
        {"Соотношение воздух/топливо", "Соотношение воздух/топливо", true, SCALE(7, 22, 2, 1)},
        kThrottle, kSpeed, kIdleSpeed, kIacDesired, kIacActual, kInjCorr,
        {"Угол опережения зажигания", "Угол опережения зажигания (°ПКВ)", true, SCALE(-60, 60, 20, 0)},
        kCarSpeed, kVoltage, kIdleTarget,
        {"Напряжение на ДК", "Напряжение на датчике кислорода (В)", true, SCALE(0, 1.25, 0.25, 2)},
        {"Готовность ДК", "Готовность датчика кислорода", true, SCALE(0, 1, 1, 0)},
        {"Разрешение нагрева ДК", "Разрешение нагрева датчика кислорода", true, SCALE(0, 1, 1, 0)},
        kInjPulse, kMassAir, kCycleAir, kFuelHour, kFuelPath};
    for (const auto& b : kBits4) v.push_back(b);                 // slots 20..27
    for (int i = 1; i < 8; ++i) v.push_back(kBits5[i]);          // slots 28..34
    if (type9) {
        v.push_back({"Темп. воздуха на впуске", "Температура воздуха на впуске", true, SCALE(-40, 160, 40, 0)});
        v.push_back({"Число ошибок", "Число ошибок", false, NO_SCALE});
    }
    v.push_back(kChecksum);                                      // slot 35 (type 9: 37)
    return v;
}

const std::vector<EngineActuatorDef> kR83Actuators = {
    {"Форсунки", 0x01},
    {"Зажигание 1 и 4 цилиндров", 0x05},
    {"Зажигание 2 и 3 цилиндров", 0x06},
    {"Реле бензонасоса", 0x09},
    {"Реле вентилятора", 0x0A},
    {"Реле кондиционера", 0x0B},
    {"Лампа индикации неисправностей", 0x0C},
    {"Желаемое положение регулятора ХХ", 0x41},
    {"Желаемые обороты ХХ", 0x42},
    {"Коэффициент коррекции СО", 0x61},
};

const std::vector<EngineActuatorDef> kE2Actuators = {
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
    {"Желаемое положение регулятора ХХ", 0x41},
    {"Желаемые обороты ХХ", 0x42},
};

EngineGroupConfig MakeR83() {
    EngineGroupConfig g;
    g.Types = {1, 7, 11};
    g.Params = R83Params();
    g.ChartItemCount = 33;
    g.PlotYItem = 3;
    g.PlotXItem = 8;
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
    g.Actuators = kR83Actuators;
    g.ActuatorDropDownCount = 10;
    g.AdcRows = {"Канал детонации (В)", "Датчик темп. охл. жидкости (В)",
                 "Датчик массового расх. возд. (В)", "Напряжение бортсети (В)",
                 "Потенциометр коррекции СО (В)", "Датчик положения дросселя (В)"};
    g.EquipmentRows = 12;
    return g;
}

EngineGroupConfig MakeE2(bool type9) {
    EngineGroupConfig g;
    g.Types = type9 ? std::vector<int>{9} : std::vector<int>{2, 8, 12};
    g.Params = E2Params(type9);
    g.ChartItemCount = type9 ? 36 : 35;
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
    g.Actuators = kE2Actuators;
    g.ActuatorDropDownCount = 13;
    g.AdcRows = {"Канала детонации (В)", "Датчик темп. охл. жидкости (В)",
                 "Датчик массового расх. возд. (В)", "Напряжение бортсети (В)",
                 "Канал датчика кислорода (В)", "Датчик положения дросселя (В)"};
    if (type9) g.AdcRows.push_back(" Датчик темп. воздуха на впуске (В)");
    g.EquipmentRows = 15;
    return g;
}

std::string YesNo(bool set) { return set ? "да" : "нет"; }

std::string Int(long long v) { return plat::IntToStr(v); }

std::string HexPair(uint8_t a, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X%02X", a, b);
    return buf;
}

}  // namespace

bool IsGroupOneType(int t) {
    return t == 1 || t == 2 || t == 7 || t == 8 || t == 9 || t == 11 || t == 12;
}
bool IsGroupOneE2Type(int t) { return t == 2 || t == 8 || t == 9 || t == 12; }

void DecodeGroupOneParams(const Payload& p, int ecuType, std::string* v) {
    if (!IsGroupOneType(ecuType)) return;
    using LD = long double;
    // Slots 0 and 2..11, the same for all seven types.
    v[0] = Int(int(p[10]) - 40);
    v[2] = Int(p[12]);
    v[3] = Int(int(p[13]) * 40);
    v[4] = Int(int(p[14]) * 10);
    v[5] = Int(p[15]);
    v[6] = Int(p[16]);
    v[7] = plat::FormatFixed((LD(p[17]) + 128) / 256, 4, 3);
    v[8] = plat::FormatFixed(LD(int8_t(p[18])) / 2, 4, 1);
    v[9] = Int(p[19]);
    v[10] = plat::FormatFixed(LD(p[20]) * 0.05L + 5.2L, 3, 1);
    v[11] = Int(int(p[21]) * 10);

    if (!IsGroupOneE2Type(ecuType)) {
        v[1] = plat::FormatFixed((LD(p[11]) - 128) / 256, 4, 3);      // CO correction
        v[12] = plat::FormatFixed(LD(p.WordLE(22)) * 0.008L, 5, 2);
        v[13] = plat::FormatFixed(LD(p.WordLE(24)) * 0.1L, 5, 1);
        v[14] = plat::FormatFixed(LD(p.WordLE(26)) / 6, 6, 2);
        v[15] = plat::FormatFixed(LD(p.WordLE(28)) * 0.02L, 5, 2);
        v[16] = plat::FormatFixed(LD(p.WordLE(30)) / 128, 5, 2);
        v[33] = HexPair(p[32], p[33]);
        for (int b = 0; b < 8; ++b) v[17 + b] = YesNo(p.Bit(4, b));
        for (int b = 0; b < 8; ++b) v[25 + b] = YesNo(p.Bit(5, b));
        return;
    }
    v[1] = plat::FormatFixed((LD(p[11]) + 128) * 14.7L / 256, 4, 2);  // air/fuel ratio
    v[12] = plat::FormatFixed(LD(p[22]) * 1.25L / 256, 4, 3);
    v[13] = YesNo(p.Bit(23, 0));
    v[14] = YesNo(p.Bit(23, 1));
    v[15] = plat::FormatFixed(LD(p.WordLE(24)) * 0.008L, 5, 2);
    v[16] = plat::FormatFixed(LD(p.WordLE(26)) * 0.1L, 5, 1);
    v[17] = plat::FormatFixed(LD(p.WordLE(28)) / 6, 6, 2);
    v[18] = plat::FormatFixed(LD(p.WordLE(30)) * 0.02L, 5, 2);
    v[19] = plat::FormatFixed(LD(p.WordLE(32)) / 128, 5, 2);
    v[35] = HexPair(p[34], p[35]);
    for (int b = 0; b < 8; ++b) v[20 + b] = YesNo(p.Bit(4, b));
    for (int b = 1; b < 8; ++b) v[27 + b] = YesNo(p.Bit(5, b));      // bit 0 not shown
    if (ecuType == 9) {
        v[35] = Int(int(p[36]) - 40);
        v[36] = Int(p[37]);
        v[37] = HexPair(p[34], p[35]);
    }
}

void DecodeGroupOneAdc(const Payload& p, int ecuType, std::string* adc) {
    if (!IsGroupOneType(ecuType)) return;
    using LD = long double;
    const int slots = ecuType == 9 ? 7 : 6;
    for (int k = 0; k < slots; ++k) {
        const LD b = p[2 + k];
        // Slot 3 is the supply voltage: the byte times the reciprocal of 11.
        adc[k] = plat::FormatFixed(k == 3 ? b * (1.0L / 11) : b * 5 / 256, 5, 3);
    }
}

const EngineGroupConfig* EngineGroupFor(int ecuType) {
    static const EngineGroupConfig r83 = MakeR83();
    static const EngineGroupConfig e2 = MakeE2(false);
    static const EngineGroupConfig e2t9 = MakeE2(true);
    switch (ecuType) {
    case 1: case 7: case 11: return &r83;
    case 2: case 8: case 12: return &e2;
    case 9: return &e2t9;
    default: return nullptr;
    }
}

void ApplyEngineGroup(const EngineGroupConfig& g, TEngineTables& t) {
    const int n = int(g.Params.size()) < kParamSlots ? int(g.Params.size()) : kParamSlots;
    for (int i = 0; i < n; ++i) {
        t.ParamNames[i] = g.Params[size_t(i)].Name;
        if (g.Params[size_t(i)].Chartable)
            for (int k = 0; k < 5; ++k) t.ParamScales[i][k] = g.Params[size_t(i)].Scale[k];
    }
    for (int s = 0; s < kPresetSets; ++s) {
        for (int i = 0; i < 100; ++i) t.ParamSets[s][i] = 0;
        if (size_t(s) < g.Presets.size()) {
            const auto& set = g.Presets[size_t(s)];
            const int count = int(set.size()) < 99 ? int(set.size()) : 99;
            t.ParamSets[s][0] = count;
            for (int i = 0; i < count; ++i) t.ParamSets[s][i + 1] = set[size_t(i)];
        }
    }
    for (int i = 0; i < 100; ++i) {
        t.UserGraphSet[i] = 0;
        t.UserListSet[i] = 0;
    }
    for (int i = 0; i < kActuatorSlots; ++i)
        t.ActuatorLids[i] = size_t(i) < g.Actuators.size() ? g.Actuators[size_t(i)].Lid : 0;
    std::lock_guard<std::mutex> lock(t.ValuesLock);
    for (auto& f : t.ToleranceFlags) f = 0;
}

}  // namespace karvel
