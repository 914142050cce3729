// The strip view: equal strips, enlargement of one, the buttons acting on all
// strips, and where the newest point is drawn.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QToolButton>

#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"

using plat::StripView;

namespace {

std::vector<int> PanelHeights(const StripView& v) {
    std::vector<int> h;
    for (int k = 0; k < v.Count(); ++k) h.push_back(v.Panel(k)->height());
    return h;
}
std::vector<int> ChartHeights(const StripView& v) {
    std::vector<int> h;
    for (int k = 0; k < v.Count(); ++k) h.push_back(v.Chart(k)->height());
    return h;
}

}  // namespace

TEST(StripView, EqualStripsAndTheEnlargedOne) {
    // Five equal strips of 100 pixels, the steering windows' case.
    StripView v(5);
    v.LayoutStrips(100);
    EXPECT_EQ(PanelHeights(v), (std::vector<int>{100, 100, 100, 100, 100}));
    EXPECT_EQ(ChartHeights(v), (std::vector<int>{98, 98, 98, 98, 98}));
    v.Enlarge(1, 100, 5);
    EXPECT_EQ(PanelHeights(v), (std::vector<int>{75, 200, 75, 75, 75}));
    EXPECT_EQ(ChartHeights(v), (std::vector<int>{73, 196, 73, 73, 73}));
    v.Enlarge(3, 100, 5);   // another strip takes the enlargement
    EXPECT_EQ(PanelHeights(v), (std::vector<int>{75, 75, 75, 200, 75}));
    v.Enlarge(3, 100, 5);   // the enlarged one again: equal strips
    EXPECT_EQ(PanelHeights(v), (std::vector<int>{100, 100, 100, 100, 100}));
    // Seven strips of which five share the height (hidden strips are laid out too).
    StripView seven(7);
    seven.LayoutStrips(60);
    seven.Enlarge(0, 60, 5);
    EXPECT_EQ(seven.Chart(0)->height(), 116);
    EXPECT_EQ(seven.Panel(6)->height(), (60 * 5 - 120) / 4);
    // One strip has nothing to share.
    StripView one(1);
    one.LayoutStrips(80);
    one.Enlarge(0, 80, 1);
    EXPECT_EQ(one.Chart(0)->height(), 78);
    one.Enlarge(5, 80, 1);   // no such strip
}

TEST(StripView, ButtonsActOnEveryStrip) {
    StripView v(3);
    v.Reset(22);
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v.Chart(k)->TimeLow(), -22);
    // Six presses of "Шире  " widen five times; "Уже  " at the start does nothing.
    for (int i = 0; i < 6; ++i) v.WiderButton()->click();
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v.Chart(k)->TimeHigh(), -10);
    for (int i = 0; i < 6; ++i) v.NarrowerButton()->click();
    EXPECT_DOUBLE_EQ(v.Chart(2)->TimeHigh(), 0);
    EXPECT_FALSE(v.Narrow());
    v.PauseButton()->click();
    EXPECT_TRUE(v.Paused());
    EXPECT_TRUE(v.PauseButton()->isChecked());
    EXPECT_FALSE(v.TogglePause());
    EXPECT_FALSE(v.PauseButton()->isChecked());
    // A new start: running, back at the first spread, charts empty.
    v.TogglePause();
    v.Widen();
    v.ShowPoint(1, 5, QStringLiteral("5,0"), 0.2, false, 0.2, Qt::red);
    EXPECT_EQ(v.Value(1)->text(), "5,0");
    EXPECT_EQ(v.Value(1)->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(v.Chart(1)->ItemCount(), 2);
    v.Reset(11);
    EXPECT_FALSE(v.Paused());
    EXPECT_EQ(v.Controls().Level(), 0);
    EXPECT_EQ(v.Chart(1)->ItemCount(), 0);
    EXPECT_DOUBLE_EQ(v.Chart(1)->TimeHigh(), 0);
}

TEST(StripView, NewestPointOnTheChosenEdge) {
    for (const bool left : {false, true}) {
        SCOPED_TRACE(left);
        plat::StripChart c;
        c.resize(400, 60);
        c.SetNewestAtLeft(left);
        c.SetTimeScale(-20, 0);
        c.SetValueScale(0, 10, 0, 0);
        c.MoveTo(-20, 5);
        c.AddPoint(5, 0.2, false, 0.2, Qt::green);
        QImage img(400, 60, QImage::Format_RGB32);
        c.render(&img);
        // The mark of the newest point lies at that edge of the plot.
        auto greenIn = [&img](int x0, int x1) {
            for (int x = x0; x < x1; ++x)
                for (int y = 0; y < img.height(); ++y)
                    if (img.pixelColor(x, y) == QColor(Qt::green)) return true;
            return false;
        };
        EXPECT_EQ(greenIn(40, 60), left);
        EXPECT_EQ(greenIn(380, 400), !left);
    }
}

TEST(GreyTabBar, EveryCaptionWhole) {
    plat::PageControl pages;
    pages.Tabs()->SetTabWidth(145);
    pages.addTab(new QWidget, QStringLiteral("Ошибки"));
    pages.addTab(new QWidget, QStringLiteral("Конфигурация и исполнительные механизмы"));
    QFont bold = pages.Tabs()->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    EXPECT_EQ(pages.Tabs()->tabRect(0).width(), 145);
    EXPECT_GT(pages.Tabs()->tabRect(1).width(), fm.horizontalAdvance(pages.tabText(1)));
}
