// The Kalina NORMA window against the simulated unit at 0xA0 (tests/support/
// scripts/norma.txt): a whole diagnosis over its two tabs driven by clicks,
// the log byte for byte, and the keys it does not answer.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "karvel/body/epnorma.h"
#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/body/body_sim_fixture.h"

using namespace karvel;
using bodytest::Bytes;
using karveltest::Text;
using karveltest::WaitFor;

namespace {

// Registered during static initialisation, so the environment is set up once around all tests of
// this program; gtest owns the object from here on.
const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_norma_", ','));

class NormaWindow : public bodytest::UnitSim {
protected:
    // The simulator answers from norma.txt as the unit at 0xA0 before the window exists, and the
    // window must be exposed before mouse and key events are sent to it; a failed wait ends SetUp
    // and skips the test body.
    void SetUp() override {
        StartSim("norma.txt", 0xA0);
        w_ = std::make_unique<TEPNormaForm>();
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    }
    // Reverse of SetUp: a running diagnosis is stopped while the window and the simulator both
    // still exist, then the window is destroyed, and the simulator goes last.
    void TearDown() override {
        karveltest::StopDiagnosis(w_.get());
        w_.reset();
        StopSim();
    }
    void Click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
    // SpeedButton2 ends the diagnosis, which finishes asynchronously, so the state is polled; an
    // assertion failure here returns only from this helper, and the caller's later checks still
    // run.
    void Stop() {
        Click(w_->SpeedButton2);
        ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    }
    // The click lands on the centre of the tab's rectangle, so the page changes through the same
    // mouse path a user takes instead of by setting the index.
    void ShowTab(int tab) {
        QTabBar* bar = w_->PageControl->Tabs();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
    }
    static std::string Cell(plat::StringGrid* g, int col, int row) { return Text(g->Cell(col, row)); }
    std::string Panel(int p) const { return Text(w_->StatusBar1->Text(p)); }

    std::unique_ptr<TEPNormaForm> w_;
};

// One tab-0 cycle in the order sent: three parameter requests, then the identifier 1A 80, which
// closes every cycle.
const std::vector<Bytes> kParamsCycle = {{0x21, 0x30}, {0x21, 0x35}, {0x31, 0x10}, {0x1A, 0x80}};

}  // namespace

TEST_F(NormaWindow, WholeDiagnosisOverBothTabs) {
    // The window answers no key: F1 starts nothing.
    QTest::keyClick(w_.get(), Qt::Key_F1);
    // Alt+S is tried as well; an empty Boxes afterwards means neither key raised a message box.
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_FALSE(w_->DiagnosisRunning());
    EXPECT_TRUE(Boxes().empty());
    // SpeedButton1 starts the diagnosis; the running flag is already set when the click returns,
    // before any answer arrives.
    Click(w_->SpeedButton1);
    ASSERT_TRUE(w_->DiagnosisRunning());

    // Tab 0: the ROM identifier once before the cycles, then in every cycle.
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Parametr1->text()) == "12,6"; })) << Panel(1);
    ASSERT_TRUE(WaitFor([this] { return RepeatsCycle(kParamsCycle); }));
    // A snapshot of the log: 81 comes first, then the identifier once on its own, and the first
    // cycle starts with 21 30.
    const auto requests = Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], Bytes{0x81});
    EXPECT_EQ(requests[1], (Bytes{0x1A, 0x80}));
    EXPECT_EQ(requests[2], (Bytes{0x21, 0x30}));
    EXPECT_EQ(Text(w_->Parametr2->text()), "0");
    EXPECT_EQ(Text(w_->Parametr3->text()), "12");
    EXPECT_EQ(Text(w_->Parametr4->text()), "0");
    const char* params[] = {"KN01.07", "0", "1", "3", "4,5", "12,4", "1,8", "12,4"};
    // Column 1 holds the values; row 0 shows the identifier text decoded from the 1A 80 answer.
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Cell(w_->StringGrid4, 1, r), params[r]) << r;
    const char* states[] = {"вкл.", "выкл.", "выкл.", "закр.", "закр.", "закр.", "закр.", "закр.", "выкл.", "выкл.", "выкл."};
    for (int r = 0; r < 11; ++r) EXPECT_EQ(Cell(w_->StringGrid2, 1, r), states[r]) << r;
    EXPECT_EQ(Cell(w_->StringGrid5, 1, 0), "да");
    EXPECT_EQ(Cell(w_->StringGrid5, 1, 1), "да");
    EXPECT_EQ(Cell(w_->StringGrid5, 1, 2), "нет");
    EXPECT_EQ(Cell(w_->StringGrid5, 1, 15), "3");

    // The actuator test: "Возврат в заблокированное соотояние" on and off,
    // each sent after the cycle's requests.
    w_->ComboBox6->setFocus();
    QTest::keyClick(w_->ComboBox6, Qt::Key_Down);
    QTest::keyClick(w_->ComboBox6, Qt::Key_Down);
    EXPECT_EQ(Text(w_->ComboBox6->currentText()), "Возврат в заблокированное соотояние");
    Click(w_->Button14);
    ASSERT_TRUE(WaitCount({0x3B, 0x37, 0x0F}, 1));
    // Find gives the index of the first match, so the request just before the command must be 1A
    // 80, the last one of a cycle.
    EXPECT_EQ(Requests()[size_t(Find({0x3B, 0x37, 0x0F}) - 1)], (Bytes{0x1A, 0x80}));
    Click(w_->Button13);
    ASSERT_TRUE(WaitCount({0x3B, 0x37, 0xF0}, 1));

    // A fault-tab command waits while tab 0 is shown.
    Click(w_->Button2);
    // Eight further requests are two whole tab-0 cycles; with 11 01 still unsent, the command is
    // held, not dropped, until its tab is shown.
    const int before = int(Requests().size());
    ASSERT_TRUE(WaitFor([&] { return int(Requests().size()) >= before + 8; }));
    EXPECT_EQ(Count({0x11, 0x01}), 0);

    // Tab 1: faults and the radio channel's buffer; the buffer cleared in the
    // first cycle of the tab.
    ShowTab(1);
    EXPECT_EQ(w_->VisibleTab(), 1);
    ASSERT_TRUE(WaitCount({0x11, 0x01}, 1));
    // The held command goes out after a whole tab-1 cycle: the two requests before it are 18 00
    // and then 31 11.
    const int reset = Find({0x11, 0x01});
    EXPECT_EQ(Requests()[size_t(reset - 1)], (Bytes{0x31, 0x11}));
    EXPECT_EQ(Requests()[size_t(reset - 2)], (Bytes{0x18, 0x00}));
    // The grids fill as answers arrive, so each is polled rather than read once.
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid3, 1, 0) == "нет"; }));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 1) == " B1017"; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " B1001");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Низкое напряжение батареи");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 1), "Рассинхронизация счетчика ПДУ");
    // From the held command on, only the two-request fault cycle repeats, so sending it did not
    // alter the cycle.
    ASSERT_TRUE(WaitFor([this] { return RepeatsCycle({{0x18, 0x00}, {0x31, 0x11}}, size_t(Find({0x11, 0x01}))); }));

    // "Сброс ошибок": the grid emptied, then the one-byte request [14].
    Click(w_->Button1);
    ASSERT_TRUE(WaitCount({0x14}, 1));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");

    // The keys do nothing while it runs either.
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(w_->DiagnosisRunning());
    EXPECT_TRUE(Boxes().empty());
    // Saving with SpeedButton3 during the diagnosis is refused with exactly one box captioned
    // "ВНИМАНИЕ!".
    Click(w_->SpeedButton3);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "ВНИМАНИЕ!");

    Stop();
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    // 82 is the last request, sent once the stop has finished.
    EXPECT_EQ(Requests().back(), Bytes{0x82});
    // SetSaveTarget gives the path the save writes to, so the second SpeedButton3 click writes
    // copy.log, which must match LOG/epnorma.log byte for byte.
    SetSaveTarget((Folder() / "copy.log").string());
    Click(w_->SpeedButton3);
    EXPECT_EQ(karveltest::ReadFileText(Folder() / "copy.log"),
              karveltest::ReadFileText(Folder() / "LOG" / "epnorma.log"));
}

TEST_F(NormaWindow, LogOfADiagnosisOnTheFaultTab) {
    // The link options give the interval 300 that the log's first line records.
    Options().Set(karveltest::SimLinkOptions(300));
    // The fault tab is shown before the start, so after the identifier the log holds only the 18
    // 00, 31 11 cycle and the closing 82.
    ShowTab(1);
    Click(w_->SpeedButton1);
    ASSERT_TRUE(WaitCount({0x31, 0x11}, 1));
    Stop();
    const std::string expected =
        "Интервал между запросами тестера: 300\tИнтервал Р3: 5\r\n\r\n"
        "WakeUp: W\tИнтервал: 50\r\n\r\n"
        "\r\nИнициализация завершилась удачно\r\n\r\n"
        "\r\nИнициализация завершилась удачно\r\n\r\n" +
        Exchange({0x1A, 0x80}, {0x5A, 0x80, 'K', 'N', '0', '1', '.', '0', '7'}, "KN01.07") +
        Exchange({0x18, 0x00}, {0x58, 0x02, 0x90, 0x01, 0x90, 0x17}) +
        Exchange({0x31, 0x11}, {0x71, 0x11, 0x00, 0x00, 0x00, 0x20}) + Exchange({0x82}, {0xC2});
    // The whole file is compared after Normalised, from the settings header through the closing
    // 82/C2 exchange.
    EXPECT_EQ(Normalised(LogText("epnorma.log")), expected);
}

// The unit's faults gone by themselves: the answer without entries leaves the
// one row "Ошибок нет", nothing of the rows before.
TEST_F(NormaWindow, FaultAnswerWithoutEntriesReplacesTheRowsBefore) {
    ShowTab(1);
    Click(w_->SpeedButton1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 1) == " B1017"; }));
    // The script is edited in memory and reloaded while the diagnosis runs; "var norma_nf 02" is
    // 15 characters, so the replace swaps exactly it for "var norma_nf 00".
    std::string script = karveltest::ReadFileText(std::string(KLINE_SCRIPTS) + "/norma.txt");
    const size_t at = script.find("var norma_nf 02");
    ASSERT_NE(at, std::string::npos);
    script.replace(at, 15, "var norma_nf 00");
    sim_->LoadScriptText(script);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");
    // No 14 was sent, so the single row comes from the empty fault answer and not from the clear
    // command.
    EXPECT_EQ(Count({0x14}), 0);
}
