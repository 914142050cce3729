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

#include "fake_view.h"
#include "platform/serial/fake_port.h"
#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "vexlor/Exchange.h"
#include "vexlor_fixture.h"

using namespace vexlor;
using vexlortest::FakeView;
using vexlortest::ReadFile;

namespace {

Bytes Frame(uint8_t a1, uint8_t a2, const Bytes& data, bool longHeader = false) {
    Bytes f;
    if (longHeader) {
        f = {0x80, a1, a2, uint8_t(data.size())};
    } else {
        f = {uint8_t(0x80 + data.size()), a1, a2};
    }
    f.insert(f.end(), data.begin(), data.end());
    uint8_t s = 0;
    for (uint8_t b : f) s = uint8_t(s + b);
    f.push_back(s);
    return f;
}
Bytes Answer(const Bytes& data) { return Frame(0xF1, 0x10, data); }
Bytes Echo(const Bytes& data) { return Frame(0x10, 0xF1, data); }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A full answer 61 01 without the oxygen sensor.
Bytes EngineAnswer() {
    Bytes d(34, 0);
    d[0] = 0x61;
    d[1] = 0x01;
    d[10] = 130;
    return d;
}

// The protocol core with a fake port. As in the program, a request is written
// by the scheduler's cycle before anything answers it.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetDecimalSeparator(',');
        ex_.SetView(&view_);
        ex_.SetLinkPanel(true);
        view_.log.clear();
        auto port = std::make_unique<plat::FakePort>();
        fake_ = port.get();
        ASSERT_TRUE(fake_->Open("COM4"));
        ex_.Link().Handle = std::move(port);
        ex_.Link().DelayQuery = 20;
        fake_->ClearCalls();
    }
    void TearDown() override {
        ex_.Link().Handle.reset();
        ex_.SetView(nullptr);
        plat::DrainUiQueue();
        plat::SetDecimalSeparator(0);
    }
    // One received batch and the parser's run over it, as the reader hands it over.
    void Receive(const Bytes& batch) {
        int held = 0;
        AppendReceived(ex_.Link(), batch.data(), int(batch.size()), &held, ex_.NowMs());
        ex_.Link().ElapsedMs = 0;
        ex_.WMPortData();
    }
    int RxCount() {
        std::lock_guard lk(ex_.Link().RxLock);
        return ex_.Link().RxCount;
    }
    // A fresh session, nothing written and nothing in the pane, with these
    // requests queued.
    void NewSession(const std::vector<Bytes>& requests) {
        ex_.DropLinkData();
        ex_.SetLinkPanel(true);
        fake_->ClearCalls();
        view_.log.clear();
        for (const Bytes& r : requests) ex_.QueueRequest(r);
    }
    // The queue holds these requests; none written yet, and no answer to
    // an earlier writing can come.
    void Queue(std::initializer_list<Bytes> requests) {
        ex_.DropLinkData();
        ex_.SetLinkPanel(true);
        for (const Bytes& r : requests) ex_.QueueRequest(r);
    }
    // One cycle of the scheduler, which writes the head (again, while its
    // answer is awaited).
    void Write() {
        const size_t before = Written().size();
        ex_.Link().ElapsedMs = 0;   // the line was busy: no refresh, no keep-alive
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        ASSERT_EQ(Written().size(), before + 1) << "nothing was written";
    }
    // The queue holds these requests, the first of them written.
    void SetQueue(std::initializer_list<Bytes> requests) {
        Queue(requests);
        if (requests.size() > 0) Write();
    }
    // The frames written so far, rebuilt from the byte-wise writes.
    std::vector<Bytes> Written() {
        Bytes all;
        for (const auto& c : fake_->Calls())
            if (c.op == "write") all.insert(all.end(), c.data.begin(), c.data.end());
        std::vector<Bytes> frames;
        size_t i = 0;
        while (i < all.size()) {
            const size_t len = 3 + (all[i] & 0x3F) + 1;
            frames.emplace_back(all.begin() + long(i), all.begin() + long(std::min(all.size(), i + len)));
            i += len;
        }
        return frames;
    }

    Exchange ex_;
    FakeView view_{&ex_};
    plat::StopToken stop_;
    plat::FakePort* fake_ = nullptr;
};

}  // namespace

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

TEST_F(ExchangeTest, DetailedLoggingSeparatesAnswersByEmptyLines) {
    ex_.State().detailed = true;
    SetQueue({{0x3E, 0x01}, {0x3E, 0x01}});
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
    SetQueue({{0x21, 0x01}, {0x21, 0x01}});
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
    SetQueue({{0x21, 0x01}, {0x21, 0x01}});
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

namespace {

class SchedulerTest : public ExchangeTest {};

}  // namespace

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

namespace {

// The protocol core on a clock of the test's own, against a simulated unit
// that receives every frame the scheduler writes (its echo comes back at
// once) and answers as a unit of a given kind: one that answers every writing
// in order, one that takes no frame while it still owes an answer, one that
// never gets the first writing of a request (a frame spoilt on the line, its
// echo given back whole or with the stray byte inside).
class UnitLineTest : public SchedulerTest {
protected:
    using Frames = std::vector<Bytes>;
    // The frames a unit sends for one writing of a request; send: how often
    // the request was written, this writing included.
    using Answering = std::function<Frames(const Bytes& request, int send)>;
    // FirstSpoilt: the adapter gives its echo back whole; FirstSpoiltShown:
    // with the stray byte that spoilt it inside.
    enum class UnitKind { InOrder, Busy, FirstSpoilt, FirstSpoiltShown };
    static constexpr int kFrameGapMs = 150;   // between the frames of one answer ("78" first), usually

    struct Out {
        Bytes request, data;
        int64_t due;
        bool afterGiveUp = false;   // the program had given up (startCommunication queued) when it came
    };

    void SetUp() override {
        ExchangeTest::SetUp();
        ex_.SetClock({[this] { return now_; },
                      [this](int ms, const plat::StopToken*) {
                          Advance(ms);
                          return true;
                      }});
        ex_.Link().DelayQuery = kDelayMs;
    }

    // The unit's frames that fall due within the next ms arrive, each at its time.
    void Advance(int ms) {
        const int64_t end = now_ + ms;
        while (!unit_.empty() && unit_.front().due <= end) {
            const Out o = unit_.front();
            unit_.pop_front();
            now_ = std::max(now_, o.due);
            const std::vector<Bytes> queued = ex_.QueuedRequests();
            gaveUp_ = gaveUp_ || std::find(queued.begin(), queued.end(), Bytes{0x81}) != queued.end();
            arrived_.push_back(o);
            arrived_.back().afterGiveUp = gaveUp_;
            Deliver(Answer(o.data));
        }
        now_ = end;
    }

    // A fresh unit, once the port's calls were cleared: nothing owed, nothing
    // sent, no frame taken yet.
    void ResetUnit() {
        unit_.clear();
        arrived_.clear();
        busyUntil_ = 0;
        gaveUp_ = false;
        framesTaken_ = 0;
        framesSeen_ = 0;
    }

    // The requests written since the last look.
    std::vector<Bytes> NewWritings() {
        const std::vector<Bytes> frames = Written();
        std::vector<Bytes> out;
        for (; framesSeen_ < frames.size(); ++framesSeen_)
            out.emplace_back(frames[framesSeen_].begin() + 3, frames[framesSeen_].end() - 1);
        return out;
    }

    // A frame reaches the tester: the exchange's parser, or the plain one.
    void Deliver(const Bytes& frame) {
        if (deliver_)
            deliver_(frame);
        else
            Receive(frame);
    }

    // The unit takes a frame written now.
    void Take(const Bytes& r, int send, UnitKind kind, int latencyMs, const Bytes& spoiltRequest,
              const Answering& answering) {
        LineOutcome l = line_ ? line_(r, ++framesTaken_) : LineOutcome{Echo(r)};
        if ((kind == UnitKind::FirstSpoilt || kind == UnitKind::FirstSpoiltShown) && r == spoiltRequest && send == 1) {
            l.heard = false;
            if (kind == UnitKind::FirstSpoiltShown) l.echo.insert(l.echo.begin() + 2, 0x55);
        }
        if (!l.echo.empty()) Deliver(l.echo);
        if (!l.heard) return;
        if (kind == UnitKind::Busy && now_ < busyUntil_) return;
        int64_t due = now_ + latencyMs;
        for (const Bytes& f : answering(r, send)) {
            // In the order of the writings.
            if (!unit_.empty()) due = std::max(due, unit_.back().due + 1);
            unit_.push_back({r, f, due});
            busyUntil_ = due;
            due += frameGapMs_;
        }
    }

    static constexpr int kDelayMs = 200;   // the default request interval
    int64_t now_ = 1000000;
    std::deque<Out> unit_;       // what the unit has still to send, in order
    std::vector<Out> arrived_;   // what it sent
    int64_t busyUntil_ = 0;
    bool gaveUp_ = false;
    int frameGapMs_ = kFrameGapMs;
    // What the line makes of the n-th frame written (from 1): the echo the
    // adapter gives back (none when empty) and whether the unit gets it.
    struct LineOutcome {
        Bytes echo;
        bool heard = true;
    };
    std::function<LineOutcome(const Bytes& frame, int n)> line_;
    int framesTaken_ = 0;
    size_t framesSeen_ = 0;   // of the frames written, those NewWritings gave
    // A stray byte spoils every n-th frame: the unit does not get it, and its
    // echo comes back with the byte in it (or, silent, whole).
    static std::function<LineOutcome(const Bytes&, int)> SpoilEvery(int n, bool silent) {
        return [=](const Bytes& r, int frame) {
            if (frame % n) return LineOutcome{Echo(r)};
            Bytes echo = Echo(r);
            if (!silent) echo.insert(echo.begin() + 2, 0x55);
            return LineOutcome{echo, false};
        };
    }
    std::function<void(const Bytes&)> deliver_;   // set: the frames go there instead
};

}  // namespace

// Every unit kind against every kind of answer, with the answers of one
// request (the special one) before the program writes it again, between its
// re-send and the next cycle, after its third writing, or, for it alone, after
// the program gave it up; and with answer times that vary from writing to
// writing, a slow one on the special request's re-send, on its first writing,
// or several in a row. Whatever comes, each request's line in the pane
// shows the unit's own answer to it: its first frame "(OK)" or "(FAIL)", each
// further one (the answers to its re-sends, the answer after "78", every
// answer to a request given up) "запоздалый ответ". A request is written in
// every cycle until the unit's first answer to it came and never after, none
// before the ones ahead of it were answered or given up.
TEST_F(UnitLineTest, EachAnswerIsShownForTheRequestTheUnitAnsweredAndEachRequestWrittenAsItsAnswersCallFor) {
    // 21 id -> 61 id + a field; 30 id ... -> 70 id ...; 1A 80 -> 5A 80.
    const auto naming = [](const Bytes& r) {
        Bytes a = r;
        a[0] = uint8_t(r[0] + 0x40);
        if (r[0] == 0x21) a.insert(a.end(), 12, 0x30);
        return a;
    };
    const Answering namingAll = [=](const Bytes& r, int) { return Frames{naming(r)}; };
    const Answering bare = [](const Bytes& r, int) { return Frames{{uint8_t(r[0] + 0x40)}}; };
    const Answering zero = [](const Bytes& r, int) { return Frames{{uint8_t(r[0] + 0x40), 0x00}}; };
    // `special` answered with `frames`, the others by `others`.
    const auto special = [](Bytes request, Frames frames, Answering others) {
        return Answering([=](const Bytes& r, int send) { return r == request ? frames : others(r, send); });
    };
    const auto pendingThen = [&](const Bytes& request, int pending, Bytes last) {
        Frames f(size_t(pending), Bytes{0x7F, request[0], 0x78});
        f.push_back(last);
        return f;
    };
    const std::vector<Bytes> commands = {{0x30, 0x01, 0x00}, {0x30, 0x02, 0x00}, {0x30, 0x03, 0x00}};
    const std::vector<Bytes> ecu = {{0x1A, 0x80}, {0x21, 0xA0}, {0x21, 0xA1}, {0x21, 0xA2}, {0x21, 0xA3}};
    // "Бензонасос" down and up: one identifier.
    const std::vector<Bytes> fuelPump = {{0x30, 0x09, 0x06, 0x01}, {0x30, 0x09, 0x06, 0x00}};
    const Bytes& a = commands[0];
    const Bytes refusal{0x7F, 0x30, 0x12};
    // A unit whose 30 answers carry the state before the command instead of
    // the command's last byte ("switch the fuel pump on", 30 09 06 01, is
    // answered 70 09 06 00).
    const auto stateByte = [] {
        auto state = std::make_shared<uint8_t>(0);
        return Answering([state](const Bytes& r, int) {
            const Bytes answer{0x70, r[1], r[2], *state};
            *state = r[3];
            return Frames{answer};
        });
    };
    struct Kind {
        const char* name;
        std::vector<Bytes> requests;
        Bytes special;                         // the request the kind is about
        std::function<Answering()> unit;       // a fresh unit for each row
        int frameGapMs = kFrameGapMs;          // between the frames of one answer
        bool prompt = false;                   // the special request's first frame comes at once, whatever the timing
    };
    const auto fixed = [](Answering f) { return std::function<Answering()>([f] { return f; }); };
    const Kind kinds[] = {
        {"positive naming its request", commands, a, fixed(namingAll)},
        {"bare positive 70", commands, a, fixed(bare)},
        {"bare positive 70 00", commands, a, fixed(zero)},
        {"refusal, the others answered 70", commands, a, fixed(special(a, {refusal}, bare))},
        {"refusal, the others naming theirs", commands, a, fixed(special(a, {refusal}, namingAll))},
        {"first writing refused, the others answered", commands, a,
         fixed([=](const Bytes& r, int send) { return Frames{r == a && send == 1 ? refusal : naming(r)}; })},
        {"7F 30 78 once", commands, a, fixed(special(a, pendingThen(a, 1, naming(a)), namingAll))},
        {"7F 30 78 twice", commands, a, fixed(special(a, pendingThen(a, 2, naming(a)), namingAll))},
        {"7F 30 78 three times", commands, a, fixed(special(a, pendingThen(a, 3, {0x70}), bare))},
        {"7F 30 78, then refused", commands, a, fixed(special(a, pendingThen(a, 1, refusal), namingAll))},
        // As a unit says it, before the tester gives up.
        {"7F 30 78 at once, the answer 4 s after", commands, a,
         fixed(special(a, pendingThen(a, 1, naming(a)), namingAll)), 4000, true},
        {"every answer sent twice", commands, a,
         fixed([=](const Bytes& r, int send) {
             const Frames f = namingAll(r, send);
             return Frames{f[0], f[0]};
         })},
        {"positive naming no request", commands, a, fixed(special(a, {{0x70, 0xFF}}, namingAll))},
        {"ЭБУ, 21 A0 refused", ecu, ecu[1], fixed(special(ecu[1], {{0x7F, 0x21, 0x12}}, namingAll))},
        {"fuel pump down and up, one identifier", fuelPump, fuelPump[0], fixed(namingAll)},
        {"fuel pump down and up, the unit answering the state", fuelPump, fuelPump[0], stateByte},
    };
    // When the unit's first frame for a writing comes. A unit whose answer
    // time varies has shown before the special request that it answers
    // re-sends: a request of the special one's service goes ahead of the run
    // (the lead), answered in its usual time.
    struct Timing {
        const char* name;
        int latencyMs;      // from a writing to its first frame
        bool specialOnly;   // the other requests answered at once, the special one given up
        int spreadMs = 0;   // varying from writing to writing, latencyMs to latencyMs + spreadMs
        // Writings answered in their own time instead: (the special request,
        // or the one after it: 0 or 1; the writing's number) -> ms.
        std::map<std::pair<int, int>, int> slow = {};
    } timings[] = {
        {"before the re-send", 25, false},
        {"between the re-send and the next cycle", 290, false},
        {"after the third writing", 450, false},
        {"after the give-up", 700, true},
        {"in 210-240 ms, the re-send's in 560", 210, false, 30, {{{0, 2}, 560}}},
        {"in 210-240 ms, the first writing's in 560", 210, false, 30, {{{0, 1}, 560}}},
        {"in 210-240 ms, several slow in a row", 210, false, 30,
         {{{0, 1}, 480}, {{0, 2}, 520}, {{0, 3}, 560}, {{1, 1}, 540}, {{1, 2}, 500}}},
    };
    const struct {
        const char* name;
        UnitKind kind;
    } units[] = {
        {"a unit answering every writing", UnitKind::InOrder},
        {"a unit busy while it owes an answer", UnitKind::Busy},
        {"a unit never getting the first writing", UnitKind::FirstSpoilt},
        {"a unit never getting the first writing, its echo spoilt", UnitKind::FirstSpoiltShown},
    };
    const auto line = [](const Bytes& f, bool own) {
        const bool negative = f[0] == 0x7F;
        std::string l = "->" + ServiceName(negative ? f[1] : uint8_t(f[0] - 0x40)) + " (";
        if (!own) l += std::string(text::kLateAnswer) + (negative ? ": " : "");
        if (negative) return l + "FAIL) " + NegativeAnswerText(f[2]);
        return l + (own ? "OK)" : ")");
    };
    const auto joined = [](const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    };
    const Bytes start{0x81};
    ex_.State().shownTab = kTabCommands;
    for (const auto& u : units)
        for (const Kind& k : kinds)
            for (const Timing& t : timings) {
                if (k.prompt && t.specialOnly) continue;   // a unit that says "78" at once is not given up
                SCOPED_TRACE(std::string(u.name) + ", " + k.name + ", answers " + t.name);
                std::vector<Bytes> requests = k.requests;
                if (t.spreadMs > 0) {
                    const Bytes lead = k.special[0] == 0x21 ? Bytes{0x21, 0xA4} : Bytes{0x30, 0x0F, 0x06, 0x00};
                    requests.insert(requests.begin(), lead);
                }
                const auto next = std::find(requests.begin(), requests.end(), k.special) + 1;
                const Bytes afterSpecial = next != requests.end() ? *next : Bytes{};
                uint32_t spread = 12345;   // a fixed sequence of answer times
                const auto latency = [&](const Bytes& r, int send) {
                    if (r == start) return 25;
                    if (k.prompt && r == k.special) return 25;
                    if (t.specialOnly) return r == k.special ? t.latencyMs : 25;
                    const int which = r == k.special ? 0 : r == afterSpecial ? 1 : -1;
                    const auto slow = t.slow.find({which, send});
                    if (slow != t.slow.end()) return slow->second;
                    spread = spread * 1103515245u + 12345u;
                    return t.latencyMs + int((spread >> 16) % uint32_t(t.spreadMs + 1));
                };
                NewSession(requests);
                ResetUnit();
                frameGapMs_ = k.frameGapMs;
                const Answering answering = k.unit();

                std::map<Bytes, int> sends;
                std::map<Bytes, std::vector<int64_t>> writeTimes;
                std::map<Bytes, int64_t> answered;   // when the unit's first frame for it came
                std::vector<Bytes> firstWritten;   // requests in the order of their first writing
                size_t delivered = 0;
                std::vector<std::string> want;     // the pane's lines, from the unit's side
                bool gaveUp = false;
                int cycle = 0;
                for (; cycle < 3000 && (ex_.Snapshot().queueCount > 0 || !unit_.empty()); ++cycle) {
                    ex_.Link().ElapsedMs = 0;   // the line is busy: no refresh, no keep-alive
                    ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
                    for (; delivered < arrived_.size(); ++delivered) {
                        const Out& o = arrived_[delivered];
                        const bool given = o.afterGiveUp && o.request == k.special;
                        want.push_back(line(o.data, !given && !answered.count(o.request)));
                        answered.emplace(o.request, o.due);
                    }
                    for (const Bytes& r : NewWritings()) {
                        if (r == start) gaveUp = true;
                        if (std::find(firstWritten.begin(), firstWritten.end(), r) == firstWritten.end()) {
                            for (const Bytes& before : firstWritten) {
                                const bool done = answered.count(before) || (gaveUp && before == k.special);
                                EXPECT_TRUE(done) << "written before " << BytesToHex(before.data(), 2, " ")
                                                  << " was answered: " << BytesToHex(r.data(), 2, " ");
                            }
                            firstWritten.push_back(r);
                        }
                        EXPECT_FALSE(answered.count(r) && r != start)
                            << "written again after its answer came: " << BytesToHex(r.data(), int(r.size()), " ");
                        writeTimes[r].push_back(now_);
                        ++sends[r];
                        Take(r, sends[r], u.kind, latency(r, sends[r]), k.special,
                             r == start ? Answering([](const Bytes&, int) { return Frames{{0xC1, 0xEF, 0x8F}}; })
                                        : answering);
                    }
                }
                ASSERT_LT(cycle, 3000) << "the exchange never ended";
                EXPECT_TRUE(ex_.LinkActive());
                // Given up only when no answer came within three intervals.
                const std::vector<int64_t>& special = writeTimes[k.special];
                ASSERT_FALSE(special.empty());
                if (t.specialOnly) {
                    EXPECT_TRUE(gaveUp);
                }
                if (answered.count(k.special) && answered[k.special] - special[0] < 3 * kDelayMs) {
                    EXPECT_FALSE(gaveUp);
                }
                // Every request reached the unit; a give-up empties the queue.
                std::vector<Bytes> reached = requests;
                if (gaveUp) {
                    reached.erase(std::find(reached.begin(), reached.end(), k.special) + 1, reached.end());
                    reached.push_back(start);
                }
                EXPECT_EQ(firstWritten, reached);
                // Written again one interval after the other while its answer
                // was missing: as often as the intervals until the unit's
                // first answer came, or three times when given up.
                for (const Bytes& r : reached) {
                    if (r == start) continue;
                    SCOPED_TRACE("writings of " + std::string(BytesToHex(r.data(), int(r.size()), " ")));
                    const std::vector<int64_t>& w = writeTimes[r];
                    for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i] - w[i - 1], kDelayMs);
                    if (gaveUp && r == k.special) {
                        EXPECT_GE(w.size(), 3u);
                    } else {
                        ASSERT_TRUE(answered.count(r));
                        EXPECT_EQ(int64_t(w.size()), (answered[r] - w[0] + kDelayMs - 1) / kDelayMs);
                    }
                }
                EXPECT_EQ(joined(view_.log), joined(want));
            }
}

// What the line gives back of a re-send tells how long its answer is waited
// for. The unit answers every writing it gets in 250 ms, so each command is
// written twice, and the first command's re-send is answered: the unit has
// shown that it answers re-sends. The second command's re-send meets the line
// as the row says, and the third command, of the same service, waits while an
// answer of that re-send can still come: until it comes, or
// - bytes that were no frame came in place of its echo, from an adapter that
//   gives echoes back whole: the unit most likely did not get it, and it is
//   waited for only as long as the unit's answer time allows (even so, an
//   answer the unit gives it comes on time and is shown for it);
// - anything else (its echo whole, a stray byte just ahead of its whole echo,
//   no echo from an adapter that gives none back, a spoilt echo from one whose
//   echoes are never whole): the long bound of a unit that answers re-sends.
TEST_F(UnitLineTest, WhatTheLineGivesBackOfAReSendTellsHowLongItsAnswerIsWaitedFor) {
    const Bytes lead{0x30, 0x0F, 0x00}, first{0x30, 0x01, 0x00}, second{0x30, 0x02, 0x00};
    enum class Adapter { Whole, Inverted, None };   // what it gives back of the other frames
    enum class Wait { ForItsAnswer, UnitsAnswerTime, Long };
    const auto echoOf = [](Adapter a, const Bytes& r) {
        Bytes e = Echo(r);
        if (a == Adapter::Inverted) e.back() ^= 0xFF;
        return a == Adapter::None ? Bytes{} : e;
    };
    const auto strayInside = [](Bytes e) { return e.insert(e.begin() + 2, 0x55), e; };
    const auto strayAhead = [](Bytes e) { return e.insert(e.begin(), 0x55), e; };
    const auto whole = [](Bytes e) { return e; };
    const struct {
        const char* name;
        Adapter adapter;
        std::function<Bytes(const Bytes& echo)> resend;   // its echo as the line gives it back
        bool heard;
        Wait wait;
    } rows[] = {
        {"a stray byte inside it", Adapter::Whole, strayInside, false, Wait::UnitsAnswerTime},
        {"heard, its echo given back spoilt all the same", Adapter::Whole, strayInside, true, Wait::ForItsAnswer},
        {"a stray byte inside it, the adapter's echoes never whole", Adapter::Inverted, strayInside, false,
         Wait::Long},
        {"a stray byte just ahead of its whole echo", Adapter::Whole, strayAhead, false, Wait::Long},
        {"lost, its echo whole", Adapter::Whole, whole, false, Wait::Long},
        {"lost, an adapter that gives nothing back", Adapter::None, [](const Bytes&) { return Bytes{}; }, false,
         Wait::Long},
        {"heard, its echo whole", Adapter::Whole, whole, true, Wait::ForItsAnswer},
    };
    const Answering naming = [](const Bytes& r, int) { return Frames{{uint8_t(r[0] + 0x40), r[1], r[2]}}; };
    ex_.State().shownTab = kTabCommands;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        NewSession({lead, first, second});
        ResetUnit();
        std::map<Bytes, int> sends;
        line_ = [&](const Bytes& r, int) {
            return r == first && sends[r] == 2 ? LineOutcome{row.resend(Echo(r)), row.heard}
                                               : LineOutcome{echoOf(row.adapter, r)};
        };
        std::map<Bytes, std::vector<int64_t>> writings;
        for (int cycle = 0; cycle < 1000 && (ex_.Snapshot().queueCount > 0 || !unit_.empty()); ++cycle) {
            ex_.Link().ElapsedMs = 0;
            ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
            for (const Bytes& r : NewWritings()) {
                writings[r].push_back(now_);
                ++sends[r];
                Take(r, sends[r], UnitKind::InOrder, 250, {}, naming);
            }
        }
        line_ = nullptr;
        ASSERT_EQ(writings[first].size(), 2u);
        ASSERT_FALSE(writings[second].empty());
        // The first writing's answer, and when the re-send's would come.
        const int64_t answered = writings[first][0] + 250, resendAnswer = writings[first][1] + 250;
        const int64_t next = writings[second][0];
        switch (row.wait) {
        case Wait::ForItsAnswer:
            EXPECT_GE(next, resendAnswer);
            EXPECT_LT(next, resendAnswer + kDelayMs);
            break;
        case Wait::UnitsAnswerTime:
            EXPECT_GE(next, resendAnswer);
            EXPECT_LT(next, answered + RequestQueue::kOwedResendMs / 2);
            break;
        case Wait::Long:
            EXPECT_GE(next, answered + RequestQueue::kOwedResendMs);
            break;
        }
        // Each command answered, its re-send's answer late.
        const std::string io = "->inputOutputControlByLocalIdentifier ", late = io + "(" + text::kLateAnswer + ")";
        std::vector<std::string> want = {io + "(OK)", late, io + "(OK)", io + "(OK)", late};
        if (row.heard) want.insert(want.begin() + 3, late);
        std::vector<std::string> lines = view_.log;
        lines.erase(std::remove(lines.begin(), lines.end(), text::kChecksumError), lines.end());
        EXPECT_EQ(lines, want);
    }
}

namespace {

// The exchange as the plain scheduler and answer dispatch run it, keeping no
// account of the line: the head is written in every cycle while its answer is
// missing and taken by any answer of its service; while "GO !!!!" is down,
// 21 01 is queued again once the one queued before was answered, as the
// program's refresh does. The exchange's pace is held against it.
class PlainExchange {
public:
    PlainExchange(int delayMs, bool goDown) : delayMs_(delayMs), goDown_(goDown) {}

    void Queue(const Bytes& r) { queue_.push_back(r); }
    bool Empty() const { return queue_.empty(); }
    int Samples() const { return samples_; }

    // One cycle: sleep lets the time pass, write puts a frame on the line.
    void Cycle(const std::function<void(int)>& sleep, const std::function<void(const Bytes&)>& write) {
        if (pause_ > 0) {
            sleep(std::exchange(pause_, 0));
            return;
        }
        const int s = awaited_ ? delayMs_ : 10;
        sleep(s);
        elapsed_ += s;
        const Bytes engineData{0x21, 0x01};
        if (elapsed_ >= 100 && goDown_ && std::find(queue_.begin(), queue_.end(), engineData) == queue_.end())
            queue_.push_back(engineData);
        if (awaited_) ++retries_;
        if (retries_ == 3) {
            queue_.clear();
            pause_ = 400;
            queue_.push_back({0x81});
        }
        if (queue_.empty() || pause_ > 0) return;
        awaited_ = true;
        write(queue_.front());
    }

    // A frame from the line: an echo, or an answer of the unit.
    void Receive(const Bytes& frame) {
        elapsed_ = 0;
        if (frame[1] != 0xF1) return;
        retries_ = 0;
        const Bytes d(frame.begin() + 3, frame.end() - 1);
        if (queue_.empty()) return;
        const bool negative = d[0] == 0x7F;
        if (negative ? d[1] != queue_.front()[0] : d[0] != queue_.front()[0] + 0x40) return;
        if (goDown_ && d.size() >= 34 && d[0] == 0x61 && d[1] == 0x01) ++samples_;
        queue_.pop_front();
        awaited_ = false;
    }

private:
    int delayMs_;
    bool goDown_;
    std::deque<Bytes> queue_;
    bool awaited_ = false;
    int retries_ = 0, pause_ = 0;
    uint32_t elapsed_ = 0;
    int samples_ = 0;
};

class PaceTest : public UnitLineTest {
protected:
    struct Unit {
        const char* name;
        UnitKind kind;
        int intervalMs;
        int fastestMs, slowestMs;   // its answer times, varying within these
        int spoilEvery = 0;         // every so many frames spoilt on the line ...
        bool silent = false;        // ... their echo whole
        int64_t beforeMs = 0;       // "Вернуть" took this long with the rule before (0: not held to it)
    };
    struct Pace {
        int samples = 0;
        int writings = 0;           // of 21 01, or of the commands
        int64_t ms = 0;             // until the last command was answered
        std::vector<std::string> lines;
        std::map<Bytes, int> sends;
    };

    // The unit as the exchange (plain: the plain one) meets it for ms, or
    // until the commands were answered. refused: the command the unit refuses.
    Pace Run(const Unit& u, bool plain, bool goDown, const std::vector<Bytes>& commands, const Bytes& refused, int ms) {
        ex_.DropLinkData();
        ex_.SetLinkPanel(true);
        fake_->ClearCalls();
        view_.log.clear();
        ResetUnit();
        line_ = u.spoilEvery ? SpoilEvery(u.spoilEvery, u.silent) : nullptr;
        ex_.Link().DelayQuery = u.intervalMs;
        ex_.State().shownTab = kTabCharts;   // no tab of its own refreshed
        ex_.State().goDown = goDown && !plain;
        struct Sink : SampleSink {
            int samples = 0;
            void OnEngineSample(const EngineSample&) override { ++samples; }
        } sink;
        ex_.SetSampleSink(&sink);
        PlainExchange other(u.intervalMs, goDown);
        deliver_ = plain ? std::function<void(const Bytes&)>([&](const Bytes& f) { other.Receive(f); }) : nullptr;
        for (const Bytes& c : commands) plain ? other.Queue(c) : ex_.QueueRequest(c);

        uint32_t times = 777;   // the same answer times for both
        Pace p;
        const auto take = [&](const Bytes& r) {
            ++p.sends[r];
            times = times * 1103515245u + 12345u;
            const int latency = u.fastestMs + int((times >> 16) % uint32_t(u.slowestMs - u.fastestMs + 1));
            Take(r, p.sends[r], u.kind, latency, {}, [&](const Bytes& q, int) {
                if (q == refused) return Frames{{0x7F, 0x30, 0x12}};
                if (q == Bytes{0x21, 0x01}) return Frames{EngineAnswer()};
                Bytes a = q;
                a[0] = uint8_t(q[0] + 0x40);
                return Frames{a};
            });
        };
        const int64_t t0 = now_;
        const auto done = [&] { return !goDown && (plain ? other.Empty() : ex_.Snapshot().queueCount == 0); };
        while (now_ - t0 < ms && !done()) {
            if (plain) {
                other.Cycle([&](int s) { Advance(s); }, [&](const Bytes& r) { take(r); });
                continue;
            }
            EXPECT_TRUE(ex_.SchedulerCycle(&stop_));
            for (const Bytes& r : NewWritings()) take(r);
        }
        p.ms = now_ - t0;
        Advance(3000);   // the answers still to come
        p.samples = plain ? other.Samples() : sink.samples;
        for (const Bytes& c : commands) p.writings += p.sends[c];
        p.writings += p.sends[{0x21, 0x01}];
        p.lines = view_.log;
        ex_.SetSampleSink(nullptr);
        deliver_ = nullptr;
        line_ = nullptr;
        return p;
    }

    static const std::vector<Unit>& Units() {
        // A unit that answers re-sends and loses a frame without a sign on
        // the line (its echo whole) is waited for as one whose answer is
        // slow: right lines come before speed.
        static const std::vector<Unit> units = {
            {"answering every writing in 250 ms", UnitKind::InOrder, 200, 250, 250, 0, false, 5810},
            {"answering every writing in 130 ms, interval 100 ms", UnitKind::InOrder, 100, 130, 130, 0, false, 2970},
            {"answering every writing in 210 to 390 ms", UnitKind::InOrder, 200, 210, 390, 0, false, 6520},
            {"answering every writing in 390 ms", UnitKind::InOrder, 200, 390, 390, 0, false, 7490},
            {"answering every writing in 210 to 240 ms", UnitKind::InOrder, 200, 210, 240, 0, false, 5560},
            {"busy while it owes an answer, 260 to 300 ms", UnitKind::Busy, 200, 260, 300, 0, false, 9000},
            {"busy while it owes an answer, 210 to 390 ms", UnitKind::Busy, 200, 210, 390, 0, false, 10520},
            {"quick, every fifth frame spoilt", UnitKind::InOrder, 200, 5, 5, 5, false, 3450},
            {"answering every writing in 250 ms, every fifth frame spoilt", UnitKind::InOrder, 200, 250, 250, 5, false,
             10410},
            {"quick, every fifth frame lost, its echo whole", UnitKind::InOrder, 200, 5, 5, 5, true, 3450},
            {"answering every writing in 250 ms, every fifth frame lost, its echo whole", UnitKind::InOrder, 200, 250,
             250, 5, true, 0},
        };
        return units;
    }
};

}  // namespace

// "GO !!!!" down for a minute: with every unit the sample log takes at least
// as many rows as the plain scheduler gets from it, for no more writings of
// 21 01 a row.
TEST_F(PaceTest, TheSampleLogKeepsThePlainSchedulersPace) {
    for (const Unit& u : Units()) {
        SCOPED_TRACE(u.name);
        const Pace ours = Run(u, false, true, {}, {}, 60000);
        const Pace plain = Run(u, true, true, {}, {}, 60000);
        std::printf("[ measure  ] %s: %d rows a minute, %.2f writings a row (plain: %d, %.2f)\n", u.name,
                    ours.samples, double(ours.writings) / std::max(ours.samples, 1), plain.samples,
                    double(plain.writings) / std::max(plain.samples, 1));
        ASSERT_GT(plain.samples, 100);
        EXPECT_GE(ours.samples, plain.samples);
        EXPECT_LE(double(ours.writings) / ours.samples, double(plain.writings) / plain.samples);
    }
}

// "Вернуть", its first command refused: each command's own answer is shown
// for it, each command is written at most three times, and the sequence
// takes no longer than it took before the exchange kept re-sends owed by what
// the unit showed (the figures measured then, on the same units).
TEST_F(PaceTest, ACommandSequenceKeepsItsPace) {
    const std::vector<Bytes>& commands = vexlortest::kReturnControl;
    for (const Unit& u : Units()) {
        SCOPED_TRACE(u.name);
        const Pace ours = Run(u, false, false, commands, commands[0], 60000);
        const Pace plain = Run(u, true, false, commands, commands[0], 60000);
        std::printf("[ measure  ] %s: %lld ms, %d writings (plain: %lld ms, %d writings)\n", u.name,
                    static_cast<long long>(ours.ms), ours.writings, static_cast<long long>(plain.ms), plain.writings);
        for (const Bytes& c : commands) EXPECT_LE(ours.sends.at(c), 3) << BytesToHex(c.data(), 3, " ");
        const std::string io = "->inputOutputControlByLocalIdentifier ";
        EXPECT_EQ(std::count(ours.lines.begin(), ours.lines.end(), io + "(OK)"), long(commands.size()) - 1);
        EXPECT_EQ(std::count(ours.lines.begin(), ours.lines.end(), io + "(FAIL) Неверные аргументы комманды"), 1);
        if (u.beforeMs > 0) {
            EXPECT_LE(ours.ms, u.beforeMs);
        }
    }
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
