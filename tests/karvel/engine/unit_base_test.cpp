// A made-up unit built the way every unit window is: a TDiagnosisForm with its
// setup, an exchange thread with its schedule and a decoder, run against the
// simulated adapter. It uses each step that the unit windows may change: the
// wake-up over two addresses, opening requests to a second address, the stop
// target, the three send steps, the line endings and the refusal text, the
// answer's source and format byte, its own ShowSearching, the command box, the
// fault rows, the recovery bar and the keys.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "karvel/engine/pattern/commandbox.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/unitwindow.h"
#include "platform/serial/fake_port.h"
#include "platform/text/cp1251.h"
#include "platform/ui/widgets.h"
#include "tests/support/fake_proxy.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace fs = std::filesystem;
using namespace karvel;

namespace {

const char kRefusal[] = "Сохранение лога в режиме диагностики невозможно.\nСначала завершите диагностику.";

karveltest::UnitWindowEnvironment& Env() {
    return karveltest::UnitWindowEnvironment::Get();
}
const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_unitbase_"));

// ---- the made-up unit -----------------------------------------------------------------------

struct TestCommands {
    int32_t FaultCommand = 0;   // 1: clear the faults
    int32_t WriteCommand = 0;   // 1: write 55 to the lock register
};

const FaultTable kUnitFaults({{0x91, 0x00, "B1100", "Короткое замыкание"}});
const FaultTables kFaultTables({{0x60, &kUnitFaults}});

DiagnosisSetup TestSetup() {
    DiagnosisSetup s;
    s.LogName = "LOG\\test.log";
    s.Target = [] { return uint8_t(0x30); };
    s.WakeTargets = {0x30, 0x60};   // woken at 0x30, else at 0x60
    s.StopTarget = 0xA1;
    s.Sources = {0x30, 0x60, 0xA0, 0xA1};
    s.InitLine = "\nИнициализация завершилась удачно\n\n";
    s.NoLinkLine = "\nНе удалось установить связь с блоком\n\n";
    s.LinkRecovery = true;
    s.ExchangeTimeEnd = "\n\n";
    s.AnswerLineWholeFrame = false;
    s.AnswerText = DiagnosisSetup::EveryAnswerText;
    s.AnswerLineEnd = "\n\n";
    s.SaveRefusal = kRefusal;
    return s;
}

class TTestForm;

struct Seen {
    uint8_t source, format;
    int length;
};

class TestDecoder : public TAnswerCheck {
public:
    TestDecoder(DiagnosisSession& s, TTestForm* w) : TAnswerCheck(s), w_(w) {}

protected:
    void Decode(const TAnswer& a) override;

private:
    TTestForm* w_;
};

class TestThread : public TExchangeThread {
public:
    TestThread(DiagnosisSession& s, TTestForm* w) : TExchangeThread(s), w_(w) {}

protected:
    TAnswerCheck* MakeDecoder() override { return new TestDecoder(Session(), w_); }
    bool OpeningRequests() override;
    bool Cycle() override;

private:
    TTestForm* w_;
};

class TTestForm : public TDiagnosisForm {
public:
    TTestForm(UnitFormSetup form = Form()) : TDiagnosisForm(QStringLiteral(" Выдуманный блок"), TestSetup(), form) {
        auto* params = new QWidget;
        auto* pv = new QVBoxLayout(params);
        StringGrid1 = new plat::StringGrid(2, 2, params);
        pv->addWidget(StringGrid1);
        Button2 = new QPushButton(QStringLiteral("Записать"), params);
        pv->addWidget(Button2);
        Edit1 = new QLineEdit(params);
        pv->addWidget(Edit1);
        Plain = new QWidget(params);
        Plain->setFocusPolicy(Qt::StrongFocus);
        pv->addWidget(Plain);
        AddTab(QStringLiteral("Параметры"), params, "TabSheet1", "ScrollBox1");
        auto* faults = new QWidget;
        auto* fv = new QVBoxLayout(faults);
        StringGrid2 = new plat::StringGrid(2, 1, faults);
        fv->addWidget(StringGrid2);
        Button1 = new QPushButton(QStringLiteral("Сброс ошибок"), faults);
        fv->addWidget(Button1);
        AddTab(QStringLiteral("Ошибки"), faults, "TabSheet2", "ScrollBox2");
        connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&TestCommands::FaultCommand, 1); });
        connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&TestCommands::WriteCommand, 1); });
        resize(900, 600);
    }
    static UnitFormSetup Form() {
        UnitFormSetup f;
        f.RecoveryBar = true;
        f.SaveLogKey = UnitFormSetup::SaveKey::F2;
        return f;
    }

    plat::StringGrid *StringGrid1, *StringGrid2;
    QPushButton *Button1, *Button2;
    QLineEdit* Edit1;
    QWidget* Plain;   // takes no key: what it gets travels on to its parents
    TCommandBox<TestCommands> Commands;
    TValueTexts ValueTexts{2, "---"};
    std::atomic<int64_t> IntervalMs{0};
    std::atomic<int> Searching{0}, Ended{0}, Cleared{0};
    std::vector<int> KeysSeen;

    std::vector<Seen> Answers() const {
        std::lock_guard<std::mutex> g(mx_);
        return answers_;
    }
    void Record(const Seen& s) {
        std::lock_guard<std::mutex> g(mx_);
        answers_.push_back(s);
    }
    // The decoder's display step.
    void ShowAnswer() {
        for (int r = 0; r < 2; ++r) StringGrid1->SetCell(1, r, QString::fromStdString(ValueTexts.Get(r)));
    }

    void ShowSearching() override {
        TDiagnosisForm::ShowSearching();
        ++Searching;
        ValueTexts.Reset(2, "---");
        ShowAnswer();
    }
    void ClearFaultGrids() override {
        ++Cleared;
        ClearGrid(StringGrid2);
    }
    bool FormKeyDown(int key, Qt::KeyboardModifiers m) override {
        KeysSeen.push_back(key);
        return TDiagnosisForm::FormKeyDown(key, m);
    }

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& s) override { return new TestThread(s, this); }
    void StartResets() override { Commands.Reset(); }
    void EndHook() override { ++Ended; }

private:
    mutable std::mutex mx_;
    std::vector<Seen> answers_;
};

bool TestThread::OpeningRequests() {
    // The second address is asked without being woken up.
    SetRequest({0x1A, 0x80});
    SendAndWait(0xA0, 2);
    if (Terminated()) return false;
    SetRequest({0x21, 0x40});
    SendAndWait(Target(), 2);
    return true;
}

bool TestThread::Cycle() {
    if (w_->VisibleTab() == 0) {
        SetRequest({0x21, 0xC2});
        int64_t n = 0;
        if (SendAndWaitChart(Target(), &n)) w_->IntervalMs = n;
        if (w_->Commands.Take(&TestCommands::WriteCommand) == 1) {
            SetRequest({0x3B, 0x30, 0x55});
            SendAndWait(Target(), 3);
        }
        SetRequest({0x21, 0x30});
        SendAndWait(Target(), 2);
        SetRequest({0x21, 0x23});
        SendAndWaitImmo(0xA0, 2);
    }
    if (w_->VisibleTab() == 1) {
        SetRequest({0x13, 0x00});
        SendAndWait(Target(), 2);
        if (w_->Commands.Take(&TestCommands::FaultCommand) == 1) {
            TTestForm* w = w_;
            Ui([w] { w->ClearFaultGrids(); });
            SetRequest({0x14, 0x00});
            SendAndWait(Target(), 2);
        }
    }
    return true;
}

void TestDecoder::Decode(const TAnswer& a) {
    w_->Record({a.Source, a.Format, a.Length});
    TTestForm* w = w_;
    if (a[0] == 0x61 && a[1] == 0x30) {
        w->ValueTexts.Set(0, TCOMPortFunc::BytesToHex(a.Data + 2, 0));
        Ui([w] { w->ShowAnswer(); });
    } else if (a[0] == 0x53) {
        FaultListForm form;
        const auto lines = FaultLines(a.Data, a.Length, form, kFaultTables.For(a.Source));
        Ui([w, lines] { TDiagnosisForm::ShowFaultLines(w->StringGrid2, lines); });
    }
}

// ---- fixture ---------------------------------------------------------------------------------

using karveltest::Text;

using karveltest::WaitFor;

class MadeUpUnit : public ::testing::Test {
protected:
    // One wake-up try per address.
    void SetUp() override { sim_ = karveltest::StartUnitTest(100, true); }
    void TearDown() override {
        if (w_) {
            karveltest::StopDiagnosis(w_.get());
            w_.reset();
        }
        sim_.reset();
    }
    void Load(const std::string& unitA0Delay = "2") {
        sim_->LoadScriptText("delay 2\n"
                             "unit 60\n"   // nothing at 0x30: woken at 0x60
                             "81 -> C1 EF 8F\n"
                             "3E 01 -> 7E 01\n"
                             "21 40 -> 61 40 " + LongData() + "\n"
                             "21 C2 -> 61 C2 10 ~ 61 C2 20\n"
                             "3B 30 @lock -> 7B 30\n"
                             "21 30 -> 61 30 $lock\n"
                             "13 00 -> 53 02 91 00 91 58\n"
                             "14 00 -> 54 00\n"
                             "unit A0\n"
                             "delay " + unitA0Delay + "\n"
                             "1A 80 -> 5A 80 41 42 01 43 00 44\n"
                             "21 23 -> 61 23 01\n"
                             "unit A1\n"
                             "82 -> C2\n",
                             "unit.txt");
    }
    // 68 data bytes after 61 40: the answer needs a length byte (format 0x80).
    static std::string LongData() {
        std::string s;
        for (int i = 0; i < 68; ++i) s += "30 ";
        return s;
    }
    std::vector<std::vector<uint8_t>> Frames() const { return karveltest::SimFrames(*sim_); }
    // Frames to a target whose data begin with data.
    int Count(uint8_t target, const std::vector<uint8_t>& data) const {
        return karveltest::CountFrames(*sim_, target, data);
    }
    std::string Panel(int p) const { return Text(w_->StatusBar1->Text(p)); }
    std::string Log() const { return karveltest::ReadFileText(Env().Folder() / "LOG" / "test.log"); }
    void Show() {
        w_ = std::make_unique<TTestForm>();
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    }

    std::unique_ptr<kline::KLineSim> sim_;
    std::unique_ptr<TTestForm> w_;
};

}  // namespace

TEST_F(MadeUpUnit, EverySeamOnTheLine) {
    Load();
    Show();
    EXPECT_EQ(w_->StatusBar1->PanelCount(), 4);
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->StringGrid1->Cell(1, 0)) == "00"; })) << Panel(1);
    EXPECT_EQ(w_->Searching, 1);
    // A button's command is taken at the next cycle; the unit reads back what was written.
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->StringGrid1->Cell(1, 0)) == "55"; }));
    EXPECT_EQ(sim_->Register("lock"), 0x55);
    EXPECT_EQ(Count(0x60, {0x3B, 0x30, 0x55}), 1);
    // The pace is 100 ms; an exchange that took longer is shown as it was.
    EXPECT_TRUE(karveltest::ShowsPace(Panel(3), 100)) << Panel(3);
    EXPECT_GE(w_->IntervalMs, 100);
    EXPECT_LT(w_->IntervalMs, 100 + karveltest::kPaceSlackMs);
    // The save key is F2 here: Alt+S does nothing, F2 is refused while the diagnosis runs.
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Env().Boxes().Get().empty());
    QTest::keyClick(w_.get(), Qt::Key_F2);
    ASSERT_EQ(Env().Boxes().Get().size(), 1u);
    EXPECT_EQ(Env().Boxes().Get()[0].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(Env().Boxes().Get()[0].text, kRefusal);

    // Ctrl+2: the fault tab; the rows come from the table of the answering address.
    QTest::keyClick(w_.get(), Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w_->VisibleTab(), 1);
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid2->RowCount() == 2; }));
    EXPECT_EQ(Text(w_->StringGrid2->Cell(0, 0)), "B1100");
    EXPECT_EQ(Text(w_->StringGrid2->Cell(0, 1)), "9158");
    EXPECT_EQ(Text(w_->StringGrid2->Cell(1, 1)), "Неизвестная ошибка");
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0x60, {0x14, 0x00}) == 1; }));
    EXPECT_EQ(w_->Cleared, 1);

    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(w_->Ended, 1);

    // On the line: 0x30 tried, 0x60 woken; the opening requests; [82] to its own target.
    const auto frames = Frames();
    size_t at = 0;
    while (at < frames.size() && frames[at][1] == 0x30) ++at;
    ASSERT_GE(at, 1u);
    ASSERT_GE(frames.size(), at + 4);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{0x81, 0x30, 0xF1, 0x81, 0x23}));
    EXPECT_EQ(frames[at], (std::vector<uint8_t>{0x81, 0x60, 0xF1, 0x81, 0x53}));
    EXPECT_EQ(frames[at + 1], (std::vector<uint8_t>{0x82, 0xA0, 0xF1, 0x1A, 0x80, 0xAD}));
    EXPECT_EQ(frames[at + 2], (std::vector<uint8_t>{0x82, 0x60, 0xF1, 0x21, 0x40, 0x34}));
    EXPECT_EQ(Count(0xA0, {0x81}), 0);
    EXPECT_EQ(frames.back(), (std::vector<uint8_t>{0x81, 0xA1, 0xF1, 0x82, 0x95}));
    EXPECT_EQ(Count(0x60, {0x82}), 0);
    EXPECT_EQ(Count(0x30, {0x21, 0xC2}), 0);   // every request after the wake-up goes to 0x60

    // The decoder learnt where each answer came from and its format byte.
    const auto seen = w_->Answers();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].source, 0xA0);
    EXPECT_EQ(seen[0].format, 0x88);
    EXPECT_EQ(seen[1].source, 0x60);
    EXPECT_EQ(seen[1].format, 0x80);
    EXPECT_EQ(seen[1].length, 70);

    // The log: the unit's line endings and text rule; the untimed send has no time line.
    const std::string log = plat::Cp1251ToUtf8(Log());
    EXPECT_NE(log.find("Ответ:\t88 f1 a0 5a 80 41 42 01 43 00 44 fe \tAB\x01" "C\r\n\r\nВремя обмена: "),
              std::string::npos)
        << log.substr(0, 600);
    // A frame with a length byte: length + 4 bytes, the checksum left out; its
    // characters begin after the service id and the identifier, as in a short frame.
    std::string hex, chars;
    for (int i = 0; i < 68; ++i) hex += "30 ";
    for (int i = 0; i < 68; ++i) chars += "0";
    EXPECT_NE(log.find("Ответ:\t80 f1 60 46 61 40 " + hex + "\t" + chars + "\r\n\r\n"), std::string::npos);
    // The untimed send: its answer line is followed by the next request, no time line.
    const size_t immo = log.find("Ответ:\t83 f1 a0 61 23 01 ");
    ASSERT_NE(immo, std::string::npos);
    EXPECT_EQ(log.substr(log.find("\r\n\r\n", immo) + 4).rfind("Запрос:\t", 0), 0u);
    for (size_t at = log.find("Время обмена: "); at != std::string::npos; at = log.find("Время обмена: ", at + 1)) {
        const size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(log.compare(end - 1, 4, "\r\n\r\n"), 0);
    }

    // F2 saves the log now; Alt+S is no save key here.
    Env().Boxes().Clear();
    Env().SetSaveTarget((Env().Folder() / "copy.log").string());
    QTest::keyClick(w_.get(), Qt::Key_F2);
    EXPECT_TRUE(Env().Boxes().Get().empty());
    EXPECT_EQ(karveltest::ReadFileText(Env().Folder() / "copy.log"), Log());
}

TEST_F(MadeUpUnit, StopDuringTheOpeningRequestsEndsWithoutStopCommunication) {
    Load("400");
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Count(0xA0, {0x1A, 0x80}) == 1; }));
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Count(0xA1, {0x82}), 0);
    EXPECT_EQ(Count(0x60, {0x21, 0x40}), 0);
    EXPECT_EQ(Count(0x60, {0x21, 0xC2}), 0);
}

// Closing the window while the link is being restored: the recovery stops at
// the attempt in flight, and the recovery bar, kept by the window, is hidden.
TEST_F(MadeUpUnit, ClosingDuringLinkRecovery) {
    Load();
    Show();
    QProgressBar* bar = w_->RecoveryBar;
    ASSERT_NE(bar, nullptr);
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->StringGrid1->Cell(1, 0)) == "00"; }));
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return Count(0x60, {0x3E, 0x01}) >= 1; }));
    w_->close();
    EXPECT_TRUE(w_->isVisible());   // closes once the diagnosis has ended
    ASSERT_TRUE(WaitFor([this] { return !w_->isVisible(); }));
    EXPECT_FALSE(w_->DiagnosisRunning());
    EXPECT_EQ(Count(0x60, {0x3E, 0x01}), 1);
    EXPECT_EQ(Count(0x60, {0x81}), 1);   // the wake-up only: no [81] of the recovery
    EXPECT_EQ(Count(0xA1, {0x82}), 0);
    EXPECT_EQ(w_->RecoveryBar, bar);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_EQ(Panel(1), "");   // emptied by the close
    EXPECT_NE(plat::Cp1251ToUtf8(Log()).find("\r\nОБРЫВ СВЯЗИ\r\n\r\nНет ответа ЭБУ\r\n\r\n"), std::string::npos);
}

// Each key reaches the window's handler once, however far it travels up to
// its parents; a window without keys (or without key preview while one of
// its controls has the focus) starts nothing.
TEST_F(MadeUpUnit, KeysAreSeenOnceAndOnlyWhereTheWindowTakesThem) {
    Show();
    // Space is not consumed: it travels from the control up to the window.
    QTest::keyClick(w_->Plain, Qt::Key_Space);
    QTest::keyClick(w_->Plain, Qt::Key_Space);
    EXPECT_EQ(w_->KeysSeen, (std::vector<int>{Qt::Key_Space, Qt::Key_Space}));
    QTest::keyClick(w_->Edit1, Qt::Key_Space);
    EXPECT_EQ(Text(w_->Edit1->text()), " ");   // the control got it too
    QTest::keyClick(w_->Edit1, Qt::Key_A);      // consumed by the default map
    EXPECT_EQ(Text(w_->Edit1->text()), " ");
    QTest::keyClick(w_->Edit1, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(w_->VisibleTab(), 1);
    w_.reset();

    for (const bool keys : {false, true}) {
        SCOPED_TRACE(keys);
        UnitFormSetup f = TTestForm::Form();
        f.Keys = keys;
        f.KeyPreview = false;
        w_ = std::make_unique<TTestForm>(f);
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
        QTest::keyClick(w_->Edit1, Qt::Key_F1);
        EXPECT_TRUE(w_->KeysSeen.empty());
        EXPECT_FALSE(w_->DiagnosisRunning());
        w_.reset();
    }
}

// Writes that fail on the in-process port: each is paced to the request
// interval like an answered request (only the immobilizer send is not), and
// the break names the write alone. Then the link comes back.
TEST_F(MadeUpUnit, FailedWritesArePacedAndNamedAsSuch) {
    auto port = std::make_shared<plat::FakePort>();
    plat::SetSerialFactory([port] { return std::make_unique<testsupport::FakeProxy>(port); });
    // An adapter that echoes; every unit but 0x30 answers every request.
    port->SetOnWrite([](plat::FakePort& p, const std::vector<uint8_t>& w) {
        if (w.size() < 5) {   // the wake-up byte, echoed ahead of the frame's echo
            p.Feed(w);
            return;
        }
        p.Feed(w);
        if (w[1] == 0x30) return;
        std::vector<uint8_t> data{uint8_t(w[3] + 0x40), w.size() > 5 ? w[4] : uint8_t(0)};
        if (w[3] == 0x81) data = {0xC1, 0xEF, 0x8F};
        p.Feed(karveltest::Frame(0xF1, w[1], data), 3);
    });
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    auto writes = [&] {
        std::vector<plat::FakeCall> out;
        for (const auto& c : port->Calls())
            if (c.op == "write") out.push_back(c);
        return out;
    };
    ASSERT_TRUE(WaitFor([&] { return Text(w_->StringGrid1->Cell(1, 0)) == "00"; }));
    const size_t good = writes().size();
    port->SetWriteResult(plat::IoResult::Failed);
    ASSERT_TRUE(WaitFor([&] { return writes().size() >= good + 6; }));
    port->SetWriteResult(plat::IoResult::Ok);
    ASSERT_TRUE(WaitFor([&] { return Panel(1) == "Связь с ЭБУ восстановлена"; }));
    ASSERT_TRUE(karveltest::StopDiagnosis(w_.get()));
    plat::SetSerialFactory(nullptr);

    const auto all = writes();
    // An exchange begins with the purge of the queues, and the pacing counts
    // from there: a busy machine may delay the write after it, never the next
    // exchange's write to sooner than the interval after that purge.
    const auto calls = port->Calls();
    auto purgeBefore = [&calls](int64_t tNs) {
        int64_t at = 0;
        for (const auto& c : calls)
            if (c.op == "purge" && c.tNs <= tNs) at = c.tNs;
        return at;
    };
    int paced = 0;
    for (size_t i = good; i < good + 6; ++i) {
        const std::vector<uint8_t>& data = all[i].data;
        if (data.size() > 4 && data[3] == 0x21 && data[4] == 0x23) continue;   // not paced
        const double gapMs = (all[i + 1].tNs - purgeBefore(all[i].tNs)) / 1e6;
        EXPECT_GE(gapMs, 100 - 5.0) << "write " << i - good;
        ++paced;
    }
    EXPECT_GE(paced, 4);
    const std::string log = plat::Cp1251ToUtf8(Log());
    EXPECT_NE(log.find("\r\nОБРЫВ СВЯЗИ\r\n\r\nОшибка записи в порт\r\n\r\nЗапрос:"), std::string::npos) << log;
    EXPECT_EQ(log.find("Нет ответа ЭБУ"), std::string::npos);
    EXPECT_EQ(log.find("Нет эха адаптера"), std::string::npos);
}
