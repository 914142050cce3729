// The ЭМУР window against the simulated units of its three hardware
// variants: the strips each variant shows, the values beside them, the mode
// indications, passport and equipment, the fault tab, the unit that answers
// only at 0x60, link recovery there, and the log.
#include <gmock/gmock.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include "karvel/modules/EMUR.h"
#include "platform/ui/charts.h"
#include "platform/ui/stripview.h"
#include "tests/karvel/modules/steering_fixture.h"

using namespace karvel;
using namespace steeringtest;

namespace {

const auto* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_emur_", '.'));

class EmurSim : public SteeringSim {
protected:
    void SetUp() override {
        SteeringSim::SetUp();
        w_ = std::make_unique<TEMURForm>();
        Drive(w_.get());
    }
    void TearDown() override {
        SteeringSim::TearDown();
        w_.reset();
    }
    plat::StripChart* Chart(int k) const { return w_->ScrollBox3->Chart(k); }
    int Samples() const { return (Chart(0)->ItemCount() - 1) / 2; }
    std::string Value(int i) const { return Text(w_->Parametr[size_t(i)]->text()); }
    int ShownStrips() const {
        int n = 0;
        for (int k = 0; k < 7; ++k) n += w_->ScrollBox3->Panel(k)->isHidden() ? 0 : 1;
        return n;
    }
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w_.get(), Qt::Key(key), m); }
    bool Ended() { return WaitFor([this] { return !w_->DiagnosisRunning(); }, 15000); }
    std::vector<std::string> Column(plat::StringGrid* g) const {
        std::vector<std::string> c;
        for (int r = 0; r < g->RowCount(); ++r) c.push_back(Cell(g, 1, r));
        return c;
    }
    static LogRule Rule() {
        LogRule r;
        r.InitLine = "\nИнициализация ЭМУР завершилась удачно\n\n";
        r.HasText = [](const std::vector<uint8_t>& d) { return d[0] == 0x5A && d[1] == 0x80; };
        return r;
    }

    std::unique_ptr<TEMURForm> w_;
};

using Texts = std::vector<std::string>;

}  // namespace

// One window, three units in turn: each diagnosis sets up the strips of its
// hardware and decodes its records.
TEST_F(EmurSim, EachHardwareVariantDecodesItsRecords) {
    struct Case {
        const char* script;
        uint8_t address;
        int strips;
        Texts values;          // Parametr8 to Parametr12
        std::string strip1;    // caption of strip 1
        std::string strip5;    // values strip 5 may show
        std::string strip6;    // caption of strip 6 ("" hidden)
        uint8_t modes;         // mode indications on
        Texts passport;
        Texts equipment;
    } cases[] = {
        {"emur_v0.txt", 0x30, 7, {"40", "880", "14.20", "40.2", "0"}, "Усилие с датчика момента, Hм", "25 19 22",
         "Ток фазы В, %", 0x03,
         {"11180-3450010-01", "KLG-EMUR-00000A2", "EM000102", "V01.02 ", "3", "1108", "3C7E", "1A2B"},
         {"Б/К, синхронный", "Да", "Да", "Да", "Да", "Да"}},
        {"emur_v1.txt", 0x60, 5, {"40", "880", "14.2", "40.0", "1"}, "Усилие с датчика момента, Hм", "12.0", "",
         0x11,
         {"11180-3450010-10", "DAAZ-EUR-0000021", "EU210003", "V03.00 ", "5", "0609", "5A5A", "1234"},
         {"Б/К, индукторный", "Да", "Нет", "Да", "Да", "Нет"}},
        {"emur_v2.txt", 0x30, 6, {"60", "2000", "14.0", "40.0", "0"}, "Усилие с датчика момента, Hм", "12.0",
         "Положение рулевого вала", 0x05,
         {"11180-3450010-10", "DAAZ-EUR-0000021", "EU210003", "V03.00 ", "5", "0609", "0BB8", "C0DE"},
         {"Коллекторный", "Да", "Да", "Да", "Да", "Нет"}},
        // The demo car's unit: standing, no speed signal.
        {"car.txt", 0x30, 7, {"0", "880", "14.20", "40.2", "0"}, "Усилие с датчика момента, Hм", "25 28 19 22",
         "Ток фазы В, %", 0x03,
         {"EUR 11183 SW0215", "11180-3450010-02", "EUR02150", "V02.15 ", "7", "0307", "3C7E", "1A2B"},
         {"Б/К, синхронный", "Да", "Да", "Да", "Да", "Да"}},
    };
    EXPECT_EQ(ShownStrips(), 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Load(c.script);
        sim_->Clear();
        Key(Qt::Key_1, Qt::ControlModifier);
        Key(Qt::Key_F1);
        auto values = [this] {
            Texts v;
            for (int i = 0; i < 5; ++i) v.push_back(Value(i));
            return v;
        };
        ASSERT_TRUE(WaitFor([&] { return ShownStrips() == c.strips && values() == c.values && Samples() >= 2; }))
            << Panel(1) << " " << Value(0) << " " << ShownStrips();
        EXPECT_EQ(w_->Charts.StripCount, c.strips);
        EXPECT_EQ(Text(w_->ScrollBox3->Caption(0)->text()), c.strip1);
        EXPECT_THAT(c.strip5, ::testing::HasSubstr(Text(w_->ScrollBox3->Value(4)->text())));
        EXPECT_EQ(w_->ScrollBox3->Panel(5)->isHidden() ? "" : Text(w_->ScrollBox3->Caption(5)->text()), c.strip6);
        for (int bit = 0; bit < 6; ++bit)
            EXPECT_EQ(w_->StaticText[size_t(bit)]->isEnabled(), bool((c.modes >> bit) & 1)) << bit;
        Shot((std::string(c.script) + "_strips.png").c_str());

        // The passport tab: 1A 80 and 21 01 each cycle.
        Key(Qt::Key_3, Qt::ControlModifier);
        EXPECT_EQ(w_->VisibleTab(), 2);
        ASSERT_TRUE(WaitFor([&] { return Column(w_->StringGrid4) == c.passport; })) << Cell(w_->StringGrid4, 1, 0);
        EXPECT_EQ(Column(w_->StringGrid2), c.equipment);
        EXPECT_EQ(Cell(w_->StringGrid4, 0, 7), " Контрольная сумма EEPROM");
        Shot((std::string(c.script) + "_passport.png").c_str());

        Key(Qt::Key_Escape);
        ASSERT_TRUE(Ended());
        EXPECT_EQ(Panel(1), "Диагностика закончена");
        // Every request after the wake-up went to the address that answered.
        const auto frames = Frames();
        size_t woken = 0;
        for (; woken < frames.size() && frames[woken][1] != c.address; ++woken)
            EXPECT_EQ(frames[woken][3], 0x81) << woken;   // wake-ups at 0x30 only
        EXPECT_EQ(woken > 0, c.address == 0x60);
        for (size_t i = woken; i < frames.size(); ++i) EXPECT_EQ(frames[i][1], c.address) << i;
        EXPECT_EQ(frames.back()[3], 0x82);
    }
}

// The fault tab of a unit at 0x60: a known and an unknown code, cleared by
// "Сброс ошибок"; the log, byte for byte but for the measured times, over the
// wake-ups at both addresses and all three tabs.
TEST_F(EmurSim, FaultsOfTheUnitAt60AndTheLog) {
    Load("emur_v1.txt");
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 1; })) << Panel(1);
    Key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(w_->SpeedButton4->isHidden());
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid1->RowCount() == 2; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), " C1080");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Пробой как минимум одного из верхних силовых транзисторов");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 1), "5111");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 1), "Неизвестная ошибка");
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Count(0x60, {0x14, 0xFF, 0x00}), 1);
    Key(Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid4, 1, 0) == "11180-3450010-10"; }));
    Key(Qt::Key_Escape);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Frames().back(), (std::vector<uint8_t>{0x81, 0x60, 0xF1, 0x82, 0x54}));
    EXPECT_EQ(Normalized(Log("emur.log")), ExpectedLog(script_, Frames(), Rule()));

    // The refusal of this window says "невозможно".
    Key(Qt::Key_F1);
    Key(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, " Сохранение лога в режиме диагностики невозможно.\nСначала завершите диагностику.");
}

// A diagnosis begun on the fault tab has a fault list as its first answer:
// the hardware is still told by the first live-data answer.
TEST_F(EmurSim, VariantIsToldByTheFirstLiveDataAnswer) {
    Load("emur_v2.txt");
    Key(Qt::Key_2, Qt::ControlModifier);
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(ShownStrips(), 7);
    Key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Value(1) == "2000"; })) << Value(1);
    EXPECT_EQ(ShownStrips(), 6);
    EXPECT_EQ(Text(w_->ScrollBox3->Caption(5)->text()), "Положение рулевого вала");
}

// The passport of an earlier unit is gone when the next diagnosis begins,
// though the next unit does not answer the passport request.
TEST_F(EmurSim, PassportOfAnEarlierDiagnosisIsCleared) {
    Load("emur_v0.txt");
    Key(Qt::Key_3, Qt::ControlModifier);
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid4, 1, 0) == "11180-3450010-01"; }));
    Key(Qt::Key_Escape);
    ASSERT_TRUE(Ended());
    sim_->LoadScriptText("delay 10\nunit 30\n81 -> C1 EF 8F\n82 -> C2\n"
                         "21 01 -> 61 01 04 9B 0A A6 96 00 00 07 FD 00 04 00 00 00 00 00 40 00 30 00 38 72 00 00 "
                         "7F 03 3C 7F 1A 2B\n"
                         "* -> 7F ?? 11\n");
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid4, 1, 6) == "3C7F"; }));
    EXPECT_EQ(Column(w_->StringGrid4), (Texts{"---", "---", "---", "---", "---", "---", "3C7F", "1A2B"}));
}

// The strips only ever move forward, by the step of the last timed exchange:
// also in a new diagnosis begun on the passport tab whose live-data answer
// comes after the user has turned to the strips (that sample and the next
// both move on).
TEST_F(EmurSim, StripsNeverMoveBack) {
    Load("emur_v0.txt");
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 2; }));
    Key(Qt::Key_Escape);
    ASSERT_TRUE(Ended());
    w_->hide();
    w_->show();
    EXPECT_DOUBLE_EQ(Chart(0)->TimeLow(), -11.0);
    EXPECT_EQ(Chart(0)->ItemCount(), 1);

    // The unit answers late: the first live-data request is on the line when
    // the user turns to the strips.
    std::string slow = karveltest::ReadFileText(script_);
    slow.replace(slow.find("unit 30\n"), 8, "unit 30\ndelay 300\n");
    sim_->LoadScriptText(slow);
    Key(Qt::Key_3, Qt::ControlModifier);
    sim_->Clear();
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Count(0x30, {0x21, 0x01}) == 1; }));
    Key(Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 3; }));
    std::vector<double> marks;
    for (int i = 0; i < Chart(0)->ItemCount(); ++i)
        if (Chart(0)->Item(i).kind == plat::ChartItem::Mark) marks.push_back(Chart(0)->Item(i).x);
    ASSERT_GE(marks.size(), 3u);
    // Both first samples move by the step of the earlier diagnosis (its pace,
    // 0.1 s, at least; more where the machine made that exchange longer), the
    // later ones by the slow unit's own.
    const double step = -11.0 - marks[0];
    EXPECT_GE(step, 0.1 - 1e-6);
    EXPECT_LT(step, 0.1 + karveltest::kPaceSlackMs * 0.001);
    EXPECT_NEAR(marks[1], marks[0] - step, 1e-6);
    for (size_t i = 2; i < marks.size(); ++i) EXPECT_LE(marks[i], marks[i - 1] - 0.3 + 1e-9) << i;
}

// The unit at 0x60 loses the link: the checks and the wake-ups of the
// recovery go to 0x60, and the diagnosis goes on there.
TEST_F(EmurSim, LinkRecoveryAtTheAddressThatAnswered) {
    Load("emur_v1.txt");
    Key(Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return Samples() >= 1; }));
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([this] { return w_->RecoveryBar->isVisible(); }, 15000));
    EXPECT_EQ(Panel(1), "Обрыв связи. Восстановление ...");
    EXPECT_EQ(Count(0x60, {0x3E, 0x01}), 3);
    ASSERT_TRUE(WaitFor([this] { return Count(0x60, {0x81}) >= 2; }, 15000));
    k.noAnswer = false;
    sim_->SetKnobs(k);
    const int samples = Samples();
    ASSERT_TRUE(WaitFor([&] { return Samples() > samples; }, 15000));
    EXPECT_TRUE(w_->RecoveryBar->isHidden());
    Key(Qt::Key_Escape);
    ASSERT_TRUE(Ended());
    // At 0x30 only the first wake-ups.
    for (const auto& f : Frames()) {
        if (f[1] == 0x30) {
            EXPECT_EQ(f[3], 0x81);
        }
    }
    EXPECT_EQ(Frames().back()[1], 0x60);
}
