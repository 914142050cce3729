// Fault codes of the unit windows, without any window: the tables that give a
// code its shown form and text, and the rows of a fault grid for a fault
// answer of a unit.
//
// A fault answer holds its number of entries at data[1] and the entries from
// data[2] on; an entry is two or three bytes, the first two being the code.
// The grid gets one row per entry: the code as its table shows it and its
// text, or, for a code that no table holds, its two bytes as four upper-case
// hex digits with "Неизвестная ошибка". A group row of a table adds its causes
// as rows of their own below it, with an empty code column. An answer without
// entries gives the one row "Ошибок нет", so no row of an earlier answer stays;
// an answer that announces entries but brings none whole gives no row.
//
//   const FaultTable kController({{0x91, 0x00, "B1100", "..."}, ...});
//   const FaultTables kTables({{0xA0, &kController}, {0xA1, &kDoorModule}});
//   auto rows = FaultLines(a.Data, a.Length, FaultListForm{}, kTables.For(a.Source));
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace karvel {

inline constexpr char kNoFaultsText[] = "Ошибок нет";
inline constexpr char kUnknownFaultText[] = "Неизвестная ошибка";

// One code of a table. A group row lists the causes shown under it.
struct FaultCode {
    uint8_t Hi = 0, Lo = 0;
    const char* Code = "";
    const char* Text = "";
    std::vector<const char*> Causes = {};
};

class FaultTable {
public:
    explicit FaultTable(std::vector<FaultCode> rows);
    // The row of a code, nullptr when the table does not hold it.
    const FaultCode* Find(uint8_t hi, uint8_t lo) const;
    const std::vector<FaultCode>& Rows() const { return rows_; }

private:
    std::vector<FaultCode> rows_;
    std::vector<size_t> order_;   // rows_ sorted by code
};

// The tables of a unit chosen by the address that answered.
class FaultTables {
public:
    FaultTables(std::vector<std::pair<uint8_t, const FaultTable*>> bySource) : bySource_(std::move(bySource)) {}
    // nullptr for an address without a table.
    const FaultTable* For(uint8_t source) const;

private:
    std::vector<std::pair<uint8_t, const FaultTable*>> bySource_;
};

// One row of a fault grid; a cause row has an empty code.
struct FaultLine {
    std::string Code, Text;
    bool Cause = false;
    bool operator==(const FaultLine& o) const { return Code == o.Code && Text == o.Text && Cause == o.Cause; }
};

// Two code bytes as four upper-case hex digits ("9158").
std::string FaultHex(uint8_t hi, uint8_t lo);
// The SAE J2012 form of two code bytes: the top two bits choose P, C, B or U,
// the next two give a digit, then three hex digits (91 00 is "B1100").
std::string J2012Code(uint8_t hi, uint8_t lo);

// The row of one code in a table (table may be nullptr): its shown code and
// text, or the hex digits and "Неизвестная ошибка". Causes are not included.
FaultLine FaultLineOf(const FaultTable* table, uint8_t hi, uint8_t lo);

// How a unit's fault answer is laid out.
struct FaultListForm {
    int EntrySize = 2;   // bytes of an entry, the first two the code (2 or 3)
    // Entries that the count announces beyond the bytes received: left out
    // (false), or shown with the code bytes read as 00 00 (true).
    bool ZeroFillMissing = false;
    // The one row of an answer without entries.
    const char* NoFaults = kNoFaultsText;
};

// The row of a code, causes included for a group row.
using FaultLookup = std::function<std::vector<FaultLine>(uint8_t hi, uint8_t lo)>;

// The rows of the fault grid for a fault answer (data[0] the service id,
// length the data bytes received). Nothing past length is read.
std::vector<FaultLine> FaultLines(const uint8_t* data, int length, const FaultListForm& form,
                                  const FaultLookup& lookup);
std::vector<FaultLine> FaultLines(const uint8_t* data, int length, const FaultListForm& form,
                                  const FaultTable* table);

}  // namespace karvel
