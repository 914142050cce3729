// The sample log without windows: recording, raw chart values, the sample
// files in both decimal-separator settings, bad lines, the default file name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "vexlor/Decoders.h"
#include "vexlor/SampleLog.h"
#include "vexlor_fixture.h"

using namespace vexlor;
using vexlortest::ReadFile;

namespace {

// The simulated controller's answer to 21 01 (no oxygen sensor).
const Bytes kEngineAnswer = {0x61, 0x01, 0x36, 0x1F, 0x02, 0x82, 0x02, 0x00, 0x00, 0x00, 0x82, 0x80,
                             0x03, 0x14, 0x55, 0x28, 0x26, 0x00, 0x14, 0x00, 0xA0, 0x50, 0xFA, 0x00,
                             0x7D, 0x00, 0x58, 0x02, 0x28, 0x00, 0x00, 0x05, 0xAB, 0x0C};

// Runs the engine-data decoder on a whole answer and converts the result; a decoder failure is
// recorded by EXPECT_TRUE but does not stop the test, and the sample is still returned.
EngineSample Decoded(const Bytes& answer) {
    EngineData e;
    EXPECT_TRUE(ReadEngineData(answer.data(), int(answer.size()), &e));
    return EngineSampleOf(e);
}

// Builds a sample with only the listed slots set; the default flags string has 17 characters, with
// a '1' at positions 1, 10 and 16.
EngineSample Sample(std::initializer_list<std::pair<int, long double>> slots, const std::string& flags = "01000000001000001") {
    EngineSample s;
    for (auto [slot, v] : slots) s.values[slot] = v;
    s.flags = flags;
    return s;
}

// Each test gets its own temporary directory, used through dir_ for the files it saves.
class SampleLogTest : public vexlortest::TempDirTest {
protected:
    SampleLogTest() : TempDirTest("log") {}
};

// A line of the file for a log of one sample, without the line end.
std::string SampleLine(const SampleLog& log) {
    const std::string text = SampleLogFileText(log);
    // The +2 steps over the CR LF that ends the title line, so the sample line starts right after
    // it; only the first sample's line is taken.
    const size_t a = text.find("\r\n") + 2;
    return text.substr(a, text.find("\r\n", a) - a);
}

}  // namespace

TEST_F(SampleLogTest, AnswerBecomesAFileLineInColumnOrder) {
    SampleLog log;
    log.Clear(1000);
    // Time is counted from the clock that Clear set: recorded at 1250 after Clear(1000), the
    // line's last field is 250.
    log.Record(Decoded(kEngineAnswer), 1250);
    EXPECT_EQ(SampleLine(log),
              "90\t14,7\t3\t800\t850\t40\t38\t0,5\t10\t0\t13,2\t800\t2\t12,5\t100\t0,8\t10\t3243\t0\t"
              "0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0\t0\t0\t0\t1\t250");
    // Raw chart values of the same sample.
    const int32_t want[kRawValues] = {90, 3, 800, 850, 38, 128, 0, 250, 125, 600, 40, 1280, 1320, 120, 1470, 0};
    // Raw chart values are checked index by index, so a shifted table shows which entry moved.
    for (int i = 0; i < kRawValues; ++i) EXPECT_EQ(log.At(0).raw[i], want[i]) << "raw " << i;
}

TEST_F(SampleLogTest, RecordingRoundsPerColumnAndCountsTimeAndFuel) {
    SampleLog log;
    log.Clear(0);
    struct Case {
        int slot;
        long double in;
        const char* shown;
    } cases[] = {
        {0, -12.3456L, "-12,35"},   // column 0: 0.01
        {1, 2.5L, "2"},             // column 2: whole numbers, halves to even
        {2, 3.5L, "4"},
        {5, 0.12345L, "0,123"},     // column 7: 0.001
        {10, 1.26L, "1,3"},         // column 15: 0.1
        {13, -5.004L, "-5"},        // column 8: 0.01
        {18, 0.6171875L, "0,617"},  // column 18: 0.001
    };
    EngineSample s;
    s.flags = "11111111001111111";
    for (const Case& c : cases) s.values[c.slot] = c.in;
    // Slot 11 is the value that AverageConsumptionText averages, and it has to be set for the
    // consumption check below.
    s.values[11] = 10;
    log.Record(s, 40);
    for (const Case& c : cases) EXPECT_EQ(FloatText(log.At(0).values[c.slot]), c.shown) << "slot " << c.slot;

    // Time steps from the sample clock; the clock moves on with every sample.
    log.Record(Sample({{11, 20}}), 100);
    // After this, time resumes from the new clock: 100 plus (1007 - 1000) gives the 107 checked
    // below.
    log.SetSampleClock(1000);   // "GO !!!!" pressed again: the pause is not counted
    log.Record(Sample({{11, 30}}), 1007);
    EXPECT_EQ(log.At(0).timeMs, 40);
    EXPECT_EQ(log.At(1).timeMs, 100);
    EXPECT_EQ(log.At(2).timeMs, 107);
    // The plain mean of slot 11 over the three samples: (10 + 20 + 30) / 3 = 20.
    EXPECT_EQ(AverageConsumptionText(log), "20 л/100км");

    // Fuel per distance at the top of its range (word 0xFFFF) counts the fuel per hour.
    SampleLog standing;
    standing.Clear(0);
    // 65535 / 128 is the decoded value of the top word, so the average takes slot 10 (1.3) for
    // this sample instead.
    standing.Record(Sample({{11, 65535.0L / 128}, {10, 1.3L}}), 1);
    EXPECT_EQ(AverageConsumptionText(standing), "1,3 л/100км");
    SampleLog two;
    two.Clear(0);
    two.Record(Sample({{11, 10}}), 1);
    two.Record(Sample({{11, 20}}), 2);
    // Two samples are averaged the same way: (10 + 20) / 2 = 15.
    EXPECT_EQ(AverageConsumptionText(two), "15 л/100км");
    // A log with no samples gives empty text, not zero.
    EXPECT_EQ(AverageConsumptionText(SampleLog()), "");
}

TEST_F(SampleLogTest, RawChartValuesFollowTheirTable) {
    SampleLog::Sample s;
    long double* v = s.values;
    v[5] = 1.0L;      // 256
    v[7] = 2.5L;      // 312.5 -> 312 (halves to even)
    v[12] = 13.2L;    // 1320
    // Only this second assignment to slot 12 counts, which is why raw[12] is 520 rather than 1320.
    v[12] = 5.2L;     // 520
    v[13] = -5;       // 90
    v[14] = 14.7L;    // 1470
    v[18] = 0.5L;     // 500
    v[11] = 1e30L;    // far out of range: kept at the 32-bit limit
    // Recomputes every raw value from the sample's slots, with nothing recorded.
    SampleLog::RebuildRawValues(&s);
    EXPECT_EQ(s.raw[5], 256);
    EXPECT_EQ(s.raw[7], 312);
    EXPECT_EQ(s.raw[12], 520);
    EXPECT_EQ(s.raw[13], 90);
    EXPECT_EQ(s.raw[14], 1470);
    // Slot 18 lands in raw entry 15, so raw entries are not indexed by slot number.
    EXPECT_EQ(s.raw[15], 500);
    EXPECT_EQ(s.raw[11], INT32_MAX);
}

TEST_F(SampleLogTest, FileHasTheTitleLineAndCp1251) {
    SampleLog log;
    log.Clear(0);
    log.Record(Decoded(kEngineAnswer), 5);
    const std::string path = dir_ + "/log.txt";
    std::string error;
    ASSERT_TRUE(SaveSampleLogFile(path, log, &error)) << error;
    const std::string bytes = ReadFile(path);
    std::string header;
    // Every column name is followed by a tab, including the last one.
    for (const char* n : LogColumnNames) header += std::string(n) + "\t";
    // The file is written in CP1251, so the expected header is converted before comparing bytes.
    ASSERT_EQ(bytes.substr(0, bytes.find("\r\n")), plat::Utf8ToCp1251(header));
    // The last field of the only sample line is its time, 5 ms, and the line ends in CR LF.
    EXPECT_EQ(bytes.substr(bytes.size() - 4), "\t5\r\n");
    // Exactly a title line and one sample line, each ending in CR LF, with no bare line feeds.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 2);
}

// Written under one decimal separator, read under the other: the same
// samples, flags, times and average.
TEST_F(SampleLogTest, SavedFileLoadsUnderEitherDecimalSeparator) {
    SampleLog log;
    log.Clear(0);
    int64_t t = 0;
    for (int i = 0; i < 25; ++i) {
        EngineSample s = Decoded(kEngineAnswer);
        s.values[0] = -40 + i * 7.137L;
        s.values[5] = 0.4 + i / 97.0L;
        s.values[7] = i * 1.0001L;
        // Sample 3 puts slot 11 at the top of its range, so the saved average goes through the
        // fuel-per-hour case too.
        s.values[11] = i == 3 ? 65535.0L / 128 : i * 0.77L;
        s.values[13] = -64 + i * 2.5L;
        s.values[17] = 65535;
        // One flag per sample is set, cycling through all 17 positions over the 25 samples.
        s.flags[size_t(i % 17)] = '1';
        // Times grow by 13 + 101·i, so each step differs and they strictly increase.
        t += 13 + i * 101;
        log.Record(s, t);
    }
    for (const char write : {',', '.'}) {
        // The file is always read under the separator it was not written with.
        const char read = write == ',' ? '.' : ',';
        SCOPED_TRACE(std::string("written with ") + write);
        plat::SetDecimalSeparator(write);
        const std::string path = dir_ + "/round.txt";
        std::string error;
        ASSERT_TRUE(SaveSampleLogFile(path, log, &error)) << error;
        const std::string average = AverageConsumptionText(log);

        plat::SetDecimalSeparator(read);
        SampleLog back;
        const LoadResult r = LoadSampleLogFile(path, &back, 0);
        ASSERT_TRUE(r.opened);
        ASSERT_EQ(r.badLine, 0) << r.error;
        ASSERT_EQ(back.Count(), log.Count());
        for (int i = 0; i < log.Count(); ++i) {
            for (int k = 0; k < kSampleSlots; ++k)
                ASSERT_EQ(FloatText(back.ColumnValue(i, k)), FloatText(log.ColumnValue(i, k))) << i << "/" << k;
            EXPECT_EQ(back.At(i).flags, log.At(i).flags);
            EXPECT_EQ(back.At(i).timeMs, log.At(i).timeMs);
            for (int c = 0; c < kRawValues; ++c) EXPECT_EQ(back.At(i).raw[c], log.At(i).raw[c]) << i << "/" << c;
        }
        // Rounding the separator back: the same text as before.
        plat::SetDecimalSeparator(write);
        EXPECT_EQ(AverageConsumptionText(back), average);
        EXPECT_EQ(SampleLogFileText(back), ReadFile(path));
    }
}

TEST_F(SampleLogTest, LoadSkipsTextLinesAndStopsAtABadLine) {
    const std::string good = "90\t14,7\t3\t800\t850\t40\t38\t0,5\t10\t0\t13,2\t800\t2\t12,5\t100\t0,8\t10\t3243\t0\t"
                             "0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t1\t0\t0\t0\t0\t0\t1\t250";
    std::string negative = good;
    // The first field "90" becomes "-7.5", written with a point even though the other fields use
    // commas.
    negative.replace(0, 2, "-7.5");
    // Dropping the time field leaves 36 fields.
    std::string shortLine = good.substr(0, good.rfind('\t'));   // 36 fields
    std::string notNumber = good;
    // The first "\t3\t" is the third column, which becomes "3x".
    notNumber.replace(good.find("\t3\t"), 3, "\t3x\t");
    std::string badFlag = good;
    // The first "\t1\t" at the start of that pattern falls in a flag column, which then holds 2.
    badFlag.replace(good.find("\t1\t0\t0"), 3, "\t2\t");
    // The time field becomes "12:00".
    std::string badTime = good.substr(0, good.rfind('\t') + 1) + "12:00";
    struct Case {
        const char* name;
        std::string text;
        int count;
        int badLine;
        const char* errorPart;
    } cases[] = {
        {"text lines skipped", "Title\t\r\n\r\nabc\r\n" + good + "\r\n\r\n" + good + "\r\n", 2, 0, ""},
        {"line feeds only", good + "\n" + good, 2, 0, ""},
        {"negative first value", negative + "\r\n", 1, 0, ""},
        {"minus without digit skipped", "-x\r\n" + good + "\r\n", 1, 0, ""},
        {"too few fields", good + "\r\n" + shortLine + "\r\n" + good + "\r\n", 1, 2, "строке 2"},
        {"too many fields", "h\r\n" + good + "\t7\r\n", 0, 2, "полей 38 вместо 37"},
        {"value not a number", good + "\r\n" + good + "\r\n" + notNumber + "\r\n", 2, 3, "\"3x\""},
        {"flag not 0 or 1", badFlag + "\r\n", 0, 1, "0 или 1"},
        {"time not a number", good + "\r\n" + badTime + "\r\n", 1, 2, "\"12:00\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleLog log;
        log.Clear(0);
        // Any successful load, even one reading no lines, must replace this sample; its slot 11
        // value of 99 would otherwise change the average.
        log.Record(Sample({{11, 99}}), 1);   // replaced by the load
        // badLine counts every line of the text, skipped text lines included; reading stops at a
        // bad line and keeps the lines read before it.
        const LoadResult r = LoadSampleLogText(c.text, &log, 0);
        EXPECT_TRUE(r.opened);
        EXPECT_EQ(log.Count(), c.count);
        EXPECT_EQ(r.badLine, c.badLine);
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
        // What was read is consistent: the fuel sum covers exactly the samples read.
        EXPECT_EQ(AverageConsumptionText(log), c.count ? "10 л/100км" : "");
    }
    SampleLog neg;
    // The log was never cleared and the line has no line end, yet it still loads one sample.
    LoadSampleLogText(negative, &neg, 0);
    EXPECT_EQ(FloatText(neg.ColumnValue(0, 0)), "-7,5");
}

TEST_F(SampleLogTest, FileErrorsAreReportedAndLeaveTheLog) {
    SampleLog log;
    log.Clear(0);
    log.Record(Sample({{11, 5}}), 1);
    std::string error;
    EXPECT_FALSE(SaveSampleLogFile(dir_ + "/no/such/folder/log.txt", log, &error));
    EXPECT_NE(error.find("Не удалось записать файл"), std::string::npos);
    const LoadResult r = LoadSampleLogFile(dir_ + "/missing.txt", &log, 0);
    EXPECT_FALSE(r.opened);
    EXPECT_NE(r.error.find("missing.txt"), std::string::npos);
    // Neither the failed save nor the failed open touched the recorded sample.
    EXPECT_EQ(log.Count(), 1);
}

TEST(SampleLogNames, DefaultFileNameAndTimeText) {
    struct Case {
        const char* firmware;
        const char* name;
    } cases[] = {
        {", J5V05L09  ", "Лог (05-06-24, J5V05L09).txt"},
        {"  ", "Лог (05-06-24).txt"},
        {"../../etc/x", "Лог (05-06-24.._.._etc_x).txt"},
        {"A\\x01B\x7f\t", "Лог (05-06-24A_x01B_).txt"},
        {"Прошивка\r\n", "Лог (05-06-24Прошивка__).txt"},
    };
    // Trailing spaces are trimmed, an all-blank firmware text adds nothing, and path separators
    // and control characters become '_'.
    for (const Case& c : cases) EXPECT_EQ(DefaultLogFileName(5, 6, 2024, c.firmware), c.name) << c.firmware;
    // The year is printed with two digits (1999 gives 99), and the last argument replaces the
    // ".txt" ending.
    EXPECT_EQ(DefaultLogFileName(31, 12, 1999, "", ".xlsx"), "Лог (31-12-99).xlsx");

    EXPECT_EQ(LogTimeText(0), "00:00:00:000");
    // 3723004 ms is 1 h, 2 min, 3 s and 4 ms.
    EXPECT_EQ(LogTimeText(3723004), "01:02:03:004");
    // Hours wrap at 24: 25 h and 5 ms shows as 01.
    EXPECT_EQ(LogTimeText(25LL * 3600000 + 5), "01:00:00:005");
}

// A copy (what an export writes from) keeps the samples it was taken with while
// the log goes on: recording into a shared block, starting a new block,
// clearing, and recording into the copy leave the other one as it was.
TEST_F(SampleLogTest, CopyKeepsItsSamplesWhileTheLogGoesOn) {
    auto sample = [](int i) {
        EngineSample s;
        // Slot k of sample i holds i·10 + k, so slot 3 tells which sample sits at each index.
        for (int k = 0; k < kSampleSlots; ++k) s.values[k] = i * 10 + k;
        s.flags = std::string(kFlagCount, i % 2 ? '1' : '0');
        return s;
    };
    // firstOther marks the index expected to hold sample(-1), whose slot 3 is -7.
    auto check = [](const SampleLog& log, int n, int firstOther = -1) {
        ASSERT_EQ(log.Count(), n);
        for (int i = 0; i < n; ++i) {
            const int v = i == firstOther ? -1 : i;
            ASSERT_EQ(log.At(i).values[3], v * 10 + 3) << i;
        }
    };
    // Counts just below, at and above kBlockSize, so that the copy is taken and the log grows
    // across a block boundary.
    for (const int before : {5, SampleLog::kBlockSize - 1, SampleLog::kBlockSize, SampleLog::kBlockSize + 7}) {
        SCOPED_TRACE(before);
        SampleLog log;
        log.Clear(0);
        for (int i = 0; i < before; ++i) log.Record(sample(i), i);
        const SampleLog copy = log;
        for (int i = before; i < before + 3; ++i) log.Record(sample(i), i);
        check(copy, before);
        check(log, before + 3);
        SampleLog copy2 = copy;
        EngineSample other = sample(-1);
        copy2.Record(other, before + 10);   // the copy grows on its own
        check(copy, before);
        // Only copy2 holds sample(-1), at index `before`; copy and log are unchanged.
        check(copy2, before + 1, before);
        check(log, before + 3);
        // Clearing the log must leave the copy's samples intact.
        log.Clear(0);
        check(copy, before);
        EXPECT_EQ(log.Count(), 0);
    }
}
