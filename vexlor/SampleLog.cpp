/*
 * Records engine samples into a log, rounds each value to its file column's precision, and keeps
 * integer raw forms and a running fuel sum beside them. Record (live data) and Append (loaded
 * data) both build a Sample, derive its raw values, add its fuel, and Push it into fixed-size
 * blocks shared by pointer between copies of the log, with the last block copied before writing
 * when another copy also holds it. Saving writes a CP1251 header and then one CRLF line per
 * sample: values in LogColumnOrder, the flags as 0 or 1, and the time in ms. Loading clears the
 * log, reads the same layout back, and stops at the first bad sample line.
 */
#include "vexlor/SampleLog.h"

#include <atomic>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/text/cp1251.h"
#include "platform/text/fileerror.h"
#include "platform/text/numtext.h"
#include "platform/text/safefile.h"

namespace vexlor {

// Header text for each file column in file order. Loading takes the names after the first
// kValueColumns as flag column names in its messages, and the time field is read from the last
// position.
const char* const LogColumnNames[kLogColumns] = {
    "Температура охлаждающей жидкости",
    "Соотношение воздух/топливо",
    "Положение дроссельной заслонки",
    "Частота вращения двигателя",
    "Частота вращения двигателя на ХХ",
    "Желаемое положение регулятора холостого хода",
    "Текущее положение регулятора холостого хода",
    "Коэффициент коррекции времени впрыска",
    "Угол опережения зажигания",
    "Скорость автомобиля",
    "Напряжение бортовой сети",
    "Желаемые обороты ХХ",
    "Длительность импульса впрыска",
    "Массовый расход воздуха",
    "Цикловой расход воздуха",
    "Часовой расход топлива",
    "Путевой расход топлива",
    "Контрольная сумма ПЗУ",
    "Напряжение на датчике кислорода",
    "Двигатель выключен",
    "Холостой ход",
    "Мощностное обогащение",
    "Блокировка подачи топлива",
    "Работа в зоне регулирования по ДК",
    "Попадание в зону детонации",
    "Продувка адсорбера",
    "Сохранение результатов обучения по ДК",
    "Готовность ДК",
    "Нагрев ДК",
    "Наличие холостого хода в прошлом цикле вычислений",
    "Разрешение блокировки выхода из режима холостого хода",
    "Попадание в зону детонации в прошлом цикле вычислений",
    "Продувка адсорбера в прошлом цикле вычислений",
    "Обнаружение детонации",
    "Прошлое состояние датчика кислорода",
    "Текущее состояние датчика кислорода",
    "Время, ms",
};

// File column k holds value slot LogColumnOrder[k], so the second column holds slot 14. Record,
// saving and loading all use this table, so changing it changes the file layout.
const uint8_t LogColumnOrder[kSampleSlots] = {0, 14, 1, 2, 3, 15, 4, 5, 13, 6, 12, 16, 7, 8, 9, 10, 11, 17, 18};
// Indexed by file column, not by slot. Record passes entry k together with slot LogColumnOrder[k]
// to RoundToDigit: -2 keeps hundredths and 0 keeps whole numbers.
const int8_t LogColumnDigits[kSampleSlots] = {-2, -2, 0, 0, 0, 0, 0, -3, -2, 0, -2, 0, -3, -2, -3, -1, -2, 0, -3};

namespace {

constexpr int kValueColumns = kSampleSlots;
// Keeps a loaded time small enough that llround into int64 cannot overflow.
constexpr long double kMaxTimeMs = 9.0e15L;   // far inside int64

// Built by repeated multiplication, so PowerOfTen(-2) is 1/100 and PowerOfTen(0) is 1.
long double PowerOfTen(int digit) {
    long double f = 1;
    for (int i = 0; i < std::abs(digit); ++i) f *= 10;
    return digit < 0 ? 1 / f : f;
}

// Halves to even needs the default rounding mode; nothing here changes it.
long double RoundEven(long double v) { return std::rintl(v); }

// Only spaces and tabs are removed; any other whitespace stays in the copy.
std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return std::string(s.substr(a, b - a));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number text of a value in a file: up to 15 significant digits, as
// FloatText writes it. Values with at most three decimals (all that recording
// keeps) are written directly from their digits, which gives the same text.
void AppendNumber(std::string& out, long double v, char separator) {
    if (v == std::floor(v) && std::fabs(v) < 1e15L) {
        const long long i = static_cast<long long>(v);
        out += plat::IntToStr(i == 0 ? 0 : i);
        return;
    }
    // A value that is exact in thousandths is written from its scaled digits. For example, -0.05
    // scales to m = -50, which gives fraction "050", then "05", and the text "-0,05" when the
    // separator is ','.
    if (std::fabs(v) < 1e11L) {
        const long double scaled = v * 1000;
        const long long m = std::llround(scaled);
        // If m is 0, as for 0.0001, or if scaled is not within a relative 1e-16 of m, the value
        // falls through to FloatText.
        if (m != 0 && std::fabs(scaled - (long double)m) <= std::fabs((long double)m) * 1e-16L) {
            const unsigned long long a = m < 0 ? 0ULL - (unsigned long long)m : (unsigned long long)m;
            std::string frac = std::to_string(a % 1000);
            frac.insert(0, 3 - frac.size(), '0');
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            if (m < 0) out += '-';
            out += std::to_string(a / 1000);
            if (!frac.empty()) {
                out += separator;
                out += frac;
            }
            return;
        }
    }
    // Large values, and values with more than three decimals, use the general 15-digit writer.
    out += FloatText(v);
}

// The view points into s, so it is valid only while the caller's text lives.
std::string_view TrimView(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

// A number with "," or "." as decimal separator. Plain forms of up to 18
// digits are computed here (mantissa / 10^k is rounded once, as strtold
// rounds); other forms go through the general reader.
bool ParseNumber(std::string_view t, long double* out) {
    size_t i = 0;
    const bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) ++i;
    unsigned long long m = 0;
    int digits = 0, frac = 0;
    bool sep = false, plain = i < t.size();
    // A plain form is an optional sign, then digits with at most one separator. Anything else,
    // such as an exponent, inner blanks or a second separator, clears plain.
    for (; i < t.size() && plain; ++i) {
        const char c = t[i];
        if (IsDigit(c)) {
            m = m * 10 + unsigned(c - '0');
            // 18 digits always fit in unsigned long long. A 19th digit sends the text to the
            // general reader.
            if (++digits > 18) plain = false;
            if (sep) ++frac;
        } else if ((c == '.' || c == ',') && !sep) {
            sep = true;
        } else {
            plain = false;
        }
    }
    // digits > 0 keeps "-" or "," on its own out of this path. For example, "-12,50" gives m =
    // 1250 and frac = 2, so the result is -12.5.
    if (plain && digits > 0) {
        long double v = (long double)m;
        if (frac > 0) v /= PowerOfTen(frac);
        *out = negative ? -v : v;
        return true;
    }
    // Non-plain text, including empty text, goes to the platform reader, which decides whether it
    // is a number.
    return plat::StrToFloatAny(std::string(t), out);
}

std::string LineError(int line, const std::string& reason) {
    return "Ошибка в строке " + plat::IntToStr(line) + " файла: " + reason + ". Загрузка остановлена.";
}

}  // namespace

// With digit -2, 3.14159 is divided by 0.01, rounded to 314, and multiplied back to 3.14. Exact
// halves go to the even neighbour.
long double RoundToDigit(long double v, int digit) {
    const long double f = PowerOfTen(digit);
    return RoundEven(v / f) * f;
}

// NaN gives 0. Values past the int32 range clamp to its ends, and everything else rounds half to
// even.
int32_t RoundToInt(long double v) {
    if (std::isnan(v)) return 0;
    const long double r = RoundEven(v);
    if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return int32_t(r);
}

// ---- SampleLog ------------------------------------------------------------------------

void SampleLog::Clear(int64_t nowMs) {
    // Resets blocks, count and fuel sum, and sets the clock so that the next Record measures its
    // interval from nowMs.
    blocks_.clear();
    count_ = 0;
    fuelSum_ = 0;
    SetSampleClock(nowMs);
}

// The sum holds one value per sample, and AverageConsumptionText divides it by Count.
void SampleLog::AddFuel(const long double* v) {
    // A fuel per distance at the top of its range (the word 0xFFFF) means
    // the car stands: the fuel per hour counts instead.
    fuelSum_ += RoundToInt(v[11]) == 512 ? v[10] : v[11];
}

// Raw forms are derived from the values already stored. For example, v[5] = 1.5 gives 384, v[12] =
// 5.3 gives 2 * 5 + 520 = 530, and v[13] = 10.25 gives RoundEven(20.5) + 100 = 120. Raw slot 15
// comes from value slot 18.
void SampleLog::RebuildRawValues(Sample* s) {
    const long double* v = s->values;
    int32_t* r = s->raw;
    r[0] = RoundToInt(v[0]);
    r[1] = RoundToInt(v[1]);
    r[2] = RoundToInt(v[2]);
    r[3] = RoundToInt(v[3]);
    r[4] = RoundToInt(v[4]);
    r[5] = RoundToInt(v[5] * 256);
    r[6] = RoundToInt(v[6]);
    r[7] = RoundToInt(v[7] * 125);
    r[8] = RoundToInt(v[8] * 10);
    r[9] = RoundToInt(v[9] * 6);
    r[10] = RoundToInt(v[10] * 50);
    r[11] = RoundToInt(v[11] * 128);
    r[12] = RoundToInt(RoundEven((v[12] - 5.2L) / 0.05L) * 5 + 520);
    r[13] = RoundToInt(RoundEven(v[13] * 2) + 100);
    r[14] = RoundToInt(v[14] * 100);
    r[15] = RoundToInt(v[18] * 1000);
}

void SampleLog::Push(Sample&& s) {
    // This branch also runs for an empty log, so the other branches always have a last block to
    // use.
    if (count_ % kBlockSize == 0) {
        auto block = std::make_shared<Block>();
        block->reserve(kBlockSize);
        blocks_.push_back(std::move(block));
    } else if (blocks_.back().use_count() > 1) {
        // Another copy of the log holds this block (perhaps on another
        // thread): this copy gets its own.
        auto block = std::make_shared<Block>();
        // Space is reserved before the copy so that later pushes into this block do not reallocate
        // it.
        block->reserve(kBlockSize);
        *block = *blocks_.back();
        blocks_.back() = std::move(block);
    } else {
        // The last other holder has let go: what it did with the block
        // happened before this write.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    // Only the last block is ever written, so full blocks stay shared between copies without being
    // copied.
    blocks_.back()->push_back(std::move(s));
    ++count_;
}

void SampleLog::Record(const EngineSample& in, int64_t nowMs) {
    // With clock_ at 1000 and nowMs 1250, dt is 250. Sample times add up these intervals from the
    // first sample on.
    const int64_t dt = clockSet_ ? nowMs - clock_ : 0;
    SetSampleClock(nowMs);
    Sample s;
    s.timeMs = Empty() ? dt : At(count_ - 1).timeMs + dt;
    // Fuel is taken from the unrounded input, before the values are rounded for storage.
    AddFuel(in.values);
    for (int k = 0; k < kValueColumns; ++k) {
        const int slot = LogColumnOrder[k];
        s.values[slot] = RoundToDigit(in.values[slot], LogColumnDigits[k]);
    }
    s.flags = in.flags;
    // Flags are padded with '0' or cut to exactly kFlagCount.
    s.flags.resize(kFlagCount, '0');
    RebuildRawValues(&s);
    Push(std::move(s));
}

// Values are stored as given, without rounding, and the flags are not padded. Fuel is taken from
// the stored values after the raw forms are rebuilt.
void SampleLog::Append(const long double* values, const std::string& flags, int64_t timeMs) {
    Sample s;
    for (int i = 0; i < kSampleSlots; ++i) s.values[i] = values[i];
    s.flags = flags;
    s.timeMs = timeMs;
    RebuildRawValues(&s);
    AddFuel(s.values);
    Push(std::move(s));
}

// ---- texts ------------------------------------------------------------------------------

std::string LogTimeText(int64_t ms) {
    // Negative times show as zero, and hours wrap every 24. For example, 3723004 ms gives
    // "01:02:03:004".
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", int(ms / 3600000 % 24), int(ms / 60000 % 60),
                  int(ms / 1000 % 60), int(ms % 1000));
    return buf;
}

std::string AverageConsumptionText(const SampleLog& log) {
    // An empty log gives empty text, which also avoids dividing by a zero count.
    if (log.Empty()) return "";
    return FloatText(RoundToDigit(log.FuelSum() / log.Count(), -2)) + " л/100км";
}

std::string SampleLogFileText(const SampleLog& log) {
    std::string out;
    out.reserve(size_t(log.Count()) * 140 + 2048);
    std::string header;
    // Every name, including the last, is followed by a tab before the whole header is converted
    // from UTF-8.
    for (const char* name : LogColumnNames) {
        header += name;
        header += '\t';
    }
    out += plat::Utf8ToCp1251(header);
    out += "\r\n";
    // Numbers use the platform separator, and loading accepts either '.' or ','.
    const char separator = plat::DecimalSeparator();
    for (int i = 0; i < log.Count(); ++i) {
        const SampleLog::Sample& s = log.At(i);
        for (int k = 0; k < kValueColumns; ++k) {
            AppendNumber(out, s.values[LogColumnOrder[k]], separator);
            out += '\t';
        }
        for (int f = 0; f < kFlagCount; ++f) {
            // Flag strings shorter than kFlagCount are padded with '0' in the file.
            out += f < int(s.flags.size()) ? s.flags[size_t(f)] : '0';
            out += '\t';
        }
        // The time is written as a whole number of ms and ends the line, with no trailing tab.
        out += plat::IntToStr(s.timeMs);
        out += "\r\n";
    }
    return out;
}

bool SaveSampleLogFile(const std::string& path, const SampleLog& log, std::string* error) {
    // Written beside the file and put in its place only when whole (or, where
    // it cannot, into the older file once the room for all of it is held): a
    // save that fails keeps the older file, unless writing over its own bytes
    // failed part way.
    int err = 0;
    if (plat::ReplaceFileContents(path, SampleLogFileText(log), &err) == plat::FileSaveStatus::Ok) return true;
    // err is reported as the file error only when the save did not return Ok.
    if (error) *error = "Не удалось записать файл " + path + ": " + plat::FileErrorText(err, true);
    return false;
}

LoadResult LoadSampleLogText(const std::string& text, SampleLog* log, int64_t nowMs) {
    LoadResult r;
    r.opened = true;
    // The log is cleared first, so after a stop it keeps the samples read from lines above the bad
    // one.
    log->Clear(nowMs);
    size_t pos = 0;
    int lineNo = 0;
    std::vector<std::string_view> fields;
    fields.reserve(kLogColumns + 1);
    long double values[kSampleSlots];
    std::string flags;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // Accepts both CRLF and LF line ends.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only a line that begins with a number as saving writes it is a sample.
        const bool sample = !line.empty() && (IsDigit(line[0]) || (line[0] == '-' && line.size() > 1 && IsDigit(line[1])));
        // Header, blank and other non-numeric lines are skipped silently.
        if (!sample) continue;

        fields.clear();
        size_t a = 0;
        for (;;) {
            const size_t tab = line.find('\t', a);
            if (tab == std::string_view::npos) {
                fields.push_back(line.substr(a));
                break;
            }
            fields.push_back(line.substr(a, tab - a));
            a = tab + 1;
        }
        // Records the line number and message in r, and the caller returns the result at once.
        auto stop = [&](const std::string& reason) {
            r.badLine = lineNo;
            r.error = LineError(lineNo, reason);
            return r;
        };
        // The count must match exactly, so a trailing tab on a line adds an empty field and stops
        // the load.
        if (int(fields.size()) != kLogColumns)
            return stop("полей " + plat::IntToStr(long(fields.size())) + " вместо " + plat::IntToStr(kLogColumns));
        for (int k = 0; k < kValueColumns; ++k) {
            long double v = 0;
            const std::string_view f = TrimView(fields[size_t(k)]);
            if (!ParseNumber(f, &v))
                return stop("значение \"" + plat::Cp1251ToUtf8(f) + "\" в столбце \"" + LogColumnNames[k] +
                            "\" не является числом");
            // Stored by slot, which reverses the column order used when saving.
            values[LogColumnOrder[k]] = v;
        }
        flags.clear();
        for (int f = 0; f < kFlagCount; ++f) {
            const std::string_view t = TrimView(fields[size_t(kValueColumns + f)]);
            // After trimming, the field must be exactly "0" or "1".
            if (t != "0" && t != "1")
                return stop("в столбце \"" + std::string(LogColumnNames[kValueColumns + f]) +
                            "\" должно стоять 0 или 1");
            flags += t;
        }
        long double t = 0;
        const std::string_view timeField = TrimView(fields[kLogColumns - 1]);
        // Times rounds to the nearest ms. Negative times are accepted, and magnitudes above
        // kMaxTimeMs are refused.
        if (!ParseNumber(timeField, &t) || std::fabs(t) > kMaxTimeMs)
            return stop("время \"" + plat::Cp1251ToUtf8(timeField) + "\" не является числом");
        log->Append(values, flags, int64_t(std::llround(t)));
    }
    return r;
}

LoadResult LoadSampleLogFile(const std::string& path, SampleLog* log, int64_t nowMs) {
    // Reading in binary mode keeps the CR characters, which the line splitter then removes.
    std::ifstream f(path, std::ios::binary);
    std::string text;
    if (f) {
        std::ostringstream s;
        s << f.rdbuf();
        if (!f.bad()) {
            text = s.str();
            return LoadSampleLogText(text, log, nowMs);
        }
    }
    LoadResult r;
    // opened stays unset on this path. If errno is 0, EIO is reported instead.
    r.error = "Не удалось прочитать файл " + path + ": " + plat::FileErrorText(errno ? errno : EIO, false);
    return r;
}

std::string DefaultLogFileName(int day, int month, int year, const std::string& firmwareUtf8,
                               const std::string& extension) {
    char date[16];
    // Each part keeps only its last two digits.
    std::snprintf(date, sizeof date, "%02d-%02d-%02d", day % 100, month % 100, year % 100);
    std::string fw = Trim(firmwareUtf8);
    // Blanks only are trimmed; a name must not reach another folder.
    for (char& c : fw) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Path separators and control characters become '_', so the firmware text cannot name a
        // folder.
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    // The date and the firmware text are joined with no space between them.
    return std::string("Лог (") + date + fw + ")" + extension;
}

}  // namespace vexlor
