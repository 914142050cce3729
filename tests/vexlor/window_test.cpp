// The main window and the settings dialog without a peer: tabs, the hex
// field, the write dialog, track bar labels, "Config.ini", the recording
// timer's reconnects and the log pane.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/sys/sync.h"
#include "platform/text/numtext.h"
#include "platform/text/safefile.h"
#include "platform/ui/msgbox.h"
#include "tests/support/fake_disk.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "tests/support/terminal.h"
#include "vexlor/Commands.h"
#include "vexlor/Config.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit2.h"
#include "vexlor/Unit3.h"
#include "window_fixture.h"

using namespace vexlor;
using vexlortest::ReadFile;
using vexlortest::WindowFixture;

namespace {

class WindowTest : public WindowFixture {
protected:
    WindowTest() : WindowFixture("win") {}

    void SetUp() override {
        WindowFixture::SetUp();
        if (HasFatalFailure()) return;
        UseComPortDir();
        CreateWindows();
    }
    void TearDown() override {
        SetTextInputDialog(nullptr);
        DestroyWindows();
        WindowFixture::TearDown();
    }
    void Show() {
        main_->show();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST_F(WindowTest, TabsShowTheirPanelsAndQueueTheirRequests) {
    Show();
    ex_->SetLinkPanel(true);
    struct Case {
        int tab;
        QWidget* shown;
        std::vector<Bytes> queued;
        int colWidth;
    } cases[] = {
        {kTabCommands, main_->Panel6, {}, 0},
        {kTabEngine, main_->ValueListEditor1, {{0x21, 0x01}}, 300},
        {kTabEcu, main_->ValueListEditor1, {{0x1A, 0x80}, {0x21, 0xA0}, {0x21, 0xA1}, {0x21, 0xA2}, {0x21, 0xA3}}, 200},
        {kTabErrors, main_->ValueListEditor1, {{0x18, 0x00, 0xFF, 0x00}, {0x21, 0x01}}, 50},
        {kTabControl, main_->Panel3, {{0x21, 0x01}}, 0},
        {kTabCharts, main_->Panel7, {}, 0},
        {kTabAdc, main_->ValueListEditor1, {{0x21, 0x03}}, 350},
        {kTabFlags, main_->ValueListEditor1, {{0x21, 0x01}}, 400},
    };
    for (const Case& c : cases) {
        while (ex_->Snapshot().queueCount) ex_->DropQueueHead();
        main_->ValueListEditor1->SetValue("old", "row");
        main_->TabControl1->setCurrentIndex(c.tab);
        EXPECT_EQ(ex_->QueuedRequests(), c.queued) << c.tab;
        for (QWidget* w : {static_cast<QWidget*>(main_->ValueListEditor1), main_->Panel3, main_->Panel6, main_->Panel7})
            EXPECT_EQ(w->isVisible(), w == c.shown) << c.tab;
        if (c.colWidth) {
            EXPECT_EQ(main_->ValueListEditor1->rowCount(), 0) << c.tab;
            EXPECT_EQ(main_->ValueListEditor1->DefaultColWidth(), c.colWidth) << c.tab;
        }
        EXPECT_EQ(ex_->State().shownTab.load(), c.tab);
    }
}

TEST_F(WindowTest, HexFieldTakesOnlyHexDigits) {
    Show();
    ex_->SetLinkPanel(true);
    main_->TabControl1->setCurrentIndex(kTabCommands);
    QTest::keyClicks(main_->Edit1, "1a8g0 ");
    EXPECT_EQ(main_->Edit1->text(), QStringLiteral("1A80"));
    // Pasting is checked as a whole text.
    QApplication::clipboard()->setText(QStringLiteral("21xy"));
    main_->Edit1->paste();
    EXPECT_EQ(main_->Edit1->text(), QStringLiteral("1A80"));
    QApplication::clipboard()->setText(QStringLiteral("2101"));
    main_->Edit1->paste();
    EXPECT_EQ(main_->Edit1->text(), QStringLiteral("1A802101"));
    main_->Edit1->setText(QString(70, QChar('A')));   // not through the validator
    main_->Edit1->selectAll();
    main_->Edit1->paste();
    EXPECT_LE(main_->Edit1->text().size(), kHexFieldMax);

    struct Case {
        QString text;
        std::vector<Bytes> queued;
        const char* box;
    } cases[] = {
        {"1A80", {{0x1A, 0x80}}, nullptr},
        {"", {}, nullptr},
        {"123", {}, kOddLengthMessage},
        {"1G", {}, kBadHexMessage},
        {"3B A1", {}, kBadHexMessage},
        {"00ff", {{0x00, 0xFF}}, nullptr},
    };
    for (const Case& c : cases) {
        while (ex_->Snapshot().queueCount) ex_->DropQueueHead();
        boxes_.clear();
        main_->Edit1->setText(c.text);
        QTest::mouseClick(main_->Button1, Qt::LeftButton);
        EXPECT_EQ(ex_->QueuedRequests(), c.queued) << c.text.toStdString();
        if (c.box) {
            ASSERT_EQ(boxes_.size(), 1u) << c.text.toStdString();
            EXPECT_EQ(boxes_[0], std::string("Vexlor v1.17|") + c.box);
        } else {
            EXPECT_TRUE(boxes_.empty()) << c.text.toStdString();
        }
    }
}

TEST_F(WindowTest, TrackBarLabelsAndRelease) {
    struct Case {
        int pos;
        const char* co;
    } cases[] = {{0, " 0,00000000 (0)"},
                 {5, "+0,01953125 (5)"},
                 {-5, "-0,01953125 (-5)"},
                 {48, "+0,18750000 (48)"},
                 {-48, "-0,18750000 (-48)"},
                 {1, "+0,00390625 (1)"},
                 {-16, "-0,06250000 (-16)"}};
    for (const Case& c : cases) EXPECT_EQ(CoLabelText(c.pos), c.co) << c.pos;
    EXPECT_EQ(IdlePositionLabelText(40), "40 шаг.");
    EXPECT_EQ(IdleSpeedLabelText(85), "850 об\\мин");

    Show();
    ex_->SetLinkPanel(true);
    main_->TabControl1->setCurrentIndex(kTabControl);
    while (ex_->Snapshot().queueCount) ex_->DropQueueHead();
    main_->RzTrackBar1->setValue(-5);
    EXPECT_EQ(main_->Label9->text(), QStringLiteral("-0,01953125 (-5)"));
    // Released where it was pressed: nothing is queued.
    QTest::mousePress(main_->RzTrackBar1, Qt::LeftButton);
    const int pressed = main_->RzTrackBar1->Tag;
    main_->RzTrackBar1->setValue(pressed);
    QTest::mouseRelease(main_->RzTrackBar1, Qt::LeftButton);
    EXPECT_EQ(ex_->Snapshot().queueCount, 0);
    // Keys do nothing.
    QTest::keyClick(main_->RzTrackBar2, Qt::Key_Right);
    EXPECT_EQ(main_->RzTrackBar2->value(), 0);

    // The controller's values move the bars unless the user has moved them.
    main_->FollowTrackBars({-3, 100, 90});
    EXPECT_EQ(main_->RzTrackBar1->value(), -3);
    EXPECT_EQ(main_->Label9->text(), QStringLiteral("-0,01171875 (-3)"));
    EXPECT_EQ(main_->RzTrackBar2->value(), 100);
    EXPECT_EQ(main_->Label13->text(), QStringLiteral("100 шаг."));
    EXPECT_EQ(main_->RzTrackBar3->value(), 90);
    EXPECT_EQ(main_->Label11->text(), QStringLiteral("900 об\\мин"));
    main_->FollowTrackBars({-4, 110, 95});
    EXPECT_EQ(main_->RzTrackBar2->value(), 110);
    main_->RzTrackBar2->setValue(7);   // moved by the user, not yet released
    main_->FollowTrackBars({-4, 120, 95});
    EXPECT_EQ(main_->RzTrackBar2->value(), 7);
    EXPECT_EQ(main_->RzTrackBar1->value(), -4);
}

TEST_F(WindowTest, WriteDialog) {
    Show();
    ex_->SetLinkPanel(true);
    main_->TabControl1->setCurrentIndex(kTabEcu);
    main_->SetRow("VIN   (ИЗМЕНИТЬ)", "XTA21120050123456  ");
    main_->SetRow("Код ЭБУ", "2112-14110");
    main_->SetRow("Номер кузова   (ИЗМЕНИТЬ)", "XTA2112");
    auto select = [&](const QString& key) {
        for (int r = 0; r < main_->ValueListEditor1->rowCount(); ++r)
            if (main_->ValueListEditor1->KeyAt(r) == key) main_->ValueListEditor1->setCurrentCell(r, 0);
    };
    std::vector<std::string> answers, prompts, defaults;
    SetTextInputDialog([&](const std::string& caption, const std::string& prompt, std::string* text) {
        EXPECT_EQ(caption, "Запись данных в ЭБУ");
        prompts.push_back(prompt);
        defaults.push_back(*text);
        if (answers.empty()) return false;   // Cancel
        *text = answers.front();
        answers.erase(answers.begin());
        return true;
    });
    auto clear = [&] {
        while (ex_->Snapshot().queueCount) ex_->DropQueueHead();
        boxes_.clear();
        prompts.clear();
        defaults.clear();
    };

    // A row that cannot be written: no dialog.
    clear();
    select(QStringLiteral("Код ЭБУ"));
    main_->ValueListEditor1DblClick();
    EXPECT_TRUE(prompts.empty());

    // Twenty characters for the VIN are refused and the dialog opens again
    // with the row's value; then the user cancels.
    clear();
    select(QStringLiteral("VIN   (ИЗМЕНИТЬ)"));
    answers = {std::string(20, 'X')};
    main_->ValueListEditor1DblClick();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Vexlor v1.17|Длинна должна быть не более 19 символов!"});
    EXPECT_EQ(defaults, (std::vector<std::string>{"XTA21120050123456  ", "XTA21120050123456  "}));
    EXPECT_EQ(ex_->Snapshot().queueCount, 0);

    // A character outside the controller's code page is refused too.
    clear();
    select(QStringLiteral("Номер кузова   (ИЗМЕНИТЬ)"));
    answers = {"ВАЗ✓", "ВАЗ€2"};
    main_->ValueListEditor1DblClick();
    EXPECT_EQ(boxes_, std::vector<std::string>{"Vexlor v1.17|Текст содержит символы, которые нельзя записать в ЭБУ!"});
    EXPECT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0], "Номер кузова   (ИЗМЕНИТЬ)");
    // "ВАЗ€2" has a CP1251 form (5 bytes).
    const auto q = ex_->QueuedRequests();
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q[0], (Bytes{0x3B, 0xA1, 0xC2, 0xC0, 0xC7, 0x88, '2', ' ', ' '}));
    EXPECT_EQ(std::vector<Bytes>(q.begin() + 1, q.end()),
              (std::vector<Bytes>{{0x1A, 0x80}, {0x21, 0xA0}, {0x21, 0xA1}, {0x21, 0xA2}, {0x21, 0xA3}}));

    // Only on the tab "ЭБУ".
    clear();
    main_->TabControl1->setCurrentIndex(kTabEngine);
    main_->SetRow("VIN   (ИЗМЕНИТЬ)", "x");
    select(QStringLiteral("VIN   (ИЗМЕНИТЬ)"));
    main_->ValueListEditor1DblClick();
    EXPECT_TRUE(prompts.empty());
}

// The real input dialog, opened by a double click on the row: its title is
// shown whole, beside the title bar's icon and buttons.
TEST_F(WindowTest, WriteDialogIsWideEnoughForItsTitle) {
    Show();
    main_->TabControl1->setCurrentIndex(kTabEcu);
    main_->SetRow("VIN   (ИЗМЕНИТЬ)", "XTA21120050123456  ");
    QString title;
    int width = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        poll.stop();
        title = d->windowTitle();
        width = d->frameGeometry().width();
        d->reject();
    });
    poll.start(20);
    QWidget* rows = main_->ValueListEditor1->viewport();
    const QPoint at = main_->ValueListEditor1->visualRect(main_->ValueListEditor1->model()->index(0, 0)).center();
    QTest::mouseClick(rows, Qt::LeftButton, {}, at);
    QTest::mouseDClick(rows, Qt::LeftButton, {}, at);
    poll.stop();
    ASSERT_EQ(title, QStringLiteral("Запись данных в ЭБУ"));
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The title in a bold title-bar font, the window's icon and three buttons of 24 pixels.
    EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(title) + 4 * 24) << width;
}

TEST_F(WindowTest, AboutBoxClosesByItsButtonAndByEsc) {
    Show();
    TForm3 about;
    for (const char* how : {"Esc", "button"}) {
        SCOPED_TRACE(how);
        QTest::mouseClick(main_->SpeedButton2, Qt::LeftButton);
        ASSERT_TRUE(about.isVisible());
        EXPECT_FALSE(main_->isEnabled());
        QPushButton* ok = nullptr;
        for (QPushButton* b : about.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("ОК") && b->isVisible()) ok = b;
        ASSERT_NE(ok, nullptr) << "no button";
        if (std::string(how) == "Esc")
            QTest::keyClick(about.windowHandle(), Qt::Key_Escape);
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        EXPECT_FALSE(about.isVisible());
        EXPECT_TRUE(main_->isEnabled());
    }
}

TEST_F(WindowTest, SettingsDialogRoundTripsConfigByteForByte) {
    Settings s;
    s.port = 6;
    s.baudIndex = 8;
    s.refreshTime = 150;
    s.delayQuery = 350;
    s.T[0] = 4294967295.0;
    s.T[1] = 7;
    s.T[2] = 30;
    s.T[3] = 2;
    s.T[4] = 100;
    s.cdx = 9;
    s.cdy = 44;
    s.color[0] = 0x00E0E0E0;
    s.color[1] = 0x00400000;
    s.color[2] = 0x0000A000;
    for (int w = 0; w < kChartWindows; ++w) s.charts[w] = ChartBounds{10 * w, 20 * w, 300 + w, 150 + w, -1, -1};
    s.charts[2].child = 5;
    s.charts[5].parent = 2;
    const std::string text = ConfigText(s);
    std::ofstream(main_->ConfigPath, std::ios::binary) << text;

    Show();   // reads the file
    EXPECT_EQ(main_->ComboBox1->currentIndex(), 6);
    EXPECT_EQ(ex_->Link().DelayQuery.load(), 350);
    ex_->SetLinkPanel(true);   // a session runs
    main_->SpeedButton1->click();
    EXPECT_FALSE(main_->isEnabled());
    EXPECT_EQ(form2_->ComboBox2->currentText(), QStringLiteral("38400"));
    EXPECT_EQ(form2_->SpinEdit1->value(), 350);
    EXPECT_EQ(form2_->SpinEdit2->value(), 150);
    EXPECT_EQ(form2_->SpinEdit3->value(), 9);
    EXPECT_EQ(form2_->SpinEdit4->value(), 44);
    EXPECT_EQ(form2_->T[0]->value(), 4294967295.0);
    EXPECT_EQ(form2_->RzColorEdit2->SelectedColor(), 0x00400000);
    std::remove(main_->ConfigPath.c_str());
    QTest::mouseClick(form2_->Button1, Qt::LeftButton);   // "ОК"
    EXPECT_TRUE(main_->isEnabled());
    EXPECT_FALSE(form2_->isVisible());
    EXPECT_FALSE(ex_->LinkActive());   // the running link was dropped
    EXPECT_EQ(ReadFile(main_->ConfigPath), text);

    // A change in the dialog reaches the file.
    main_->SpeedButton1->click();
    form2_->SpinEdit2->setValue(370);
    form2_->Button1Click();
    EXPECT_NE(ReadFile(main_->ConfigPath).find("ComPort_RefreshTime = 370\r\n"), std::string::npos);
    EXPECT_EQ(ex_->Link().RefreshTime.load(), 370u);
    // "Отмена" changes nothing.
    main_->SpeedButton1->click();
    form2_->SpinEdit2->setValue(20);
    QTest::keyClick(form2_.get(), Qt::Key_Escape);
    EXPECT_FALSE(form2_->isVisible());
    EXPECT_EQ(ex_->Link().RefreshTime.load(), 370u);
}

TEST_F(WindowTest, DefaultsWithoutConfigAndBadValues) {
    std::ofstream(main_->ConfigPath, std::ios::binary)
        << "CDX = 0\r\nComPort_DelayQuery = 5000\r\nComPort_Speed = x\r\nComPort_RefreshTime = 40\r\n";
    Show();
    EXPECT_EQ(main_->Config.cdx, 6);
    EXPECT_EQ(ex_->Link().DelayQuery.load(), 200);
    EXPECT_EQ(ex_->Link().BaudIndex.load(), 5);
    EXPECT_EQ(ex_->Link().RefreshTime.load(), 40u);

    std::remove(main_->ConfigPath.c_str());
    main_->SpeedButton1->click();   // shows the dialog: the file is read again
    EXPECT_EQ(form2_->ComboBox2->currentText(), QStringLiteral("10400"));
    EXPECT_EQ(form2_->SpinEdit1->value(), 200);
    EXPECT_EQ(form2_->SpinEdit2->value(), 100);
    EXPECT_EQ(form2_->SpinEdit3->value(), 6);
    EXPECT_EQ(form2_->SpinEdit4->value(), 30);
    EXPECT_EQ(form2_->T[0]->value(), 1000);
    EXPECT_EQ(form2_->RzColorEdit1->SelectedColor(), 0xFFFFFF);
    EXPECT_EQ(form2_->RzColorEdit3->SelectedColor(), 0x0000FF);
    EXPECT_EQ(main_->ComboBox1->currentText(), QStringLiteral("COM1"));
    form2_->Button2Click();
}

// Where no file was there, a failed save says nothing of settings kept in it.
TEST_F(WindowTest, SaveErrorsAreReported) {
    Show();
    main_->ConfigPath = dir_ + "/missing/Config.ini";
    ChoosePort(2);
    const std::string log = main_->Memo1->toPlainText().toStdString();
    EXPECT_NE(log.find("ERROR: Не удалось сохранить файл " + main_->ConfigPath + ": папка не найдена"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("прежние настройки"), std::string::npos) << log;
}

// "Config.ini" links to a terminal whose output its user stopped with Ctrl+S:
// the close waits for it no longer than the save's limit for a device, and the
// user is told that the settings were not saved (and not that the terminal
// kept any).
TEST_F(WindowTest, CloseWithConfigOnAStoppedTerminalEndsWithinTheLimit) {
    testsupport::Terminal terminal;
    ASSERT_FALSE(terminal.Device().empty());
    ASSERT_TRUE(terminal.StopOutput()) << "the terminal's output did not stop";
    ASSERT_EQ(symlink(terminal.Device().c_str(), main_->ConfigPath.c_str()), 0);
    Show();
    EXPECT_EQ(main_->Config.cdx, 6);   // nothing was typed: the defaults
    EXPECT_TRUE(boxes_.empty());

    const int64_t start = plat::NowMs();
    main_->close();
    const int64_t took = plat::NowMs() - start;
    EXPECT_FALSE(main_->isVisible());
    EXPECT_GE(took, plat::kDeviceWriteLimitMs);
    EXPECT_LT(took, plat::kDeviceWriteLimitMs + 20000);
    EXPECT_EQ(boxes_, std::vector<std::string>{"Vexlor v1.17|Не удалось сохранить файл " + main_->ConfigPath +
                                               ": устройство не принимает данные"});
}

TEST_F(WindowTest, SaveThatFailsHalfWayKeepsTheOldConfig) {
    std::ofstream(main_->ConfigPath, std::ios::binary) << "ComPort = 4\r\nComPort_DelayQuery = 350\r\n";
    const std::string old = ReadFile(main_->ConfigPath);
    Show();
    {
        testsupport::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.Active());
        ChoosePort(2);
    }

    EXPECT_EQ(ReadFile(main_->ConfigPath), old);
    EXPECT_NE(main_->Memo1->toPlainText().toStdString().find(
                  "ERROR: Не удалось сохранить файл " + main_->ConfigPath +
                  ": файл больше, чем система разрешает записать; в нём остались прежние настройки"),
              std::string::npos);
    // The next save that can be written replaces the file.
    ChoosePort(3);
    EXPECT_NE(ReadFile(main_->ConfigPath).find("ComPort = 3\r\n"), std::string::npos);
}

// "Config.ini" in a folder that takes no new file, on a disk that fails with an
// input-output error part way: the settings go into the file itself. Where the
// error came before a byte of it was written over, the user is told that it
// keeps the settings it had, and it does; where it came after, that the file
// may be damaged.
TEST_F(WindowTest, ASaveThatFailsPartWayTellsWhetherTheOldSettingsStayed) {
    const std::string old = "ComPort = 4\r\nComPort_DelayQuery = 350\r\n";
    struct Case {
        const char* name;
        bool overOldBytes;   // the disk fails half way through them, else before the first
        const char* told;
    };
    const Case cases[] = {
        {"before the old bytes", false, "; в нём остались прежние настройки"},
        {"part way through the old bytes", true, "; файл может быть повреждён"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyWindows();
        CreateWindows();
        std::ofstream(main_->ConfigPath, std::ios::binary | std::ios::trunc) << old;
        Show();
        main_->Memo1->clear();
        // What goes past the old end is written first, then the old bytes.
        const long long past = (long long)(ConfigText(main_->Config).size() - old.size());
        {
            testsupport::FakeDisk disk(dir_, {true, c.overOldBytes ? past + (long long)old.size() / 2 : 0});
            ChoosePort(2);
        }
        const std::string pane = main_->Memo1->toPlainText().toStdString();
        EXPECT_NE(pane.find("ERROR: Не удалось сохранить файл " + main_->ConfigPath + ": ошибка ввода-вывода" + c.told),
                  std::string::npos)
            << pane;
        EXPECT_EQ(ReadFile(main_->ConfigPath) == old, !c.overOldBytes);
        EXPECT_EQ(testsupport::FolderNames(dir_).count("Config.ini"), 1u);
    }
}

// What users and administrators put at "Config.ini": a link to the null device,
// to keep no settings, is read and written without a word and stays; links that
// never end, a fifo (itself or at the end of a link) and a folder are not read,
// and so never waited for: the user is told why in a box (and on standard
// error) once the window is up, the defaults stay, and the path is left as it
// is, by the saves of the port choice and of the close too.
TEST_F(WindowTest, ConfigThatIsNoRegularFileIsNeverWaitedForNorWrittenOver) {
    const std::string path = main_->ConfigPath;
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* reason;   // told at the start; none: read and written
    };
    std::string null = "/dev/null";
    const auto link = [&](const std::string& target) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); };
    const Case cases[] = {
        {"a link to the null device",
         [&] {
             // Run by root, the test makes a null device of its own, so that the
             // system's one is never at stake.
             if (geteuid() == 0) {
                 null = dir_ + "/null";
                 ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             }
             link(null);
         },
         nullptr},
        {"links in a loop",
         [&] {
             ASSERT_EQ(symlink(path.c_str(), (dir_ + "/Other.ini").c_str()), 0);
             link(dir_ + "/Other.ini");
         },
         "ссылки на файл замкнуты в круг"},
        {"a fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, "это не обычный файл"},
        {"a link to a fifo",
         [&] {
             ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0644), 0);
             link(dir_ + "/pipe");
         },
         "это не обычный файл"},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, "это папка, а не файл"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DestroyWindows();
        CreateWindows();
        for (const char* name : {"Config.ini", "Other.ini", "pipe", "null"}) {
            const std::string p = dir_ + "/" + name;
            if (rmdir(p.c_str()) != 0) unlink(p.c_str());
        }
        c.setup();
        // What lies in the folder, links not followed (the traffic log aside).
        const auto listing = [&] {
            std::map<std::string, unsigned> kinds;
            for (const std::string& name : testsupport::FolderNames(dir_)) {
                struct stat st {};
                if (name != "Log.txt" && lstat((dir_ + "/" + name).c_str(), &st) == 0) kinds[name] = st.st_mode;
            }
            return kinds;
        };
        const auto before = listing();
        boxes_.clear();
        testing::internal::CaptureStderr();
        Show();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(main_->Config.cdx, 6);   // the defaults
        EXPECT_EQ(ex_->Link().DelayQuery.load(), 200);
        const std::string told =
            c.reason ? "Не удалось прочитать файл " + path + ": " + c.reason +
                           "; настройки из него не взяты, файл останется как есть"
                     : "";
        EXPECT_EQ(boxes_, c.reason ? std::vector<std::string>{"Vexlor v1.17|" + told} : std::vector<std::string>{});
        if (c.reason) {
            EXPECT_NE(err.find("Vexlor v1.17: " + told + "\n"), std::string::npos) << err;
        }
        // The saves of the port choice and of the close: no word. The user's own
        // "ОК" in the settings dialog: told that the settings were not written,
        // and why. The path as it was.
        ChoosePort(3);
        main_->SpeedButton1->click();
        ASSERT_TRUE(form2_->isVisible());
        QTest::mouseClick(form2_->Button1, Qt::LeftButton);   // "ОК"
        EXPECT_FALSE(form2_->isVisible());
        main_->close();
        EXPECT_EQ(main_->Memo1->toPlainText().toStdString().find("Не удалось сохранить"), std::string::npos);
        std::vector<std::string> all;
        if (c.reason) {
            all = {"Vexlor v1.17|" + told, "Vexlor v1.17|Настройки не записаны: файл " + path +
                                               " не удалось прочитать (" + c.reason + "), он останется как есть"};
        }
        EXPECT_EQ(boxes_, all);
        EXPECT_EQ(listing(), before);
    }
}

TEST_F(WindowTest, PortThatCannotBeOpenedIsExplainedInRussian) {
    const std::string plain = dir_ + "/plain";
    std::ofstream(plain) << "x";
    ASSERT_EQ(symlink(plain.c_str(), (ports_ + "/COM3").c_str()), 0);
    const std::string locked = dir_ + "/locked";
    std::ofstream(locked) << "x";
    chmod(locked.c_str(), 0);
    ASSERT_EQ(symlink(locked.c_str(), (ports_ + "/COM4").c_str()), 0);
    ASSERT_EQ(symlink(dir_.c_str(), (ports_ + "/COM5").c_str()), 0);
    struct Case {
        int port;
        std::string reason;   // the line after the open failure
    } cases[] = {
        {99, "COM99 (/dev/ttyS98): устройство не найдено; подключите адаптер или сделайте " + ports_ +
             "/COM99 ссылкой на его устройство (например, /dev/ttyUSB0)"},
        {3, "COM3 (" + ports_ + "/COM3 -> " + plain + "): это не последовательный порт"},
        {4, "COM4 (" + ports_ + "/COM4 -> " + locked + "): нет доступа к устройству; пользователю нужны права на "
            "чтение и запись: добавьте его в группу dialout (sudo usermod -a -G dialout $USER) и войдите в систему "
            "заново"},
        {5, "COM5 (" + ports_ + "/COM5 -> " + dir_ + "): это папка, а не последовательный порт"},
    };
    Show();
    for (const Case& c : cases) {
        if (c.port == 4 && geteuid() == 0) continue;   // root opens any file
        SCOPED_TRACE(c.port);
        ChoosePort(c.port - 1);
        main_->Memo1->clear();
        QTest::mousePress(main_->Panel5, Qt::LeftButton);   // connect
        QTest::mouseRelease(main_->Panel5, Qt::LeftButton);
        const QStringList lines = main_->Memo1->toPlainText().split('\n');
        const int at = int(lines.indexOf(QString::fromStdString(text::kOpenFailed + std::to_string(c.port))));
        ASSERT_GE(at, 0) << main_->Memo1->toPlainText().toStdString();
        ASSERT_LT(at + 1, lines.size());
        EXPECT_EQ(lines[at + 1].toStdString(), c.reason);
    }
}

TEST_F(WindowTest, RecordingReconnectsEndAfterFourTries) {
    Show();
    // After four give-ups "GO !!!!" is released with a beep.
    main_->RzBitBtn2->setChecked(true);
    ex_->SetReconnectCount(4);
    const int beeps = main_->BeepCount;
    main_->Timer1Timer();
    EXPECT_FALSE(main_->RzBitBtn2->isChecked());
    EXPECT_EQ(main_->BeepCount, beeps + 1);
    EXPECT_FALSE(ex_->State().goDown.load());

    // A port that cannot be opened ends the attempts too.
    ASSERT_EQ(symlink("/nonexistent/tty", (ports_ + "/COM3").c_str()), 0);
    main_->ComboBox1->setCurrentIndex(2);
    main_->RzBitBtn2->setChecked(true);
    ex_->SetReconnectCount(1);
    for (int i = 0; i < 3; ++i) main_->Timer1Timer();
    EXPECT_EQ(ex_->ReconnectCount(), 4);
    EXPECT_FALSE(main_->RzBitBtn2->isChecked());
    const std::string log = main_->Memo1->toPlainText().toStdString();
    EXPECT_NE(log.find("ERROR: Ошибка при открытии порта COM3"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: Порт COM3 не открывается, повторные подключения прекращены"), std::string::npos) << log;
    const int before = main_->BeepCount;
    main_->Timer1Timer();   // released: nothing more happens
    EXPECT_EQ(main_->BeepCount, before);
}

TEST_F(WindowTest, LogPaneAndLimits) {
    Show();
    main_->AddLogLine("line");
    QTest::mouseClick(main_->Panel4, Qt::LeftButton);   // "Отчистить"
    EXPECT_TRUE(main_->Memo1->toPlainText().isEmpty());
    EXPECT_FALSE(main_->Panel4->Lowered());
    main_->AddLogLine("line");
    QTest::mouseDClick(main_->Memo1->viewport(), Qt::LeftButton);
    EXPECT_TRUE(main_->Memo1->toPlainText().isEmpty());

    main_->CheckBox1->setChecked(false);
    EXPECT_FALSE(main_->CheckBox3->isEnabled());
    main_->CheckBox1->setChecked(true);
    EXPECT_TRUE(main_->CheckBox3->isEnabled());

    main_->ApplicationEvents1Exception(std::make_exception_ptr(std::out_of_range("x")));
    main_->ApplicationEvents1Exception(std::make_exception_ptr(std::runtime_error("y")));
    EXPECT_EQ(main_->Memo1->toPlainText().toStdString(), "ERR : Внутреняя ошибка приложения (EAccessViolation)");

    const int pane = main_->Panel1->width();
    main_->resize(100, 100);
    EXPECT_EQ(main_->width(), pane + 610);
    EXPECT_EQ(main_->height(), 590);
    EXPECT_EQ(main_->Panel1->width(), pane);

    main_->CheckBox3->setChecked(true);
    QTest::mouseClick(main_->RzBitBtn1, Qt::LeftButton);   // "Закрыть"
    EXPECT_FALSE(main_->CheckBox1->isChecked());
    EXPECT_FALSE(main_->CheckBox3->isChecked());
    EXPECT_FALSE(main_->Panel1->isVisible());
    EXPECT_FALSE(ex_->State().basic);
    EXPECT_EQ(main_->minimumWidth(), 610);
}
