// The texts of the unit chooser, the engine window and the unit windows read
// whole at their default sizes on a screen of a given size (--screen=WxH,
// 1366x768 when not given): the chooser's captions, every tab of the engine
// window during a diagnosis of the demo car and with every parameter of every
// controller type listed, every tab of the airbag window during a diagnosis,
// every tab of every unit window with the longest texts it shows and the
// scales of its strips; and, with the engine window not maximised, the cycle
// time in the status bar and the values of the parameter list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/choice.h"
#include "karvel/body/AnswerEPLux.h"
#include "karvel/body/AnswerEPNorma.h"
#include "karvel/body/AnswerEPP.h"
#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/engine_decoder/EngineView.h"
#include "karvel/modules/AnswerAPS6.h"
#include "karvel/modules/AnswerAPS61.h"
#include "karvel/modules/AnswerEMUR.h"
#include "karvel/modules/AnswerEMUR2.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/AnswerPB.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/sys/sync.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/charts.h"
#include "platform/ui/painters.h"
#include "platform/ui/valuelist.h"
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
        ECU->setWindowState(Qt::WindowMaximized);   // as created, whatever a test made of it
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

// The rows of a grid that its view shows whole.
int WholeRows(const plat::StringGrid* g) {
    int whole = 0;
    for (int r = 0; r < g->RowCount(); ++r) {
        const int y = g->rowViewportPosition(r);
        if (!g->isRowHidden(r) && y >= 0 && y + g->rowHeight(r) <= g->viewport()->height()) ++whole;
    }
    return whole;
}

// The list tab of every type on the maximised window, every parameter
// listed: the parameter list as high as the page (22 rows on 1366 x 768, 23
// on 1920 x 1080; type 32 with its 18 ADC rows is the tightest), every row
// of the ADC codes whole without a scroll bar of the grid's own, and the X-Y
// plot whole in sight, all without scrolling the page.
TEST_F(Texts, EngineListTabShowsTheFullListEveryAdcRowAndThePlot) {
    constexpr int kListRows = 22;
    for (const EngineTypeInfo& t : EngineTypes()) {
        SCOPED_TRACE(t.Code);
        Choose(t.Code);
        ASSERT_TRUE(ECU->isMaximized());
        QTest::keyClick(ECU, Qt::Key_1, Qt::ControlModifier);
        QTest::keyClick(ECU, Qt::Key_0);   // the user's set
        QTest::mouseClick(ECU->Button6, Qt::LeftButton);
        QTest::qWait(20);
        ASSERT_GT(ECU->StringGrid1->RowCount(), kListRows);
        EXPECT_GE(WholeRows(ECU->StringGrid1), kListRows)
            << "rows of " << ECU->StringGrid1->rowHeight(0) << " in " << ECU->StringGrid1->viewport()->height();
        plat::StringGrid* g = ECU->StringGrid2;
        ASSERT_TRUE(g->isVisible());
        ASSERT_GT(g->RowCount(), 0);
        EXPECT_FALSE(g->verticalScrollBar()->isVisible());
        EXPECT_EQ(WholeRows(g), g->RowCount())
            << g->RowCount() << " rows of " << g->rowHeight(0) << " in " << g->viewport()->height();
        ASSERT_TRUE(ECU->Chart1->isVisible());
        EXPECT_EQ(karveltest::textfit::SeenRect(ECU->Chart1), ECU->Chart1->rect());
        EXPECT_GE(ECU->Chart1->height(), ECU->StringGrid1->rowHeight(0) * 5);
        EXPECT_FALSE(ECU->ScrollBox1->verticalScrollBar()->isVisible());
        EXPECT_FALSE(ECU->ScrollBox1->horizontalScrollBar()->isVisible());
        EXPECT_TRUE(Cut().empty()) << Joined(Cut());
        // No parameter chosen: the list is hidden, its heading stays a strip
        // at the top as the others.
        QTest::mouseClick(ECU->Button7, Qt::LeftButton);
        QTest::qWait(20);
        ASSERT_FALSE(ECU->StringGrid1->isVisible());
        QLabel *list = nullptr, *adc = nullptr;
        for (QLabel* l : ECU->TabSheet1->findChildren<QLabel*>()) {
            if (l->text() == QStringLiteral("  Параметры ЭБУ")) list = l;
            if (l->text() == QStringLiteral("  Коды АЦП")) adc = l;
        }
        ASSERT_TRUE(list && adc);
        EXPECT_EQ(list->geometry(), QRect(list->x(), adc->y(), list->width(), adc->height()));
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

// ---- every unit window ------------------------------------------------------------

// The longest texts a unit window shows, each where it shows it: a grid's
// cell (in the font its painter draws that column with), the value list of a
// configuration editor's row, or the text of a control (Col -1).
struct LongText {
    int Code;   // the chooser's code of the window
    int Tab;
    const char* Control;
    int Col, Row;
    const char* Text;
};

const LongText kLongTexts[] = {
    // PRIORA.
    {17, 0, "StringGrid4", 0, 12, " Питание заднего правого электростеклоподъемника"},
    {17, 0, "StringGrid4", 1, 13, "нет"},
    {17, 0, "StringGrid5", 0, 11, " Срабатывание охранных зон: Состояние водительской двери"},
    {17, 0, "StringGrid5", 1, 9, "255"},
    {17, 0, "Parametr4", -1, 0, "5A1E"},
    {17, 1, "StringGrid2", 0, 10, " Состояние перед. прав. ЭСП (клав. пас. дв.) движение"},
    {17, 1, "StringGrid2", 1, 10, "вверх"},
    {17, 1, "StringGrid3", 0, 1, " Флаг кнопки брелока \"Разблокировать\""},
    {17, 1, "StringGrid3", 1, 3, "нет"},
    {17, 1, "ValueListEditor1", 0, 1, " Автом. разблокировка дверей при выкл. зажигания"},
    {17, 1, "ValueListEditor1", 1, 6, "норма"},
    {17, 1, "BitBtn1", -1, 0, "Записать изменения в конфигурации блока"},
    {17, 2, "StringGrid1", 1, 0, "Указатель поворотов правого борта, обрыв или перегорела одна из ламп 21 W"},
    {17, 3, "StringGrid6", 1, 0, "XTA21703080123456"},
    {17, 3, "StringGrid6", 1, 6, "2170-3763010-00"},
    // Kalina NORMA.
    {18, 0, "StringGrid5", 1, 6, "255"},
    {18, 1, "StringGrid1", 1, 0, "Перегрузка по току при срабатывании указателей поворотов"},
    // Kalina LUX.
    {19, 0, "StringGrid4", 1, 0, "4B414C494E41204C5558"},
    {19, 0, "StringGrid4", 1, 1, "4D4456322E312E303135"},
    {19, 0, "StringGrid5", 0, 4, " Количество срабатываний сигнализации за последний цикл"},
    {19, 1, "StringGrid2", 0, 11, " Кнопка вкл. задних противотум. фонарей нажата"},
    {19, 1, "StringGrid3", 1, 3, "нет"},
    {19, 1, "ValueListEditor1", 1, 0, "ступен."},
    {19, 1, "ValueListEditor1", 1, 7, "сирена"},
    {19, 2, "StringGrid1", 0, 0, "Ошибок нет"},
    {19, 2, "StringGrid1", 1, 0, "Замыкание на «массу» цепи упр. пассажирским зеркалом по горизонтали"},
    {19, 2, "StringGrid8", 1, 0, "Неизвестная ошибка LIN"},
    // АПС6.
    {15, 0, "StringGrid1", 0, 8, " Идентификационные данные завода-изготовителя"},
    {15, 0, "StringGrid1", 1, 3, "1F2E3D4C"},
    {15, 0, "StringGrid4", 1, 0, " Пароль в красном ключе не совпадает с записанным в иммоб."},
    {15, 0, "StringGrid2", 0, 0, " 6011"},
    {15, 0, "StringGrid2", 1, 0, "В заключительной сессии идентификации контроллер выдал признак ошибки"},
    {15, 0, "StringGrid3", 1, 0, "В заключительной сессии идентификации контроллер выдал признак ошибки"},
    // АПС6.1.
    {16, 0, "StringGrid1", 0, 10, " Идентификатор обученного черного ключа 1 в МДВ"},
    {16, 0, "StringGrid2", 0, 0, "STAT0:"},
    {16, 0, "StringGrid2", 1, 1, "Были обнаружены установленные флаги, которых не должно было быть"},
    // ЭМУР and ЭМУР MANDO: the fault grids.
    {24, 1, "StringGrid1", 0, 0, "Ошибок нет"},
    {24, 1, "StringGrid1", 1, 0,
     "ДПРВ, неисправность цепи контрольного сигнала, либо несоответствие допустимому диапазону"},
    {25, 1, "StringGrid1", 0, 0, "Ошибок нет"},
    {25, 1, "StringGrid1", 1, 0, "Отказ ЭД - разница между измеренным и расчетным токами => 10А"},
    // Airbag.
    {26, 0, "Edit1", -1, 0, "Разблокировано"},
    {26, 2, "StringGrid2", 0, 17, " КС защ. зоны EEPROM c параметрами столкновения"},
    {26, 2, "StringGrid3", 0, 1, " Дата техобслуживания (дд, мм, гг)"},
    {26, 2, "StringGrid3", 1, 2, "XTA21170080123456"},
};

QWidget* UnitWindow(int code) {
    switch (code) {
    case 15: return APS6;
    case 16: return APS61;
    case 17: return EPPriora;
    case 18: return EPNormaForm;
    case 19: return EPLux;
    case 24: return EMURForm;
    case 25: return EMUR2Form;
    case 26: return PBForm;
    default: return EngineTypeFor(code) ? ECU : nullptr;
    }
}

// The font the painter of a unit window's grid draws a column with: bold the
// codes of the fault grids and of the immobilizers' lists and the values of
// the value grids; the immobilizers' lists draw a long text a little smaller.
karveltest::ColumnFont UnitGridFont(int code, const plat::StringGrid* g, int col) {
    const QString n = g->objectName();
    const float s = MainForm->DesignScaleX;
    if (code == 15 || code == 16) {
        if (n == "StringGrid1") return {plat::TextGridFont({9, false}, s)};
        return {plat::TextGridFont({9, col == 0 && n != "StringGrid4"}, s), TImmoForm::kListMinScale};
    }
    const bool faults = n == "StringGrid1" || n == "StringGrid7" || n == "StringGrid8";
    return {plat::TextGridFont({9, faults == (col == 0)}, s)};
}

class UnitTexts : public Texts {
protected:
    static TDiagnosisForm* Open(int code) {
        ChoiceECUBox->EcuType = code;
        ChoiceECUBox->choiceRUN();
        auto* w = dynamic_cast<TDiagnosisForm*>(UnitWindow(code));
        if (w && QTest::qWaitForWindowExposed(w)) return w;
        ADD_FAILURE() << "window " << code << " not shown";
        return nullptr;
    }
    // A tab shown as the user does it: a click on its caption.
    static void ClickTab(TDiagnosisForm* w, int tab) {
        QTabBar* bar = w->PageControl->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        QTest::qWait(20);
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The value scales of the strips: every label inside its strip and clear
    // of the next.
    static void ExpectScalesWhole(TDiagnosisForm* w) {
        for (plat::StripChart* chart : w->findChildren<plat::StripChart*>()) {
            if (!karveltest::textfit::Shown(chart)) continue;
            const auto labels = chart->ScaleLabels();
            EXPECT_GE(labels.size(), 2u) << karveltest::textfit::Name(chart);
            const QRect seen = karveltest::textfit::SeenRect(chart);
            for (size_t i = 0; i < labels.size(); ++i) {
                const QRect& r = labels[i].Rect;
                EXPECT_TRUE(seen.contains(r)) << karveltest::textfit::Name(chart) << " " << Text(labels[i].Text);
                if (i > 0) {
                    EXPECT_FALSE(r.intersects(labels[i - 1].Rect)) << Text(labels[i].Text);
                }
            }
        }
    }
    // The text put where the window's display steps put it.
    static void Place(QWidget* c, const LongText& t) {
        const QString text = QString::fromUtf8(t.Text);
        if (auto* e = qobject_cast<plat::ValueListEditor*>(c)) {
            if (t.Col == 1) e->SetValue(t.Row, text);
        } else if (auto* g = qobject_cast<plat::StringGrid*>(c)) {
            if (g->RowCount() <= t.Row) g->SetRowCount(t.Row + 1);
            g->SetCell(t.Col, t.Row, text);
        } else if (auto* l = qobject_cast<QLabel*>(c)) {
            l->setText(text);
        } else if (auto* e = qobject_cast<QLineEdit*>(c)) {
            e->setText(text);
        }
        QTest::qWait(20);   // the grids refit once the cells are in
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // Where the text fits, or what is wrong: its width against its cell or
    // control, and the place of the cell or control in the window.
    static std::string Check(TDiagnosisForm* w, const LongText& t) {
        auto* c = w->findChild<QWidget*>(QString::fromLatin1(t.Control));
        if (!c) return "no control";
        if (!karveltest::textfit::Shown(c)) return "not shown";
        const QString text = QString::fromUtf8(t.Text);
        QRect where;   // in c's coordinates
        int room = 0, need = 0;
        if (auto* e = qobject_cast<plat::ValueListEditor*>(c)) {
            const QRect cell = e->visualRect(e->model()->index(t.Row, t.Col));
            where = cell.translated(e->viewport()->pos());
            if (t.Col == 1) {
                QComboBox* box = e->Editor(t.Row);
                room = box->width();
                need = box->fontMetrics().horizontalAdvance(text) + 30;
            } else {
                room = cell.width();
                need = QFontMetrics(e->font()).horizontalAdvance(text) + 6;
            }
        } else if (auto* g = qobject_cast<plat::StringGrid*>(c)) {
            const QRect cell = g->visualRect(g->model()->index(t.Row, t.Col));
            where = cell.translated(g->viewport()->pos());
            room = cell.width();
            const karveltest::ColumnFont f = UnitGridFont(t.Code, g, t.Col);
            need = QFontMetrics(plat::FitFont(f.font, text, room - 6, f.minScale)).horizontalAdvance(text) + 6;
            if (cell.bottom() >= g->viewport()->height() || cell.top() < 0) return "row out of the grid's view";
            // The grid's own scroll bar, when shown, takes its width from the view.
            if (cell.left() + need > g->viewport()->width()) return "under the grid's scroll bar";
            if (g->horizontalScrollBar()->isVisible()) return "grid with a horizontal scroll bar";
        } else {
            where = c->rect();
            room = c->contentsRect().width();
            if (auto* b = qobject_cast<QAbstractButton*>(c)) room = b->width() - 4;
            need = QFontMetrics(c->font()).horizontalAdvance(text) + (qobject_cast<QLineEdit*>(c) ? 8 : 0);
        }
        if (need > room) return "needs " + std::to_string(need) + " of " + std::to_string(room);
        // The cell or control whole in the window, without scrolling.
        const QRect seen = karveltest::textfit::SeenRect(c);
        if (!seen.contains(where.adjusted(0, 0, -1, -1).topLeft()) ||
            !seen.contains(QPoint(where.left() + need - 1, where.bottom())))
            return "outside the window";
        for (QWidget* p = c->parentWidget(); p && p != w; p = p->parentWidget())
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p))
                if (area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible())
                    return "in a page with a scroll bar";
        return {};
    }
};

// Each window as the chooser opens it, maximised: the longest texts of the
// table in their places, and every text of every tab whole.
TEST_F(UnitTexts, EveryUnitWindowShowsItsLongestTextsWhole) {
    for (const int code : {17, 18, 19, 15, 16, 24, 25, 26}) {
        SCOPED_TRACE(code);
        TDiagnosisForm* w = Open(code);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isMaximized());
        for (int tab = 0; tab < w->PageControl->count(); ++tab) {
            ClickTab(w, tab);
            for (const LongText& t : kLongTexts) {
                if (t.Code != code || t.Tab != tab) continue;
                if (auto* c = w->findChild<QWidget*>(QString::fromLatin1(t.Control))) Place(c, t);
                // Once the window has laid the text out.
                std::string wrong;
                WaitFor([&] { return (wrong = Check(w, t)).empty(); }, 3000);
                EXPECT_EQ(wrong, "") << t.Control << " " << t.Col << "," << t.Row << ": " << t.Text;
            }
            ExpectScalesWhole(w);
            const auto cut = karveltest::CutTexts(
                w, [code](const plat::StringGrid* g, int col) { return UnitGridFont(code, g, col); });
            EXPECT_TRUE(cut.empty()) << "tab " << tab << Joined(cut);
        }
        w->close();
        ASSERT_TRUE(WaitFor([w] { return !w->isVisible(); }));
    }
}

// ---- the decoders' own texts in every value column -------------------------------

// The words a row of a unit's record can give, that are no number and no
// field of the unit: both texts of a pair, the three of a direction, the two
// of a match.
std::vector<std::string> WordsOf(const UnitRow& r) {
    switch (r.Kind) {
    case UnitRowKind::Direction: return {r.FirstText, r.SecondText, r.NoneText};
    case UnitRowKind::Match: return {r.FirstText, r.SecondText};
    case UnitRowKind::Value:
        if (r.Row.Text.Kind == TextKind::Pair) return {r.Row.Text.First, r.Row.Text.Second};
        return {};
    default: return {};
    }
}

// The widest of texts in font.
std::string WidestIn(const QFont& font, const std::set<std::string>& texts) {
    const QFontMetrics fm(font);
    std::string widest;
    for (const std::string& t : texts)
        if (fm.horizontalAdvance(QString::fromStdString(t)) > fm.horizontalAdvance(QString::fromStdString(widest)))
            widest = t;
    return widest;
}

// Where a window shows a decoder's text, by a number of the unit's own, and
// the widest text shown there.
using Words = std::map<int, std::string>;

// For every entry of the records that is shown in words, the widest of them
// in the bold font the value columns are drawn with.
Words WidestWords(const std::vector<const UnitRecord*>& records) {
    std::map<int, std::set<std::string>> words;
    for (const UnitRecord* record : records)
        for (const UnitRow& row : record->Rows)
            for (const std::string& w : WordsOf(row)) words[row.Entry].insert(w);
    Words widest;
    for (const auto& [entry, texts] : words)
        widest[entry] = WidestIn(plat::TextGridFont({9, true}, MainForm->DesignScaleX), texts);
    return widest;
}

// The words of a decoder that holds them in its code, found by running it
// (Sweep): at each place, every text it gave that has a letter no hex digit
// is (numbers, hex runs and "---" are no words).
class WordSweep {
public:
    void Put(int place, const std::string& text) {
        const auto letter = [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u >= 0x80 || (std::isalpha(u) && !std::isxdigit(u));
        };
        if (std::any_of(text.begin(), text.end(), letter)) seen_[place].insert(text);
    }
    Words Widest(const QFont& font) const {
        Words widest;
        for (const auto& [place, texts] : seen_) widest[place] = WidestIn(font, texts);
        return widest;
    }

private:
    std::map<int, std::set<std::string>> seen_;
};

// An answer of the sweep: the service id, the identifier (none: the first
// value in its place too), the first value in the byte after it, then the
// second value in every byte a record can read.
struct SweptAnswer {
    SweptAnswer(uint8_t sid, int lid, uint8_t first, uint8_t rest, uint8_t source = 0) {
        std::fill(std::begin(Data), std::begin(Data) + 255, rest);
        Data[0] = sid;
        Data[1] = lid < 0 ? first : uint8_t(lid);
        Data[lid < 0 ? 1 : 2] = first;
        A.Data = Data;
        A.Length = 255;
        A.Format = 0x80;
        A.Source = source;
    }
    SweptAnswer(const SweptAnswer&) = delete;
    SweptAnswer& operator=(const SweptAnswer&) = delete;
    uint8_t Data[kPayloadSize] = {};
    TAnswer A;
};

// Runs answer(first, rest) for each value of first, with rest the same value,
// none of its bits or all of them: the texts that one byte selects, and those
// that a control byte and the value after it select together.
void Sweep(const std::function<void(uint8_t first, uint8_t rest)>& answer) {
    for (int v = 0; v < 256; ++v)
        for (const int rest : {v, 0x00, 0xFF}) answer(uint8_t(v), uint8_t(rest));
}

// ---- the engine window: the values of the list, the ADC codes, the extra tab,
// the equipment and the actuators' state, each place by its table.
constexpr int kAdcPlace = 1000, kMisfirePlace = 2000, kKnockPlace = 3000, kEquipmentPlace = 4000,
              kActuatorPlace = 5000;

// The decoder's steps as a sweep sees them: the cells and labels they would show.
class SweptEngineView : public NullEngineView {
public:
    explicit SweptEngineView(WordSweep& words) : words_(words) {}
    void ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) override {
        if (grid == kGridEquipment)
            for (const GridCell& c : cells) words_.Put(kEquipmentPlace + c.Row, c.Text);
    }
    void ShowActuatorState(int, const std::string& text) override { words_.Put(kActuatorPlace, text); }

private:
    WordSweep& words_;
};

Words EngineWords(int code) {
    const EngineGroupConfig* group = EngineGroupFor(code);
    WordSweep words;
    if (!group) return {};
    auto tables = std::make_unique<TEngineTables>();
    ApplyEngineGroup(*group, *tables);
    SweptEngineView view(words);
    std::set<uint8_t> lids(group->ValueAnswers.begin(), group->ValueAnswers.end());
    lids.insert(0x03);   // the ADC codes of the first group
    for (const EngineParamDef& p : group->Params)
        if (p.Lid) lids.insert(p.Lid);
    for (const ValueRecord& r : group->Records) lids.insert(r.Lid);
    Sweep([&](uint8_t first, uint8_t rest) {
        for (const uint8_t lid : lids) {
            for (const int tab : {kTabList, kTabPassport}) {
                const SweptAnswer a(0x61, lid, first, rest);
                DispatchEngineAnswer(a.Data, a.A.Length, code, tab, *tables, view);
            }
        }
        for (const EngineActuatorDef& act : group->Actuators) {
            const SweptAnswer a(0x70, act.Lid, first, rest);
            DispatchEngineAnswer(a.Data, a.A.Length, code, kTabList, *tables, view);
        }
        for (int s = 0; s < kParamSlots; ++s) words.Put(s, tables->ParamValues[s]);
        for (int s = 0; s < kAdcSlots; ++s) words.Put(kAdcPlace + s, tables->AdcValues[s]);
        for (int s = 0; s < kMisfireSlots; ++s) words.Put(kMisfirePlace + s, tables->MisfireValues[s]);
        for (int s = 0; s < kKnockSlots; ++s) words.Put(kKnockPlace + s, tables->KnockValues[s]);
    });
    // The values are drawn in the display font.
    return words.Widest(EngineGridFont(ECU->StringGrid1, 1).font);
}

// The words in the value tables, then each tab's display steps: the list with
// every parameter, the charts with the eight widest, the equipment, the
// extra tab.
void ShowEngineWords(const Words& words, int tab) {
    {
        std::lock_guard<std::mutex> lock(ECU->Tables.ValuesLock);
        for (const auto& [place, word] : words) {
            if (place < kAdcPlace) ECU->Tables.ParamValues[place] = word;
            else if (place < kMisfirePlace) ECU->Tables.AdcValues[place - kAdcPlace] = word;
            else if (place < kKnockPlace) ECU->Tables.MisfireValues[place - kMisfirePlace] = word;
            else if (place < kEquipmentPlace) ECU->Tables.KnockValues[place - kKnockPlace] = word;
        }
    }
    const EngineGroupConfig* group = EngineGroupFor(ChoiceECUBox->EcuType);
    switch (tab) {
    case kTabList:
        QTest::keyClick(ECU, Qt::Key_0);   // the user's set
        QTest::mouseClick(ECU->Button6, Qt::LeftButton);
        ECU->RefreshView();
        ECU->ShowAdcValues();
        break;
    case kTabChart: {
        QTest::keyClick(ECU, Qt::Key_0);
        std::vector<int> items;   // chart items in words, widest first
        const QFontMetrics fm(EngineGridFont(ECU->StringGrid1, 1).font);
        const auto width = [&](int item) {
            return fm.horizontalAdvance(QString::fromStdString(words.at(group->ChartSlots[size_t(item)])));
        };
        for (int i = 0; group && i < group->ChartItemCount(); ++i)
            if (words.count(group->ChartSlots[size_t(i)])) items.push_back(i);
        std::stable_sort(items.begin(), items.end(), [&](int a, int b) { return width(a) > width(b); });
        for (size_t n = 0; n < items.size() && n < size_t(kChartSlots); ++n)
            ECU->CheckParamList1->item(items[n])->setCheckState(Qt::Checked);
        ECU->RefreshView();
        break;
    }
    case kTabPassport: {
        std::vector<GridCell> cells;
        for (const auto& [place, word] : words)
            if (place >= kEquipmentPlace && place < kActuatorPlace) cells.push_back({place - kEquipmentPlace, word});
        ECU->ShowPassportCells(kGridEquipment, cells);
        break;
    }
    case kTabExtra:
        ECU->ShowMisfireValues();
        ECU->ShowKnockValues();
        break;
    default:
        break;
    }
    if ((tab == kTabList || tab == kTabChart) && words.count(kActuatorPlace))
        ECU->ShowActuatorState(tab, words.at(kActuatorPlace));
}

// ---- the immobilizers: the identification values, the state of an input or
// output, the cells of the lists.
constexpr int kStatePlace = 100, kListPlace = 1000;   // list grid n, row r, column c: kListPlace * n + 2 * r + c

Words ImmoWords(ImmoChange (*decode)(const TAnswer&), const std::vector<ImmoIdentRow>& ident,
                const std::vector<ImmoStateRow>& states) {
    WordSweep words;
    const auto put = [&words](const ImmoChange& c) {
        for (const auto& [row, text] : c.Ident) words.Put(row, text);
        if (c.State) words.Put(kStatePlace, *c.State);
        for (const auto& [n, list] : c.Lists) {
            for (size_t r = 0; r < list.size(); ++r) {
                words.Put(kListPlace * n + 2 * int(r), list[r].Code);
                words.Put(kListPlace * n + 2 * int(r) + 1, list[r].Text);
            }
        }
    };
    std::set<uint8_t> lids = {0x23};   // the status
    for (const ImmoIdentRow& r : ident) lids.insert(r.Lid);
    Sweep([&](uint8_t first, uint8_t rest) {
        for (const uint8_t source : {0xC0, 0xA1})
            for (const uint8_t lid : lids) put(decode(SweptAnswer(0x61, lid, first, rest, source).A));
        put(decode(SweptAnswer(0x58, -1, first, rest).A));
        for (const ImmoStateRow& s : states) put(decode(SweptAnswer(0x70, s.Lid, first, rest).A));
    });
    // The identification and the lists' texts are drawn in the regular grid
    // font (the few codes in bold).
    return words.Widest(plat::TextGridFont({9, false}, MainForm->DesignScaleX));
}

// The words as one answer that changes every place.
void ShowImmoWords(TImmoForm* w, const Words& words) {
    ImmoChange c;
    std::map<int, ImmoList> lists;
    for (const auto& [place, word] : words) {
        if (place < kStatePlace) {
            c.Ident.emplace_back(place, word);
        } else if (place == kStatePlace) {
            c.State = word;
        } else {
            ImmoList& list = lists[place / kListPlace];
            const size_t row = size_t(place % kListPlace / 2);
            if (list.size() <= row) list.resize(row + 1);
            (place % 2 == 0 ? list[row].Code : list[row].Text) = word;
        }
    }
    for (auto& [n, list] : lists) c.Lists.emplace_back(n, std::move(list));
    w->ShowAnswer(c);
}

// ---- the steering units: the ЭМУР equipment by its bits; ЭМУР MANDO gives
// numbers and the unit's own fields only.
Words EmurWords() {
    WordSweep words;
    for (int v = 0; v < 256; ++v) {
        const auto rows = EmurEquipment(uint8_t(v));
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r]) words.Put(int(r), *rows[r]);
    }
    return words.Widest(plat::TextGridFont({9, true}, MainForm->DesignScaleX));
}

Words MandoWords() {
    WordSweep words;
    Sweep([&words](uint8_t first, uint8_t rest) {
        const auto texts = MandoLiveTexts(SweptAnswer(0x61, 0xC2, first, rest).A);
        for (size_t i = 0; i < texts.size(); ++i) words.Put(int(i), texts[i]);
    });
    return words.Widest(plat::TextGridFont({9, true}, MainForm->DesignScaleX));
}

// The grid fonts of a window.
karveltest::ColumnFont FontOf(int code, const plat::StringGrid* g, int col) {
    return EngineTypeFor(code) ? EngineGridFont(g, col) : UnitGridFont(code, g, col);
}

// Each unit window, maximised, shows on every tab the widest word of each of
// its places where its display step puts it: every one whole inside its
// column and the grid's view, a grid's own scroll bar included. The engine
// window of every controller type too.
TEST_F(UnitTexts, EveryValueColumnShowsTheDecodersWidestWordsWhole) {
    struct Unit {
        int code;
        std::function<Words()> words;
        std::function<void(const Words&, int tab)> show;
    };
    // The value texts of a window that shows its entries.
    const auto entries = [](TValueTexts& texts, std::function<void()> show) {
        return [&texts, show](const Words& words, int) {
            for (const auto& [entry, word] : words) texts.Set(entry, word);
            show();
        };
    };
    std::vector<Unit> units = {
        {17, [] { return WidestWords({&PrioraStatusRecord()}); },
         entries(EPPriora->ValueTexts, [] { EPPriora->ShowAnswer(false); })},
        {18, [] { return WidestWords(NormaRecords()); }, entries(EPNormaForm->ValueTexts, [] { EPNormaForm->ShowAnswer(); })},
        {26, [] { return WidestWords(PBRecords()); }, entries(PBForm->ValueTexts, [] { PBForm->ShowAnswer(); })},
        {15, [] { return ImmoWords(DecodeAPS6, APS6IdentRows(), APS6StateTexts()); },
         [](const Words& words, int) { ShowImmoWords(APS6, words); }},
        {16, [] { return ImmoWords(DecodeAPS61, APS61IdentRows(), {}); },
         [](const Words& words, int) { ShowImmoWords(APS61, words); }},
        {24, EmurWords,
         [](const Words& words, int) {
             for (const auto& [row, word] : words) EMURForm->StringGrid2->SetCell(1, row, QString::fromStdString(word));
         }},
        {25, MandoWords, [](const Words&, int) {}},
    };
    for (const EngineTypeInfo& t : EngineTypes())
        units.push_back({t.Code, [code = t.Code] { return EngineWords(code); }, ShowEngineWords});
    for (const Unit& u : units) {
        SCOPED_TRACE(u.code);
        TDiagnosisForm* w = Open(u.code);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isMaximized());
        const Words words = u.words();
        // ЭМУР MANDO's decoder has no words.
        EXPECT_EQ(words.empty(), u.code == 25);
        for (int tab = 0; tab < w->PageControl->count(); ++tab) {
            if (!w->PageControl->isTabVisible(tab)) continue;
            ClickTab(w, tab);
            u.show(words, tab);
            QTest::qWait(20);   // the grids refit once the cells are in
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const auto cut = karveltest::CutTexts(
                w, [&u](const plat::StringGrid* g, int col) { return FontOf(u.code, g, col); });
            EXPECT_TRUE(cut.empty()) << "tab " << tab << Joined(cut);
        }
        w->close();
        ASSERT_TRUE(WaitFor([w] { return !w->isVisible(); }));
    }
    // Kalina LUX shows its answers through its own view: each answer with
    // every bit clear, every bit set and the two alternating patterns.
    TDiagnosisForm* w = Open(19);
    ASSERT_NE(w, nullptr);
    for (int tab = 0; tab < w->PageControl->count(); ++tab) {
        ClickTab(w, tab);
        for (const uint8_t pattern : {0x00, 0xFF, 0x55, 0xAA}) {
            for (const uint8_t lid : {0x26, 0x30, 0x33, 0x34, 0x35}) {
                std::vector<uint8_t> data(500, pattern);
                data[0] = 0x61;
                data[1] = lid;
                TAnswer a;
                a.Data = data.data();
                a.Length = 40;
                EPLux->ShowAnswer(DecodeLuxAnswer(a, tab));
            }
            QTest::qWait(20);
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const auto cut = karveltest::CutTexts(w, [](const plat::StringGrid* g, int col) { return UnitGridFont(19, g, col); });
            EXPECT_TRUE(cut.empty()) << "LUX tab " << tab << " pattern " << int(pattern) << Joined(cut);
        }
    }
    w->close();
    ASSERT_TRUE(WaitFor([w] { return !w->isVisible(); }));
}

// The ЭМУР window's strips as each hardware variant lays them out during a
// diagnosis: the labels of every value scale inside their strip and apart.
TEST_F(UnitTexts, SteeringStripsOfEveryVariantKeepTheirScalesWhole) {
    for (const char* script : {"emur_v0.txt", "emur_v1.txt", "emur_v2.txt"}) {
        SCOPED_TRACE(script);
        kline::KLineSim sim;
        sim.LoadScriptFile(std::string(KLINE_SCRIPTS) + "/" + script);
        sim.MapAs((gFolder / "comports").string(), "COM4");
        TDiagnosisForm* w = Open(24);
        ASSERT_NE(w, nullptr);
        ClickTab(w, 0);
        QTest::keyClick(w, Qt::Key_F1);
        ASSERT_TRUE(WaitFor([] { return Text(EMURForm->Parametr[2]->text()) != "---"; }));
        QTest::qWait(50);
        ExpectScalesWhole(w);
        karveltest::StopAndClose(w);
    }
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
