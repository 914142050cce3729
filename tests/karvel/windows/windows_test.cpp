// Start-up, main window, settings dialog and unit windows of Karvel, run on
// the offscreen platform with a temporary program folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/KWP2000.h"
#include "karvel/shell/about.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "karvel/shell/option.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/test_support.h"
#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;
using namespace karvel;

namespace {

// One message box as the recording handler saw it; tests compare the caption and text with the
// program's exact wording, leading spaces and line breaks included.
struct Box {
    std::string caption, text;
};

// Shared by all tests: the windows are created once per process, as at start-up.
struct Shared {
    // Made fresh for the run and removed with everything in it by the environment's TearDown.
    fs::path folder;                 // the program folder of the run
    std::vector<std::string> order;  // class names in creation order
    // Appended by the message handler installed in WindowsEnvironment::SetUp, in the order the
    // boxes were raised; the fixture clears it before each test so only that test's boxes count.
    std::vector<Box> boxes;          // message boxes shown
};
// Created in WindowsEnvironment::SetUp and deleted in its TearDown, so it is valid only while
// tests run; the fixture and the message handler dereference it without a check.
Shared* gShared = nullptr;

// Registered as a global gtest environment, so SetUp runs once before the first test and TearDown
// once after the last: every test works on the same window objects and the same program folder,
// which is why the fixture must undo each test's changes.
class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gShared = new Shared;
        // A fresh temporary folder whose name starts with karvel_windows_; it serves as the
        // program folder for the whole run.
        gShared->folder = karveltest::NewProgramFolder("karvel_windows_", {"INI"});
        // The pictures and the display font that the build put beside the program.
        karveltest::CopyProgramFiles(gShared->folder, true, true);
        // The windows look up their pictures, font and option.cfg here, so the folder is set
        // before they are created.
        SetProgramFolder(gShared->folder.string());

        // Replaces the real message boxes: each box is recorded and answered Ok at once, so no
        // test ever blocks on a modal box, and tests read gShared->boxes to see what the user
        // would have been told.
        plat::SetMessageHandler([](const std::string& caption, const std::string& text,
                                   plat::MsgIcon, plat::MsgButtons) {
            gShared->boxes.push_back({caption, text});
            return plat::MsgAnswer::Ok;
        });
        // The callback runs for each window as it is created and records its class name;
        // StartUpCreatesEveryWindowOnceInOrder compares this list with the expected order.
        CreateWindows([](QWidget* w) { gShared->order.push_back(w->metaObject()->className()); });
    }
    void TearDown() override {
        DestroyWindows();
        // The recording handler writes through gShared, so it is cleared before gShared is deleted
        // and set to null below.
        plat::SetMessageHandler({});
        fs::remove_all(gShared->folder);
        delete gShared;
        gShared = nullptr;
    }
};
// Adding the environment from a namespace-scope initializer makes gtest run it without a custom
// main; gtest owns the environment object from here on.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

using karveltest::ReadBytes;
using karveltest::WriteBytes;

// Runs `action`, which may open a modal dialog; closes the dialog that opened
// and returns it (null when none opened).
QWidget* ModalOpenedBy(const std::function<void()>& action) {
    // A QPointer turns null if the dialog is deleted after it closes, so a widget that no longer
    // exists is never returned.
    QPointer<QWidget> seen;
    QTimer timer;
    // Polls every 5 ms; the timer fires inside the modal event loop that a dialog's exec runs
    // within action, which is the only way to reach the dialog while action is blocked in it.
    timer.setInterval(5);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // activeModalWidget is null until a modal dialog is up, so ticks before that, and actions
        // that open nothing, leave seen null.
        if (QWidget* m = QApplication::activeModalWidget()) {
            seen = m;
            // Closing ends the dialog's modal loop so action can return; should several dialogs
            // open in turn, only the last one seen is returned.
            m->close();
        }
    });
    timer.start();
    action();
    timer.stop();
    return seen.data();
}

// The nine unit windows; the main window, settings dialog, chooser, about box, KWP and IM windows
// are not among them, so ShownUnitWindow ignores those.
std::vector<TUnitWindow*> UnitWindows() {
    return {ECU, EPLux, APS61, APS6, EMUR2Form, EMURForm, PBForm, EPPriora, EPNormaForm};
}

// Each test starts with the main window shown, every unit window hidden, the
// settings dialog closed with its designed values and no "option.cfg".
class KarvelWindows : public ::testing::Test {
protected:
    // All tests share the same window objects, so each test starts by putting back the state any
    // earlier test may have left.
    void SetUp() override {
        // FailedSaveKeepsTheDialogOpenAndTheOldFile points the program folder below a regular
        // file, so it is reset first.
        SetProgramFolder(gShared->folder.string());
        for (TUnitWindow* w : UnitWindows()) w->hide();
        OptionBox->hide();
        // With no option.cfg, the show at the end of SetUp finds no settings file to load.
        fs::remove(OptionFile());
        MainForm->ProgramOptions = ProgramOptions{};
        // Cleared so a test can tell whether its own OK or show remembered settings.
        MainForm->SettingsRemembered = false;
        // BitBtn4Click puts the dialog controls back to their designed values.
        OptionBox->BitBtn4Click();
        // Tini's edit is set on its own; 25 is the value
        // WithoutFileTheDialogSelectsTheRememberedMethodTwo then expects as the designed one.
        OptionBox->Edit3->setText("25");
        // Hiding and showing again runs the main window's show handling anew: it resets the link
        // events, makes the folders and reads option.cfg, as MainWindowShowsItsLayoutAndPrepares
        // checks.
        MainForm->hide();
        MainForm->show();
        // Cleared last, so boxes raised by the show above are not counted against the test.
        gShared->boxes.clear();
    }
    void TearDown() override { SetProgramFolder(gShared->folder.string()); }

    // Always inside the shared folder, even while a test has pointed the program folder elsewhere.
    static fs::path OptionFile() { return gShared->folder / "option.cfg"; }

    // Opens the settings dialog without a modal loop.
    static void OpenSettings() { OptionBox->show(); }

    // Gives all five result labels the same text, so that only the label a test sets afterwards
    // can lead to a unit window.
    static void SetResults(const QString& text) {
        for (QLabel* l : {MainForm->Label11, MainForm->Label17, MainForm->Label18,
                          MainForm->Label20, MainForm->Label22})
            l->setText(text);
    }

    // Returns the one visible unit window, or null; if two are visible the test fails, and the
    // later one in UnitWindows order is returned.
    static TUnitWindow* ShownUnitWindow() {
        TUnitWindow* shown = nullptr;
        for (TUnitWindow* w : UnitWindows()) {
            if (w->Visible()) {
                EXPECT_EQ(shown, nullptr) << "two unit windows shown";
                shown = w;
            }
        }
        return shown;
    }
};

// ---- start-up ------------------------------------------------------------------

TEST_F(KarvelWindows, StartUpCreatesEveryWindowOnceInOrder) {
    // The order the creation callback must have seen: main window first, then settings dialog,
    // chooser, engine window and so on, down to the last body window.
    const std::vector<std::string> expected = {
        "karvel::TMainForm",  "karvel::TOptionBox",  "karvel::TChoiceECUBox", "karvel::TECU",
        "karvel::TAboutBox",  "karvel::TKWPForm",    "karvel::TEPLux",        "karvel::TAPS61",
        "karvel::TAPS6",      "karvel::TEMUR2Form",  "karvel::TEMURForm",     "karvel::TPBForm",
        "karvel::TIMForm",    "karvel::TEPPriora",   "karvel::TEPNormaForm"};
    EXPECT_EQ(gShared->order, expected);
    // In the same order as expected, so expected[i] names the class of globals[i]; a null global
    // stops the test at that entry.
    const QWidget* globals[] = {MainForm, OptionBox, ChoiceECUBox, ECU,       AboutBox,
                                KWPForm,  EPLux,     APS61,        APS6,      EMUR2Form,
                                EMURForm, PBForm,    IMForm,       EPPriora,  EPNormaForm};
    for (size_t i = 0; i < std::size(globals); ++i) {
        ASSERT_NE(globals[i], nullptr) << expected[i];
        EXPECT_EQ(globals[i]->metaObject()->className(), expected[i]);
    }
}

TEST_F(KarvelWindows, MainWindowShowsItsLayoutAndPrepares) {
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_EQ(MainForm->windowTitle(),
              QStringLiteral(" Karvel 1.3.5 - Диагностика автомобилей российского производства"));
    // 756 by 494 is also the size of the background picture checked below.
    EXPECT_EQ(MainForm->size(), QSize(756, 494));
    EXPECT_EQ(MainForm->StatusBar1->PanelCount(), 3);
    EXPECT_TRUE(MainForm->RadioButton1->isChecked());
    EXPECT_TRUE(MainForm->SpeedButton6->isHidden());
    EXPECT_TRUE(MainForm->Label10->isHidden());
    EXPECT_TRUE(MainForm->ProgressBar1->isHidden());
    for (QToolButton* b : {MainForm->SpeedButton7, MainForm->SpeedButton8, MainForm->SpeedButton9,
                           MainForm->SpeedButton10, MainForm->SpeedButton11,
                           MainForm->SpeedButton12, MainForm->SpeedButton13})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    for (plat::ImageBox* m : {MainForm->YesIMMO, MainForm->NoIMMO, MainForm->YesPB, MainForm->NoPB})
        EXPECT_TRUE(m->isHidden());
    // The scale is measured against a design 1024 pixels wide, e.g. a 1280-pixel screen gives 0.8.
    EXPECT_FLOAT_EQ(MainForm->DesignScaleX, 1024.0f / MainForm->ScreenWidth);

    // Every tool button shows its caption whole, within the window, one
    // beside the other; the cancel button in the start button's place.
    const QToolButton* bar[] = {MainForm->SpeedButton1, MainForm->SpeedButton6, MainForm->SpeedButton2,
                                MainForm->SpeedButton5, MainForm->SpeedButton3, MainForm->SpeedButton4};
    // Each button is at least as wide as its size hint, so its caption is not clipped, and its
    // right edge stays inside the window.
    for (const QToolButton* b : bar) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        EXPECT_LE(b->geometry().right(), MainForm->width()) << b->text().toStdString();
    }
    // The hidden cancel button takes exactly the start button's place, so these two overlap by
    // design.
    EXPECT_EQ(MainForm->SpeedButton6->geometry(), MainForm->SpeedButton1->geometry());
    // Starts at 2 because bar[0] and bar[1] share one place; from then on each button must end
    // left of where the next begins, e.g. bar[1] before bar[2], bar[4] before bar[5].
    for (size_t i = 2; i < std::size(bar); ++i)
        EXPECT_LT(bar[i - 1]->geometry().right(), bar[i]->geometry().left()) << i;

    // The pictures and the display font come from beside the program.
    EXPECT_EQ(MainForm->Background->Image().size(), QSize(756, 494));
    EXPECT_EQ(MainForm->YesEL->Image().size(), QSize(16, 16));
    EXPECT_EQ(MainForm->NoEL->Image().size(), QSize(16, 16));
    EXPECT_FALSE(MainForm->DisplayFontFamily.isEmpty());

    // Every show resets the link events, clears the tuning flag and makes the folders.
    fs::remove_all(gShared->folder / "LOG");
    // The events and the tuning flag are set first, so the show below has something to reset.
    LinkEvents().EvAnswerReady.Set();
    LinkEvents().EvPortSearchDone.Set();
    COMPort.InitTuning = 1;
    // Hiding then showing runs the show handling again; it also recreates the LOG folder removed
    // above.
    MainForm->hide();
    MainForm->show();
    EXPECT_FALSE(LinkEvents().EvAnswerReady.IsSet());
    EXPECT_FALSE(LinkEvents().EvPortSearchDone.IsSet());
    EXPECT_EQ(COMPort.InitTuning.load(), 0);
    EXPECT_TRUE(fs::is_directory(gShared->folder / "INI"));
    EXPECT_TRUE(fs::is_directory(gShared->folder / "LOG"));
}

// ---- option.cfg ----------------------------------------------------------------

TEST_F(KarvelWindows, DefaultsAndOkWriteTheFileByteForByte) {
    OpenSettings();
    // Changes three controls, then BitBtn4Click restores the designed values before OK, so the
    // file holds the defaults only.
    OptionBox->ComboBox1->setCurrentIndex(5);
    OptionBox->CheckBox1->setChecked(true);
    OptionBox->Edit2->setValue(750);
    OptionBox->BitBtn4Click();
    OptionBox->Button6Click();

    // The 40 bytes OK writes for the defaults, compared whole so that any change in field order,
    // width or byte order fails.
    const std::vector<uint8_t> expected = {
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8, 0x00,
        0x00, 0x00, 0x37, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(ReadBytes(OptionFile()), expected);
    EXPECT_FALSE(OptionBox->isVisible());
    // A save that succeeds raises no message box.
    EXPECT_TRUE(gShared->boxes.empty());
}

TEST_F(KarvelWindows, FileOfComTwelveAndMethodTwo) {
    OpenSettings();
    // Index n of the port list stands for COMn, index 0 for AUTO.
    OptionBox->ComboBox1->setCurrentIndex(12);
    OptionBox->RadioButton2->setChecked(true);
    OptionBox->Button6Click();

    const auto b = ReadBytes(OptionFile());
    ASSERT_EQ(b.size(), 40u);
    // Bytes 0 to 3 hold the port index 12, low byte first; bytes 32 to 35 hold the init method,
    // which is 0 when RadioButton2 is selected.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x0C, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 36), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(KarvelWindows, MainWindowShowLoadsTheFileIntoTheControls) {
    // The settings are written straight to the file with SaveOptionFile, bypassing the dialog, and
    // only the main window's show reads them in.
    ProgramOptions o;
    o.PortSetting = 5;
    o.InitCycle = 4;
    o.RequestInterval = 350;
    o.P3Interval = 100;
    o.Tini = 30;
    o.DtrOn = 1;
    o.RtsOn = 0;
    o.InitMethod = 0;
    o.ConnectAttempts = 7;
    ASSERT_EQ(SaveOptionFile(OptionFile(), o), OptionSaveStatus::Ok);

    MainForm->hide();
    MainForm->show();
    // ProgramOptions equals exactly what was saved, and the controls show it: PortSetting 5 as
    // COM5, DtrOn 1 checks CheckBox1, and InitMethod 0 selects RadioButton2 with its tuning button
    // BitBtn2 enabled.
    EXPECT_EQ(MainForm->ProgramOptions, o);
    EXPECT_EQ(OptionBox->ComboBox1->currentText(), "COM5");
    EXPECT_EQ(OptionBox->Edit1->text(), "4");
    EXPECT_EQ(OptionBox->UpDown1Position(), 4);
    EXPECT_EQ(OptionBox->Edit2->text(), "350");
    EXPECT_EQ(OptionBox->UpDown2Position(), 350);
    EXPECT_EQ(OptionBox->Edit4->text(), "100");
    EXPECT_EQ(OptionBox->UpDown3Position(), 100);
    EXPECT_EQ(OptionBox->Edit3->text(), "30");
    EXPECT_TRUE(OptionBox->CheckBox1->isChecked());
    EXPECT_FALSE(OptionBox->CheckBox2->isChecked());
    EXPECT_TRUE(OptionBox->RadioButton2->isChecked());
    EXPECT_TRUE(OptionBox->BitBtn2->isEnabled());
    EXPECT_EQ(OptionBox->Edit5->text(), "7");
    EXPECT_EQ(OptionBox->UpDown4Position(), 7);

    // Opening the dialog keeps them.
    OpenSettings();
    // Showing the dialog does not put the designed values back over those loaded at show.
    EXPECT_EQ(OptionBox->ComboBox1->currentIndex(), 5);
    EXPECT_TRUE(OptionBox->RadioButton2->isChecked());
    // Enabled because the port is not AUTO; AutoDisablesCycleAndAttempts shows the opposite.
    EXPECT_TRUE(OptionBox->Edit1->isEnabled());
}

// Each case saves values the controls cannot hold, then checks what the controls and the
// Options().Get() snapshot show after the main window's show.
TEST_F(KarvelWindows, ValuesOutsideTheControlsAreBroughtIntoRange) {
    struct Case {
        ProgramOptions o;
        const char* port;
        int initCycle, interval, p3, attempts;
        const char* tini;
    };
    auto with = [](int port, int cycle, int interval, int p3, int attempts, int32_t tini) {
        ProgramOptions o;
        o.PortSetting = port;
        o.InitCycle = cycle;
        o.RequestInterval = interval;
        o.P3Interval = p3;
        o.ConnectAttempts = attempts;
        o.Tini = tini;
        return o;
    };
    // The first row shows the upper ends: port 33 falls back to AUTO, cycle 11 to 10, interval
    // 5000 to 1000, P3 2000 to 1000, attempts 0 up to 1 and Tini 3000 to 1000. The second shows
    // the lower ends: cycle -3 to 0, interval 50 to 100, P3 0 to 55, attempts 500 down to 100,
    // Tini -5 to 1. The last two rows show values at the ends that are kept as they are, except
    // INT32_MAX.
    const Case cases[] = {
        {with(33, 11, 5000, 2000, 0, 3000), "AUTO", 10, 1000, 1000, 1, "1000"},
        {with(-1, -3, 50, 0, 500, -5), "AUTO", 0, 100, 55, 100, "1"},
        {with(32, 10, 1000, 55, 100, 1000), "COM32", 10, 1000, 55, 100, "1000"},
        {with(1, 0, 100, 55, 1, INT32_MAX), "COM1", 0, 100, 55, 1, "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        ASSERT_EQ(SaveOptionFile(OptionFile(), c.o), OptionSaveStatus::Ok);
        MainForm->hide();
        MainForm->show();
        EXPECT_EQ(OptionBox->ComboBox1->currentText(), c.port);
        EXPECT_EQ(OptionBox->UpDown1Position(), c.initCycle);
        EXPECT_EQ(OptionBox->UpDown2Position(), c.interval);
        EXPECT_EQ(OptionBox->UpDown3Position(), c.p3);
        EXPECT_EQ(OptionBox->UpDown4Position(), c.attempts);
        EXPECT_EQ(OptionBox->Edit3->text().toStdString(), c.tini);
        // The snapshot carries the values after they were brought into range, not the ones in the
        // file.
        EXPECT_EQ(Options().Get().portText, c.port);
        EXPECT_EQ(Options().Get().tiniText, c.tini);
    }
}

TEST_F(KarvelWindows, WithoutFileTheDialogSelectsTheRememberedMethodTwo) {
    // A run that has read no settings file remembers nothing: method 0.
    MainForm->ProgramOptions = NothingRemembered();
    // An absent file and a file of 12 zero bytes, shorter than the 40 a save writes, must both be
    // taken as no settings.
    const std::vector<std::vector<uint8_t>> files = {{}, std::vector<uint8_t>(12, 0x00)};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "missing" : "12 bytes");
        fs::remove(OptionFile());
        if (i == 1) WriteBytes(OptionFile(), files[i]);
        MainForm->hide();
        MainForm->show();
        // The short file is not partly read: ProgramOptions stays exactly NothingRemembered.
        EXPECT_EQ(MainForm->ProgramOptions, NothingRemembered());
        EXPECT_FALSE(MainForm->SettingsRemembered);

        // The designed values, but method 2 with its tuning button.
        OpenSettings();
        EXPECT_TRUE(OptionBox->RadioButton2->isChecked());
        EXPECT_TRUE(OptionBox->BitBtn2->isEnabled());
        EXPECT_EQ(OptionBox->ComboBox1->currentText(), "AUTO");
        EXPECT_EQ(OptionBox->UpDown1Position(), 1);
        EXPECT_EQ(OptionBox->UpDown2Position(), 200);
        EXPECT_EQ(OptionBox->UpDown3Position(), 55);
        EXPECT_EQ(OptionBox->UpDown4Position(), 3);
        EXPECT_EQ(OptionBox->Edit3->text(), "25");
        // BitBtn1Click closes the dialog without saving.
        OptionBox->BitBtn1Click();
    }
    // OK stores method 0.
    fs::remove(OptionFile());
    OpenSettings();
    // OK with the RadioButton2 the dialog selected writes method 0 into bytes 32 to 35.
    OptionBox->Button6Click();
    const auto b = ReadBytes(OptionFile());
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 32, b.begin() + 36), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(KarvelWindows, FailedSaveKeepsTheDialogOpenAndTheOldFile) {
    // No folder can be made below a regular file.
    WriteBytes(gShared->folder / "plain", {1});
    // The folder sub cannot be made below the regular file plain, so OK has no folder to write
    // option.cfg into.
    SetProgramFolder((gShared->folder / "plain" / "sub").string());
    OpenSettings();
    OptionBox->Button6Click();
    ASSERT_EQ(gShared->boxes.size(), 1u);
    EXPECT_EQ(gShared->boxes[0].caption, "ОШИБКА");
    EXPECT_EQ(gShared->boxes[0].text,
              " Невозможно создать файл\n " + (gShared->folder / "plain" / "sub" / "option.cfg").string() +
                  ": папка не найдена");
    // A failed save keeps the dialog open and leaves nothing remembered.
    EXPECT_TRUE(OptionBox->isVisible());
    EXPECT_FALSE(MainForm->SettingsRemembered);

    // Writes that fail (a file size limit stops root too): the old file stays whole.
    SetProgramFolder(gShared->folder.string());
    const std::vector<uint8_t> old(40, 0x11);
    WriteBytes(OptionFile(), old);
    gShared->boxes.clear();
    {
        // While limit is in scope, no write of this process may make a file larger than 8 bytes,
        // fewer than the 40 of option.cfg, so the save fails partway; the limit ends at the
        // closing brace.
        testsupport::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        OptionBox->Button6Click();
    }
    ASSERT_EQ(gShared->boxes.size(), 1u);
    EXPECT_EQ(gShared->boxes[0].caption, "ОШИБКА");
    EXPECT_EQ(gShared->boxes[0].text, " Невозможно сохранить данные в файл\n " + OptionFile().string() +
                                          ": файл больше, чем система разрешает записать");
    EXPECT_TRUE(OptionBox->isVisible());
    // The 40 bytes of 0x11 are still there: a failed save neither truncates nor partly overwrites
    // the old file.
    EXPECT_EQ(ReadBytes(OptionFile()), old);
}

// An "option.cfg" that is no file (a fifo, itself or at the end of a link, a
// folder) is never waited for: the main window comes up with nothing
// remembered, the user is told why once (a box after the show, a line on
// standard error), and the path stays as it is; OK in the settings dialog,
// which the user asked for, tells why it cannot save there.
TEST_F(KarvelWindows, OptionFileThatIsNoFileIsToldAndLeftAsItIs) {
    const std::string path = OptionFile().string();
    // symlink_status does not follow links, so for a link the link itself is compared, showing the
    // path was not replaced by anything.
    const auto kind = [](const fs::path& p) { return fs::symlink_status(p).type(); };
    for (const karveltest::NotAFile& c : karveltest::NotAFileCases()) {
        SCOPED_TRACE(c.name);
        MainForm->hide();
        // Each case turns option.cfg into something that is not a regular file while the window is
        // hidden, so the next show meets it.
        ASSERT_TRUE(c.setup(OptionFile()));
        const auto before = kind(OptionFile());
        gShared->boxes.clear();
        // StderrOf captures standard error while the show runs; processEvents runs inside the
        // capture so the box raised after the show is counted here.
        const std::string err = karveltest::StderrOf([] {
            MainForm->show();
            QCoreApplication::processEvents();
        });
        EXPECT_TRUE(MainForm->isVisible());
        EXPECT_FALSE(MainForm->SettingsRemembered);
        ASSERT_EQ(gShared->boxes.size(), 1u);
        EXPECT_EQ(gShared->boxes[0].caption, "ОШИБКА");
        EXPECT_EQ(gShared->boxes[0].text, " Невозможно прочитать файл\n " + path + ": " + c.reason +
                                              "\n Настройки из него не взяты");
        EXPECT_NE(err.find("karvel: " + path + " не прочитан: " + c.reason + "\n"), std::string::npos) << err;
        // Told once: the next show says nothing more.
        MainForm->hide();
        MainForm->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(gShared->boxes.size(), 1u);

        OpenSettings();
        OptionBox->Button6Click();
        ASSERT_EQ(gShared->boxes.size(), 2u);
        // The save error gives the same reason as the read error.
        EXPECT_EQ(gShared->boxes[1].text, " Невозможно сохранить данные в файл\n " + path + ": " + c.reason);
        OptionBox->BitBtn1Click();
        // After cancel the path is still of the same kind: neither the show nor OK replaced it.
        EXPECT_EQ(kind(OptionFile()), before);
        // Gone, it is nothing to tell any more: a later fifo is told again.
        fs::remove(OptionFile());
        // Also removes a pipe entry in the folder if one exists, so the next case starts without
        // it.
        fs::remove(gShared->folder / "pipe");
        MainForm->hide();
        MainForm->show();
        QCoreApplication::processEvents();
        // No new box: a missing file is simply nothing remembered.
        EXPECT_EQ(gShared->boxes.size(), 2u);
    }
}

TEST_F(KarvelWindows, TiniThatIsNoWholeNumberIsRefused) {
    OpenSettings();
    // Not a number, or outside 1 to 1000 ms.
    for (const char* text : {"", "2,5", "abc", "99999999999", "0", "-5", "1001", "3000", "2147483647"}) {
        SCOPED_TRACE(text);
        gShared->boxes.clear();
        OptionBox->Edit3->setText(text);
        OptionBox->Button6Click();
        // Each refused value raises exactly one input error box naming TiniL/TiniH, keeps the
        // dialog open and writes no file.
        ASSERT_EQ(gShared->boxes.size(), 1u);
        EXPECT_EQ(gShared->boxes[0].caption, "ОШИБКА ВВОДА");
        EXPECT_NE(gShared->boxes[0].text.find("TiniL/TiniH"), std::string::npos);
        EXPECT_TRUE(OptionBox->isVisible());
        EXPECT_FALSE(fs::exists(OptionFile()));
    }
    // Both ends of the range, 1 and 1000, are accepted.
    for (int tini : {1, 1000, 31}) {
        OpenSettings();
        // Spaces around the number are ignored, e.g. " 31 " stores Tini 31.
        OptionBox->Edit3->setText(" " + QString::number(tini) + " ");
        OptionBox->Button6Click();
        EXPECT_FALSE(OptionBox->isVisible());
        EXPECT_EQ(MainForm->ProgramOptions.Tini, tini);
    }
}

TEST_F(KarvelWindows, CancelRestoresTheIntervalButKeepsDtr) {
    OpenSettings();
    OptionBox->Button6Click();   // remembered: interval 200, DTR clear
    OpenSettings();
    OptionBox->Edit2->setValue(500);
    OptionBox->CheckBox1->setChecked(true);
    // Cancel puts the interval back to the remembered 200 but leaves DTR as checked; the snapshot
    // follows the controls, so it shows both.
    OptionBox->BitBtn1Click();
    EXPECT_FALSE(OptionBox->isVisible());
    EXPECT_EQ(OptionBox->UpDown2Position(), 200);
    EXPECT_EQ(OptionBox->Edit2->text(), "200");
    EXPECT_TRUE(OptionBox->CheckBox1->isChecked());
    EXPECT_EQ(Options().Get().requestIntervalPos, 200);
    EXPECT_TRUE(Options().Get().dtr);
}

TEST_F(KarvelWindows, DefaultsWithoutOkChangeNoFile) {
    // A file with interval 900 is written directly; no show follows, so the window never reads it.
    ASSERT_EQ(SaveOptionFile(OptionFile(), [] {
                  ProgramOptions o;
                  o.RequestInterval = 900;
                  return o;
              }()),
              OptionSaveStatus::Ok);
    const auto before = ReadBytes(OptionFile());
    OpenSettings();
    OptionBox->BitBtn4Click();
    OptionBox->BitBtn1Click();
    EXPECT_EQ(ReadBytes(OptionFile()), before);
    // Still the 200 of the fixture's reset, not the file's 900: neither the defaults button nor
    // cancel reads or writes the file.
    EXPECT_EQ(MainForm->ProgramOptions.RequestInterval, 200);
}

TEST_F(KarvelWindows, AutoDisablesCycleAndAttempts) {
    OpenSettings();
    // With a COM port the init cycle and attempts edits are enabled; index 0, AUTO, disables both.
    OptionBox->ComboBox1->setCurrentIndex(3);
    EXPECT_TRUE(OptionBox->Edit1->isEnabled());
    EXPECT_TRUE(OptionBox->Edit5->isEnabled());
    OptionBox->ComboBox1->setCurrentIndex(0);
    EXPECT_FALSE(OptionBox->Edit1->isEnabled());
    EXPECT_FALSE(OptionBox->Edit5->isEnabled());

    // RadioButton2 enables the tuning button BitBtn2, RadioButton1 disables it again.
    OptionBox->RadioButton2->setChecked(true);
    EXPECT_TRUE(OptionBox->BitBtn2->isEnabled());
    OptionBox->RadioButton1->setChecked(true);
    EXPECT_FALSE(OptionBox->BitBtn2->isEnabled());
}

TEST_F(KarvelWindows, SnapshotFollowsEveryControl) {
    OpenSettings();
    OptionBox->ComboBox1->setCurrentIndex(3);
    OptionBox->Edit1->setValue(6);
    OptionBox->Edit2->setValue(450);
    OptionBox->Edit4->setValue(80);
    OptionBox->Edit5->setValue(9);
    OptionBox->Edit3->setText("31");
    OptionBox->CheckBox1->setChecked(true);
    OptionBox->CheckBox2->setChecked(true);
    OptionBox->RadioButton2->setChecked(true);
    // Options().Get() returns a copy of the controls' state, so each setter above must have
    // updated what it copies.
    OptionControls c = Options().Get();
    EXPECT_EQ(c.portIndex, 3);
    EXPECT_EQ(c.portText, "COM3");
    // Not set here: the baud text shown is 10400.
    EXPECT_EQ(c.baudText, "10400");
    EXPECT_EQ(c.initCyclePos, 6);
    EXPECT_EQ(c.initCycleText, "6");
    EXPECT_EQ(c.requestIntervalPos, 450);
    EXPECT_EQ(c.requestIntervalText, "450");
    EXPECT_EQ(c.p3Pos, 80);
    EXPECT_EQ(c.p3Text, "80");
    EXPECT_EQ(c.attemptsPos, 9);
    EXPECT_EQ(c.attemptsText, "9");
    EXPECT_EQ(c.tiniText, "31");
    EXPECT_TRUE(c.dtr);
    EXPECT_TRUE(c.rts);
    // False because RadioButton2 is selected.
    EXPECT_FALSE(c.method1);

    // Typing into an edit reaches the copy as well.
    OptionBox->Edit2->selectAll();
    // keyClicks sends real key events into the selected text, replacing 450 with 730; both the
    // text and the position follow.
    QTest::keyClicks(OptionBox->Edit2, "730");
    c = Options().Get();
    EXPECT_EQ(c.requestIntervalText, "730");
    EXPECT_EQ(c.requestIntervalPos, 730);
}

// ---- go-to buttons and result labels ------------------------------------------

TEST_F(KarvelWindows, EngineTextsOpenTheEngineWindowWithTheirCode) {
    // Each text as Label11 may show it, with the engine code it selects; several texts share a
    // code, e.g. both 7.2 texts give 9. Matching is letter by letter: some texts mix Latin and
    // Cyrillic letters that look alike, and UnknownEngineTextsDoNothing shows that the other
    // spellings do not match.
    const struct {
        const char* text;
        int code;
    } table[] = {
        {"М1.5.4 R83", 1},
        {"М1.5.4 EURO2", 2},
        {"MP7.0 R83", 3},
        {"MP7.0 EURO2", 4},
        {"Bosch 7.9.7 EURO2", 5},
        {"Bosch 7.9.7 EURO3", 6},
        {"Bosch 7.9.7 EURO4", 6},
        {"Bosch ME17.9.7", 10},
        {"Январь 5 R83", 7},
        {"Январь 5 EURO2", 8},
        {"Январь 7.2 EURO2 (Ителма)", 9},
        {"Январь 7.2 EURO2 (АВТЭЛ)", 9},
        {"VS5.1 R83 (Ителма)", 11},
        {"VS5.1 EURO2 (Ителма)", 12},
        {"M73 EURO3 (Ителма)", 13},
        {"M73 EURO3 (АВТЭЛ)", 13},
        {"M74 (Ителма)", 14},
        {"ME17.9.7 GAZ/UAZ", 33},
        {"Mикас 11ЕТ", 32},
        {"Mикас 11МТ", 31},
        {"Mикас 11 EURO3", 30},
    };
    // Guards the table against lost or added rows: 21 of them.
    ASSERT_EQ(std::size(table), 21u);
    for (const auto& row : table) {
        SCOPED_TRACE(row.text);
        // Reset to 0 so that a row leaving the code untouched would fail.
        ChoiceECUBox->EcuType = 0;
        MainForm->Label11->setText(QString::fromUtf8(row.text));
        // Called directly, so it acts although SpeedButton7 is disabled at start-up.
        MainForm->SpeedButton7Click();
        EXPECT_EQ(ChoiceECUBox->EcuType.load(), row.code);
        EXPECT_EQ(ShownUnitWindow(), ECU);
        EXPECT_FALSE(MainForm->isVisible());
        // Closing the engine window brings the main window back.
        ECU->close();
        EXPECT_TRUE(MainForm->isVisible());
    }
}

TEST_F(KarvelWindows, UnknownEngineTextsDoNothing) {
    // Unknown, and the look-alikes with the other alphabet's letters.
    for (const char* text : {"Январь 4 R83", "M1.5.4 R83", "Микас 11ЕТ", "Mикас 11ET", "",
                             "Bosch ME17.9.7 "}) {
        SCOPED_TRACE(text);
        // 99 is a marker: an unknown text must leave EcuType exactly as it was.
        ChoiceECUBox->EcuType = 99;
        MainForm->Label11->setText(QString::fromUtf8(text));
        MainForm->Label11DblClick();
        EXPECT_EQ(ChoiceECUBox->EcuType.load(), 99);
        EXPECT_EQ(ShownUnitWindow(), nullptr);
        EXPECT_TRUE(MainForm->isVisible());
    }
    // The marker is cleared so later tests do not see 99.
    ChoiceECUBox->EcuType = 0;
}

TEST_F(KarvelWindows, EquipmentResultsOpenTheirUnitWindows) {
    struct Case {
        QLabel* label;
        const char* text;
        plat::ImageBox* found;   // shown before the click, or null
        TUnitWindow* expected;   // null: nothing opens
    };
    // Among the rows, the text Отсутствует opens nothing for Label17 and Label18 but the EMUR and
    // PB windows for Label20 and Label22, and an empty label opens those two only while the YesEUR
    // or YesPB picture is shown.
    const Case cases[] = {
        {MainForm->Label17, "АПС6.1", nullptr, APS61},
        {MainForm->Label17, "АПС6(4)", nullptr, APS6},
        {MainForm->Label17, "АПС PRIORA", nullptr, nullptr},
        {MainForm->Label17, "Отсутствует", nullptr, nullptr},
        {MainForm->Label18, "Калина ЛЮКС", nullptr, EPLux},
        {MainForm->Label18, "Калина НОРМА", nullptr, EPNormaForm},
        {MainForm->Label18, "PRIORA", nullptr, EPPriora},
        {MainForm->Label18, "Отсутствует", nullptr, nullptr},
        {MainForm->Label20, "ЭМУР MANDO (Корея)", nullptr, EMUR2Form},
        {MainForm->Label20, "Отсутствует", nullptr, EMURForm},
        {MainForm->Label20, "", MainForm->YesEUR, EMURForm},
        {MainForm->Label20, "", nullptr, nullptr},
        {MainForm->Label22, "Отсутствует", nullptr, PBForm},
        {MainForm->Label22, "", MainForm->YesPB, PBForm},
        {MainForm->Label22, "", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label->objectName().toStdString() + " \"" + c.text + "\"");
        // Clears all labels and hides both pictures, so only this row's state counts.
        SetResults({});
        MainForm->YesEUR->hide();
        MainForm->YesPB->hide();
        if (c.found) c.found->show();
        c.label->setText(QString::fromUtf8(c.text));
        // A real double click on the label runs the row's handler.
        QTest::mouseDClick(c.label, Qt::LeftButton);
        EXPECT_EQ(ShownUnitWindow(), c.expected);
        // The main window hides exactly when a unit window opens.
        EXPECT_EQ(MainForm->isVisible(), c.expected == nullptr);
        if (c.expected) c.expected->close();
        EXPECT_TRUE(MainForm->isVisible());
    }
    MainForm->YesEUR->hide();
    MainForm->YesPB->hide();
    SetResults({});
}

TEST_F(KarvelWindows, GoToButtonsActOnlyOnceEnabled) {
    MainForm->Label18->setText("PRIORA");
    // A mouse click on the disabled button does nothing; once enabled, the same click opens the
    // window named by Label18's text.
    QTest::mouseClick(MainForm->SpeedButton8, Qt::LeftButton);
    EXPECT_EQ(ShownUnitWindow(), nullptr);
    MainForm->SpeedButton8->setEnabled(true);
    QTest::mouseClick(MainForm->SpeedButton8, Qt::LeftButton);
    EXPECT_EQ(ShownUnitWindow(), EPPriora);
    EPPriora->close();
    // The disabled state start-up left is put back for later tests.
    MainForm->SpeedButton8->setEnabled(false);
    MainForm->Label18->clear();
}

TEST_F(KarvelWindows, ChooserRunsTheChosenUnit) {
    // Codes 1, 14, 29 and 33 open the engine window; 15 to 19 and 24 to 26 their own unit windows;
    // 0, 20, 28 and 34 open nothing and leave the main window shown.
    const struct {
        int code;
        TUnitWindow* window;
    } table[] = {{1, ECU},        {14, ECU},          {29, ECU},          {33, ECU},
                 {15, APS6},      {16, APS61},        {17, EPPriora},     {18, EPNormaForm},
                 {19, EPLux},     {24, EMURForm},     {25, EMUR2Form},    {26, PBForm},
                 {0, nullptr},    {20, nullptr},      {28, nullptr},      {34, nullptr}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.code);
        ChoiceECUBox->EcuType = row.code;
        ChoiceECUBox->choiceRUN();
        EXPECT_EQ(ShownUnitWindow(), row.window);
        EXPECT_EQ(MainForm->isVisible(), row.window == nullptr);
        if (row.window) row.window->close();
    }
    // Every showing of the chooser starts with no unit chosen.
    ChoiceECUBox->EcuType = 17;
    // exec runs the chooser modally; ModalOpenedBy closes it, and with no unit chosen no unit
    // window opens.
    EXPECT_EQ(ModalOpenedBy([] { ChoiceECUBox->exec(); }), ChoiceECUBox);
    EXPECT_EQ(ChoiceECUBox->EcuType.load(), 0);
    EXPECT_EQ(ShownUnitWindow(), nullptr);
    EXPECT_TRUE(MainForm->isVisible());
}

// ---- unit windows --------------------------------------------------------------

TEST_F(KarvelWindows, ClosingAUnitWindowShowsTheMainWindowAgain) {
    const QRect screen = MainForm->screen()->geometry();
    for (TUnitWindow* w : UnitWindows()) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_FALSE(w->Visible());
        EXPECT_FALSE(w->windowTitle().isEmpty());
        // Wherever the main window was, it comes back in the middle of the screen.
        MainForm->move(screen.topLeft());
        w->Show();
        MainForm->hide();
        EXPECT_TRUE(w->Visible());
        // The main window's show rereads "option.cfg".
        ProgramOptions o;
        o.ConnectAttempts = 42;
        // Saved while the unit window is open, so attempts 42 reaches the dialog only if closing
        // the unit shows the main window and that show rereads the file.
        ASSERT_EQ(SaveOptionFile(OptionFile(), o), OptionSaveStatus::Ok);
        w->close();
        EXPECT_FALSE(w->Visible());
        EXPECT_TRUE(MainForm->isVisible());
        const QRect frame = MainForm->frameGeometry();
        // Centred within one pixel: the gap on the left equals the gap on the right, e.g. on a
        // 1024-wide screen a 780-wide frame starts at 122 and ends at 901, leaving 122 pixels on
        // either side.
        EXPECT_LE(std::abs(frame.left() - screen.left() - (screen.right() - frame.right())), 1) << frame.left();
        EXPECT_LE(std::abs(frame.top() - screen.top() - (screen.bottom() - frame.bottom())), 1) << frame.top();
        EXPECT_EQ(OptionBox->UpDown4Position(), 42);
        // Removed so the next window's turn starts without a file.
        fs::remove(OptionFile());
    }
}

// ---- keys ----------------------------------------------------------------------

TEST_F(KarvelWindows, FunctionKeysOpenTheirDialogs) {
    const struct {
        Qt::Key key;
        QWidget* dialog;
    } table[] = {{Qt::Key_F2, ChoiceECUBox},
                 {Qt::Key_F3, KWPForm},
                 {Qt::Key_F4, OptionBox},
                 {Qt::Key_F5, AboutBox}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.dialog->objectName().toStdString());
        // ModalOpenedBy closes each dialog again, so the next key starts with none open.
        EXPECT_EQ(ModalOpenedBy([&] { QTest::keyClick(MainForm, row.key); }), row.dialog);
        EXPECT_TRUE(MainForm->isVisible());
    }
}

TEST_F(KarvelWindows, KeysWithModifiersAndKeysOfGreyedButtonsDoNothing) {
    for (Qt::KeyboardModifiers m :
         {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::AltModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)}) {
        for (Qt::Key key : {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5}) {
            if (m == Qt::AltModifier && key == Qt::Key_F4) continue;   // closes the window
            // FormKeyDown returns true for keys it swallows, so modified function keys are
            // consumed and open nothing.
            EXPECT_TRUE(MainForm->FormKeyDown(key, m));
            EXPECT_EQ(ModalOpenedBy([&] { QTest::keyClick(MainForm, key, m); }), nullptr);
        }
    }
    // Plain keys are swallowed too, so no control of the window sees them.
    EXPECT_TRUE(MainForm->FormKeyDown(Qt::Key_A, Qt::NoModifier));
    EXPECT_TRUE(MainForm->FormKeyDown(Qt::Key_Space, Qt::NoModifier));

    // With SpeedButton2 and SpeedButton3 greyed, F2 and F4 open no dialog.
    MainForm->SpeedButton2->setEnabled(false);
    MainForm->SpeedButton3->setEnabled(false);
    EXPECT_EQ(ModalOpenedBy([] { QTest::keyClick(MainForm, Qt::Key_F2); }), nullptr);
    EXPECT_EQ(ModalOpenedBy([] { QTest::keyClick(MainForm, Qt::Key_F4); }), nullptr);
    // Re-enabled because later tests expect the keys to work.
    MainForm->SpeedButton2->setEnabled(true);
    MainForm->SpeedButton3->setEnabled(true);
}

TEST_F(KarvelWindows, AltF4ClosesTheMainWindow) {
    // FormKeyDown returns false for Alt+F4, so the key is passed on and closes the window.
    EXPECT_FALSE(MainForm->FormKeyDown(Qt::Key_F4, Qt::AltModifier));
    QSignalSpy closed(MainForm, &TMainForm::Closed);
    QTest::keyClick(MainForm, Qt::Key_F4, Qt::AltModifier);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(MainForm->isVisible());
    // Shown again, since later tests expect the main window visible.
    MainForm->show();
}

}  // namespace
