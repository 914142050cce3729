/*
 * Computes the layout and drawing rules of the chart windows on a ChartDesk snapshot, which the
 * window code applies afterwards. Windows dock into groups through parent and child links in
 * ChartBounds: each chain runs from a head down its child links, and each window in it sits at its
 * parent's left and bottom. Moving, resizing, maximising and restoring change the frames along
 * such a chain and copy normal frames into the saved bounds. FitChartWindows cuts broken links and
 * loops before fitting frames, so the chain walks that follow see proper chains. The rest turns
 * log size, scroll state and pixel sizes into scroll positions, sample ranges, grid labels and y
 * coordinates.
 */
#include "vexlor/ChartRules.h"

#include "platform/text/numtext.h"
#include "vexlor/Decoders.h"
#include "vexlor/SampleLog.h"

namespace vexlor {

const ChartScale ChartScales[kChartWindows] = {
    {120, 1},  {100, 1},  {5000, 1},  {5000, 1},  {255, 1},   {512, 256},   {155, 1},  {4096, 125},
    {800, 10}, {4096, 6}, {255, 50},  {67000, 128}, {2000, 100}, {200, 2}, {2000, 100}, {1000, 1000},
};

const char* const ChartCaptions[kChartWindows] = {
    "Температура охлаждающей жидкости", "Положение дросельной заслонки", "Оборты двигателя",
    "Обороты на холостом ходу", "Положение регулятора холостого хода", "Коэфф. коррекции времени впрыска",
    "Скорость автомобиля", "Длительность имульса впрыска", "Массовый расход воздуха",
    "Цикловой расход воздуха", "Часовой расход топлива", "Путевой расход топлива",
    "Напряжение бортсети", "Угол опережения зажигания", "Соотношение воздух\\топливо", "Напряжение на ДК"};

namespace {

// Window indices run from 0 to kChartWindows - 1; -1 and any other out-of-range link value mean
// "no link".
bool Valid(int i) { return i >= 0 && i < kChartWindows; }

// A window moved or resized by the rules keeps its bounds as the ones to
// restore, unless it spans the screen (maximised) or stands at the left edge.
void KeepIfNormal(ChartDesk& d, int w) {
    // A frame at left 0 or as wide as the screen is left out, so a maximised layout never
    // overwrites the bounds a restore goes back to.
    const ChartRect& f = d.frame[w];
    if (f.width < d.screenWidth && f.left > 0) {
        ChartBounds& b = d.b[w];
        b.left = f.left;
        b.top = f.top;
        b.width = f.width;
        b.height = f.height;
    }
}

// The windows below i follow: each at its parent's left and bottom.
void MoveChainBelow(ChartDesk& d, int i) {
    // The chain starts with i itself, so k starts at 1 and every window is placed under the one
    // before it, which has already been moved.
    const std::vector<int> chain = ChainFrom(d.b, i);
    for (size_t k = 1; k < chain.size(); ++k) {
        const ChartRect& p = d.frame[chain[k - 1]];
        ChartRect& f = d.frame[chain[k]];
        f.left = p.left;
        f.top = p.Bottom();
        KeepIfNormal(d, chain[k]);
    }
}

void DropTrailingSeparator(std::string& s) {
    if (!s.empty() && s.back() == plat::DecimalSeparator()) s.pop_back();
}

}  // namespace

// ---- links ----------------------------------------------------------------------

int FindGroupHead(const ChartBounds* b, int i) {
    if (!Valid(i)) return i;
    int j = i;
    // The step limit stops the walk on a loop that does not pass through i; a loop back to i ends
    // the walk at the window whose parent is i.
    for (int steps = 0; steps < kChartWindows && Valid(b[j].parent) && b[j].parent != i; ++steps) j = b[j].parent;
    return j;
}

std::vector<int> ChainFrom(const ChartBounds* b, int i) {
    std::vector<int> out;
    if (!Valid(i)) return out;
    bool seen[kChartWindows] = {};
    // The seen flags end the walk on a child loop, so each window appears at most once.
    for (int j = i; Valid(j) && !seen[j]; j = b[j].child) {
        seen[j] = true;
        out.push_back(j);
    }
    return out;
}

std::vector<int> GroupOf(const ChartBounds* b, int i) { return ChainFrom(b, FindGroupHead(b, i)); }

void RepairLinks(ChartBounds* b) {
    for (int i = 0; i < kChartWindows; ++i) {
        const int p = b[i].parent;
        // After this pass every remaining link is returned by its partner, which the loop search
        // below relies on.
        if (p != -1 && (!Valid(p) || b[p].child != i)) b[i].parent = -1;
        const int c = b[i].child;
        if (c != -1 && (!Valid(c) || b[c].parent != i)) b[i].child = -1;
    }
}

int CutLinkLoops(ChartBounds* b) {
    int cut = 0;
    for (int i = 0; i < kChartWindows; ++i) {
        if (b[i].child == i) b[i].child = -1, ++cut;
        if (b[i].parent == i) b[i].parent = -1, ++cut;
    }
    RepairLinks(b);
    // Links are now symmetric: every group is a chain or a loop. A loop is
    // opened above its lowest window, which becomes the head.
    for (int i = 0; i < kChartWindows; ++i) {
        int j = i;
        // Since i counts up from 0, the first window found on a loop is its lowest index; its
        // parent link and that parent's child link are cut, making it the head.
        for (int steps = 0; steps < kChartWindows && Valid(b[j].parent); ++steps) {
            j = b[j].parent;
            if (j == i) {
                b[b[i].parent].child = -1;
                b[i].parent = -1;
                ++cut;
                break;
            }
        }
    }
    return cut;
}

// ---- windows --------------------------------------------------------------------

int SnapTarget(const ChartDesk& d, int self, int x, int y) {
    bool below[kChartWindows] = {};
    // ChainFrom includes self, so a window never snaps under itself or under any window docked
    // below it.
    for (int w : ChainFrom(d.b, self)) below[w] = true;
    for (int j = 0; j < kChartWindows; ++j) {
        if (below[j] || !d.shown[j]) continue;
        const ChartRect& f = d.frame[j];
        // Candidates are tried in index order and the first within reach wins, e.g. a drop at
        // (103, 297) snaps to a window with left 100 and bottom 300.
        if (std::abs(x - f.left) < kSnapDistance && std::abs(y - f.Bottom()) < kSnapDistance) return j;
    }
    return -1;
}

bool ChartMoved(ChartDesk& d, int self, int x, int y, bool userDrag) {
    if (!Valid(self)) return false;
    ChartRect& f = d.frame[self];
    // A position of (0, 0) is taken as no real position and ignored, as is a move that changes
    // nothing.
    if ((x == 0 && y == 0) || (x == f.left && y == f.top)) return false;
    if (userDrag) {
        // Dragged by the user: it leaves its group ...
        ChartBounds& b = d.b[self];
        // The parent's child link is cleared only when it still points here, so a parent that
        // already took another child keeps it.
        if (Valid(b.parent) && d.b[b.parent].child == self) d.b[b.parent].child = -1;
        b.parent = -1;
        // ... and docks under a window whose bottom-left corner is near.
        const int j = SnapTarget(d, self, x, y);
        if (j >= 0) {
            x = d.frame[j].left;
            y = d.frame[j].Bottom();
            b.parent = int8_t(j);
            d.b[j].child = int8_t(self);   // a child j had loses its link at the next repair
        }
    }
    f.left = x;
    f.top = y;
    KeepIfNormal(d, self);
    MoveChainBelow(d, self);
    return true;
}

void ChartResized(ChartDesk& d, int self) {
    if (!Valid(self)) return;
    const int head = FindGroupHead(d.b, self);
    // Windows below follow the new bottom only when the group is not maximised, judged by its head
    // spanning the screen's width.
    if (Valid(d.b[self].child) && d.frame[head].width < d.screenWidth) MoveChainBelow(d, self);
    for (int w : GroupOf(d.b, self)) {
        if (w == self) continue;
        d.frame[w].width = d.frame[self].width;
        KeepIfNormal(d, w);
    }
}

void MaximizeGroup(ChartDesk& d, int self) {
    const std::vector<int> chain = ChainFrom(d.b, self);
    if (chain.empty()) return;
    // The height is divided evenly and the remainder is left unused, e.g. 1080 / 3 gives 360 with
    // tops 0, 360 and 720; windows above self are not touched.
    const int h = d.screenHeight / int(chain.size());
    d.frame[self] = {0, 0, d.screenWidth, h};
    for (size_t k = 1; k < chain.size(); ++k)
        d.frame[chain[k]] = {d.frame[self].left, int(k) * h, d.frame[self].width, h};
}

void RestoreGroup(ChartDesk& d, int self) {
    // Fitting first also clips the saved bounds to the screen, so the restore never puts a window
    // off screen.
    FitChartWindows(d);
    for (int w : ChainFrom(d.b, self)) {
        const ChartBounds& b = d.b[w];
        d.frame[w] = {b.left, b.top, b.width, b.height};
    }
}

void FitChartWindows(ChartDesk& d) {
    CutLinkLoops(d.b);
    FitChartFrames(d);
}

namespace {

// One side of a window on a screen `screen` pixels long: its start and
// length, and their saved values, which take what is fitted.
void FitSpan(int& start, int& length, int32_t& savedStart, int32_t& savedLength, int screen) {
    // Examples on a 1920-pixel side: length 2500 becomes 1920 at 0; start 2000 becomes 960; start
    // -500 with length 400 ends at -100 and moves to 0. The 64-bit sum keeps start + length from
    // overflowing.
    if (length > screen) {
        savedLength = length = screen;
        savedStart = start = 0;
    } else if (start >= screen) {
        savedStart = start = screen / 2;
    } else if (int64_t(start) + length <= 0) {
        savedStart = start = 0;
    }
}

}  // namespace

void FitChartFrames(ChartDesk& d) {
    for (int i = 0; i < kChartWindows; ++i) {
        ChartRect& f = d.frame[i];
        ChartBounds& b = d.b[i];
        FitSpan(f.left, f.width, b.left, b.width, d.screenWidth);
        FitSpan(f.top, f.height, b.top, b.height, d.screenHeight);
    }
}

// ---- scroll bars ------------------------------------------------------------------

void FollowLog(ChartScroll& s, int n, int points) {
    // With n = 46 and points = 50 the log fits in a view: the bar is off and the view starts at
    // sample 0.
    if (n <= points - 4) {
        s.position = 0;
        s.enabled = false;
        return;
    }
    // Example with n = 100 and points = 50: max 104, page 50; a bar that was off, or one left at
    // its end, goes to position 55, one beyond max - page.
    s.max = n + 4;
    s.page = points;
    if (s.position > s.max - s.page) s.position = s.max - s.page;
    if (!s.enabled) s.position = s.max - s.page;
    if (s.max - s.position == points) ++s.position;   // the view stays at the newest sample
    s.enabled = true;
}

int WheelPosition(const ChartScroll& s, int step) {
    // The wheel stops at max - page, e.g. 54 in the example above, one before the position
    // FollowLog uses for the newest sample.
    return std::clamp(s.position + step, 0, std::max(0, s.max - s.page));
}

int ChartPoints(int chartWidth, int cdx) { return cdx > 0 ? chartWidth / cdx : 0; }

// ---- drawing ------------------------------------------------------------------------

int LastDrawnSample(int first, int width, int cdx, int n) {
    if (first > n || cdx <= 0) return -1;
    // Example: first 10, width 300, cdx 5 gives 60 + 10 = 70, or n - 1 when the log is shorter.
    return std::min(width / cdx + first, n - 1);
}

bool NewestInView(int first, int width, int cdx, int n) {
    if (first > n || cdx <= 0) return false;
    return width / cdx + first >= n;
}

std::string ValueGridLabel(int chart, int k, int cdy, int height,
                           const std::function<int(const std::string&)>& textWidth) {
    const ChartScale& cs = ChartScales[chart];
    // Pixels per raw unit over the plot height above the sample-number margin; raw is the raw
    // value that grid line k at k * cdy pixels stands for.
    const long double scale = (long double)(height - kPlotBottom) / cs.fullScale;
    if (scale <= 0) return "";
    const long double raw = (long double)cdy * k / scale;
    std::string t;
    if (chart == kAdvanceChart) {
        // This chart is labelled around its middle: half the full scale is taken away, so the
        // lower half gets negative labels; the label is cut from the end until it fits the left
        // margin.
        t = FloatText(RoundToDigit(raw / cs.divisor - (long double)cs.fullScale / cs.divisor / 2, -3));
        while (!t.empty() && textWidth && textWidth(t) >= kPlotLeft) t.pop_back();
        DropTrailingSeparator(t);
        return t;
    }
    if (cs.divisor == 1)
        t = plat::IntToStr(RoundToInt(raw));
    else
        t = FloatText(RoundToDigit(raw / cs.divisor, -3));
    // Other labels keep at most four characters, e.g. "123.4" becomes "123." and then "123".
    if (t.size() > 4) t.resize(4);
    DropTrailingSeparator(t);
    return t;
}

std::vector<AxisLabel> TimeAxisLabels(int first, int last, int cdx,
                                      const std::function<int(const std::string&)>& textWidth) {
    std::vector<AxisLabel> out;
    // The first labelled sample is first rounded up to a multiple of four, e.g. first 5 starts at
    // 8 and first 8 at 8.
    for (int s = first + ((4 - first % 4) % 4); s <= last; s += 4) {
        const std::string t = plat::IntToStr(s);
        const int w = textWidth ? textWidth(t) : 0;
        const int x = (s - first) * cdx + kPlotLeft;
        const AxisLabel label{s, x - w / 2, w};
        // A label is skipped when its left edge comes closer than kAxisLabelGap pixels to the end
        // of the last label kept.
        if (!out.empty() && label.left < out.back().left + out.back().width + kAxisLabelGap) continue;
        out.push_back(label);
    }
    return out;
}

int ChartY(int chart, int32_t raw, int height) {
    const long double scale = (long double)(height - kPlotBottom) / ChartScales[chart].fullScale;
    // Raw 0 maps to the top of the bottom margin and the full scale to y = 0; larger values go up.
    return RoundToInt(height - kPlotBottom - raw * scale);
}

}  // namespace vexlor
