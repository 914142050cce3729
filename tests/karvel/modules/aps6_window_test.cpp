// The АПС6 window against the simulated immobilizer: a whole diagnosis driven
// by keys and clicks (identification, status flags, faults with their codes
// and texts, the state of an input, actuator switching, clearing the faults,
// the log byte for byte), a stop during the identification, a unit that
// stops answering, a port whose writes fail, the keys the window swallows
// and saving the log.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "karvel/modules/aps6form.h"
#include "tests/karvel/modules/immo_fixture.h"

using namespace karvel;
using namespace immotest;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_aps6_"));

const char kInitLine[] = "\r\nИнициализация АПС6 завершилась удачно\r\n\r\n";
const std::vector<uint8_t> kFogOn = {0x30, 0x70, 0x06, 0x01}, kFogOff = {0x30, 0x70, 0x06, 0x00};

class APS6Window : public WindowTest<TAPS6> {
protected:
    bool Identified() const { return Cell(w_->StringGrid1, 1, 9) == "00123456"; }
    // F5 or F6 opens a box; the item is chosen in its list by arrow keys and Enter.
    void Choose(Qt::Key fkey, QComboBox* box, int item) {
        QTest::keyClick(w_.get(), fkey);
        ASSERT_TRUE(WaitFor([box] { return box->view()->isVisible(); }));
        EXPECT_EQ(w_->focusWidget(), box);
        const int steps = item - box->currentIndex();
        for (int i = 0; i < std::abs(steps); ++i)
            QTest::keyClick(box->view(), steps > 0 ? Qt::Key_Down : Qt::Key_Up);
        QTest::keyClick(box->view(), Qt::Key_Return);
        ASSERT_TRUE(WaitFor([box] { return !box->view()->isVisible(); }));
        EXPECT_EQ(box->currentIndex(), item);
    }
};

}  // namespace

TEST_F(APS6Window, DiagnosisOfTheUnit) {
    Load("aps6.txt");
    Show();
    EXPECT_EQ(w_->StatusBar1->PanelCount(), 3);
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " Идентификатор кода иммобилайзера в EEPROM");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "---");
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Identified() && Text(w_->Label1->text()) == "Включено"; })) << Panel(1);
    EXPECT_FALSE(w_->SpeedButton1->isEnabled());
    EXPECT_EQ(Panel(1), "Данные получены");

    // Identification, once, then cycles of the state, the faults and the flags.
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x23}) >= 1; }));
    const std::vector<std::string> values = {"5A3C",     "Рабочий",  "0001",     "1F2E3D4C", "3",
                                             "A1B2C3D4", "1F2E3D4C", "5E6F7081", "30373131", "00123456"};
    for (int r = 0; r < 10; ++r) EXPECT_EQ(Cell(w_->StringGrid1, 1, r), values[size_t(r)]) << r;
    const auto requests = Requests();
    const std::vector<std::vector<uint8_t>> opening = {{0x21, 0x53}, {0x21, 0x54}, {0x21, 0x55}, {0x21, 0x70},
                                                       {0x21, 0x71}, {0x21, 0x72}, {0x21, 0x93}, {0x21, 0x94},
                                                       {0x30, 0x66, 0x01}, {0x18, 0x00}, {0x21, 0x23}};
    ASSERT_GE(requests.size(), opening.size());
    for (size_t i = 0; i < opening.size(); ++i) {
        EXPECT_EQ(requests[i].first, 0xC0);
        EXPECT_EQ(requests[i].second, opening[i]) << i;
    }

    // Status flags; faults: their codes, texts, the stage of the identification.
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid4->RowCount() == 2 && w_->StringGrid2->RowCount() == 5; }));
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 0), " Иммобилайзер имеет в памяти сохраненный код");
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 1), " Иммобилайзер снят с охраны своим ключом");
    EXPECT_EQ(Cell(w_->StringGrid3, 0, 0), "Нет ошибок");
    const std::vector<std::pair<std::string, std::string>> stored = {
        {" 6002", "Нет транспондера в замке зажигания"},
        {" 6015", "Иммобилайзер обнаружил неисправность цепи антенны"},
        {"", ""},
        {"", "Этап идентификации транспондера, где произошла ошибка:"},
        {"", "- процедура идентификации"}};
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(Cell(w_->StringGrid2, 0, r), stored[size_t(r)].first) << r;
        EXPECT_EQ(Cell(w_->StringGrid2, 1, r), stored[size_t(r)].second) << r;
    }

    // F6: the state of the rear fog lights from the next cycle on.
    Choose(Qt::Key_F6, w_->ComboBox2, 6);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x30, 0x50, 0x01}) >= 1; }));
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Label1->text()) == "Выключены"; }));

    // F5 and D: the fog lights switched on; "Включить" shown pressed while D is held.
    Choose(Qt::Key_F5, w_->ComboBox1, 5);
    QTest::keyPress(w_.get(), Qt::Key_D);
    EXPECT_TRUE(w_->Button3->isDown());
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Label1->text()) == "Включены"; }));
    EXPECT_EQ(Count(0xC0, kFogOn), 1);
    QTest::keyRelease(w_.get(), Qt::Key_D);
    EXPECT_FALSE(w_->Button3->isDown());
    EXPECT_EQ(w_->focusWidget(), w_->ComboBox1);
    // S: switched off again.
    QTest::keyClick(w_.get(), Qt::Key_S);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Label1->text()) == "Выключены"; }));
    EXPECT_EQ(Count(0xC0, kFogOff), 1);

    // The buzzer: on with four bytes, off with three.
    Choose(Qt::Key_F5, w_->ComboBox1, 2);
    QTest::mouseClick(w_->Button3, Qt::LeftButton);
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x30, 0x57, 0x00}) == 1; }));
    EXPECT_EQ(Count(0xC0, {0x30, 0x57, 0x06, 0x03}), 1);

    // Clearing the faults: the lists emptied, then filled from the next fault answer.
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x14, 0x00}) == 1; }));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 0, 0) == "Нет ошибок"; }));
    EXPECT_EQ(w_->StringGrid2->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid2, 1, 0), "");

    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Requests().back(), (std::pair<uint8_t, std::vector<uint8_t>>{0xC0, {0x82}}));
    EXPECT_EQ(Count(0xC0, {0x81}), 1);
    // The end leaves the window as a new diagnosis finds it; the state text stays.
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "---");
    EXPECT_EQ(w_->StringGrid4->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 0), "");
    EXPECT_EQ(w_->ComboBox1->currentIndex(), 0);
    EXPECT_EQ(w_->ComboBox2->currentIndex(), 0);
    EXPECT_EQ(Text(w_->Label1->text()), "Выключены");
    EXPECT_TRUE(w_->SpeedButton1->isEnabled());

    ExpectLog("aps6.log", kInitLine);
    // Every answer's bytes also as characters, a control character as it is.
    EXPECT_NE(LogBytes("aps6.log").find(plat::Utf8ToCp1251("Ответ:\t83 f1 c0 61 23 05 bd \t\x05\r\n\r\n")),
              std::string::npos);
}

TEST_F(APS6Window, StopDuringTheIdentificationEndsWithoutStopCommunication) {
    Load("aps6.txt");
    SetKnobs([](kline::Knobs& k) { k.delayMs = 300; });
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x53}) == 1; }));
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Count(0xC0, {0x82}), 0);
    EXPECT_EQ(Count(0xC0, {0x21, 0x94}), 0);
    const auto requests = Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().second[0], 0x21);
    // The log ends with the last identification exchange.
    ExpectLog("aps6.log", kInitLine);
}

// A unit that stops answering: panel 1 says the link is lost while the
// requests go on; the first answer again says "Данные получены".
TEST_F(APS6Window, LostLinkIsShownUntilTheUnitAnswersAgain) {
    Load("aps6.txt");
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Identified() && Panel(1) == "Данные получены"; }));
    SetKnobs([](kline::Knobs& k) { k.noAnswer = true; });
    ASSERT_TRUE(WaitFor([this] { return Panel(1) == "Обрыв связи"; }));
    const int asked = Count(0xC0, {0x18, 0x00});
    ASSERT_TRUE(WaitFor([this, asked] { return Count(0xC0, {0x18, 0x00}) > asked; }));
    EXPECT_EQ(Panel(1), "Обрыв связи");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "5A3C");   // the last values stay
    SetKnobs([](kline::Knobs& k) { k.noAnswer = false; });
    ASSERT_TRUE(WaitFor([this] { return Panel(1) == "Данные получены"; }));
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Requests().back().second, std::vector<uint8_t>{0x82});
}

// Writes that fail bring no answer: nothing of the last answer is decoded or
// logged again, and panel 1 shows the lost link.
TEST_F(APS6Window, AFailedWriteNeverShowsThePreviousAnswerAgain) {
    FakeAdapter adapter(Script("aps6.txt"));
    int statusAsked = 0;
    adapter.Seen = [&statusAsked](plat::FakePort& port, uint8_t, const std::vector<uint8_t>& data) {
        if (data == std::vector<uint8_t>{0x21, 0x23} && ++statusAsked == 2) port.SetWriteResult(plat::IoResult::Failed);
    };
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Panel(1) == "Обрыв связи"; }));
    const int writes = adapter.Writes();
    ASSERT_TRUE(WaitFor([&adapter, writes] { return adapter.Writes() >= writes + 10; }));
    EXPECT_EQ(Panel(1), "Обрыв связи");
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));

    // Eight identification exchanges and two cycles of three, nothing after.
    const std::string log = LogBytes("aps6.log");
    size_t answers = 0;
    const std::string answerLine = plat::Utf8ToCp1251("Ответ:");
    for (size_t at = log.find(answerLine); at != std::string::npos; at = log.find(answerLine, at + 1)) ++answers;
    EXPECT_EQ(answers, 14u);
    const std::string last = ExchangeLines(Frame(0xC0, 0xF1, {0x21, 0x23}), 0xC0, {0x61, 0x23, 0x05});
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last);
}

TEST_F(APS6Window, SwallowedKeysAndSavingTheLog) {
    Load("aps6.txt");
    Show();
    const std::string copy = (Env().Folder() / "copy.log").string();
    Env().SetSaveTarget(copy);
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Identified(); }));
    // Refused while the diagnosis runs.
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Env().Boxes().Get().size(), 1u);
    EXPECT_EQ(Env().Boxes().Get()[0].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(Env().Boxes().Get()[0].text,
              "Сохранение лога в режиме диагностики невозможно.\nСначала завершите диагностику.");
    EXPECT_EQ(Env().Boxes().Get()[0].icon, plat::MsgIcon::Stop);
    EXPECT_FALSE(fs::exists(copy));

    // With Shift or Ctrl nothing happens; Tab and letters stay in the window.
    w_->ComboBox1->setFocus();
    for (const auto& [key, mods] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
             {Qt::Key_D, Qt::ControlModifier}, {Qt::Key_S, Qt::ShiftModifier}, {Qt::Key_F5, Qt::ControlModifier},
             {Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier}, {Qt::Key_A, Qt::NoModifier}}) {
        QTest::keyPress(w_->ComboBox1, key, mods);
        EXPECT_FALSE(w_->Button3->isDown());
        EXPECT_FALSE(w_->Button2->isDown());
        QTest::keyRelease(w_->ComboBox1, key, mods);
        EXPECT_FALSE(w_->ComboBox1->view()->isVisible());
        EXPECT_TRUE(w_->ComboBox1->hasFocus());
        EXPECT_EQ(w_->ComboBox1->currentIndex(), 0);
    }
    EXPECT_EQ(w_->Controls.Commands.Get().SwitchOnCommand, 0);
    EXPECT_EQ(w_->Controls.Commands.Get().SwitchOffCommand, 0);
    // F1 while running starts nothing.
    QTest::keyClick(w_.get(), Qt::Key_F1);
    EXPECT_EQ(Count(0xC0, {0x81}), 1);

    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(Env().Boxes().Get().size(), 1u);
    EXPECT_EQ(karveltest::ReadFileText(copy), LogBytes("aps6.log"));
    EXPECT_EQ(Count(0xC0, {0x30, 0x52, 0x06, 0x01}), 0);
}

// The demo car of `tools/run karvel --sim`: its immobilizer answers every
// request of the window.
TEST_F(APS6Window, TheDemoCarsImmobilizer) {
    Load("car.txt");
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] {
        return Identified() && Cell(w_->StringGrid2, 0, 0) == " 6002" && Cell(w_->StringGrid4, 1, 1) != "";
    }));
    EXPECT_EQ(Text(w_->Label1->text()), "Включено");
    QTest::keyClick(w_.get(), Qt::Key_D);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x30, 0x52, 0x06, 0x01}) == 1; }));
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x14, 0x00}) == 1 && Cell(w_->StringGrid2, 0, 0) == "Нет ошибок"; }));
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    for (const auto& [target, data] : Requests()) EXPECT_EQ(target, 0xC0);
    ExpectLog("aps6.log", kInitLine);
}
