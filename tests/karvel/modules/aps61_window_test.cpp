// The АПС6.1 window against the simulated immobilizer and its door module: a
// whole diagnosis driven by keys and clicks (the identification from both
// addresses in its order, the status blocks, a test routine, clearing the
// faults, the keys it swallows, the log byte for byte), and a car without the
// door module.
#include <QComboBox>
#include <QPushButton>
#include <QToolButton>
#include <fstream>
#include <sstream>

#include "karvel/modules/aps61form.h"
#include "tests/karvel/modules/immo_fixture.h"

using namespace karvel;
using namespace immotest;

namespace {

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_aps61_"));

const char kInitLine[] = "\r\nИнициализация АПС61 завершилась удачно\r\n\r\n";

using Request = std::pair<uint8_t, std::vector<uint8_t>>;

class APS61Window : public WindowTest<TAPS61> {
protected:
    bool Identified() const { return Cell(w_->StringGrid1, 1, 15) == "00654321"; }
    std::vector<std::string> Column(plat::StringGrid* g, int col) const {
        std::vector<std::string> out;
        for (int r = 0; r < g->RowCount(); ++r) out.push_back(Cell(g, col, r));
        return out;
    }
};

}  // namespace

TEST_F(APS61Window, DiagnosisOfTheUnit) {
    Load("aps61.txt");
    Show();
    EXPECT_EQ(w_->StatusBar1->PanelCount(), 3);
    EXPECT_EQ(w_->StringGrid1->RowCount(), 16);
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 13), " Идентификатор обученного черного ключа 4 в МДВ");
    EXPECT_TRUE(w_->Button2->isHidden());
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Identified() && w_->StringGrid2->RowCount() == 7; })) << Panel(1);
    EXPECT_EQ(Panel(1), "Данные получены");

    // The identification: the key identifiers from the immobilizer, then from the door module.
    const std::vector<std::string> values = {"7E21",     "Рабочий",  "0002",     "0A1B2C3D", "4",        "A1B2C3D4",
                                             "0A1B2C3D", "4E5F6071", "00000000", "00000000", "0A1B2C3D", "4E5F6071",
                                             "00000000", "00000000", "30393132", "00654321"};
    EXPECT_EQ(Column(w_->StringGrid1, 1), values);
    const std::vector<Request> opening = {
        {0xC0, {0x21, 0x53}}, {0xC0, {0x21, 0x54}}, {0xC0, {0x21, 0x55}}, {0xC0, {0x21, 0x70}},
        {0xC0, {0x21, 0x71}}, {0xA1, {0x21, 0x71}}, {0xC0, {0x21, 0x72}}, {0xA1, {0x21, 0x72}},
        {0xC0, {0x21, 0x73}}, {0xA1, {0x21, 0x73}}, {0xC0, {0x21, 0x74}}, {0xA1, {0x21, 0x74}},
        {0xC0, {0x21, 0x93}}, {0xC0, {0x21, 0x94}}, {0xC0, {0x21, 0x23}}};
    const auto requests = Requests();
    ASSERT_GE(requests.size(), opening.size());
    EXPECT_EQ(std::vector<Request>(requests.begin(), requests.begin() + long(opening.size())), opening);

    // The status blocks.
    EXPECT_EQ(Column(w_->StringGrid2, 0), (std::vector<std::string>{"STAT1:", "", "", "STAT2:", "", "STAT4:", ""}));
    EXPECT_EQ(Column(w_->StringGrid2, 1),
              (std::vector<std::string>{"Ошибки чтения транспондера, и выполнения процедуры обучения",
                                        "Ошибка антенны", "Ошибка протокола обмена с КСУД",
                                        "Этап работы с транспондером, после которого произошла ошибка",
                                        "Запрос идентификатора транспондера",
                                        "Ошибка в работе с транспондером возникла:", "при включении зажигания"}));

    // F5 opens the routines; "Зуммер" chosen by keys; D starts it.
    QTest::keyClick(w_.get(), Qt::Key_F5);
    ASSERT_TRUE(WaitFor([this] { return w_->ComboBox1->view()->isVisible(); }));
    for (int i = 0; i < 3; ++i) QTest::keyClick(w_->ComboBox1->view(), Qt::Key_Down);
    QTest::keyClick(w_->ComboBox1->view(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([this] { return !w_->ComboBox1->view()->isVisible(); }));
    EXPECT_EQ(Text(w_->ComboBox1->currentText()), "Зуммер");
    QTest::keyPress(w_.get(), Qt::Key_D);
    EXPECT_TRUE(w_->Button3->isDown());
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x31, 0x57}) == 1; }));
    QTest::keyRelease(w_.get(), Qt::Key_D);
    EXPECT_FALSE(w_->Button3->isDown());
    EXPECT_EQ(w_->focusWidget(), w_->ComboBox1);

    // S and F6 have no button or box here: swallowed.
    QTest::keyClick(w_.get(), Qt::Key_S);
    QTest::keyClick(w_.get(), Qt::Key_F6);
    EXPECT_FALSE(w_->ComboBox1->view()->isVisible());
    EXPECT_EQ(w_->Controls.Commands.Get().ImmoCommand, 0);

    // Clearing the faults: the unit reports none from then on.
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x14, 0x00}) == 1; }));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 0, 0) == "Нет ошибок"; }));
    EXPECT_EQ(w_->StringGrid2->RowCount(), 1);
    EXPECT_EQ(Count(0xC0, {0x11, 0x01}), 0);

    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Requests().back(), (Request{0xC0, {0x82}}));
    EXPECT_EQ(Count(0xA1, {0x81}), 0);   // the door module is never woken up
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 10), "---");
    EXPECT_EQ(w_->ComboBox1->currentIndex(), 0);

    ExpectLog("aps61.log", kInitLine);
}

// Without the door module its four requests go unanswered: its rows keep
// "---", the link to the immobilizer is not reported lost, and the diagnosis
// goes on.
TEST_F(APS61Window, WithoutTheDoorModule) {
    std::ifstream in(Script("aps61.txt"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string whole = text.str();
    const std::string immobilizerOnly = whole.substr(0, whole.find("\nunit A1"));
    sim_->LoadScriptText(immobilizerOnly, "aps61-alone");
    Show();
    QTest::keyClick(w_.get(), Qt::Key_F1);
    bool lost = false;
    ASSERT_TRUE(WaitFor([this, &lost] {
        lost = lost || Panel(1) == kImmoNoAnswerText;
        return Identified() && Count(0xC0, {0x21, 0x23}) >= 2;
    }));
    EXPECT_FALSE(lost);
    for (uint8_t lid : {0x71, 0x72, 0x73, 0x74}) EXPECT_EQ(Count(0xA1, {0x21, lid}), 1) << int(lid);
    for (int r = 10; r <= 13; ++r) EXPECT_EQ(Cell(w_->StringGrid1, 1, r), "---") << r;
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 6), "0A1B2C3D");
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
}
