// The texts of the unit chooser, the engine window and the airbag window read
// whole at their default sizes on a screen of a given size (--screen=WxH,
// 1366x768 when not given): the chooser's captions, every tab of the engine
// window during a diagnosis of the demo car and with every parameter of every
// controller type listed, every tab of the airbag window; and, with the engine
// window not maximised, the cycle time in the status bar and the values of
// the parameter list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/PB.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/sys/sync.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/text_fit.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace fs = std::filesystem;
using namespace karvel;
using karveltest::Text;
using karveltest::WaitFor;

namespace {

fs::path gFolder;
int gScreenWidth = 1366, gScreenHeight = 768;

class TextsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gFolder = karveltest::NewProgramFolder("karvel_texts_", {"INI", "LOG", "comports"});
        karveltest::CopyProgramFiles(gFolder, true, false);
        SetProgramFolder(gFolder.string());
        setenv("COMPORT_DIR", (gFolder / "comports").c_str(), 1);
        plat::SetMessageHandler([](const std::string&, const std::string&, plat::MsgIcon, plat::MsgButtons) {
            return plat::MsgAnswer::Ok;
        });
        CreateWindows();
    }
    void TearDown() override {
        EndLinkThreads(3000);
        DestroyWindows();
        plat::SetMessageHandler({});
        unsetenv("COMPORT_DIR");
        fs::remove_all(gFolder);
    }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TextsEnvironment);

// The fonts the engine window's grid painters draw with.
karveltest::ColumnFont EngineGridFont(const plat::StringGrid* g, int col) {
    const float s = MainForm->DesignScaleX;
    const QString n = g->objectName();
    if (n == "StringGrid1" || n == "StringGrid2" || n == "StringGrid6" || n == "StringGrid7") {
        if (col == 0) return {plat::TextGridFont({9, true}, s), TECU::kNameMinScale};
        QFont value(MainForm->DisplayFontFamily);
        value.setPointSize(plat::ScaledSize(15, s));
        value.setBold(true);
        return {value};
    }
    if (n == "StringGrid3") return {plat::TextGridFont(col == 0 ? plat::GridColumnFont{9, true} : plat::GridColumnFont{8, false}, s)};
    if (n == "StringGrid9") return {plat::TextGridFont(col == 0 ? plat::GridColumnFont{9, false} : plat::GridColumnFont{10, true}, s)};
    return {plat::TextGridFont(col == 0 ? plat::GridColumnFont{9, false} : plat::GridColumnFont{9, true}, s)};
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

class Texts : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(gFolder.string());
        Options().Set(karveltest::SimLinkOptions(100));
        COMPort.WakeupOffset = 0;
        for (const auto& e : fs::directory_iterator(gFolder / "INI"))
            if (e.path().extension() == ".ini") fs::remove(e.path());
    }
    void TearDown() override {
        karveltest::StopAndClose(ECU);
        ECU->LayoutStorageActive = false;
    }
    static void Choose(int code) {
        ChoiceECUBox->EcuType = code;
        ChoiceECUBox->choiceRUN();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
    }
    static std::vector<std::string> Cut() {
        QTest::qWait(20);   // the grids refit once the cells are in
        return karveltest::CutTexts(ECU, EngineGridFont);
    }
    std::unique_ptr<kline::KLineSim> Sim() {
        auto sim = std::make_unique<kline::KLineSim>();
        sim->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/car.txt");
        sim->MapAs((gFolder / "comports").string(), "COM4");
        return sim;
    }
};

}  // namespace

TEST_F(Texts, ChooserShowsEveryCaptionWhole) {
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(gScreenWidth, gScreenHeight));
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    std::vector<std::string> cut;
    QSize size;
    bool inside = false;
    // F2 opens the chooser; the engine type is chosen with the mouse.
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != ChoiceECUBox || !ChoiceECUBox->isVisible()) return;
        timer.stop();
        cut = karveltest::CutTexts(ChoiceECUBox);
        size = ChoiceECUBox->size();
        inside = QGuiApplication::primaryScreen()->availableGeometry().contains(ChoiceECUBox->frameGeometry());
        QRadioButton* j72 = ChoiceECUBox->Radio("J72E2");
        QTest::mouseClick(j72, Qt::LeftButton, {}, QPoint(8, j72->height() / 2));
        QTest::mouseClick(ChoiceECUBox->Button1, Qt::LeftButton);
    });
    timer.start();
    QTest::keyClick(MainForm, Qt::Key_F2);
    timer.stop();
    EXPECT_TRUE(cut.empty()) << Joined(cut);
    EXPECT_GE(size.width(), 532);
    EXPECT_GE(size.height(), 425);
    EXPECT_TRUE(inside);
    EXPECT_EQ(ChoiceECUBox->EcuType.load(), 9);
    EXPECT_TRUE(ECU->isVisible());
}

// A diagnosis of the demo car, every tab looked at with the keys.
TEST_F(Texts, EngineWindowDuringADiagnosis) {
    auto sim = Sim();
    Choose(9);
    QTest::keyClick(ECU, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(ECU, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; }));
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StatusBar1->Text(3)).rfind("Интервал: ", 0) == 0; }));
    EXPECT_TRUE(Cut().empty()) << Joined(Cut());
    QTest::keyClick(ECU, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->Parametr[2]->text()) == "880"; }));
    EXPECT_TRUE(Cut().empty()) << Joined(Cut());
    QTest::keyClick(ECU, Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid3->Cell(0, 0)) == "Ошибок нет"; }));
    EXPECT_TRUE(Cut().empty()) << Joined(Cut());
    QTest::keyClick(ECU, Qt::Key_4, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid5->Cell(1, 2)) != "---"; }));
    EXPECT_TRUE(Cut().empty()) << Joined(Cut());
}

// Every parameter of every type in the list, eight of them on the charts,
// the passport and the extra tab.
TEST_F(Texts, EngineWindowOfEveryTypeWithEveryParameter) {
    for (const int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 29, 30, 31, 32, 33}) {
        SCOPED_TRACE(code);
        Choose(code);
        QTest::keyClick(ECU, Qt::Key_1, Qt::ControlModifier);
        QTest::keyClick(ECU, Qt::Key_0);   // the user's set
        QTest::mouseClick(ECU->Button6, Qt::LeftButton);
        if (ECU->CheckParamList->count() > 0) {
            EXPECT_EQ(ECU->StringGrid1->RowCount(), ECU->CheckParamList->count());
        }
        EXPECT_TRUE(Cut().empty()) << Joined(Cut());
        QTest::keyClick(ECU, Qt::Key_2, Qt::ControlModifier);
        QTest::keyClick(ECU, Qt::Key_0);
        for (int i = 0, n = 0; i < ECU->CheckParamList1->count() && n < kChartSlots; ++i) {
            QListWidgetItem* it = ECU->CheckParamList1->item(i);
            if (it->isHidden()) continue;
            it->setCheckState(Qt::Checked);
            ++n;
        }
        EXPECT_TRUE(Cut().empty()) << Joined(Cut());
        for (const int tab : {4, 5}) {
            if (!ECU->PageControl2->isTabVisible(tab - 1)) continue;
            QTest::keyClick(ECU, Qt::Key(Qt::Key_0 + tab), Qt::ControlModifier);
            EXPECT_TRUE(Cut().empty()) << Joined(Cut());
        }
        ECU->close();
    }
}

// The identification grids of the maximised window: every row whole in its
// grid, none of them with a scroll bar of its own (the tab scrolls instead).
TEST_F(Texts, EnginePassportGridsShowEveryRowWhole) {
    const struct {
        int code;
        std::vector<plat::StringGrid*> grids;
    } table[] = {
        {1, {ECU->StringGrid4, ECU->StringGrid5, ECU->StringGrid9}},   // 13 equipment rows
        {9, {ECU->StringGrid4, ECU->StringGrid5, ECU->StringGrid9}},   // 16 equipment rows
        {5, {ECU->StringGrid4, ECU->StringGrid5}},
        {3, {ECU->StringGrid4}},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.code);
        Choose(row.code);
        ASSERT_TRUE(ECU->isMaximized());
        QTest::keyClick(ECU, Qt::Key_4, Qt::ControlModifier);
        QTest::qWait(20);
        for (plat::StringGrid* g : row.grids) {
            SCOPED_TRACE(g->objectName().toStdString());
            ASSERT_TRUE(g->isVisible());
            EXPECT_FALSE(g->verticalScrollBar()->isVisible());
            const int last = g->RowCount() - 1;
            EXPECT_GE(g->rowViewportPosition(0), 0);
            EXPECT_LE(g->rowViewportPosition(last) + g->rowHeight(last), g->viewport()->height())
                << g->RowCount() << " rows of " << g->rowHeight(last) << " in " << g->viewport()->height();
        }
        EXPECT_TRUE(Cut().empty()) << Joined(Cut());
        ECU->close();
    }
}

// The airbag window, found by the chooser, during a diagnosis of the demo car.
TEST_F(Texts, AirbagWindowDuringADiagnosis) {
    auto sim = Sim();
    ChoiceECUBox->EcuType = 26;
    ChoiceECUBox->choiceRUN();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(PBForm));
    const auto fonts = [](const plat::StringGrid* g, int col) {
        const bool codes = g->objectName() == "StringGrid1";
        return karveltest::ColumnFont{plat::TextGridFont({9, codes == (col == 0)}, MainForm->DesignScaleX)};
    };
    const auto cut = [&] {
        QTest::qWait(20);
        return karveltest::CutTexts(PBForm, fonts);
    };
    QTest::keyClick(PBForm, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(PBForm, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([] { return Text(PBForm->StringGrid4->Cell(1, 16)) == "да"; }));
    ASSERT_TRUE(WaitFor([] { return Text(PBForm->Parametr4->text()) != "---"; }));
    EXPECT_TRUE(cut().empty()) << Joined(cut());
    QTest::keyClick(PBForm, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return PBForm->StringGrid1->RowCount() == 5; }));
    EXPECT_TRUE(cut().empty()) << Joined(cut());
    QTest::keyClick(PBForm, Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([] { return Text(PBForm->StringGrid3->Cell(1, 2)) != "---"; }));
    EXPECT_TRUE(cut().empty()) << Joined(cut());
    karveltest::StopAndClose(PBForm);
}

// Not maximised (its size before it was maximised): the cycle time in the
// status bar and every value of the list stay in sight.
TEST_F(Texts, RestoredWindowKeepsTheCycleTimeAndTheValuesInSight) {
    auto sim = Sim();
    Choose(9);
    // Restored to the size the window has before it is first maximised.
    ECU->showNormal();
    ECU->resize(800, 560);
    QTest::keyClick(ECU, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(ECU, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; }));
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StatusBar1->Text(3)).rfind("Интервал: ", 0) == 0; }));
    QTest::qWait(50);
    ASSERT_FALSE(ECU->isMaximized());
    ASSERT_LT(ECU->width(), gScreenWidth);
    // The panel of the cycle time: inside the window and wide enough for its text.
    QLabel* interval = nullptr;
    for (QLabel* l : ECU->StatusBar1->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("Интервал: "))) interval = l;
    ASSERT_NE(interval, nullptr);
    const QRect seen = karveltest::textfit::SeenRect(interval);
    EXPECT_GE(seen.width(), interval->fontMetrics().horizontalAdvance(interval->text()))
        << seen.width() << " of " << interval->width() << " seen, window " << ECU->width();
    // Every value of the list: its column inside the grid's view and the part of
    // the grid that the window shows.
    plat::StringGrid* g = ECU->StringGrid1;
    const QFontMetrics value(EngineGridFont(g, 1).font);
    const int right = g->columnViewportPosition(1) + g->viewport()->x();
    const QRect shown = karveltest::textfit::SeenRect(g);
    for (int r = 0; r < g->RowCount(); ++r) {
        const int need = value.horizontalAdvance(g->Cell(1, r)) + 6;
        EXPECT_GE(g->columnWidth(1), need) << r;
        EXPECT_LE(g->columnViewportPosition(1) + need, g->viewport()->width()) << r;
        EXPECT_LE(right + need, shown.right() + 1) << r;
    }
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        std::sscanf(argv[i], "--screen=%dx%d", &gScreenWidth, &gScreenHeight);
    // An offscreen screen of the size asked for.
    std::string dir = (fs::temp_directory_path() / "karvel_screen_XXXXXX").string();
    if (!mkdtemp(dir.data())) return 2;
    const std::string config = dir + "/screen.json";
    std::ofstream(config) << "{\"screens\":[{\"name\":\"screen\",\"x\":0,\"y\":0,\"width\":" << gScreenWidth
                          << ",\"height\":" << gScreenHeight
                          << ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
    int rc = 0;
    {
        QApplication app(argc, argv);
        plat::RegisterUiThread();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    fs::remove_all(dir);
    return rc;
}
