// The run of the program as a whole: its windows made as at start-up, the
// message loop, and its end when the main window is closed the way the window
// system closes it, whatever other windows are shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"
#include "vexlor/Program.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit4.h"
#include "vexlor/Unit5.h"
#include "vexlor_fixture.h"

using namespace vexlor;

namespace {

class ProgramTest : public vexlortest::TempDirTest {
protected:
    ProgramTest() : TempDirTest("program") {}

    // The program runs in dir_ (its "Config.ini" lies there); message boxes answer Ok
    // and are kept as "caption|text".
    void SetUp() override {
        TempDirTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        plat::SetMessageHandler([this](const std::string& c, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
            boxes_.push_back(c + "|" + t);
            // The box comes while the windows are still there.
            windowsAtBox_ = fmMain != nullptr;
            return plat::MsgAnswer::Ok;
        });
    }
    void TearDown() override {
        plat::SetMessageHandler(nullptr);
        ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
        TempDirTest::TearDown();
    }

    struct Run {
        int code = -1;
        bool ended = false;    // the program ended by itself
        int64_t endMs = -1;    // from the close of the main window to the end of the run
    };
    // Runs the program; `shown` runs once the main window is up and opens the
    // other windows; then the main window is closed through its platform
    // window, as a click on its title bar's close button does.
    Run RunAndClose(const std::function<void()>& shown) {
        Run r;
        int64_t closedAt = -1;
        QTimer start;
        start.setSingleShot(true);
        QObject::connect(&start, &QTimer::timeout, [&] {
            TfmMain* main = fmMain;
            ASSERT_NE(main, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
            shown();
            QCoreApplication::processEvents();
            closedAt = plat::NowMs();
            main->windowHandle()->close();
        });
        // A run that does not end is ended here, and counts as a failure.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        bool timedOut = false;
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        start.start(0);
        watchdog.start(8000);
        r.code = RunProgram();
        r.endMs = closedAt < 0 ? -1 : plat::NowMs() - closedAt;
        watchdog.stop();
        r.ended = !timedOut;
        return r;
    }

    std::string oldCwd_;
    std::vector<std::string> boxes_;
    bool windowsAtBox_ = false;
};

void ShowChart(int i) { fmMain->CheckListBox1->item(i)->setCheckState(Qt::Checked); }

}  // namespace

// The chart and table windows only hide when they are closed; closing the main
// window still ends the program, after its close work (the settings saved).
TEST_F(ProgramTest, ClosingTheMainWindowEndsTheProgramWhateverElseIsShown) {
    struct Case {
        const char* name;
        std::vector<int> charts;
        bool table;
        QToolButton* TfmMain::*dialog;   // the settings dialog or the About box, opened last
    } cases[] = {
        {"nothing else", {}, false, nullptr},
        {"one chart", {4}, false, nullptr},
        {"two charts", {0, 7}, false, nullptr},
        {"a chart and the table", {3}, true, nullptr},
        {"five charts and the table", {0, 2, 5, 9, 15}, true, nullptr},
        {"two charts, the table and the settings dialog", {1, 6}, true, &TfmMain::SpeedButton1},
        {"a chart and the About box", {8}, false, &TfmMain::SpeedButton2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("Config.ini");
        std::vector<bool> visible;
        const Run r = RunAndClose([&] {
            fmMain->TabControl1->setCurrentIndex(kTabCharts);
            for (int i : c.charts) ShowChart(i);
            if (c.table) QTest::mouseClick(fmMain->RzButton3, Qt::LeftButton);   // "Просмотр таблицы"
            for (int i : c.charts) visible.push_back(fmMain->Charts[i]->isVisible());
            if (c.table) visible.push_back(Form5->isVisible());
            if (c.dialog) {
                QTest::mouseClick(fmMain->*c.dialog, Qt::LeftButton);
                visible.push_back(!fmMain->isEnabled());   // the dialog holds the main window
            }
        });
        EXPECT_EQ(visible, std::vector<bool>(c.charts.size() + (c.table ? 1 : 0) + (c.dialog ? 1 : 0), true));
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.code, 0);
        EXPECT_GE(r.endMs, 0);
        EXPECT_LT(r.endMs, 5000);   // loosely: at once on an idle machine
        EXPECT_EQ(fmMain, nullptr);
        EXPECT_NE(vexlortest::ReadFile(dir_ + "/Config.ini").find("ComPort = 0\r\n"), std::string::npos);
        EXPECT_TRUE(boxes_.empty());
    }
}

// "Config.ini" that cannot be written when the program ends is told, with the
// reason, in a box while the windows are still there, and in a line on
// standard error; a folder at the path keeps no settings, and the text says
// none stayed in it.
TEST_F(ProgramTest, SettingsThatCannotBeSavedAtTheEndAreTold) {
    const std::string path = dir_ + "/Config.ini";
    testing::internal::CaptureStderr();
    const Run r = RunAndClose([&] {
        ShowChart(1);
        // Read at the start, a folder by the end: not a file that can be replaced.
        std::remove(path.c_str());
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ended);
    const std::string text = "Не удалось сохранить файл " + path + ": это папка, а не файл";
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], "Vexlor v1.17|" + text);
    EXPECT_TRUE(windowsAtBox_);
    EXPECT_NE(err.find("Vexlor v1.17: " + text + "\n"), std::string::npos) << err;
}
