// What the window tests of the two steering windows share: a program folder
// of their own, recorded message boxes and save targets, the simulated adapter
// on COM4, the frames it received, and the diagnosis log that a run should
// have written, rebuilt from those frames and the unit's script.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_script.h"
#include "tests/support/kline/kline_sim.h"

namespace steeringtest {

namespace fs = std::filesystem;
using karveltest::Text;

inline std::string Script(const std::string& name) {
    return std::string(KLINE_SCRIPTS) + "/" + name;
}

struct Shared {
    std::unique_ptr<QTemporaryDir> dir;
    fs::path folder;
    karveltest::BoxRecorder boxes;
    std::mutex mx;
    std::string saveTarget;
};
inline Shared*& Globals() {
    static Shared* s = nullptr;
    return s;
}

// The program folder with LOG and the port folder, for the whole test program.
class SteeringEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Shared* s = Globals() = new Shared;
        s->dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s->dir->isValid());
        s->folder = s->dir->path().toStdString();
        fs::create_directories(s->folder / "LOG");
        fs::create_directories(s->folder / "comports");
        karvel::SetProgramFolder(s->folder.string());
        s->boxes.Install();
        karvel::SetSaveFileChooser([](const std::string&, const std::string&, const std::string&, const std::string&) {
            std::lock_guard<std::mutex> g(Globals()->mx);
            return Globals()->saveTarget;
        });
        setenv("COMPORT_DIR", (s->folder / "comports").c_str(), 1);
        plat::SetDecimalSeparator('.');
    }
    void TearDown() override {
        plat::SetMessageHandler({});
        karvel::SetSaveFileChooser({});
        plat::SetDecimalSeparator(0);
        unsetenv("COMPORT_DIR");
        delete Globals();
        Globals() = nullptr;
    }
};

// What a unit's log adds: its line after connecting, and the answers whose
// "Ответ:" line carries the answer's text.
struct LogRule {
    std::string InitLine;
    std::function<bool(const std::vector<uint8_t>& data)> HasText;
};

inline std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
        s += ' ';
    }
    return s;
}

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
        std::vector<uint8_t> frame = {uint8_t(0x80 + a.size()), 0xF1, f[1]};
        frame.insert(frame.end(), a.begin(), a.end());
        uint8_t sum = 0;
        for (uint8_t b : frame) sum = uint8_t(sum + b);
        frame.push_back(sum);
        log += "Запрос:\t" + Hex(f) + "\nОтвет:\t" + Hex(frame);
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
    void SetUp() override {
        karvel::SetProgramFolder(Globals()->folder.string());
        // One wake-up try per address.
        karvel::OptionControls opt = karveltest::SimLinkOptions(100);
        opt.attemptsText = "1";
        opt.initCycleText = "0";
        karvel::Options().Set(opt);
        karvel::COMPort.WakeupOffset = 0;
        Globals()->boxes.Clear();
        sim_ = std::make_unique<kline::KLineSim>();
        sim_->MapAs((Globals()->folder / "comports").string(), "COM4");
    }
    void TearDown() override {
        if (window_) {
            window_->SpeedButton2Click();
            karveltest::WaitFor([this] { return !window_->DiagnosisRunning(); }, 15000);
        }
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
        return karveltest::ReadFileText(Globals()->folder / "LOG" / name);
    }
    static std::vector<karveltest::Box> Boxes() { return Globals()->boxes.Get(); }
    static void SaveTo(const std::string& name) {
        std::lock_guard<std::mutex> g(Globals()->mx);
        Globals()->saveTarget = (Globals()->folder / name).string();
    }
    static bool WaitFor(const std::function<bool()>& cond, int ms = 10000) { return karveltest::WaitFor(cond, ms); }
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
