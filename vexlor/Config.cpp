/*
 * Turns Settings into the text of the settings file and back, and reads or replaces that file
 * through the platform file helpers. ConfigText writes one "key = value" line per setting, with
 * six lines per chart window keyed by a leading window character. ApplyConfigText reads such lines
 * in any order and case and checks each value against SettingRanges or the chart size limits. A
 * refused value mostly falls back to its default. LoadConfigFile and SaveConfigFile only join
 * these to ReadFileContents and ReplaceFileContents.
 */
#include "vexlor/Config.h"

#include <cctype>
#include <cmath>
#include <sstream>

#include "platform/text/numtext.h"
#include "platform/text/safefile.h"

namespace vexlor {

namespace {

// Only spaces and tabs are stripped; a trailing CR is removed separately before the line is split.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}

std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Num(long long v) { return plat::IntToStr(v); }

// The key of chart window w: its first character has the code 0x30 + w.
char WindowChar(int w) { return char(0x30 + w); }

}  // namespace

// T values are compared exactly as doubles, so a timeout differing only in a fraction that
// ConfigText would round away still counts as different.
bool Settings::operator==(const Settings& o) const {
    if (port != o.port || baudIndex != o.baudIndex || refreshTime != o.refreshTime ||
        delayQuery != o.delayQuery || cdx != o.cdx || cdy != o.cdy)
        return false;
    for (int i = 0; i < 5; ++i)
        if (T[i] != o.T[i]) return false;
    for (int i = 0; i < 3; ++i)
        if (color[i] != o.color[i]) return false;
    for (int i = 0; i < kChartWindows; ++i)
        if (!(charts[i] == o.charts[i])) return false;
    return true;
}

// Lines come in a fixed order: four port lines, five timeouts, CDX, CDY, three colors, then six
// lines for each of the sixteen windows, 110 in all. Timeouts are rounded to the nearest whole
// number because the file holds integers only.
std::string ConfigText(const Settings& s) {
    std::string out;
    auto line = [&out](const std::string& key, long long v) {
        out += key;
        out += " = ";
        out += Num(v);
        out += "\r\n";
    };
    line("ComPort", s.port);
    line("ComPort_Speed", s.baudIndex);
    line("ComPort_RefreshTime", s.refreshTime);
    line("ComPort_DelayQuery", s.delayQuery);
    for (int i = 0; i < 5; ++i) line("ComPort_T" + Num(i + 1), std::llround(s.T[i]));
    line("CDX", s.cdx);
    line("CDY", s.cdy);
    for (int i = 0; i < 3; ++i) line("Color" + Num(i + 1), s.color[i]);
    for (int w = 0; w < kChartWindows; ++w) {
        // Window 0 gets the prefix "0", and windows past 9 continue with ':' and on, so window 10
        // writes ":FormLeft".
        const std::string p(1, WindowChar(w));
        const ChartBounds& b = s.charts[w];
        line(p + "FormLeft", b.left);
        line(p + "FormTop", b.top);
        line(p + "FormWidth", b.width);
        line(p + "FormHeight", b.height);
        line(p + "FormChild", b.child);
        line(p + "FormParent", b.parent);
    }
    return out;
}

// *s changes only for keys this function knows. A refused value takes its fallback from defaults,
// not from what *s held before, except a chart window's left and top.
void ApplyConfigText(const std::string& text, Settings* s, std::vector<std::string>* rejected) {
    const Settings defaults;
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        // The separator is the first "=" after the line's first character.
        const size_t eq = raw.size() > 1 ? raw.find('=', 1) : std::string::npos;
        // Lines without '=', and lines of a single character, are skipped silently and never
        // listed as rejected.
        if (eq == std::string::npos) continue;
        const std::string key = Upper(Trim(raw.substr(0, eq)));
        if (key.empty()) continue;
        // key2 drops the first character, which is the window character of chart keys; other keys
        // do not use it.
        const std::string key2 = key.substr(1);
        const std::string value = Trim(raw.substr(eq + 1));
        long long v = 0;
        // isInt is false when StrToIntChecked refuses the value, and in() then treats the value as
        // out of range.
        const bool isInt = plat::StrToIntChecked(value, &v);
        // This lambda hides the stream of the same name for the rest of the loop body; the loop
        // condition still reads the stream.
        auto in = [&](long long lo, long long hi) { return isInt && v >= lo && v <= hi; };
        bool ok = true;

        if (key == "COMPORT") {
            ok = in(0, SettingRanges::kPortMax);
            s->port = ok ? int(v) : defaults.port;
        } else if (key == "COMPORT_SPEED") {
            ok = in(0, SettingRanges::kBaudMax);
            s->baudIndex = ok ? int(v) : defaults.baudIndex;
        } else if (key == "COMPORT_REFRESHTIME") {
            ok = in(SettingRanges::kIntervalMin, SettingRanges::kIntervalMax);
            s->refreshTime = ok ? uint32_t(v) : defaults.refreshTime;
        } else if (key == "COMPORT_DELAYQUERY") {
            ok = in(SettingRanges::kIntervalMin, SettingRanges::kIntervalMax);
            s->delayQuery = ok ? int32_t(v) : defaults.delayQuery;
        } else if (key.size() == 10 && key.compare(0, 9, "COMPORT_T") == 0 && key[9] >= '1' &&
                   key[9] <= '5') {
            // COMPORT_T1 to COMPORT_T5 map to T[0] to T[4].
            const int i = key[9] - '1';
            ok = in(0, 4294967295LL);
            s->T[i] = ok ? double(v) : defaults.T[i];
        } else if (key == "CDX") {
            ok = in(SettingRanges::kCdxMin, SettingRanges::kCdxMax);
            s->cdx = ok ? uint8_t(v) : defaults.cdx;
        } else if (key == "CDY") {
            ok = in(SettingRanges::kCdyMin, SettingRanges::kCdyMax);
            s->cdy = ok ? uint8_t(v) : defaults.cdy;
        } else if (key == "COLOR1" || key == "COLOR2" || key == "COLOR3") {
            // key[5] is the digit after COLOR, so COLOR2 sets color[1].
            const int i = key[5] - '1';
            ok = in(INT32_MIN, INT32_MAX);
            s->color[i] = ok ? int32_t(v) : defaults.color[i];
        } else if (key2.compare(0, 4, "FORM") == 0) {
            // The key's first character minus 0x30 gives the window, so "3FORMTOP" is window 3. A
            // character outside the sixteen windows, such as 'G', skips the line without listing
            // it.
            const int w = static_cast<unsigned char>(key[0]) - 0x30;
            if (w < 0 || w >= kChartWindows) continue;
            // A place without a valid value keeps the window's own; a size
            // too small to show the window takes the default.
            ChartBounds& b = s->charts[w];
            if (key2 == "FORMLEFT" || key2 == "FORMTOP") {
                ok = in(INT32_MIN, INT32_MAX);
                // A bad left or top keeps whatever b held, yet the line is still listed as
                // rejected.
                if (ok) (key2 == "FORMLEFT" ? b.left : b.top) = int32_t(v);
            } else if (key2 == "FORMWIDTH") {
                ok = in(kChartMinWidth, INT32_MAX);
                b.width = ok ? int32_t(v) : kChartDefaultWidth;
            } else if (key2 == "FORMHEIGHT") {
                ok = in(kChartMinHeight, INT32_MAX);
                b.height = ok ? int32_t(v) : kChartDefaultHeight;
            } else if (key2 == "FORMCHILD" || key2 == "FORMPARENT") {
                // A link outside the sixteen windows means none.
                ok = isInt;
                // For example, "2FormChild = 20" stores -1 and is rejected, "2FormChild = -1"
                // stores -1 and is accepted, and a value that is not a number stores -1 and is
                // rejected.
                const int8_t link = in(0, kChartWindows - 1) ? int8_t(v) : int8_t(-1);
                (key2 == "FORMCHILD" ? b.child : b.parent) = link;
                if (isInt && v != -1 && link == -1) ok = false;
            } else {
                continue;
            }
        } else {
            continue;   // unknown keys are ignored
        }
        // Only lines with a known key get here, so unknown keys and out-of-range windows never
        // appear in *rejected.
        if (!ok && rejected) rejected->push_back(raw);
    }
}

// *s is touched only after the whole read succeeds. The lines are then applied over whatever *s
// already held.
bool LoadConfigFile(const std::string& path, Settings* s, std::vector<std::string>* rejected, int* error) {
    std::string text;
    if (plat::ReadFileContents(path, kMaxConfigFile, &text, error) != plat::FileLoadStatus::Ok) return false;
    ApplyConfigText(text, s, rejected);
    return true;
}

plat::FileSaveStatus SaveConfigFile(const std::string& path, const Settings& s, int* error) {
    // The new text goes into a file beside the old one and takes its place
    // only when whole (written into the file itself where it cannot).
    return plat::ReplaceFileContents(path, ConfigText(s), error);
}

}  // namespace vexlor
