// The adapter going away while a task of the shell waits for the port thread:
// the simulated adapter closes its pseudo-terminal, the port thread ends at
// its next wake-up, and every task must end within moments, say so, and leave
// its window and the main window usable.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include "karvel/shell/KWP2000.h"
#include "platform/text/cp1251.h"
#include "platform/ui/widgets.h"
#include "shell_fixture.h"

using namespace shelltest;
using karvel::COMPort;
using karvel::KWPForm;
using karvel::MainForm;
using karvel::OptionBox;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

const std::string kDefineCar = std::string(KLINE_SCRIPTS) + "/define_car.txt";
// The adapter echoes; no unit answers.
const char kEchoOnly[] = "noanswer\n";

bool MainWindowIdle() {
    return !MainForm->SpeedButton1->isHidden() && MainForm->SpeedButton6->isHidden() &&
           MainForm->SpeedButton2->isEnabled() && MainForm->SpeedButton3->isEnabled() &&
           MainForm->SpeedButton5->isEnabled();
}

size_t Count(const kline::KLineSim& sim, uint8_t target, const std::vector<uint8_t>& data) {
    size_t n = 0;
    for (const auto& f : SimFrames(sim))
        n += f.size() == data.size() + 4 && f[1] == target &&
             std::equal(data.begin(), data.end(), f.begin() + 3);
    return n;
}

class LinkLoss : public ShellTest {
protected:
    void TearDown() override {
        KWPForm->hide();
        ShellTest::TearDown();
    }
};

}  // namespace

TEST_F(LinkLoss, EveryTaskEndsWhenTheAdapterGoesAway) {
    const std::string lost = karvel::kLinkLostText;
    struct Case {
        const char* name;
        std::string script;   // a file name, or the script itself
        std::function<void()> start;
        // The adapter goes away once it has received `count` frames like this.
        uint8_t target;
        std::vector<uint8_t> data;
        size_t count;
        std::function<bool()> running;
        std::function<void()> check;
    } cases[] = {
        {"identification",
         kDefineCar,
         [] { MainForm->SpeedButton1->click(); },
         0x10,
         {0x21, 0xA0},
         1,
         [] { return karvel::DefineECUth.Running(); },
         [&] {
             // What was found before stays; the loss is said in the status
             // bar and in the log.
             EXPECT_EQ(MainForm->Label11->text().toStdString(), "Январь 7.2 EURO3 (Ителма)");
             EXPECT_EQ(MainForm->StatusBar1->Text(1).toStdString(), lost);
             EXPECT_EQ(MainForm->StatusBar1->Text(0).toStdString(), " Порт закрыт");
             const std::string log =
                 plat::Cp1251ToUtf8(ReadFile(Folder() / "LOG" / "define.log"));
             EXPECT_NE(log.find(lost.substr(1) + " \r\n\r\n"), std::string::npos) << log;
         }},
        // The adapter echoed the probe: the search tries three more wake-ups.
        {"adapter search of the identification",
         kEchoOnly,
         [] {
             OptionBox->ComboBox1->setCurrentIndex(0);
             MainForm->SpeedButton1->click();
         },
         0x10,
         {0x81},
         2,
         [] { return karvel::DefineECUth.Running(); },
         [] {
             // The port that went away is passed over: no adapter found.
             EXPECT_EQ(MainForm->Label11->text().toStdString(), "");
             EXPECT_EQ(MainForm->StatusBar1->Text(0).toStdString(), COMPort.PortStatus());
             EXPECT_EQ(OptionBox->ComboBox1->currentText(), "AUTO");
         }},
        // A wake-up sweep of four tries before the request.
        {"research tool",
         kEchoOnly,
         [] {
             OptionBox->Edit1->setValue(1);   // a sweep of four tries
             KWPForm->show();
             KWPForm->MemoClear();
             KWPForm->Edit1->setText("10");
             KWPForm->Edit2->setText("2101");
             KWPForm->Edit3->clear();
             KWPForm->CheckBox2->setChecked(true);
             KWPForm->CheckBox3->setChecked(false);
             KWPForm->Button1->click();
         },
         0x10,
         {0x81},
         2,
         [] { return karvel::Researchth.Running(); },
         [&] {
             const QStringList lines = KWPForm->MemoLines();
             ASSERT_FALSE(lines.isEmpty());
             EXPECT_EQ(lines.back().toStdString(), lost.substr(1));
             EXPECT_TRUE(KWPForm->Button1->isEnabled());
             EXPECT_TRUE(KWPForm->Button3->isEnabled());
         }},
        {"wake-up tuning",
         kEchoOnly,
         [] {
             OptionBox->show();
             OptionBox->RadioButton2->setChecked(true);
             OptionBox->BitBtn2->click();
         },
         0x10,
         {0x81},
         1,
         [] { return karvel::InitParamth.Running(); },
         [] {
             const auto boxes = Boxes().Get();
             ASSERT_FALSE(boxes.empty());
             EXPECT_EQ(boxes.back().caption, "ВНИМАНИЕ!");
             EXPECT_TRUE(OptionBox->Button6->isEnabled());
             EXPECT_FALSE(OptionBox->BitBtn2->isHidden());
             EXPECT_EQ(OptionBox->Edit3->text(), "25");
             OptionBox->hide();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortFolder ports;
        kline::KLineSim& sim = c.script.find('/') != std::string::npos ? ports.MapFile(4, c.script)
                                                                       : ports.Map(4, c.script);
        c.start();
        ASSERT_TRUE(c.running());
        ASSERT_TRUE(WaitUntil([&] { return Count(sim, c.target, c.data) >= c.count; }, 20000));
        ports.Unplug(4, sim);
        const int64_t t0 = plat::NowMs();
        ASSERT_TRUE(WaitUntil([&] { return !c.running(); }, 8000)) << "still waiting";
        EXPECT_LT(plat::NowMs() - t0, 8000);
        EXPECT_FALSE(COMPort.PortOpen());
        EXPECT_TRUE(karvel::COMPort.LinkLost());
        EXPECT_TRUE(MainWindowIdle());
        c.check();
        TearDown();
    }
}
