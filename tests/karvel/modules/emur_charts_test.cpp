// The strips of the steering windows as a model, without a window: the time
// step of each sample, pause, wider and narrower, the strip heights, the
// trimming of old drawing items.
#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QToolButton>

#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/EMURSteering.h"
#include "platform/ui/charts.h"
#include "platform/ui/stripview.h"

using namespace karvel;

namespace {

class SteeringChartsTest : public ::testing::Test {
protected:
    void SetUp() override { Make(5); }
    void Make(int strips) {
        view_ = std::make_unique<plat::StripView>(strips);
        charts_ = std::make_unique<TSteeringCharts>(view_.get());
    }
    plat::StripChart* Chart(int k) const { return view_->Chart(k); }
    // One sample of value v on every strip.
    bool Sample(double v) {
        return charts_->Refresh(std::vector<double>(size_t(charts_->Count()), v),
                                std::vector<QString>(size_t(charts_->Count()), QString::number(v)));
    }
    std::unique_ptr<plat::StripView> view_;
    std::unique_ptr<TSteeringCharts> charts_;
};

}  // namespace

// Each sample moves every strip by the step of the last answered exchange and
// is drawn at the newest end, the left edge; a step stored once moves each
// later sample forward again, never back.
TEST_F(SteeringChartsTest, SamplesMoveForwardByTheStoredStep) {
    charts_->Reset(200);
    EXPECT_DOUBLE_EQ(Chart(0)->TimeLow(), -22.0);
    EXPECT_DOUBLE_EQ(Chart(0)->TimeHigh(), 0.0);
    EXPECT_TRUE(Chart(0)->NewestAtLeft());
    EXPECT_DOUBLE_EQ(charts_->GraphStep(), 0.0);

    charts_->StoreGraphStep(200);
    ASSERT_TRUE(Sample(3));
    for (int k = 0; k < 5; ++k) {
        EXPECT_NEAR(Chart(k)->TimeLow(), -22.2, 1e-9);
        EXPECT_NEAR(Chart(k)->TimeHigh(), -0.2, 1e-9);
        const plat::ChartItem& mark = Chart(k)->Item(Chart(k)->ItemCount() - 1);
        EXPECT_EQ(mark.kind, plat::ChartItem::Mark);
        EXPECT_EQ(mark.markKind, 28);
        EXPECT_NEAR(mark.x, -22.2, 1e-9);
        EXPECT_DOUBLE_EQ(mark.y, 3);
    }
    // No new exchange in between: the next sample goes on forward.
    ASSERT_TRUE(Sample(4));
    EXPECT_NEAR(Chart(0)->TimeLow(), -22.4, 1e-9);
    charts_->StoreGraphStep(350);
    ASSERT_TRUE(Sample(5));
    EXPECT_NEAR(Chart(0)->TimeLow(), -22.75, 1e-9);
}

TEST_F(SteeringChartsTest, PausedSamplesLeaveTheStripsAsTheyStand) {
    charts_->Reset(200);
    charts_->StoreGraphStep(200);
    ASSERT_TRUE(Sample(1));
    const int items = Chart(0)->ItemCount();
    EXPECT_TRUE(view_->TogglePause());
    EXPECT_TRUE(view_->PauseButton()->isChecked());
    EXPECT_FALSE(Sample(2));
    EXPECT_EQ(Chart(0)->ItemCount(), items);
    EXPECT_NEAR(Chart(0)->TimeLow(), -22.2, 1e-9);
    EXPECT_FALSE(view_->TogglePause());
    ASSERT_TRUE(Sample(2));
    EXPECT_NEAR(Chart(0)->TimeLow(), -22.4, 1e-9);
    // Showing the window again ends the pause.
    view_->TogglePause();
    charts_->Reset(200);
    EXPECT_FALSE(view_->Paused());
    EXPECT_EQ(Chart(0)->ItemCount(), 0);
}

TEST_F(SteeringChartsTest, WiderAndNarrowerMoveTheHighEndByTwoSecondsUpToFiveTimes) {
    charts_->Reset(200);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(view_->Widen());
    EXPECT_FALSE(view_->Widen());
    for (int k = 0; k < 5; ++k) EXPECT_DOUBLE_EQ(Chart(k)->TimeHigh(), -10.0);
    EXPECT_DOUBLE_EQ(Chart(0)->TimeLow(), -22.0);
    EXPECT_TRUE(view_->Narrow());
    EXPECT_DOUBLE_EQ(Chart(0)->TimeHigh(), -8.0);
    charts_->Reset(200);
    EXPECT_FALSE(view_->Narrow());
    EXPECT_DOUBLE_EQ(Chart(0)->TimeHigh(), 0.0);
}

// However long a diagnosis runs, a strip keeps at most 240 drawing items.
TEST_F(SteeringChartsTest, OldItemsAreTrimmed) {
    charts_->Reset(200);
    charts_->StoreGraphStep(200);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(Sample(i % 7));
    EXPECT_LE(Chart(0)->ItemCount(), 240);
    const int items = Chart(0)->ItemCount();
    ASSERT_TRUE(Sample(1));
    EXPECT_EQ(Chart(0)->ItemCount(), items);
    // The visible span holds the last 110 samples.
    int marks = 0;
    for (int i = 0; i < items; ++i) {
        const plat::ChartItem& it = Chart(0)->Item(i);
        if (it.kind == plat::ChartItem::Mark && it.x >= Chart(0)->TimeLow() && it.x <= Chart(0)->TimeHigh()) ++marks;
    }
    EXPECT_EQ(marks, 111);
}

TEST_F(SteeringChartsTest, DoubleClickEnlargesOneStripOrMakesThemEqual) {
    charts_->StripHeight = 100;
    charts_->LayoutGraphs();
    auto heights = [this] {
        std::vector<std::pair<int, int>> h;
        for (int k = 0; k < 5; ++k) h.emplace_back(view_->Panel(k)->height(), Chart(k)->height());
        return h;
    };
    using H = std::vector<std::pair<int, int>>;
    EXPECT_EQ(heights(), (H{{100, 98}, {100, 98}, {100, 98}, {100, 98}, {100, 98}}));
    charts_->Enlarge(1);
    EXPECT_EQ(heights(), (H{{75, 73}, {200, 196}, {75, 73}, {75, 73}, {75, 73}}));
    charts_->Enlarge(3);
    EXPECT_EQ(heights(), (H{{75, 73}, {75, 73}, {75, 73}, {200, 196}, {75, 73}}));
    charts_->Enlarge(3);
    EXPECT_EQ(heights(), (H{{100, 98}, {100, 98}, {100, 98}, {100, 98}, {100, 98}}));

    // A chart's own height: 90, then 200; its panel stays.
    charts_->ToggleChartHeight(2);
    EXPECT_EQ(Chart(2)->height(), 90);
    charts_->ToggleChartHeight(2);
    EXPECT_EQ(Chart(2)->height(), 200);
    EXPECT_EQ(view_->Panel(2)->height(), 100);
    charts_->ToggleChartHeight(2);
    EXPECT_EQ(Chart(2)->height(), 90);
}

// A hardware variant shows its strips with their scales and captions and
// shares the height among them; the others are hidden and emptied.
TEST_F(SteeringChartsTest, VariantStripsShareTheHeight) {
    Make(7);
    view_->resize(600, 702);
    charts_->Reset(100);
    charts_->StoreGraphStep(100);
    ASSERT_TRUE(Sample(1));
    charts_->ShowStrips(EmurStrips(1));
    EXPECT_EQ(charts_->StripCount, 5);
    EXPECT_EQ(charts_->StripHeight, 140);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(view_->Panel(k)->isHidden(), k >= 5) << k;
        EXPECT_EQ(view_->Panel(k)->height(), 140) << k;
    }
    EXPECT_EQ(Chart(6)->ItemCount(), 0);
    EXPECT_EQ(view_->Caption(4)->text().toStdString(), "Ток потребления, А");
    EXPECT_DOUBLE_EQ(Chart(4)->ValueHigh(), 60);
    // Each shown strip starts at the low end of its time scale, at 0.
    ASSERT_EQ(Chart(0)->ItemCount(), 1);
    EXPECT_EQ(Chart(0)->Item(0).kind, plat::ChartItem::Pen);
    EXPECT_DOUBLE_EQ(Chart(0)->Item(0).x, Chart(0)->TimeLow());

    charts_->ShowStrips(EmurStrips(0));
    EXPECT_EQ(charts_->StripCount, 7);
    EXPECT_EQ(charts_->StripHeight, 100);
    for (int k = 0; k < 7; ++k) EXPECT_FALSE(view_->Panel(k)->isHidden()) << k;
    EXPECT_EQ(view_->Caption(0)->text().toStdString(), "Усилие с датчика момента, Hм");
    EXPECT_DOUBLE_EQ(Chart(0)->ValueLow(), -9);
}

TEST(SteeringChartValue, DashesAndNonNumbersGiveZero) {
    EXPECT_DOUBLE_EQ(TSteeringCharts::ChartValue("---"), 0);
    EXPECT_DOUBLE_EQ(TSteeringCharts::ChartValue(""), 0);
    EXPECT_DOUBLE_EQ(TSteeringCharts::ChartValue("12,5"), 12.5);
    EXPECT_DOUBLE_EQ(TSteeringCharts::ChartValue("-35.8"), -35.8);
}
