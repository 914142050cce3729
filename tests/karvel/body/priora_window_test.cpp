// The PRIORA window against the simulated unit at 0x41 (tests/support/scripts/
// priora.txt): a whole diagnosis over the four tabs driven by keys and
// clicks, the log byte for byte, the configuration write that waits for a
// whole read, and commands pressed while their request is on the line.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "karvel/body/EPPrioraForm.h"
#include "platform/ui/valuelist.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/body/config_cells.h"
#include "tests/karvel/body/body_sim_fixture.h"

using namespace karvel;
using bodytest::Bytes;
using karveltest::Text;
using karveltest::WaitFor;

namespace {

const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_priora_", ','));

class PrioraWindow : public bodytest::UnitSim {
protected:
    void SetUp() override { StartSim("priora.txt", 0x41); }
    void TearDown() override {
        if (w_) {
            karveltest::StopDiagnosis(w_.get());
            w_.reset();
        }
        StopSim();
    }
    void Show() {
        w_ = std::make_unique<TEPPriora>();
        w_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    }
    // A key with none of the window's controls focused: it reaches the window.
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
        w_->setFocus();
        QTest::keyClick(w_.get(), Qt::Key(key), m);
    }
    void Start() {
        Key(Qt::Key_F1);
        ASSERT_TRUE(w_->DiagnosisRunning());
    }
    void Stop() {
        Key(Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    }
    static std::string Cell(plat::StringGrid* g, int col, int row) { return Text(g->Cell(col, row)); }
    // The editor's value cells (each the text its pick list shows).
    std::vector<std::string> Editor() const { return bodytest::ConfigCells(w_->ValueListEditor1); }
    std::string Panel(int p) const { return Text(w_->StatusBar1->Text(p)); }

    std::unique_ptr<TEPPriora> w_;
};

}  // namespace

TEST_F(PrioraWindow, WholeDiagnosisOverTheFourTabs) {
    Show();
    EXPECT_EQ(QApplication::focusWidget(), w_.get());   // the keys reach the window at once
    EXPECT_EQ(Cell(w_->StringGrid5, 0, 17), " Ошибка доп. датчика (частые тревоги)");
    EXPECT_EQ(Cell(w_->StringGrid5, 1, 17), "---");
    Start();

    // Tab 0: the status answer every cycle; the supply and security values.
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Parametr2->text()) == "14,2"; })) << Panel(1);
    EXPECT_EQ(Text(w_->Parametr1->text()), "50");
    EXPECT_EQ(Text(w_->Parametr3->text()), "2");
    EXPECT_EQ(Text(w_->Parametr4->text()), "5A1E");
    const char* security[] = {"да", "да", "нет", "вкл.", "вкл.", "нет", "нет", "нет", "2", "0"};
    for (int r = 0; r < 10; ++r) EXPECT_EQ(Cell(w_->StringGrid5, 1, r), security[r]) << r;
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 13), "нет");
    ASSERT_TRUE(WaitFor([this] { return RepeatsCycle({{0x21, 0x01}}); }));
    // Saving is refused while the diagnosis runs; a second F1 starts nothing.
    Key(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "ВНИМАНИЕ!");
    Key(Qt::Key_F1);
    EXPECT_EQ(Count({0x81}), 1);

    // Tab 1: states, the door panel, the configuration read once.
    Key(Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 0) == "вкл."; }));
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); }));
    EXPECT_EQ(Editor(), (std::vector<std::string>{"да", "да", "нет", "нет", "нет", "нет", "люкс"}));
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 1), "закр.");
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 10), "стоп");
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 19), "больше");
    EXPECT_EQ(Cell(w_->StringGrid3, 1, 0), "нет");
    for (QLabel* l : {w_->Panel1->ZPup, w_->Panel1->ZPdown, w_->Panel1->block, w_->Panel1->key})
        EXPECT_TRUE(l->isHidden()) << l->objectName().toStdString();

    // The rear right window lift, held on its "up" key, then on "down"
    // without stopping, and let go: the "up" arrow stays beside the "down"
    // one until the lift stops.
    QWidget* up = w_->Panel1->mdv[6];
    QWidget* down = w_->Panel1->mdv[7];
    QTest::mousePress(up, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([this] { return w_->Panel1->ZPup->isVisible(); }));
    EXPECT_TRUE(w_->Panel1->ZPdown->isHidden());
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 12), "стоп");   // a passenger key's lift stays
    QTest::mousePress(down, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([this] { return w_->Panel1->ZPdown->isVisible(); }));
    EXPECT_TRUE(w_->Panel1->ZPup->isVisible());
    QTest::mouseRelease(down, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(WaitFor([this] { return w_->Panel1->ZPdown->isHidden(); }));
    EXPECT_TRUE(w_->Panel1->ZPup->isHidden());
    const int lift = Find({0x31, 0x01, 0x02, 0x40, 0x00, 0x00, 0x00});
    ASSERT_GE(lift, 0);
    const int reverse = Find({0x31, 0x01, 0x02, 0x80, 0x00, 0x00, 0x00});
    EXPECT_GT(reverse, lift);
    EXPECT_GT(Find({0x32, 0x01}, size_t(lift)), reverse);

    // D switches the selected actuator on, S off: the button shows pressed
    // until the key is let go, then the list has the focus.
    w_->setFocus();
    QTest::keyPress(w_.get(), Qt::Key_D);
    EXPECT_TRUE(w_->Button14->isDown());
    QTest::keyRelease(w_.get(), Qt::Key_D);
    EXPECT_FALSE(w_->Button14->isDown());
    EXPECT_EQ(QApplication::focusWidget(), w_->ComboBox6);
    ASSERT_TRUE(WaitCount({0x31, 0x01, 0x02, 0x00, 0x01, 0x00, 0x00}, 1));
    ASSERT_TRUE(WaitFor([this] { return w_->Panel1->block->isVisible(); }));   // the driver's door locked
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 7), "закр.");
    Key(Qt::Key_S);
    ASSERT_TRUE(WaitCount({0x31, 0x01, 0x02, 0x00, 0x02, 0x00, 0x00}, 1));
    ASSERT_TRUE(WaitFor([this] { return w_->Panel1->block->isHidden(); }));
    // The list has the focus now: keys go to it. Down four times: the left
    // turn signal, switched on and off by the buttons.
    for (int i = 0; i < 4; ++i) QTest::keyClick(w_->ComboBox6, Qt::Key_Down);
    EXPECT_EQ(Text(w_->ComboBox6->currentText()), "Указатель поворота, левый");
    QTest::mouseClick(w_->Button14, Qt::LeftButton);
    QTest::mouseClick(w_->Button13, Qt::LeftButton);
    ASSERT_TRUE(WaitCount({0x32, 0x02}, 1));
    const int on = Find({0x31, 0x02, 0x02, 0x01});
    ASSERT_GE(on, 0);
    EXPECT_EQ(Find({0x32, 0x02}), on + 1);   // on and off in one cycle, on first

    // The configuration: row 3 "да", row 6 "норма", written and read back.
    QTest::keyClick(w_->ValueListEditor1->Editor(3), Qt::Key_Up);
    QTest::keyClick(w_->ValueListEditor1->Editor(6), Qt::Key_Down);
    EXPECT_EQ(Editor(), (std::vector<std::string>{"да", "да", "нет", "да", "нет", "нет", "норма"}));
    QTest::mouseClick(w_->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(w_->BitBtn1->isEnabled());
    ASSERT_TRUE(WaitCount({0x31, 0x04, 0x00, 0x4B}, 1));
    EXPECT_EQ(Find({0x31, 0x04, 0x00, 0x4B}), Find({0x31, 0x04, 0x00, 0x00}) + 1);
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); }));
    EXPECT_EQ(Editor(), (std::vector<std::string>{"да", "да", "нет", "да", "нет", "нет", "норма"}));
    EXPECT_EQ(sim_->Register("cfg"), 0x33);
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 0), "вкл.");

    // Tab 2: faults listed, cleared (the grid emptied first), controller reset.
    Key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 1) == " B0044"; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " B0027");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Реле противотуманных фар, КЗ на Ubat");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 1), "Неисправность цепи чтения кодовых ключей");
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitCount({0x14, 0x80, 0x00}, 1));
    const int clear = Find({0x14, 0x80, 0x00});
    EXPECT_EQ(Find({0x13, 0x80, 0x00}, size_t(clear - 1)), clear - 1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    ASSERT_TRUE(WaitCount({0x11, 0x01}, 1));

    // Tab 3: the passport.
    Key(Qt::Key_4, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid6, 1, 6) == "0412"; }));
    const char* passport[] = {"XTA217030A0123456", "2170-6512010-00", "EPP 1.04", "6512010", "15.03.2008", "---"};
    for (int r = 0; r < 6; ++r) EXPECT_EQ(Cell(w_->StringGrid6, 1, r), passport[r]) << r;
    ASSERT_TRUE(WaitFor([this] { return RepeatsCycle({{0x1A, 0x80}, {0x1A, 0xE0}, {0x21, 0xA0}}); }));

    Stop();
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Requests().back(), Bytes{0x82});
    EXPECT_EQ(Count({0x82}), 1);

    // Alt+S saves the log now.
    SetSaveTarget((Folder() / "copy.log").string());
    Key(Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(karveltest::ReadFileText(Folder() / "copy.log"), karveltest::ReadFileText(Folder() / "LOG" / "epp.log"));
}

TEST_F(PrioraWindow, LogOfADiagnosisOnThePassportTab) {
    Options().Set(karveltest::SimLinkOptions(300));
    Show();
    Key(Qt::Key_4, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitCount({0x21, 0xA0}, 1));
    Stop();
    ASSERT_EQ(Count({0x1A, 0x80}), 1);

    // Fixed fields: VIN 19, catalogue 16, software 8, part 7, date 10.
    Bytes passport = {0x5A, 0x80};
    const auto put = [&passport](const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i) passport.push_back(i < s.size() ? uint8_t(s[i]) : 0);
    };
    put("XTA217030A0123456", 19);
    put("2170-6512010-00", 16);
    put("EPP 1.04", 8);
    put("6512010", 7);
    put("15.03.2008", 10);
    const std::string expected =
        "Интервал между запросами тестера: 300\tИнтервал Р3: 5\r\n\r\n"
        "WakeUp: W\tИнтервал: 50\r\n\r\n"
        "\r\nИнициализация завершилась удачно\r\n\r\n"
        "\r\nИнициализация завершилась удачно\r\n\r\n" +
        Exchange({0x1A, 0x80}, passport, "XTA217030A0123456") +
        Exchange({0x1A, 0xE0}, {0x5A, 0xE0, 0x30, 0x34, 0x31, 0x32}) +
        Exchange({0x21, 0xA0}, {0x61, 0xA0, 0x00, 0x00}) + Exchange({0x82}, {0xC2});
    EXPECT_EQ(Normalised(LogText("epp.log")), expected);
}

// A configuration write needs the configuration that this diagnosis read
// from a whole status answer: short answers load nothing and leave the write
// button disabled, so nothing is written.
TEST_F(PrioraWindow, ConfigurationWriteWaitsForAWholeStatusAnswer) {
    const std::string unit = "unit 41\n81 -> C1 EF 8F\n82 -> C2\n* -> 7F ?? 11\n";
    sim_->LoadScriptText(unit + "21 01 -> 61 01 01 00 40 00 00 00 00 00 00 1B 32\n");
    Show();
    Key(Qt::Key_2, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitCount({0x21, 0x01}, 3));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 0) == "вкл."; }));
    EXPECT_EQ(Editor(), std::vector<std::string>(7, "---"));
    EXPECT_FALSE(w_->BitBtn1->isEnabled());
    QTest::mouseClick(w_->BitBtn1, Qt::LeftButton);
    const int seen = Count({0x21, 0x01});
    ASSERT_TRUE(WaitCount({0x21, 0x01}, seen + 2));
    EXPECT_EQ(Count({0x31, 0x04, 0x00}), 0);

    // The whole answer loads the editor once; the write sends what it shows.
    sim_->LoadScriptText(unit + "21 01 -> 61 01 01 00 40 00 00 00 00 00 00 E0 32 02 00 00 B4 00 5A 1E\n"
                                "31 04 00 -> 71 04\n");
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); }));
    EXPECT_EQ(Editor(), (std::vector<std::string>{"нет", "нет", "нет", "да", "да", "да", "норма"}));
    QTest::mouseClick(w_->BitBtn1, Qt::LeftButton);
    ASSERT_TRUE(WaitCount({0x31, 0x04, 0x00, 0x78}, 1));
    EXPECT_EQ(Count({0x31, 0x04, 0x00, 0x00}), 1);
    EXPECT_TRUE(Boxes().empty());
}

// A press that comes while the request of the same command is on the line
// is sent in the next cycle, not cleared with the one being sent.
TEST_F(PrioraWindow, CommandPressedWhileItsRequestIsSentIsNotLost) {
    Show();
    Key(Qt::Key_2, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); }));
    w_->ComboBox6->setFocus();
    for (int i = 0; i < 6; ++i) QTest::keyClick(w_->ComboBox6, Qt::Key_Down);   // fog lights
    auto knobs = sim_->GetKnobs();
    knobs.delayMs = 400;   // the unit answers slowly
    sim_->SetKnobs(knobs);
    QTest::mouseClick(w_->Button14, Qt::LeftButton);
    ASSERT_TRUE(WaitCount({0x31, 0x02, 0x02, 0x04}, 1));
    QTest::keyClick(w_->ComboBox6, Qt::Key_Down);   // rear fog lights, pressed while the first goes out
    QTest::mouseClick(w_->Button14, Qt::LeftButton);
    knobs.delayMs = 10;
    sim_->SetKnobs(knobs);
    ASSERT_TRUE(WaitCount({0x31, 0x02, 0x02, 0x08}, 1));
    EXPECT_GT(Find({0x31, 0x02, 0x02, 0x08}), Find({0x21, 0x01}, size_t(Find({0x31, 0x02, 0x02, 0x04}))));
}

// An answer longer than a format byte can count comes with a length byte: the
// hex part of its "Ответ:" line holds the whole frame, the checksum included.
TEST_F(PrioraWindow, AnswerLineOfAFrameWithALengthByteIsTheWholeFrame) {
    Bytes passport = {0x5A, 0x80};
    for (int i = 0; i < 68; ++i) passport.push_back(i < 17 ? uint8_t("XTA217030A0123456"[i]) : 0);
    std::string script = "unit 41\n81 -> C1 EF 8F\n82 -> C2\n* -> 7F ?? 11\n1A 80 ->";
    for (uint8_t b : passport) {
        static const char d[] = "0123456789ABCDEF";
        script += ' ';
        script += d[b >> 4];
        script += d[b & 15];
    }
    sim_->LoadScriptText(script + "\n");
    Show();
    Key(Qt::Key_4, Qt::ControlModifier);
    Start();
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid6, 1, 0) == "XTA217030A0123456"; }));
    Stop();
    Bytes frame = {0x80, 0xF1, 0x41, uint8_t(passport.size())};
    for (uint8_t b : passport) frame.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : frame) sum = uint8_t(sum + b);
    frame.push_back(sum);
    const std::string log = LogText("epp.log");
    EXPECT_NE(log.find("Ответ:\t" + karveltest::LogHex(frame) + "\t"), std::string::npos) << log;
}
