// Chip types ("prgplus.lst") and the built-in chip catalogue merged with them.
//
// The chip-type table is read once at start-up (LoadTypeFile), then the raw catalogue rows
// (ReadSchf, ReadSchf1) are merged with it (MergeCatalogue). Both are read-only afterwards.
// Nothing here touches a window, so tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brenn {

// First number of a type line.
enum class DeviceClass : std::uint8_t {
    Eprom = 0,
    Mcs51 = 1,
    Flash = 2,
    Sram = 3,
    SerialEeprom = 4,
    Pic = 5,
    Avr = 6,
};

// Captions of the classes 0..6 in the class list ("EPROM", "MCS-51", ...); empty for others.
std::string_view DeviceClassCaption(int cls);

// One entry of the chip-type table, fields in the order of a "prgplus.lst" type line.
struct ChipType {
    std::uint8_t Class = 0;
    std::uint8_t Algorithm = 0;
    std::int32_t Size = 0;            // file number times 1024
    std::uint8_t VppCode = 0;
    std::uint8_t PulseCode = 0;
    std::uint8_t VccCode = 0;
    std::uint8_t DataWidth = 0;
    std::uint8_t CanProgram = 0;
    std::uint8_t CanErase = 0;
    std::uint8_t CanVerify = 0;
    std::uint8_t CanLockBits = 0;
    std::uint8_t CanTestRam = 0;
    std::uint8_t CanChangeParams = 0;
    std::uint8_t CanRead = 0;
    std::uint8_t CanBlankCheck = 0;
    std::uint8_t CanReadId = 0;
    std::uint8_t AdapterCode = 0;
    std::uint8_t SlowWrite = 0;
    std::uint8_t CanDisableSdp = 0;
    std::uint8_t CanSetBootLock = 0;
    std::uint8_t TypeOption = 0;
    std::uint8_t VerifyEachBlock = 0;
    std::uint8_t CanReadBootLock = 0;
    std::uint8_t Reserved = 0;
    std::uint8_t SubVariant = 0;
    std::uint8_t ModelSupport = 0;
    std::string Name;                 // up to 15 characters, as in the file
    std::string AvrSignature2;        // class 6 only: two hex digits
    std::string AvrSignature3;

    // Capability flags allow their operation only for the value 1.
    static bool Allowed(std::uint8_t flag) { return flag == 1; }
};

constexpr int kMaxTypes = 400;

// The chip-type table, indexed from 1 in the order of the file.
struct TypeTable {
    std::vector<ChipType> Types;      // Types[0] is type index 1
    int TypeCount = 0;
    int MemoryTypeCount = 0;          // entries whose class is below 5

    bool Valid(int index) const { return index >= 1 && index <= TypeCount; }
    // Precondition: Valid(index).
    const ChipType& At(int index) const { return Types[static_cast<std::size_t>(index - 1)]; }
};

// Outcome of reading "prgplus.lst".
enum class TypeFileStatus { Ok, NotFound, Empty, BadNumber, TooManyTypes };

struct TypeFileResult {
    TypeFileStatus Status = TypeFileStatus::Ok;
    int Line = 0;                     // line of a bad number (1-based)
};

// Reads the text of "prgplus.lst" (CP1251 bytes) into `table`. On failure `table` is left empty.
TypeFileResult ParseTypeFile(std::string_view bytes, TypeTable& table);
// Reads the file at `path`.
TypeFileResult LoadTypeFile(const std::string& path, TypeTable& table);

// One raw row of the built-in catalogue: a maker header (":"), comment ("*"), insertion marker
// ("@A", "@P") or chip row (columns: name 1-12, type 13-24, flag 25, IDs 27-28, 30-31, 33-34).
// Rows are compiled-in texts (CP1251-safe ASCII).
using ChipRow = std::string_view;

// The raw rows, in catalogue order. Defined with the catalogue's contents (catalogue_data.cpp).
const std::vector<ChipRow>& BuiltInCatalogue();
// Number of rows (from the start) that ReadSchf adds; ReadSchf1 adds the rest.
std::size_t BuiltInCatalogueFirstPart();

// Append the two parts of the built-in rows to the raw row list, in order.
void ReadSchf(std::vector<ChipRow>& rows);
void ReadSchf1(std::vector<ChipRow>& rows);

constexpr int kMaxCatalogueEntries = 4096;
constexpr int kMaxMakers = 255;

// One entry of the merged catalogue.
struct CatalogueEntry {
    std::string ChipName;             // 12 characters (shorter when the row is)
    char Flag = '0';                  // flag digit: voltage and size divisor
    std::string MakerId;              // texts of the ID columns as they stand
    std::string DeviceId;
    std::string ThirdId;
    int Maker = 0;                    // 1-based maker number
    int TypeIndex = -1;               // ChipType used, or -1 when no type has the row's type name
};

// Effect of a flag digit on the chip applied: -1 means "unchanged".
struct FlagEffect {
    int LowVoltage = -1;
    int SizeDivisor = -1;
};
FlagEffect FlagDigitEffect(char flag);

// The merged catalogue. Entries are numbered from 1.
struct Catalogue {
    std::vector<CatalogueEntry> Entries;  // Entries[0] is entry 1
    std::vector<std::string> Makers;      // Makers[0] is maker 1 (20 characters, blank-padded)

    int EntryCount() const { return static_cast<int>(Entries.size()); }
    int MakerCount() const { return static_cast<int>(Makers.size()); }
    bool ValidEntry(int n) const { return n >= 1 && n <= EntryCount(); }
    const CatalogueEntry& Entry(int n) const { return Entries[static_cast<std::size_t>(n - 1)]; }
    // Empty text for a maker number out of range.
    std::string MakerName(int m) const {
        return m >= 1 && m <= MakerCount() ? Makers[static_cast<std::size_t>(m - 1)] : std::string();
    }
};

// Called once for every chip row whose type name (columns 13-24) no type has.
using MissingTypeHandler = std::function<void(const std::string& typeName)>;

// Merges the raw rows with the table. Returns false (and an empty catalogue) when no entry results.
// Rows beyond the catalogue's limits (entries, makers) are dropped.
bool MergeCatalogue(const TypeTable& table, const std::vector<ChipRow>& rows, Catalogue& out,
                    const MissingTypeHandler& onMissingType = {});

// Caption tables filled after the merge (room for ten captions each).
struct CaptionTables {
    std::vector<std::string> VppTexts;    // count 4
    std::vector<std::string> VccTexts;    // count 3
    std::vector<std::string> PulseTexts;  // count 4
};
CaptionTables StandardCaptions();

// Caption by code; empty text for a code outside the table.
std::string CaptionAt(const std::vector<std::string>& table, int code);

}  // namespace brenn
