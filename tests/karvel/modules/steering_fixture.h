// What the window tests of the two steering windows share: the simulated
// adapter on COM4 (in the program folder of karveltest::UnitWindowEnvironment), the
// frames it received, and the diagnosis log that a run should have written,
// rebuilt from those frames and the unit's script.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/unitwindow.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_script.h"
#include "tests/support/kline/kline_sim.h"

namespace steeringtest {

namespace fs = std::filesystem;
using karveltest::Text;
using karveltest::WaitFor;

inline karveltest::UnitWindowEnvironment& Env() { return karveltest::UnitWindowEnvironment::Get(); }

inline std::string Script(const std::string& name) {
    return std::string(KLINE_SCRIPTS) + "/" + name;
}

// What a unit's log adds: its line after connecting, and the answers whose
// "Ответ:" line carries the answer's text.
struct LogRule {
    std::string InitLine;
    std::function<bool(const std::vector<uint8_t>& data)> HasText;
};

// Rebuilds the log that a diagnosis should write from the frames the adapter
// got, answered again by a fresh copy of the script: the wake-ups with their
// result lines, then each answered request with its answer and exchange time.
// Wake-up and exchange times read "#" (see Normalized).
inline std::string ExpectedLog(const std::string& scriptPath, const std::vector<std::vector<uint8_t>>& frames,
                               const LogRule& rule) {
    kline::Script script = kline::ParseScriptFile(scriptPath);
    std::string log = "Интервал между запросами тестера: 100\tИнтервал Р3: 5\n\n";
    const std::string failed = "\nСоединиться с блоком не удалось\n\n";
    bool connected = false;
    int failing = -1;   // the address whose tries went unanswered
    for (const auto& f : frames) {
        const size_t head = (f[0] & 0x3F) ? 3 : 4;
        const std::vector<uint8_t> data(f.begin() + long(head), f.end() - 1);
        std::optional<kline::Frames> answers;
        if (script.Find(f[1])) answers = script.Respond(f[1], data);
        const bool answered = answers && !answers->empty();
        if (!connected && data == std::vector<uint8_t>{0x81}) {
            // The tries of one address end with a line when none was answered.
            if (failing >= 0 && failing != f[1]) log += failed;
            log += "WakeUp: #\n\n";
            failing = f[1];
            if (answered) {
                log += "\nИнициализация завершилась удачно\n\n" + rule.InitLine;
                connected = true;
                failing = -1;
            }
            continue;
        }
        if (!answered) continue;
        const std::vector<uint8_t>& a = answers->front();
        log += "Запрос:\t" + karveltest::LogHex(f) + "\nОтвет:\t" +
               karveltest::LogHex(karveltest::Frame(0xF1, f[1], a));
        if (rule.HasText && rule.HasText(a)) {
            log += "\t";
            for (size_t i = 2; i < a.size() && a[i] != 0; ++i) log += char(a[i]);
        }
        log += "\nВремя обмена: #\n";
    }
    if (failing >= 0) log += failed;
    std::string crlf;
    for (char c : log) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return plat::Utf8ToCp1251(crlf);
}

// The log's bytes with the measured times replaced by "#".
inline std::string Normalized(std::string log) {
    auto blank = [&log](const std::string& lead, bool toLineEnd) {
        const std::string l = plat::Utf8ToCp1251(lead);
        for (size_t at = log.find(l); at != std::string::npos; at = log.find(l, at + 1)) {
            const size_t from = at + l.size();
            size_t to = from;
            if (toLineEnd) {
                to = log.find('\r', from);
                if (to == std::string::npos) to = log.size();
            } else {
                while (to < log.size() && std::isdigit(static_cast<unsigned char>(log[to]))) ++to;
            }
            log.replace(from, to - from, "#");
        }
    };
    blank("WakeUp: ", true);
    blank("Время обмена: ", false);
    return log;
}

class SteeringSim : public ::testing::Test {
protected:
    // One wake-up try per address.
    void SetUp() override { sim_ = karveltest::StartUnitTest(100, true); }
    void TearDown() override {
        if (window_) karveltest::StopDiagnosis(window_, 15000);
        sim_.reset();
    }
    void Load(const std::string& scriptName) {
        script_ = Script(scriptName);
        sim_->LoadScriptFile(script_);
    }
    // The window the test drives (stopped at the end of the test).
    void Drive(karvel::TDiagnosisForm* w) {
        window_ = w;
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    std::vector<std::vector<uint8_t>> Frames() const { return karveltest::SimFrames(*sim_); }
    int Count(uint8_t target, const std::vector<uint8_t>& data) const {
        return karveltest::CountFrames(*sim_, target, data);
    }
    std::string Panel(int p) const { return Text(window_->StatusBar1->Text(p)); }
    std::string Cell(plat::StringGrid* g, int col, int row) const { return Text(g->Cell(col, row)); }
    static std::string Log(const char* name) {
        return karveltest::ReadFileText(Env().Folder() / "LOG" / name);
    }
    static std::vector<karveltest::Box> Boxes() { return Env().Boxes().Get(); }
    static void SaveTo(const std::string& name) {
        Env().SetSaveTarget((Env().Folder() / name).string());
    }
    // A picture of the window at 1366 x 768 into $KARVEL_SCREENSHOTS, when set.
    void Shot(const char* name) const {
        if (const char* dir = std::getenv("KARVEL_SCREENSHOTS")) {
            window_->resize(1366, 768);
            QTest::qWait(300);
            window_->grab().save(QString::fromStdString(std::string(dir) + "/" + name));
        }
    }

    std::unique_ptr<kline::KLineSim> sim_;
    std::string script_;
    karvel::TDiagnosisForm* window_ = nullptr;
};

}  // namespace steeringtest
