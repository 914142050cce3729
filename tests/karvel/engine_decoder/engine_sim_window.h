// Set-up of the engine-window tests against the simulated adapter: a program
// folder with the windows created once per test program, recorded message
// boxes, and a simulated adapter on COM4 answering by one of the unit scripts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/choice.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace enginewin {

namespace fs = std::filesystem;

inline fs::path gFolder;
inline karveltest::BoxRecorder gBoxes;

// The windows of the program in a fresh program folder; texts with ','.
class WindowsEnvironment : public ::testing::Environment {
public:
    explicit WindowsEnvironment(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override {
        gFolder = karveltest::NewProgramFolder(prefix_, {"INI", "LOG", "comports"});
        karveltest::CopyProgramFiles(gFolder, true, false);
        karvel::SetProgramFolder(gFolder.string());
        plat::SetDecimalSeparator(',');
        gBoxes.Install();
        karvel::CreateWindows();
    }
    void TearDown() override {
        karvel::DestroyWindows();
        plat::SetMessageHandler({});
        plat::SetDecimalSeparator(0);
        fs::remove_all(gFolder);
    }

private:
    std::string prefix_;
};

inline std::string Text(const QString& s) { return s.toStdString(); }

// A simulated adapter with one script on COM4, 50 ms between requests.
class SimAdapter {
public:
    void Start(const std::string& script) {
        karvel::OptionControls opt;
        opt.portIndex = 3;
        opt.portText = "COM4";
        opt.p3Pos = 5;
        opt.p3Text = "5";
        opt.requestIntervalPos = 50;
        opt.requestIntervalText = "50";
        karvel::Options().Set(opt);
        sim = std::make_unique<kline::KLineSim>();
        sim->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/" + script);
        sim->MapAs((gFolder / "comports").string(), "COM4");
        setenv("COMPORT_DIR", (gFolder / "comports").c_str(), 1);
        karvel::COMPort.WakeupOffset = 0;
    }
    // Ends a running diagnosis and closes the engine window.
    void Stop() {
        using karvel::ECU;
        if (ECU->DiagnosisRunning()) {
            QTest::mouseClick(ECU->SpeedButton2, Qt::LeftButton);
            EXPECT_TRUE(QTest::qWaitFor([] { return !ECU->DiagnosisRunning(); }, 15000));
        }
        ECU->close();
        EXPECT_TRUE(QTest::qWaitFor([] { return !ECU->isVisible(); }, 5000));
        ECU->LayoutStorageActive = false;
        sim.reset();
        unsetenv("COMPORT_DIR");
    }
    std::unique_ptr<kline::KLineSim> sim;
};

// The engine window configured for a type by choiceRUN, at 1366 x 768.
inline void OpenEngineWindow(int type) {
    using karvel::ECU;
    karvel::ChoiceECUBox->EcuType = type;
    karvel::ChoiceECUBox->choiceRUN();
    ASSERT_TRUE(ECU->isVisible());
    ECU->showNormal();
    ECU->resize(1366, 768);
    QApplication::processEvents();
}

// Preset n (1 to 9) of a set choice, chosen with the arrow keys from item 0.
inline void ChoosePreset(QComboBox* box, int n) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 1; i < n; ++i) QTest::keyClick(box, Qt::Key_Down);
    ASSERT_EQ(box->currentIndex(), n - 1);
}

// A tab of the engine window, chosen by a click on its tab.
inline void ClickTab(int tab) {
    QTabBar* tabs = karvel::ECU->PageControl2->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    ASSERT_EQ(karvel::ECU->ShownTab(), tab);
}

}  // namespace enginewin
