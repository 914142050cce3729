// The equipment identification against a simulated car: the result area, the
// go-to buttons, "LOG\define.log" against a golden file, Esc, and "AUTO".
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <regex>
#include <sys/stat.h>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/choice.h"
#include <QTabWidget>
#include "karvel/modules/PB.h"
#include "karvel/modules/aps6form.h"
#include "karvel/body/epluks.h"
#include "platform/text/cp1251.h"
#include "platform/text/safefile.h"
#include "platform/ui/widgets.h"
#include "shell_fixture.h"
#include "tests/support/stuck_path.h"

using namespace shelltest;
using karvel::COMPort;
using karvel::MainForm;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

const std::string kDefineCar = std::string(KLINE_SCRIPTS) + "/define_car.txt";

class Identify : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        MainForm->show();
        MainForm->RadioButton1->setChecked(true);
    }
    void Start() {
        MainForm->SpeedButton1->click();
        ASSERT_TRUE(karvel::DefineECUth.Running());
    }
    bool Ended(int ms) { return WaitUntil([] { return !karvel::DefineECUth.Running(); }, ms); }
    static std::string Text(const QLabel* l) { return l->text().toStdString(); }
    fs::path LogPath() const { return Folder() / "LOG" / "define.log"; }
    void FindTheDemoCarAndDiagnoseItsEngine(const std::string& knobs);
};

// The measured wake-up times of the log vary from run to run.
std::string WithoutTimes(const std::string& log) {
    static const std::regex wake(R"(WakeUp: -?[0-9]+[.,][0-9]+ \(-?[0-9]+\))");
    return std::regex_replace(log, wake, "WakeUp: # (#)");
}

}  // namespace

TEST_F(Identify, ScriptedCarFillsTheResultArea) {
    PortFolder ports;
    kline::KLineSim& car = ports.MapFile(4, kDefineCar);
    Start();
    // While it runs: the cancel button in place of the start button, the
    // chooser, settings and research buttons greyed, the progress shown.
    WaitUntil([] { return MainForm->SpeedButton6->isVisible(); }, 2000);
    EXPECT_TRUE(MainForm->SpeedButton1->isHidden());
    EXPECT_FALSE(MainForm->SpeedButton2->isEnabled());
    EXPECT_FALSE(MainForm->SpeedButton3->isEnabled());
    EXPECT_FALSE(MainForm->SpeedButton5->isEnabled());
    EXPECT_TRUE(MainForm->ProgressBar1->isVisible());
    EXPECT_TRUE(MainForm->Label10->isVisible());
    ASSERT_TRUE(Ended(60000));

    struct Row {
        QLabel* label;
        const char* text;
    } rows[] = {
        {MainForm->Label9, "Лада Kalina"},
        {MainForm->Label16, "XTA21194080123456"},
        {MainForm->Label11, "Январь 7.2 EURO3 (Ителма)"},
        {MainForm->Label12, "2119-1411020-81"},
        {MainForm->Label14, "I218E04170"},
        {MainForm->Label17, "АПС6(4)"},
        {MainForm->Label29, "Не активирован"},
        {MainForm->Label18, "Калина ЛЮКС"},
        {MainForm->Label30, "11118-3"},
        {MainForm->Label19, "Отсутствует"},
        {MainForm->Label31, ""},
        {MainForm->Label20, "Отсутствует"},
        {MainForm->Label32, ""},
        {MainForm->Label21, "Отсутствует"},
        {MainForm->Label33, ""},
        {MainForm->Label22, "4 канала (2 ПБ)"},
        {MainForm->Label34, "1118-3824010-11"},
    };
    for (const Row& r : rows) EXPECT_EQ(Text(r.label), r.text) << r.label->objectName().toStdString();

    struct Mark {
        plat::ImageBox* yes;
        plat::ImageBox* no;
        bool found;
    } marks[] = {
        {MainForm->YesIMMO, MainForm->NoIMMO, true},  {MainForm->YesEL, MainForm->NoEL, true},
        {MainForm->YesSAUO, MainForm->NoSAUO, false}, {MainForm->YesEUR, MainForm->NoEUR, false},
        {MainForm->YesABS, MainForm->NoABS, false},   {MainForm->YesPB, MainForm->NoPB, true},
    };
    for (const Mark& m : marks) {
        EXPECT_EQ(m.yes->isVisible(), m.found) << m.yes->objectName().toStdString();
        EXPECT_EQ(m.no->isVisible(), !m.found) << m.no->objectName().toStdString();
    }
    struct Go {
        QToolButton* button;
        bool enabled;
    } goes[] = {
        {MainForm->SpeedButton7, true},  {MainForm->SpeedButton13, true},
        {MainForm->SpeedButton8, true},  {MainForm->SpeedButton9, false},
        {MainForm->SpeedButton10, false}, {MainForm->SpeedButton11, false},
        {MainForm->SpeedButton12, true},
    };
    for (const Go& g : goes)
        EXPECT_EQ(g.button->isEnabled(), g.enabled) << g.button->objectName().toStdString();

    // The end restores the tool bar and closes the port and the log.
    EXPECT_FALSE(MainForm->SpeedButton1->isHidden());
    EXPECT_TRUE(MainForm->SpeedButton6->isHidden());
    for (QToolButton* b : {MainForm->SpeedButton2, MainForm->SpeedButton3, MainForm->SpeedButton5})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(MainForm->ProgressBar1->isHidden());
    EXPECT_TRUE(MainForm->Label10->isHidden());
    EXPECT_EQ(MainForm->StatusBar1->Text(0).toStdString(), " Порт закрыт");
    EXPECT_EQ(MainForm->StatusBar1->Text(1).toStdString(), "");
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_FALSE(karvel::LogFile().IsOpen());
    EXPECT_TRUE(Boxes().Get().empty());

    // The Kalina LUX was asked for its identifier at 0xC0 after 0xA1 answered.
    EXPECT_TRUE(Got(car, 0x41, {0x81}));
    EXPECT_TRUE(Got(car, 0xA1, {0x82}));
    EXPECT_TRUE(Got(car, 0xC0, {0x1A, 0x91}));

    // "LOG\define.log" byte for byte (CP1251, CR LF), but the measured times.
    const std::string log = WithoutTimes(ReadFile(LogPath()));
    const fs::path golden = fs::path(TEST_DATA_DIR) / "define.log";
    if (getenv("KARVEL_UPDATE_GOLDEN")) {
        std::ofstream(golden, std::ios::binary) << log;
    }
    EXPECT_EQ(log, ReadFile(golden));

    if (const char* dir = getenv("KARVEL_SCREENSHOT_DIR"))
        MainForm->grab().save(QString::fromUtf8(dir) + "/karvel_identification.png");

    // The go-to buttons open the unit windows in place of the main window.
    struct Open {
        QToolButton* button;
        karvel::TUnitWindow* window;
    } opens[] = {
        {MainForm->SpeedButton8, karvel::EPLux},
        {MainForm->SpeedButton13, karvel::APS6},
        {MainForm->SpeedButton12, karvel::PBForm},
    };
    for (const Open& o : opens) {
        o.button->click();
        EXPECT_TRUE(o.window->isVisible()) << o.window->metaObject()->className();
        EXPECT_TRUE(MainForm->isHidden());
        o.window->close();
        EXPECT_TRUE(MainForm->isVisible());
    }
    // A text in no row of the engine table opens nothing.
    MainForm->SpeedButton7->click();
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_FALSE(karvel::ECU->isVisible());
}

// "LOG\define.log" is a fifo nobody reads, or a terminal whose output its
// user stopped with Ctrl+S: the identification runs without its log and Esc
// ends it, within seconds; the main window closes after. The fifo is refused
// at once; the terminal is waited for once, no longer than a save waits for a
// device, and told once on standard error. The path stays as it was.
TEST_F(Identify, ALogThatTakesNothingNeverHoldsTheIdentification) {
    const int limit = plat::kDeviceWriteLimitMs + 20000;
    for (const auto kind : {testsupport::StuckPath::Fifo, testsupport::StuckPath::StoppedTerminal}) {
        fs::remove(LogPath());
        testsupport::StuckPath stuck(kind, LogPath().string(), limit + 10000);
        SCOPED_TRACE(stuck.Name());
        ASSERT_TRUE(stuck.Ok());
        PortFolder ports;
        kline::KLineSim& car = ports.MapFile(4, kDefineCar);
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        QTest::mouseClick(MainForm->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return Got(car, 0x10, {0x1A, 0x90}); }, limit)) << "it did not go on";
        QTest::keyClick(MainForm, Qt::Key_Escape);
        EXPECT_TRUE(Ended(limit)) << "Esc did not end it";
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(stuck.Released()) << "the program waited on its log";
        EXPECT_LT(took, std::chrono::milliseconds(limit));
        EXPECT_EQ(Text(MainForm->Label11), "Январь 7.2 EURO3 (Ителма)");
        const std::string told = LogPath().string() + " записан не весь: устройство не принимает данные";
        size_t n = 0;
        for (size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1)) ++n;
        EXPECT_EQ(n, kind == testsupport::StuckPath::Fifo ? 0u : 1u) << err;
        struct stat st {};
        ASSERT_EQ(::lstat(LogPath().c_str(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode), kind == testsupport::StuckPath::Fifo);
        EXPECT_EQ(S_ISLNK(st.st_mode), kind == testsupport::StuckPath::StoppedTerminal);
    }
    fs::remove(LogPath());
}

TEST_F(Identify, EscEndsItAfterTheCurrentUnit) {
    PortFolder ports;
    kline::KLineSim& car = ports.MapFile(4, kDefineCar);
    MainForm->RadioButton2->setChecked(true);   // "ГАЗ": eight more engine records
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Got(car, 0x10, {0x1A, 0x90}); }, 10000));
    QTest::keyClick(MainForm, Qt::Key_Escape);
    ASSERT_TRUE(Ended(10000));
    // The engine step completed ...
    EXPECT_EQ(Text(MainForm->Label11), "Январь 7.2 EURO3 (Ителма)");
    EXPECT_EQ(Text(MainForm->Label29), "Не активирован");
    EXPECT_TRUE(Got(car, 0x10, {0x82}));
    const std::string log = ReadFile(LogPath());
    for (uint8_t lid : {0x80, 0x92, 0x93, 0x94, 0x95, 0x96, 0x98, 0x99}) {
        EXPECT_TRUE(Got(car, 0x10, {0x1A, lid})) << int(lid);
        char line[32];
        std::snprintf(line, sizeof line, "82 10 f1 1a %02x ", lid);
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
    // ... and nothing after it was probed.
    EXPECT_FALSE(Got(car, 0xC0, {0x81}));
    EXPECT_EQ(Text(MainForm->Label17), "");
    EXPECT_TRUE(MainForm->NoIMMO->isHidden());
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_FALSE(MainForm->SpeedButton1->isHidden());
    EXPECT_TRUE(MainForm->SpeedButton3->isEnabled());
    const std::string last = plat::Utf8ToCp1251("Запрос:\t81 10 f1 82 04 \r\nОтвет:\t81 f1 10 c2 44 \t\r\n\r\n");
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(Identify, AutoPortEndsWhenTheEngineDoesNotAnswerAt10) {
    // The adapter search of a diagnosis keeps a port only when the engine
    // controller answers at 0x10; this one answers at 0x11 only.
    PortFolder ports;
    kline::KLineSim& car = ports.Map(4, "unit 11\n81 -> C1 EF 8F\n1A 90 -> 5A 90 41\n");
    karvel::OptionBox->ComboBox1->setCurrentIndex(0);
    Start();
    ASSERT_TRUE(Ended(30000));
    for (const auto& f : SimFrames(car)) EXPECT_EQ(f[1], 0x10);
    EXPECT_EQ(Text(MainForm->Label11), "");
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_EQ(MainForm->StatusBar1->Text(0).toStdString(), COMPort.PortStatus());
    EXPECT_FALSE(MainForm->SpeedButton1->isHidden());
    EXPECT_TRUE(Boxes().Get().empty());
}

TEST_F(Identify, EscEndsAWakeupSweepOrAnAdapterSearchWithinASecond) {
    struct Case {
        const char* name;
        bool autoPort;
    } cases[] = {
        // A silent engine controller: three attempts of twelve tries each.
        {"wake-up sweep", false},
        // COM1 to COM3 without adapter before the one on COM4.
        {"adapter search", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        PortFolder ports;
        for (int n = 1; n <= 3 && c.autoPort; ++n) ports.Map(n, "silent\n");
        kline::KLineSim& car = ports.Map(4, "noanswer\n");
        karvel::OptionBox->Edit5->setValue(3);
        karvel::OptionBox->Edit1->setValue(5);
        karvel::OptionBox->ComboBox1->setCurrentIndex(c.autoPort ? 0 : 4);
        Start();
        if (c.autoPort)
            WaitUntil([] { return false; }, 500);
        else
            ASSERT_TRUE(WaitUntil([&] { return SimFrames(car).size() >= 2; }, 10000));
        // The try under way ends (its answer is awaited a second), no other
        // begins: counted on the unit's side, however busy the machine; the
        // time is loose, a busy machine may stretch the moments between.
        const size_t framesAtEsc = SimFrames(car).size();
        const int64_t t0 = plat::NowMs();
        QTest::keyClick(MainForm, Qt::Key_Escape);
        ASSERT_TRUE(Ended(30000));
        EXPECT_LT(plat::NowMs() - t0, 1000 + 1500);
        EXPECT_LE(SimFrames(car).size(), framesAtEsc + 1) << "a try began after Esc";
        // Nothing was concluded about the engine, nothing after it was probed;
        // the log keeps the wake-up tries that were made.
        EXPECT_EQ(Text(MainForm->Label11), "");
        for (const auto& f : SimFrames(car)) EXPECT_EQ(f[1], 0x10);
        const std::string log = ReadFile(LogPath());
        size_t wakeups = 0;
        for (size_t at = 0; (at = log.find("WakeUp: ", at)) != std::string::npos; ++at) ++wakeups;
        if (c.autoPort) {
            EXPECT_EQ(wakeups, 0u) << log;
        } else {
            EXPECT_GE(wakeups, 1u) << log;
            EXPECT_LE(wakeups, SimFrames(car).size()) << log;
        }
        EXPECT_EQ(log.find(plat::Utf8ToCp1251("Не удалось соединиться")), std::string::npos);
        EXPECT_FALSE(COMPort.PortOpen());
        EXPECT_EQ(karvel::OptionBox->ComboBox1->currentText(), c.autoPort ? "AUTO" : "COM4");
        EXPECT_FALSE(MainForm->SpeedButton1->isHidden());
        EXPECT_TRUE(MainForm->SpeedButton3->isEnabled());
        TearDown();
    }
}

// The car of `tools/run karvel --sim`, with the knob lines given ahead of it:
// every unit found, and a diagnosis in the engine window shows it idling.
void Identify::FindTheDemoCarAndDiagnoseItsEngine(const std::string& knobs) {
    PortFolder ports;
    ports.Map(4, knobs + ReadFile(fs::path(KLINE_SCRIPTS) / "car.txt"));
    Start();
    ASSERT_TRUE(Ended(60000));
    EXPECT_TRUE(Boxes().Get().empty());
    struct Row {
        QLabel* label;
        const char* text;
        plat::ImageBox* found;
    } rows[] = {
        {MainForm->Label11, "Январь 7.2 EURO2 (Ителма)", nullptr},
        {MainForm->Label9, "Лада Калина", nullptr},
        {MainForm->Label16, "XTA11183070123456", nullptr},
        {MainForm->Label29, "Активирован", nullptr},
        {MainForm->Label17, "АПС6(4)", MainForm->YesIMMO},
        {MainForm->Label18, "Калина ЛЮКС", MainForm->YesEL},
        {MainForm->Label30, "11118-3", nullptr},
        {MainForm->Label19, "Климат Panasonic", MainForm->YesSAUO},
        {MainForm->Label20, "ЭМУР (Калуга)", MainForm->YesEUR},
        {MainForm->Label21, "ABS8.0", MainForm->YesABS},
        {MainForm->Label22, "4 канала (2 ПБ)", MainForm->YesPB},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Text(r.label), r.text) << r.label->objectName().toStdString();
        if (r.found) {
            EXPECT_TRUE(r.found->isVisible()) << r.label->objectName().toStdString();
        }
    }
    for (QToolButton* b : {MainForm->SpeedButton7, MainForm->SpeedButton13, MainForm->SpeedButton8,
                           MainForm->SpeedButton10, MainForm->SpeedButton12})
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(MainForm->StatusBar1->Text(1).toStdString(), "");

    // The go-to button opens the engine window of its type; a diagnosis
    // there shows the car idling.
    QTest::mouseClick(MainForm->SpeedButton7, Qt::LeftButton);
    karvel::TECU* ecu = karvel::ECU;
    ASSERT_TRUE(ecu->isVisible());
    EXPECT_EQ(karvel::ChoiceECUBox->EcuType, 9);
    ecu->PageControl2->setCurrentIndex(0);
    QTest::keyClick(ecu, Qt::Key_F1);
    ASSERT_TRUE(ecu->DiagnosisRunning());
    auto cell = [ecu](plat::StringGrid* g, int row) { return g->Cell(1, row).toStdString(); };
    // Preset 1: idle flag, throttle, speed, idle speed, air per cycle,
    // regulator wanted, coolant.
    const std::vector<std::string> idle = {"да", "0", "880", "850", "85.00", "32", "90"};
    ASSERT_TRUE(WaitUntil([&] { return cell(ecu->StringGrid1, 2) == "880"; }, 15000))
        << ecu->StatusBar1->Text(1).toStdString();
    for (size_t row = 0; row < idle.size(); ++row)
        EXPECT_EQ(cell(ecu->StringGrid1, int(row)), idle[row]) << row;
    EXPECT_TRUE(WaitUntil([&] { return cell(ecu->StringGrid2, 3) == "14.182"; }, 5000));
    if (const char* dir = getenv("KARVEL_SCREENSHOT_DIR"))
        ecu->grab().save(QString::fromUtf8(dir) + "/karvel_demo_engine.png");
    QTest::mouseClick(ecu->SpeedButton2, Qt::LeftButton);   // "Закончить"
    EXPECT_TRUE(WaitUntil([ecu] { return !ecu->DiagnosisRunning(); }, 10000));
    ecu->close();
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_TRUE(Boxes().Get().empty());
}

TEST_F(Identify, DemoCarIsFoundWholeAndItsEngineShownAtIdle) {
    FindTheDemoCarAndDiagnoseItsEngine("");
}

// The wake-up byte's echo comes at once, the frame's 30 ms later (a USB
// adapter's latency, a busy machine's hand-over): every unit is still found,
// and the engine window still connects.
TEST_F(Identify, DemoCarIsFoundWholeWhenTheFramesEchoComesLate) {
    FindTheDemoCarAndDiagnoseItsEngine("echolate 30\n");
}

// An adapter that hands each frame's echo over only when the next is written,
// long after the port stopped waiting for it however late a busy machine let
// the port thread look: every try is one without an answer. What comes of a
// try after that (the echo's rest, the unit's answer) is that try's and is
// set aside, never read as the next try's echo: not one "ОШИБКА (022)" box.
TEST_F(Identify, AnEchoLaterThanTheTimeLimitRaisesNoBox) {
    PortFolder ports;
    kline::KLineSim& car = ports.Map(4, "echolate next\n" + ReadFile(fs::path(KLINE_SCRIPTS) / "car.txt"));
    Start();
    // Four tries, the late bytes of three of them come during the next.
    ASSERT_TRUE(WaitUntil([&] { return SimFrames(car).size() >= 4 || !Boxes().Get().empty(); }, 30000));
    QTest::keyClick(MainForm, Qt::Key_Escape);
    ASSERT_TRUE(Ended(30000));
    EXPECT_TRUE(Boxes().Get().empty()) << Boxes().Captions().front();
    // Every try a start: no late answer was taken for a unit's.
    for (const auto& f : SimFrames(car)) EXPECT_EQ(f[3], 0x81);
    EXPECT_EQ(Text(MainForm->Label11), "");
}
