// The recorded sample log: one sample per answer to 21 01 while "GO !!!!" is
// down, its raw chart values, the running fuel sum, and the tab-separated
// sample files (CP1251, CR LF). No widgets: the windows bind it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vexlor/Decoders.h"

namespace vexlor {

constexpr int kLogColumns = 37;       // 19 values, 17 flags, the time
constexpr int kFlagCount = 17;
constexpr int kRawValues = 16;        // one per chart window

extern const char* const LogColumnNames[kLogColumns];
// Value slot shown in log column k (k = 0 to 18).
extern const uint8_t LogColumnOrder[kSampleSlots];
// Power of ten to which log column k is rounded when a sample is recorded.
extern const int8_t LogColumnDigits[kSampleSlots];

// v rounded to a multiple of 10^digit, halves to even.
long double RoundToDigit(long double v, int digit);
// Nearest integer, halves to even, kept inside the 32-bit range.
int32_t RoundToInt(long double v);

// The samples lie in blocks of a fixed size that copies of the log share: a
// copy costs a few pointers whatever the log's length (an export takes one
// while the window goes on recording), and a change touches only the block it
// writes into, after copying that block if another copy still holds it.
class SampleLog {
public:
    struct Sample {
        long double values[kSampleSlots] = {};   // slot order
        std::string flags;                       // 17 characters "0" / "1"
        int64_t timeMs = 0;                      // recording time up to this sample
        int32_t raw[kRawValues] = {};
    };
    static constexpr int kBlockSize = 4096;

    int Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    const Sample& At(int i) const { return (*blocks_[size_t(i / kBlockSize)])[size_t(i % kBlockSize)]; }
    long double FuelSum() const { return fuelSum_; }

    // Empties the log; the next sample's time step counts from nowMs.
    void Clear(int64_t nowMs);
    // The moment from which the next sample's time step is counted.
    void SetSampleClock(int64_t nowMs) {
        clock_ = nowMs;
        clockSet_ = true;
    }

    // Records a decoded answer at nowMs: the time step since the sample clock,
    // the fuel sum from the unrounded values, the values rounded per log
    // column, the flags and the raw chart values.
    void Record(const EngineSample& s, int64_t nowMs);
    // Appends a sample as read from a file (values in slot order, unrounded).
    void Append(const long double* values, const std::string& flags, int64_t timeMs);

    // Raw chart values of one sample computed from its values.
    static void RebuildRawValues(Sample* s);
    // Value of log column k (0 to 18) of sample i.
    long double ColumnValue(int i, int k) const { return At(i).values[LogColumnOrder[k]]; }

private:
    using Block = std::vector<Sample>;
    void AddFuel(const long double* values);
    void Push(Sample&& s);

    std::vector<std::shared_ptr<Block>> blocks_;
    int count_ = 0;
    long double fuelSum_ = 0;
    int64_t clock_ = 0;
    bool clockSet_ = false;
};

// "hh:nn:ss:zzz" of a time in milliseconds (hours of the day, as a date-time
// value shows them).
std::string LogTimeText(int64_t ms);
// fuel sum / count rounded to 0.01 + " л/100км"; "" for an empty log.
std::string AverageConsumptionText(const SampleLog& log);

// The whole file: the title line and one line per sample, CP1251, CR LF.
// Numbers with the current decimal separator.
std::string SampleLogFileText(const SampleLog& log);
// Writes the file beside the older one and puts it in its place when whole;
// false with *error (UTF-8, for the user) when it could not be written
// completely (an older file then stays as it was).
bool SaveSampleLogFile(const std::string& path, const SampleLog& log, std::string* error);

struct LoadResult {
    bool opened = false;   // false: the file could not be read, the log is untouched
    int badLine = 0;       // 1-based number of the line that stopped the load, 0 none
    std::string error;     // UTF-8 message for the user
};
// Reads a file into the empty log *log (cleared first once the file was
// read). Lines that do not begin with a number are skipped; a sample line
// needs exactly 37 fields: 19 numbers (with "," or "." as decimal separator),
// 17 flags "0" or "1" and the time in milliseconds. A bad line stops the load;
// the samples before it stay.
LoadResult LoadSampleLogText(const std::string& text, SampleLog* log, int64_t nowMs);
LoadResult LoadSampleLogFile(const std::string& path, SampleLog* log, int64_t nowMs);

// "Лог (" + date as dd-mm-yy + the firmware text without leading and trailing
// blanks + ")" + extension; path separators and control characters of the
// firmware text become "_".
std::string DefaultLogFileName(int day, int month, int year, const std::string& firmwareUtf8,
                               const std::string& extension = ".txt");

}  // namespace vexlor
