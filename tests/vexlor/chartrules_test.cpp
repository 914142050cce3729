// The chart windows' rules as plain functions: links and groups, docking and
// snapping, maximising and restoring, the scroll bars and the grid labels.
#include <gtest/gtest.h>

#include "platform/text/numtext.h"
#include "vexlor/ChartRules.h"

using namespace vexlor;

namespace {

// Sixteen windows 300 x 200 in a row of columns; none shown, no links.
ChartDesk Desk() {
    ChartDesk d;
    d.screenWidth = 1600;
    d.screenHeight = 900;
    for (int i = 0; i < kChartWindows; ++i) {
        d.frame[i] = {100 + 40 * i, 50 + 10 * i, 300, 200};
        d.b[i] = {d.frame[i].left, d.frame[i].top, 300, 200, -1, -1};
    }
    return d;
}

void Link(ChartBounds* b, int parent, int child) {
    b[parent].child = int8_t(child);
    b[child].parent = int8_t(parent);
}

}  // namespace

TEST(ChartLinks, GroupsFollowTheLinks) {
    ChartDesk d = Desk();
    Link(d.b, 1, 3);
    Link(d.b, 3, 5);
    EXPECT_EQ(FindGroupHead(d.b, 5), 1);
    EXPECT_EQ(FindGroupHead(d.b, 1), 1);
    EXPECT_EQ(FindGroupHead(d.b, 7), 7);
    EXPECT_EQ(GroupOf(d.b, 3), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(ChainFrom(d.b, 3), (std::vector<int>{3, 5}));
}

TEST(ChartLinks, RepairRemovesOneSidedLinksAndLoopsAreCut) {
    struct Case {
        const char* name;
        std::function<void(ChartBounds*)> setup;
        std::vector<int> heads;   // FindGroupHead for windows 0 to 5 afterwards
        std::vector<int> childOf; // children of windows 0 to 5 afterwards
    } cases[] = {
        {"child not returned", [](ChartBounds* b) { b[2].child = 5; }, {0, 1, 2, 3, 4, 5}, {-1, -1, -1, -1, -1, -1}},
        {"parent not returned", [](ChartBounds* b) { b[4].parent = 0; }, {0, 1, 2, 3, 4, 5}, {-1, -1, -1, -1, -1, -1}},
        {"link to window 0 not returned", [](ChartBounds* b) { b[3].child = 0; }, {0, 1, 2, 3, 4, 5},
         {-1, -1, -1, -1, -1, -1}},
        {"valid chain kept", [](ChartBounds* b) { Link(b, 0, 2), Link(b, 2, 4); }, {0, 1, 0, 3, 0, 5},
         {2, -1, 4, -1, -1, -1}},
        {"stale link does not break a valid one",
         [](ChartBounds* b) {
             Link(b, 1, 5);
             b[2].child = 5;   // 5 was docked under 2 before
         },
         {0, 1, 2, 3, 4, 1}, {-1, 5, -1, -1, -1, -1}},
        {"self-link", [](ChartBounds* b) { b[3].child = 3, b[3].parent = 3; }, {0, 1, 2, 3, 4, 5},
         {-1, -1, -1, -1, -1, -1}},
        {"loop of two", [](ChartBounds* b) { Link(b, 1, 4), Link(b, 4, 1); }, {0, 1, 2, 3, 1, 5},
         {-1, 4, -1, -1, -1, -1}},
        {"loop of three", [](ChartBounds* b) { Link(b, 5, 2), Link(b, 2, 3), Link(b, 3, 5); }, {0, 1, 2, 2, 4, 2},
         {-1, -1, 3, 5, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartDesk d = Desk();
        c.setup(d.b);
        FitChartWindows(d);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(FindGroupHead(d.b, i), c.heads[size_t(i)]) << i;
            EXPECT_EQ(d.b[i].child, c.childOf[size_t(i)]) << i;
        }
        // Afterwards every link is returned by its partner.
        for (int i = 0; i < kChartWindows; ++i) {
            if (d.b[i].child >= 0) {
                EXPECT_EQ(d.b[d.b[i].child].parent, i);
            }
            if (d.b[i].parent >= 0) {
                EXPECT_EQ(d.b[d.b[i].parent].child, i);
            }
        }
    }
}

TEST(ChartDocking, DraggedWindowSnapsUnderANearCorner) {
    struct Case {
        const char* name;
        int dx, dy;           // from window 1's bottom-left corner
        bool shown1;
        bool docks;
    } cases[] = {
        {"9 pixels off in both directions", 9, -9, true, true},
        {"exactly on the corner", 0, 0, true, true},
        {"10 pixels right", 10, 0, true, false},
        {"10 pixels above", 0, -10, true, false},
        {"target hidden", 2, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartDesk d = Desk();
        d.shown[1] = c.shown1;
        d.shown[3] = true;
        const ChartRect w1 = d.frame[1];
        ASSERT_TRUE(ChartMoved(d, 3, w1.left + c.dx, w1.Bottom() + c.dy, true));
        if (c.docks) {
            EXPECT_EQ(d.frame[3].left, w1.left);
            EXPECT_EQ(d.frame[3].top, w1.Bottom());
            EXPECT_EQ(d.b[3].parent, 1);
            EXPECT_EQ(d.b[1].child, 3);
        } else {
            EXPECT_EQ(d.frame[3].left, w1.left + c.dx);
            EXPECT_EQ(d.frame[3].top, w1.Bottom() + c.dy);
            EXPECT_EQ(d.b[3].parent, -1);
            EXPECT_EQ(d.b[1].child, -1);
        }
        // The window's bounds are kept for restoring and "Config.ini".
        EXPECT_EQ(d.b[3].left, d.frame[3].left);
        EXPECT_EQ(d.b[3].top, d.frame[3].top);
    }
}

TEST(ChartDocking, GroupsMoveTogetherAndADraggedWindowLeaves) {
    ChartDesk d = Desk();
    for (int i : {0, 1, 2, 6}) d.shown[i] = true;
    Link(d.b, 0, 1);
    Link(d.b, 1, 2);
    // Moving the head (by code or by the user) takes the windows below along.
    ASSERT_TRUE(ChartMoved(d, 0, 400, 100, true));
    EXPECT_EQ(d.frame[1], (ChartRect{400, 300, 300, 200}));
    EXPECT_EQ(d.frame[2], (ChartRect{400, 500, 300, 200}));
    EXPECT_EQ(d.b[2].left, 400);
    EXPECT_EQ(d.b[2].top, 500);
    EXPECT_EQ(GroupOf(d.b, 2), (std::vector<int>{0, 1, 2}));

    // Unchanged and (0, 0) positions are ignored.
    EXPECT_FALSE(ChartMoved(d, 0, 400, 100, true));
    EXPECT_FALSE(ChartMoved(d, 0, 0, 0, true));

    // The head cannot dock under a window of its own chain.
    EXPECT_EQ(SnapTarget(d, 0, 400, 700), -1);
    EXPECT_TRUE(ChartMoved(d, 0, 402, 703, true));
    EXPECT_EQ(d.b[0].parent, -1);

    // Dragging the middle window away: it leaves, window 2 stays under it.
    ASSERT_TRUE(ChartMoved(d, 1, 1000, 100, true));
    EXPECT_EQ(d.b[0].child, -1);
    EXPECT_EQ(d.b[1].parent, -1);
    EXPECT_EQ(GroupOf(d.b, 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(d.frame[2].top, 300);

    // Docking 6 under 0; window 1 docks under 0 instead later: 6 loses its
    // link at the next repair.
    ASSERT_TRUE(ChartMoved(d, 6, d.frame[0].left + 1, d.frame[0].Bottom() + 1, true));
    EXPECT_EQ(d.b[6].parent, 0);
    ASSERT_TRUE(ChartMoved(d, 1, d.frame[0].left, d.frame[0].Bottom() + 3, true));
    EXPECT_EQ(d.b[0].child, 1);
    FitChartWindows(d);
    EXPECT_EQ(d.b[6].parent, -1);
    EXPECT_EQ(GroupOf(d.b, 2), (std::vector<int>{0, 1, 2}));
}

TEST(ChartDocking, ResizeSharesTheWidthAndMovesTheChain) {
    ChartDesk d = Desk();
    Link(d.b, 4, 7);
    Link(d.b, 7, 9);
    d.frame[7] = {d.frame[4].left, d.frame[4].Bottom(), 300, 200};
    d.frame[9] = {d.frame[4].left, d.frame[7].Bottom(), 300, 200};
    d.frame[7].width = 420;
    d.frame[7].height = 260;
    ChartResized(d, 7);
    EXPECT_EQ(d.frame[4].width, 420);
    EXPECT_EQ(d.frame[9].width, 420);
    EXPECT_EQ(d.frame[9].top, d.frame[7].top + 260);
}

TEST(ChartDocking, MaximiseStacksTheGroupAndRestoreReturnsIt) {
    ChartDesk d = Desk();
    Link(d.b, 2, 5);
    Link(d.b, 5, 8);
    const ChartBounds saved5 = d.b[5], saved8 = d.b[8];
    MaximizeGroup(d, 2);
    EXPECT_EQ(d.frame[2], (ChartRect{0, 0, 1600, 300}));
    EXPECT_EQ(d.frame[5], (ChartRect{0, 300, 1600, 300}));
    EXPECT_EQ(d.frame[8], (ChartRect{0, 600, 1600, 300}));
    // Windows spanning the screen keep their saved bounds when moved.
    ChartMoved(d, 5, 0, 310, false);
    EXPECT_EQ(d.b[5], saved5);
    RestoreGroup(d, 2);
    EXPECT_EQ(d.frame[5], (ChartRect{saved5.left, saved5.top, saved5.width, saved5.height}));
    EXPECT_EQ(d.frame[8], (ChartRect{saved8.left, saved8.top, saved8.width, saved8.height}));
}

// Windows lying beyond the 1600 x 900 screen, or larger than it, as
// "Config.ini" may hold them: fitted, and the saved bounds take what was fitted.
TEST(ChartDocking, WindowsAreFittedToTheScreen) {
    constexpr int32_t kHuge = 2000000000;
    struct Case {
        const char* name;
        ChartRect given;
        ChartRect fitted;
    } cases[] = {
        {"within the screen", {100, 50, 300, 200}, {100, 50, 300, 200}},
        {"left beyond the screen", {1700, 50, 300, 200}, {800, 50, 300, 200}},
        {"top beyond the screen", {100, 900, 300, 200}, {100, 450, 300, 200}},
        {"sticking out at the right and bottom", {1500, 800, 300, 200}, {1500, 800, 300, 200}},
        {"partly left of and above the screen", {-100, -50, 300, 200}, {-100, -50, 300, 200}},
        {"wholly left of and above the screen", {-300, -200, 300, 200}, {0, 0, 300, 200}},
        {"as large as the screen", {0, 0, 1600, 900}, {0, 0, 1600, 900}},
        {"wider than the screen", {100, 50, 1601, 200}, {0, 50, 1600, 200}},
        {"higher than the screen", {100, 50, 300, 901}, {100, 0, 300, 900}},
        {"size 2000000000", {40, 60, kHuge, kHuge}, {0, 0, 1600, 900}},
        {"place 2000000000", {kHuge, kHuge, 300, 200}, {800, 450, 300, 200}},
        {"place -2000000000", {-kHuge, -kHuge, 300, 200}, {0, 0, 300, 200}},
        {"all at the ends of the range", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 1600, 900}},
    };
    for (const Case& c : cases) {
        ChartDesk d = Desk();
        d.frame[3] = c.given;
        d.b[3] = {c.given.left, c.given.top, c.given.width, c.given.height, -1, -1};
        FitChartWindows(d);
        EXPECT_EQ(d.frame[3], c.fitted) << c.name;
        EXPECT_EQ(d.b[3], (ChartBounds{c.fitted.left, c.fitted.top, c.fitted.width, c.fitted.height, -1, -1}))
            << c.name;
        EXPECT_EQ(d.frame[5], Desk().frame[5]) << c.name;
    }
    // A window's saved bounds follow only what was fitted.
    ChartDesk d = Desk();
    d.frame[4].left = 1700;
    FitChartWindows(d);
    EXPECT_EQ(d.b[4], (ChartBounds{800, Desk().b[4].top, 300, 200, -1, -1}));
}

TEST(ChartScrolling, ScrollBarsFollowTheLog) {
    const int points = ChartPoints(300, 6);
    ASSERT_EQ(points, 50);
    EXPECT_EQ(LastDrawnSample(0, 300, 6, 1000), 50);   // 51 samples in view
    EXPECT_EQ(LastDrawnSample(0, 300, 6, 20), 19);
    EXPECT_EQ(LastDrawnSample(21, 300, 6, 20), -1);
    EXPECT_EQ(ChartPoints(300, 0), 0);

    ChartScroll s;
    for (int n = 1; n <= 46; ++n) {
        FollowLog(s, n, points);
        ASSERT_FALSE(s.enabled) << n;
        ASSERT_EQ(s.position, 0);
    }
    FollowLog(s, 47, points);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.max, 51);
    EXPECT_EQ(s.page, 50);
    EXPECT_EQ(s.position, s.Last());
    EXPECT_TRUE(NewestInView(s.position, 300, 6, 47));
    // At the end the view advances with every sample.
    for (int n = 48; n < 60; ++n) {
        FollowLog(s, n, points);
        EXPECT_EQ(s.position, s.Last()) << n;
        EXPECT_TRUE(NewestInView(s.position, 300, 6, n));
    }
    // Scrolled back, it stays; the newest sample is out of view.
    s.position = 3;
    FollowLog(s, 60, points);
    EXPECT_EQ(s.position, 3);
    EXPECT_FALSE(NewestInView(s.position, 300, 6, 60));
    // The wheel moves by 4 within [0, Max - page].
    EXPECT_EQ(WheelPosition(s, -4), 0);
    EXPECT_EQ(WheelPosition(s, 4), 7);
    s.position = s.max - s.page - 1;
    EXPECT_EQ(WheelPosition(s, 4), s.max - s.page);
}

TEST(ChartDrawing, GridLabelsInTheChartsUnits) {
    plat::SetDecimalSeparator(',');
    const auto width = [](const std::string& t) { return int(t.size()) * 6; };
    struct Case {
        int chart, k, cdy, height;
        const char* label;
    } cases[] = {
        {13, 5, 20, 215, "0"},       // advance: raw 100 is 0 degrees
        {13, 7, 20, 215, "20"},      // raw 140 is 20 degrees
        {13, 1, 20, 215, "-40"},
        {13, 3, 30, 415, "-27"},     // "-27,5" is too wide: cut, the separator dropped
        {2, 1, 30, 515, "300"},      // divisor 1: whole numbers
        {2, 5, 30, 515, "1500"},
        {12, 1, 30, 215, "3"},       // board voltage in volts
        {5, 1, 30, 143, "0,46"},     // 0,469 cut to 4 characters
        {11, 1, 30, 215, "78,5"},    // 10050 / 128 = 78,516 cut to 4 characters
        {7, 3, 30, 215, "14,7"},     // 1843,2 / 125 = 14,746
        {9, 1, 40, 215, "136"},      // 819,2 / 6 = 136,533: "136," loses its separator
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValueGridLabel(c.chart, c.k, c.cdy, c.height, width), c.label) << c.chart << "/" << c.k;
    }
    EXPECT_EQ(ValueGridLabel(0, 1, 30, 10, width), "");       // no room: no label
    // Curve positions: scale (H - 15) / full scale.
    EXPECT_EQ(ChartY(13, 100, 215), 100);
    EXPECT_EQ(ChartY(0, 0, 135), 120);
    EXPECT_EQ(ChartY(0, 120, 135), 0);
    plat::SetDecimalSeparator(0);
}

TEST(ChartDrawing, TimeAxisNumbersThatWouldRunIntoTheirNeighbourAreLeftOut) {
    const auto width = [](const std::string& t) { return int(t.size()) * 7; };
    // Every fourth sample is numbered, centred under its grid line.
    EXPECT_EQ(TimeAxisLabels(0, 9, 6, width),
              (std::vector<AxisLabel>{{0, 27 - 3, 7}, {4, 51 - 3, 7}, {8, 75 - 3, 7}}));
    // 3 is not a grid sample: the first number is 4.
    EXPECT_EQ(TimeAxisLabels(3, 9, 6, width).front(), (AxisLabel{4, 6 + 27 - 3, 7}));
    // Four digits (28 pixels) on a 24-pixel grid: every second number.
    const auto wide = TimeAxisLabels(1000, 1050, 6, width);
    std::vector<int> samples;
    for (const AxisLabel& l : wide) samples.push_back(l.sample);
    EXPECT_EQ(samples, (std::vector<int>{1000, 1008, 1016, 1024, 1032, 1040, 1048}));
    // Wherever numbers are left out, none touches the one before it.
    for (int cdx : {4, 5, 6, 8, 30})
        for (int first : {0, 96, 997, 9990}) {
            const auto labels = TimeAxisLabels(first, first + 300 / cdx, cdx, width);
            for (size_t i = 1; i < labels.size(); ++i)
                EXPECT_GE(labels[i].left, labels[i - 1].left + labels[i - 1].width + kAxisLabelGap)
                    << cdx << "/" << first << "/" << labels[i].sample;
        }
    EXPECT_TRUE(TimeAxisLabels(5, 7, 6, width).empty());
}
