// The engine exchange schedule against a recording link: requests per tab
// and controller type, pacing, actuator and fault commands, security access
// and the timing change.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "karvel/engine/ECU_Thread.h"
#include "karvel/engine/EngineSchedule.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/engine_decoder/EngineView.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "tests/karvel/test_support.h"

using karvel::COMPort;
using karvel::EngineSchedule;
using karvel::TEngineCommands;
using Bytes = std::vector<uint8_t>;

namespace {

// Records every request and plays the exchange times given; an optional hook
// answers for the decoder (flags of COMPort).
class FakeLink : public karvel::EngineLink {
public:
    std::vector<Bytes> sent;
    std::vector<int> counts;
    std::vector<int> sleeps;
    std::vector<std::string> log;
    std::string panel[4];
    std::deque<int64_t> times;   // exchange times in turn; 10 when used up
    bool answered = true;
    int faultGridClears = 0, boxes = 0;
    std::vector<size_t> clearsBefore;   // index of the request that followed a grid clear
    std::function<void(const Bytes&)> peer;

    bool Exchange(int count, int64_t* ms) override {
        sent.emplace_back(COMPort.RequestData, COMPort.RequestData + count);
        counts.push_back(count);
        if (peer) peer(sent.back());
        if (!answered) return false;
        *ms = times.empty() ? 10 : times.front();
        if (!times.empty()) times.pop_front();
        return true;
    }
    void Sleep(int ms) override { sleeps.push_back(ms); }
    void Status(int p, const std::string& t) override { panel[p] = t; }
    void Log(const std::string& t) override { log.push_back(t); }
    void ClearFaultGrids() override {
        ++faultGridClears;
        clearsBefore.push_back(sent.size());
    }
    void SecurityRefusedBox() override { ++boxes; }
    bool Stopping() const override { return stopAfter > 0 && sent.size() >= stopAfter; }
    size_t stopAfter = 0;   // the user stops once this many requests went out
};

class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        COMPort.SecurityState = 0;
        COMPort.TimingState = 0;
        tables.ListActuatorValue = 0;
        tables.GraphActuatorValue = 0;
        for (int i = 0; i < karvel::kActuatorSlots; ++i) tables.ActuatorLids[i] = uint8_t(0x01 + i);
    }
    std::vector<Bytes> Cycle(int type, int tab, int interval = 200) {
        link.sent.clear();
        schedule.Cycle(type, tab, interval);
        return link.sent;
    }
    FakeLink link;
    karvel::TEngineCommandBox commands;
    karvel::TEngineTables tables;
    EngineSchedule schedule{link, commands, tables};
};

}  // namespace

TEST_F(Schedule, RequestsOfEachTabAndType) {
    const Bytes r03{0x21, 0x03}, r01{0x21, 0x01}, r07{0x21, 0x07}, r08{0x21, 0x08};
    const Bytes dtc{0x18, 0x00, 0xFF, 0x00}, id{0x1A, 0x80};
    const Bytes a1{0x21, 0xA1}, a2{0x21, 0xA2}, a3{0x21, 0xA3};
    struct Case {
        int type, tab;
        std::vector<Bytes> expected;
    } cases[] = {
        {1, 0, {r03, r01}},
        {8, 0, {r03, r01}},
        {33, 0, {r01}},
        {29, 0, {{0x21, 0xE0}, {0x21, 0xE2}, r01}},
        {31, 0, {r03, r07, r08}},
        {5, 1, {r01}},
        {32, 1, {r07, r08}},
        {7, 2, {dtc}},
        {8, 3, {id, a1, a2, a3, r01}},
        {5, 3, {id, a1, a2, a3}},
        {10, 4, {{0x21, 0x02}, r07}},
        {33, 4, {r01}},
        {30, 4, {{0x21, 0x04}}},
    };
    COMPort.SecurityState = 1;   // 31 and 32 already granted
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " tab " << c.tab);
        EXPECT_EQ(Cycle(c.type, c.tab), c.expected);
    }
    // Types 3 and 4 talk to 0x11 and skip the vehicle data; their timing is done.
    COMPort.TimingState = 1;
    EXPECT_EQ(Cycle(3, 3), (std::vector<Bytes>{id}));
    EXPECT_EQ(EngineSchedule::TargetOf(3), 0x11);
    EXPECT_EQ(EngineSchedule::TargetOf(4), 0x11);
    EXPECT_EQ(EngineSchedule::TargetOf(8), 0x10);
}

TEST_F(Schedule, PacingOfTheCycleAndOfSingleRequests) {
    struct Case {
        const char* name;
        int type, tab;
        std::vector<int64_t> times;
        std::vector<int> sleeps;
        std::string panel3;
        double graphStep;   // < 0: not checked
    } cases[] = {
        {"list, short cycle", 1, 0, {40, 60}, {100}, "Интервал: 200мс", -1},
        {"list, long cycle", 1, 0, {150, 120}, {}, "Интервал: 270мс", -1},
        {"chart, 31 short", 31, 1, {70, 80}, {50}, "Интервал: 200мс", 0.2},
        {"chart, long", 8, 1, {250}, {}, "Интервал: 250мс", 0.25},
        {"extra tab, 33", 33, 4, {30}, {170}, "Интервал: 200мс", -1},
        // The fault tab paces each request by itself.
        {"faults", 8, 2, {30}, {170}, "", -1},
    };
    COMPort.SecurityState = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.times.assign(c.times.begin(), c.times.end());
        link.sleeps.clear();
        link.panel[3].clear();
        tables.GraphStep = -1;
        Cycle(c.type, c.tab);
        EXPECT_EQ(link.sleeps, c.sleeps);
        EXPECT_EQ(link.panel[3], c.panel3);
        if (c.graphStep >= 0) {
            EXPECT_DOUBLE_EQ(tables.GraphStep, c.graphStep);
        }
    }
    // The list-tab send logs a blank line after its exchange time; the chart's does not.
    link.log.clear();
    Cycle(1, 0);
    EXPECT_EQ(link.log.back(), "Время обмена: 10\n\n");
    Cycle(1, 1);
    EXPECT_EQ(link.log.back(), "Время обмена: 10\n");
    EXPECT_EQ(link.panel[1], "Данные получены");
}

TEST_F(Schedule, CycleTotalStartsAtZeroOnEveryTab) {
    // What the link check or another tab left in the total never counts twice.
    schedule.SetRequestInterval(200);
    link.times = {500};
    schedule.SendAndPace(true);   // a link check's [3E 01]
    ASSERT_EQ(schedule.CycleTotal(), 500);
    link.times = {30};
    link.sleeps.clear();
    Cycle(30, 4);
    EXPECT_EQ(link.sleeps, std::vector<int>{170});
    EXPECT_EQ(link.panel[3], "Интервал: 200мс");
}

TEST_F(Schedule, UnansweredRequestsAreNeitherCountedNorPaced) {
    link.answered = false;
    Cycle(1, 0);
    EXPECT_TRUE(link.sleeps.empty());
    EXPECT_EQ(schedule.CycleTotal(), 0);
    EXPECT_TRUE(link.log.empty());
}

TEST_F(Schedule, ActuatorFrames) {
    struct Case {
        const char* name;
        int type, tab;
        TEngineCommands c;
        int32_t listValue, graphValue;
        std::vector<Bytes> first;   // requests before the tab's own
    } cases[] = {
        {"on from the list, type 7", 7, 0, {.ActuatorPending = 1, .ActuatorCommand = 1, .ListSelectedLid = 0x0A}, 0, 0,
         {{0x30, 0x0A, 0x06, 0x01}}},
        {"on from the list, type 5", 5, 0, {.ActuatorPending = 1, .ActuatorCommand = 1, .ListSelectedLid = 0x0A}, 0, 0,
         {{0x30, 0x0A, 0x06, 0xFF}}},
        {"on from the chart, type 7", 7, 1, {.ActuatorPending = 1, .ActuatorCommand = 1, .GraphSelectedLid = 0x0A}, 0,
         0, {{0x30, 0x0A, 0x06, 0xFF}}},
        {"off", 8, 0, {.ActuatorPending = 1, .ActuatorCommand = 2, .ListSelectedLid = 0x09}, 0, 0,
         {{0x30, 0x09, 0x06, 0x00}}},
        {"value, low byte", 8, 0, {.ActuatorPending = 1, .ActuatorCommand = 3, .ListSelectedLid = 0x41}, 256, 0,
         {{0x30, 0x41, 0x07, 0x00}}},
        {"value of CO correction", 1, 1, {.ActuatorPending = 1, .ActuatorCommand = 3, .GraphSelectedLid = 0x61}, 0,
         153, {{0x30, 0x61, 0x08, 153}}},
        {"state of the chosen item", 8, 0,
         {.ActuatorPending = 1, .ReportStatePending = 1, .ListActuatorItem = 3}, 0, 0, {{0x30, 0x04, 0x01}}},
        {"no item chosen", 8, 1, {.ActuatorPending = 1, .ReportStatePending = 1, .GraphActuatorItem = -1}, 0, 0,
         {{0x30, 0x00, 0x01}}},
        {"return control before the passport", 8, 3,
         {.ActuatorPending = 1, .ActuatorCommand = 1, .ActuatorActive = 1, .ReturnControlPending = 1,
          .ListCommandLid = 0x0A},
         0, 0, {{0x30, 0x0A, 0x00}, {0x1A, 0x80}}},
        {"nothing pending", 8, 0, {.ActuatorCommand = 1, .ListSelectedLid = 0x0A}, 0, 0, {{0x21, 0x03}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        commands.Update([&](TEngineCommands& c) { c = k.c; });
        tables.ListActuatorValue = k.listValue;
        tables.GraphActuatorValue = k.graphValue;
        const auto sent = Cycle(k.type, k.tab);
        ASSERT_GE(sent.size(), k.first.size());
        EXPECT_EQ(std::vector<Bytes>(sent.begin(), sent.begin() + long(k.first.size())), k.first);
        const TEngineCommands after = commands.Get();
        EXPECT_EQ(after.ActuatorPending, 0);
        if (k.c.ActuatorPending && (k.tab == 0 || k.tab == 1)) {
            EXPECT_EQ(after.ActuatorCommand, 0);
            EXPECT_EQ(after.ReportStatePending, 0);
        }
    }
    // Returned control is forgotten: the next cycle does not send it again.
    commands.Update([](TEngineCommands& c) {
        c = {};
        c.ActuatorPending = 1;
        c.ActuatorActive = 1;
        c.ReturnControlPending = 1;
        c.GraphCommandLid = 0x0B;
    });
    EXPECT_EQ(Cycle(8, 2).front(), (Bytes{0x30, 0x0B, 0x00}));
    const TEngineCommands after = commands.Get();
    EXPECT_EQ(after.GraphCommandLid, 0);
    EXPECT_EQ(after.ActuatorActive, 0);
    EXPECT_EQ(Cycle(8, 2).front(), (Bytes{0x18, 0x00, 0xFF, 0x00}));
}

TEST_F(Schedule, CommandGivenDuringTheSendWaitsForTheNextCycle) {
    // A button pressed while the thread sends the taken command is kept.
    commands.Update([](TEngineCommands& c) {
        c.ActuatorPending = 1;
        c.ActuatorCommand = 1;
        c.ListSelectedLid = 0x0A;
    });
    link.peer = [this](const Bytes& b) {
        if (b[0] == 0x30 && b[3] == 0x01)
            commands.Update([](TEngineCommands& c) {
                c.ActuatorPending = 1;
                c.ActuatorCommand = 2;
            });
    };
    Cycle(8, 0);
    EXPECT_EQ(commands.Get().ActuatorCommand, 2);
    link.peer = nullptr;
    EXPECT_EQ(Cycle(8, 0).front(), (Bytes{0x30, 0x0A, 0x06, 0x00}));
}

TEST_F(Schedule, FaultCommands) {
    struct Case {
        int command;
        Bytes request;
        bool clearsGrid;
    } cases[] = {{1, {0x14, 0x00, 0x00}, true},
                 {2, {0x14, 0xFF, 0x00}, true},
                 {3, {0x11, 0x01}, false},
                 {4, {0x11, 0x90}, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        link.faultGridClears = 0;
        link.clearsBefore.clear();
        commands.Update([&](TEngineCommands& c) { c.FaultCommand = k.command; });
        const auto sent = Cycle(8, 2);
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0], (Bytes{0x18, 0x00, 0xFF, 0x00}));
        EXPECT_EQ(sent[1], k.request);
        EXPECT_EQ(link.faultGridClears, k.clearsGrid ? 1 : 0);
        if (k.clearsGrid) {   // after [18], before the clear
            EXPECT_EQ(link.clearsBefore, std::vector<size_t>{1});
        }
        EXPECT_EQ(commands.Get().FaultCommand, 0);
    }
    // A later press replaces an earlier one before the cycle.
    commands.Update([](TEngineCommands& c) { c.FaultCommand = 2; });
    commands.Update([](TEngineCommands& c) { c.FaultCommand = 3; });
    EXPECT_EQ(Cycle(8, 2).back(), (Bytes{0x11, 0x01}));
    // Not on the fault tab: the command waits.
    commands.Update([](TEngineCommands& c) { c.FaultCommand = 1; });
    Cycle(8, 0);
    EXPECT_EQ(commands.Get().FaultCommand, 1);
}

TEST_F(Schedule, RefusedKeyEndsAfterElevenPairs) {
    COMPort.SecurityState = 0;
    link.peer = [](const Bytes& b) {
        if (b[0] == 0x27 && b[1] == 0x01) COMPort.SecurityKey = 0x11223344;
    };
    EXPECT_EQ(schedule.Cycle(31, 0, 200), EngineSchedule::Result::SecurityRefused);
    ASSERT_EQ(link.sent.size(), 22u);
    for (size_t i = 0; i < 22; i += 2) {
        EXPECT_EQ(link.sent[i][0], 0x27);
        EXPECT_EQ(link.sent[i][1], 0x01);
        EXPECT_EQ(link.counts[i], 11);
        EXPECT_EQ(link.sent[i + 1], (Bytes{0x27, 0x02, 0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ(link.counts[i + 1], 6);
    }
    EXPECT_EQ(link.panel[1], "Неверный ключ");
    EXPECT_EQ(link.boxes, 1);
    // The random byte of the last seed request is what the key routine gets.
    EXPECT_EQ(COMPort.SecurityRounds, link.sent[20][2]);
}

// A stop during the key exchange or the timing change ends it with the
// request in flight: neither the rest of the tries nor the key of a seed
// that came after the stop go out, and nothing is said of the key or the
// timing.
TEST_F(Schedule, KeyExchangeAndTimingChangeEndAtTheStop) {
    struct Case {
        const char* name;
        int type;
        size_t stopAfter;
        Bytes last;   // the service and parameter of the last request sent
    } cases[] = {
        {"seed in flight", 31, 3, {0x27, 0x01}},
        {"key in flight", 32, 4, {0x27, 0x02}},
        {"timing change", 3, 2, {0x83, 0x03}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        link.answered = false;
        link.stopAfter = c.stopAfter;
        EXPECT_EQ(schedule.Cycle(c.type, 0, 200), EngineSchedule::Result::Stopped);
        ASSERT_EQ(link.sent.size(), c.stopAfter);
        EXPECT_EQ(Bytes(link.sent.back().begin(), link.sent.back().begin() + 2), c.last);
        EXPECT_EQ(link.panel[1], "");
        EXPECT_EQ(link.boxes, 0);
        link = FakeLink();
    }
}

TEST_F(Schedule, GrantedKeyGoesOnWithTheTab) {
    COMPort.SecurityState = 0;
    link.peer = [](const Bytes& b) {
        if (b[0] == 0x27 && b[1] == 0x02) COMPort.SecurityState = 1;
    };
    EXPECT_EQ(schedule.Cycle(32, 1, 200), EngineSchedule::Result::Go);
    ASSERT_EQ(link.sent.size(), 4u);
    EXPECT_EQ(link.sent[2], (Bytes{0x21, 0x07}));
    // Granted once per connection.
    EXPECT_EQ(Cycle(32, 1).size(), 2u);
}

TEST_F(Schedule, TimingChangeOfTheBoschMp7) {
    const Bytes timing{0x83, 0x03, 0x00, 0x50, 0x01, 0x14, 0x00};
    COMPort.TimingState = 0;
    auto sent = Cycle(4, 2);   // refused every time: 11 tries, then the tab
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_EQ(sent[0], timing);
    EXPECT_EQ(link.panel[1], "Ошибка изменения тайминга");
    link.peer = [](const Bytes& b) {
        if (b[0] == 0x83) COMPort.TimingState = 1;
    };
    sent = Cycle(4, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(link.panel[1], "Тайминги изменены");
    EXPECT_EQ(Cycle(4, 2).size(), 1u);
}

// The engine decoder's front end: the answers of the link check (7E) and of
// the wake-up (C1) set the link flags the recovery waits for.
TEST(EngineFrontEnd, LinkAnswersSetTheLinkFlags) {
    karvel::TEngineTables tables;
    karvel::DiagnosisSession session(karvel::EngineDiagnosisSetup([] { return 8; }), nullptr);
    karvel::EngineDiagnosisContext ctx;
    ctx.Tables = &tables;
    ctx.EcuType = [] { return 8; };
    karvel::ECUAnswerCheck check(session, ctx);
    auto put = [](const Bytes& data) {
        const Bytes frame = karveltest::Frame(karvel::kTesterAddress, 0x10, data);
        std::copy(frame.begin(), frame.end(), COMPort.AnswerBuffer);
        COMPort.AnswerLength = int(frame.size());
    };
    COMPort.LinkRestored = 0;
    put({0x7E, 0x01});
    EXPECT_TRUE(check.TakeAnswer());
    EXPECT_EQ(COMPort.LinkRestored, 1);
    COMPort.Connected = 0;
    put({0xC1, 0xEF, 0x8F});
    EXPECT_TRUE(check.TakeAnswer());
    EXPECT_EQ(COMPort.Connected, 1);
}

// What every one of the nineteen types is, wherever it is asked: group one or
// not (decoder, fault table, passport requests, the value of "on" from the
// list), its K-line address, security access and the answers that carry its
// values on the list and chart tabs.
TEST_F(Schedule, FactsOfEveryEngineType) {
    const Bytes r03{0x21, 0x03}, r01{0x21, 0x01}, r07{0x21, 0x07}, r08{0x21, 0x08};
    const Bytes e0{0x21, 0xE0}, e2{0x21, 0xE2};
    struct Case {
        int type;
        bool groupOne;
        uint8_t address;
        bool security;
        std::vector<Bytes> list, chart;
        uint8_t on;   // last byte of "on" from the list tab
    } cases[] = {
        {1, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {2, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {3, false, 0x11, false, {r03, r01}, {r01}, 0x01},
        {4, false, 0x11, false, {r03, r01}, {r01}, 0x01},
        {5, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {6, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {7, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {8, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {9, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {10, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {11, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {12, true, 0x10, false, {r03, r01}, {r01}, 0x01},
        {13, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {14, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {29, false, 0x10, false, {e0, e2, r01}, {r01}, 0xFF},
        {30, false, 0x10, false, {r03, r01}, {r01}, 0xFF},
        {31, false, 0x10, true, {r03, r07, r08}, {r07, r08}, 0xFF},
        {32, false, 0x10, true, {r03, r07, r08}, {r07, r08}, 0xFF},
        {33, false, 0x10, false, {r01}, {r01}, 0xFF},
    };
    ASSERT_EQ(std::size(cases), karvel::EngineTypes().size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type);
        EXPECT_EQ(karvel::IsGroupOneType(c.type), c.groupOne);
        EXPECT_EQ(&karvel::FaultTableFor(c.type), c.groupOne ? &karvel::FaultTableA() : &karvel::FaultTableB());
        ASSERT_NE(karvel::EngineTypeFor(c.type), nullptr);
        EXPECT_EQ(karvel::EngineTypeFor(c.type)->Address, c.address);
        EXPECT_EQ(EngineSchedule::TargetOf(c.type), c.address);
        // Security access comes first, and only for the types that need it.
        COMPort.SecurityState = 0;
        COMPort.TimingState = 1;
        const auto unlocked = Cycle(c.type, 0);
        ASSERT_FALSE(unlocked.empty());
        EXPECT_EQ(unlocked.front()[0] == 0x27, c.security);
        COMPort.SecurityState = 1;
        EXPECT_EQ(Cycle(c.type, 0), c.list);
        EXPECT_EQ(Cycle(c.type, 1), c.chart);
        const auto passport = Cycle(c.type, 3);
        EXPECT_EQ(passport.back() == r01, c.groupOne);
        commands.Update([](TEngineCommands& k) {
            k = {.ActuatorPending = 1, .ActuatorCommand = 1, .ListSelectedLid = 0x0A};
        });
        const auto on = Cycle(c.type, 0);
        EXPECT_EQ(on.front(), (Bytes{0x30, 0x0A, 0x06, c.on}));
    }
    EXPECT_FALSE(karvel::IsGroupOneType(0));
    EXPECT_TRUE(karvel::FaultTableFor(17).empty());
    EXPECT_EQ(EngineSchedule::TargetOf(0), 0x10);
}
