// Decoders of the engine controller's answers: plain functions from the data
// bytes of one answer (service id first) to the rows of the value list.
//
// Every decoder first checks that the answer holds its whole record
// (RecordLength); the callers show nothing of an answer that is too short.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexlor {

using Bytes = std::vector<uint8_t>;

struct Row {
    std::string key;     // UTF-8
    std::string value;   // UTF-8
    bool operator==(const Row&) const = default;
};
using Rows = std::vector<Row>;

// Tabs of the main window, by index.
enum TabIndex {
    kTabEcu = 0,         // "ЭБУ"
    kTabEngine = 1,      // "Двигатель"
    kTabEquipment = 2,   // "Комплектация"
    kTabFlags = 3,       // "Признаки"
    kTabAdc = 4,         // "Коды АЦП"
    kTabErrors = 5,      // "Ошибки"
    kTabControl = 6,     // "Управление"
    kTabCommands = 7,    // "Команды"
    kTabCharts = 8,      // "Графики\Логи"
    kTabCount = 9
};

std::string YesNoText(uint8_t b, int bit);   // "Да" / "Нет"
char FlagChar(uint8_t b, int bit);           // '1' / '0'
bool BitIsSet(uint8_t b, int bit);
uint16_t WordAt(uint8_t lo, uint8_t hi);

// Two upper-case hex digits.
std::string ByteToHex(uint8_t b);
// Bytes as two hex digits each, every one followed by `sep` (empty: none).
std::string BytesToHex(const uint8_t* d, int n, const char* sep);

// Number texts of the value list: up to 15 significant digits with the
// locale's decimal separator.
std::string FloatText(long double v);

// Length the answer (d[0] = service answer id) must have to hold its record;
// 0 when the answer carries no record that a decoder reads.
int RecordLength(const uint8_t* d, int n);

// ---- 21 01: live data --------------------------------------------------------

constexpr int kSampleSlots = 19;

// A checked answer to 21 01.
struct EngineData {
    const uint8_t* d = nullptr;
    int n = 0;
    bool oxygen = false;   // bit 0 of d[2]: oxygen sensor fitted
    int W = 22;            // WordBlockOffset: 24 with the oxygen sensor, else 22
    uint16_t Word(int k) const { return WordAt(d[k], d[k + 1]); }
};
// False when the answer is not 61 01 or shorter than its record.
bool ReadEngineData(const uint8_t* d, int n, EngineData* out);

// One sample for the sample log: the 19 slot values, unrounded, and the
// 17-character flag text.
struct EngineSample {
    long double values[kSampleSlots] = {};
    std::string flags;
};
EngineSample EngineSampleOf(const EngineData& e);

Rows EngineRows(const EngineData& e);      // tab "Двигатель"
Rows EquipmentRows(const EngineData& e);   // tab "Комплектация"
Rows StateFlagRows(const EngineData& e);   // tab "Признаки"
Rows ErrorFlagRows(const EngineData& e);   // tab "Ошибки": one row per set bit

// Positions the three track bars of the tab "Управление" follow.
struct TrackBarValues {
    int co = 0;             // CO correction, d[11] signed
    int idlePosition = 0;   // desired idle-regulator position, d[15]
    int idleSpeed = 0;      // desired idle speed / 10, d[21]
    bool operator==(const TrackBarValues&) const = default;
};
TrackBarValues TrackBarValuesOf(const EngineData& e);

// ---- 21 03: ADC codes and port states ---------------------------------------

int KnockGain(uint8_t b);   // by the three low bits
Rows AdcRows(const uint8_t* d, int n);   // needs RecordLength bytes

// ---- 21 A0 to 21 A3: identification fields ----------------------------------

Rows IdentFieldRows(const uint8_t* d, int n);   // empty for other identifiers

// ---- 58: trouble codes ------------------------------------------------------

// Rows of the complete records of the answer; a count that promises more
// records than the answer holds shows only those it holds.
Rows DtcRows(const uint8_t* d, int n);
std::string DtcStatusText(uint8_t status);

// ---- 5A 80: identification --------------------------------------------------

extern const char* const IdentFieldNames[8];
Rows IdentificationRows(const uint8_t* d, int n, std::string* firmwareText);

// ---- writable identification fields ------------------------------------------

struct WritableId {
    uint8_t localId;
    int maxLength;
    const char* key;
};
extern const WritableId WritableIdTable[5];
const WritableId* FindWritableId(const std::string& key);

// Request 3B + local id + the text padded with blanks to the field's length.
// The text is encoded to CP1251 first. Returns false (and sets *error to the
// message for the user) when a character has no CP1251 form or the text is
// longer than the field.
bool BuildWriteRequest(const WritableId& id, const std::string& utf8Text, Bytes* request,
                       std::string* error);

}  // namespace vexlor
