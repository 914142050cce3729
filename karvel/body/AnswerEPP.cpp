/*
 * Tables of the PRIORA unit's three answer records and its fault codes, together with the decoder
 * that maps one answer onto them. Each table is a function-local static, built on first use.
 * DecodePrioraAnswer treats an answer starting 53 as the fault list. It looks every other answer
 * up among the status, passport and door-module records, writes the evaluated entries into the
 * value texts and reports which record matched. EPPAnswerCheck::Decode uses that kind to choose
 * the window's redraw, and for the status answer it also tells the window whether the answer was
 * whole.
 */
#include "karvel/body/AnswerEPP.h"

#include "karvel/body/EPPrioraForm.h"

namespace karvel {

namespace {

// The unnamed namespace keeps this shared on/off text pair to this file.
constexpr TextForm OnOff() { return Pair("вкл.", "выкл."); }

}  // namespace

// Entries 0 to 79 of the status answer. The rows refer to data bytes 2 to 18, and a whole answer
// counts 20 data bytes (kPrioraStatusLength).
const UnitRecord& PrioraStatusRecord() {
    // Read with the fourth argument of Flags as its count, the entry numbers run on without a gap
    // from 0 to 79. For example, Flags(1, 2, 1, 7) fills 1 to 7 and Flags(24, 5, 4, 4) fills 24 to
    // 27. Supply voltage, taking the steps in order: byte 140 gives 140 × 0.05 + 5.2 = 12.2 V.
    static const UnitRecord r{0x61, 0x01, JoinRows({
        Flags(0, 2, 0, 1, OnOff()),                               // ignition (terminal 15)
        Flags(1, 2, 1, 7, Pair("откр.", "закр.")),                // doors, bonnet, boot, sensor, lock
        {EntryValue(8, {BitNo(3, 1), Do(), Pair("вкл", "выкл.")}),  // right-side indicator key
         EntryValue(9, {BitNo(3, 0), Do(), Pair("вкл", "выкл.")}),  // left-side indicator key
         Direction(10, 3, 2, "вниз", 3, "вверх", "стоп"),         // window lifts moved by the
         Direction(11, 3, 4, "вниз", 5, "вверх", "стоп"),         // passenger door's keys
         Direction(12, 3, 6, "вверх", 7, "вниз", "стоп")},
        Flags(13, 4, 0, 6, OnOff()),                              // lights, reverse, heating, fog lights
        {EntryValue(19, {BitNo(4, 6), Do(), Pair("больше", "меньше")})},
        Flags(20, 5, 0, 1, OnOff()),                              // hazard button
        Flags(21, 5, 1, 2, YesNo()),                              // boot button; lock symbol
        {EntryValue(23, {BitNo(5, 3), Do(), Pair("заблок.", "разблок.")})},
        Flags(24, 5, 4, 4, YesNo()),                              // key fob buttons
        {Direction(28, 6, 0, "вниз", 1, "вверх", "стоп"),         // the four window lifts
         Direction(29, 6, 2, "вниз", 3, "вверх", "стоп"),
         Direction(30, 6, 4, "вверх", 5, "вниз", "стоп"),
         Direction(31, 6, 6, "вверх", 7, "вниз", "стоп")},
        Flags(32, 7, 0, 8, YesNo()),                              // mirrors
        Flags(40, 8, 0, 8, YesNo()),                              // supplies
        Flags(48, 9, 0, 8, YesNo()),
        Flags(56, 10, 0, 2, YesNo()),                             // courtesy light, rear fog light
        Flags(58, 11, 0, 3, YesNo()),                             // security settings
        Flags(61, 11, 3, 2, OnOff()),                             // immobilizer, alarm
        Flags(63, 11, 5, 3, YesNo()),
        {EntryValue(66, {B(12), Do(), Int()}),                      // dashboard lighting, %
         EntryValue(67, {B(13), Do(), Int()}),                      // keys learnt
         EntryValue(68, {B(14), Do(), Int()})},                     // alarms in the last cycle
        Flags(69, 15, 0, 8, YesNo()),                             // security zones
        {EntryValue(77, {B(16), Do(Mul(0.05L), Add(5.2L)), Fix(15, 1)}),   // supply voltage, V
         EntryValue(78, {B(17), Do(), Int()}),                      // fault codes renewed
         EntryValue(79, {WH(18), Do(), Hex()})},                    // checksum
    })};
    // The reference stays valid because r is a static.
    return r;
}

// Five text fields, entries 80 to 84, laid end to end: each start plus its length gives the next
// start (2 + 19 = 21, 21 + 16 = 37, 37 + 8 = 45, 45 + 7 = 52), so the last field ends before byte
// 62.
const UnitRecord& PrioraPassportRecord() {
    static const UnitRecord r{0x5A, 0x80,
                              {TextField(80, 2, 19), TextField(81, 21, 16), TextField(82, 37, 8),
                               TextField(83, 45, 7), TextField(84, 52, 10)}};
    return r;
}

// One text field, entry 85, the last text this unit writes.
const UnitRecord& PrioraDoorModuleRecord() {
    static const UnitRecord r{0x5A, 0xE0, {TextField(85, 2, 4)}};
    return r;
}

// Codes 80 01 to 80 52. The second byte reads as the decimal code number (80 10 is B0010), so
// bytes 0x0A to 0x0F and the like have no row. Rows with the text Резерв still decode to a line.
const FaultTable& PrioraFaultTable() {
    static const FaultTable t({
        {0x80, 0x01, " B0001", "Указатель поворотов левого борта, КЗ на землю или перегрузка цепи"},
        {0x80, 0x02, " B0002", "Указатель поворотов левого борта, обрыв или перегорела одна из ламп 21 W"},
        {0x80, 0x03, " B0003", "Указатель поворотов правого борта, КЗ на землю или перегрузка цепи"},
        {0x80, 0x04, " B0004", "Указатель поворотов правого борта, обрыв или перегорела одна из ламп 21 W"},
        {0x80, 0x05, " B0005", "Моторедуктор вод. двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x06, " B0006", "Моторедуктор вод. двери, обрыв цепи"},
        {0x80, 0x07, " B0007", "Моторедукторы пасс. дверей, КЗ на землю или перегрузка цепи"},
        {0x80, 0x08, " B0008", "Моторедукторы пасс. дверей, обрыв цепи или неисправность моторедуктора"},
        {0x80, 0x09, " B0009", "Моторедуктор задней двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x10, " B0010", "Моторедуктор задней двери, обрыв цепи"},
        {0x80, 0x11, " B0011", "ЭСП передней левой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x12, " B0012", "ЭСП передней левой двери, обрыв цепи"},
        {0x80, 0x13, " B0013", "ЭСП передней правой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x14, " B0014", "ЭСП передней правой двери, обрыв цепи"},
        {0x80, 0x15, " B0015", "ЭСП задней левой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x16, " B0016", "ЭСП задней левой двери, обрыв цепи"},
        {0x80, 0x17, " B0017", "ЭСП задней правой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x18, " B0018", "ЭСП задней правой двери, обрыв цепи"},
        {0x80, 0x19, " B0019", "Управление эл. зеркалом левой двери, неисправность цепи"},
        {0x80, 0x20, " B0020", "Резерв"},
        {0x80, 0x21, " B0021", "Управление эл. зеркалом правой двери, неисправность цепи"},
        {0x80, 0x22, " B0022", "Резерв"},
        {0x80, 0x23, " B0023", "Обогрев эл. зеркала левой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x24, " B0024", "Обогрев эл. зеркала левой двери, обрыв цепи"},
        {0x80, 0x25, " B0025", "Обогрев эл. зеркала правой двери, КЗ на землю или перегрузка цепи"},
        {0x80, 0x26, " B0026", "Обогрев эл. зеркала правой двери, обрыв цепи"},
        {0x80, 0x27, " B0027", "Реле противотуманных фар, КЗ на Ubat"},
        {0x80, 0x28, " B0028", "Реле противотуманных фар, КЗ на землю или обрыв цепи"},
        {0x80, 0x29, " B0029", "Реле доп.сигнала, КЗ на Ubat"},
        {0x80, 0x30, " B0030", "Реле доп.сигнала, КЗ на землю или обрыв цепи"},
        {0x80, 0x31, " B0031", "Ошибка связи с модулем двери водителя, нет связи по LIN"},
        {0x80, 0x32, " B0032", "Резерв"},
        {0x80, 0x33, " B0033", "Ошибка связи с КСУД, нет связи по W-Line"},
        {0x80, 0x34, " B0034", "Резерв"},
        {0x80, 0x35, " B0035", "Общий левого борта, КЗ на землю или перегрузка цепи"},
        {0x80, 0x36, " B0036", "Общий левого борта, обрыв цепи"},
        {0x80, 0x37, " B0037", "Общий правого борта, КЗ на землю или перегрузка цепи"},
        {0x80, 0x38, " B0038", "Общий правого борта, обрыв цепи"},
        {0x80, 0x39, " B0039", "Неисправность входной цепи габаритных огней"},
        {0x80, 0x40, " B0040", "Неисправность входной цепи ближнего света фар"},
        {0x80, 0x41, " B0041", "Неисправность входной цепи обогрева заднего стекла"},
        {0x80, 0x42, " B0042", "Неисправность входной цепи огней заднего хода"},
        {0x80, 0x43, " B0043", "Неисправность цепи светового сигнализатора"},
        {0x80, 0x44, " B0044", "Неисправность цепи чтения кодовых ключей"},
        {0x80, 0x45, " B0045", "Использован неверный кодовый ключ"},
        {0x80, 0x46, " B0046", "Использован неисправный кодовый ключ"},
        {0x80, 0x47, " B0047", "Резерв"},
        {0x80, 0x48, " B0048", "Резерв"},
        {0x80, 0x49, " B0049", "Резерв"},
        {0x80, 0x50, " B0050", "Ошибка EEPROM, ошибка записи EEPROM"},
        {0x80, 0x51, " B0051", "Ошибка EEPROM, ошибка CRC"},
        {0x80, 0x52, " B0052", "Пропадание напряжения бортсети"},
    });
    return t;
}

PrioraAnswer DecodePrioraAnswer(const uint8_t* data, int length, TValueTexts& texts,
                                std::vector<FaultLine>* faults) {
    // As with NORMA, the length is checked before p[0] is read, so an empty answer falls through
    // to the record lookup.
    const Payload p(data, length);
    // An answer starting 53 is the fault list. It is reported as Faults even when faults is null.
    if (p.Length() >= 1 && p[0] == 0x53) {
        // The payload's length is passed here, not the raw length argument.
        if (faults) *faults = FaultLines(data, p.Length(), FaultListForm{}, &PrioraFaultTable());
        return PrioraAnswer::Faults;
    }
    // Built on the first call that gets past the fault check. The three record functions return
    // their own statics, so these pointers are the same objects FindRecord returns and can be
    // compared directly.
    static const std::vector<const UnitRecord*> records = {&PrioraStatusRecord(), &PrioraPassportRecord(),
                                                           &PrioraDoorModuleRecord()};
    const UnitRecord* r = FindRecord(records, p);
    if (!r) return PrioraAnswer::Other;
    EvaluateRecord(*r, p, [&texts](int entry, std::string text) { texts.Set(entry, std::move(text)); });
    // Which record matched is decided by pointer identity with the vector's order (status,
    // passport, door module). A record added to the vector without a branch here would be reported
    // as DoorModule.
    if (r == records[0]) return PrioraAnswer::Status;
    return r == records[1] ? PrioraAnswer::Passport : PrioraAnswer::DoorModule;
}

// Decodes into the window's ValueTexts, then chooses the redraw by answer kind. Only the status
// redraw can be told the answer was whole.
void EPPAnswerCheck::Decode(const TAnswer& a) {
    TEPPriora* w = w_;
    std::vector<FaultLine> faults;
    switch (DecodePrioraAnswer(a.Data, a.Length, w->ValueTexts, &faults)) {
    case PrioraAnswer::Status: {
        // whole is worked out from the raw length before the lambda, so the lambda captures only a
        // bool. A 20-byte answer gives true and a 15-byte answer gives false.
        const bool whole = a.Length >= kPrioraStatusLength;
        Ui([w, whole] { w->ShowAnswer(whole); });
        break;
    }
    case PrioraAnswer::Passport:
    // Passport and door-module answers always redraw with false.
    case PrioraAnswer::DoorModule: Ui([w] { w->ShowAnswer(false); }); break;
    // faults is captured by value, so the Ui lambda keeps its own copy after this function
    // returns.
    case PrioraAnswer::Faults: Ui([w, faults] { w->ShowFaults(faults); }); break;
    case PrioraAnswer::Other: break;
    }
}

}  // namespace karvel
