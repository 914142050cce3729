// The engine answer decoder as seen from the engine window and its threads:
// the user-interface steps the decoder ends its blocks with (EngineView), the
// dispatch of one answer, the link-flag step, the security key and the
// configuration of a controller group that choiceRUN copies into the window.
//
// Threads: DispatchEngineAnswer and ApplyEngineLinkFlags run on the decoder
// thread. Every EngineView step is called on that thread too; the window's
// implementation runs it on the user-interface thread and returns when it has
// run (plat::Thread::Synchronize / plat::RunOnUi). All texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine_decoder/EngineRows.h"
#include "karvel/engine_decoder/EngineTables.h"

namespace karvel {

class TCOMPortFunc;

// Tabs of PageControl2 by index.
enum EngineTab : int {
    kTabList = 0,        // "Переменные (список)"
    kTabChart = 1,       // "Параметры (график)"
    kTabFaults = 2,      // "Ошибки"
    kTabPassport = 3,    // "Паспорт"
    kTabExtra = 4,       // "Доп. параметры"
};

// One row of a two-column grid: column 0, column 1.
struct GridRow {
    std::string Code;
    std::string Text;
    bool operator==(const GridRow& o) const { return Code == o.Code && Text == o.Text; }
};

// Column 1 of one row of a passport grid.
struct GridCell {
    int Row = 0;
    std::string Text;
    bool operator==(const GridCell& o) const { return Row == o.Row && Text == o.Text; }
};

// The grids of the "Паспорт" tab.
enum PassportGrid : int {
    kGridEcuPassport = 4,   // StringGrid4 "  Паспорт ЭБУ"
    kGridCarPassport = 5,   // StringGrid5 "  Паспорт автомобиля"
    kGridEquipment = 9,     // StringGrid9 "  Комплектация"
};

// User-interface steps of the decoder. The value tables (ParamValues and the
// others) are written under TEngineTables::ValuesLock before a step is called;
// the step reads copies of them under the same lock.
class EngineView {
public:
    virtual ~EngineView() = default;

    // After a parameter block: value column of the list, X-Y plot point, one
    // point on each strip chart in use.
    virtual void RefreshView() = 0;
    // ADC grid StringGrid2: cell (1, r) := AdcValues[r] for its rows.
    virtual void ShowAdcValues() = 0;
    // Misfire grid StringGrid6 (for 30, 31, 32 also the knock grid from
    // MisfireValues[16..35]).
    virtual void ShowMisfireValues() = 0;
    // Knock grid StringGrid7: cell (1, r) := KnockValues[r].
    virtual void ShowKnockValues() = 0;
    // Fault grid StringGrid3 becomes exactly these rows (row count =
    // rows.size(), every cell of them written). An empty fault answer comes as
    // the one row {"Ошибок нет", ""}, so old rows never stay behind it.
    virtual void ShowFaultRows(const std::vector<GridRow>& rows) = 0;
    // Column 1 of the given rows of StringGrid4, StringGrid5 or StringGrid9.
    virtual void ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) = 0;
    // Actuator state label of a tab: Label3 (tab 0) or Label4 (tab 1).
    virtual void ShowActuatorState(int tab, const std::string& text) = 0;
};

// An EngineView that does nothing (tests, benchmarks).
class NullEngineView : public EngineView {
public:
    void RefreshView() override {}
    void ShowAdcValues() override {}
    void ShowMisfireValues() override {}
    void ShowKnockValues() override {}
    void ShowFaultRows(const std::vector<GridRow>&) override {}
    void ShowPassportCells(PassportGrid, const std::vector<GridCell>&) override {}
    void ShowActuatorState(int, const std::string&) override {}
};

// ---- the decoder's entry points (decoder thread) ---------------------------

// Decodes one accepted answer. payload: the answer's data bytes copied into a
// zeroed kPayloadSize-byte buffer (data[0] the service id); length: the number
// of data bytes received (0..255). ecuType: EcuType; shownTab: the tab index
// of PageControl2 when the answer is decoded. Runs every block whose row of the
// dispatch table matches and the user-interface step that follows it.
void DispatchEngineAnswer(const uint8_t* payload, int length, int ecuType, int shownTab,
                          TEngineTables& tables, EngineView& view);

// The engine's own link flags of an answer, whatever tab is shown:
// SecurityState (67 02, 7F 27), TimingState (C3 03, 7F 83) and the security
// key from the seed (67 01). LinkRestored (7E) and Connected (C1) are set by
// the decoder's front end, as for every unit with link recovery.
void ApplyEngineLinkFlags(const uint8_t* payload, int length);
void ApplyEngineLinkFlags(const uint8_t* payload, int length, TCOMPortFunc& port);

// Whether the "Ответ:" log line of this answer carries a text part: 5A (any
// identifier), or 61 with A1, A2 or A3.
bool AnswerHasLogText(const uint8_t* payload, int length);
// The text part of the "Ответ:" log line (without the leading "\t"): the
// payload from data[2] on, at most length - 2 bytes, ending at the first zero
// byte, as the controller sent them (the log's CP1251 bytes). Empty when the
// answer has no text part.
std::string AnswerLogText(const uint8_t* payload, int length);

// ---- security access of the types 31 and 32 --------------------------------

// The constants of the controllers' access procedure. They are not built in:
// they come from the file "INI/security.cfg" beside the program, which is
// absent or empty by default; see LoadSecurityConstants for its format.
struct SecurityConstants {
    bool Valid = false;           // false: not configured
    int32_t Limit = 0;            // a random byte below it gets the addend
    int32_t Addend = 0;
    uint32_t Mask = 0;            // XOR mask after a 1 bit is shifted out
    int32_t Modulus = 256;        // the random byte of the seed request is rand() % Modulus
    uint8_t SeedParams[8] = {};   // P1..P8 of the seed request [27 01 R P1..P8]
};

// Relative name of the setting beside the program.
constexpr const char* kSecurityFileName = "INI/security.cfg";
// The largest setting read: a real one is a few hundred bytes.
constexpr size_t kMaxSecurityFileBytes = 64 * 1024;

// Reads the setting. False (and out invalid) when the file is missing, empty,
// no readable file, larger than kMaxSecurityFileBytes (then not read) or does
// not hold every key; *error then says why ("" for
// a missing or empty file). A UTF-8 byte-order mark at its start is passed
// over. The file is text, one "name = value" per line; blank lines and lines
// starting with '#' or ';' are ignored; numbers are decimal or 0x-hexadecimal:
//   limit  = <signed 32-bit>    random bytes below it get the addend
//   addend = <signed 32-bit>
//   mask   = <32-bit>
//   params = <8 bytes separated by blanks or commas>
//   modulus = <1..256>          optional, 256 when absent
bool LoadSecurityConstants(const std::string& path, SecurityConstants* out,
                           std::string* error = nullptr);
// The constants the decoder uses (a copy; safe from any thread). Default: not
// configured.
SecurityConstants EngineSecurity();
void SetEngineSecurity(const SecurityConstants& c);
// Loads ProgramFolder + kSecurityFileName into EngineSecurity(); not
// configured when the file cannot be used, and then, unless the file is
// missing or empty, why is written to standard error. Returns whether it was
// configured.
bool LoadEngineSecurity(const std::string& programFolder);

// Key from the four seed bytes (seed[0] most significant) and the random byte
// of the seed request; *rounds receives the pass count (-1: none). Without
// constants no pass is made and the key equals the seed, which the unit
// refuses, so the access fails as for a refused key.
uint32_t ComputeSecurityKey(const uint8_t seed[4], int32_t randomByte,
                            const SecurityConstants& c, int32_t* rounds);

// ---- configuration of a controller group (choiceRUN) -----------------------

// One parameter slot of a controller group: what choiceRUN loads for it and,
// for a decoded slot, the row its value text comes from.
struct EngineParamDef {
    const char* ListItem = nullptr;   // item text of the check lists and X-Y combo boxes (nullptr: none)
    const char* Name = nullptr;       // ParamNames text (nullptr: left as it is)
    bool Chartable = false;           // a chart scale is written
    double Scale[5] = {};             // ParamScales: low, high, step, decimals, stepped
    uint8_t Lid = 0x01;               // the value comes from the answer 61 Lid (0: not decoded)
    ValueRow Value;
};

struct EngineActuatorDef {
    const char* Text;       // item of ComboBox1 and ComboBox6
    uint8_t Lid;            // ActuatorLids entry
    bool TakesValue = false;   // +, - and a value entry instead of on and off
};

// The controller groups, one for each set of types that share their tables.
enum class EngineFamily { None, GroupOne, MP70, M797, ME17, ME17G, M103, M11 };

// The configuration and the decoding of one variant of a controller group
// (the types it serves share both).
struct EngineGroupConfig {
    std::vector<int> Types;                    // the EcuTypes this entry serves
    EngineFamily Family = EngineFamily::None;  // the group the entry belongs to (set by the registry)
    bool SecurityAccess = false;               // securityAccess is granted before any value is asked
    std::vector<uint8_t> ValueAnswers = {0x01};   // the answers 61 xx that bring the parameter values
                                                  // of a list or chart cycle, in the order asked
    std::vector<EngineParamDef> Params;        // slot i = Params[i]; the slots with a ListItem
                                               // (always the first ones) are CheckParamList's items
    std::vector<int> ChartSlots;               // the slots of the items of ComboBox2, ComboBox3 and
                                               // CheckParamList1, in item order (ascending)
    int ChartItemCount() const { return int(ChartSlots.size()); }
    int PlotYItem = 0, PlotXItem = 0;          // ComboBox2 and ComboBox3 item indexes
    std::vector<std::vector<int>> Presets;     // nine sets of slots (no count entry)
    std::vector<EngineActuatorDef> Actuators;  // ComboBox1/ComboBox6 items in order
    int ActuatorDropDownCount = 0;
    std::vector<const char*> AdcRows;          // StringGrid2 row titles (count = rows)
    std::vector<const char*> MisfireRows;      // StringGrid6 (empty: none)
    std::vector<const char*> KnockRows;        // StringGrid7 (empty: none)
    bool ExtraTabShown = false;                // TabSheet5 "Доп. параметры"
    const char* ExtraCaption = "";             // StaticText15
    int KnockGridFromMisfire = -1;             // >= 0: the knock grid continues the misfire grid, its
                                               // row 0 showing this slot of MisfireValues (and the
                                               // misfire grid ends before it); -1: KnockValues
    int EquipmentRows = 0;                     // titled rows of StringGrid9 (0: hidden)
    std::vector<ValueRecord> Records;          // ADC, misfire and knock rows by answer
    ToleranceTable Tolerance;                  // no sets: the group writes no marks
};

// The configuration of the group that serves ecuType; nullptr for codes whose
// group is not built (and for non-engine codes).
const EngineGroupConfig* EngineGroupFor(int ecuType);
// The group of ecuType; None for codes without one.
EngineFamily EngineFamilyOf(int ecuType);

// Copies a group into the tables as choiceRUN does: ParamNames of its slots,
// ParamScales of its chartable slots, the nine presets (count first), the
// first 100 entries of both user sets := 0, ActuatorLids (30 entries, 0 past
// the last actuator), and every ToleranceFlags entry := 0 (a previous type's
// marks never carry over). Entries the group does not use keep their values.
// The ADC, misfire and knock texts start over as "---", as the grids do, so
// that no grid shows a text another controller type left.
void ApplyEngineGroup(const EngineGroupConfig& g, TEngineTables& tables);

// The grids of the "Доп. параметры" tab.
enum class ExtraGrid { Misfire, Knock };
// Column 1 of rows 0 .. rows - 1 of a grid for the group (nullptr: the
// misfire grid shows MisfireValues, the knock grid KnockValues): never more
// texts than the grid has rows or the feeding table has slots. The caller
// holds tables.ValuesLock.
std::vector<std::string> ExtraGridTexts(const EngineGroupConfig* g, ExtraGrid grid, const TEngineTables& tables,
                                        int rows);

// Row titles of the passport grids (column 0).
const std::vector<const char*>& EcuPassportTitles();      // StringGrid4, 8 rows
const std::vector<const char*>& CarPassportTitles();      // StringGrid5, 3 rows
const std::vector<const char*>& EquipmentTitles();        // StringGrid9, 15 rows (use the first EquipmentRows)

}  // namespace karvel
