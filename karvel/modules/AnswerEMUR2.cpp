#include "karvel/modules/AnswerEMUR2.h"

#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/engine_decoder/EngineRows.h"
#include "karvel/modules/EMUR2.h"

namespace karvel {

namespace {

// 61 C2, value texts 0 to 5.
const ValueRow kLiveRows[] = {
    {B(2), Do(Mul(0.118L)), Fix(5, 2)},                  // supply voltage, V
    {B(3), Do(Add(-128), Mul(0.2795L)), Fix(5, 1)},      // torque sensor, Nm
    {B(4), Do(Mul(0.3L)), Fix(5, 1)},                    // motor current wanted, A
    {B(5), Do(), Int()},                                 // vehicle speed, km/h
    {B(6), Do(Mul(20)), Int()},                          // engine speed, rpm
    {B(7), Do(Mul(0.3L)), Fix(5, 1)},                    // motor current measured, A
};

// Text fields of the identification answers: local identifier, first byte,
// bytes, label.
struct IdentField {
    uint8_t Lid;
    int From, Size, Label;
};
const IdentField kIdentFields[] = {
    {0x80, 2, 17, 2},    // catalogue number of the maker
    {0x80, 19, 7, 4},    // ECU code of the supplier
    {0x80, 26, 8, 6},    // program code of the supplier
    {0x90, 2, 17, 8},    // ROM identifier
};

}  // namespace

const FaultTable kMandoFaults({
    // The table of the unit gives 56 21 as " C121"; every other row follows the
    // standard form of its two bytes, which makes it C1621.
    {0x56, 0x21, " C1621", "Отказ в цепи сигнала скорости автомобиля"},
    {0x56, 0x22, " C1622", "Отказ в цепи сигнала частоты вращения ДВС"},
    {0x56, 0x31, " C1631", "Отказ ДКМ - напряжение на выходе конт. 4 => 4,6В или <= 0,4В"},
    {0x56, 0x32, " C1632", "Отказ ДКМ - напряжение на выходе конт. 14 => 4,6В или <= 0,4В"},
    {0x56, 0x33, " C1633", "Отказ ДКМ - |U4-U14| => 0,527В"},
    {0x56, 0x34, " C1634", "Отказ ДКМ - напряжение на выходе конт. 3 => 5,7В или <= 4,3В"},
    {0x56, 0x41, " C1641", "Отказ ЭД - напряжение на ЭД => 4,6В или <= 0,4В"},
    {0x56, 0x42, " C1642", "Отказ ЭД - разница между измеренным и расчетным токами => 10А"},
    {0x56, 0x43, " C1643", "Отказ ДКМ - напряжение питания на конт. 3(5) => 5,7В или <= 4,3В"},
    {0x56, 0x45, " C1645", "Отказ ЭД - измеренный ток <= 2А, расчетный ток => 4А"},
    {0x56, 0x52, " C1652", "Отказ в цепи питания - напряжение на контактах реле => 5,5В"},
    {0x56, 0x53, " C1653", "Отказ в цепи питания - напряжение на контактах реле => 17,5В"},
    {0x56, 0x54, " C1654", "Отказ в цепи питания - напряжение на контактах реле <= 9В"},
    {0x56, 0x55, " C1655", "Отказ ДКМ - разница моментов на входе и выходе => 2,5Нм"},
});

std::vector<std::string> MandoLiveTexts(const TAnswer& a) {
    const Payload p(a.Data, a.Length);
    std::vector<std::string> texts;
    for (const ValueRow& row : kLiveRows) texts.push_back(EvaluateRow(row, p));
    return texts;
}

std::vector<std::pair<int, std::string>> MandoIdentification(const TAnswer& a) {
    std::vector<std::pair<int, std::string>> out;
    if (a[0] != 0x61) return out;
    const Payload p(a.Data, a.Length);
    for (const IdentField& f : kIdentFields)
        if (a[1] == f.Lid) out.emplace_back(f.Label, DeviceField(p, f.From, f.Size));
    return out;
}

void EMUR2AnswerCheck::Decode(const TAnswer& a) {
    TEMUR2Form* w = w_;
    if (a[0] == 0x61 && a[1] == 0xC2) {
        w->ValueTexts.SetFrom(0, MandoLiveTexts(a));
        Ui([w] { w->RefreshView(); });
    } else if (a[0] == 0x61 && (a[1] == 0x80 || a[1] == 0x90)) {
        const auto fields = MandoIdentification(a);
        Ui([w, fields] { w->ShowIdentification(fields); });
    } else if (a[0] == 0x53) {
        const std::vector<FaultLine> lines = SteeringFaultLines(a, kMandoFaults);
        Ui([w, lines] { w->ShowFaults(lines); });
    }
}

}  // namespace karvel
