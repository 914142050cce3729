// The engine window of the types 3, 4, 5, 6, 13, 10 and 14 against the
// simulated adapter: each opens configured, shows the decoded values, and with
// "Индикация допусков" pressed shows red exactly the slots whose tolerance
// checks fail, in the parameter list and on the strip charts.
#include <QImage>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <mutex>
#include <set>

#include "engine_sim_window.h"
#include "platform/ui/charts.h"
#include "platform/ui/widgets.h"

using namespace karvel;
using namespace enginewin;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment("karvel_groups_"));

bool IsRed(const QColor& c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; }

// Whether the value cell of a list row is drawn in red.
bool RedCell(int row) {
    plat::StringGrid* g = ECU->StringGrid1;
    const QImage img = g->viewport()->grab().toImage();
    const QRect r = g->visualRect(g->model()->index(row, 1)) & img.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (IsRed(img.pixelColor(x, y))) return true;
    return false;
}

// Whether the value cell of a list row is red on the screen: what the window
// last painted there, not the cell drawn afresh.
bool ShownRedCell(int row) {
    plat::StringGrid* g = ECU->StringGrid1;
    const QRect cell = g->visualRect(g->model()->index(row, 1)) & g->viewport()->rect();
    const QPoint at = g->viewport()->mapTo(ECU, cell.topLeft());
    const QImage img = ECU->screen()->grabWindow(ECU->winId(), at.x(), at.y(), cell.width(), cell.height()).toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (IsRed(img.pixelColor(x, y))) return true;
    return false;
}

// Whether the list shows preset n with a value cell red on the screen exactly
// where the decoder flags the parameter of its row.
bool MarksOnTheirRows(int preset) {
    std::vector<bool> flagged;
    {
        std::lock_guard<std::mutex> g(ECU->Tables.ValuesLock);
        const int32_t* set = ECU->Tables.ParamSets[preset - 1];
        for (int p = 1; p <= set[0]; ++p) flagged.push_back(ECU->Tables.ToleranceFlags[set[p]] == 1);
    }
    if (ECU->StringGrid1->RowCount() != int(flagged.size())) return false;
    for (int r = 0; r < int(flagged.size()); ++r)
        if (ShownRedCell(r) != flagged[size_t(r)]) return false;
    return true;
}

struct Screen {
    int preset;                       // "Набор параметров n"
    std::vector<int> params;          // the preset's slots, in row or chart order
    std::set<int> red;                // the positions shown red
    int shown;                        // a position whose value text is checked
    const char* text;
};

struct Case {
    int type;
    const char* script;
    int listItems;
    Screen list, charts;
};

class GroupWindow : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { adapter_.Start(GetParam().script); }
    void TearDown() override { adapter_.Stop(); }
    SimAdapter adapter_;
};

TEST_P(GroupWindow, ValuesAndRedMarksOnTheListAndTheCharts) {
    const Case& c = GetParam();
    OpenEngineWindow(c.type);
    EXPECT_EQ(ECU->CheckParamList->count(), c.listItems);
    ECU->PageControl2->setCurrentIndex(kTabList);
    if (ECU->SpeedButton7->isChecked()) QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);
    QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);
    ASSERT_TRUE(ECU->SpeedButton7->isChecked());
    ChoosePreset(ECU->ComboBox4, c.list.preset);
    QTest::mouseClick(ECU->SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(ECU->DiagnosisRunning());

    // The list: names of the preset's slots, their values, red where flagged.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(ECU->StringGrid1->Cell(1, c.list.shown)) == c.list.text; }, 8000))
        << Text(ECU->StringGrid1->Cell(1, c.list.shown));
    ASSERT_EQ(ECU->StringGrid1->RowCount(), int(c.list.params.size()));
    ASSERT_FALSE((ECU->StringGrid1->visualRect(ECU->StringGrid1->model()->index(int(c.list.params.size()) - 1, 1)) &
                  ECU->StringGrid1->viewport()->rect()).isEmpty());
    for (int r = 0; r < int(c.list.params.size()); ++r) {
        SCOPED_TRACE("list row " + std::to_string(r));
        EXPECT_EQ(Text(ECU->StringGrid1->Cell(0, r)), ECU->Tables.ParamNames[c.list.params[size_t(r)]]);
        EXPECT_EQ(ECU->ListRowFlags[r], c.list.red.count(r) ? 1 : 0);
        EXPECT_EQ(RedCell(r), c.list.red.count(r) > 0);
    }
    EXPECT_TRUE(QTest::qWaitFor([] { return Text(ECU->StringGrid2->Cell(1, 0)) != "---"; }, 5000));

    // Releasing the tolerance display: no red, the flags stay.
    QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);
    ECU->StringGrid1->viewport()->repaint();
    for (int r : c.list.red) EXPECT_FALSE(RedCell(r)) << r;
    QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);

    // Another preset once the values are in: at the next refresh each mark is
    // on the row of its parameter, also where a row's text stays the same;
    // whether the display is pressed before or after the preset is chosen.
    ChoosePreset(ECU->ComboBox4, c.charts.preset);
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarksOnTheirRows(c.charts.preset); }, 5000))
        << "preset " << c.charts.preset;
    QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);
    ChoosePreset(ECU->ComboBox4, c.list.preset);
    QTest::mouseClick(ECU->SpeedButton7, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarksOnTheirRows(c.list.preset); }, 5000))
        << "preset " << c.list.preset;
    for (int r = 0; r < int(c.list.params.size()); ++r) EXPECT_EQ(ShownRedCell(r), c.list.red.count(r) > 0) << r;

    // The charts: one trace per slot of the preset, red where flagged.
    ClickTab(kTabChart);
    ChoosePreset(ECU->ComboBox5, c.charts.preset);
    const size_t n = std::min<size_t>(c.charts.params.size(), 8);
    ASSERT_EQ(ECU->GraphCount, int(n));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return Text(ECU->Parametr[size_t(c.charts.shown)]->text()) == c.charts.text &&
               ECU->Graph[size_t(c.charts.shown)]->ItemCount() > 4;
    }, 8000)) << Text(ECU->Parametr[size_t(c.charts.shown)]->text());
    for (size_t p = 0; p < n; ++p) {
        SCOPED_TRACE("chart " + std::to_string(p));
        const bool red = c.charts.red.count(int(p)) > 0;
        EXPECT_EQ(Text(ECU->ParText[p]->text()), ECU->Tables.ParamNames[c.charts.params[p]]);
        EXPECT_EQ(ECU->GraphSlotFlags[p], red ? 1 : 0);
        EXPECT_EQ(IsRed(ECU->Parametr[p]->palette().color(QPalette::WindowText)), red);
        const plat::StripChart* g = ECU->Graph[p];
        ASSERT_GT(g->ItemCount(), 1);
        EXPECT_EQ(IsRed(QColor::fromRgb(g->Item(g->ItemCount() - 1).color)), red);
    }
}

const Case kCases[] = {
    // Types 3 and 4: the oxygen-sensor voltage below its idle window and the
    // A/C request on.
    {3, "engine_mp70.txt", 34,
     {3, {18, 19, 20, 21, 22, 23, 24, 25}, {0}, 3, "1,000"},
     {4, {26, 27, 28, 29, 30, 31, 32, 33}, {1}, 1, "да"}},
    {4, "engine_mp70.txt", 96,
     {3, {18, 19, 20, 21, 22, 23, 24, 25}, {0}, 1, "1,00"},
     {8, {58, 59, 60, 61, 62, 63, 64, 65}, {5}, 2, "вкл."}},
    // Types 5, 6 and 13: throttle and stepper position outside their idle
    // windows (a misfire counter too, in no preset).
    {5, "engine_m797.txt", 59,
     {1, {7, 11, 2, 6, 16, 9, 4}, {3, 4}, 0, "800"},
     {1, {7, 11, 2, 6, 16, 9, 4}, {3, 4}, 6, "14,00"}},
    {6, "engine_m797.txt", 68,
     {2, {37, 55, 15, 11, 12, 9, 6}, {6}, 1, "800"},
     {1, {7, 11, 2, 6, 16, 9, 4}, {3, 4}, 2, "96,00"}},
    {13, "engine_m797.txt", 68,
     {1, {7, 11, 2, 6, 16, 9, 4}, {3, 4}, 4, "70"},
     {9, {60, 25, 51, 52}, {}, 0, "0,000"}},
    // Types 10 and 14: catalyst aging and desired idle speed.
    {10, "engine_me1797.txt", 67,
     {4, {13, 12, 14, 19, 20, 22, 2}, {4}, 6, "102,0"},
     {2, {50, 3, 26, 5, 6, 7, 8}, {2}, 1, "840"}},
    {14, "engine_me1797.txt", 67,
     {2, {50, 3, 26, 5, 6, 7, 8}, {2}, 2, "800"},
     {4, {13, 12, 14, 19, 20, 22, 2}, {4}, 4, "0,78"}},
};

// An engine controller that sends its answers byte by byte, 30 ms apart: its
// live data (43 bytes) take longer than the port waits for an answer's rest.
// An answer cut short that way is none: the list keeps what it showed, never
// the zeros of the bytes that had not come; the link stays up, and the late
// bytes raise no box.
TEST(SlowUnit, AnAnswerCutByTheTimeLimitShowsNoValue) {
    SimAdapter adapter;
    adapter.Start("car.txt");
    // What the unit sends, read whole.
    OpenEngineWindow(9);
    ClickTab(kTabList);
    QTest::mouseClick(ECU->SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; }, 30000));
    std::vector<std::string> sent;
    {
        std::lock_guard<std::mutex> g(ECU->Tables.ValuesLock);
        sent.assign(std::begin(ECU->Tables.ParamValues), std::end(ECU->Tables.ParamValues));
    }
    adapter.Stop();

    adapter.Start("car.txt");
    adapter.sim->LoadScriptText("split 1000 30\n" +
                                karveltest::ReadFileText(fs::path(KLINE_SCRIPTS) / "car.txt"));
    gBoxes.Clear();
    OpenEngineWindow(9);
    ClickTab(kTabList);
    QTest::mouseClick(ECU->SpeedButton1, Qt::LeftButton);
    ASSERT_TRUE(ECU->DiagnosisRunning());
    auto liveDataAsked = [&] {
        int n = 0;
        for (const auto& a : adapter.sim->Received())
            n += a.kind == kline::Arrival::Kind::Frame && a.bytes.size() > 4 && a.bytes[3] == 0x21 && a.bytes[4] == 0x01;
        return n;
    };
    // Each slot shows "---" or what the unit sent; a text for slot i otherwise.
    auto unsent = [&]() -> std::string {
        std::lock_guard<std::mutex> g(ECU->Tables.ValuesLock);
        for (size_t i = 0; i < sent.size(); ++i) {
            const std::string shown = ECU->Tables.ParamValues[i];
            if (shown != "---" && shown != sent[i])
                return "slot " + std::to_string(i) + " shows " + shown + ", the unit sent " + sent[i];
        }
        return {};
    };
    // The third request for them goes out after two answers were cut.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return liveDataAsked() >= 3 || !unsent().empty() || !gBoxes.Get().empty(); }, 60000));
    EXPECT_EQ(unsent(), "");
    EXPECT_EQ(Text(ECU->StringGrid2->Cell(1, 3)), "14,182");   // the short answers are read
    EXPECT_TRUE(gBoxes.Get().empty()) << gBoxes.Captions().front();
    adapter.Stop();
}

void PrintTo(const Case& c, std::ostream* os) { *os << "type " << c.type; }

INSTANTIATE_TEST_SUITE_P(Types, GroupWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return "Type" + std::to_string(i.param.type); });

}  // namespace
