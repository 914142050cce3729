/*
 * Decodes answers of the power-steering units. The first live-data answer's declared length picks
 * one of three record layouts. Each later 61 01 answer is turned, through that layout, into
 * fifteen value texts plus the raw equipment and mode bytes. Passport answers 5A 80 give six text
 * fields, and fault lists 58 are mapped through kEmurFaults. EMURAnswerCheck::Decode dispatches on
 * the first answer bytes. It writes value texts directly and hands window work to Ui closures. It
 * fixes the variant once per check object in firstAnswer_ and variant_, so later answers are read
 * with the first answer's layout.
 */
#include "karvel/modules/AnswerEMUR.h"

#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/engine_decoder/EngineRows.h"
#include "karvel/modules/EMUR.h"

namespace karvel {

namespace {

// The record of one hardware variant: value texts 0 to 14, where the
// equipment and mode bits lie, and the strips it shows.
struct EmurLayout {
    // Rows are evaluated in order, and row i fills value text i. Both layouts define fifteen rows,
    // giving texts 0 to 14.
    std::vector<ValueRow> Rows;
    // Payload offsets of the equipment and mode bytes. These bytes are copied raw into EmurLive
    // rather than evaluated as rows.
    int EquipmentAt = 0, StatusAt = 0;
    // Copied out to the window by EmurStrips; their order is the order shown top to bottom.
    std::vector<SteeringStrip> Strips;
};

// Speed and engine speed come as the period of a pulse; FF D8 is no signal.
constexpr long double kNoPulse = 0xFFD8;

// The seven strips of variant 0.
const std::vector<SteeringStrip> kPhaseStrips = {
    {"Усилие с датчика момента, Hм", -9, 9, 5, 1},   // "H" and "A" below: Latin letters
    {"Положение фазы A", -0.1, 1.1, 1, 1},
    {"Положение фазы В", -0.1, 1.1, 1, 0},
    {"Положение фазы С", -0.1, 1.1, 1, 0},
    {"Ток фазы A, %", 0, 100, 20, 0},
    {"Ток фазы В, %", 0, 100, 20, 0},
    {"Ток фазы С, %", 0, 100, 20, 0},
};

// The five strips of variant 1, which is also the base that variant 2 extends.
const std::vector<SteeringStrip> kSupplyStrips = {
    {"Усилие с датчика момента, Hм", 0, 100, 20, 0},
    {"Положение фазы A, В", 0, 20, 5, 0},
    {"Положение фазы В, В", 0, 20, 5, 0},
    {"Положение фазы С, В", 0, 20, 5, 0},
    {"Ток потребления, А", 0, 60, 20, 0},
};

// Copies kSupplyStrips and appends the shaft strip as the sixth entry, leaving the shared vector
// unchanged.
std::vector<SteeringStrip> WithShaftStrip() {
    std::vector<SteeringStrip> s = kSupplyStrips;
    s.push_back({"Положение рулевого вала", -2.6, 2.6, 1, 1});
    return s;
}

// Layout for a 32-byte record, with equipment at byte 26 and mode at byte 27. As worked examples,
// torque raw 2045 gives 9 − 2045 × 0.0044 = 0.002, shown as 0.0. A phase-current raw of 128 gives
// 128 × 100 / 256 = 50. A heat-sink raw of 100 gives 105 − 56.87 = 48.1.
const EmurLayout kVariant0{
    {
        {WH(2), Do(ZeroAt(kNoPulse), Add(1), Into(47200)), Fix(5, 0)},     // vehicle speed, km/h
        {WH(4), Do(ZeroAt(kNoPulse), Add(1), Into(2400000)), Fix(5, 0)},   // engine speed, rpm
        {B(6), Do(Mul(0.0946969696969697L)), Fix(5, 2)},                    // supply voltage, V
        {WH(7), Do(Div(100), Trunc()), Fix(5, 2)},
        {WH(9), Do(Mul(-0.0044L), Add(9)), Fix(5, 1)},                      // torque, Nm
        {BitNo(12, 2), Do(), Pair("1", "0")},                               // rotor position, phases A, B, C
        {BitNo(14, 2), Do(), Pair("1", "0")},
        {BitNo(16, 2), Do(), Pair("1", "0")},
        {WH(17), Do(Mul(100), Div(256)), Fix(5, 0)},                        // phase currents, %
        {WH(19), Do(Mul(100), Div(256)), Fix(5, 0)},
        {WH(21), Do(Mul(100), Div(256)), Fix(5, 0)},
        {B(23), Do(Mul(-0.5687L), Add(105)), Fix(5, 1)},                    // heat sink, °C
        {B(24), Do(), Int()},                                               // faults
        {WH(28), Do(), Hex()},                                              // ROM checksum
        {WH(30), Do(), Hex()},                                              // EEPROM checksum
    },
    26,
    27,
    kPhaseStrips,
};

// Variants 1 and 2 differ in the scale of some values.
EmurLayout SupplyLayout(bool shaft) {
    // Builds variant 1 when shaft is false and variant 2 when it is true, on the 33-byte record.
    // Row indices are: 0 speed, 1 engine speed, 2 voltage, 3 byte 7 divided by 1000, 4 torque, 5
    // to 7 phase positions, 8 current, 9 shaft, 10 always "---", 11 heat sink, 12 faults, 13 and
    // 14 checksums.
    EmurLayout l;
    // The two variants differ in scale. For example, torque raw 1000 reads 100.0 in variant 2 but
    // 5.0 in variant 1. A heat-sink raw of 6400 reads 25.0 in variant 1 after dividing by 256,
    // while variant 2 shows the raw value.
    l.Rows = {
        {B(2), Do(), Int()},                                                // vehicle speed, km/h
        {WH(3), Do(), Fix(5, 0)},                                           // engine speed, rpm
        shaft ? ValueRow{WH(5), Do(Div(10), Trunc()), Fix(5, 1)}            // supply voltage, V
              : ValueRow{WH(5), Do(Mul(0.0246002460024600L)), Fix(5, 1)},
        {B(7), Do(Div(1000), Trunc()), Fix(5, 2)},
        {WH(9), Do(Mul(shaft ? 0.1L : 0.005L)), Fix(5, 1)},                 // torque
        {WH(11), Do(Mul(shaft ? 0.01L : 0.005L)), Fix(5, 1)},               // phase positions, V
        {WH(13), Do(Mul(shaft ? 0.01L : 0.005L)), Fix(5, 1)},
        {WH(15), Do(Mul(shaft ? 0.01L : 0.005L)), Fix(5, 1)},
        shaft ? ValueRow{WH(17), Do(Div(10), Trunc()), Fix(5, 1)}           // supply current, A
              : ValueRow{WH(17), Do(Mul(0.09551098376313276L)), Fix(5, 1)},
        shaft ? ValueRow{SB(7), Do(Mul(0.02L)), Fix(5, 2)}                  // steering shaft position
              : ValueRow{NoBytes(), Do(), Const("---")},
        {NoBytes(), Do(), Const("---")},
        shaft ? ValueRow{WH(23), Do(), Fix(5, 1)}                           // heat sink, °C
              : ValueRow{WH(23), Do(Div(256)), Fix(5, 1)},
        {B(25), Do(), Int()},                                               // faults
        {WH(29), Do(), Hex()},                                              // ROM checksum
        {WH(31), Do(), Hex()},                                              // EEPROM checksum
    };
    // Each of these offsets lies one byte later than in variant 0 (26 and 27), in step with the
    // record being one byte longer.
    l.EquipmentAt = 27;
    l.StatusAt = 28;
    // Variant 2 gets the six strips that include the shaft position; variant 1 gets the five
    // supply strips.
    l.Strips = shaft ? WithShaftStrip() : kSupplyStrips;
    return l;
}

// Variants 1 and 2 are built lazily on the first call. Any other number, kEmurNoVariant included,
// gives nullptr, which EmurStrips turns into an empty list and DecodeEmurLive into nullopt.
const EmurLayout* LayoutOf(int variant) {
    static const EmurLayout kVariant1 = SupplyLayout(false);
    static const EmurLayout kVariant2 = SupplyLayout(true);
    switch (variant) {
    case 0: return &kVariant0;
    case 1: return &kVariant1;
    case 2: return &kVariant2;
    default: return nullptr;
    }
}

// Text fields of the passport answer: first byte and bytes.
struct PassportField {
    // From is a payload offset and Size a byte count, both passed unchanged to DeviceField.
    int From, Size;
};
// The fields are contiguous: 2 + 17 = 19, 19 + 16 = 35, and so on up to 51 + 4 = 55. The six
// fields fill value texts 15 to 20 in this order.
constexpr PassportField kPassportFields[] = {
    {2, 17},   // catalogue number of the car maker
    {19, 16},  // ECU code of the supplier
    {35, 8},   // program code of the supplier
    {43, 7},   // program version of the supplier
    {50, 1},   // workshop code or tester number
    {51, 4},   // date of programming or manufacture
};

}  // namespace

// The index matches the bit number in the mode byte, so entries 4 and 5, bits 4 and 5, are the two
// alarms.
const EmurMode kEmurModes[6] = {
    {"StaticText2", "Режим \"Готовность\" ", false},
    {"StaticText3", "Режим \"Компенсация\" ", false},
    {"StaticText4", "Режим \"Снижение мощности\" ", false},
    {"StaticText5", "\"Задержка выкл. по замку  зажигания\"", false},
    {"StaticText6", "\"Авария\" отключение силового реле", true},
    {"StaticText7", "\"Авария\" силовое реле включено ", true},
};

// Every row has first byte 0x50. Its code text is " C10" followed by the second byte in hex, so
// 0x75 gives " C1075".
const FaultTable kEmurFaults({
    {0x50, 0x00, " C1000", "Ошибки не обнаружены"},
    {0x50, 0x11, " C1011", "Цепь сигнала оборотов двигателя автомобиля, отсутствие сигнала"},
    {0x50, 0x12, " C1012", "Цепь сигнала датчика скорости автомобиля, отсутствие сигнала"},
    {0x50, 0x13, " C1013", "Напряжение бортсети автомобиля ниже минимального порога"},
    {0x50, 0x14, " C1014", "Напряжение на замке зажигания ниже минимального порога"},
    {0x50, 0x21, " C1021", "Напряжение основного вывода датчика момента"},
    {0x50, 0x22, " C1022", "Напряжение контрольного вывода датчика момента"},
    {0x50, 0x23, " C1023", "Неверный сигнал основного и/или контрольного вывода датчика момента"},
    {0x50, 0x24, " C1024", "Датчик момента, отсутствие сигнала"},
    {0x50, 0x31, " C1031", "ДПРВ, неисправность цепи основного сигнала, либо несоответствие допустимому диапазону"},
    {0x50, 0x32, " C1032", "ДПРВ, неисправность цепи контрольного сигнала, либо несоответствие допустимому диапазону"},
    {0x50, 0x33, " C1033", "Датчик положения рулевого вала, отсутствие питания"},
    {0x50, 0x41, " C1041", "ДПРД, неисправность цепи фазы А либо несоответствие допустимому диапазону"},
    {0x50, 0x42, " C1042", "ДПРД, неисправность цепи фазы В либо несоответствие допустимому диапазону"},
    {0x50, 0x43, " C1043", "ДПРД, неисправность цепи фазы С либо несоответствие допустимому диапазону"},
    {0x50, 0x44, " C1044", "Неверная последовательность положения ротора двигателя"},
    {0x50, 0x45, " C1045", "Датчик положения ротора двигателя, отсутствие питания"},
    {0x50, 0x50, " C1050", "Замыкание на массу в силовых цепях"},
    {0x50, 0x51, " C1051", "Двигатель, превышение тока через фазную обмотку А"},
    {0x50, 0x52, " C1052", "Двигатель, превышение тока через фазную обмотку В"},
    {0x50, 0x53, " C1053", "Двигатель, превышение тока через фазную обмотку С"},
    {0x50, 0x54, " C1054", "Двигатель, обрыв фазных обмоток"},
    {0x50, 0x55, " C1055", "Двигатель, обрыв фазной обмотки А"},
    {0x50, 0x56, " C1056", "Двигатель, обрыв фазной обмотки В"},
    {0x50, 0x57, " C1057", "Двигатель, обрыв фазной обмотки С"},
    {0x50, 0x58, " C1058", "Двигатель, замыкание фазных обмоток"},
    {0x50, 0x59, " C1059", "Замыкание обмотки фазы А двигателя"},
    {0x50, 0x60, " C1060", "Замыкание обмотки фазы В двигателя"},
    {0x50, 0x61, " C1061", "Замыкание обмотки фазы С двигателя"},
    {0x50, 0x70, " C1070", "Неисправность не опознана"},
    {0x50, 0x71, " C1071", "Блок управления, ошибка ОЗУ электронного блока"},
    {0x50, 0x72, " C1072", "Блок управления, ошибка ПЗУ электронного блока"},
    {0x50, 0x73, " C1073", "Блок управления, ошибка ЕЕРROM электронного блока"},
    {0x50, 0x74, " C1074", "Реле электронного блока"},
    {0x50, 0x75, " C1075", "Блок управления, превышение температуры радиатора"},
    {0x50, 0x76, " C1076", "Напряжение питания элементов ЭБУ ниже минимального порога"},
    {0x50, 0x77, " C1077", "Напряжение на силовых конденсаторах ниже минимального порога"},
    {0x50, 0x78, " C1078", "Время заряда силовых конденсаторов"},
    {0x50, 0x79, " C1079", "Ток одной из фазных обмоток выше максимального порога"},
    {0x50, 0x80, " C1080", "Пробой как минимум одного из верхних силовых транзисторов"},
});

// A format byte of 0x80 means the length is in Frame[3], and a frame of three bytes or fewer
// yields 0. Otherwise the length is the format minus 0x80, so format 0xA0 gives 32, which is
// variant 0. Format 0xA1 gives 33, and byte 7 then picks variant 1 (zero) or variant 2 (non-zero).
// Every other length gives kEmurNoVariant.
int EmurVariantOf(const TAnswer& a) {
    // The answer's byte count as its frame declares it: in the format byte,
    // or in the length byte that follows the addresses.
    const int declared = a.Format == 0x80 ? (a.FrameLength > 3 ? a.Frame[3] : 0) : a.Format - 0x80;
    if (declared == 32) return 0;
    if (declared == 33) return a[7] == 0 ? 1 : 2;
    return kEmurNoVariant;
}

const std::vector<SteeringStrip>& EmurStrips(int variant) {
    // Static, so the returned reference to an empty list stays valid after the call.
    static const std::vector<SteeringStrip> kNone;
    const EmurLayout* l = LayoutOf(variant);
    return l ? l->Strips : kNone;
}

// Returns nullopt before reading the answer when the variant has no layout. Otherwise every row of
// the layout is evaluated against the payload.
std::optional<EmurLive> DecodeEmurLive(int variant, const TAnswer& a) {
    const EmurLayout* l = LayoutOf(variant);
    if (!l) return std::nullopt;
    const Payload p(a.Data, a.Length);
    EmurLive live;
    for (const ValueRow& row : l->Rows) live.Texts.push_back(EvaluateRow(row, p));
    // Raw bytes; the window interprets them through EmurEquipment and kEmurModes.
    live.Equipment = p[l->EquipmentAt];
    live.Status = p[l->StatusAt];
    return live;
}

// Returns six texts, one per entry of kPassportFields, in table order.
std::vector<std::string> EmurPassport(const TAnswer& a) {
    const Payload p(a.Data, a.Length);
    std::vector<std::string> texts;
    for (const PassportField& f : kPassportFields) texts.push_back(DeviceField(p, f.From, f.Size));
    return texts;
}

// Bits 0 and 1 select the motor type. The value 2 gives nullopt, leaving that cell untouched. Bits
// 2 to 6 add five yes/no rows, making six rows in all, and bit 7 is ignored. For bits 0x0D the
// rows are "Б/К, индукторный", Да, Да, Нет, Нет, Нет.
std::vector<std::optional<std::string>> EmurEquipment(uint8_t bits) {
    std::vector<std::optional<std::string>> rows;
    switch (bits & 3) {
    case 0: rows.emplace_back("Коллекторный"); break;
    case 1: rows.emplace_back("Б/К, индукторный"); break;
    case 3: rows.emplace_back("Б/К, синхронный"); break;
    default: rows.emplace_back(std::nullopt); break;
    }
    for (int bit = 2; bit <= 6; ++bit) rows.emplace_back((bits >> bit) & 1 ? "Да" : "Нет");
    return rows;
}

// Dispatches on the first answer bytes: 61 01 live data, 5A 80 passport, 58 fault list. Any other
// answer is ignored.
void EMURAnswerCheck::Decode(const TAnswer& a) {
    TEMURForm* w = w_;
    if (a[0] == 0x61 && a[1] == 0x01) {
        // Only the first live-data answer sets the variant, and the flag is cleared even when no
        // variant matches. In that case variant_ stays kEmurNoVariant and no live data is decoded
        // for the rest of the check's life.
        if (firstAnswer_) {
            firstAnswer_ = false;
            variant_ = EmurVariantOf(a);
            if (variant_ != kEmurNoVariant) {
                // The closure captures copies of the window pointer and the variant, not member
                // fields.
                const int v = variant_;
                Ui([w, v] { w->SetupVariant(v); });
            }
        }
        // Runs on every live-data answer, the first one included, so the answer that chose the
        // layout is also shown.
        const std::optional<EmurLive> live = DecodeEmurLive(variant_, a);
        if (!live) return;
        // Texts are written from the decoder side. Only ShowAnswer goes through Ui, and it
        // receives copies of the two bytes.
        w->ValueTexts.SetFrom(0, live->Texts);
        const uint8_t status = live->Status, equipment = live->Equipment;
        Ui([w, status, equipment] { w->ShowAnswer(status, equipment); });
    } else if (a[0] == 0x5A && a[1] == 0x80) {
        // Places the six passport texts starting at index kEmurPassportFirst, 15, right after the
        // live-data texts 0 to 14.
        w->ValueTexts.SetFrom(kEmurPassportFirst, EmurPassport(a));
    } else if (a[0] == 0x58) {
        // The lines are built here and copied into the closure, so the window does not read the
        // answer.
        const std::vector<FaultLine> lines = SteeringFaultLines(a, kEmurFaults);
        Ui([w, lines] { w->ShowFaults(lines); });
    }
}

}  // namespace karvel
