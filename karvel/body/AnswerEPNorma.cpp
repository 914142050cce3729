/*
 * Describes the NORMA unit's answers as tables and turns one received answer into value texts or
 * fault lines. NormaRecords and NormaFaultTable build their tables as function-local statics on
 * the first call. DecodeNormaAnswer first checks for the fault answer 58 and passes it to
 * FaultLines with NormaFaultTable. Any other answer is looked up among the records with
 * FindRecord, and each evaluated entry is written into the caller's texts.
 * EPNormaAnswerCheck::Decode runs that decoder on the window's ValueTexts and then posts the
 * matching redraw to the window through Ui.
 */
#include "karvel/body/AnswerEPNorma.h"

#include "karvel/body/epnorma.h"

namespace karvel {

// The records are statics, so the pointers in the returned vector stay valid for the program's
// life. Their entry numbers follow the layout given in the header: 0 to 12, 13 to 24, 25 to 37, 38
// to 40 and 41.
const std::vector<const UnitRecord*>& NormaRecords() {
    static const UnitRecord security{0x61, 0x30, JoinRows({
        Flags(0, 2, 0, 1, YesNo()),   // security modes (bits 1 and 2 unused)
        Flags(1, 2, 3, 5, YesNo()),
        {EntryValue(6, {B(3), Do(), Int()}),   // EEPROM write errors
         EntryValue(7, {B(4), Do(), Int()}),   // locks with hot motors
         EntryValue(8, {B(5), Do(), Int()}),   // remote signals out of step
         EntryValue(9, {B(6), Do(Mul(0.1L)), Fix(15, 1)}),     // motors' current, A
         EntryValue(10, {B(7), Do(Mul(0.08L)), Fix(15, 1)}),   // motors' voltage, V
         EntryValue(11, {B(8), Do(Mul(0.1L)), Fix(15, 1)}),    // indicators' current, A
         EntryValue(12, {B(9), Do(Mul(0.08L)), Fix(15, 1)})},  // indicators' voltage, V
    })};
    static const UnitRecord alarms{0x61, 0x35, JoinRows({
        {EntryValue(13, {B(2), Do(), Int()})},   // alarms in the last cycle
        Flags(14, 3, 0, 8, YesNo()),             // security zones
        {EntryValue(22, {B(4), Do(), Int()}),    // sensor alarms left
         EntryValue(23, {B(5), Do(), Int()}),    // calming delay left
         EntryValue(24, {B(6), Do(), Int()})},   // motors' heating
    })};
    static const UnitRecord switches{0x71, 0x10, JoinRows({
        Flags(25, 2, 0, 3, Pair("вкл.", "выкл.")),     // ignition, lock and unlock buttons
        Flags(28, 2, 3, 5, Pair("закр.", "откр.")),    // door, boot and bonnet sensors
        Flags(33, 3, 0, 2, Pair("выкл.", "вкл.")),     // driver's door lock sensor, horn
        Flags(35, 3, 2, 1, Pair("вкл.", "выкл.")),     // rear window heating key
        {EntryValue(36, {B(4), Do(), Int()}),                           // motors' current, A
         EntryValue(37, {B(5), Do(Mul(0.08L)), Fix(15, 1)})},           // supply voltage, V
    })};
    // A record made of a single Flags row, passed without JoinRows.
    static const UnitRecord radio{0x71, 0x11, Flags(38, 5, 5, 3, YesNo())};
    // A single text entry, 41, which the header lists as the ROM identifier.
    static const UnitRecord rom{0x5A, 0x80, {TextField(41, 2, 7)}};
    // The five records carry distinct byte pairs (61 30, 61 35, 71 10, 71 11, 5A 80).
    static const std::vector<const UnitRecord*> records = {&security, &alarms, &switches, &radio, &rom};
    return records;
}

const FaultTable& NormaFaultTable() {
    // Thirteen codes, all under 90, and the second bytes are not contiguous: 01 to 08, then 14 to
    // 18. Each text keeps its leading space.
    static const FaultTable t({
        {0x90, 0x01, " B1001", "Низкое напряжение батареи"},
        {0x90, 0x02, " B1002", "Высокое напряжение при срабатывании моторедукторов"},
        {0x90, 0x03, " B1003", "Недостаточный ток при срабатывании моторедукторов"},
        {0x90, 0x04, " B1004", "Перегрузка по току при срабатывании моторедукторов"},
        {0x90, 0x05, " B1005", "Недостаточный ток при срабатывании указателей поворотов"},
        {0x90, 0x06, " B1006", "Перегрузка по току при срабатывании указателей поворотов"},
        {0x90, 0x07, " B1007", "Неисправность в цепи звукового сигнала"},
        {0x90, 0x08, " B1008", "Перегрев моторедукторов"},
        {0x90, 0x14, " B1014", "Неожиданный сброс микросхемы приемника"},
        {0x90, 0x15, " B1015", "Нет связи с КСУД"},
        {0x90, 0x16, " B1016", "Ошибка записи/чтения внутреннего EEPROM"},
        {0x90, 0x17, " B1017", "Рассинхронизация счетчика ПДУ"},
        {0x90, 0x18, " B1018", "Сброс БУ"},
    });
    return t;
}

NormaAnswer DecodeNormaAnswer(const uint8_t* data, int length, TValueTexts& texts, std::vector<FaultLine>* faults) {
    const Payload p(data, length);
    // The length test comes first, so an empty answer never reads p[0]. An answer starting 58 is
    // reported as Faults even when faults is null, so a caller can tell it apart from a record.
    if (p.Length() >= 1 && p[0] == 0x58) {
        if (faults) *faults = FaultLines(data, p.Length(), FaultListForm{}, &NormaFaultTable());
        return NormaAnswer::Faults;
    }
    // An answer that is neither 58 nor a known record is reported as Other and writes no text.
    const UnitRecord* r = FindRecord(NormaRecords(), p);
    if (!r) return NormaAnswer::Other;
    // Each entry the record evaluates is moved into texts under its own entry number.
    EvaluateRecord(*r, p, [&texts](int entry, std::string text) { texts.Set(entry, std::move(text)); });
    return NormaAnswer::Record;
}

// Decodes straight into the window's ValueTexts, then asks for a redraw through Ui. faults is
// captured by value, so the lambda holds its own copy and does not depend on this local vector.
void EPNormaAnswerCheck::Decode(const TAnswer& a) {
    TEPNormaForm* w = w_;
    std::vector<FaultLine> faults;
    switch (DecodeNormaAnswer(a.Data, a.Length, w->ValueTexts, &faults)) {
    case NormaAnswer::Record: Ui([w] { w->ShowAnswer(); }); break;
    case NormaAnswer::Faults: Ui([w, faults] { w->ShowFaults(faults); }); break;
    // Other answers change nothing on screen.
    case NormaAnswer::Other: break;
    }
}

}  // namespace karvel
