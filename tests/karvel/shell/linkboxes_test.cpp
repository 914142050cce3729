// Each unit window: a stop ends the wake-up tries against a unit that does
// not answer at the next try; and when the adapter goes away under a running
// diagnosis, the port thread's error boxes come up one after another, and the
// user still stops the diagnosis with a real click on the window's stop button
// while a box is up, answers the boxes, and closes the window.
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

// A click as the window system delivers it: a window that a modal box blocks
// does not get it.
void ClickAsTheUser(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      target->mapTo(top, target->rect().center()));
}

QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The user at the screen, looking every 20 ms (also while a box runs a loop
// of its own): once a box is up, a click on the stop button (or Esc in the
// window); after that, OK on every box.
class User {
public:
    // escKey: the stop by the window's Esc key instead of the button.
    User(TDiagnosisForm* w, bool escKey) : w_(w), escKey_(escKey) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(20);
    }
    bool StopClicked() const { return stopAt_ != 0; }
    int64_t StopAt() const { return stopAt_; }
    int Answered() const { return answered_; }
    std::string FirstCaption() const { return caption_; }

private:
    void Look() {
        QMessageBox* box = ShownBox();
        if (!box) return;
        if (!StopClicked()) {
            caption_ = box->windowTitle().toStdString();
            if (escKey_)
                QTest::keyClick(w_->windowHandle(), Qt::Key_Escape);
            else
                ClickAsTheUser(w_->SpeedButton2);
            stopAt_ = plat::NowMs();
            return;
        }
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ClickAsTheUser(ok);
            ++answered_;
        }
    }
    TDiagnosisForm* w_;
    bool escKey_;
    QTimer timer_;
    int64_t stopAt_ = 0;
    int answered_ = 0;
    std::string caption_;
};

class LinkBoxes : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        plat::SetMessageHandler({});   // the real boxes
    }
    void TearDown() override {
        while (QMessageBox* box = ShownBox()) box->button(QMessageBox::Ok)->click();
        Boxes().Install();
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(LinkBoxes, StopAndCloseWhileTheAdapterErrorsAreShown) {
    struct Case {
        const char* name;
        const char* script;
        std::function<TDiagnosisForm*()> open;
        bool method2 = false;   // wake-up method 2
        bool escKey = false;    // stopped by the window's Esc key
    };
    auto shown = [](TDiagnosisForm* w) {
        w->show();
        return w;
    };
    const Case cases[] = {
        // With link recovery and wake-up method 1 the port thread ends at the
        // first wake-up on the line that hung up; with method 2 it goes on.
        {"engine", "car.txt",
         [] {
             karvel::ChoiceECUBox->EcuType = 9;
             karvel::ChoiceECUBox->choiceRUN();
             return static_cast<TDiagnosisForm*>(karvel::ECU);
         },
         true, true},
        {"PRIORA", "priora.txt", [&] { return shown(karvel::EPPriora); }},
        {"Kalina NORMA", "norma.txt", [&] { return shown(karvel::EPNormaForm); }},
        {"Kalina LUX", "lux.txt", [&] { return shown(karvel::EPLux); }, false, true},
        {"АПС6", "aps6.txt", [&] { return shown(karvel::APS6); }},
        {"АПС6.1", "aps61.txt", [&] { return shown(karvel::APS61); }, false, true},
        {"ЭМУР", "emur_v0.txt", [&] { return shown(karvel::EMURForm); }, true},
        {"ЭМУР MANDO", "mando.txt", [&] { return shown(karvel::EMUR2Form); }, true, true},
        {"airbag", "pb.txt", [&] { return shown(karvel::PBForm); }, true},
    };
    auto wakeUps = [](const kline::KLineSim& sim) {
        int n = 0;
        for (const auto& f : SimFrames(sim)) n += f.size() > 3 && f[3] == 0x81;
        return n;
    };
    for (const Case& c : cases) {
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
            ASSERT_TRUE(WaitUntil([&] { return wakeUps(sim) >= 2; }, 20000));
            ClickAsTheUser(w->SpeedButton2);
            const int triesAtStop = wakeUps(sim);
            ASSERT_TRUE(WaitUntil([&] { return !w->DiagnosisRunning(); }, 15000)) << "the tries went on";
            EXPECT_LE(wakeUps(sim), triesAtStop + 1);
            EXPECT_EQ(SimFrames(sim).size(), size_t(wakeUps(sim)));   // no [82]
            EXPECT_TRUE(w->SpeedButton1->isEnabled());
            karvel::OptionBox->Edit1->setValue(0);
            karvel::OptionBox->Edit5->setValue(1);
        }

        // The adapter goes away under a running diagnosis.
        PortFolder ports;
        kline::KLineSim& sim = ports.MapFile(4, std::string(KLINE_SCRIPTS) + "/" + c.script);
        ClickAsTheUser(w->SpeedButton1);
        ASSERT_TRUE(WaitUntil([&] { return karvel::COMPort.Connected == 1 && SimFrames(sim).size() >= 4; }, 20000));

        ports.Unplug(4, sim);
        {
            User user(w, c.escKey);
            ASSERT_TRUE(WaitUntil([&] { return user.StopClicked(); }, 30000)) << "no box";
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
