// Shared set-up of the shell tests: the windows created once per process in a
// temporary program folder, recorded message boxes, a port folder with the
// simulated adapter, and waits that keep the user-interface thread running.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/defineECU_Thread.h"
#include "karvel/shell/intparam.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "karvel/shell/option.h"
#include "karvel/shell/research.h"
#include "karvel/shell/scan.h"
#include "karvel/shell/scanPort.h"
#include "platform/serial/serial.h"
#include "platform/sys/timing.h"
#include "platform/text/logwriter.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace shelltest {

namespace fs = std::filesystem;

using karveltest::Box;
using karveltest::BoxRecorder;

inline BoxRecorder& Boxes() {
    static BoxRecorder r;
    return r;
}

inline fs::path& Folder() {
    static fs::path f;
    return f;
}

// The windows are created once per process, as at start-up.
class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Folder() = karveltest::NewProgramFolder("karvel_shell_", {"LOG"});
        karveltest::CopyProgramFiles(Folder(), false, false);
        karvel::SetProgramFolder(Folder().string());
        Boxes().Install();
        karvel::CreateWindows();
        karvel::MainForm->show();
    }
    void TearDown() override {
        plat::Thread::WaitAllEnded(5000);
        karvel::DestroyWindows();
        plat::SetMessageHandler({});
        fs::remove_all(Folder());
    }
};

// Runs the user-interface thread until cond holds; false after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) {
    const int64_t end = plat::NowMs() + timeoutMs;
    while (!cond()) {
        if (plat::NowMs() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        plat::DrainUiQueue();
        plat::SleepMs(2);
    }
    return true;
}

// A click as the window system delivers it: a window that a modal box blocks
// does not get it.
inline void ClickAsTheUser(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      target->mapTo(top, target->rect().center()));
}

// The message box shown now, if any.
inline QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The user at the screen, looking every 20 ms (also while a box runs a loop
// of its own): once a box is up, the stop (a real click or key); after that,
// OK on every box, or (answers false) on none.
class User {
public:
    User(std::function<void()> stop, bool answers) : stop_(std::move(stop)), answers_(answers) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(20);
    }
    bool Stopped() const { return stopAt_ != 0; }
    // Taken just before the stop: the stop request, and every time the
    // program counts from it, cannot come earlier.
    int64_t StopAt() const { return stopAt_; }
    std::string FirstCaption() const { return caption_; }
    int Answered() const { return answered_; }
    // Boxes that came up after the one the user stopped at.
    int BoxesAfterTheStop() const { return later_; }

private:
    void Look() {
        QMessageBox* box = ShownBox();
        if (!box) return;
        if (!Stopped()) {
            caption_ = box->windowTitle().toStdString();
            seen_ = box;
            stopAt_ = plat::NowMs();
            stop_();
            return;
        }
        if (box != seen_) {
            ++later_;
            seen_ = box;
        }
        if (!answers_) return;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ClickAsTheUser(ok);
            ++answered_;
            seen_ = nullptr;   // whatever comes next is another box
        }
    }
    std::function<void()> stop_;
    bool answers_;
    QTimer timer_;
    QPointer<QMessageBox> seen_;
    int64_t stopAt_ = 0;
    int answered_ = 0;
    int later_ = 0;
    std::string caption_;
};

inline bool NoTaskRunning() {
    return !karvel::ScanPortth.Running() && !karvel::InitParamth.Running() &&
           !karvel::DefineECUth.Running() && !karvel::Researchth.Running() &&
           !karvel::ScanAddrth.Running();
}

inline std::string ReadFile(const fs::path& p) {
    return karveltest::ReadFileText(p);
}

// A port folder: COM1..COM32 point nowhere (so no real device of the machine
// is probed) until a simulated adapter is mapped in their place.
class PortFolder {
public:
    PortFolder() {
        path_ = Folder() / "comports";
        fs::remove_all(path_);
        fs::create_directories(path_);
        for (int n = 1; n <= 32; ++n)
            fs::create_symlink("/nonexistent/karvel-test-port", path_ / ("COM" + std::to_string(n)));
        setenv("COMPORT_DIR", path_.c_str(), 1);
    }
    ~PortFolder() {
        sims_.clear();
        unsetenv("COMPORT_DIR");
        fs::remove_all(path_);
    }
    // A simulated adapter on COMn, with the script text given.
    kline::KLineSim& Map(int n, const std::string& script) {
        auto sim = std::make_unique<kline::KLineSim>();
        sim->LoadScriptText(script);
        sim->MapAs(path_.string(), "COM" + std::to_string(n));
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }
    kline::KLineSim& MapFile(int n, const std::string& scriptFile) {
        auto sim = std::make_unique<kline::KLineSim>();
        sim->LoadScriptFile(scriptFile);
        sim->MapAs(path_.string(), "COM" + std::to_string(n));
        sims_.push_back(std::move(sim));
        return *sims_.back();
    }
    // The adapter of COMn goes away: it closes its pseudo-terminal (the line
    // hangs up under the program), and COMn points nowhere again.
    void Unplug(int n, kline::KLineSim& sim) {
        sim.Stop();
        const fs::path link = path_ / ("COM" + std::to_string(n));
        fs::remove(link);
        fs::create_symlink("/nonexistent/karvel-test-port", link);
    }
private:
    fs::path path_;
    std::vector<std::unique_ptr<kline::KLineSim>> sims_;
};

// Frames the simulated peer received (not wake-up bytes), as byte strings.
using karveltest::SimFrames;

// Whether the peer received a request with this target and these data bytes.
inline bool Got(const kline::KLineSim& sim, uint8_t target, const std::vector<uint8_t>& data) {
    for (const auto& f : SimFrames(sim)) {
        if (f.size() != data.size() + 4 || f[1] != target) continue;
        if (std::equal(data.begin(), data.end(), f.begin() + 3)) return true;
    }
    return false;
}

// Every test starts from the same settings: the port given, method 1, one
// connection attempt without a wake-up sweep, the shortest P3.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetDecimalSeparator('.');
        Boxes().Clear();
        karvel::LinkEvents().ResetAll();
        auto& c = karvel::COMPort;
        c.Connected = 0;
        c.WakeupOffset = 0;
        c.InitTuning = 0;
        c.AdapterSearch = 0;
        // Method 1 remembered too, so that showing the dialog keeps it.
        karvel::MainForm->ProgramOptions.InitMethod = 1;
        karvel::TOptionBox* o = karvel::OptionBox;
        o->ComboBox1->setCurrentIndex(4);
        o->RadioButton1->setChecked(true);
        o->Edit1->setValue(0);
        o->Edit5->setValue(1);
        o->Edit2->setValue(100);
        o->Edit4->setValue(55);
        o->Edit3->setText("25");
        o->ComboBox1Change();
    }
    void TearDown() override {
        EXPECT_TRUE(WaitUntil(NoTaskRunning, 10000)) << "a task did not end";
        karvel::COMPort.CloseCOMPort();
        karvel::LogFile().Close();
        if (karvel::OptionBox->isVisible()) karvel::OptionBox->hide();
        plat::SetSerialFactory(nullptr);
        plat::SetDecimalSeparator(0);
    }
};

// A test of the port thread's boxes as the user meets them: real boxes, and
// none is left up for the next test.
class RealBoxesTest : public ShellTest {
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

}  // namespace shelltest
