// "Config.ini": its text, reading it back, and values outside the dialog's ranges.
#include <gtest/gtest.h>

#include <sstream>

#include "vexlor/Config.h"

using namespace vexlor;

namespace {

// Splits at CR LF only, so a lone LF stays inside a line. A last part with no CR LF after it gets
// "<no CR LF>" appended, and a failed comparison then shows the missing terminator. Text ending in
// CR LF gives no empty last element, because the loop stops once at reaches the size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t e = text.find("\r\n", at);
        if (e == std::string::npos) {
            out.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    return out;
}

// Fills the settings with distinct values, so two keys written in swapped places break the
// comparison. T[0] is the largest 32-bit unsigned value, and window links run from -1 to 15.
Settings Sample() {
    Settings s;
    s.port = 3;
    s.baudIndex = 10;
    s.refreshTime = 250;
    s.delayQuery = 330;
    s.T[0] = 4294967295.0;
    s.T[1] = 10;
    s.T[2] = 20;
    s.T[3] = 30;
    s.T[4] = 40;
    s.cdx = 12;
    s.cdy = 45;
    // Written in decimal, as "Color1 = 12648430".
    s.color[0] = 0x00C0FFEE;
    s.color[1] = -16777201;   // a system colour value
    s.color[2] = 0x0000FF;
    // Window w gets left 100+w, top -20-w, width 400+w and height 200+w. Its child is w+1, except
    // window 15, which has -1; its parent is w-1, except window 0, which has -1. Window 13
    // therefore gives "=FormLeft = 113".
    for (int w = 0; w < kChartWindows; ++w)
        s.charts[w] = ChartBounds{100 + w, -20 - w, 400 + w, 200 + w, int8_t(w < 15 ? w + 1 : -1), int8_t(w > 0 ? w - 1 : -1)};
    return s;
}

}  // namespace

TEST(ConfigFile, TextHasTheLinesInOrder) {
    const Settings s = Sample();
    const auto lines = Lines(ConfigText(s));
    // 14 general keys plus 16 windows with six keys each: 14 + 96 = 110.
    ASSERT_EQ(lines.size(), 110u);
    const std::vector<std::string> head = {
        "ComPort = 3",        "ComPort_Speed = 10", "ComPort_RefreshTime = 250", "ComPort_DelayQuery = 330",
        "ComPort_T1 = 4294967295", "ComPort_T2 = 10", "ComPort_T3 = 20", "ComPort_T4 = 30", "ComPort_T5 = 40",
        "CDX = 12",           "CDY = 45",           "Color1 = 12648430",  "Color2 = -16777201",
        "Color3 = 255",       "0FormLeft = 100",    "0FormTop = -20",     "0FormWidth = 400",
        "0FormHeight = 200",  "0FormChild = 1",     "0FormParent = -1"};
    // The first 20 lines are the 14 general keys followed by window 0's six keys.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(head.size())), head);
    // Window 13 has the key prefix "=", window 15 "?".
    EXPECT_EQ(lines[14 + 13 * 6], "=FormLeft = 113");
    // The window prefix is '0' plus the window index, so '=' is 13 and '?' is 15. The last line is
    // 14 + 15*6 + 5 = 109.
    EXPECT_EQ(lines[109], "?FormParent = 14");
}

// The text is read into default settings and must give equal settings. Writing those settings
// again must give the same text, so nothing is lost in either direction.
TEST(ConfigFile, ReadsBackWhatItWrote) {
    const Settings s = Sample();
    Settings back;
    ApplyConfigText(ConfigText(s), &back);
    EXPECT_TRUE(back == s);
    EXPECT_EQ(ConfigText(back), ConfigText(s));
}

// With no file, LoadConfigFile returns false and the defaults stay. These are the same values that
// out-of-range lines fall back to in the cases below.
TEST(ConfigFile, DefaultsWithoutAFile) {
    Settings s;
    EXPECT_FALSE(LoadConfigFile("/nonexistent/vexlor/Config.ini", &s));
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.baudIndex, 5);
    EXPECT_EQ(s.delayQuery, 200);
    EXPECT_EQ(s.refreshTime, 100u);
    EXPECT_EQ(s.T[0], 1000);
    EXPECT_EQ(s.T[4], 0);
    EXPECT_EQ(s.cdx, 6);
    EXPECT_EQ(s.cdy, 30);
    EXPECT_EQ(s.color[0], 0xFFFFFF);
    EXPECT_EQ(s.color[1], 0);
    EXPECT_EQ(s.color[2], 0x0000FF);
}

// Each case is read into fresh default settings, so a value the check finds came from its own
// text.
TEST(ConfigFile, LinesAreReadOneByOne) {
    struct Case {
        const char* name;
        std::string text;
        std::function<bool(const Settings&)> check;
        // Counts the lines the reader reports as rejected. Unknown keys and lines with no '=' are
        // not counted, but a value outside its range is.
        int rejected;
    } cases[] = {
        {"lower case without blanks", "comport_delayquery=350\n",
         [](const Settings& s) { return s.delayQuery == 350; }, 0},
        {"the last of two wins", "CDX = 8\r\nCDX = 9\r\n", [](const Settings& s) { return s.cdx == 9; }, 0},
        {"window 13 by '='", "=FormLeft = 77\r\n=FormChild = 2\r\n",
         [](const Settings& s) { return s.charts[13].left == 77 && s.charts[13].child == 2; }, 0},
        {"window index 42 ignored", "ZFormLeft = 77\r\n",
         [](const Settings& s) {
             // 'Z' is '0' + 42, past the 16 windows, so no window may take the value 77.
             for (const ChartBounds& b : s.charts)
                 if (b.left == 77) return false;
             return true;
         },
         0},
        {"link outside the windows is none", "3FormParent = 16\r\n3FormChild = 5\r\n",
         [](const Settings& s) { return s.charts[3].parent == -1 && s.charts[3].child == 5; }, 1},
        {"line without '=' after its first character", "=CDX 9\r\nCDX\r\n", [](const Settings& s) { return s.cdx == 6; }, 0},
        {"unknown keys ignored", "Foo = 1\r\nComPort_T9 = 5\r\n", [](const Settings& s) { return s.T[0] == 1000; }, 0},
        // Out of the dialog's ranges: back to the default, and the rest of the file is read.
        {"CDX 0 falls back, the next line is read", "CDX = 0\r\nCDY = 20\r\n",
         [](const Settings& s) { return s.cdx == 6 && s.cdy == 20; }, 1},
        {"not a number falls back, the next line is read", "ComPort_DelayQuery = abc\r\nComPort = 7\r\n",
         [](const Settings& s) { return s.delayQuery == 200 && s.port == 7; }, 1},
        {"refresh interval 5 falls back", "ComPort_RefreshTime = 5\r\n", [](const Settings& s) { return s.refreshTime == 100u; }, 1},
        {"refresh interval typed as 15 is read", "ComPort_RefreshTime = 15\r\n", [](const Settings& s) { return s.refreshTime == 15u; }, 0},
        {"speed index 12 falls back", "ComPort_Speed = 12\r\n", [](const Settings& s) { return s.baudIndex == 5; }, 1},
        {"port 99 falls back", "ComPort = 99\r\n", [](const Settings& s) { return s.port == 0; }, 1},
        {"negative time-out falls back", "ComPort_T2 = -1\r\n", [](const Settings& s) { return s.T[1] == 0; }, 1},
        {"largest time-out is read", "ComPort_T3 = 4294967295\r\n", [](const Settings& s) { return s.T[2] == 4294967295.0; }, 0},
        {"CDY 61 falls back", "CDY = 61\r\n", [](const Settings& s) { return s.cdy == 30; }, 1},
        {"colour beyond 32 bits falls back", "Color2 = 99999999999\r\n", [](const Settings& s) { return s.color[1] == 0; }, 1},
        // A chart window too small to show its title bar and plot takes the default size.
        {"chart size 0 takes the default", "0FormWidth = 0\r\n0FormHeight = 0\r\n",
         [](const Settings& s) { return s.charts[0].width == 500 && s.charts[0].height == 250; }, 2},
        {"chart size -500 takes the default", "4FormWidth = -500\r\n4FormHeight = -500\r\n",
         [](const Settings& s) { return s.charts[4].width == 500 && s.charts[4].height == 250; }, 2},
        {"chart size -2147483648 takes the default", "?FormWidth = -2147483648\r\n?FormHeight = -2147483648\r\n",
         [](const Settings& s) { return s.charts[15].width == 500 && s.charts[15].height == 250; }, 2},
        {"chart size below the smallest takes the default", "1FormWidth = 99\r\n1FormHeight = 79\r\n",
         [](const Settings& s) { return s.charts[1].width == 500 && s.charts[1].height == 250; }, 2},
        {"chart width not a number takes the default, the height is read", "2FormWidth = x\r\n2FormHeight = 120\r\n",
         [](const Settings& s) { return s.charts[2].width == 500 && s.charts[2].height == 120; }, 1},
        {"smallest chart size is read", "3FormWidth = 100\r\n3FormHeight = 80\r\n",
         [](const Settings& s) { return s.charts[3].width == 100 && s.charts[3].height == 80; }, 0},
        {"chart place below 0 is read", "5FormLeft = -2147483648\r\n5FormTop = -1\r\n",
         [](const Settings& s) { return s.charts[5].left == INT32_MIN && s.charts[5].top == -1; }, 0},
    };
    // Names and values may be in any case, and blanks around '=' are optional. A bare LF also ends
    // a line, as the first case shows.
    for (const Case& c : cases) {
        Settings s;
        std::vector<std::string> rejected;
        // Settings left at the defaults and the rejected count show that one bad line does not
        // stop the read. Only that field falls back.
        ApplyConfigText(c.text, &s, &rejected);
        EXPECT_TRUE(c.check(s)) << c.name;
        EXPECT_EQ(int(rejected.size()), c.rejected) << c.name;
    }
}

// The directory does not exist, so the write fails, and the status says so instead of Ok.
TEST(ConfigFile, SaveFailureIsReturned) {
    EXPECT_NE(SaveConfigFile("/nonexistent/vexlor/Config.ini", Settings()), plat::FileSaveStatus::Ok);
}
