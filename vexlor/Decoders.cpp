/*
 * Decodes the unit's answers into rows of name and text and into chart samples, and builds the
 * write requests for the identification fields. Each answer is a byte array whose first byte is
 * the answer id. RecordLength tells how many bytes a record needs, and each decoder checks its id
 * and length before reading. Live data (61 01) is wrapped in EngineData, whose word block starts
 * at byte 22 or 24 by bit 0 of byte 2, and shared value functions feed both the rows and
 * EngineSampleOf. Fixed tables of bit positions drive the equipment, state and error rows.
 */
#include "vexlor/Decoders.h"

#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "vexlor/DtcTable.h"

namespace vexlor {

namespace {

// Record lengths (data bytes from the answer id on).
constexpr int kEngineDataLengthPlain = 22 + 12;    // word block at d[22]
// With the oxygen sensor the record is two bytes longer: d[22] holds the sensor voltage and d[23]
// its flags, which moves the word block to d[24].
constexpr int kEngineDataLengthOxygen = 24 + 12;   // word block at d[24]
constexpr int kAdcLength = 12;                     // d[2] .. d[11]
constexpr int kIdentLength = 97;                   // d[2] .. d[96]

std::string Int(long long v) { return plat::IntToStr(v); }

int8_t Signed(uint8_t b) { return static_cast<int8_t>(b); }

// Raw characters of the device (CP1251) as UTF-8.
std::string Chars(const uint8_t* d, int from, int count) {
    // Takes count raw bytes starting at d[from] without a bound check; the callers have already
    // checked the record length.
    return plat::Cp1251ToUtf8(std::string_view(reinterpret_cast<const char*>(d + from), size_t(count)));
}

// One yes/no row, given by the record byte, the bit within it and the row's name.
struct BitRow {
    int byte;
    int bit;
    const char* key;
};

const BitRow kEquipment[] = {
    {2, 0, "Датчик кислорода"},
    {2, 1, "Адсорбер"},
    {2, 2, "Клапан рециркуляции"},
    {2, 3, "Датчик детонации"},
    {2, 4, "Датчик температуры воздуха"},
    {2, 5, "Датчик фаз"},
    {3, 0, "Потенцеометр корректировки СО"},
    {3, 1, "Адаптация нуля дроселя"},
    {3, 2, "Асинхронная подача топлива при пуске"},
    {3, 3, "Постоянное хранение ошибок"},
    {3, 4, "Датчик скорости"},
    {3, 5, "Одновременный впрыск"},
};

const BitRow kStateFlags1[] = {
    {4, 0, "Признак выключения двигателя"},
    {4, 1, "Признак холостого хода"},
    {4, 2, "Признак обгащения по мощности"},
    {4, 3, "Признак блокировки подачи топлива"},
    {4, 4, "Признак зоны регулирования по датчику кислорода"},
    {4, 5, "Признак попадания в зону детонации"},
    {4, 6, "Признак продувки адсорбера"},
    {4, 7, "Признак сохранения результатов обучения по датчику кислорода"},
};
// Bit 0 of d[5] is shown only without the oxygen sensor; StateFlagRows picks it by e.oxygen.
const BitRow kStateFlagNoOxygen = {5, 0, "Признак повторного замера параметров холостого хода"};
const BitRow kStateFlags2[] = {
    {5, 1, "Признак наличия холостого хода в прошлом цикле вычислений"},
    {5, 2, "Разрешение блокировки выхода из режима холостого хода"},
    {5, 3, "Признак попадания в зону детонации в прошлом цикле вычислений"},
    {5, 4, "Признак наличия продувки адсорбера в прошлом цикле вычислений"},
    {5, 5, "Признак обнаружения детонации"},
    {5, 6, "Признак прошлого состояния датчика кислорода"},
    {5, 7, "Признак текущего состояния датчика кислорода"},
};
// Byte 23 exists only in the longer oxygen record.
const BitRow kStateFlagsOxygen[] = {
    {23, 0, "Флаг готовности датчика кислорода"},
    {23, 1, "Флаг разрешения нагрева датчика кислорода"},
};

// One error bit, with its short key and the text shown beside it.
struct ErrorFlag {
    int byte;
    int bit;
    const char* key;
    const char* text;
};

// Bits 2 and 3 of d[9] have no entry and so are never reported.
const ErrorFlag kErrorFlags[] = {
    {6, 0, "Err60", "Ошибка датчика синхронизации КВ"},
    {6, 1, "Err61", "Ошибка синхронизации времени"},
    {6, 2, "Err62", "Ошибка EEPROM"},
    {6, 3, "Err63", "Ошибка синхронизации фона"},
    {6, 4, "Err64", "Ошибка датчика фазы"},
    {6, 5, "Err65", "Ошибка сброса процессора"},
    {6, 6, "Err66", "Ошибка ОЗУ"},
    {6, 7, "Err67", "Ошибка ПЗУ"},
    {7, 0, "Err70", "Низкое бортовое напряжение"},
    {7, 1, "Err71", "Низкий уровень сигнала с потенциометра коррекции СО"},
    {7, 2, "Err72", "Низкий уровень сигнала с датчика температуры воздуха"},
    {7, 3, "Err73", "Низкий уровень сигнала с датчика темп. охл. жидкости"},
    {7, 4, "Err74", "Низкий уровень сигнала с кислородного датчика"},
    {7, 5, "Err75", "Низкий уровень сигнала с датчика положения дросселя"},
    {7, 6, "Err76", "Низкий уровень сигнала с датчика расхода воздуха"},
    {7, 7, "Err77", "Низкий уровень шума двигателя"},
    {8, 0, "Err80", "Высокое бортовое напряжение"},
    {8, 1, "Err81", "Высокий уровень сигнала с потенциометра коррекции СО"},
    {8, 2, "Err82", "Высокий уровень сигнала с датчика температуры воздуха"},
    {8, 3, "Err83", "Высокий уровень сигнала с датчика темп. охл. жидкости"},
    {8, 4, "Err84", "Высокий уровень сигнала с кислородного датчика"},
    {8, 5, "Err85", "Высокий уровень сигнала с датчика положения дросселя"},
    {8, 6, "Err86", "Высокий уровень сигнала с датчика расхода воздуха"},
    {8, 7, "Err87", "Высокий уровень шума двигателя"},
    {9, 0, "Err90", "Обрыв датчика детонации"},
    {9, 1, "Err91", "Нет связи с иммобилизатором"},
    {9, 4, "Err94", "Нет отклика датчика кислорода при обогащении"},
    {9, 5, "Err95", "Нет отклика датчика кислорода при обеднении"},
    {9, 6, "Err96", "Ошибка датчика скорости автомобиля"},
    {9, 7, "Err97", "Ошибка регулятора холостого хода"},
};

// Values of the live-data record, shared by the rows and the sample slots.
long double AirFuelRatio(const EngineData& e) { return (e.d[11] + 128) * 14.7L / 256; }
// These bytes are offset binary, with 128 standing for the nominal value. So d[17] = 128 gives a
// correction of 1.0, and d[11] = 128 gives a ratio of 14.7 in AirFuelRatio.
long double InjectionCorrection(const EngineData& e) { return (e.d[17] + 128) / 256.0L; }
// The byte is a signed count of half degrees, so 0xF6 gives -5.
long double Advance(const EngineData& e) { return Signed(e.d[18]) / 2.0L; }
// For example, d[20] = 180 gives 9 + 5.2 = 14.2 V.
long double BoardVoltage(const EngineData& e) { return e.d[20] * 0.05L + 5.2L; }
// Reads d[22], which in the plain record is the first byte of the word block, so callers use it
// only when e.oxygen is set. For example, 128 gives 0.625 V.
long double OxygenVoltage(const EngineData& e) { return e.d[22] / 256.0L * 1.25L; }
// These read consecutive 16-bit words from e.W on, two bytes apart, through e.Word, each scaled to
// its unit.
long double InjectionPulse(const EngineData& e) { return e.Word(e.W) / 125.0L; }
long double AirFlow(const EngineData& e) { return e.Word(e.W + 2) / 10.0L; }
long double AirPerCycle(const EngineData& e) { return e.Word(e.W + 4) / 6.0L; }
long double FuelPerHour(const EngineData& e) { return e.Word(e.W + 6) / 50.0L; }
long double FuelPerDistance(const EngineData& e) { return e.Word(e.W + 8) / 128.0L; }

}  // namespace

std::string YesNoText(uint8_t b, int bit) { return BitIsSet(b, bit) ? "Да" : "Нет"; }
char FlagChar(uint8_t b, int bit) { return BitIsSet(b, bit) ? '1' : '0'; }
bool BitIsSet(uint8_t b, int bit) { return (b >> bit) & 1; }
// The low byte comes first: lo 0x34 and hi 0x12 give 0x1234.
uint16_t WordAt(uint8_t lo, uint8_t hi) { return uint16_t(lo + 256 * hi); }

std::string ByteToHex(uint8_t b) {
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string{kDigits[b >> 4], kDigits[b & 0x0F]};
}

// sep follows every byte, the last one too, so 30 01 with " " gives "30 01 ".
std::string BytesToHex(const uint8_t* d, int n, const char* sep) {
    std::string out;
    out.reserve(size_t(n) * 3);
    for (int i = 0; i < n; ++i) {
        out += ByteToHex(d[i]);
        out += sep;
    }
    return out;
}

// Uses the general form with up to 15 significant digits.
std::string FloatText(long double v) { return plat::FormatGeneral(v, 15); }

// Returns how many bytes the record needs, judged from the bytes seen so far, and 0 for an unknown
// id. When n is too short to tell, it returns one more than n (1, 2 or 3), so the caller waits for
// more bytes and asks again. For 61 01 the length is 36 when bit 0 of d[2] is set, else 34.
int RecordLength(const uint8_t* d, int n) {
    if (n < 1) return 1;
    switch (d[0]) {
    case 0x61:
        if (n < 2) return 2;
        switch (d[1]) {
        case 0x01:
            if (n < 3) return 3;
            return BitIsSet(d[2], 0) ? kEngineDataLengthOxygen : kEngineDataLengthPlain;
        case 0x03: return kAdcLength;
        case 0xA0: return 4;
        case 0xA1:
        case 0xA2: return 9;
        case 0xA3: return 12;
        default: return 0;
        }
    case 0x5A: return kIdentLength;
    case 0x58: return 2;   // the count; records are bounded one by one
    default: return 0;
    }
}

// Stores the caller's pointer rather than a copy, so the buffer must stay alive while *out is
// used. *out is left untouched when the id or the length does not fit.
bool ReadEngineData(const uint8_t* d, int n, EngineData* out) {
    if (n < 3 || d[0] != 0x61 || d[1] != 0x01) return false;
    if (n < RecordLength(d, n)) return false;
    out->d = d;
    out->n = n;
    out->oxygen = BitIsSet(d[2], 0);
    out->W = out->oxygen ? 24 : 22;
    return true;
}

// values[] holds nineteen chart quantities in a fixed slot order, in the same units as the rows.
// The oxygen voltage slot stays 0 without the sensor.
EngineSample EngineSampleOf(const EngineData& e) {
    EngineSample s;
    const uint8_t* d = e.d;
    long double* v = s.values;
    v[0] = d[10] - 40;
    v[1] = d[12];
    v[2] = d[13] * 40;
    v[3] = d[14] * 10;
    v[4] = d[16];
    v[5] = InjectionCorrection(e);
    v[6] = d[19];
    v[7] = InjectionPulse(e);
    v[8] = AirFlow(e);
    v[9] = AirPerCycle(e);
    v[10] = FuelPerHour(e);
    v[11] = FuelPerDistance(e);
    v[12] = BoardVoltage(e);
    v[13] = Advance(e);
    v[14] = AirFuelRatio(e);
    v[15] = d[15];
    v[16] = d[21] * 10;
    v[17] = e.Word(e.W + 10);
    v[18] = e.oxygen ? OxygenVoltage(e) : 0;

    // flags has 17 characters: the eight bits of d[4], the two sensor flags of d[23] (or "00"
    // without the sensor), then bits 1 to 7 of d[5]. Bit 0 of d[5] is left out.
    s.flags.reserve(17);
    for (int bit = 0; bit < 8; ++bit) s.flags += FlagChar(d[4], bit);
    if (e.oxygen) {
        s.flags += FlagChar(d[23], 0);
        s.flags += FlagChar(d[23], 1);
    } else {
        s.flags += "00";
    }
    for (int bit = 1; bit < 8; ++bit) s.flags += FlagChar(d[5], bit);
    return s;
}

// Gives 19 rows with the oxygen sensor and 18 without it; the air/fuel row also shows the raw byte
// as a signed number.
Rows EngineRows(const EngineData& e) {
    const uint8_t* d = e.d;
    Rows r;
    r.reserve(19);
    r.push_back({"Температура ОЖ", Int(d[10] - 40) + " (C)"});
    r.push_back({"Соотношение воздух\\топливо",
                 FloatText(AirFuelRatio(e)) + "   (" + Int(Signed(d[11])) + ")"});
    r.push_back({"Положение дросельной заслонки", Int(d[12]) + " (%)"});
    r.push_back({"Обороты двигателя", Int(d[13] * 40) + " (об/мин)"});
    r.push_back({"Обороты двигателя на холостом", Int(d[14] * 10) + " (об/мин)"});
    r.push_back({"Желаемые обороты холостого хода", Int(d[21] * 10) + " (об/мин)"});
    r.push_back({"Желаемое положение регулятора холостого хода", Int(d[15]) + " (шагов)"});
    r.push_back({"Текущее положение регулятора холостого хода", Int(d[16]) + " (шагов)"});
    r.push_back({"Коэффициент коррекции времени впрыска", FloatText(InjectionCorrection(e))});
    r.push_back({"Угол опережения зажигания", FloatText(Advance(e)) + " (гр.КВ)"});
    r.push_back({"Скорость автомобиля", Int(d[19]) + " (км/час)"});
    r.push_back({"Напряжение бортсети", FloatText(BoardVoltage(e)) + " (В)"});
    if (e.oxygen) r.push_back({"Напряжение на датчике кислорода", FloatText(OxygenVoltage(e))});
    r.push_back({"Длительность импульса впрыска", FloatText(InjectionPulse(e)) + " (мсек)"});
    r.push_back({"Массовый расход воздуха", FloatText(AirFlow(e)) + " (кг/час)"});
    r.push_back({"Цикловой расход воздуха", FloatText(AirPerCycle(e)) + " (мг/такт)"});
    r.push_back({"Часовой расход топлива", FloatText(FuelPerHour(e)) + " (л/час)"});
    r.push_back({"Путевой расход топлива", FloatText(FuelPerDistance(e)) + " (л/100км)"});
    // The last word of the block, shown as its two bytes in record order.
    r.push_back({"Контрольная сумма ПЗУ", ByteToHex(d[e.W + 10]) + " " + ByteToHex(d[e.W + 11])});
    return r;
}

Rows EquipmentRows(const EngineData& e) {
    Rows r;
    for (const BitRow& b : kEquipment) r.push_back({b.key, YesNoText(e.d[b.byte], b.bit)});
    return r;
}

Rows StateFlagRows(const EngineData& e) {
    Rows r;
    for (const BitRow& b : kStateFlags1) r.push_back({b.key, YesNoText(e.d[b.byte], b.bit)});
    // Gives 16 rows without the sensor and 17 with it.
    if (!e.oxygen) r.push_back({kStateFlagNoOxygen.key, YesNoText(e.d[5], 0)});
    for (const BitRow& b : kStateFlags2) r.push_back({b.key, YesNoText(e.d[b.byte], b.bit)});
    if (e.oxygen)
        for (const BitRow& b : kStateFlagsOxygen) r.push_back({b.key, YesNoText(e.d[b.byte], b.bit)});
    return r;
}

// Lists only set bits, so an answer with no errors gives no rows.
Rows ErrorFlagRows(const EngineData& e) {
    Rows r;
    for (const ErrorFlag& f : kErrorFlags)
        if (BitIsSet(e.d[f.byte], f.bit)) r.push_back({f.key, f.text});
    return r;
}

// Gives the current track bar positions: the CO byte as signed, matching the two's-complement
// position of CoTrackRequest, and the idle position and speed bytes unchanged.
TrackBarValues TrackBarValuesOf(const EngineData& e) {
    return {Signed(e.d[11]), e.d[15], e.d[21]};
}

// The low three bits index the gain, so 5 gives 16.
int KnockGain(uint8_t b) {
    static const int kGain[8] = {2, 4, 16, 32, 8, 16, 64, 128};
    return kGain[b & 7];
}

// Returns no rows unless the answer is 61 03 with at least 12 bytes. Codes map to 0-5 V as
// code*5/256, so 128 gives 2.5 V. The board-voltage code is further multiplied by 0.287.
Rows AdcRows(const uint8_t* d, int n) {
    Rows r;
    if (n < kAdcLength || d[0] != 0x61 || d[1] != 0x03) return r;
    auto volts = [](long double v) { return FloatText(v) + " (В)"; };
    r.push_back({"Код АЦП канала детонации", volts(d[2] * 5 / 256.0L)});
    r.push_back({"Код АЦП датчика температуры ОЖ", volts(d[3] * 5 / 256.0L)});
    r.push_back({"Код АЦП датчика массового расхода воздуха", volts(d[4] * 5 / 256.0L)});
    r.push_back({"Код АЦП напряжения бортсети", volts(d[5] * 0.287L * 5 / 256)});
    r.push_back({"Код АЦП потенциометра коррекции СО", volts(d[6] * 5 / 256.0L)});
    r.push_back({"Код АЦП датчика положения дросселя", volts(d[7] * 5 / 256.0L)});
    r.push_back({"Порт 1: Управление интегратором канала детонации", YesNoText(d[8], 1)});
    r.push_back({"Порт 1: Управление реле вентилятора СО", YesNoText(d[8], 7)});
    r.push_back({"Порт 6: Коэффициента усиления канала детонации ", Int(KnockGain(d[10]))});
    r.push_back({"Порт 5: Управление реле бензонасоса", YesNoText(d[9], 1)});
    r.push_back({"Порт 5: Управление контрольной лампой", YesNoText(d[9], 3)});
    r.push_back({"Порт 5: Управление реле кондиционера", YesNoText(d[9], 4)});
    r.push_back({"Порт 8: Вход запроса кондиционера", YesNoText(d[11], 1)});
    r.push_back({"Порт 8: Вход L-линии", YesNoText(d[11], 2)});
    return r;
}

// Handles the short identification answers 61 A0 to 61 A3. Their row names are taken from
// WritableIdTable, so FindWritableId, given such a row's name, returns the entry for writing that
// field.
Rows IdentFieldRows(const uint8_t* d, int n) {
    Rows r;
    if (n < 2 || d[0] != 0x61) return r;
    const int need = RecordLength(d, n);
    // Unknown subids give length 0 and so no rows.
    if (need == 0 || n < need) return r;
    switch (d[1]) {
    case 0xA0:
        r.push_back({"Статус иммобилизации", ByteToHex(d[2]) + " " + ByteToHex(d[3])});
        break;
    case 0xA1: r.push_back({WritableIdTable[2].key, Chars(d, 2, 7)}); break;
    case 0xA2: r.push_back({WritableIdTable[3].key, Chars(d, 2, 7)}); break;
    case 0xA3: r.push_back({WritableIdTable[4].key, Chars(d, 2, 10)}); break;
    default: break;
    }
    return r;
}

// Any other status is shown as its hex byte.
std::string DtcStatusText(uint8_t status) {
    switch (status) {
    case 0xE0: return "Текущая";
    case 0x20: return "Отложенная 1";
    case 0x60: return "Отложенная 2";
    default: return ByteToHex(status);
    }
}

// Each record is three bytes from d[2] on: two code bytes and a status. For example, 03 01 E0
// gives the row "P0301" with status "Текущая".
Rows DtcRows(const uint8_t* d, int n) {
    Rows r;
    if (n < 2 || d[0] != 0x58) return r;
    // Signed arithmetic throughout: a record lies in the answer when its last
    // byte, 4 + 3 (j - 1), is below n.
    const int count = d[1];
    for (int j = 1; j <= count; ++j) {
        const int at = 2 + 3 * (j - 1);
        // With count 2, n = 8 reads both records (last bytes 4 and 7), while n = 7 stops after the
        // first. A count larger than the answer holds is cut short this way.
        if (at + 2 > n - 1) break;
        const std::string code = ByteToHex(d[at]) + ByteToHex(d[at + 1]);
        // A null description, for a code not in the table, becomes the unknown-error text.
        const char* text = DtcDescription(code);
        r.push_back({"P" + code, std::string(text ? text : "Неизвестная ошибка") + " (" +
                                     DtcStatusText(d[at + 2]) + ")"});
    }
    return r;
}

// Names 0 and 5 equal the keys of WritableIdTable[0] and [1], so FindWritableId finds those rows.
const char* const IdentFieldNames[8] = {
    "VIN   (ИЗМЕНИТЬ)",
    "Заводской номер ЭБУ",
    "Код ЭБУ",
    "Прошивка ЭБУ",
    "Тип двигателя",
    "Код запасных частей   (ИЗМЕНИТЬ)",
    "Дата прошивки ПЗУ",
    "Идентификационный номер ЭБУ",
};

Rows IdentificationRows(const uint8_t* d, int n, std::string* firmwareText) {
    Rows r;
    if (n < kIdentLength || d[0] != 0x5A) return r;
    // The fields lie end to end, each start being the previous start plus its length, and the last
    // ends at byte 96, the end of the 97-byte record.
    static const int kFrom[8] = {2, 21, 37, 47, 57, 72, 79, 89};
    static const int kLength[8] = {19, 16, 10, 10, 15, 7, 10, 8};
    for (int i = 0; i < 8; ++i) r.push_back({IdentFieldNames[i], Chars(d, kFrom[i], kLength[i])});
    // r[3] is the firmware field.
    if (firmwareText) *firmwareText = ", " + r[3].value;
    return r;
}

// Each entry gives the local id written after 3B, the most bytes the field takes, and its row
// name.
const WritableId WritableIdTable[5] = {
    {0x90, 19, "VIN   (ИЗМЕНИТЬ)"},
    {0x98, 7, "Код запасных частей   (ИЗМЕНИТЬ)"},
    {0xA1, 7, "Номер кузова   (ИЗМЕНИТЬ)"},
    {0xA2, 7, "Номер двигателя   (ИЗМЕНИТЬ)"},
    {0xA3, 10, "Производство авто   (ИЗМЕНИТЬ)"},
};

// Compares the key byte for byte and returns a pointer into the static table, or null when no
// entry matches.
const WritableId* FindWritableId(const std::string& key) {
    for (const WritableId& w : WritableIdTable)
        if (key == w.key) return &w;
    return nullptr;
}

// error must point to a string, since both failure paths write to it, and *request changes only on
// success. The text is converted to CP1251 first, so the length limit counts device bytes, not
// UTF-8 bytes.
bool BuildWriteRequest(const WritableId& id, const std::string& utf8Text, Bytes* request,
                       std::string* error) {
    bool lossless = true;
    const std::string bytes = plat::Utf8ToCp1251(utf8Text, &lossless);
    if (!lossless) {
        *error = "Текст содержит символы, которые нельзя записать в ЭБУ!";
        return false;
    }
    if (int(bytes.size()) > id.maxLength) {
        *error = "Длинна должна быть не более " + Int(id.maxLength) + " символов!";
        return false;
    }
    request->clear();
    request->push_back(0x3B);
    request->push_back(id.localId);
    request->insert(request->end(), bytes.begin(), bytes.end());
    // Pads with blanks to the field's full length, so a 17-character VIN becomes 3B 90 plus 19
    // bytes, the last two of them spaces.
    request->resize(2 + size_t(id.maxLength), ' ');
    return true;
}

}  // namespace vexlor
