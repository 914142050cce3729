// Each unit window: a stop ends the wake-up tries against a unit that does
// not answer at the next try; and when the adapter goes away under a running
// diagnosis, the port thread's error boxes come up one after another, and the
// user still stops the diagnosis with a real click on the window's stop button
// while a box is up, answers the boxes, and closes the window; or leaves the
// boxes up, and the diagnosis still ends within seconds.
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/unitwindow.h"
#include "shell_fixture.h"

using namespace shelltest;
using karvel::TDiagnosisForm;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Once a box is up, the user stops by a click on the stop button (or by Esc
// in the window).
User StopsBy(TDiagnosisForm* w, bool escKey, bool answers = true) {
    return User(
        [w, escKey] {
            if (escKey)
                QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
            else
                ClickAsTheUser(w->SpeedButton2);
        },
        answers);
}

class LinkBoxes : public RealBoxesTest {};

// The unit windows, each with the script of its simulated unit.
struct UnitCase {
    const char* name;
    const char* script;
    std::function<TDiagnosisForm*()> open;
    bool method2 = false;   // wake-up method 2
    bool escKey = false;    // stopped by the window's Esc key
};

TDiagnosisForm* Shown(TDiagnosisForm* w) {
    w->show();
    return w;
}

const std::vector<UnitCase>& UnitCases() {
    static const std::vector<UnitCase> cases = {
        // With link recovery and wake-up method 1 the port thread ends at the
        // first wake-up on the line that hung up; with method 2 it goes on.
        {"engine", "car.txt",
         [] {
             karvel::ChoiceECUBox->EcuType = 9;
             karvel::ChoiceECUBox->choiceRUN();
             return static_cast<TDiagnosisForm*>(karvel::ECU);
         },
         true, true},
        {"PRIORA", "priora.txt", [] { return Shown(karvel::EPPriora); }},
        {"Kalina NORMA", "norma.txt", [] { return Shown(karvel::EPNormaForm); }},
        {"Kalina LUX", "lux.txt", [] { return Shown(karvel::EPLux); }, false, true},
        {"АПС6", "aps6.txt", [] { return Shown(karvel::APS6); }},
        {"АПС6.1", "aps61.txt", [] { return Shown(karvel::APS61); }, false, true},
        {"ЭМУР", "emur_v0.txt", [] { return Shown(karvel::EMURForm); }, true},
        {"ЭМУР MANDO", "mando.txt", [] { return Shown(karvel::EMUR2Form); }, true, true},
        {"airbag", "pb.txt", [] { return Shown(karvel::PBForm); }, true},
    };
    return cases;
}

// Wake-up requests the simulated unit received.
int WakeUps(const kline::KLineSim& sim) {
    int n = 0;
    for (const auto& f : SimFrames(sim)) n += f.size() > 3 && f[3] == 0x81;
    return n;
}

// Runs the window's diagnosis until cond holds or the diagnosis ended by
// itself (the program gave up connecting): the program's own time-outs bound
// the wait, not a guess of how long a busy machine takes. The bound here only
// keeps a hung program from hanging the test.
bool WhileRunning(TDiagnosisForm* w, const std::function<bool()>& cond) {
    WaitUntil([&] { return cond() || !w->DiagnosisRunning(); }, 180000);
    return cond();
}

}  // namespace

TEST_F(LinkBoxes, StopAndCloseWhileTheAdapterErrorsAreShown) {
    for (const UnitCase& c : UnitCases()) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.method2) karvel::OptionBox->RadioButton2->setChecked(true);
        TDiagnosisForm* w = c.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

        // A unit that does not answer, with the longest wake-up sweep: the
        // stop ends the tries at the next one, and nothing more is sent.
        {
            PortFolder ports;
            kline::KLineSim& sim = ports.Map(4, "noanswer\n");
            karvel::OptionBox->Edit1->setValue(10);
            karvel::OptionBox->Edit5->setValue(100);
            ClickAsTheUser(w->SpeedButton1);
            ASSERT_TRUE(WhileRunning(w, [&] { return WakeUps(sim) >= 2; }));
            ClickAsTheUser(w->SpeedButton2);
            const int triesAtStop = WakeUps(sim);
            ASSERT_TRUE(WaitUntil([&] { return !w->DiagnosisRunning(); }, 15000)) << "the tries went on";
            EXPECT_LE(WakeUps(sim), triesAtStop + 1);
            EXPECT_EQ(SimFrames(sim).size(), size_t(WakeUps(sim)));   // no [82]
            EXPECT_TRUE(w->SpeedButton1->isEnabled());
            karvel::OptionBox->Edit1->setValue(0);
            karvel::OptionBox->Edit5->setValue(1);
        }

        // The adapter goes away under a running diagnosis.
        PortFolder ports;
        kline::KLineSim& sim = ports.MapFile(4, std::string(KLINE_SCRIPTS) + "/" + c.script);
        ClickAsTheUser(w->SpeedButton1);
        ASSERT_TRUE(WhileRunning(w, [&] { return karvel::COMPort.Connected == 1 && SimFrames(sim).size() >= 4; }))
            << "the unit did not connect";

        ports.Unplug(4, sim);
        {
            User user = StopsBy(w, c.escKey);
            ASSERT_TRUE(WaitUntil([&] { return user.Stopped(); }, 30000)) << "no box";
            EXPECT_EQ(user.FirstCaption().rfind("ОШИБКА (0", 0), 0u) << user.FirstCaption();
            const bool ended = WaitUntil([&] { return !w->DiagnosisRunning(); }, 20000);
            EXPECT_TRUE(ended) << "the stop button did not stop the diagnosis";
            if (!ended) {
                // Leave nothing running for the next case.
                w->SpeedButton2Click();
                WaitUntil([&] { return !w->DiagnosisRunning(); }, 30000);
            } else {
                EXPECT_LT(plat::NowMs() - user.StopAt(), 15000);
            }
        }
        EXPECT_TRUE(w->SpeedButton1->isEnabled());
        EXPECT_FALSE(w->SpeedButton2->isEnabled());
        w->close();
        EXPECT_FALSE(w->isVisible()) << "the window did not close at once";
        TearDown();
    }
}

// The user stops and never answers the port thread's boxes: whether the
// adapter went away during the wake-up tries or under the cycles, the window
// gives the exchange in flight its grace after the stop, no more, and nothing
// after it is waited for one by one: the diagnosis ends within seconds, the
// start button is enabled again and the box has gone with the diagnosis.
TEST_F(LinkBoxes, StopWithTheBoxesLeftUpEndsTheDiagnosisWithinSeconds) {
    enum class When { DuringTheTries, UnderTheCycles };
    for (const UnitCase& c : UnitCases()) {
        for (const When when : {When::DuringTheTries, When::UnderTheCycles}) {
            const bool tries = when == When::DuringTheTries;
            SCOPED_TRACE(std::string(c.name) + (tries ? ", during the tries" : ", under the cycles"));
            SetUp();
            // The tries: a unit that does not answer, the longest wake-up
            // sweep, wake-up method 2 (with it the port thread lives on after
            // the line hung up).
            if (c.method2 || tries) karvel::OptionBox->RadioButton2->setChecked(true);
            if (tries) {
                karvel::OptionBox->Edit1->setValue(10);
                karvel::OptionBox->Edit5->setValue(100);
            }
            TDiagnosisForm* w = c.open();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

            PortFolder ports;
            kline::KLineSim& sim = tries ? ports.Map(4, "noanswer\n")
                                         : ports.MapFile(4, std::string(KLINE_SCRIPTS) + "/" + c.script);
            ClickAsTheUser(w->SpeedButton1);
            // Pulled early in the sweep of the first attempt, so that its
            // failed writes raise "ОШИБКА (011)" before the next attempt.
            ASSERT_TRUE(WhileRunning(w, [&] {
                return tries ? WakeUps(sim) >= 2 : karvel::COMPort.Connected == 1 && SimFrames(sim).size() >= 4;
            })) << "the unit did not connect";
            ports.Unplug(4, sim);
            {
                User user = StopsBy(w, c.escKey, false);
                ASSERT_TRUE(WaitUntil([&] { return user.Stopped(); }, 30000)) << "no box";
                EXPECT_EQ(user.FirstCaption().rfind("ОШИБКА (0", 0), 0u) << user.FirstCaption();
                const bool ended = WaitUntil([&] { return !w->DiagnosisRunning(); }, 30000);
                const int64_t took = plat::NowMs() - user.StopAt();
                EXPECT_TRUE(ended) << "the diagnosis did not end with the box left up";
                // The exchange held by the box had its grace; one grace in
                // all, not one for every request left and the closing [82].
                EXPECT_GE(took, karvel::kFinishAfterStopMs);
                EXPECT_LT(took, 2 * karvel::kFinishAfterStopMs) << "took " << took << " ms";
                if (!ended) {
                    while (QMessageBox* box = ShownBox()) box->button(QMessageBox::Ok)->click();
                    WaitUntil([&] { return !w->DiagnosisRunning(); }, 30000);
                }
                EXPECT_TRUE(WaitUntil([] { return ShownBox() == nullptr; }, 3000)) << "a box outlived its diagnosis";
            }
            EXPECT_TRUE(w->SpeedButton1->isEnabled());
            EXPECT_FALSE(w->SpeedButton2->isEnabled());
            w->close();
            EXPECT_FALSE(w->isVisible());
            TearDown();
        }
    }
}
