// The adapter search over COM1..COM32 against simulated adapters, and the
// wake-up time tuning against the fake port.
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <thread>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/choice.h"
#include "karvel/engine/diagnosis.h"
#include "karvel/shell/WrRdThread.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "platform/serial/fake_port.h"
#include "platform/text/cp1251.h"
#include "shell_fixture.h"
#include "tests/support/fake_proxy.h"

using namespace shelltest;
using karvel::COMPort;
using karvel::OptionBox;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

const char kSilent[] = "silent\n";
const char kEchoOnly[] = "noanswer\nunit 10\n81 -> C1 EF 8F\n";
const std::string kCar = std::string(KLINE_SCRIPTS) + "/car.txt";

void Pump(int ms) {
    WaitUntil([] { return false; }, ms);
}

class Search : public ShellTest {
protected:
    // The search as a diagnosis thread runs it, from a thread of its own while
    // this one keeps the user-interface steps going: 1 when it reported done,
    // -1 when it did not end within 30 s (then it is stopped).
    static int SearchForADiagnosis() {
        std::atomic<int> done{-1};
        std::thread diagnosis([&] { done = karvel::RunAdapterSearch(nullptr) ? 1 : 0; });
        const bool ended = WaitUntil([&] { return done >= 0; }, 30000);
        if (!ended) karvel::ScanPortth.Terminate();
        WaitUntil([&] { return done >= 0; }, 5000);
        diagnosis.join();
        return ended ? done.load() : -1;
    }
    void StartFromDialog() {
        OptionBox->show();
        OptionBox->ComboBox1->setCurrentIndex(0);   // "AUTO"
        OptionBox->BitBtn3->click();
        ASSERT_TRUE(karvel::ScanPortth.Running());
    }
    bool Ended(int ms) { return WaitUntil([] { return !karvel::ScanPortth.Running(); }, ms); }
};

}  // namespace

TEST_F(Search, FromTheDialogReportsWhatItFound) {
    const std::string found = " Обнаружен адаптер, \n подключенный к COM4";
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> ports;   // COMn and its script ("" = car.txt)
        std::string text;
        const char* selected;
    } cases[] = {
        {"adapter on COM4", {{1, kSilent}, {2, kSilent}, {3, kSilent}, {4, ""}}, found, "COM4"},
        // The frame's echo handed over 30 ms after the wake-up byte's.
        {"adapter on COM4, its frame's echo late", {{4, "echolate 30\n" + ReadFile(kCar)}}, found, "COM4"},
        {"free ports only", {{1, kSilent}, {2, kSilent}, {3, kSilent}},
         " Не удалось найти адаптер \n \n Возможно он не подключен к диагностической \n"
         " линии автомобиля (нет питания адаптера) \n\n В системе обнаружены свободные порты \n"
         " COM1 COM2 COM3 ",
         "AUTO"},
        {"echoes on COM2 and COM5, COM1 free", {{1, kSilent}, {2, kEchoOnly}, {5, kEchoOnly}},
         " Определить адаптер не удалось \n \n Возможно не было включено зажигание \n\n"
         " В системе обнаружены свободные порты \n COM1  \n На COM2 COM5 обнаружено устройство, \n"
         " которое может быть адаптером \n",
         "AUTO"},
        {"no port opens", {}, " Адаптер не обнаружен\n Cвободные порты не обнаружены", "AUTO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortFolder ports;
        kline::KLineSim* car = nullptr;
        for (const auto& [n, script] : c.ports) {
            if (script.empty()) car = &ports.MapFile(n, kCar);
            else ports.Map(n, script);
        }
        Boxes().Clear();
        StartFromDialog();
        // While it runs the dialog cannot be confirmed and shows its progress.
        EXPECT_TRUE(WaitUntil([] { return !OptionBox->Button6->isEnabled(); }, 2000));
        EXPECT_TRUE(OptionBox->BitBtn3->isHidden());
        EXPECT_TRUE(OptionBox->ProgressBar2->isVisible());
        ASSERT_TRUE(Ended(30000));

        const auto boxes = Boxes().Get();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "ИНФОРМАЦИЯ");
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].icon, plat::MsgIcon::Information);
        EXPECT_EQ(OptionBox->ComboBox1->currentText().toStdString(), c.selected);
        EXPECT_EQ(karvel::Options().Get().portText, c.selected);
        EXPECT_FALSE(COMPort.PortOpen());
        EXPECT_EQ(COMPort.AdapterSearch, 0);
        EXPECT_TRUE(karvel::LinkEvents().EvPortSearchDone.IsSet());
        EXPECT_TRUE(OptionBox->Button6->isEnabled());
        EXPECT_TRUE(OptionBox->BitBtn3->isEnabled());
        EXPECT_FALSE(OptionBox->BitBtn3->isHidden());
        EXPECT_TRUE(OptionBox->ProgressBar2->isHidden());
        if (car) {
            // The unit was told to stop again before the port closed.
            EXPECT_TRUE(Got(*car, 0x10, {0x81}));
            EXPECT_TRUE(Got(*car, 0x10, {0x82}));
        }
        OptionBox->hide();
    }
}

TEST_F(Search, ForADiagnosisLeavesTheFoundPortOpen) {
    PortFolder ports;
    ports.Map(3, kSilent);
    ports.MapFile(4, kCar);
    OptionBox->ComboBox1->setCurrentIndex(0);
    EXPECT_EQ(SearchForADiagnosis(), 1);
    EXPECT_TRUE(COMPort.PortOpen());
    EXPECT_EQ(COMPort.PortName(), "COM4");
    EXPECT_EQ(COMPort.Connected, 1);
    EXPECT_EQ(OptionBox->ComboBox1->currentText(), "AUTO");
    EXPECT_TRUE(Boxes().Get().empty());
}

TEST_F(Search, ForADiagnosisReprobesAnAdapterWithoutAnswer) {
    // Ignition off: the adapter echoes, the engine stays silent. COM32, the
    // last port tried, opens but nothing answers there.
    PortFolder ports;
    ports.Map(4, kEchoOnly);
    ports.Map(32, kSilent);
    OptionBox->ComboBox1->setCurrentIndex(0);
    const fs::path log = Folder() / "LOG" / "search.log";
    ASSERT_TRUE(karvel::LogFile().Create(log.string()));
    ASSERT_EQ(SearchForADiagnosis(), 1);
    karvel::LogFile().Close();
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_EQ(COMPort.Connected, 0);
    const std::string text = ReadFile(log);
    std::vector<std::string> intervals;
    for (size_t at = 0; (at = text.find("\t", at)) != std::string::npos; ++at)
        intervals.push_back(text.substr(at + 1, text.find("\r\n", at) - at - 1));
    const std::string i = plat::Utf8ToCp1251("Интервал: ");
    EXPECT_EQ(intervals, (std::vector<std::string>{i + "51", i + "50", i + "49"})) << text;
    EXPECT_EQ(text.find("WakeUp: "), 0u);
    EXPECT_TRUE(Boxes().Get().empty());
    // Nothing found: the port setting is "AUTO" again, not the last port tried.
    EXPECT_EQ(OptionBox->ComboBox1->currentText(), "AUTO");
    EXPECT_EQ(karvel::Options().Get().portText, "AUTO");
}

TEST_F(Search, ForTheEngineWindowProbesTheAddressOfItsControllerType) {
    // A Bosch MP7.0 controller answers at 0x11 only.
    PortFolder ports;
    kline::KLineSim& car = ports.Map(4, "unit 11\n81 -> C1 EF 8F\n");
    OptionBox->ComboBox1->setCurrentIndex(0);
    for (int type : {3, 4}) {
        SCOPED_TRACE(type);
        karvel::ChoiceECUBox->EcuType = type;
        karvel::ECU->show();
        EXPECT_EQ(karvel::ScanProbeAddress(), 0x11);
        const int done = SearchForADiagnosis();
        karvel::ECU->hide();
        ASSERT_EQ(done, 1);
        EXPECT_TRUE(COMPort.PortOpen());
        EXPECT_EQ(COMPort.PortName(), "COM4");
        EXPECT_EQ(COMPort.Connected, 1);
        EXPECT_TRUE(Got(car, 0x11, {0x81}));
        COMPort.CloseCOMPort();
    }
    karvel::ChoiceECUBox->EcuType = 8;
    karvel::ECU->show();
    EXPECT_EQ(karvel::ScanProbeAddress(), 0x10);
    karvel::ECU->hide();
    karvel::ChoiceECUBox->EcuType = 0;
}

TEST_F(Search, ProgramExitEndsASearchLeftRunningBeforeTheLinkGoesAway) {
    // The program ends while a search goes over ports without adapter.
    PortFolder ports;
    for (int n = 1; n <= 4; ++n) ports.Map(n, kSilent);
    OptionBox->ComboBox1->setCurrentIndex(0);
    karvel::StartInSlot(karvel::ScanPortth);
    ASSERT_TRUE(WaitUntil([] { return COMPort.PortOpen(); }, 5000));
    Pump(400);   // the port thread waits for the echo
    const int64_t t0 = plat::NowMs();
    karvel::ScanPortth.Terminate(); plat::Thread::WaitAllEnded(5000);
    EXPECT_LT(plat::NowMs() - t0, 2000);
    // Nothing uses the link any more: no search, no port thread, no port.
    EXPECT_FALSE(karvel::ScanPortth.Running());
    EXPECT_EQ(karvel::WriteReadth.load(), nullptr);
    EXPECT_EQ(plat::Thread::Running(), 0);
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_TRUE(karvel::LinkEvents().EvPortSearchDone.IsSet());
}

TEST_F(Search, ProbeAddressFollowsTheShownUnitWindow) {
    struct Case {
        karvel::TUnitWindow* window;
        uint8_t address;
    } cases[] = {
        {karvel::EMUR2Form, 0x04}, {karvel::EMURForm, 0x30}, {karvel::PBForm, 0x2C},
        {karvel::EPLux, 0xC0},     {karvel::APS6, 0xC0},     {karvel::APS61, 0xC0},
        {karvel::EPNormaForm, 0xA0}, {karvel::EPPriora, 0x41},
    };
    EXPECT_EQ(karvel::ScanProbeAddress(), 0x10);
    for (const Case& c : cases) {
        c.window->show();
        EXPECT_EQ(karvel::ScanProbeAddress(), c.address) << c.window->metaObject()->className();
        c.window->hide();
    }
    // The first of the table wins.
    karvel::PBForm->show();
    karvel::EPPriora->show();
    EXPECT_EQ(karvel::ScanProbeAddress(), 0x2C);
    karvel::PBForm->hide();
    karvel::EPPriora->hide();
    EXPECT_EQ(karvel::ScanProbeAddress(), 0x10);
}

TEST_F(Search, CancelOfTheDialogEndsTheSearchAtOnce) {
    // Cancelled in the pause after opening a port, and while the port thread
    // waits for the echo: either way the search ends and reports done.
    for (int afterMs : {100, 700}) {
        SCOPED_TRACE(afterMs);
        PortFolder ports;
        ports.Map(1, kSilent);
        Boxes().Clear();
        StartFromDialog();
        Pump(afterMs);
        const int64_t t0 = plat::NowMs();
        OptionBox->BitBtn1->click();
        EXPECT_TRUE(OptionBox->isHidden());
        ASSERT_TRUE(Ended(1500));
        EXPECT_LT(plat::NowMs() - t0, 1500);
        EXPECT_TRUE(karvel::LinkEvents().EvPortSearchDone.IsSet());
        EXPECT_EQ(COMPort.AdapterSearch, 0);
        EXPECT_FALSE(COMPort.PortOpen());
        EXPECT_TRUE(Boxes().Get().empty());
        EXPECT_TRUE(OptionBox->Button6->isEnabled());
        EXPECT_FALSE(OptionBox->BitBtn3->isHidden());
    }
}

// ---- wake-up time tuning ---------------------------------------------------------

namespace {

using testsupport::FakeProxy;

std::vector<uint8_t> AnswerFrame(uint8_t source, std::vector<uint8_t> data) {
    std::vector<uint8_t> f{uint8_t(0x80 + data.size()), 0xF1, source};
    for (uint8_t b : data) f.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

// An engine controller behind an adapter on the fake port that answers the
// break wake-up only when the break lasted at least minBreakMs.
class Tuning : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        fake_ = std::make_shared<plat::FakePort>();
        auto f = fake_;
        plat::SetSerialFactory([f] { return std::make_unique<FakeProxy>(f); });
        fake_->SetOnWrite([this](plat::FakePort& p, const std::vector<uint8_t>& w) {
            if (!echo_) return;
            const bool start = w.size() > 3 && w[3] == 0x81;
            std::vector<uint8_t> e = w;
            if (start) e.insert(e.begin(), 0x00);   // the break, as the adapter echoes it
            p.Feed(e);
            if (start) {
                const double ms = LastBreakMs(p);
                std::lock_guard<std::mutex> g(mx_);
                breaks_.push_back(ms);
                if (ms >= minBreakMs_) p.Feed(AnswerFrame(0x10, {0xC1, 0xEF, 0x8F}), 10);
                else if (refuse_) p.Feed(AnswerFrame(0x10, {0x7F, 0x81, 0x10}), 10);
            } else if (w.size() > 3 && w[3] == 0x82) {
                stopped_ = true;
                p.Feed(AnswerFrame(0x10, {0xC2}), 10);
            }
        });
        OptionBox->show();
        OptionBox->ComboBox1->setCurrentIndex(4);
        OptionBox->RadioButton2->setChecked(true);
        ASSERT_TRUE(OptionBox->BitBtn2->isEnabled());
    }
    static double LastBreakMs(plat::FakePort& p) {
        int64_t on = -1, off = -1;
        for (const auto& c : p.Calls()) {
            if (c.op != "break") continue;
            if (c.arg == 1) on = c.tNs;
            else off = c.tNs;
        }
        return on >= 0 && off > on ? (off - on) / 1e6 : 0;
    }
    std::vector<double> Breaks() {
        std::lock_guard<std::mutex> g(mx_);
        return breaks_;
    }
    bool Ended(int ms) { return WaitUntil([] { return !karvel::InitParamth.Running(); }, ms); }

    std::shared_ptr<plat::FakePort> fake_;
    std::mutex mx_;
    std::vector<double> breaks_;
    double minBreakMs_ = 24.0;
    std::atomic<bool> echo_{true};
    // A wake-up the controller does not take is refused at once (else not answered).
    std::atomic<bool> refuse_{false};
    std::atomic<bool> stopped_{false};
};

const char kTuningFailed[] =
    " Программе не удалось соединиться с ЭБУ, \n или процесс настройки был прерван \n Параметры "
    "инициализации оставлены по умолчанию ";

}  // namespace

TEST_F(Tuning, FindsTheShortestBreakTheControllerAnswers) {
    OptionBox->BitBtn2->click();
    EXPECT_TRUE(WaitUntil([] { return OptionBox->ProgressBar1->isVisible(); }, 2000));
    EXPECT_FALSE(OptionBox->Button6->isEnabled());
    EXPECT_TRUE(OptionBox->BitBtn2->isHidden());
    ASSERT_TRUE(Ended(40000));
    EXPECT_TRUE(Boxes().Get().empty());
    EXPECT_TRUE(stopped_);   // stopCommunication after the answer
    // One try per length from 15 ms up, each break at least that long, until
    // the first that the unit answered: its length is kept.
    const auto b = Breaks();
    ASSERT_FALSE(b.empty());
    bool stretched = false;
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_GE(b[i], 15.0 + i) << i;
        EXPECT_EQ(b[i] >= 24.0, i + 1 == b.size()) << i;
        stretched = stretched || b[i] >= 15.0 + i + 1.0;
    }
    const std::string kept = std::to_string(15 + b.size() - 1);
    EXPECT_EQ(OptionBox->Edit3->text().toStdString(), kept);
    EXPECT_EQ(karvel::Options().Get().tiniText, kept);
    // Unless the machine held up the port thread in a break, that is 24 ms.
    if (!stretched) {
        EXPECT_EQ(kept, "24");
    }
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_EQ(COMPort.InitTuning, 0);
    EXPECT_TRUE(OptionBox->Button6->isEnabled());
    EXPECT_FALSE(OptionBox->BitBtn2->isHidden());
    EXPECT_TRUE(OptionBox->ProgressBar1->isHidden());
}

TEST_F(Tuning, WithoutAdapterStopsAtOnceAndWarns) {
    echo_ = false;
    OptionBox->BitBtn2->click();
    ASSERT_TRUE(Ended(10000));
    // The port thread reports the missing echo, then the tuning gives up.
    const auto boxes = Boxes().Get();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "ОШИБКА (021)");
    EXPECT_EQ(boxes[1].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(boxes[1].text, kTuningFailed);
    EXPECT_EQ(boxes[1].icon, plat::MsgIcon::Exclamation);
    int wakeups = 0;
    for (const auto& call : fake_->Calls()) wakeups += call.op == "break" && call.arg == 1;
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(OptionBox->Edit3->text(), "25");
    EXPECT_FALSE(COMPort.PortOpen());
}

TEST_F(Tuning, ClosingTheDialogStopsTheSweep) {
    minBreakMs_ = 1000;   // never answers
    OptionBox->BitBtn2->click();
    Pump(1500);
    OptionBox->BitBtn1->click();
    ASSERT_TRUE(Ended(1500));
    EXPECT_LE(Breaks().size(), 3u);
    const auto boxes = Boxes().Get();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kTuningFailed);
    EXPECT_EQ(OptionBox->Edit3->text(), "25");
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_EQ(COMPort.InitTuning, 0);
}

// A tuning that found nothing ends with its "ВНИМАНИЕ!" box. While the box is
// up the tuning button starts a new tuning (the box goes), and closing the
// dialog takes the box away; clicks through the window system, boxes real.
TEST_F(Tuning, ClosingBoxGoesWithItsDialogAndTheButtonStartsAgain) {
    plat::SetMessageHandler({});
    struct Recorder {
        ~Recorder() {
            while (QMessageBox* box = ShownBox()) box->button(QMessageBox::Ok)->click();
            Boxes().Install();
        }
    } restore;
    minBreakMs_ = 1000;
    refuse_ = true;
    auto tuningBox = [] {
        QMessageBox* box = ShownBox();
        return box && box->windowTitle() == "ВНИМАНИЕ!" && box->text().toStdString() == kTuningFailed;
    };
    ASSERT_TRUE(QTest::qWaitForWindowExposed(OptionBox));
    ClickAsTheUser(OptionBox->BitBtn2);
    ASSERT_TRUE(WaitUntil(tuningBox, 20000));
    const size_t tries = Breaks().size();
    EXPECT_EQ(tries, 21u);
    ASSERT_TRUE(OptionBox->BitBtn2->isVisible());

    ClickAsTheUser(OptionBox->BitBtn2);
    EXPECT_TRUE(WaitUntil([&] { return Breaks().size() > tries; }, 5000)) << "the tuning button did nothing";
    EXPECT_TRUE(WaitUntil([] { return ShownBox() == nullptr; }, 2000)) << "the first box stayed";
    ASSERT_TRUE(WaitUntil(tuningBox, 20000));
    EXPECT_EQ(Breaks().size(), 2 * tries);

    ClickAsTheUser(OptionBox->BitBtn1);
    EXPECT_FALSE(OptionBox->isVisible());
    EXPECT_TRUE(WaitUntil([] { return ShownBox() == nullptr && !karvel::InitParamth.Running(); }, 2000))
        << "the box stayed after its dialog closed";
    EXPECT_EQ(COMPort.InitTuning, 0);
    EXPECT_FALSE(COMPort.PortOpen());
}
