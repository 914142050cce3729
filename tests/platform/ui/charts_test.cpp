// Strip chart model, time-scale controls, zoom shares and the X-Y plot.
#include <gtest/gtest.h>

#include <QImage>
#include <ctime>

#include "platform/ui/charts.h"

using plat::ChartItem;
using plat::ChartZoom;
using plat::StripChart;

namespace {

// A chart as the engine window sets it up: time scale -22 .. 0, the pen
// placed at the low end.
struct Chart {
    StripChart c;
    Chart() {
        c.SetTimeScale(-22, 0);
        c.SetValueScale(0, 100, 20, 0);
        c.MoveTo(-22, 0);
    }
};

}  // namespace

TEST(StripChart, PointsMoveTheScaleAndLandAtItsLowEnd) {
    Chart ch;
    ch.c.AddPoint(10, 0.2, false, 0.2, Qt::green);
    EXPECT_DOUBLE_EQ(ch.c.TimeLow(), -22.2);
    EXPECT_DOUBLE_EQ(ch.c.TimeHigh(), -0.2);
    ASSERT_EQ(ch.c.ItemCount(), 3);
    EXPECT_EQ(ch.c.Item(1).kind, ChartItem::Line);
    EXPECT_DOUBLE_EQ(ch.c.Item(1).x, -22.2);
    EXPECT_DOUBLE_EQ(ch.c.Item(1).y, 10);
    EXPECT_EQ(ch.c.Item(2).kind, ChartItem::Mark);
    EXPECT_EQ(ch.c.Item(2).markKind, StripChart::kPointMark);

    // A stepped trace: a line at the previous point's time, then to the new low end.
    Chart st;
    st.c.AddPoint(1, 0.2, true, 0.2, Qt::red);
    ASSERT_EQ(st.c.ItemCount(), 4);
    EXPECT_DOUBLE_EQ(st.c.Item(1).x, -22.0);
    EXPECT_DOUBLE_EQ(st.c.Item(2).x, -22.2);
    EXPECT_EQ(st.c.Item(3).kind, ChartItem::Mark);
    EXPECT_EQ(QColor::fromRgb(st.c.Item(3).color), QColor(Qt::red));
}

TEST(StripChart, TrimmingKeepsEachTraceBounded) {
    struct Case {
        bool stepped;
        int pointsBeforeTrim;   // points that fit without trimming
        int afterTrim;          // items right after the first trim
        int bound;
    } cases[] = {{false, 119, 239, 240}, {true, 119, 358, 360}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stepped);
        Chart ch;
        for (int i = 0; i < k.pointsBeforeTrim; ++i) ch.c.AddPoint(i, 0.2, k.stepped, 0.2, Qt::green);
        EXPECT_LE(ch.c.ItemCount(), k.bound);
        ch.c.AddPoint(1, 0.2, k.stepped, 0.2, Qt::green);   // the 120th point
        EXPECT_EQ(ch.c.ItemCount(), k.afterTrim);
        for (int i = 0; i < 1000; ++i) ch.c.AddPoint(i % 7, 0.2, k.stepped, 0.2, Qt::green);
        EXPECT_LE(ch.c.ItemCount(), k.bound);
        EXPECT_EQ(ch.c.Item(0).kind, ChartItem::Pen);   // the pen placement stays first
        // The newest point is still the last item, at the low end.
        EXPECT_DOUBLE_EQ(ch.c.Item(ch.c.ItemCount() - 1).x, ch.c.TimeLow());
    }
}

TEST(StripChart, NeverHoldsMoreThanItsLimit) {
    StripChart c;
    c.MoveTo(0, 0);
    for (int i = 0; i < StripChart::kMaxItems + 50; ++i) c.LineTo(i, i);
    EXPECT_EQ(c.ItemCount(), StripChart::kMaxItems);
    EXPECT_EQ(c.Item(0).kind, ChartItem::Pen);
    EXPECT_DOUBLE_EQ(c.Item(c.ItemCount() - 1).x, StripChart::kMaxItems + 49);
    c.RemoveItem(-1);
    c.RemoveItem(5000);
    EXPECT_EQ(c.ItemCount(), StripChart::kMaxItems);
}

TEST(StripChartControls, WidenNarrowAndPause) {
    StripChart a, b;
    a.SetTimeScale(-22, 0);
    b.SetTimeScale(-30, -4);
    plat::StripChartControls ctl;
    // Six presses shorten the scales five times (10 s).
    int done = 0;
    for (int i = 0; i < 6; ++i) done += ctl.Widen({&a, &b});
    EXPECT_EQ(done, 5);
    EXPECT_EQ(ctl.Level(), 5);
    EXPECT_DOUBLE_EQ(a.TimeHigh(), -10);
    EXPECT_DOUBLE_EQ(b.TimeHigh(), -14);
    EXPECT_DOUBLE_EQ(a.TimeLow(), -22);
    for (int i = 0; i < 7; ++i) ctl.Narrow({&a, &b});
    EXPECT_EQ(ctl.Level(), 0);
    EXPECT_DOUBLE_EQ(a.TimeHigh(), 0);
    EXPECT_FALSE(ctl.Narrow({&a}));   // at level 0 nothing happens
    EXPECT_TRUE(ctl.TogglePause());
    EXPECT_FALSE(ctl.TogglePause());
}

TEST(ChartZoom, SharesOfTheZoomedAndTheOtherCharts) {
    // Four charts, panels 100 high.
    EXPECT_EQ(ChartZoom::Decide(98, 100, 4), ChartZoom::Action::Zoom);
    EXPECT_EQ(ChartZoom::ZoomedGraph(100), 196);
    EXPECT_EQ(ChartZoom::ZoomedPanel(100), 200);
    EXPECT_EQ(ChartZoom::OtherGraph(100, 4), 65);
    EXPECT_EQ(ChartZoom::OtherPanel(100, 4), 66);
    EXPECT_EQ(ChartZoom::Decide(196, 100, 4), ChartZoom::Action::Restore);
    EXPECT_EQ(ChartZoom::Decide(65, 100, 4), ChartZoom::Action::Zoom);   // another chart is zoomed
    // One chart (or none): nothing to share, no division by zero.
    EXPECT_EQ(ChartZoom::Decide(298, 300, 1), ChartZoom::Action::None);
    EXPECT_EQ(ChartZoom::Decide(-2, 0, 0), ChartZoom::Action::None);
}

TEST(XYPlot, KeepsPointsInOrderOfX) {
    plat::XYPlot plot;
    plot.SetLeftAxis(0, 10000, 2000);
    plot.SetBottomAxis(-20, 60, 20);
    for (auto [x, y] : std::vector<std::pair<double, double>>{{5, 1}, {-3, 2}, {5, 3}, {10, 4}, {0, 5}})
        plot.AddPoint(x, y);
    ASSERT_EQ(plot.Count(), 5);
    const double xs[] = {-3, 0, 5, 5, 10}, ys[] = {2, 5, 1, 3, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(plot.Point(i).x(), xs[i]);
        EXPECT_DOUBLE_EQ(plot.Point(i).y(), ys[i]);
    }
    plot.Clear();
    EXPECT_EQ(plot.Count(), 0);
    EXPECT_DOUBLE_EQ(plot.LeftMax(), 10000);
    EXPECT_DOUBLE_EQ(plot.BottomIncrement(), 20);
}

TEST(StripChart, DrawsEightFullTracesQuickly) {
    // Eight charts with full traces, each repainted after one more point: the
    // work of one refresh of the chart tab. The bound is loose; it catches a
    // drawing that grew by an order of magnitude.
    std::vector<std::unique_ptr<Chart>> charts;
    for (int i = 0; i < 8; ++i) {
        charts.push_back(std::make_unique<Chart>());
        charts.back()->c.resize(900, 90);
        for (int k = 0; k < 400; ++k) charts.back()->c.AddPoint(k % 100, 0.2, i % 2, 0.2, Qt::green);
    }
    QImage img(900, 90, QImage::Format_RGB32);
    // The processor time of this thread: a busy machine that keeps the test
    // waiting does not count, only the drawing's own work.
    const auto cpuMs = [] {
        timespec ts {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
    };
    const double t0 = cpuMs();
    constexpr int kRounds = 20;
    for (int r = 0; r < kRounds; ++r)
        for (auto& ch : charts) {
            ch->c.AddPoint(r, 0.2, false, 0.2, Qt::green);
            ch->c.render(&img);
        }
    [[maybe_unused]] const double ms = (cpuMs() - t0) / kRounds;
#ifndef SUITE_SANITIZE
    EXPECT_LT(ms, 40.0);
#endif
    // Something was drawn in the trace colour.
    bool green = false;
    for (int x = 0; x < img.width() && !green; ++x)
        for (int y = 0; y < img.height() && !green; ++y) green = img.pixelColor(x, y) == QColor(Qt::green);
    EXPECT_TRUE(green);
}
