// The user's stop, cancel and close taken within the grace of the exchange in
// flight, whatever the adapter and the unit do: the identification cancelled
// while a box of the port thread holds one of its reads, a unit window stopped
// or closed during the adapter search over ports that open and never answer,
// and the engine's key exchange stopped with its key requests unanswered or
// with the adapter pulled. Clicks go through the window system; boxes are real.
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/PB.h"
#include "karvel/shell/unitwindow.h"
#include "platform/ui/widgets.h"
#include "shell_fixture.h"

using namespace shelltest;
using karvel::COMPort;
using karvel::MainForm;
using karvel::OptionBox;
using karvel::TDiagnosisForm;
// Requests to a target whose data begin with some bytes.
using karveltest::CountFrames;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// After the stop a grace of the exchange in flight, no more; the rest is the
// machine's, which may be slow and busy.
constexpr int kWithinGraceMs = 2 * karvel::kFinishAfterStopMs;

class Stops : public RealBoxesTest {
protected:
    void SetUp() override {
        RealBoxesTest::SetUp();
        MainForm->show();
        MainForm->RadioButton1->setChecked(true);
    }
    // Wake-up method 2: with it the port thread lives on after the line hung
    // up, and its failed writes raise "ОШИБКА (011)" from the ninth on.
    static void KeepThePortThreadOnAHangUp() { OptionBox->RadioButton2->setChecked(true); }
};

TDiagnosisForm* Engine(int type) {
    karvel::ChoiceECUBox->EcuType = type;
    karvel::ChoiceECUBox->choiceRUN();
    return karvel::ECU;
}

TDiagnosisForm* Shown(TDiagnosisForm* w) {
    w->show();
    MainForm->hide();
    return w;
}

}  // namespace

// The adapter is pulled while the engine's first record is awaited; the
// failed writes that follow bring "ОШИБКА (011)" up during a plain read of
// the identification: the body probe at 0xA0, or with "ГАЗ" one of the
// engine's extra records. The user cancels with the box up: the read in
// flight has its grace, no more, and nothing after it is waited for or sent;
// the start button comes back and the box goes with the identification.
TEST_F(Stops, CancelOfTheIdentificationWhileABoxHoldsItsRead) {
    struct Case {
        const char* name;
        bool gaz;
        bool answers;
    } cases[] = {
        {"body probe, the box left up", false, false},
        {"engine record of ГАЗ, the box left up", true, false},
        {"engine record of ГАЗ, the boxes answered", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        KeepThePortThreadOnAHangUp();
        (c.gaz ? MainForm->RadioButton2 : MainForm->RadioButton1)->setChecked(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
        PortFolder ports;
        kline::KLineSim& sim = ports.Map(4, "unit 10\n81 -> C1 EF 8F\n1A 90 ->\n");
        ClickAsTheUser(MainForm->SpeedButton1);
        ASSERT_TRUE(karvel::DefineECUth.Running());
        ASSERT_TRUE(WaitUntil([&] { return CountFrames(sim, 0x10, {0x1A, 0x90}) == 1; }, 20000));
        ports.Unplug(4, sim);
        {
            User user([] { ClickAsTheUser(MainForm->SpeedButton6); }, c.answers);
            ASSERT_TRUE(WaitUntil([&] { return user.Stopped(); }, 30000)) << "no box";
            EXPECT_EQ(user.FirstCaption(), "ОШИБКА (011)");
            const bool ended = WaitUntil([] { return !karvel::DefineECUth.Running(); }, 30000);
            const int64_t took = plat::NowMs() - user.StopAt();
            EXPECT_TRUE(ended) << "the cancel did nothing";
            if (!c.answers) {
                EXPECT_GE(took, karvel::kFinishAfterStopMs);
            }
            EXPECT_LT(took, kWithinGraceMs) << "took " << took << " ms";
            EXPECT_EQ(user.BoxesAfterTheStop(), 0);
            if (!ended) {
                while (QMessageBox* box = ShownBox()) box->button(QMessageBox::Ok)->click();
                WaitUntil([] { return !karvel::DefineECUth.Running(); }, 60000);
            }
            EXPECT_TRUE(WaitUntil([] { return ShownBox() == nullptr; }, 3000))
                << "a box outlived its identification";
        }
        EXPECT_FALSE(MainForm->SpeedButton1->isHidden());
        EXPECT_TRUE(MainForm->SpeedButton6->isHidden());
        EXPECT_TRUE(MainForm->SpeedButton3->isEnabled());
        EXPECT_FALSE(COMPort.PortOpen());
        // Nothing was concluded of the units the identification did not reach.
        EXPECT_EQ(MainForm->Label19->text(), "");
        TearDown();
    }
}

// Port "AUTO": the search of a unit window goes over ports that open and
// never answer. The stop button, or closing the window, ends the search and
// the diagnosis within the grace of the probe in flight; the port setting
// stays "AUTO".
TEST_F(Stops, StopOrCloseDuringTheAdapterSearch) {
    constexpr int kDeadPorts = 16;
    struct Window {
        const char* name;
        std::function<TDiagnosisForm*()> open;
    } windows[] = {
        {"engine", [] { return Engine(9); }},
        {"PRIORA", [] { return Shown(karvel::EPPriora); }},
        {"airbag", [] { return Shown(karvel::PBForm); }},
    };
    for (const Window& win : windows) {
        for (const bool close : {false, true}) {
            SCOPED_TRACE(std::string(win.name) + (close ? ", closed" : ", stopped"));
            SetUp();
            OptionBox->ComboBox1->setCurrentIndex(0);   // "AUTO"
            PortFolder ports;
            std::vector<kline::KLineSim*> dead;
            for (int n = 1; n <= kDeadPorts; ++n) dead.push_back(&ports.Map(n, "silent\n"));
            TDiagnosisForm* w = win.open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
            ClickAsTheUser(w->SpeedButton1);
            // Stopped while the probe of COM2 waits for an echo that never comes.
            ASSERT_TRUE(WaitUntil([&] { return !SimFrames(*dead[1]).empty(); }, 20000));
            const int64_t t0 = plat::NowMs();
            if (close)
                w->windowHandle()->close();
            else
                ClickAsTheUser(w->SpeedButton2);
            const bool ended = WaitUntil(
                [&] { return !w->DiagnosisRunning() && !karvel::ScanPortth.Running() && w->isVisible() != close; },
                60000);
            const int64_t took = plat::NowMs() - t0;
            EXPECT_TRUE(ended);
            EXPECT_LT(took, kWithinGraceMs) << "took " << took << " ms";
            EXPECT_TRUE(w->SpeedButton1->isEnabled());
            EXPECT_FALSE(w->SpeedButton2->isEnabled());
            EXPECT_FALSE(COMPort.PortOpen());
            EXPECT_EQ(OptionBox->ComboBox1->currentText(), "AUTO");
            // No port was probed after the one under way at the stop.
            EXPECT_TRUE(SimFrames(*dead[2]).empty());
            EXPECT_TRUE(ShownBox() == nullptr);
            if (close) {
                EXPECT_TRUE(MainForm->isVisible());
            } else {
                w->close();
            }
            TearDown();
        }
    }
}

// Controller type 31 asks for the key up to eleven times. The stop ends the
// key exchange at its next request, whether the key requests go unanswered
// or the adapter was pulled and the user answers every box: nothing is said
// of the key and no box follows the one the user stopped at.
TEST_F(Stops, StopDuringTheKeyExchange) {
    const std::string unit = "unit 10\n81 -> C1 EF 8F\n82 -> C2\n3E 01 -> 7E 01\n27 01 -> 67 01 3C A5 0F 96\n";
    struct Case {
        const char* name;
        bool pulled;
    } cases[] = {
        {"key requests unanswered", false},
        {"adapter pulled, the boxes answered", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.pulled) KeepThePortThreadOnAHangUp();
        OptionBox->Edit2->setValue(1000);   // the request interval paces each request
        TDiagnosisForm* w = Engine(31);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        PortFolder ports;
        kline::KLineSim& sim = ports.Map(4, unit + "27 02 ->\n");
        ClickAsTheUser(w->SpeedButton1);
        std::unique_ptr<User> user;
        auto stop = [w] { ClickAsTheUser(w->SpeedButton2); };
        if (c.pulled) {
            ASSERT_TRUE(WaitUntil([&] { return CountFrames(sim, 0x10, {0x27, 0x01}) >= 1; }, 20000));
            ports.Unplug(4, sim);
            user = std::make_unique<User>(stop, true);
            ASSERT_TRUE(WaitUntil([&] { return user->Stopped(); }, 30000)) << "no box";
            EXPECT_EQ(user->FirstCaption(), "ОШИБКА (011)");
        } else {
            ASSERT_TRUE(WaitUntil([&] { return CountFrames(sim, 0x10, {0x27, 0x02}) >= 2; }, 20000));
            user = std::make_unique<User>(stop, true);
            stop();
        }
        const int64_t t0 = plat::NowMs();
        const int keysAtStop = CountFrames(sim, 0x10, {0x27, 0x02});
        const bool ended = WaitUntil([w] { return !w->DiagnosisRunning(); }, 60000);
        const int64_t took = plat::NowMs() - t0;
        EXPECT_TRUE(ended);
        EXPECT_LT(took, kWithinGraceMs) << "took " << took << " ms";
        EXPECT_EQ(user->BoxesAfterTheStop(), 0);
        if (!c.pulled) {
            EXPECT_LE(CountFrames(sim, 0x10, {0x27, 0x02}), keysAtStop + 1);
            EXPECT_TRUE(Got(sim, 0x10, {0x82}));
            EXPECT_EQ(w->StatusBar1->Text(1).toStdString(), "Диагностика закончена");
        }
        EXPECT_NE(w->StatusBar1->Text(1).toStdString(), "Неверный ключ");
        EXPECT_TRUE(w->SpeedButton1->isEnabled());
        EXPECT_FALSE(w->SpeedButton2->isEnabled());
        user.reset();
        w->close();
        TearDown();
    }
}
