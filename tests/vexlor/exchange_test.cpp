// The protocol core: frame parser, answer dispatch, request queue, scheduler
// cycle and traffic log, against a recording window side and a fake port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "vexlor/Exchange.h"
#include "vexlor_fixture.h"

#include "exchange_fixture.h"

using namespace vexlor;
using namespace vexlortest;

TEST_F(ExchangeTest, ParserFindsFramesInBatches) {
    ex_.State().detailed = true;
    const Bytes tp{0x3E, 0x01}, tpAnswer{0x7E, 0x01};
    const std::string okLine = "->testerPresent (OK) 7E 01 ";
    const Bytes answer = Answer(tpAnswer);
    struct Case {
        const char* name;
        std::vector<Bytes> batches;
        std::vector<std::string> log;   // lines after the last batch
        int rxLeft;
        int queueLeft;
    } cases[] = {
        {"whole answer", {answer}, {okLine}, 0, 0},
        {"split in two batches", {Bytes(answer.begin(), answer.begin() + 3), Bytes(answer.begin() + 3, answer.end())},
         {okLine}, 0, 0},
        {"split after five bytes", {Bytes(answer.begin(), answer.begin() + 5), Bytes(answer.begin() + 5, answer.end())},
         {okLine}, 0, 0},
        {"echo and answer in one read", {Cat({Echo(tp), answer})}, {okLine}, 0, 0},
        {"long header", {Frame(0xF1, 0x10, tpAnswer, true)}, {okLine}, 0, 0},
        {"bad checksum is reported and used",
         {[&] { Bytes b = answer; b.back() ^= 0xFF; return b; }()},
         {"ERR: Ошибка контрольной суммы сообщения", "", okLine}, 0, 0},
        {"stray bytes before the answer", {Cat({{0x00, 0xFF, 0x55, 0x10}, answer})}, {okLine}, 0, 0},
        {"break byte before an echo", {Cat({{0x00}, Echo(tp)}), answer}, {okLine}, 0, 0},
        {"no address pair: bytes kept", {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}}, {}, 6, 1},
        {"incomplete frame waits", {Bytes(answer.begin(), answer.end() - 1)}, {}, 5, 1},
        {"long header of length 0 waits", {{0x80, 0xF1, 0x10, 0x00, 0x61, 0xE2}}, {}, 6, 1},
        {"fewer than five bytes wait", {{0x82, 0xF1, 0x10, 0x7E}}, {}, 4, 1},
    };
    for (const Case& c : cases) {
        SetQueue({tp});
        ResetReceiver(ex_.Link());
        view_.log.clear();
        for (const Bytes& b : c.batches) Receive(b);
        EXPECT_EQ(view_.log, c.log) << c.name;
        EXPECT_EQ(RxCount(), c.rxLeft) << c.name;
        EXPECT_EQ(ex_.Snapshot().queueCount, c.queueLeft) << c.name;
    }
}

// The head written twice, both writings answered in one read: the first
// answer removes it, the second is set aside as the late answer of the
// request gone.
TEST_F(ExchangeTest, TwoAnswersInOneReadAreBothDispatched) {
    SetQueue({{0x11, 0x01}, {0x3E, 0x01}});
    Write();
    Receive(Cat({Echo({0x11, 0x01}), Answer({0x51, 0x01}), Answer({0x51, 0x01})}));
    EXPECT_EQ(view_.log, (std::vector<std::string>{"->ecuReset (OK)", "->ecuReset (запоздалый ответ)"}));
    EXPECT_EQ(ex_.QueuedRequests(), (std::vector<Bytes>{{0x3E, 0x01}}));
    EXPECT_EQ(RxCount(), 0);
}

TEST_F(ExchangeTest, StatusPanelsShowTheHeldBytes) {
    ex_.State().status = true;
    SetQueue({{0x3E, 0x01}});
    Receive({0x01, 0x02, 0x03, 0x04, 0xAB});
    EXPECT_EQ(view_.status[0], "Получено : 5 байт");
    EXPECT_EQ(view_.status[1], "01 02 03 04 AB ");
}

TEST_F(ExchangeTest, DispatchOfAnswers) {
    ex_.State().shownTab = kTabCommands;   // nothing to decode into rows
    const Bytes head{0x21, 0x01};
    struct Case {
        const char* name;
        bool detailed;
        Bytes data;
        std::vector<std::string> log;
        bool headRemoved;
        bool written = true;   // the head was written before the answer came
    } cases[] = {
        {"positive answer", false, EngineAnswer(), {"->readDataByLocalIdentifier (OK)"}, true},
        {"positive answer, detailed", true, {0x61, 0x01},
         {"ERR: Неполный ответ ЭБУ (получено 2 байт из 3)", "->readDataByLocalIdentifier (OK) 61 01 "}, true},
        {"negative answer with text", false, {0x7F, 0x21, 0x12},
         {"->readDataByLocalIdentifier (FAIL) Неверные аргументы комманды"}, true},
        {"negative answer without text", false, {0x7F, 0x21, 0x78}, {"->readDataByLocalIdentifier (FAIL) "}, true},
        {"negative answer of another service", false, {0x7F, 0x1A, 0x11},
         {"->readEcuIdentification (FAIL) Комманда не потдерживается"}, false},
        {"answer to another request", false, {0x5A, 0x80}, {}, false},
        {"answer byte below 0x40", false, {0x01, 0x02}, {}, false},
        {"unknown service", false, {0x7F, 0x99, 0x31}, {"-> (FAIL) Argument OutOfRange"}, false},
        // Nothing answers a request not written yet: set aside as late.
        {"positive answer, head not written", false, EngineAnswer(),
         {"->readDataByLocalIdentifier (запоздалый ответ)"}, false, false},
        {"positive answer, head not written, detailed", true, {0x61, 0x01},
         {"->readDataByLocalIdentifier (запоздалый ответ) 61 01 "}, false, false},
        {"answer without identifier, head not written", false, {0x61},
         {"->readDataByLocalIdentifier (запоздалый ответ)"}, false, false},
        {"negative answer, head not written", false, {0x7F, 0x21, 0x12},
         {"->readDataByLocalIdentifier (запоздалый ответ: FAIL) Неверные аргументы комманды"}, false, false},
        {"response pending, head not written", false, {0x7F, 0x21, 0x78},
         {"->readDataByLocalIdentifier (запоздалый ответ: FAIL) "}, false, false},
    };
    for (const Case& c : cases) {
        if (c.written)
            SetQueue({head});
        else
            Queue({head});
        ex_.State().detailed = c.detailed;
        view_.log.clear();
        ex_.DispatchAnswer(c.data.data(), int(c.data.size()), 0xF1);
        EXPECT_EQ(view_.log, c.log) << c.name;
        EXPECT_EQ(ex_.Snapshot().queueCount, c.headRemoved ? 0 : 1) << c.name;
        if (c.headRemoved) {
            EXPECT_EQ(ex_.Snapshot().answerAwaited, 0) << c.name;
        }
    }
}

// The parser takes a frame out of the receiver and dispatches it after; a
// writing of the head that begins in between (the scheduler runs on) does not
// make the frame, which came before it, the head's answer.
TEST_F(ExchangeTest, AFrameThatCameBeforeTheWritingIsNotItsAnswer) {
    class RacingView : public FakeView {
    public:
        using FakeView::FakeView;
        std::function<void()> onLine;
        void AddLogLine(const std::string& s) override {
            FakeView::AddLogLine(s);
            if (onLine) std::exchange(onLine, nullptr)();
        }
    } racing(&ex_);
    ex_.SetView(&racing);
    Queue({{0x21, 0x01}});
    // A late answer with a wrong sum: its error line comes between taking the
    // frame and dispatching it, and the head is written meanwhile.
    Bytes late = Answer(EngineAnswer());
    late.back() ^= 0xFF;
    racing.onLine = [&] { Write(); };
    Receive(late);
    ASSERT_EQ(Written().size(), 1u);
    EXPECT_EQ(ex_.Snapshot().queueCount, 1);
    EXPECT_EQ(racing.log,
              (std::vector<std::string>{text::kChecksumError, "->readDataByLocalIdentifier (запоздалый ответ)"}));
    // Its own answer, after the writing, is taken.
    Receive(Answer(EngineAnswer()));
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
    ex_.SetView(&view_);
}

// The reader hands over an answer, or its first bytes, just after the
// scheduler's cycle looked for bytes not yet read, as a loaded machine lets
// it: the writing that cycle was about to begin empties the receiver, so it
// waits until the parser has looked at them, and the answer is its
// request's. Bytes the parser looked at and left go with the next writing as
// before.
TEST_F(ExchangeTest, AnAnswerHandedOverAsTheCycleLooksIsNotThrownAwayByTheWriting) {
    class LatePort : public plat::FakePort {
    public:
        std::function<void()> onLook;
        int InQueue() override {
            if (onLook) std::exchange(onLook, nullptr)();
            return FakePort::InQueue();
        }
    };
    auto owned = std::make_unique<LatePort>();
    LatePort* port = owned.get();
    ASSERT_TRUE(port->Open("COM4"));
    ex_.Link().Handle = std::move(owned);
    fake_ = port;
    const struct {
        const char* name;
        Bytes handed;           // what the reader hands over as the cycle looks
        bool answered;          // the head's answer was taken
    } cases[] = {
        {"the head's answer", Answer(EngineAnswer()), true},
        {"its first bytes", Bytes{0x80 + 34, 0xF1, 0x10}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetQueue({{0x21, 0x01}});
        const size_t written = Written().size();
        port->onLook = [&] {
            int held = 0;
            AppendReceived(ex_.Link(), c.handed.data(), int(c.handed.size()), &held, ex_.NowMs());
        };
        ex_.Link().ElapsedMs = 0;
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        EXPECT_EQ(Written().size(), written) << "written over bytes not yet looked at";
        EXPECT_EQ(RxCount(), int(c.handed.size()));
        if (!c.answered) {
            ResetReceiver(ex_.Link());
            continue;
        }
        ex_.WMPortData();
        EXPECT_EQ(ex_.Snapshot().queueCount, 0);
        EXPECT_EQ(view_.log, std::vector<std::string>{"->readDataByLocalIdentifier (OK)"});
    }
    // Bytes the parser looked at and left go with the next writing.
    SetQueue({{0x21, 0x01}});
    Receive(Bytes{0x55, 0x55, 0x55, 0x55, 0x55});
    Write();
    EXPECT_EQ(RxCount(), 0);
}

TEST_F(ExchangeTest, DetailedLoggingSeparatesAnswersByEmptyLines) {
    ex_.State().detailed = true;
    // The keep-alive, the program's own request, twice.
    SetQueue({{0x3E, 0x01}, {0x3E, 0x01}}, true);
    const Bytes a{0x7E, 0x01};
    ex_.DispatchAnswer(a.data(), 2, 0xF1);
    Write();
    ex_.DispatchAnswer(a.data(), 2, 0xF1);
    EXPECT_EQ(view_.log, (std::vector<std::string>{"->testerPresent (OK) 7E 01 ", "", "->testerPresent (OK) 7E 01 "}));
    // Without "Основной" nothing is written.
    ex_.State().basic = false;
    view_.log.clear();
    SetQueue({{0x3E, 0x01}});
    ex_.DispatchAnswer(a.data(), 2, 0xF1);
    EXPECT_TRUE(view_.log.empty());
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
}

TEST_F(ExchangeTest, HeadAtOrAboveC0NeverMatches) {
    SetQueue({{0xC1, 0x00}});
    const Bytes a{0x01};   // 0xC1 + 0x40 would wrap to 0x01
    ex_.DispatchAnswer(a.data(), 1, 0xF1);
    EXPECT_EQ(ex_.Snapshot().queueCount, 1);
}

// The scheduler runs on while an answer is handled. Here the window side is
// slow at the answer's first look at it, and the scheduler's thread runs three
// cycles meanwhile, far enough to reach its retry step (the queue emptied and
// startCommunication queued) if the answered request were still at the head.
// The answer removes the request it answers and nothing the scheduler queued.
TEST_F(ExchangeTest, AnAnswerRemovesOnlyTheRequestItAnswers) {
    class RacingView : public FakeView {
    public:
        using FakeView::FakeView;
        mutable std::function<void()> onFirstLook;
        bool LogPaneEmpty() const override {
            if (onFirstLook) std::exchange(onFirstLook, nullptr)();
            return FakeView::LogPaneEmpty();
        }
    } racing(&ex_);
    ex_.SetView(&racing);
    ex_.Link().DelayQuery = 1;
    plat::StopToken stop;
    const Bytes head{0x21, 0x01};
    Queue({head});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ex_.SchedulerCycle(&stop));   // written three times
    std::vector<Bytes> queuedMeanwhile;
    racing.onFirstLook = [&] {
        for (int i = 0; i < 3; ++i) ex_.SchedulerCycle(&stop);
        queuedMeanwhile = ex_.QueuedRequests();
    };
    const Bytes answer = EngineAnswer();
    ex_.DispatchAnswer(answer.data(), int(answer.size()), 0xF1);
    ASSERT_FALSE(racing.onFirstLook) << "the scheduler's cycle did not run";
    const std::vector<Bytes> left = ex_.QueuedRequests();
    for (const Bytes& r : queuedMeanwhile) {
        if (r != head) {
            EXPECT_NE(std::find(left.begin(), left.end(), r), left.end()) << "a request was lost";
        }
    }
    EXPECT_EQ(std::find(left.begin(), left.end(), head), left.end());
    EXPECT_TRUE(racing.Logged("->readDataByLocalIdentifier (OK)"));
    ex_.SetView(&view_);
}

TEST_F(ExchangeTest, EchoesAreCountedAndTheFourthDropsTheLink) {
    const Bytes head{0x21, 0x01};
    SetQueue({head});
    for (int i = 1; i <= 3; ++i) {
        Receive(Echo(head));
        EXPECT_EQ(ex_.Snapshot().echoCount, i);
        EXPECT_TRUE(ex_.LinkActive());
    }
    // An answer in between resets the count.
    ex_.DispatchAnswer(Bytes{0x7F, 0x10, 0x10}.data(), 3, 0xF1);
    EXPECT_EQ(ex_.Snapshot().echoCount, 0);
    for (int i = 1; i <= 4; ++i) Receive(Echo(head));
    EXPECT_FALSE(ex_.LinkActive());
    EXPECT_EQ(view_.log, (std::vector<std::string>{text::kNoKLine}));
    EXPECT_EQ(view_.beeps, 1);
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
}

TEST_F(ExchangeTest, ADispatchThatResetsTheReceiverEndsTheParse) {
    const Bytes head{0x21, 0x01};
    SetQueue({head});
    // Four echoes drop the link (and empty the receiver) with an answer still held.
    Receive(Cat({Echo(head), Echo(head), Echo(head), Echo(head), Answer(EngineAnswer())}));
    EXPECT_FALSE(ex_.LinkActive());
    EXPECT_EQ(RxCount(), 0);
    EXPECT_EQ(view_.log, (std::vector<std::string>{text::kNoKLine}));
}

TEST_F(ExchangeTest, FrameToTheImmobilizerRestartsTheSession) {
    SetQueue({{0x21, 0x01}, {0x21, 0x03}});
    Receive(Frame(0xC0, 0x10, {0x81, 0x0A}));
    const auto c = ex_.Snapshot();
    EXPECT_EQ(c.pauseMs, 400);
    EXPECT_EQ(c.answerAwaited, 0);
    EXPECT_EQ(ex_.QueuedRequests(), (std::vector<Bytes>{{0x81}}));
    EXPECT_EQ(view_.log, (std::vector<std::string>{"Reboot ECU: сигналы иммобилайзеру (810A)"}));

    // With the link down the frame is still reported; startCommunication is not queued.
    ex_.DropLinkData();
    view_.log.clear();
    Receive(Frame(0xC0, 0x10, {0x01}));
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
    EXPECT_EQ(view_.log, (std::vector<std::string>{"Reboot ECU: сигналы иммобилайзеру (01)"}));
}

TEST_F(ExchangeTest, InactiveLinkIgnoresAnswersAndQueuesOnlyStopCommunication) {
    ex_.DropLinkData();
    ex_.QueueRequest({0x21, 0x01});
    ex_.QueueRequest({0x81});
    ex_.QueueRequest({0x82});
    EXPECT_EQ(ex_.QueuedRequests(), (std::vector<Bytes>{{0x82}}));
    const Bytes a{0xC2};
    ex_.DispatchAnswer(a.data(), 1, 0xF1);
    EXPECT_EQ(ex_.Snapshot().queueCount, 1);
    EXPECT_TRUE(view_.log.empty());
}

TEST_F(ExchangeTest, SessionStartQueuesTheShownTab) {
    ex_.State().shownTab = kTabEngine;
    SetQueue({{0x82}, {0x81}});
    Receive(Cat({Echo({0x82}), Answer({0xC2})}));
    Write();
    Receive(Cat({{0x00}, Echo({0x81}), Answer({0xC1, 0xEF, 0x8F})}));
    EXPECT_TRUE(view_.sessionRunning);
    EXPECT_EQ(view_.tabHandlerRuns, 1);
    EXPECT_EQ(ex_.ReconnectCount(), 0);
    EXPECT_EQ(ex_.QueuedRequests(), (std::vector<Bytes>{{0x21, 0x01}}));
    EXPECT_EQ(view_.log, (std::vector<std::string>{"->stopCommunication (OK)", "->startCommunication (OK)"}));
}

TEST_F(ExchangeTest, DecodersWriteRowsOfTheShownTabOnly) {
    struct Case {
        const char* name;
        int tab;
        Bytes data;
        Bytes head;
        const char* key;   // nullptr: no row
        const char* value;
    } cases[] = {
        {"engine tab", kTabEngine, EngineAnswer(), {0x21, 0x01}, "Температура ОЖ", "90 (C)"},
        {"equipment tab", kTabEquipment, EngineAnswer(), {0x21, 0x01}, "Датчик кислорода", "Нет"},
        {"adc on another tab", kTabEngine, {0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x21, 0x03}, nullptr, ""},
        {"adc tab", kTabAdc, {0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0x21, 0x03}, "Порт 8: Вход L-линии", "Нет"},
        {"codes on the errors tab", kTabErrors, {0x58, 0x01, 0x01, 0x02, 0xE0}, {0x18, 0x00, 0xFF, 0x00}, "P0102",
         "Низкий уровень выходного сигнала датчика расхода воздуха (Текущая)"},
        {"codes elsewhere", kTabEngine, {0x58, 0x01, 0x01, 0x02, 0xE0}, {0x18, 0x00, 0xFF, 0x00}, nullptr, ""},
        {"field on the ECU tab", kTabEcu, {0x61, 0xA0, 0x01, 0x02}, {0x21, 0xA0}, "Статус иммобилизации", "01 02"},
        {"short engine data", kTabEngine, {0x61, 0x01, 0x00, 0x00}, {0x21, 0x01}, nullptr, ""},
    };
    for (const Case& c : cases) {
        ex_.State().shownTab = c.tab;
        view_.rows.clear();
        SetQueue({c.head});
        ex_.DispatchAnswer(c.data.data(), int(c.data.size()), 0xF1);
        if (c.key)
            EXPECT_EQ(view_.Row(c.key), c.value) << c.name;
        else
            EXPECT_TRUE(view_.rows.empty()) << c.name;
        EXPECT_EQ(ex_.Snapshot().queueCount, 0) << c.name;
    }
    // The track bars follow on "Управление".
    ex_.State().shownTab = kTabControl;
    SetQueue({{0x21, 0x01}});
    Bytes d = EngineAnswer();
    d[11] = 0xFB;
    d[15] = 40;
    d[21] = 80;
    ex_.DispatchAnswer(d.data(), int(d.size()), 0xF1);
    ASSERT_EQ(view_.bars.size(), 1u);
    EXPECT_EQ(view_.bars[0], (TrackBarValues{-5, 40, 80}));
}

TEST_F(ExchangeTest, ShortAnswersAreLoggedNotShown) {
    ex_.State().shownTab = kTabEngine;
    SetQueue({{0x21, 0x01}});
    Receive(Answer({0x61, 0x01, 0x00, 0x12, 0x34}));
    EXPECT_TRUE(view_.rows.empty());
    EXPECT_EQ(view_.log, (std::vector<std::string>{"ERR: Неполный ответ ЭБУ (получено 5 байт из 34)",
                                                   "->readDataByLocalIdentifier (OK)"}));
    // A full answer afterwards is shown, and a short one after it does not
    // reuse the bytes of the longer one.
    SetQueue({{0x21, 0x01}, {0x21, 0x01}}, true);   // the tab's reads
    Receive(Answer(EngineAnswer()));
    EXPECT_EQ(view_.Row("Температура ОЖ"), "90 (C)");
    view_.rows.clear();
    Write();
    Receive(Answer({0x61, 0x01, 0x00}));
    EXPECT_TRUE(view_.rows.empty());
}

TEST_F(ExchangeTest, SampleHookGetsEngineDataWhileRecording) {
    struct Sink : SampleSink {
        std::vector<EngineSample> samples;
        void OnEngineSample(const EngineSample& s) override { samples.push_back(s); }
    } sink;
    ex_.SetSampleSink(&sink);
    SetQueue({{0x21, 0x01}, {0x21, 0x01}}, true);   // the tab's reads
    Receive(Answer(EngineAnswer()));
    EXPECT_TRUE(sink.samples.empty());
    ex_.State().goDown = true;
    Write();
    Receive(Answer(EngineAnswer()));
    ASSERT_EQ(sink.samples.size(), 1u);
    EXPECT_EQ(double(sink.samples[0].values[0]), 90.0);
    // A short answer is not recorded.
    SetQueue({{0x21, 0x01}});
    Receive(Answer({0x61, 0x01, 0x00, 0x01}));
    EXPECT_EQ(sink.samples.size(), 1u);
    ex_.SetSampleSink(nullptr);
}

TEST_F(ExchangeTest, QueueIsBoundedAndTabChangesAreServedAtOnce) {
    for (int i = 0; i < RequestQueue::kSlots + 10; ++i) ex_.QueueRequest({0x3E, 0x01});
    EXPECT_EQ(ex_.Snapshot().queueCount, RequestQueue::kSlots);

    SetQueue({});
    ex_.QueueTabRequests(kTabEngine, true);
    ex_.QueueTabRequests(kTabAdc, false);
    ex_.QueueRequest({0x30, 0x01, 0x06, 0x01});
    ex_.QueueTabRequests(kTabErrors, false);
    // The user goes to "ЭБУ": the head stays (it may be on the line), the
    // other tab requests go, commands stay.
    ex_.QueueTabRequests(kTabEcu, true);
    EXPECT_EQ(ex_.QueuedRequests(),
              (std::vector<Bytes>{{0x21, 0x01}, {0x30, 0x01, 0x06, 0x01}, {0x1A, 0x80}, {0x21, 0xA0},
                                  {0x21, 0xA1}, {0x21, 0xA2}, {0x21, 0xA3}}));
}

TEST(ReceiveBuffer, NeverTakesMoreThanItHolds) {
    PortLink link;
    Bytes big(600, 0x55);
    int held = 0;
    EXPECT_EQ(AppendReceived(link, big.data(), 300, &held, 0), 0);
    EXPECT_EQ(held, 300);
    EXPECT_EQ(AppendReceived(link, big.data(), 300, &held, 0), 88);
    EXPECT_EQ(held, kRxBufferSize);
    EXPECT_EQ(AppendReceived(link, big.data(), 600, &held, 0), 600);
    EXPECT_EQ(link.RxDropped, 688u);
}

TEST_F(ExchangeTest, OverflowIsReportedInTheLogPane) {
    ex_.ReceiveOverflow(88);
    plat::DrainUiQueue();
    EXPECT_EQ(view_.log, (std::vector<std::string>{"ERR: Переполнение буфера приема, отброшено 88 байт"}));
}

TEST_F(ExchangeTest, ParserFailureEmptiesTheReceiverAndReports) {
    struct Throwing : FakeView {
        void SetRow(const std::string&, const std::string&) override { throw std::runtime_error("x"); }
    } view;
    ex_.SetView(&view);
    view.log = {"old line"};
    ex_.State().shownTab = kTabEngine;
    SetQueue({{0x21, 0x01}});
    Receive(Cat({Answer(EngineAnswer()), {0x01, 0x02}}));
    EXPECT_EQ(view.log, (std::vector<std::string>{text::kExchangeError}));
    EXPECT_EQ(RxCount(), 0);
    ex_.SetView(&view_);
}

// ---- scheduler and port ---------------------------------------------------------------


TEST_F(SchedulerTest, SilentControllerIsGivenUpAfterRetries) {
    ex_.QueueRequest({0x21, 0x01});
    int cycles = 0;
    while (ex_.LinkActive() && cycles < 30) {
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        ++cycles;
    }
    EXPECT_FALSE(ex_.LinkActive());
    const Bytes f2101{0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5};
    const Bytes f81{0x81, 0x10, 0xF1, 0x81, 0x03};
    EXPECT_EQ(Written(), (std::vector<Bytes>{f2101, f2101, f2101, f81, f81}));
    EXPECT_EQ(ex_.ReconnectCount(), 1);
    // The window half follows on the user-interface thread.
    plat::DrainUiQueue();
    EXPECT_EQ(view_.log, (std::vector<std::string>{text::kNoAnswer}));
    EXPECT_FALSE(view_.linkActiveShown);
    // With the link down nothing is written, whatever is queued.
    fake_->ClearCalls();
    ex_.QueueRequest({0x82});
    ex_.SchedulerCycle(&stop_);
    EXPECT_TRUE(Written().empty());
}


TEST_F(SchedulerTest, KeepAliveAfterTwoSecondsOfSilence) {
    ex_.Link().ElapsedMs = 1995;
    ex_.SchedulerCycle(&stop_);
    EXPECT_EQ(Written(), (std::vector<Bytes>{{0x82, 0x10, 0xF1, 0x3E, 0x01, 0xC2}}));
    // Awaiting its answer, no second one is queued.
    ex_.SchedulerCycle(&stop_);
    EXPECT_EQ(ex_.Snapshot().queueCount, 1);
}

TEST_F(SchedulerTest, RefreshWaitsForThePreviousRequestsToBeAnswered) {
    ex_.State().shownTab = kTabErrors;
    ex_.State().goDown = true;
    const Bytes unrelated{0x7E, 0x01};
    for (int i = 0; i < 10; ++i) {
        ex_.Link().ElapsedMs = 1000;
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        // Something arrives that answers nothing: the retries start over.
        ex_.DispatchAnswer(unrelated.data(), 2, 0xF1);
    }
    EXPECT_EQ(ex_.QueuedRequests(), (std::vector<Bytes>{{0x18, 0x00, 0xFF, 0x00}, {0x21, 0x01}}));
    // Once answered, the tab is queued again.
    ex_.DispatchAnswer(Bytes{0x58, 0x00}.data(), 2, 0xF1);
    Write();
    ex_.DispatchAnswer(EngineAnswer().data(), 34, 0xF1);
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
    ex_.Link().ElapsedMs = 1000;
    ex_.SchedulerCycle(&stop_);
    EXPECT_EQ(ex_.Snapshot().queueCount, 2);
}

TEST_F(SchedulerTest, NoRefreshForTabsWithoutIt) {
    ex_.State().shownTab = kTabCommands;
    ex_.Link().ElapsedMs = 1000;
    ex_.SchedulerCycle(&stop_);
    EXPECT_EQ(ex_.Snapshot().queueCount, 0);
    EXPECT_TRUE(Written().empty());
}

TEST_F(SchedulerTest, StopBreaksTheCycle) {
    ex_.Link().DelayQuery = 30000;
    ex_.QueueRequest({0x21, 0x01});
    ex_.SchedulerCycle(&stop_);   // sends, now awaiting: the next cycle sleeps 30 s
    stop_.Request();
    const int64_t t0 = plat::NowMs();
    EXPECT_FALSE(ex_.SchedulerCycle(&stop_));
    EXPECT_LT(plat::NowMs() - t0, 10000);
}

// Closing the port while a frame is being written to a port that never takes
// a byte (each byte may wait T4 + T5): the stop request breaks the write.
TEST_F(ExchangeTest, ClosePortIsQuickWhileAWriteHangs) {
    struct FactoryBack {
        ~FactoryBack() { plat::SetSerialFactory(nullptr); }
    } factoryBack;
    plat::FakePort* fake = nullptr;
    plat::SetSerialFactory([&] {
        auto p = std::make_unique<plat::FakePort>();
        p->SetWriteResult(plat::IoResult::TimedOut);
        fake = p.get();
        return p;
    });
    ex_.Link().T5 = 30000;
    ex_.Link().DelayQuery = 20;
    ASSERT_TRUE(ex_.Connect());   // queues stopCommunication: its first byte hangs
    const int64_t end = plat::NowMs() + 20000;
    auto writing = [&] {
        for (const auto& c : fake->Calls())
            if (c.op == "write") return true;
        return false;
    };
    while (!writing() && plat::NowMs() < end) plat::SleepMs(2);
    ASSERT_TRUE(writing());
    plat::SleepMs(20);
    const int64_t t0 = plat::NowMs();
    ex_.ClosePort();
    EXPECT_LT(plat::NowMs() - t0, 10000);   // far below the byte's 30 s
    EXPECT_FALSE(ex_.Link().IsOpen());
}

TEST_F(SchedulerTest, TrafficLogLines) {
    char tmpl[] = "/tmp/vexlor_log_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string path = std::string(tmpl) + "/Log.txt";
    ex_.SetTrafficLogPath(path);
    ex_.State().toFile = true;
    ex_.TrafficLogSwitch();
    ex_.TrafficLogSwitch();
    ex_.SendFrame({0x21, 0x01});
    const uint8_t rcv[] = {0x82, 0x10, 0xF1, 0x41, 0x42};
    ex_.Log().WriteLine(ReceiveLogLine(rcv, 5));
    ex_.DropLink();   // closes the file
    EXPECT_FALSE(ex_.Log().IsOn());
    ex_.SendFrame({0x21, 0x03});   // not logged: closed

    const std::string text = ReadFile(path);
    const std::string header = plat::Utf8ToCp1251(
        "Начало новой сессии лога ПАРАМЕТРЫ:(скорость, интервал между запросами, таймауты порта)-[ "
        "10400, 20, 1000, 0, 0, 0, 0]");
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t e = text.find("\r\n", at);
        ASSERT_NE(e, std::string::npos) << "every line ends with CR LF";
        lines.push_back(text.substr(at, e - at));
        at = e + 2;
    }
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], header);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], header);
    // "hh:nn:ss:zzz" TAB SND TAB frame TAB [service]
    ASSERT_GT(lines[4].size(), 13u);
    EXPECT_EQ(lines[4][2], ':');
    EXPECT_EQ(lines[4][8], ':');
    EXPECT_EQ(lines[4].substr(12), "\tSND\t82 10 F1 21 01 A5\t[readDataByLocalIdentifier]");
    EXPECT_EQ(lines[5].substr(12), "\tRCV\t82 10 F1 41 42 \t[\x82\x10\xF1" "AB]");
    std::remove(path.c_str());
    rmdir(tmpl);
}

TEST_F(ExchangeTest, TrafficLogWriteErrorsAreReported) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    ex_.SetTrafficLogPath("/dev/full");
    ex_.State().toFile = true;
    ex_.TrafficLogSwitch();
    ex_.Log().WriteLine("x");   // reported once
    plat::DrainUiQueue();
    EXPECT_EQ(view_.log, (std::vector<std::string>{"ERROR: Ошибка записи в файл /dev/full"}));
    ex_.Log().Close();
}
