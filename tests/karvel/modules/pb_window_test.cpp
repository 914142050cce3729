// The airbag window against the simulated adapter (COM4, the unit at 0x2C of
// tests/support/scripts/pb.txt): a whole diagnosis driven by keys and mouse
// clicks on the shown window, the guarded output commands, link loss and
// recovery, the log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "karvel/modules/PB.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace fs = std::filesystem;
using namespace karvel;
using karveltest::Text;

namespace {

karveltest::UnitWindowEnvironment& Env() {
    return karveltest::UnitWindowEnvironment::Get();
}
const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_pb_", ','));

using karveltest::WaitFor;

class AirbagWindow : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = karveltest::StartUnitTest(100, false);
        sim_->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/pb.txt");
        w_ = std::make_unique<TPBForm>();
        w_->resize(1200, 760);
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    }
    void TearDown() override {
        karveltest::StopDiagnosis(w_.get());
        w_.reset();
        sim_.reset();
    }

    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w_.get(), Qt::Key(key), m); }
    void Click(QWidget* b) { QTest::mouseClick(b, Qt::LeftButton); }
    void Start() {
        Key(Qt::Key_F1);
        ASSERT_TRUE(WaitFor([this] { return w_->DiagnosisRunning(); }, 2000));
    }
    void Stop() {
        Key(Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }, 15000));
    }
    std::vector<std::vector<uint8_t>> Frames() const { return karveltest::SimFrames(*sim_); }
    // Frames to the unit whose data begin with data.
    int Count(const std::vector<uint8_t>& data) const { return karveltest::CountFrames(*sim_, 0x2C, data); }
    // Waits until the unit was asked for a record n more times: the cycles went on.
    bool Cycles(const std::vector<uint8_t>& record, int n = 2) {
        const int from = Count(record);
        return WaitFor([&] { return Count(record) >= from + n; });
    }
    std::string Panel(int p) const { return Text(w_->StatusBar1->Text(p)); }
    std::string Cell(plat::StringGrid* g, int col, int row) const { return Text(g->Cell(col, row)); }
    std::string Log() const { return karveltest::ReadFileText(Env().Folder() / "LOG" / "pb.log"); }

    std::unique_ptr<kline::KLineSim> sim_;
    std::unique_ptr<TPBForm> w_;
};

const std::vector<uint8_t> kStatus = {0x21, 0x8A}, kFaults = {0x17, 0xFF, 0x00}, kPassport = {0x21, 0x80};

}  // namespace

TEST_F(AirbagWindow, WholeDiagnosisOfEveryTab) {
    EXPECT_EQ(w_->StatusBar1->PanelCount(), 4);
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 0), "---");
    Start();
    // Tab 0: the status, the resistances, the diagram of the unlocked system.
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid4, 1, 16) == "да"; })) << Panel(1);
    const std::vector<std::string> status = {"0",   "1",   "нет", "да",  "нет", "0",   "нет",      "нет", "нет",
                                             "нет", "нет", "да",  "нет", "нет", "2",   "включена", "да"};
    for (int r = 0; r < 17; ++r) EXPECT_EQ(Cell(w_->StringGrid4, 1, r), status[size_t(r)]) << r;
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Parametr4->text()) == "7,0"; }));
    EXPECT_EQ(Text(w_->Parametr1->text()), "2,2");
    EXPECT_EQ(Text(w_->Parametr2->text()), "2,2");
    EXPECT_EQ(Text(w_->Parametr3->text()), "2,1");
    EXPECT_EQ(Text(w_->Edit1->text()), "Разблокировано");
    EXPECT_EQ(Text(w_->Edit2->text()), "Включена");
    for (QLabel* l : {w_->Label3, w_->Label4, w_->Label5, w_->Label6}) EXPECT_TRUE(l->isEnabled());
    for (QLabel* l : {w_->Label7, w_->Label8}) EXPECT_FALSE(l->isEnabled());
    for (QFrame* s : {w_->Shape6, w_->Shape7, w_->Shape9, w_->Shape10, w_->Shape11, w_->Shape12, w_->Shape13,
                      w_->Shape14})
        EXPECT_TRUE(s->isHidden()) << Text(s->objectName());
    EXPECT_EQ(Panel(1), "Данные получены");
    EXPECT_EQ(Panel(3), "");
    EXPECT_EQ(Count(kFaults), 0);   // only the visible tab's requests
    // Alt+S while the diagnosis runs: refused.
    Key(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Env().Boxes().Get().size(), 1u);
    EXPECT_EQ(Env().Boxes().Get()[0].caption, "ВНИМАНИЕ!");

    // Tab 1: the faults with the causes of the group code.
    Key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w_->VisibleTab(), 1);
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid1->RowCount() == 6; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " B1001");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Неисправность в цепи РБ пассажира");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 1), "");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 4), "  - Низкое сопротивление контактов 7-30 РБ пассажира");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 5), " B10B5");
    // Clearing: the grid emptied before [14 FF 00], then the unit has no faults.
    Click(w_->Button1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");
    EXPECT_EQ(Count({0x14, 0xFF, 0x00}), 1);
    Click(w_->Button2);
    ASSERT_TRUE(WaitFor([this] { return Count({0x11, 0x01}) == 1; }));

    // Tab 2: the passport and the vehicle data.
    Key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid3, 1, 2) == "XTA11183070000001"; }));
    const std::vector<std::string> passport = {"1183824010", "01",   "017",      "001234", "0205", "0107", "3",
                                               "1",          "0005", "6",        "0F",     "04",   "да",   "0709",
                                               "12345",      "3C7EA105", "5A17", "C309",   "02"};
    for (int r = 0; r < 19; ++r) EXPECT_EQ(Cell(w_->StringGrid2, 1, r), passport[size_t(r)]) << r;
    EXPECT_EQ(Cell(w_->StringGrid3, 1, 0), "15.06.09");
    EXPECT_EQ(Cell(w_->StringGrid3, 1, 1), "20.03.10");

    Stop();
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Frames().back(), (std::vector<uint8_t>{0x81, 0x2C, 0xF1, 0x82, 0x20}));

    // The log: the unit's lines as they stand.
    const std::string bytes = Log();
    const std::string log = plat::Cp1251ToUtf8(bytes);
    EXPECT_EQ(log.rfind("Интервал между запросами тестера: 100\tИнтервал Р3: 5\r\n\r\n", 0), 0u);
    for (const char* line : {
             "\r\nИнициализация завершилась удачно\r\n\r\nЗапрос:\t82 2c f1 21 8a 4a \r\n"
             "Ответ:\t9a f1 2c 61 8a 00 01 00 00 10 00 00 00 00 00 00 00 00 00 10 00 00 00 00 02 00 0f 00 00 d4 \r\n"
             "Время обмена: ",
             "Запрос:\t82 2c f1 21 85 45 \r\nОтвет:\t86 f1 2c 61 85 1e 1f 20 64 4a \r\nВремя обмена: ",
             "Запрос:\t83 2c f1 14 ff 00 b3 \r\nОтвет:\t83 f1 2c 54 ff 00 f3 \r\nВремя обмена: ",
             "Запрос:\t82 2c f1 21 80 40 \r\nОтвет:\t9a f1 2c 61 80 11 83 82 40 10 01 30 31 37 00 12 34 02 05 01 07 03 "
             "01 00 05 06 0f 04 ff 0d \t\x11ѓ‚@\x10\x01" "017\r\nВремя обмена: ",
             "Запрос:\t82 2c f1 21 c1 81 \r\nОтвет:\t95 f1 2c 61 c1 30 37 30 39 31 32 33 34 35 3c 7e a1 05 5a 17 c3 09 "
             "30 32 ",
             "Запрос:\t81 2c f1 82 20 \r\nОтвет:\t81 f1 2c c2 60 \r\nВремя обмена: "}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        ASSERT_GT(i, 0u);
        ASSERT_EQ(bytes[i - 1], '\r') << "at " << i;
    }
    // Alt+S saves it now.
    Env().SetSaveTarget((Env().Folder() / "pb-copy.log").string());
    Env().Boxes().Clear();
    Key(Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Env().Boxes().Get().empty());
    EXPECT_EQ(karveltest::ReadFileText(Env().Folder() / "pb-copy.log"), bytes);
}

// The system lock and the passenger airbag are switched only with the guard
// box ticked, only from the parameter tab, by the buttons or the keys D and S.
TEST_F(AirbagWindow, OutputCommandsOnlyWhenGuarded) {
    Start();
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Edit1->text()) == "Разблокировано"; }));
    // Not ticked: the buttons are disabled and the keys do nothing.
    EXPECT_FALSE(w_->CheckBox1->isChecked());
    for (QWidget* c : std::initializer_list<QWidget*>{w_->Button3, w_->Button4, w_->Button5, w_->Button6,
                                                      w_->Label1, w_->Label2})
        EXPECT_FALSE(c->isEnabled());
    Click(w_->Button3);
    Key(Qt::Key_D);
    Key(Qt::Key_S);
    ASSERT_TRUE(Cycles(kStatus));
    EXPECT_EQ(Count({0x3B, 0xE0}) + Count({0x3B, 0xD0}) + Count({0x3B, 0xD7, 0x06}), 0);

    // F5 ticks the box: the controls usable; D locks the system.
    Key(Qt::Key_F5);
    EXPECT_TRUE(w_->CheckBox1->isChecked());
    EXPECT_TRUE(w_->Button3->isEnabled());
    EXPECT_TRUE(w_->Label2->isEnabled());
    Key(Qt::Key_D);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Edit1->text()) == "Заблокировано"; }));
    EXPECT_EQ(Count({0x3B, 0xE0}), 1);
    EXPECT_EQ(sim_->Register("pb_lock"), 0x10);
    for (QFrame* s : {w_->Shape6, w_->Shape7, w_->Shape9, w_->Shape11, w_->Shape12, w_->Shape13})
        EXPECT_FALSE(s->isHidden()) << Text(s->objectName());
    EXPECT_TRUE(w_->Shape10->isHidden());
    EXPECT_TRUE(w_->Label7->isEnabled());
    EXPECT_FALSE(w_->Label8->isEnabled());
    EXPECT_EQ(w_->Label3->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
    // S unlocks it.
    Key(Qt::Key_S);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Edit1->text()) == "Разблокировано"; }));
    EXPECT_EQ(Count({0x3B, 0xD0}), 1);
    EXPECT_EQ(w_->Label3->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 128, 0));

    // Space selects the passenger row; D then switches the airbag on.
    EXPECT_TRUE(w_->StaticText4->font().bold());
    Key(Qt::Key_Space);
    EXPECT_TRUE(w_->StaticText3->font().bold());
    EXPECT_FALSE(w_->StaticText4->font().bold());
    Key(Qt::Key_D);
    ASSERT_TRUE(WaitFor([this] { return Count({0x3B, 0xD7, 0x06}) == 1; }));
    // Its button "Выключить" switches it off: the red lines to the switch.
    Click(w_->Button6);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Edit2->text()) == "Выключена"; }));
    EXPECT_EQ(Count({0x3B, 0xD7, 0x19}), 1);
    for (QFrame* s : {w_->Shape6, w_->Shape7, w_->Shape10, w_->Shape14}) EXPECT_FALSE(s->isHidden());
    for (QFrame* s : {w_->Shape9, w_->Shape11, w_->Shape12, w_->Shape13}) EXPECT_TRUE(s->isHidden());
    EXPECT_TRUE(w_->Label8->isEnabled());
    // The lock row's button selects its row again.
    Click(w_->Button3);
    EXPECT_TRUE(w_->StaticText4->font().bold());
    EXPECT_FALSE(w_->StaticText3->font().bold());
    ASSERT_TRUE(WaitFor([this] { return Count({0x3B, 0xE0}) == 2; }));

    // On another tab the keys are swallowed and request nothing.
    Key(Qt::Key_2, Qt::ControlModifier);
    Key(Qt::Key_D);
    Key(Qt::Key_S);
    ASSERT_TRUE(Cycles(kFaults));
    EXPECT_EQ(Count({0x3B, 0xD0}), 1);
    EXPECT_EQ(Count({0x3B, 0xE0}), 2);
    // Unticked again: the keys do nothing on the parameter tab either.
    Key(Qt::Key_1, Qt::ControlModifier);
    Key(Qt::Key_F5);
    EXPECT_FALSE(w_->Button4->isEnabled());
    Key(Qt::Key_S);
    ASSERT_TRUE(Cycles(kStatus));
    EXPECT_EQ(Count({0x3B, 0xD0}), 1);
    Stop();
    // Every output request sent is one of the four commands, byte for byte:
    // system lock on [3B E0] or off [3B D0], passenger airbag on [3B D7 06]
    // or off [3B D7 19]; nothing else goes out with service 3B.
    for (const auto& f : Frames())
        if (f.size() > 3 && f[3] == 0x3B) {
            const std::vector<uint8_t> data(f.begin() + 3, f.end() - 1);
            EXPECT_TRUE(data == (std::vector<uint8_t>{0x3B, 0xE0}) || data == (std::vector<uint8_t>{0x3B, 0xD0}) ||
                        data == (std::vector<uint8_t>{0x3B, 0xD7, 0x06}) ||
                        data == (std::vector<uint8_t>{0x3B, 0xD7, 0x19}));
        }
}

// The bold caption moves between the rows (Space, a row's button); the state
// fields and buttons beside the captions stay where they are.
TEST_F(AirbagWindow, OutputRowsStayInPlaceWhenTheSelectedRowChanges) {
    w_->showMaximized();
    QTest::qWait(50);
    const auto places = [this] {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        std::vector<QRect> r;
        for (QWidget* c : std::initializer_list<QWidget*>{w_->Edit1, w_->Edit2, w_->Button3, w_->Button6})
            r.push_back(QRect(c->mapTo(w_.get(), QPoint(0, 0)), c->size()));
        return r;
    };
    Key(Qt::Key_F5);
    ASSERT_TRUE(w_->StaticText4->font().bold());
    const std::vector<QRect> first = places();
    Key(Qt::Key_Space);
    ASSERT_TRUE(w_->StaticText3->font().bold());
    EXPECT_EQ(places(), first);
    Click(w_->Button3);
    ASSERT_TRUE(w_->StaticText4->font().bold());
    EXPECT_EQ(places(), first);
    Click(w_->Button6);
    ASSERT_TRUE(w_->StaticText3->font().bold());
    EXPECT_EQ(places(), first);
}

// Nothing pressed while no diagnosis runs is sent when the next one starts;
// reopening the window unticks the guard box; a new diagnosis shows no
// passport value of the one before.
TEST_F(AirbagWindow, NothingCarriesOverToTheNextDiagnosis) {
    Key(Qt::Key_F5);
    Click(w_->Button4);   // unlock
    Key(Qt::Key_2, Qt::ControlModifier);
    Click(w_->Button1);   // clear the faults
    Key(Qt::Key_3, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 13) == "0709"; }));
    Key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(Cycles(kStatus));
    Key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(Cycles(kFaults));
    EXPECT_EQ(Count({0x3B, 0xD0}), 0);
    EXPECT_EQ(Count({0x14, 0xFF, 0x00}), 0);
    EXPECT_EQ(w_->StringGrid1->RowCount(), 6);
    Stop();

    // Closed and opened again: the box unticked, the controls disabled, the grids empty.
    w_->close();
    ASSERT_TRUE(WaitFor([this] { return !w_->isVisible(); }));
    EXPECT_TRUE(w_->CheckBox1->isChecked());
    w_->show();
    EXPECT_FALSE(w_->CheckBox1->isChecked());
    EXPECT_FALSE(w_->Button3->isEnabled());
    EXPECT_TRUE(w_->StaticText4->font().bold());
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 13), "---");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), "");

    // The unit now refuses its unit data: the earlier date does not stay.
    auto script = karveltest::ReadFileText(fs::path(KLINE_SCRIPTS) / "pb.txt");
    script.replace(script.find("21 C1 -> 61 C1"), 14, "21 C1 -> 7F 21 12 #");
    sim_->LoadScriptText(script);
    w_->ValueTexts.Set(42, "0709");   // as the first diagnosis left it
    Key(Qt::Key_3, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid3, 1, 0) == "15.06.09"; }));
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 13), "");
    Stop();
}

// The unit stops answering: the check of the next cycle logs the break, tries
// testerPresent three times, then wakes the unit up again and again with the
// bar moving until it answers; the requests then go on. A stop during the
// wake-ups ends the diagnosis without [82].
TEST_F(AirbagWindow, LinkLossAndRecovery) {
    Key(Qt::Key_3, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitFor([this] { return Count(kPassport) >= 1 && Panel(1) == "Данные получены"; }));
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return w_->RecoveryBar->isVisible(); }, 20000));
    EXPECT_EQ(Panel(1), "Обрыв связи. Восстановление ...");
    EXPECT_EQ(Count({0x3E, 0x01}), 3);
    ASSERT_TRUE(WaitFor([this] { return Count({0x81}) >= 3; }, 20000));   // the wake-up of the start and two more
    k.noAnswer = false;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return w_->RecoveryBar->isHidden(); }, 20000));
    const int passports = Count(kPassport);
    ASSERT_TRUE(WaitFor([&] { return Count(kPassport) > passports && Panel(1) == "Данные получены"; }));
    const std::string log = plat::Cp1251ToUtf8(Log());
    // Requests that went unanswered leave no lines: the answered wake-up follows the break.
    EXPECT_NE(log.find("\r\nОБРЫВ СВЯЗИ\r\n\r\nНет ответа ЭБУ\r\n\r\n"
                       "Запрос:\t81 2c f1 81 1f \r\nОтвет:\t83 f1 2c c1 ef 8f df \r\nВремя обмена: "),
              std::string::npos);
    EXPECT_EQ(log.find("Нет эха адаптера"), std::string::npos);

    // Lost again (the adapter's echo is wrong now); stopped while the unit is
    // being woken up.
    k.wrongEcho = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return w_->RecoveryBar->isVisible(); }, 20000));
    const int wakeups = Count({0x81});
    ASSERT_TRUE(WaitFor([&] { return Count({0x81}) > wakeups; }, 20000));
    Stop();
    EXPECT_TRUE(w_->RecoveryBar->isHidden());
    EXPECT_EQ(Panel(1), "Соединение установить не удалось");
    EXPECT_EQ(Count({0x82}), 0);
}

// A stop during the testerPresent attempts ends them: no further attempt, no
// wake-up, no [82].
TEST_F(AirbagWindow, StopDuringTheLinkCheck) {
    Start();
    ASSERT_TRUE(WaitFor([this] { return Count(kStatus) >= 1 && Panel(1) == "Данные получены"; }));
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return Count({0x3E, 0x01}) >= 1; }, 20000));
    Stop();
    EXPECT_LE(Count({0x3E, 0x01}), 2);
    EXPECT_EQ(Count({0x81}), 1);
    EXPECT_EQ(Count({0x82}), 0);
}
