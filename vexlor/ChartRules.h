// The rules of the sixteen chart windows as plain functions: groups of
// docked windows, snapping, maximising and restoring a group, repairing links,
// the scroll bars that follow the sample log and the labels of the value grid.
// The windows (Unit4) apply what these compute.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vexlor/Config.h"

namespace vexlor {

// Full scale of the vertical axis in raw units and the divisor from raw units
// to the shown unit.
struct ChartScale {
    int32_t fullScale;
    int32_t divisor;
};
extern const ChartScale ChartScales[kChartWindows];
// Items of the chart list; item i is the caption of chart window i.
extern const char* const ChartCaptions[kChartWindows];

constexpr int kAdvanceChart = 13;   // labelled in degrees around its middle
constexpr int kSnapDistance = 10;   // a corner closer than this in both directions snaps
constexpr int kPlotLeft = 27;       // the value labels' margin
constexpr int kPlotBottom = 15;     // the sample numbers' margin

struct ChartRect {
    int left = 0, top = 0, width = 0, height = 0;
    int Bottom() const { return top + height; }
    bool operator==(const ChartRect&) const = default;
};

// What the rules see of the sixteen windows: saved bounds and links, the
// current outer bounds, which are shown, and the screen's size.
struct ChartDesk {
    ChartBounds b[kChartWindows];
    ChartRect frame[kChartWindows];
    bool shown[kChartWindows] = {};
    int screenWidth = 1920, screenHeight = 1080;
};

// ---- links ----------------------------------------------------------------------

// Head of i's group (following parent links; stops on a loop).
int FindGroupHead(const ChartBounds* b, int i);
// The group of i from its head down the child links.
std::vector<int> GroupOf(const ChartBounds* b, int i);
// i and the windows docked below it, in order.
std::vector<int> ChainFrom(const ChartBounds* b, int i);
// A link whose partner does not return it is removed (links to window 0
// included); the partner's link is removed only when it points back here.
void RepairLinks(ChartBounds* b);
// Self-links and links that close a loop are cut, so that every group is a
// chain with one head. Returns the number of links cut.
int CutLinkLoops(ChartBounds* b);

// ---- windows --------------------------------------------------------------------

// The first other shown window whose bottom-left corner lies less than
// kSnapDistance pixels from (x, y) in both directions, -1 none. Windows
// docked below `self` are not candidates (docking under one's own chain
// would make a loop).
int SnapTarget(const ChartDesk& d, int self, int x, int y);

// A window's outer position changes to (x, y). userDrag: the user drags it
// (it has the focus): it leaves its group and may snap under another shown
// window. The window's new frame, the frames of the windows below it and the
// saved bounds are updated. False when the change is ignored ((0, 0) or no
// change).
bool ChartMoved(ChartDesk& d, int self, int x, int y, bool userDrag);
// A window was resized: the windows below it follow its bottom, and every
// window of its group takes its width.
void ChartResized(ChartDesk& d, int self);
// Maximise: `self` and the windows below it share the screen's height,
// stacked from the top, over the screen's width.
void MaximizeGroup(ChartDesk& d, int self);
// Restore: links repaired, `self` and the windows below it back to their
// saved bounds.
void RestoreGroup(ChartDesk& d, int self);
// Repairs one-sided links and loops, and fits the windows to the screen
// (FitChartFrames).
void FitChartWindows(ChartDesk& d);
// Fits the windows to the screen: a window wider (higher) than the screen
// takes the screen's width (height) from its left (top) edge; one whose left
// (top) lies beyond the screen moves to half the screen's width (height), one
// lying wholly left of (above) the screen to its edge. What is fitted becomes
// the saved value.
void FitChartFrames(ChartDesk& d);

// ---- scroll bars ------------------------------------------------------------------

// A chart window's scroll bar: positions from 0 to Max - page + 1.
struct ChartScroll {
    int max = 0, page = 0, position = 0;
    bool enabled = false;
    int Last() const { return std::max(0, max - page + 1); }
    bool operator==(const ChartScroll&) const = default;
};
// Follows a log of n samples with `points` samples per view.
void FollowLog(ChartScroll& s, int n, int points);
// Position after a wheel step (+4 / -4), within [0, Max - page].
int WheelPosition(const ChartScroll& s, int step);
// Samples per view: ChartWidth div CDX (0 when CDX is 0).
int ChartPoints(int chartWidth, int cdx);

// ---- drawing ------------------------------------------------------------------------

// Last sample drawn for a paint box W pixels wide from sample `first`
// (clipped to the log); -1 when nothing is drawn.
int LastDrawnSample(int first, int width, int cdx, int n);
// In mode 0 (after a new sample) a window is repainted only when this is true.
bool NewestInView(int first, int width, int cdx, int n);
// Label of value grid line k of chart `chart` for a paint box H pixels high.
// textWidth measures a text in the window's font.
std::string ValueGridLabel(int chart, int k, int cdy, int height,
                           const std::function<int(const std::string&)>& textWidth);
// A number of the time axis: its sample, drawn from x = left, width wide.
struct AxisLabel {
    int sample = 0, left = 0, width = 0;
    bool operator==(const AxisLabel&) const = default;
};
constexpr int kAxisLabelGap = 2;   // pixels kept free between two numbers
// Numbers of the time grid (every fourth sample from first to last), each
// centred under its grid line; a number that would run into the one drawn
// before it is left out, its grid line stays.
std::vector<AxisLabel> TimeAxisLabels(int first, int last, int cdx,
                                      const std::function<int(const std::string&)>& textWidth);
// y of a raw value in a paint box H pixels high.
int ChartY(int chart, int32_t raw, int height);

}  // namespace vexlor
