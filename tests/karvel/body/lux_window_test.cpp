// The Kalina LUX window running whole diagnoses against the simulated unit
// (tests/support/scripts/lux.txt) on COM4, driven by real key and mouse events.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <regex>

#include "karvel/body/epluks.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/ui/painters.h"
#include "platform/ui/valuelist.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/body/config_cells.h"
#include "tests/karvel/modules/immo_fixture.h"

using namespace karvel;
using immotest::WaitFor;
using immotest::Env;
using karveltest::Text;

namespace {

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_lux_"));

const std::string kScript = immotest::Script("lux.txt");

std::string ScriptText() {
    return karveltest::ReadFileText(kScript);
}

// The script with one line changed.
std::string Patched(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("not in the script: " + from);
    return text.replace(at, from.size(), to);
}

using Bytes = std::vector<uint8_t>;

// The window shown, the simulated unit on COM4 (the shared fixture of the
// unit windows' tests).
class LuxWindow : public immotest::WindowTest<TEPLux> {
protected:
    void SetUp() override {
        immotest::WindowTest<TEPLux>::SetUp();
        plat::SetDecimalSeparator(',');
        Show();
    }
    void TearDown() override {
        immotest::WindowTest<TEPLux>::TearDown();
        plat::SetDecimalSeparator(0);
    }

    void Start(const std::string& script = ScriptText()) {
        sim_->LoadScriptText(script, "lux.txt");
        QTest::keyClick(w_.get(), Qt::Key_F1);
        ASSERT_TRUE(w_->DiagnosisRunning());
    }
    void Stop() {
        QTest::keyClick(w_.get(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    }
    void ClickTab(int tab) {
        QTabBar* bar = w_->PageControl->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tab).center());
        ASSERT_EQ(w_->VisibleTab(), tab);
    }
    // Opens a drop-down list and clicks one of its items.
    static void PickItem(QComboBox* box, int item) {
        if (!box->view()->isVisible()) QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([box] { return box->view()->isVisible(); }, 3000));
        // A list just opened takes no release before a double-click time has
        // passed, measured by a timer of its own that a busy machine may not
        // have let run yet: as a user would, click the item again when the
        // list stayed open.
        QAbstractItemView* view = box->view();
        for (int click = 0; click < 5 && view->isVisible(); ++click) {
            QTest::qWait(QApplication::doubleClickInterval() + 50);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(view->model()->index(item, 0)).center());
            WaitFor([view] { return !view->isVisible(); }, 1000);
        }
        ASSERT_FALSE(view->isVisible());
    }
    // Picks a text from a row's list in the configuration editor.
    void PickConfig(int row, const QString& text) {
        QComboBox* box = w_->ValueListEditor1->Editor(row);
        ASSERT_NE(box, nullptr);
        const int item = box->findText(text);
        ASSERT_GE(item, 0);
        PickItem(box, item);
        ASSERT_EQ(w_->ValueListEditor1->Value(row), text);
    }

    // Requests to target with the service id sid.
    int CountService(uint8_t target, uint8_t sid) const {
        int n = 0;
        for (const auto& [to, data] : Requests()) n += to == target && data[0] == sid;
        return n;
    }
    // Every frame's target and data as "C0 21 26", from frame `from` on.
    std::vector<std::string> Lines(size_t from = 0) const {
        static const char kHex[] = "0123456789ABCDEF";
        const auto hex = [](uint8_t b) { return std::string{kHex[b >> 4], kHex[b & 15]}; };
        std::vector<std::string> out;
        const auto frames = Frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const Bytes& f = frames[i];
            std::string s = hex(f[1]);
            for (size_t k = 3; k + 1 < f.size(); ++k) s += " " + hex(f[k]);
            out.push_back(s);
        }
        return out;
    }
    // With KARVEL_SCREENSHOT_DIR set: a picture of the window on a screen of
    // 1366 x 768, to look at.
    void Snapshot(const char* name) const {
        const char* dir = getenv("KARVEL_SCREENSHOT_DIR");
        if (!dir) return;
        const Qt::WindowStates state = w_->windowState();
        w_->setWindowState(Qt::WindowNoState);
        w_->resize(1366, 740);
        QTest::qWait(50);
        w_->grab().save(QString::fromUtf8(dir) + "/lux_" + name + ".png");
        w_->setWindowState(state);
    }
    std::vector<std::string> Column(plat::StringGrid* g) const {
        std::vector<std::string> out;
        for (int r = 0; r < g->RowCount(); ++r) out.push_back(Cell(g, 1, r));
        return out;
    }
    std::string Log() const { return LogBytes("eplux.log"); }
    bool Shown(LuxPicture p) const { return !w_->Picture(p)->isHidden(); }
    // Value cell row of the editor (the text its pick list shows).
    std::string Editor(int row) const { return bodytest::ConfigCells(w_->ValueListEditor1)[size_t(row)]; }
};

}  // namespace

// Tab 1 at the start: the wake-up at C0 alone, the identifications of A0
// and A1, then the status, the outputs and the lock read back; the
// configuration loaded; the lock, an output test and a configuration write
// on the line as the window's controls ask for them.
TEST_F(LuxWindow, ConfigurationTabAndItsCommands) {
    EXPECT_EQ(w_->PageControl->currentIndex(), kLuxConfigTab);
    EXPECT_FALSE(w_->BitBtn1->isEnabled());
    Start();
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); })) << Panel(1);
    ASSERT_TRUE(WaitFor([this] { return Shown(LuxPicture::block); }));
    const auto first = Lines();
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 6),
              (std::vector<std::string>{"C0 81", "A0 1A 80", "A1 1A 80", "C0 21 26", "A0 21 34", "A1 21 30"}));
    EXPECT_EQ(Count(0xA0, {0x81}) + Count(0xA1, {0x81}), 0);
    EXPECT_EQ(Panel(1), "Данные получены");
    EXPECT_EQ(Panel(3), "");

    // Decoded states.
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 16) == "да"; }));
    EXPECT_EQ(Column(w_->StringGrid2),
              (std::vector<std::string>{"закр.", "закр.", "откр.", "закр.", "нет", "вкл.", "вниз", "стоп", "вверх",
                                        "да", "да", "нет", "да", "да", "нет", "да", "да"}));
    EXPECT_EQ(Column(w_->StringGrid3), (std::vector<std::string>{"нет", "да", "нет", "да"}));
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 0), "4C5558312E30");
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 1), "4D4456322E31");
    for (int p = 0; p < int(LuxPicture::Count); ++p) {
        const LuxPicture pic = LuxPicture(p);
        const bool lit = pic == LuxPicture::block || pic == LuxPicture::PPdown || pic == LuxPicture::RGlass ||
                         pic == LuxPicture::ZLdown || pic == LuxPicture::PLup || pic == LuxPicture::up ||
                         pic == LuxPicture::key;
        EXPECT_EQ(Shown(pic), lit) << LuxPictureName(pic);
    }
    const std::vector<std::string> read = {"одновр.", "нет", "нет", "нет", "нет", "нет", "нет", "сирена"};
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Editor(r), read[size_t(r)]) << r;
    EXPECT_EQ(w_->ConfigBits, (std::array<int32_t, 8>{1, 0, 0, 0, 0, 0, 0, 1}));
    Snapshot("configuration");

    // The lock shown: a click on it unlocks, then reads the state back.
    QTest::mouseClick(w_->Panel1->mdv[0], Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return !Shown(LuxPicture::block); }));
    EXPECT_EQ(sim_->Register("lock"), 0x00);
    auto all = Lines();
    auto at = std::find(all.begin(), all.end(), "A1 3B 30 00");
    ASSERT_NE(at, all.end());
    ASSERT_NE(at + 1, all.end());
    EXPECT_EQ(*(at + 1), "A1 21 30");
    QTest::mouseClick(w_->Panel1->mdv[0], Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Shown(LuxPicture::block); }));
    EXPECT_EQ(Count(0xA1, {0x3B, 0x30, 0x55}), 1);

    // An output test: "Плафон".
    PickItem(w_->ComboBox6, 2);
    EXPECT_EQ(w_->ComboBox6->currentIndex(), 2);
    QTest::mouseClick(w_->Button13, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x31, 0xA1}) == 1; }));
    EXPECT_EQ(CountService(0xC0, 0x31), 1);

    // A configuration write of what the editor shows, read back afterwards.
    PickConfig(1, QStringLiteral("да"));
    PickConfig(0, QStringLiteral("ступен."));
    EXPECT_EQ(Editor(1), "да");
    EXPECT_EQ(Editor(0), "ступен.");
    const size_t before = Frames().size();
    QTest::mouseClick(w_->BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(w_->BitBtn1->isEnabled());
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x3B, 0x38, 0x55}) == 1; }));
    all = Lines(before);
    at = std::find(all.begin(), all.end(), "C0 3B 31 00");
    ASSERT_NE(at, all.end());
    ASSERT_GE(all.end() - at, 8);
    EXPECT_EQ(std::vector<std::string>(at, at + 8),
              (std::vector<std::string>{"C0 3B 31 00", "C0 3B 32 55", "C0 3B 33 00", "C0 3B 34 00", "C0 3B 35 00",
                                        "C0 3B 36 00", "C0 3B 37 00", "C0 3B 38 55"}));
    EXPECT_EQ(sim_->Register("cfg"), 0x82);
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); }));
    EXPECT_EQ(w_->ConfigBits, (std::array<int32_t, 8>{0, 1, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(CountService(0xC0, 0x3B), 8);

    Stop();
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(Lines().back(), "A1 82");
    EXPECT_EQ(Count(0xC0, {0x82}), 0);
    EXPECT_FALSE(w_->BitBtn1->isEnabled());   // the next diagnosis reads again first
}

TEST_F(LuxWindow, ParametersTab) {
    Start();
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x26}) >= 1; }));
    ClickTab(kLuxParamsTab);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Parametr1->text()) == "12,4" && Cell(w_->StringGrid5, 1, 16) == "30"; }))
        << Text(w_->Parametr1->text());
    EXPECT_EQ(Text(w_->Parametr2->text()), "15");
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 2), "да");
    Snapshot("parameters");
    EXPECT_EQ(Column(w_->StringGrid5),
              (std::vector<std::string>{"нет", "да", "да", "---", "3", "---", "нет", "да", "нет", "да", "да", "нет",
                                        "нет", "нет", "нет", "да", "30", "---"}));
    // A whole cycle of tab 0, each request paced.
    const size_t mark = Frames().size();
    ASSERT_TRUE(WaitFor([this, mark] { return Lines(mark).size() >= 9; }));
    const auto r = Lines(mark);
    const auto c = std::find(r.begin(), r.end(), "C0 21 26");
    ASSERT_GE(r.end() - c, 4);
    EXPECT_EQ(std::vector<std::string>(c, c + 4),
              (std::vector<std::string>{"C0 21 26", "A0 21 33", "A0 21 34", "A0 21 35"}));
    Stop();
}

// The fault tab: the three grids, an empty answer replacing the rows it
// had, and the clear commands.
TEST_F(LuxWindow, FaultsListedAndCleared) {
    Start(Patched(ScriptText(), "13 00 -> 53 $a0n 91 00 93 10 91 58",
                  "13 00 -> 53 $a0n 91 00 93 10 91 58 ~ 53 $a0n 91 00 93 10 91 58 ~ 53 00"));
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x26}) >= 1; }));
    ClickTab(kLuxFaultsTab);
    ASSERT_TRUE(WaitFor([this] { return w_->StringGrid1->RowCount() == 3 && w_->StringGrid7->RowCount() == 2; }));
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 0), "B1100");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "Короткое замыкание цепи общего вывода управления левого борта");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 1), "B1310");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 1), "Замыкание на «+12В» цепи управления пассажирским зеркалом");
    EXPECT_EQ(Cell(w_->StringGrid1, 0, 2), "9158");
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 2), "Неизвестная ошибка");
    EXPECT_EQ(Cell(w_->StringGrid7, 0, 0), "B1252");
    EXPECT_EQ(Cell(w_->StringGrid7, 1, 1), "Ошибка EEPROM");
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid8, 0, 0) == "0003"; }));
    EXPECT_EQ(Cell(w_->StringGrid8, 1, 0), "Перегрузка сети LIN");
    Snapshot("faults");

    // The controller's faults went away by themselves: no row of the old list stays.
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid1, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid1->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid1, 1, 0), "");

    // "Сброс всех ошибок": the grids emptied, [14 00] to A0 then to A1.
    QTest::mouseClick(w_->Button3, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xA1, {0x14, 0x00}) == 1; }));
    const auto r = Lines();
    const auto c = std::find(r.begin(), r.end(), "A0 14 00");
    ASSERT_GE(r.end() - c, 2);
    EXPECT_EQ(*(c + 1), "A1 14 00");
    EXPECT_EQ(*(c - 1), "A1 21 23");   // after the cycle's own requests
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid7, 0, 0) == "Ошибок нет"; }));
    EXPECT_EQ(w_->StringGrid7->RowCount(), 1);
    EXPECT_EQ(Cell(w_->StringGrid7, 1, 0), "");

    // The other buttons, one request each.
    const struct {
        QPushButton* button;
        uint8_t target;
        Bytes data;
    } buttons[] = {{w_->Button1, 0xA0, {0x14, 0x00}}, {w_->Button2, 0xA1, {0x14, 0x00}}, {w_->Button4, 0xA1, {0x31, 0x11}}};
    for (const auto& b : buttons) {
        const int before = Count(b.target, b.data);
        QTest::mouseClick(b.button, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Count(b.target, b.data) == before + 1; })) << Text(b.button->text());
    }
    EXPECT_TRUE(w_->Button5->isHidden());
    EXPECT_TRUE(w_->Button6->isHidden());
    EXPECT_EQ(CountService(0xA0, 0x11) + CountService(0xA1, 0x11), 0);
    Stop();
}

// A press that comes while the same command is on the line is sent again in
// the next cycle.
TEST_F(LuxWindow, PressDuringItsRequestIsNotLost) {
    Start(Patched(ScriptText(), "unit A0\n", "unit A0\ndelay 300\n"));
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x26}) >= 1; }));
    ClickTab(kLuxFaultsTab);
    QTest::mouseClick(w_->Button1, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([this] { return Count(0xA0, {0x14, 0x00}) == 1; }));
    QTest::mouseClick(w_->Button1, Qt::LeftButton);   // while [14 00] waits for its answer
    ASSERT_TRUE(WaitFor([this] { return Count(0xA0, {0x14, 0x00}) == 2; }));
    Stop();
}

// The unit reports a lock change in every status answer: a lock click made
// while that answer is on its way keeps its request.
TEST_F(LuxWindow, LockClickIsNotOverwrittenByTheReadBack) {
    std::string script = Patched(ScriptText(), "21 26 -> 61 26 31 46", "21 26 -> 61 26 31 56");
    script = Patched(script, "unit C0\n", "unit C0\ndelay 300\n");
    Start(script);
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled() && Shown(LuxPicture::block); }));
    const int status = Count(0xC0, {0x21, 0x26});
    ASSERT_TRUE(WaitFor([this, status] { return Count(0xC0, {0x21, 0x26}) == status + 1; }));
    QTest::mouseClick(w_->Panel1->mdv[0], Qt::LeftButton);   // while the status answer is awaited
    ASSERT_TRUE(WaitFor([this] { return Count(0xA1, {0x3B, 0x30, 0x00}) == 1; }));
    ASSERT_TRUE(WaitFor([this] { return !Shown(LuxPicture::block); }));
    Stop();
}

// A status answer without its configuration byte does not load the editor,
// and nothing can be written.
TEST_F(LuxWindow, ShortStatusAnswerLeavesTheConfigurationAlone) {
    Start(Patched(ScriptText(), "21 26 -> 61 26 31 46 22 C4 36 $cfg", "21 26 -> 61 26 31 46 22 C4 36"));
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x26}) >= 3; }));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 16) == "да"; }));
    EXPECT_TRUE(Shown(LuxPicture::key));
    for (int r = 0; r < 8; ++r) EXPECT_EQ(Editor(r), "---") << r;
    EXPECT_FALSE(w_->BitBtn1->isEnabled());
    PickConfig(0, QStringLiteral("одновр."));
    QTest::mouseClick(w_->BitBtn1, Qt::LeftButton);
    const int status = Count(0xC0, {0x21, 0x26});
    ASSERT_TRUE(WaitFor([this, status] { return Count(0xC0, {0x21, 0x26}) >= status + 2; }));
    EXPECT_EQ(CountService(0xC0, 0x3B), 0);
    Stop();
}

// The log of a diagnosis on the fault tab, byte for byte (exchange and
// wake-up times aside), and F2 saving it.
TEST_F(LuxWindow, LogAndSavingIt) {
    ClickTab(kLuxFaultsTab);
    Start();
    // While the diagnosis runs F2 is refused; Alt+S is no key of this window.
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Env().Boxes().Get().empty());
    QTest::keyClick(w_.get(), Qt::Key_F2);
    ASSERT_EQ(Env().Boxes().Get().size(), 1u);
    EXPECT_EQ(Env().Boxes().Get()[0].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(Env().Boxes().Get()[0].text,
              " Сохранение лога в режиме диагностики невозможна.\nСначала завершите диагностику.");
    ASSERT_TRUE(WaitFor([this] { return Count(0xA1, {0x21, 0x23}) >= 2; }));
    Stop();

    // Expected: every request after the wake-up with the unit's answer and
    // the exchange time.
    kline::Script script = kline::ParseScriptFile(kScript);
    const auto cp = [](const std::string& utf8) { return plat::Utf8ToCp1251(utf8); };
    std::string expected = cp("Интервал между запросами тестера: 100\tИнтервал Р3: 5\r\n\r\nWakeUp: #\r\n\r\n"
                              "\r\nИнициализация завершилась удачно\r\n\r\n"
                              "\r\nИнициализация завершилась удачно\r\n\r\n");
    const auto frames = Frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], immotest::Frame(0xC0, 0xF1, {0x81}));
    for (size_t i = 1; i < frames.size(); ++i) {
        const Bytes& f = frames[i];
        const auto answer = script.Find(f[1])->Answer(Bytes(f.begin() + 3, f.end() - 1), script.registers);
        ASSERT_TRUE(answer);
        std::string lines = immotest::ExchangeLines(f, f[1], answer->front());
        lines.resize(lines.size() - 2);   // the time line comes before the empty line
        expected += lines + cp("Время обмена: #\r\n\r\n");
    }
    std::string log = Log();
    log = std::regex_replace(log, std::regex("WakeUp: [^\r]*"), "WakeUp: #");
    log = std::regex_replace(log, std::regex(cp("Время обмена: ") + "[0-9]+"), cp("Время обмена: #"));
    EXPECT_EQ(plat::Cp1251ToUtf8(log), plat::Cp1251ToUtf8(expected));
    // The requests: identification at A0 and A1, the fault tab's three, [82] to A1.
    const auto r = Lines();
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 6),
              (std::vector<std::string>{"C0 81", "A0 1A 80", "A1 1A 80", "A0 13 00", "A1 13 00", "A1 21 23"}));
    EXPECT_EQ(r.back(), "A1 82");

    // F2 saves the log now.
    Env().Boxes().Clear();
    Env().SetSaveTarget((Env().Folder() / "saved.log").string());
    QTest::keyClick(w_.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_FALSE(std::filesystem::exists(Env().Folder() / "saved.log"));
    QTest::keyClick(w_.get(), Qt::Key_F2);
    EXPECT_TRUE(Env().Boxes().Get().empty());
    EXPECT_EQ(karveltest::ReadFileText(Env().Folder() / "saved.log"), Log());
}

// The unit does not answer at C0: the log holds the header and the wake-up's
// own lines; nothing goes to A0 or A1.
TEST_F(LuxWindow, NoAnswerAtTheWakeUpAddress) {
    Start(Patched(ScriptText(), "unit C0\n", "unit C9\n"));
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Panel(1), "Соединение установить не удалось");
    for (const auto& r : Lines()) EXPECT_EQ(r, "C0 81");
    std::string log = std::regex_replace(Log(), std::regex("WakeUp: [^\r]*"), "WakeUp: #");
    EXPECT_EQ(plat::Cp1251ToUtf8(log),
              "Интервал между запросами тестера: 100\tИнтервал Р3: 5\r\n\r\nWakeUp: #\r\n\r\nWakeUp: #\r\n\r\n"
              "\r\nСоединиться с блоком не удалось\r\n\r\n");
}

// Keys: F1 and Esc; Alt+arrows move the parameters' scroll box whatever tab
// is shown; Ctrl and plain keys reach no control.
TEST_F(LuxWindow, Keys) {
    w_->setWindowState(Qt::WindowNoState);
    w_->resize(640, 360);
    ClickTab(kLuxFaultsTab);
    QScrollBar* hidden = w_->ScrollBox1->verticalScrollBar();
    QScrollBar* shown = w_->ScrollBox3->verticalScrollBar();
    ASSERT_TRUE(WaitFor([hidden] { return hidden->maximum() > 0; }, 3000));
    const int shownAt = shown->value();
    QTest::keyClick(w_.get(), Qt::Key_Down, Qt::AltModifier);
    QTest::keyClick(w_.get(), Qt::Key_Down, Qt::AltModifier);
    EXPECT_GT(hidden->value(), 0);
    EXPECT_EQ(shown->value(), shownAt);
    const int down = hidden->value();
    QTest::keyClick(w_.get(), Qt::Key_Up, Qt::AltModifier);
    EXPECT_LT(hidden->value(), down);

    QTest::keyClick(w_.get(), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(w_->VisibleTab(), kLuxFaultsTab);
    ClickTab(kLuxConfigTab);
    w_->ComboBox6->setFocus();
    QTest::keyClick(w_->ComboBox6, Qt::Key_Down);
    QTest::keyClick(w_->ComboBox6, Qt::Key_Z);
    EXPECT_EQ(w_->ComboBox6->currentIndex(), 0);

    sim_->LoadScriptText(ScriptText(), "lux.txt");
    QTest::keyClick(w_.get(), Qt::Key_F1);
    ASSERT_TRUE(w_->DiagnosisRunning());
    ASSERT_TRUE(WaitFor([this] { return !w_->SpeedButton1->isEnabled(); }));
    ASSERT_TRUE(WaitFor([this] { return Count(0xC0, {0x21, 0x26}) >= 1; }));
    QTest::keyClick(w_.get(), Qt::Key_F1);   // nothing while it runs
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([this] { return !w_->DiagnosisRunning(); }));
    EXPECT_EQ(Count(0xC0, {0x81}), 1);
    EXPECT_TRUE(w_->SpeedButton1->isEnabled());
}

// An answer too long for the format byte comes with a length byte: its
// identification is shown, and its "Ответ:" line holds the whole frame, the
// checksum included.
TEST_F(LuxWindow, AnswerWithALengthByte) {
    std::string id;
    for (int i = 0; i < 68; ++i) id += " 41";
    Start(Patched(ScriptText(), "1A 80 -> 5A 80 4D 44 56 32 2E 31", "1A 80 -> 5A 80" + id));
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid4, 1, 1) != "---" && Count(0xC0, {0x21, 0x26}) >= 1; }));
    std::string shown;
    for (int i = 0; i < 68; ++i) shown += "41";
    EXPECT_EQ(Cell(w_->StringGrid4, 1, 1), shown);
    Stop();
    std::string frame = "80 f1 a1 46 5a 80 ";
    unsigned sum = 0x80 + 0xF1 + 0xA1 + 0x46 + 0x5A + 0x80;
    for (int i = 0; i < 68; ++i) {
        frame += "41 ";
        sum += 0x41;
    }
    frame += Text(QString::asprintf("%02x ", sum & 0xFF));
    EXPECT_NE(Log().find(plat::Utf8ToCp1251("Ответ:\t") + frame + "\t"), std::string::npos);
}

// The demo car of `tools/run karvel --sim` serves the whole window: the
// configuration is loaded (so it can be written) and the records of the
// controller's address are shown.
TEST_F(LuxWindow, DemoCar) {
    Start(karveltest::ReadFileText(immotest::Script("car.txt")));
    ASSERT_TRUE(WaitFor([this] { return w_->BitBtn1->isEnabled(); })) << Panel(1);
    ASSERT_TRUE(WaitFor([this] { return Cell(w_->StringGrid2, 1, 0) == "закр."; })) << Cell(w_->StringGrid2, 1, 0);
    EXPECT_EQ(Editor(0), Text(w_->ValueListEditor1->Editor(0)->itemText(1)));
    ClickTab(kLuxParamsTab);
    ASSERT_TRUE(WaitFor([this] { return Text(w_->Parametr1->text()) == "14,2"; })) << Text(w_->Parametr1->text());
    Stop();
}
