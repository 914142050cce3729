/*
 * Decodes airbag-unit answers in two ways. Each UnitRecord names the two answer bytes it stands
 * for and maps payload bytes to numbered value-text entries, and DecodePBRecord applies the first
 * record that FindRecord picks. Fault-list answers starting 0x57 are read as three-byte entries
 * through a table of B10xx codes. PBAnswerCheck::Decode tries the records first and the fault list
 * second, ignoring other answers. Value texts are set on the decoder side, and window refreshes go
 * through Ui closures.
 */
#include "karvel/modules/AnswerPB.h"

#include "karvel/modules/PB.h"

namespace karvel {

namespace {

// Shows the byte at the given offset as a decimal integer; 0x1E is shown as "30".
UnitRow Dec(int entry, int at) {
    return EntryValue(entry, {B(at), Do(), Int()});
}
// Bit 4 of a flag byte.
UnitRow Flag4(int entry, int at) {
    // Shows the result as a yes/no text.
    return EntryValue(entry, {BitNo(at, 4), Do(), YesNo()});
}
// Scales a resistance byte by 0.0696 and shows one decimal. Raw 50 gives 3.48, shown as 3.5, and
// raw 255 gives 17.748, shown as 17.7.
UnitRow Ohms(int entry, int at) {
    return EntryValue(entry, {B(at), Do(Mul(0.0696L)), Fix(5, 1)});
}

// 61 8A: status, counters, firing of the squibs, fitted equipment.
const UnitRecord kStatus{0x61, 0x8A, JoinRows({
    {Dec(0, 2), Dec(1, 3), Flag4(2, 4), Flag4(3, 5) /* system locked */, Flag4(4, 6), Flag4(5, 7), Dec(6, 9),
     Flag4(7, 10)},
    Flags(8, 15, 0, 4, YesNo()),
    {Flag4(12, 16), Flag4(13, 18), Flag4(14, 20), Dec(15, 21)},
    Flags(16, 23, 0, 4, YesNo()),   // belts and airbags fitted: passenger's belt, driver's belt, airbag, passenger's
    {EntryValue(21, {BitNo(25, 0), Do(), YesNo()}),   // passenger airbag switched off
     EntryValue(22, {BitNo(25, 1), Do(), Pair("выключена", "включена")})},
})};
// 61 85: the four firing-circuit resistances.
const UnitRecord kResistances{0x61, 0x85, {Ohms(23, 2), Ohms(24, 3), Ohms(25, 4), Ohms(26, 5)}};
// 61 89: ignition-key configuration.
const UnitRecord kKey{0x61, 0x89, {Match(28, 4, 0x00, "да", "нет")}};
// 61 80: passport of the unit.
const UnitRecord kPassport{0x61, 0x80, {
    HexField(29, 2, 5), HexField(30, 7, 1), TextField(31, 8, 3), HexField(32, 11, 3), HexField(33, 14, 2),
    HexField(34, 16, 2), Dec(35, 18), Dec(36, 19), HexField(37, 20, 2), Dec(38, 22), HexField(39, 23, 1),
    HexField(40, 24, 1), Match(41, 25, 0xFF, "да", "нет"),
}};
// 61 C1: date, serial number, checksums, EEPROM version.
const UnitRecord kUnitData{0x61, 0xC1, {
    TextField(42, 2, 4), TextField(43, 6, 5), HexField(44, 11, 4), HexField(45, 15, 2), HexField(46, 17, 2),
    TextField(47, 19, 2),
}};
// 61 B0, 61 C0, 61 81: vehicle data.
const UnitRecord kMade{0x61, 0xB0, {HexField(48, 2, 3, ".")}};
// Has the same form as kMade: three payload bytes from offset 2 shown in hex with "." between
// them, into entry 49.
const UnitRecord kService{0x61, 0xC0, {HexField(49, 2, 3, ".")}};
// Nineteen text bytes from payload offset 2 into entry 50.
const UnitRecord kVehicleId{0x61, 0x81, {TextField(50, 2, 19)}};

}  // namespace

// Collects every record DecodePBRecord may match, built once and shared by reference.
const std::vector<const UnitRecord*>& PBRecords() {
    static const std::vector<const UnitRecord*> records = {&kStatus,  &kResistances, &kKey,     &kPassport,
                                                           &kUnitData, &kMade,       &kService, &kVehicleId};
    return records;
}

// Returns false when no record fits, so Decode moves on to the fault-list test. On a match, each
// entry the record evaluates is stored through texts.Set, moving the string in.
bool DecodePBRecord(const TAnswer& a, TValueTexts& texts) {
    const Payload p(a.Data, a.Length);
    const UnitRecord* record = FindRecord(PBRecords(), p);
    if (!record) return false;
    EvaluateRecord(*record, p, [&texts](int entry, std::string text) { texts.Set(entry, std::move(text)); });
    return true;
}

// Every row has first byte 0x90, and its code text is " B10" followed by the second byte in hex,
// so 0x9A gives " B109A". Some rows carry a list of indented detail lines after their main text.
const FaultTable& PBFaultTable() {
    static const FaultTable table({
        {0x90, 0x01, " B1001", "Неисправность в цепи РБ пассажира",
         {"  - Утечка на плюс контакта 30 РБ пассажира", "  - Утечка на минус контакта 7 РБ пассажира",
          "  - Высокое сопротивление контактов 7-30 РБ пассажира",
          "  - Низкое сопротивление контактов 7-30 РБ пассажира"}},
        {0x90, 0x02, " B1002", "Неисправность в цепи РБ водителя",
         {"  - Утечка на плюс контакта 8 РБ водителя", "  - Утечка на минус контакта 9 РБ водителя",
          "  - Высокое сопротивление контактов 8-9 РБ водителя", "  - Низкое сопротивление контактов 8-9 РБ водител"}},
        {0x90, 0x03, " B1003", "Неисправность в цепи ПБ водителя",
         {"  - Утечка на плюс контакта 2 ПБ водителя", "  - Утечка на минус контакта 1 ПБ водителя",
          "  - Высокое сопротивление контактов 1-2 ПБ водителя", "  - Низкое сопротивление контактов 1-2 ПБ водителя"}},
        {0x90, 0x04, " B1004", "Неисправность в цепи ПБ пассажира",
         {"  - Утечка на плюс контакта 4 ПБ пассажира", "  - Утечка на минус контакта 3 ПБ пассажира",
          "  - Высокое сопротивление контактов 3-4 ПБ пассажира",
          "  - Низкое сопротивление контактов 3-4 ПБ пассажира"}},
        {0x90, 0x40, " B1040", "Неисправность в цепи сигнализатора диагностики",
         {"  - Утечка на плюс сигнализатора диагностики", "  - Утечка на землю сигнализатора диагностики"}},
        {0x90, 0x42, " B1042", "Неверное напряжение питания",
         {"  - Низкое напряжение питания из-за дребезга контактов АКБ",
          "  - Напряжение питания вне рабочего диапазона"}},
        {0x90, 0x44, " B1044", "[внутр.ошибка] Неправильное подключение линий запала"},
        {0x90, 0x81, " B1081", "[внутр.ошибка] Отказ нижнего транзистора РБ пассажира"},
        {0x90, 0x82, " B1082", "[внутр.ошибка] Отказ нижнего транзистора РБ водителя"},
        {0x90, 0x83, " B1083", "[внутр.ошибка] Отказ нижнего транзистора ПБ водителя"},
        {0x90, 0x84, " B1084", "[внутр.ошибка] Отказ нижнего транзистора ПБ пассажира"},
        {0x90, 0x99, " B1099", "[внутр.ошибка] Отказ верхнего транзистора РБ пассажира"},
        {0x90, 0x9A, " B109A", "[внутр.ошибка] Отказ верхнего транзистора РБ водителя"},
        {0x90, 0x9B, " B109B", "[внутр.ошибка] Отказ верхнего транзистора ПБ водителя"},
        {0x90, 0x9C, " B109C", "[внутр.ошибка] Отказ верхнего транзистора ПБ пассажира"},
        {0x90, 0xB1, " B10B1", "[внутр.ошибка] Искажение защищенных данных"},
        {0x90, 0xB2, " B10B2", "[внутр.ошибка] Отказ микропроцессора"},
        {0x90, 0xB3, " B10B3", "[внутр.ошибка] Сбой доступа к памяти"},
        {0x90, 0xB4, " B10B4", "[внутр.ошибка] Память не запрограммирована"},
        {0x90, 0xB5, " B10B5", "[внутр.ошибка] Неверная контрольная сумма памяти"},
        {0x90, 0xB6, " B10B6", "[внутр.ошибка] Отказ памяти"},
        {0x90, 0xB7, " B10B7", "[внутр.ошибка] Нарушение параметров калибровки"},
        {0x90, 0xB8, " B10B8", "[внутр.ошибка] Нарушение параметров калибровки памяти"},
        {0x90, 0xB9, " B10B9", "[внутр.ошибка] Нет компенсации смещения акселерометра"},
        {0x90, 0xBA, " B10BA", "[внутр.ошибка] Внешнее сторожевое устройство"},
        {0x90, 0xBB, " B10BB", "[внутр.ошибка] Внутреннее сторожевое устройство"},
        {0x90, 0xBD, " B10BD", "[внутр.ошибка] Отказ преобразователя переменного тока"},
        {0x90, 0xBE, " B10BE", "[внутр.ошибка] Отказ управления цепей запала"},
        {0x90, 0xC0, " B10C0", "[внутр.ошибка] Длительное время подтверждения неисправности"},
        {0x90, 0xC1, " B10C1", "[внутр.ошибка] Отказ последовательности зарядки"},
        {0x90, 0xC2, " B10C2", "[внутр.ошибка] Отказ акселерометра"},
        {0x90, 0xC4, " B10C4", "[внутр.ошибка] Отказ датчика безопасности"},
        {0x90, 0xC7, " B10C7", "[внутр.ошибка] Искажение данных обнаруженного удара"},
        {0x90, 0xCA, " B10CA", "[внутр.ошибка] Искажение характеристик акселерометра"},
        {0x90, 0xCB, " B10CB", "[внутр.ошибка] Отказ в зарядке накопителя энергии"},
        {0x90, 0xCC, " B10CC", "[внутр.ошибка] Отказ емкости накопителя энергии"},
        {0x90, 0xCE, " B10CE", "[внутр.ошибка] Отключены ПБ водителя и пассажира"},
    });
    // Returned by reference to a static built once, so the pointer passed to FaultLines stays
    // valid.
    return table;
}

// Each fault entry in the answer takes three bytes, the size set in the form passed to FaultLines.
std::vector<FaultLine> PBFaultLines(const TAnswer& a) {
    FaultListForm form;
    form.EntrySize = 3;
    return FaultLines(a.Data, a.Length, form, &PBFaultTable());
}

// ---- decoder thread --------------------------------------------------------------------

PBAnswerCheck::PBAnswerCheck(DiagnosisSession& session, TPBForm* window)
    : TAnswerCheck(session), window_(window) {}

void PBAnswerCheck::Decode(const TAnswer& a) {
    TPBForm* w = window_;
    // Records are tried first. A 0x57 answer reaches the fault branch only when no record matches
    // it.
    if (DecodePBRecord(a, w->ValueTexts)) {
        Ui([w] { w->ShowAnswer(); });
    } else if (a.Length >= 1 && a[0] == 0x57) {
        // The lines are copied into the closure, so ShowFaults does not depend on the answer
        // outliving this call.
        const std::vector<FaultLine> lines = PBFaultLines(a);
        Ui([w, lines] { w->ShowFaults(lines); });
    }
}

}  // namespace karvel
