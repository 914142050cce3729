// The link against the simulated adapter on a pseudo-terminal mapped as COM4.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "link_fixture.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "tests/support/kline/kline_script.h"
#include "tests/support/kline/kline_sim.h"

using namespace linktest;
using karvel::COMPort;

namespace {

class LinkSim : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        sim_ = std::make_unique<kline::KLineSim>();
        sim_->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/car.txt");
        const std::string ports = folder_ + "comports";
        mkdir(ports.c_str(), 0755);
        sim_->MapAs(ports, "COM4");
        setenv("COMPORT_DIR", ports.c_str(), 1);
        plat::SetSerialFactory(nullptr);
    }
    void TearDown() override {
        LinkFixture::TearDown();
        sim_.reset();
        unsetenv("COMPORT_DIR");
    }
    void Knobs(void (*f)(kline::Knobs&)) {
        auto k = sim_->GetKnobs();
        f(k);
        sim_->SetKnobs(k);
    }
    std::unique_ptr<kline::KLineSim> sim_;
};

}  // namespace

TEST_F(LinkSim, WakesTheEngineControllerOnCom4) {
    // Also with the frame's echo handed over 30 ms late, long after the
    // wake-up byte's.
    for (const auto& [method1, late] : {std::pair{true, 0}, {false, 0}, {true, 30}, {false, 30}}) {
        SCOPED_TRACE(late);
        auto opt = karvel::Options().Get();
        opt.method1 = method1;
        karvel::Options().Set(opt);
        auto k = sim_->GetKnobs();
        k.echoLateMs = late;
        sim_->SetKnobs(k);
        sim_->Clear();
        const std::string log = OpenLog();
        ASSERT_EQ(COMPort.OpenCOMPort(), " Открыт порт ");
        EXPECT_TRUE(COMPort.StartCommunication(0x10)) << method1;
        EXPECT_EQ(COMPort.Connected, 1);
        karvel::LogFile().Close();
        COMPort.CloseCOMPort();
        const std::string bytes = ReadFileText(log);
        EXPECT_NE(bytes.find(plat::Utf8ToCp1251("\r\nИнициализация завершилась удачно\r\n\r\n")),
                  std::string::npos);

        const auto got = sim_->Received();
        ASSERT_FALSE(got.empty());
        const auto& frame = got.back();
        EXPECT_EQ(frame.bytes, (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x81, 0x03}));
        EXPECT_EQ(frame.baud, 10400);
        if (method1) {
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(got[got.size() - 2].kind, kline::Arrival::Kind::Wakeup);
            // 0: the peer was held up too long to see the rate.
            EXPECT_TRUE(got[got.size() - 2].baud == 200 || got[got.size() - 2].baud == 0)
                << got[got.size() - 2].baud;
            EXPECT_TRUE(frame.afterWakeup);
        } else {
            EXPECT_FALSE(frame.afterWakeup);
        }
    }
    EXPECT_TRUE(boxes_.Get().empty());
}

TEST_F(LinkSim, PortThreadFlagsOnAMisbehavingLine) {
    struct Case {
        const char* name;
        void (*knobs)(kline::Knobs&);
        int echoOk, answerOk;
        const char* box;
    } cases[] = {
        {"plain", [](kline::Knobs&) {}, 1, 1, nullptr},
        // Without an echo the unit's answer is taken for the echo.
        {"echo lost", [](kline::Knobs& k) { k.noEcho = true; }, 0, 0, "ОШИБКА (022)"},
        {"dead adapter", [](kline::Knobs& k) { k.silent = true; }, 0, 0, "ОШИБКА (021)"},
        {"wrong echo", [](kline::Knobs& k) { k.wrongEcho = true; }, 0, 0, "ОШИБКА (022)"},
        {"answer lost", [](kline::Knobs& k) { k.noAnswer = true; }, 1, 0, nullptr},
        {"pending, same read", [](kline::Knobs& k) { k.pending = 2; }, 1, 1, nullptr},
        {"pending, answer later", [](kline::Knobs& k) { k.pending = 1; k.pendingGapMs = 60; }, 1, 1, nullptr},
        {"format byte below 0x80", [](kline::Knobs& k) { k.lowFormat = true; }, 1, 0, nullptr},
        {"split answer", [](kline::Knobs& k) { k.splitParts = 3; k.splitGapMs = 8; }, 1, 1, nullptr},
        // Pieces further apart than the polls: read whole all the same.
        {"answer in pieces 60 ms apart", [](kline::Knobs& k) { k.splitParts = 3; k.splitGapMs = 60; }, 1, 1, nullptr},
        {"echo and answer handed over late", [](kline::Knobs& k) { k.echoLateMs = 30; }, 1, 1, nullptr},
    };
    ASSERT_EQ(COMPort.OpenCOMPort(), " Открыт порт ");
    for (const auto& c : cases) {
        sim_->SetKnobs(kline::Knobs{});
        Knobs(c.knobs);
        // Let late answers of the previous case arrive and drop them.
        plat::SleepMs(80);
        COMPort.PurgeQueues();
        boxes_.Clear();
        ASSERT_TRUE(Exchange(0x10, {0x21, 0x01})) << c.name;
        EXPECT_EQ(COMPort.WriteOk, 1) << c.name;
        EXPECT_EQ(COMPort.EchoOk, c.echoOk) << c.name;
        EXPECT_EQ(COMPort.AnswerOk, c.answerOk) << c.name;
        if (c.answerOk) {
            const auto a = Answer();
            ASSERT_GE(a.size(), 5u) << c.name;
            EXPECT_EQ(a[1], 0xF1);
            EXPECT_EQ(a[2], 0x10);
            EXPECT_EQ(a[3], 0x61) << c.name;
            EXPECT_EQ(static_cast<size_t>(a[0] - 0x80 + 4), a.size()) << c.name;
        }
        const auto caps = boxes_.Captions();
        if (c.box)
            EXPECT_EQ(caps, std::vector<std::string>{c.box}) << c.name;
        else
            EXPECT_TRUE(caps.empty()) << c.name;
    }
}

// Every answer of the simulated units (every script, unit and request line,
// each of its answers in turn) answers the request that brings it as the
// port thread tells answers apart: none that a unit window, the
// identification or the research tool takes from them is set aside as
// another request's. (The engine of vexlor_car.txt answers 30 and 3B with
// 70 and 7B alone: nothing to compare, taken as before.)
TEST(ScriptedUnits, EveryAnswerAnswersItsRequest) {
    namespace fs = std::filesystem;
    auto frame = [](uint8_t source, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> f;
        if (data.size() <= 0x3F) f = {uint8_t(0x80 + data.size()), 0xF1, source};
        else f = {0x80, 0xF1, source, uint8_t(data.size())};
        f.insert(f.end(), data.begin(), data.end());
        f.push_back(karvel::FrameSum(f.data(), f.size()));
        return f;
    };
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(KLINE_SCRIPTS)) {
        if (entry.path().extension() != ".txt") continue;
        kline::Script script = kline::ParseScriptFile(entry.path().string());
        for (const kline::Unit& unit : script.units) {
            for (const kline::Rule& rule : unit.rules) {
                // The line's request, a register's byte as 00; for '*' a
                // service that no line of the unit has.
                std::vector<uint8_t> data;
                for (const int t : rule.request) data.push_back(t >= kline::kRegister ? 0 : uint8_t(t));
                if (rule.fallback) {
                    for (data = {0x01}; unit.Match(data) != &rule && data[0] < 0x3F;) ++data[0];
                    ASSERT_EQ(unit.Match(data), &rule) << entry.path();
                }
                uint8_t request[karvel::kRequestFrameSize];
                karvel::BuildRequestFrame(request, sizeof request, unit.address, data.data(), int(data.size()));
                for (size_t turn = 0; turn < std::max<size_t>(1, rule.turns.size()); ++turn) {
                    const auto answers = script.Respond(unit.address, data);
                    ASSERT_TRUE(answers);
                    for (const auto& a : *answers) {
                        const auto f = frame(unit.address, a);
                        EXPECT_TRUE(karvel::AnswersRequest(f.data(), f.size(), request))
                            << entry.path().filename() << ": " << karveltest::LogHex(std::vector<uint8_t>(request, request + data.size() + 4))
                            << "-> " << karveltest::LogHex(f);
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 500);
}
