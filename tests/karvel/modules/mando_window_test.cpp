// The ЭМУР MANDO window against the simulated unit at 0x04: identification,
// scrolling strips, the keys of the strips, the fault tab and its commands,
// link loss and recovery, closing during the recovery, and the log.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "karvel/modules/EMUR2.h"
#include "platform/ui/charts.h"
#include "platform/ui/stripview.h"
#include "tests/karvel/modules/steering_fixture.h"

using namespace karvel;
using namespace steeringtest;

namespace {

const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_mando_", '.'));

class MandoSim : public SteeringSim {
protected:
    void SetUp() override {
        SteeringSim::SetUp();
        Load("mando.txt");
        w_ = std::make_unique<TEMUR2Form>();
        Drive(w_.get());
    }
    void TearDown() override {
        SteeringSim::TearDown();
        w_.reset();
    }
    plat::StripChart* Chart(int k) const { return w_->ScrollBox3->Chart(k); }
    std::string Strip(int k) const { return Text(w_->ScrollBox3->Value(k)->text()); }
    // Samples drawn on strip 1 (a pen placement, then a line and a mark each).
    int Samples() const { return (Chart(0)->ItemCount() - 1) / 2; }
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w_.get(), Qt::Key(key), m); }
    bool Ended() { return WaitFor([this] { return !w_->DiagnosisRunning(); }, 15000); }

    std::unique_ptr<TEMUR2Form> w_;
};

}  // namespace

TEST_F(MandoSim, DiagnosisShowsIdentificationLiveDataAndFaults) {
    EXPECT_EQ(w_->windowTitle().toStdString(), "Диагностика ЭМУР Mando (Корея)");
    EXPECT_EQ(w_->StatusBar1->PanelCount(), 4);
    EXPECT_FALSE(w_->SpeedButton4->isHidden());
    EXPECT_DOUBLE_EQ(Chart(0)->TimeLow(), -11.0);
    EXPECT_DOUBLE_EQ(Chart(3)->ValueHigh(), 5000);
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 3; })) << Panel(1);
    EXPECT_EQ(Text(w_->Label2->text()), "56300-1R000-EPS4K");
    EXPECT_EQ(Text(w_->Label4->text()), "MDS0410");
    EXPECT_EQ(Text(w_->Label6->text()), "SW040210");
    EXPECT_EQ(Text(w_->Label8->text()), "ROM-EPS-04-021035");
    EXPECT_EQ(Text(w_->Parametr6->text()), "14.16");
    EXPECT_TRUE(karveltest::ShowsPace(Panel(3), 100)) << Panel(3);
    // The strips move a sample's exchange time, the newest at the left: the
    // request interval (0.1 s) at least, more on a machine that made an
    // exchange take longer.
    const double low = Chart(0)->TimeLow();
    const int samples = Samples();
    EXPECT_LE(low, -11.0 - 0.1 * samples + 1e-6);
    EXPECT_GT(low, -11.0 - (0.1 + karveltest::kPaceSlackMs * 0.001) * samples);
    EXPECT_NEAR(Chart(4)->TimeLow(), low, 1e-6);
    const std::vector<std::string> torque = {"0.0", "6.7", "-4.5"};
    EXPECT_NE(std::find(torque.begin(), torque.end(), Strip(0)), torque.end()) << Strip(0);
    EXPECT_NE(Strip(3), "---");
    Shot("mando_strips.png");

    // The strip keys: pause and on again, wider and narrower.
    Key(Qt::Key_Pause);
    EXPECT_TRUE(w_->SpeedButton4->isChecked());
    const int paused = Chart(0)->ItemCount();
    const int sent = Count(0x04, {0x21, 0xC2});
    ASSERT_TRUE(WaitFor([&] { return Count(0x04, {0x21, 0xC2}) >= sent + 3; }));
    EXPECT_EQ(Chart(0)->ItemCount(), paused);
    Key(Qt::Key_Pause);
    EXPECT_FALSE(w_->SpeedButton4->isChecked());
    ASSERT_TRUE(WaitFor([&] { return Chart(0)->ItemCount() > paused; }));
    Key(Qt::Key_Plus);
    Key(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_NEAR(Chart(2)->TimeHigh() - Chart(2)->TimeLow(), 11.0 - 4.0, 1e-6);
    Key(Qt::Key_Minus);
    EXPECT_NEAR(Chart(2)->TimeHigh() - Chart(2)->TimeLow(), 11.0 - 2.0, 1e-6);
    // Ctrl+Shift+3: chart 3's own height, 90 then 200.
    Key(Qt::Key_3, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Chart(2)->maximumHeight(), 90);
    Key(Qt::Key_NumberSign, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Chart(2)->maximumHeight(), 200);
    // Saving is refused while the diagnosis runs.
    Key(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(Boxes()[0].text, " Сохранение лога в режиме диагностики невозможна.\nСначала завершите диагностику.");

    // Ctrl+2: the fault tab; the strip buttons go, the faults come.
    Key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w_->VisibleTab(), 1);
    EXPECT_TRUE(w_->SpeedButton4->isHidden());
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid1->RowCount() == 2; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " C1621");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Отказ в цепи сигнала скорости автомобиля");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 1), " C1645");
    Shot("mando_faults.png");
    // "Сброс ошибок": cleared, and the next list is empty.
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");
    EXPECT_EQ(Count(0x04, {0x14, 0xFF, 0x00}), 1);
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0x04, {0x11, 0x01}) == 1; }));

    Key(Qt::Key_Escape);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Frames().back(), (std::vector<uint8_t>{0x81, 0x04, 0xF1, 0x82, 0xF8}));

    // The log, byte for byte but for the measured times; Alt+S copies it.
    const std::string log = Log("mando.log");
    LogRule rule;
    rule.InitLine = "\nИнициализация ЭМУР завершилась удачно\n\n";
    rule.HasText = [](const std::vector<uint8_t>& d) { return d[0] == 0x61 && (d[1] == 0x80 || d[1] == 0x90); };
    EXPECT_EQ(Normalized(log), ExpectedLog(script_, Frames(), rule));
    SaveTo("mando_copy.log");
    Key(Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(karveltest::ReadFileText(Env().Folder() / "mando_copy.log"), log);
}

// A command given on the fault tab waits while the first tab is shown; a new
// diagnosis clears the identification of the one before.
TEST_F(MandoSim, FaultCommandWaitsForTheFaultTab) {
    w_->Label2->setText("old");
    Key(Qt::Key_2, Qt::ControlModifier);
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    Key(Qt::Key_1, Qt::ControlModifier);
    EXPECT_FALSE(w_->SpeedButton5->isHidden());
    Key(Qt::Key_F1);
    EXPECT_EQ(Text(w_->Label2->text()), "");
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 2; }));
    EXPECT_EQ(Count(0x04, {0x14}), 0);
    Key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Count(0x04, {0x14, 0xFF, 0x00}) == 1; }));
    // The list request goes first in that cycle.
    const auto frames = Frames();
    const auto clear = std::find_if(frames.begin(), frames.end(), [](const auto& f) { return f[3] == 0x14; });
    ASSERT_NE(clear, frames.begin());
    EXPECT_EQ((*(clear - 1))[3], 0x13);
}

// The link goes and comes back: three link checks, then wake-ups with the
// recovery bar until the unit answers; the strips go on afterwards.
TEST_F(MandoSim, LinkLossAndRecovery) {
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 2; }));
    QProgressBar* bar = w_->RecoveryBar;
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isHidden());
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return Panel(1) == "Обрыв связи. Восстановление ..."; }, 15000)) << Panel(1);
    EXPECT_EQ(Count(0x04, {0x3E, 0x01}), 3);
    ASSERT_TRUE(WaitFor([bar] { return bar->isVisible(); }));
    ASSERT_TRUE(WaitFor([this] { return Count(0x04, {0x81}) >= 2; }, 15000));
    k.noAnswer = false;
    sim_->SetKnobs(k);
    const int samples = Samples();
    ASSERT_TRUE(WaitFor([&] { return Samples() > samples; }, 15000)) << Panel(1);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(Panel(1), "Данные получены");
    const std::string log = plat::Cp1251ToUtf8(Log("mando.log"));
    EXPECT_NE(log.find("\r\nОБРЫВ СВЯЗИ\r\n\r\nНет ответа ЭБУ\r\n\r\n"), std::string::npos);

}

// Closing the window while the link is being restored ends the diagnosis at
// the wake-up in flight, without [82]; the window closes after it, its bar
// kept and hidden. Shown again, it diagnoses once more.
TEST_F(MandoSim, ClosingDuringRecovery) {
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 1; }));
    QProgressBar* bar = w_->RecoveryBar;
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([bar] { return bar->isVisible(); }, 15000));
    w_->close();
    EXPECT_TRUE(w_->isVisible());   // until the diagnosis has ended
    ASSERT_TRUE(WaitFor([this] { return !w_->isVisible(); }, 15000));
    EXPECT_FALSE(w_->DiagnosisRunning());
    EXPECT_EQ(w_->RecoveryBar, bar);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(Count(0x04, {0x82}), 0);
    EXPECT_EQ(Panel(1), "");

    k.noAnswer = false;
    sim_->SetKnobs(k);
    w_->show();
    Key(Qt::Key_F1);
    const int before = Count(0x04, {0x21, 0xC2});
    ASSERT_TRUE(WaitFor([&] { return Count(0x04, {0x21, 0xC2}) > before; }));
    EXPECT_EQ(Panel(1), "Данные получены");
}
