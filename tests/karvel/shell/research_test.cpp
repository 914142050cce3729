// The KWP2000 research tool against the simulated peer, its input checks, and
// the About box.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "karvel/shell/KWP2000.h"
#include "karvel/shell/about.h"
#include "platform/ui/widgets.h"
#include "shell_fixture.h"

using namespace shelltest;
using karvel::COMPort;
using karvel::KWPForm;
using karveltest::Frame;
using karveltest::LogHex;

namespace {

// Registers the shared shell environment with the test framework during static initialisation;
// keeping the returned pointer in a constant makes the call run for this file.
const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

// Expected box text for a refused device address; the bad-input test expects it from both the send
// button and the scan button.
const char kAddressError[] =
    " Введите адрес устройства:\n - адрес не должен быть нулевым\n - адрес должен иметь вид 'XX'";

// A unit at 0x10 with one answer of each kind.
const char kUnit[] =
    "unit 10\n"
    "81 -> C1 EF 8F\n"
    "82 -> C2\n"
    "21 01 -> 61 01 AA\n"
    "21 02 -> 7F 21 12\n"
    "21 03 -> 7F 21 31\n"
    "21 04 ->\n"
    "22 -> 62 00\n"
    "23 01 02 -> 63 01\n";

// Each test starts with the dialog shown, the log empty, address 10, no request or step, and both
// check boxes off, so a loop or initialisation left on by one test does not carry into the next.
class ResearchTool : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        KWPForm->show();
        KWPForm->MemoClear();
        KWPForm->Edit1->setText("10");
        KWPForm->Edit2->clear();
        KWPForm->Edit3->clear();
        KWPForm->CheckBox2->setChecked(false);
        KWPForm->CheckBox3->setChecked(false);
    }
    void TearDown() override {
        KWPForm->hide();
        ShellTest::TearDown();
    }
    // True only when neither the research thread nor the address-scan thread runs; the tests use
    // it as the wait condition for the end of a run.
    static bool Idle() { return !karvel::Researchth.Running() && !karvel::ScanAddrth.Running(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        for (const QString& l : KWPForm->MemoLines()) out.push_back(l.toStdString());
        return out;
    }
    // Clears the log, types the request, clicks send and waits up to 15 s for both threads to end.
    // A timeout is reported with EXPECT, not ASSERT, so the lines logged so far are still
    // returned. When given, ran records whether the research thread was running right after the
    // click, before the wait.
    std::vector<std::string> Request(const char* text, bool* ran = nullptr) {
        KWPForm->MemoClear();
        KWPForm->Edit2->setText(QString::fromUtf8(text));
        KWPForm->Button1->click();
        if (ran) *ran = karvel::Researchth.Running();
        EXPECT_TRUE(WaitUntil(Idle, 15000));
        return Lines();
    }
};

}  // namespace

// Checks the three input parsers directly, without the dialog or a port.
TEST(ResearchInput, AddressRequestAndSteppedByte) {
    uint8_t a = 0;
    // An address must be exactly two hex digits and not zero, with no spaces around it. Lowercase
    // "fe" is accepted and gives 0xFE.
    for (const char* bad : {"00", "1", "123", "G5", "", " 1", "1 "})
        EXPECT_FALSE(karvel::ParseResearchAddress(bad, &a)) << bad;
    EXPECT_TRUE(karvel::ParseResearchAddress("fe", &a));
    EXPECT_EQ(a, 0xFE);

    struct Req {
        const char* text;
        std::vector<uint8_t> bytes;   // empty: refused
    } reqs[] = {
        {"2101", {0x21, 0x01}},
        {"21 01 02", {0x21, 0x01, 0x02}},   // the bytes typed, not half the characters
        {" 1a  80 ", {0x1A, 0x80}},
        {"21 0", {}},
        {"210", {}},
        {"zz", {}},
        {"21-01", {}},
        {"", {}},
        {"   ", {}},
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A", {}},   // 27 bytes: fits
        {"000102030405060708090A0B0C0D0E0F101112131415161718191A1B", {}},  // 28 bytes
    };
    // The 27-byte case gets its bytes 00..1A here, because an empty list in the table means
    // refused. The next case adds 1B, and 28 bytes are refused, so 27 is the largest request.
    reqs[9].bytes.resize(27);
    for (int i = 0; i < 27; ++i) reqs[9].bytes[i] = uint8_t(i);
    // The parser's result must be true exactly when the case lists bytes. The output is compared
    // only for accepted cases.
    for (const Req& r : reqs) {
        std::vector<uint8_t> out;
        EXPECT_EQ(karvel::ParseResearchRequest(r.text, &out), !r.bytes.empty()) << r.text;
        if (!r.bytes.empty()) {
            EXPECT_EQ(out, r.bytes) << r.text;
        }
    }

    // With a limit of 2, an empty step gives 0, meaning no stepping, and "2" gives 2. Zero, a
    // value above the limit, a negative number, text and fractions are all refused.
    int k = -1;
    EXPECT_TRUE(karvel::ParseResearchStep("", 2, &k));
    EXPECT_EQ(k, 0);
    EXPECT_TRUE(karvel::ParseResearchStep("2", 2, &k));
    EXPECT_EQ(k, 2);
    for (const char* bad : {"0", "3", "-1", "x", "1.5"})
        EXPECT_FALSE(karvel::ParseResearchStep(bad, 2, &k)) << bad;
}

TEST_F(ResearchTool, RequestAndAnswerLines) {
    PortFolder ports;
    kline::KLineSim& sim = ports.Map(4, kUnit);
    const std::string rq = "Запрос : ";
    const std::string an = "Ответ   : ";
    struct Case {
        const char* request;
        std::vector<std::string> lines;
    } cases[] = {
        {"2101",
         {rq + "82 10 f1 21 01 a5 ", an + LogHex(Frame(0xF1, 0x10, {0x61, 0x01, 0xAA})),
          "Процесс закончен"}},
        {"21 02", {rq + LogHex(Frame(0x10, 0xF1, {0x21, 0x02})), "Неверные аргументы сообщения",
                   "Процесс закончен"}},
        {"2103", {"Процесс закончен"}},
        {"2104", {"Нет ответа (неправильная команда)", "Процесс закончен"}},
        // Three typed bytes are three bytes sent.
        {"23 01 02", {rq + LogHex(Frame(0x10, 0xF1, {0x23, 0x01, 0x02})),
                      an + LogHex(Frame(0xF1, 0x10, {0x63, 0x01})), "Процесс закончен"}},
    };
    // Each exchange opens and closes the port, so no case may leave it open.
    for (const Case& c : cases) {
        EXPECT_EQ(Request(c.request), c.lines) << c.request;
        EXPECT_FALSE(COMPort.PortOpen()) << c.request;
    }
    EXPECT_TRUE(Got(sim, 0x10, {0x23, 0x01, 0x02}));
    // The same three bytes with a trailing zero were never received, so the typed bytes went out
    // unpadded.
    EXPECT_FALSE(Got(sim, 0x10, {0x23, 0x01, 0x02, 0x00}));
    EXPECT_TRUE(Boxes().Get().empty());
}

TEST_F(ResearchTool, InitialisationSteppingAndLoop) {
    PortFolder ports;
    kline::KLineSim& sim = ports.Map(4, kUnit);

    // With the initialisation: startCommunication before, stopCommunication after.
    KWPForm->CheckBox2->setChecked(true);
    // Even with initialisation on, the log holds only the request, the answer and the closing
    // line; the 81 and 82 exchanges show up only in what the simulator received.
    auto lines = Request("2101");
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Got(sim, 0x10, {0x81}));
    EXPECT_TRUE(Got(sim, 0x10, {0x82}));
    KWPForm->CheckBox2->setChecked(false);

    // Stepping byte 2 from FC sends FC, FD and FE, not FF.
    sim.Clear();
    // Step 2 increments the second byte of 22 FC, giving FC, FD and FE. That is three exchanges of
    // two lines each, plus the closing line, for 7 lines.
    KWPForm->Edit3->setText("2");
    lines = Request("22FC");
    EXPECT_EQ(lines.size(), 7u);
    for (uint8_t b : {0xFC, 0xFD, 0xFE}) EXPECT_TRUE(Got(sim, 0x10, {0x22, b})) << int(b);
    EXPECT_FALSE(Got(sim, 0x10, {0x22, 0xFF}));
    EXPECT_EQ(lines.back(), "Процесс закончен");
    KWPForm->Edit3->clear();

    // A loop runs until "Прервать".
    KWPForm->CheckBox3->setChecked(true);
    KWPForm->MemoClear();
    KWPForm->Edit2->setText("2101");
    KWPForm->Button1->click();
    // Six lines means at least three exchanges have run. The send button must stay disabled while
    // the loop runs, until Button2 stops it.
    ASSERT_TRUE(WaitUntil([] { return KWPForm->MemoLines().size() >= 6; }, 10000));
    EXPECT_FALSE(KWPForm->Button1->isEnabled());
    KWPForm->Button2->click();
    ASSERT_TRUE(WaitUntil(Idle, 5000));
    EXPECT_EQ(Lines().back(), "Процесс закончен");
    EXPECT_TRUE(KWPForm->Button1->isEnabled());
    EXPECT_FALSE(COMPort.PortOpen());
}

// A unit that answers each request 1.1 s after it came: after the tool gave
// up on it, right behind the next request's echo. The tool never shows an
// answer under a request it does not answer. The same unit answering in
// 0.9 s: every answer shown under its own request.
TEST_F(ResearchTool, AnAnswerIsNeverShownUnderAnotherRequest) {
    const std::string rq = "Запрос : ", an = "Ответ   : ";
    for (const int delay : {900, 1100}) {
        SCOPED_TRACE(delay);
        PortFolder ports;
        // The unit answers 21 id with 61 id n, for example FA gives 61 FA 01 and FE gives 61 FE
        // 05. The delay line holds back each answer.
        std::string script = "unit 10\ndelay " + std::to_string(delay) + "\n81 -> C1 EF 8F\n82 -> C2\n";
        for (int id = 0xFA; id <= 0xFE; ++id) {
            char line[40];
            std::snprintf(line, sizeof line, "21 %02X -> 61 %02X %02X\n", id, id, id - 0xF9);
            script += line;
        }
        kline::KLineSim& sim = ports.Map(4, script);
        KWPForm->Edit3->setText("2");
        const auto lines = Request("21FA");
        for (uint8_t id = 0xFA; id <= 0xFE; ++id) EXPECT_TRUE(Got(sim, 0x10, {0x21, id})) << int(id);
        std::vector<std::string> shown;
        // Pairs each request line with the answer line right after it. In both frames byte 3 is
        // the service byte and byte 4 the id, so the ids must match.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].rfind(rq, 0) != 0 || lines[i + 1].rfind(an, 0) != 0) continue;
            const auto request = karvel::TCOMPortFunc::HexTextToBytes(lines[i].substr(rq.size()));
            const auto answer = karvel::TCOMPortFunc::HexTextToBytes(lines[i + 1].substr(an.size()));
            // A request frame is 6 bytes: header, target, source, 21, id and sum.
            ASSERT_EQ(request.size(), 6u) << lines[i];
            ASSERT_GE(answer.size(), 6u) << lines[i + 1];
            EXPECT_EQ(answer[3], 0x61) << lines[i] << " / " << lines[i + 1];
            EXPECT_EQ(answer[4], request[4]) << lines[i] << " / " << lines[i + 1];
            shown.push_back(lines[i]);
        }
        // Only the 900 ms unit must answer all five requests. At 1100 ms answers may be dropped,
        // but any answer shown must belong to its own request.
        if (delay < 1000) {
            EXPECT_EQ(shown.size(), 5u);
        }
        EXPECT_EQ(lines.back(), "Процесс закончен");
        EXPECT_TRUE(Boxes().Get().empty());
    }
    KWPForm->Edit3->clear();
}

TEST_F(ResearchTool, ClosingTheDialogFreesThePortAtOnce) {
    PortFolder ports;
    ports.Map(4, kUnit);
    KWPForm->CheckBox3->setChecked(true);
    // The loop repeats an unanswered request, so the thread is busy waiting when the dialog
    // closes.
    KWPForm->Edit2->setText("2104");   // never answered: each exchange waits a second
    KWPForm->Button1->click();
    ASSERT_TRUE(WaitUntil([] { return KWPForm->MemoLines().size() >= 1; }, 10000));
    // Timing starts after the first logged line. The thread must end and free the port within 500
    // ms of reject().
    const int64_t t0 = plat::NowMs();
    KWPForm->reject();
    ASSERT_TRUE(WaitUntil(Idle, 2000));
    EXPECT_LT(plat::NowMs() - t0, 500);
    EXPECT_FALSE(COMPort.PortOpen());
    // The identification may use the port again.
    EXPECT_TRUE(KWPForm->Button1->isEnabled());
}

TEST_F(ResearchTool, BadInputIsRefusedAndNothingIsSent) {
    PortFolder ports;
    kline::KLineSim& sim = ports.Map(4, kUnit);
    struct Case {
        const char* address;
        const char* request;
        const char* step;
        bool scan;
        std::string text;
    } cases[] = {
        {"00", "2101", "", false, kAddressError},
        {"1", "2101", "", false, kAddressError},
        {"G5", "2101", "", true, kAddressError},
        {"10", "21 0", "", false, karvel::ResearchRequestError()},
        {"10", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B", "", false,
         karvel::ResearchRequestError()},
        {"10", "2101", "3", false, karvel::ResearchStepError(2)},
        {"10", "2101", "x", false, karvel::ResearchStepError(2)},
    };
    for (const Case& c : cases) {
        Boxes().Clear();
        KWPForm->Edit1->setText(c.address);
        KWPForm->Edit2->setText(c.request);
        KWPForm->Edit3->setText(c.step);
        (c.scan ? KWPForm->Button3 : KWPForm->Button1)->click();
        // Idle is checked right after the click, with no wait, so refused input must not start a
        // thread even briefly.
        EXPECT_TRUE(Idle()) << c.address << " " << c.request;
        const auto boxes = Boxes().Get();
        // Exactly one error box per case; the box list is cleared before each case.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "ОШИБКА");
        EXPECT_EQ(boxes[0].text, c.text);
    }
    // Across all refused cases the simulator received nothing at all.
    EXPECT_TRUE(sim.Received().empty());
    EXPECT_FALSE(COMPort.PortOpen());
}

TEST_F(ResearchTool, AddressScanListsTheUnits) {
    PortFolder ports;
    kline::KLineSim& sim = ports.Map(4,
                                     "unit FD\n81 -> C1 EF 8F\n82 -> C2\n"
                                     "unit FE\n81 -> C1 EF 8F\n82 -> C2\n");
    KWPForm->Edit1->setText("FC");
    // The scan starts at FC and runs through FF, four addresses. Units FD and FE answer the 81
    // start request.
    KWPForm->Button3->click();
    ASSERT_TRUE(WaitUntil(Idle, 30000));
    // Only one progress line appears, holding the last address scanned, FF. The units found are
    // listed after it.
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Сканирование адресного пространства",
                           "(сканирование ВСЕХ адресов занимает около 30 мин)",
                           "",
                           "Сканируется адрес: FF",
                           "",
                           "Обнаружено устройство по адресу: FD",
                           "Обнаружено устройство по адресу: FE",
                           "",
                           "Сканирование адресного пространства завершено",
                       }));
    // A screenshot is saved only when this environment variable names a folder.
    if (const char* dir = getenv("KARVEL_SCREENSHOT_DIR"))
        KWPForm->grab().save(QString::fromUtf8(dir) + "/karvel_research_scan.png");
    for (uint8_t a : {0xFC, 0xFD, 0xFE, 0xFF}) EXPECT_TRUE(Got(sim, a, {0x81})) << int(a);
    EXPECT_TRUE(Got(sim, 0xFD, {0x82}));
    EXPECT_TRUE(Got(sim, 0xFE, {0x82}));
    // FC did not answer 81, so no stop request 82 was sent to it.
    EXPECT_FALSE(Got(sim, 0xFC, {0x82}));
    EXPECT_FALSE(COMPort.PortOpen());
    EXPECT_TRUE(Boxes().Get().empty());
}

TEST_F(ResearchTool, ScanWithoutAdapterEndsWithoutClosingLines) {
    PortFolder ports;
    ports.Map(4, "silent\n");
    KWPForm->Edit1->setText("F0");
    KWPForm->Button3->click();
    ASSERT_TRUE(WaitUntil(Idle, 10000));
    const auto lines = Lines();
    // With a silent port the log ends after the progress line, at F0. No found-unit lines or
    // closing lines are written.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3], "Сканируется адрес: F0");
    EXPECT_FALSE(COMPort.PortOpen());
}

// ---- About box ---------------------------------------------------------------------

TEST(AboutBox, TextsAndTheReadmeLink) {
    karvel::TAboutBox* a = karvel::AboutBox;
    EXPECT_EQ(a->windowTitle(), "О программе");
    EXPECT_EQ(a->Label1->text(), "Программа диагностики");
    EXPECT_EQ(a->Label6->text(), "автомобилей российского производства");
    EXPECT_EQ(a->Label3->text(), "Координатор проекта, программирование:");
    EXPECT_EQ(a->Label8->text(), "Тестирование и другая посильная помощь:");
    EXPECT_EQ(a->Label12->text(), "Партнер проекта:");
    EXPECT_TRUE(a->Label2->text().startsWith("Реквизиты для оказания финансовой помощи "));
    EXPECT_TRUE(a->Label2->text().contains("не публикуются"));
    EXPECT_EQ(a->Label5->text(), "Версия 1.3.5.2");
    EXPECT_EQ(a->Label10->text(), "от 11.03.2012 ");
    // Label14 is underlined as a link; the click further down must open through it.
    EXPECT_TRUE(a->Label14->font().underline());
    EXPECT_FALSE(a->Background->Image().isNull());

    QList<QUrl> opened;
    // Replaces the URL opener with a recorder so the click opens nothing. The empty opener set at
    // the end restores the default for later tests.
    karvel::TAboutBox::SetUrlOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    a->show();
    if (const char* dir = getenv("KARVEL_SCREENSHOT_DIR"))
        a->grab().save(QString::fromUtf8(dir) + "/karvel_about.png");
    QTest::mouseClick(a->Label14, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].isLocalFile());
    // The link must point to a local README.md that exists as a file on disk.
    EXPECT_TRUE(opened[0].toLocalFile().endsWith("README.md"));
    EXPECT_TRUE(QFileInfo(opened[0].toLocalFile()).isFile());
    a->Button1->click();
    EXPECT_FALSE(a->isVisible());
    karvel::TAboutBox::SetUrlOpener({});
}
