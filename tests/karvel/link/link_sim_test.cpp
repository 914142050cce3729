// The link against the simulated adapter on a pseudo-terminal mapped as COM4.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "link_fixture.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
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
