/*
 * Decodes answers from the LUX body electronics into a LuxView for the window and hands that view
 * to the UI thread. The answer's first two bytes pick the path: identification (5A 80) fills grid
 * 4, a fault list (53) fills the controller or door-module fault grid, and 61 23 gives the LIN
 * fault row. Any other 61 answer goes through the records, whose rows name an entry number.
 * Slots() maps that number to a target, and Show() writes the row's text there.
 * EPLuxAnswerCheck::Decode also updates the window's pending lock and configuration commands
 * before posting the view.
 */
#include "karvel/body/AnswerEPLux.h"

#include "karvel/body/EPLUXThread.h"
#include "karvel/body/epluks.h"
#include "karvel/engine_decoder/UnitRows.h"
#include "karvel/shell/Comportfunc.h"
#include "platform/text/numtext.h"

namespace karvel {

namespace {

// ---- records --------------------------------------------------------------------------

// Where an entry of the records is shown.
enum class LuxTarget : uint8_t {
    Cell,          // a grid's value column
    Picture,       // shown when the bit is set ("да")
    Label,         // a big value label
    Lock,          // the lock picture: "55" shown, "00" hidden, else unchanged
    LockReadBack,  // set: the lock state is read back
    ConfigBit,     // bit Row of the configuration byte
};

// Tab value of a slot that is shown whichever tab is visible; only the lock entry 39 uses it.
constexpr int kAnyTab = -1;

// An entry's place and the tab on which it is shown.
struct LuxSlot {
    // A tab number, or kAnyTab to match every visible tab in DecodeLuxAnswer.
    int8_t Tab;
    LuxTarget Target;
    // Holds a LuxGrid, LuxPicture or LuxLabel cast to a byte, read according to Target; it is 0
    // and unused for LockReadBack and ConfigBit.
    uint8_t Where;   // grid, picture or label
    // The grid row for Cell; for ConfigBit, the bit number that Show sets in the configuration
    // byte.
    int8_t Row;
};

// The grid is stored as its number, so Show can cast Where back to LuxGrid.
LuxSlot Cell(int tab, LuxGrid grid, int row) {
    return {int8_t(tab), LuxTarget::Cell, uint8_t(grid), int8_t(row)};
}
// Every picture is on the configuration tab, and its row is unused.
LuxSlot Pic(LuxPicture p) {
    return {kLuxConfigTab, LuxTarget::Picture, uint8_t(p), 0};
}
// count cells of a grid from row first.
std::vector<LuxSlot> Cells(int tab, LuxGrid grid, int first, int count) {
    // For example, Cells(tab, Grid2, 9, 8) yields rows 9 through 16 of grid 2, in that order.
    std::vector<LuxSlot> out;
    for (int i = 0; i < count; ++i) out.push_back(Cell(tab, grid, first + i));
    return out;
}

// The entries of the records, in their order: entry i is shown at slot i.
const std::vector<LuxSlot>& Slots() {
    using P = LuxPicture;
    // Built once on the first call. The position in this vector is the Entry number used by the
    // records, so inserting or removing a slot shifts every later entry.
    static const std::vector<LuxSlot> table = [] {
        std::vector<LuxSlot> s;
        const auto add = [&s](const std::vector<LuxSlot>& more) { s.insert(s.end(), more.begin(), more.end()); };
        add(Cells(kLuxParamsTab, LuxGrid::Grid5, 0, 3));                       // 0..2
        add({Pic(P::PPdown), Pic(P::ZPdown), Pic(P::PPup), Pic(P::ZPup), Pic(P::RGlass)});   // 3..7
        add({Pic(P::PLdown), Pic(P::ZLdown), Pic(P::PLup), Pic(P::ZLup),
             {kLuxConfigTab, LuxTarget::LockReadBack, 0, 0}});                 // 8..12
        add(Cells(kLuxConfigTab, LuxGrid::Grid3, 0, 3));                       // 13..15
        add({Pic(P::LGlass), Pic(P::up), Pic(P::right), Pic(P::down), Pic(P::left)});        // 16..20
        add({Cell(kLuxConfigTab, LuxGrid::Grid3, 3), Pic(P::key)});            // 21, 22
        add(Cells(kLuxConfigTab, LuxGrid::Grid2, 9, 8));                       // 23..30
        // One slot per bit 0..7, so the eight status flags of the configuration are ORed into a
        // single byte.
        for (int bit = 0; bit < 8; ++bit)
            s.push_back({kLuxConfigTab, LuxTarget::ConfigBit, 0, int8_t(bit)});  // 31..38
        // The lock picture is updated on any tab, not only on the configuration tab.
        s.push_back({kAnyTab, LuxTarget::Lock, uint8_t(P::block), 0});          // 39
        add({Cell(kLuxParamsTab, LuxGrid::Grid4, 2),
             {kLuxParamsTab, LuxTarget::Label, uint8_t(LuxLabel::Parametr2), 0},
             {kLuxParamsTab, LuxTarget::Label, uint8_t(LuxLabel::Parametr1), 0}});   // 40..42
        add(Cells(kLuxConfigTab, LuxGrid::Grid2, 0, 9));                       // 43..51
        add(Cells(kLuxParamsTab, LuxGrid::Grid5, 6, 10));                      // 52..61
        add({Cell(kLuxParamsTab, LuxGrid::Grid5, 4), Cell(kLuxParamsTab, LuxGrid::Grid5, 16)});   // 62, 63
        return s;
    }();
    return table;
}

// 61 26, the status of 0xC0: the security system (a set bit: not active), the
// door module's switches, the key fob, the lights, the configuration.
const UnitRecord kStatus{0x61, 0x26, JoinRows({
    Flags(0, 2, 5, 3, Pair("нет", "да")),
    Flags(3, 2, 0, 5, YesNo()),    // front right and rear right lifts, right mirror
    Flags(8, 3, 0, 8, YesNo()),    // front left and rear left lifts, lock change, key fob
    Flags(16, 4, 0, 6, YesNo()),   // left mirror, mirror arrows, key fob button held
    Flags(22, 5, 2, 1, YesNo()),   // key
    Flags(23, 5, 6, 2, YesNo()),   // driver's door shut, locked
    Flags(25, 6, 0, 6, YesNo()),   // rear fog button, lights, reverse, ignition
    Flags(31, 7, 0, 8, YesNo()),   // configuration
})};
// 61 30, the lock of the driver's door.
const UnitRecord kLock{0x61, 0x30, {EntryValue(39, {B(2), Do(), Hex()})}};
// 61 33: the door motors.
const UnitRecord kMotors{0x61, 0x33, {EntryValue(40, {BitNo(5, 7), Do(), YesNo()}),
                                      EntryValue(41, {B(4), Do(), Int()})}};
// 61 34: the supply voltage; the doors, the extra sensor, the rear window
// heater and the window lifts of the passenger door's switches.
const UnitRecord kOutputs{0x61, 0x34, JoinRows({
    {EntryValue(42, {B(5), Do(Mul(0.05L), Add(5.2L)), Gen(15)})},
    Flags(43, 2, 0, 4, Pair("закр.", "откр.")),
    {EntryValue(47, {BitNo(2, 5), Do(), Pair("нет", "есть")}),
     EntryValue(48, {BitNo(3, 6), Do(), Pair("вкл.", "выкл.")}),
     Direction(49, 4, 0, "вниз", 3, "вверх", "стоп"),
     Direction(50, 4, 2, "вниз", 5, "вверх", "стоп"),
     Direction(51, 4, 1, "вниз", 4, "вверх", "стоп")},
})};
// 61 35: the guarded zones and the alarm counters.
const UnitRecord kZones{0x61, 0x35, JoinRows({
    Flags(52, 2, 4, 4, YesNo()),
    Flags(56, 3, 0, 6, YesNo()),
    {EntryValue(62, {B(4), Do(), Int()}), EntryValue(63, {B(5), Do(), Int()})},
})};

// Routes one evaluated row text to its target. A picture counts as set only when the text is
// exactly "да"; any other text hides it.
void Show(const LuxSlot& slot, const std::string& text, LuxView& v) {
    const bool set = text == "да";
    switch (slot.Target) {
    case LuxTarget::Cell: v.Cells.push_back({LuxGrid(slot.Where), slot.Row, text}); break;
    case LuxTarget::Picture: v.Pictures.emplace_back(LuxPicture(slot.Where), set); break;
    case LuxTarget::Label: v.Labels.emplace_back(LuxLabel(slot.Where), text); break;
    case LuxTarget::Lock:
        // Any text other than "55" or "00" adds nothing, so the lock picture keeps its current
        // state.
        if (text == "55" || text == "00") v.Pictures.emplace_back(LuxPicture(slot.Where), text == "55");
        break;
    case LuxTarget::LockReadBack: v.LockReadBack = set; break;
    case LuxTarget::ConfigBit:
        // The first ConfigBit of an answer starts from 0, and each set bit is ORed in, so bits 0
        // and 3 give 0x09. A cleared bit still makes Configuration present, which is what Decode
        // tests.
        v.Configuration = uint8_t(v.Configuration.value_or(0) | (set ? 1 << slot.Row : 0));
        break;
    }
}

// ---- fault tables -----------------------------------------------------------------------

const char* const kLinTexts[] = {"Ошибка кадра LIN", "Ошибка контрольной суммы", "Перегрузка сети LIN",
                                 "Ошибка идентификатора", "Ошибка бита", "Превышение таймаута"};

}  // namespace

// The names follow the enum order, so each index matches its LuxPicture value.
const char* LuxPictureName(LuxPicture p) {
    static const char* const kNames[] = {"block", "ZPup",   "ZPdown", "ZLup",   "ZLdown", "up",
                                         "right", "RGlass", "PPup",   "PPdown", "PLup",   "PLdown",
                                         "LGlass", "left",  "down",   "key"};
    const int i = int(p);
    // Count and any other value outside the table give an empty name.
    return i >= 0 && i < int(LuxPicture::Count) ? kNames[i] : "";
}

// Built on first use and then shared; the entries are the service byte, the code byte, the
// displayed code and its text.
const FaultTable& LuxControllerFaults() {
    static const FaultTable table({
        {0x91, 0x00, "B1100", "Короткое замыкание цепи общего вывода управления левого борта"},
        {0x91, 0x01, "B1101", "Обрыв цепи общего вывода управления левого борта"},
        {0x91, 0x02, "B1102", "Короткое замыкание управления ЭСП передней левой двери"},
        {0x91, 0x03, "B1103", "Обрыв цепи управления ЭСП передней левой двери"},
        {0x91, 0x04, "B1104", "Короткое замыкание управления ЭСП задней левой двери"},
        {0x91, 0x05, "B1105", "Обрыв цепи управления ЭСП задней левой двери"},
        {0x91, 0x06, "B1106", "Короткое замыкание цепи блокировки багажника"},
        {0x91, 0x07, "B1107", "Обрыв цепи блокировки багажника"},
        {0x91, 0x10, "B1110", "Короткое замыкание цепи указателей поворотов левого борта"},
        {0x91, 0x11, "B1111", "Обрыв цепи указателей поворотов левого борта"},
        {0x91, 0x12, "B1112", "Короткое замыкание цепи общего вывода управления правого борта"},
        {0x91, 0x13, "B1113", "Обрыв цепи общего вывода управления правого борта"},
        {0x91, 0x14, "B1114", "Короткое замыкание цепи управления ЭСП передней правой двери"},
        {0x91, 0x15, "B1115", "Обрыв цепи управления ЭСП передней правой двери"},
        {0x91, 0x16, "B1116", "Короткое замыкание цепи управления ЭСП задней правой двери"},
        {0x91, 0x17, "B1117", "Обрыв цепи управления ЭСП задней правой двери"},
        {0x91, 0x20, "B1120", "Короткое замыкание цепи блокировки пассажирских дверей"},
        {0x91, 0x21, "B1121", "Обрыв цепи блокировки пассажирских дверей"},
        {0x91, 0x22, "B1122", "Короткое замыкание цепи блокировки водительской двери"},
        {0x91, 0x23, "B1123", "Обрыв цепи блокировки водительской двери"},
        {0x91, 0x40, "B1140", "Короткое замыкание цепи указателей поворотов правого борта"},
        {0x91, 0x41, "B1141", "Обрыв цепи указателей поворотов правого борта"},
        {0x91, 0x42, "B1142", "Повышенное напряжение бортсети"},
        {0x91, 0x43, "B1143", "Пониженное напряжение бортсети"},
        {0x91, 0x44, "B1144", "Короткое зам. на общий провод цепи упр. пасс. зеркалом по верт."},
        {0x91, 0x45, "B1145", "Обрыв цепи управления пассажирским зеркалом по вертикали"},
        {0x91, 0x46, "B1146", "Короткое зам. на общий провод цепи упр. пасс. зеркалом по гор."},
        {0x91, 0x47, "B1147", "Обрыв цепи управления пассажирским зеркалом по горизонтали"},
        {0x91, 0x50, "B1150", "Зам. на провод питания в цепи управления пасс. зеркалом по гор."},
        {0x91, 0x51, "B1151", "Зам. на провод питания в цепи управления пасс. зеркалом по верт."},
        {0x91, 0x52, "B1152", "Залипание клавиши управления передним правым стеклоподъемником"},
        {0x91, 0x53, "B1153", "Залипание клавиши управления задним правым стеклоподъемником"},
        {0x91, 0x54, "B1154", "Залипание кнопки ЭСП на задней левой двери"},
        {0x91, 0x56, "B1156", "Достижение порога перегрева моторедукторов блокировки"},
        {0x91, 0x57, "B1157", "Ошибка связи по LIN"},
        {0x91, 0x60, "B1160", "Неисправность цепи управления ЭСП передней левой двери"},
        {0x91, 0x65, "B1165", "Неисправность цепи управления ЭСП передней правой двери"},
        {0x91, 0x70, "B1170", "Неисправность цепи управления ЭСП задней левой двери"},
        {0x91, 0x75, "B1175", "Неисправность цепи управления ЭСП задней правой двери"},
        {0x91, 0x80, "B1180", "Неисправность цепи управления указателем поворота левого борта"},
        {0x91, 0x85, "B1185", "Неисправность цепи управления указателем поворота правого борта"},
        {0x91, 0x90, "B1190", "Неисправность цепи управления моторедукторами дверей"},
        {0x93, 0x00, "B1300", "Неисправность управления пассажирским зеркалом по вертикали"},
        {0x93, 0x05, "B1305", "Неисправность управления пассажирским зеркалом по горизонтали"},
        {0x93, 0x10, "B1310", "Замыкание на «+12В» цепи управления пассажирским зеркалом"},
        {0x94, 0x00, "B1400", "Внутренние ошибуи контроллера электропакета"},
        {0x94, 0x20, "B1420", "Напряжение питания вне рабочего диапазона"},
        {0x94, 0x40, "B1440", "Залипание кнопок ЭСП правого борта расположенных в дверях"},
    });
    return table;
}

const FaultTable& LuxDoorModuleFaults() {
    static const FaultTable table({
        {0x92, 0x44, "B1244", "Замыкание на «массу» цепи упр. пассажирским зеркалом по вертикали"},
        {0x92, 0x45, "B1245", "Обрыв цепи управления пассажирским зеркалом по вертикали"},
        {0x92, 0x46, "B1246", "Замыкание на «массу» цепи упр. пассажирским зеркалом по горизонтали"},
        {0x92, 0x47, "B1247", "Обрыв цепи управления пассажирским зеркалом по горизонтали"},
        {0x92, 0x50, "B1250", "Замыкание на «+12В» цепи упр. пассажирским зеркалом по горизонтали"},
        {0x92, 0x51, "B1251", "Замыкание на «+12В» цепи упр. пассажирским зеркалом по вертикали"},
        {0x92, 0x52, "B1252", "Залипание клавиш МДВ"},
        {0x92, 0x57, "B1257", "Ошибка связи по LIN"},
        {0x92, 0x30, "B1230", "Ошибка EEPROM"},
    });
    return table;
}

// Builds the single row of grid 8 from the door module's LIN code byte.
FaultLine LuxLinFault(uint8_t code) {
    // No fault: the text of an earlier fault does not stay beside it.
    if (code == 0) return {kNoFaultsText, "", false};
    // Codes 1 to 6 index kLinTexts and are padded to four digits, so code 3 gives "0003" with the
    // third text.
    if (code <= 6) return {"000" + std::to_string(code), kLinTexts[code - 1], false};
    // Larger codes are written in decimal after "00", so 12 gives "0012" and 200 gives "00200".
    return {"00" + std::to_string(code), "Неизвестная ошибка LIN", false};
}

// An answer shorter than two bytes, or one that matches none of the branches, yields an empty
// view.
LuxView DecodeLuxAnswer(const TAnswer& a, int tab) {
    LuxView v;
    const Payload p(a.Data, a.Length);
    if (p.Length() < 2) return v;
    const uint8_t sid = p[0], lid = p[1];

    if (sid == 0x5A && lid == 0x80) {
        // Identification of the controller (row 0) or of the door module (row 1).
        if (a.Source != kLuxController && a.Source != kLuxDoorModule) return v;
        // The hex covers the bytes from index 2 and leaves out the last byte. A three-byte answer
        // therefore gives an empty string.
        const std::string hex = p.Length() > 2 ? TCOMPortFunc::BytesToHex(p.Data() + 2, unsigned(p.Length() - 3)) : "";
        v.Cells.push_back({LuxGrid::Grid4, a.Source == kLuxController ? 0 : 1, hex});
        return v;
    }
    if (sid == 0x53) {
        // Fault lists are decoded only while the faults tab is visible; answers from any other
        // source are dropped.
        if (tab != kLuxFaultsTab) return v;
        const FaultTable* table = a.Source == kLuxController   ? &LuxControllerFaults()
                                  : a.Source == kLuxDoorModule ? &LuxDoorModuleFaults()
                                                               : nullptr;
        if (!table) return v;
        // The list replaces the whole grid: grid 1 for the controller and grid 7 for the door
        // module.
        v.Faults.emplace(a.Source == kLuxController ? LuxGrid::Grid1 : LuxGrid::Grid7,
                         FaultLines(p.Data(), p.Length(), FaultListForm{}, table));
        return v;
    }
    if (sid != 0x61) return v;
    if (lid == 0x23) {
        // Only the door module's answer fills the LIN grid, and it needs the code byte at index 2.
        if (tab == kLuxFaultsTab && a.Source == kLuxDoorModule && p.Length() > 2)
            v.Faults.emplace(LuxGrid::Grid8, std::vector<FaultLine>{LuxLinFault(p[2])});
        return v;
    }
    // The records: each row whose bytes came, shown when its tab is visible.
    static const std::vector<const UnitRecord*> records = {&kStatus, &kLock, &kMotors, &kOutputs, &kZones};
    // Picks the record for this answer from the five records. An answer that belongs to none of
    // them shows nothing.
    const UnitRecord* r = FindRecord(records, p);
    if (!r) return v;
    for (const UnitRow& row : r->Rows) {
        // A row whose entry has no slot in the table is skipped instead of indexing past the end.
        if (size_t(row.Entry) >= Slots().size()) continue;
        const LuxSlot& slot = Slots()[size_t(row.Entry)];
        // Rows meant for a tab that is not visible are not shown, so their fields stay as they
        // were until that tab is open when an answer arrives.
        if ((slot.Tab == kAnyTab || slot.Tab == tab) && RowReceived(row, p)) Show(slot, EvaluateUnitRow(row, p), v);
    }
    return v;
}

// ---- the decoder thread ---------------------------------------------------------------------

EPLuxAnswerCheck::EPLuxAnswerCheck(DiagnosisSession& session, TEPLux* window)
    : TAnswerCheck(session), w_(window) {}

// The visible tab is read at decode time, so a tab switch takes effect from the next answer on.
void EPLuxAnswerCheck::Decode(const TAnswer& a) {
    LuxView v = DecodeLuxAnswer(a, w_->VisibleTab());
    if (v.LockReadBack) {
        // A lock or unlock click still pending keeps its value: it reads the
        // state back after its own request.
        w_->Commands.Update([](LuxCommands& c) {
            if (c.LockCommand == 0) c.LockCommand = 3;
        });
    }
    // The configuration is loaded into the window only when a read is pending (ConfigReadPending
    // == 1). Clearing the flag keeps later status answers from loading it again.
    bool load = false;
    if (v.Configuration) {
        w_->Commands.Update([&load](LuxCommands& c) {
            if (c.ConfigReadPending != 1) return;
            c.ConfigReadPending = 0;
            c.ConfigLoaded = true;
            load = true;
        });
    }
    // An answer that changes nothing and loads nothing makes no UI call.
    if (v.Cells.empty() && v.Pictures.empty() && v.Labels.empty() && !v.Faults && !load) return;
    TEPLux* w = w_;
    // The configuration is applied after the rest of the view, and only when this answer completed
    // the pending read.
    Ui([w, &v, load] {
        w->ShowAnswer(v);
        if (load) w->ShowConfiguration(*v.Configuration);
    });
}

}  // namespace karvel
