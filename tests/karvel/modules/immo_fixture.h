// What the window tests of the immobilizers share: the simulated adapter on
// COM4 with a unit script (in the program folder of
// karveltest::UnitWindowEnvironment), the frames it received, and the log the
// windows must have written for them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/unitwindow.h"
#include "platform/serial/fake_port.h"
#include "platform/text/cp1251.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/fake_proxy.h"
#include "tests/support/kline/kline_script.h"
#include "tests/support/kline/kline_sim.h"

namespace immotest {

namespace fs = std::filesystem;
using karveltest::Text;

inline karveltest::UnitWindowEnvironment& Env() { return karveltest::UnitWindowEnvironment::Get(); }

using karveltest::WaitFor;

inline std::string Script(const char* name) {
    return std::string(KLINE_SCRIPTS) + "/" + name;
}

using karveltest::Frame;
// A frame from the unit to the tester as the adapter delivers it.
inline std::vector<uint8_t> AnswerFrame(uint8_t source, const std::vector<uint8_t>& data) {
    return Frame(0xF1, source, data);
}

// The two log lines of an answered request, as the immobilizer windows write
// them: the request frame; the answer frame, then after a tab its bytes from
// the frame's sixth on as characters (at most length - 2, up to a zero byte,
// the bytes themselves), then an empty line. In the bytes of the file.
inline std::string ExchangeLines(const std::vector<uint8_t>& request, uint8_t source,
                                 const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> answer = AnswerFrame(source, data);
    std::string chars;
    for (size_t i = 2; i < data.size() && data[i] != 0; ++i) {
        if (data[i] == '\n') chars += '\r';   // text mode, as every line feed of the log
        chars += char(data[i]);
    }
    return plat::Utf8ToCp1251("Запрос:\t" + karveltest::LogHex(request) + "\r\nОтвет:\t" + karveltest::LogHex(answer) + "\t") +
           chars + "\r\n\r\n";
}

template <class Form>
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { sim_ = karveltest::StartUnitTest(100, true); }
    void TearDown() override {
        if (w_) {
            karveltest::StopDiagnosis(w_.get());
            w_.reset();
        }
        sim_.reset();
        plat::SetSerialFactory(nullptr);
    }

    void Load(const char* script) {
        scriptPath_ = Script(script);
        sim_->LoadScriptFile(scriptPath_);
    }
    void Show() {
        w_ = std::make_unique<Form>();
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
        w_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
    }
    void SetKnobs(const std::function<void(kline::Knobs&)>& f) {
        kline::Knobs k = sim_->GetKnobs();
        f(k);
        sim_->SetKnobs(k);
    }

    std::vector<std::vector<uint8_t>> Frames() const { return karveltest::SimFrames(*sim_); }
    // Requests to target whose data are exactly data.
    int Count(uint8_t target, const std::vector<uint8_t>& data) const {
        int n = 0;
        for (const auto& f : Frames())
            n += f.size() == data.size() + 4 && f[1] == target && std::equal(data.begin(), data.end(), f.begin() + 3);
        return n;
    }
    // The requests (target and data) from the first frame after the wake-up on.
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> Requests() const {
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
        for (const auto& f : Frames())
            if (f.size() >= 5 && f[3] != 0x81) out.emplace_back(f[1], std::vector<uint8_t>(f.begin() + 3, f.end() - 1));
        return out;
    }
    std::string Panel(int p) const { return Text(w_->StatusBar1->Text(p)); }
    std::string Cell(plat::StringGrid* g, int col, int row) const { return Text(g->Cell(col, row)); }
    std::string LogBytes(const char* name) const {
        return karveltest::ReadFileText(Env().Folder() / "LOG" / name);
    }

    // The whole log, byte for byte: the header, the wake-up lines, the
    // connection and initialisation lines, then two lines for every request
    // the unit answered, replayed on the unit script the adapter ran.
    void ExpectLog(const char* logName, const std::string& initLine) {
        const std::string log = LogBytes(logName);
        const std::string header = plat::Utf8ToCp1251("Интервал между запросами тестера: 100\tИнтервал Р3: 5\r\n\r\n");
        const std::string connected =
            plat::Utf8ToCp1251("\r\nИнициализация завершилась удачно\r\n\r\n" + initLine);
        ASSERT_EQ(log.compare(0, header.size(), header), 0) << plat::Cp1251ToUtf8(log.substr(0, 200));
        const size_t at = log.find(connected);
        ASSERT_NE(at, std::string::npos) << plat::Cp1251ToUtf8(log.substr(0, 400));
        const std::string wake = plat::Cp1251ToUtf8(log.substr(header.size(), at - header.size()));
        EXPECT_TRUE(std::regex_match(wake, std::regex("WakeUp: *-?[0-9]+[.,][0-9]+ \\(-?[0-9]+\\) мс\tИнтервал: "
                                                      "-?[0-9]+\r\n\r\n")))
            << wake;

        kline::Script script = kline::ParseScriptFile(scriptPath_);
        std::string exchanges;
        for (const auto& f : Frames()) {
            const std::vector<uint8_t> data(f.begin() + 3, f.end() - 1);
            if (!script.Find(f[1])) continue;
            const auto answers = script.Respond(f[1], data);
            if (data[0] == 0x81 || !answers || answers->empty()) continue;
            exchanges += ExchangeLines(f, f[1], answers->front());
        }
        EXPECT_EQ(plat::Cp1251ToUtf8(log.substr(at + connected.size())), plat::Cp1251ToUtf8(exchanges));
    }

    std::unique_ptr<kline::KLineSim> sim_;
    std::unique_ptr<Form> w_;
    std::string scriptPath_;
};

// An adapter on an in-process port that echoes and answers by a unit script;
// a write can be made to fail from then on.
class FakeAdapter {
public:
    explicit FakeAdapter(const std::string& script) : script_(kline::ParseScriptFile(script)) {
        port_->SetOnWrite([this](plat::FakePort& p, const std::vector<uint8_t>& w) { OnWrite(p, w); });
        auto port = port_;
        plat::SetSerialFactory([port] { return std::make_unique<testsupport::FakeProxy>(port); });
    }
    // Called with each request (target, data) before it is answered.
    std::function<void(plat::FakePort&, uint8_t, const std::vector<uint8_t>&)> Seen;
    // How the echo and the answer (empty: none) of a written frame come back;
    // unset: the echo at once, the answer 5 ms later.
    std::function<void(plat::FakePort&, const std::vector<uint8_t>& frame, const std::vector<uint8_t>& echo,
                       const std::vector<uint8_t>& answer)>
        Line;
    plat::FakePort& Port() { return *port_; }
    int Writes() const {
        int n = 0;
        for (const auto& c : port_->Calls()) n += c.op == "write";
        return n;
    }

private:
    void OnWrite(plat::FakePort& p, const std::vector<uint8_t>& w) {
        std::lock_guard<std::mutex> g(mx_);
        if (w.size() == 1 && w[0] == 0xF0) {   // the wake-up byte
            woken_ = true;
            p.Feed(w);
            return;
        }
        if (w.size() < 5) return;
        std::vector<uint8_t> echo = w;
        const std::vector<uint8_t> data(w.begin() + 3, w.end() - 1);
        if (data[0] == 0x81 && !woken_) echo.insert(echo.begin(), 0x00);
        woken_ = false;
        if (!Line) p.Feed(echo);
        if (Seen) Seen(p, w[1], data);
        std::vector<uint8_t> answer;
        if (script_.Find(w[1]))
            if (const auto answers = script_.Respond(w[1], data); answers && !answers->empty())
                answer = AnswerFrame(w[1], answers->front());
        if (Line)
            Line(p, w, echo, answer);
        else if (!answer.empty())
            p.Feed(answer, 5);
    }
    std::shared_ptr<plat::FakePort> port_ = std::make_shared<plat::FakePort>();
    kline::Script script_;
    std::mutex mx_;
    bool woken_ = false;
};

}  // namespace immotest
