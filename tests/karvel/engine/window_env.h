// The set-up of a test program of unit windows: a program folder of its own
// (LOG, INI and the port folder that COM names are looked up in), message
// boxes recorded, the save dialog answered with a file the test chooses; the
// start of a test against the simulated adapter; and the end of a test that
// leaves no diagnosis running and the window closed.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "karvel/engine/diagnosis.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/unitwindow.h"
#include "platform/text/numtext.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace karveltest {

class UnitWindowEnvironment : public ::testing::Environment {
public:
    // decimalSeparator: pinned for the whole program (0: the locale's).
    explicit UnitWindowEnvironment(std::string prefix, char decimalSeparator = 0)
        : prefix_(std::move(prefix)), separator_(decimalSeparator) {
        instance_ = this;
    }
    static UnitWindowEnvironment& Get() { return *instance_; }

    void SetUp() override {
        folder_ = NewProgramFolder(prefix_, {"INI", "LOG", "comports"});
        karvel::SetProgramFolder(folder_.string());
        if (separator_) plat::SetDecimalSeparator(separator_);
        boxes_.Install();
        karvel::SetSaveFileChooser([this](const std::string&, const std::string&, const std::string&,
                                          const std::string&, const std::string&) { return SaveTarget(); });
        setenv("COMPORT_DIR", (folder_ / "comports").c_str(), 1);
    }
    void TearDown() override {
        plat::SetMessageHandler({});
        karvel::SetSaveFileChooser({});
        if (separator_) plat::SetDecimalSeparator(0);
        unsetenv("COMPORT_DIR");
        fs::remove_all(folder_);
    }

    const fs::path& Folder() const { return folder_; }
    fs::path Ports() const { return folder_ / "comports"; }
    BoxRecorder& Boxes() { return boxes_; }
    // The file the save dialog answers with ("" cancels).
    void SetSaveTarget(const std::string& path) {
        std::lock_guard<std::mutex> g(mx_);
        saveTarget_ = path;
    }
    std::string SaveTarget() const {
        std::lock_guard<std::mutex> g(mx_);
        return saveTarget_;
    }

private:
    static inline UnitWindowEnvironment* instance_ = nullptr;
    std::string prefix_;
    char separator_;
    fs::path folder_;
    BoxRecorder boxes_;
    mutable std::mutex mx_;
    std::string saveTarget_;
};

// The start of a test of a unit window: the program folder, the link
// settings for the simulated adapter at the request interval given (oneTry:
// one wake-up try per address), no boxes, no save target; returns a fresh
// simulated adapter on COM4.
inline std::unique_ptr<kline::KLineSim> StartUnitTest(int requestInterval, bool oneTry) {
    UnitWindowEnvironment& env = UnitWindowEnvironment::Get();
    karvel::SetProgramFolder(env.Folder().string());
    karvel::OptionControls opt = SimLinkOptions(requestInterval);
    if (oneTry) {
        opt.attemptsText = "1";
        opt.initCycleText = "0";
    }
    karvel::Options().Set(opt);
    karvel::COMPort.WakeupOffset = 0;
    env.Boxes().Clear();
    env.SetSaveTarget("");
    auto sim = std::make_unique<kline::KLineSim>();
    sim->MapAs(env.Ports().string(), "COM4");
    return sim;
}

// Stops a diagnosis of the window and waits until both its threads are gone.
inline bool StopDiagnosis(karvel::TDiagnosisForm* w, int ms = 15000) {
    w->SpeedButton2Click();
    return WaitFor([w] { return !w->DiagnosisRunning(); }, ms);
}

// Stops a diagnosis, closes the window and waits until it is hidden.
inline void StopAndClose(karvel::TDiagnosisForm* w) {
    if (w->DiagnosisRunning()) StopDiagnosis(w);
    w->close();
    WaitFor([w] { return !w->isVisible(); }, 5000);
}

}  // namespace karveltest
