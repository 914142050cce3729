// The main window on an X server of the test's own under openbox, driven with xdotool as a
// user drives it: real keys and clicks, and the window manager's close key on the windows it
// has given the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brennwin/brenn.h"
#include "brennwin/operwin.h"
#include "platform/sys/sync.h"
#include "platform/text/cp1251.h"
#include "platform/ui/widgets.h"
#include "tests/brennwin/event_loop.h"
#include "tests/brennwin/pty_rig.h"
#include "tests/brennwin/x_session.h"

using namespace brenn;

namespace {

brenntest::XSession* gDesktop = nullptr;

class ImageDialogs : public BrennDialogs {
public:
    std::string name;
    std::string OpenFileName(QWidget*) override { return name; }
};

// Counts the close requests that reach a window from the window system.
class CloseCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Close && e->spontaneous()) ++count;
        return false;
    }
};

}  // namespace

TEST(WindowManager, AltF4TwiceOnTheProgressWindowEndsTheProgramOnlyWhenTheRunIsDone)
{
    // F5 and "Авто" ("program" and "verify") of a 64 KB image on a 27C512, and the test
    // sequence (Ctrl+A: read, erase, blank check, program, verify) of a blank 27C64 after F3 of
    // a 2 KB image, the programmer on a pseudo-terminal. Once blocks go to the chip the user
    // presses Alt+F4 twice on the progress window, which has the focus: openbox asks the
    // window to close. That is a close of the program, not a Cancel: the window stays and the
    // run goes on to its end. Ended well, the chip holds what the run wrote (the image, or
    // what the test sequence read), brenn.log tells it and the program ends; the erase the
    // EPROM has no mode for is no failure, only logged as not supported. With the programmer
    // lost after the keys, the program stays open with the failure shown until Alt+F4 on the
    // main window ends it.
    if (!gDesktop || gDesktop->Display().empty()) GTEST_SKIP() << "no Xvfb with openbox to show the program on";
    struct Case {
        const char* name;
        int chip;            // its type index in brenn.cfg
        const char* chipName;
        const char* key;     // that starts the run; none: a click on "Авто"
        int imageSize;       // of the file loaded by F3
        int replyDelayMs;    // before every reply: a block of 26 chunks takes 26 times as long
        int blocksBeforeKey; // programming commands sent when the user presses Alt+F4
        bool lose;
        const char* result;  // the status line at the end
        int onChip;          // bytes the chip holds at the end of a good run: the image, or
                             // (when the image is smaller) the blank chip the sequence read
    };
    const char* lost = "Ошибка обмена данными";
    const char* verified = "Микросхема запрограммирована верно";
    const Case cases[] = {
        {"F5", 10, "27C512", "F5", 65536, 3, 4, false, "Микросхема запрограммирована", 65536},
        {"F5, programmer lost", 10, "27C512", "F5", 65536, 3, 4, true, lost, 65536},
        {"\"Авто\"", 10, "27C512", nullptr, 65536, 3, 4, false, verified, 65536},
        {"\"Авто\", programmer lost", 10, "27C512", nullptr, 65536, 3, 4, true, lost, 65536},
        {"Ctrl+A on a 27C64", 7, "27C64", "ctrl+a", 2048, 25, 1, false, verified, 8192},
        {"Ctrl+A on a 27C64, programmer lost", 7, "27C64", "ctrl+a", 2048, 25, 1, true, lost, 8192},
    };
    const char* notice = "Программа закроется по окончании операции";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto img = brenntest::RandomBytes(static_cast<std::size_t>(c.imageSize), 61);
        // What the chip holds after a good run: the image, or the blank chip read by the sequence.
        const std::vector<std::uint8_t> written =
            c.imageSize == c.onChip ? img : std::vector<std::uint8_t>(static_cast<std::size_t>(c.onChip), 0xFF);
        brenntest::PtyPort line;
        brenntest::TempDir dir;
        brenntest::WriteFile(dir.File("brenn.cfg"), "1 " + std::to_string(c.chip) + " 1 0 0\r\n" +
                                                        plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
        brenntest::WriteFile(dir.File("a.bin"), std::string(img.begin(), img.end()));
        auto dialogs = std::make_shared<ImageDialogs>();
        dialogs->name = dir.File("a.bin");
        auto knobs = line.Sim().GetKnobs();
        knobs.replyDelayMs = c.replyDelayMs;
        line.Sim().SetKnobs(knobs);
        TForm1 form(BRENN_DATA_DIR, dir.Path(), dialogs);
        ASSERT_EQ(form.LbRomStr->text().trimmed().toStdString(), c.chipName);
        CloseCounter progressCloses;
        form.OperWindow->installEventFilter(&progressCloses);
        const auto programmed = [&] {
            int n = 0;
            for (const auto& cmd : line.Sim().Commands()) n += (cmd.frame[1] & 0x0F) == OpProgram;
            return n;
        };
        const auto status = [&] { return form.StatusBar1->Text(3).toStdString(); };

        // What the user does, step by step, each once the screen shows what it waits for.
        enum Step { Prepare, Start, FirstKey, SecondKey, Lose, RunEnds, Stays, Done };
        Step step = Prepare;
        QElapsedTimer t;
        qint64 firstKeyAt = -1, secondKeyAt = -1, lostAt = -1, runEndedAt = -1, closedAgainAt = -1;
        int blocksAtFirstKey = -1;
        bool stayedAfterFirst = false, shownAfterTheRun = false;
        std::string noticeShown, shownAfter;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            switch (step) {
            case Prepare:
                if (QApplication::activeWindow() != &form) return;
                gDesktop->Key("ctrl+g");  // brenn.log on
                gDesktop->Key("F3");
                step = Start;
                return;
            case Start:
                if (form.core.buf.UsedLength != c.imageSize || form.core.LogToFile != 1) return;
                line.Sim().ClearLog();
                step = FirstKey;
                t.start();
                if (c.key) {
                    gDesktop->Key(c.key);
                } else {
                    const QPoint at = form.autoprg->mapToGlobal(form.autoprg->rect().center());
                    gDesktop->Click(at.x(), at.y());
                }
                return;
            case FirstKey:
                if (!form.core.Busy() || !form.OperWindow->isVisible() || QApplication::activeWindow() != form.OperWindow ||
                    programmed() < c.blocksBeforeKey)
                    return;
                blocksAtFirstKey = programmed();
                firstKeyAt = t.elapsed();
                gDesktop->Key("alt+F4");
                step = SecondKey;
                return;
            case SecondKey:
                // The user presses again when the window did not go away.
                if (t.elapsed() - firstKeyAt < 300 || progressCloses.count < 1) return;
                stayedAfterFirst = progressCloses.count == 1 && form.OperWindow->isVisible();
                noticeShown = status();
                secondKeyAt = t.elapsed();
                gDesktop->Key("alt+F4");
                step = c.lose ? Lose : RunEnds;
                return;
            case Lose:
                if (t.elapsed() - secondKeyAt < 300 || progressCloses.count < 2) return;
                lostAt = t.elapsed();
                line.pty.Stop();  // its simulator ends: the programmer answers no more
                step = RunEnds;
                return;
            case RunEnds:
                if (form.core.Busy()) return;
                runEndedAt = t.elapsed();
                step = Stays;
                return;
            case Stays:
                // A program that closes has closed its window by now; one that stays open
                // is closed on its main window, which has the keys again.
                if (t.elapsed() - runEndedAt < 500 || QApplication::activeWindow() != &form) return;
                shownAfterTheRun = form.isVisible();
                shownAfter = status();
                closedAgainAt = t.elapsed();
                gDesktop->Key("alt+F4");
                step = Done;
                return;
            case Done:
                return;
            }
        });
        form.show();
        poll.start();
        const int rc = brenntest::RunUntilTheProgramEnds(90000);
        const qint64 took = t.elapsed();
        poll.stop();
        std::printf("[ figures  ] %s: Alt+F4 at %lld ms (%d of %d blocks sent) and %lld ms, programmer lost at %lld ms, "
                    "run ended at %lld ms, closed again at %lld ms, ended at %lld ms\n",
                    c.name, static_cast<long long>(firstKeyAt), blocksAtFirstKey, c.onChip / 2048,
                    static_cast<long long>(secondKeyAt),
                    static_cast<long long>(lostAt), static_cast<long long>(runEndedAt),
                    static_cast<long long>(closedAgainAt), static_cast<long long>(took));
        EXPECT_EQ(rc, 0);
        ASSERT_GE(secondKeyAt, 0) << "the keys never came to the progress window";
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(progressCloses.count, 2);  // both keys went to the progress window
        EXPECT_TRUE(stayedAfterFirst);       // and it stayed: no Cancel
        EXPECT_EQ(noticeShown, notice);
        EXPECT_EQ(status(), c.result);
        const std::string log = plat::Cp1251ToUtf8(brenntest::ReadFile(dir.File("brenn.log")));
        EXPECT_NE(log.find(notice), std::string::npos) << log;
        const std::string tail = std::string(c.result) + "\r\n";
        EXPECT_TRUE(log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0) << log;
        if (c.lose) {
            EXPECT_GE(closedAgainAt, 0);
            EXPECT_TRUE(shownAfterTheRun);  // it stayed open to show the failure
            EXPECT_EQ(shownAfter, c.result);
            EXPECT_NE(form.core.st.Result, ResOk);
            if (written == img) {
                EXPECT_NE(line.Sim().Memory(0, img.size()), img);
            }
        } else {
            EXPECT_EQ(closedAgainAt, -1);  // it ended by itself
            EXPECT_NE(log.find("Микросхема запрограммирована\r\n"), std::string::npos) << log;
            EXPECT_EQ(form.core.st.Result, ResOk);
            EXPECT_EQ(line.Sim().Memory(0, written.size()), written);
        }
        if (c.key && std::string(c.key) == "ctrl+a") {
            EXPECT_NE(log.find("Отсутствует режим стирания\r\n"), std::string::npos) << log;
        }
    }
}

int main(int argc, char** argv)
{
    brenntest::XSession desktop;
    gDesktop = &desktop;
    if (!desktop.Display().empty()) {
        setenv("DISPLAY", desktop.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", desktop.NoBus().c_str(), 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        plat::RegisterUiThread();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    gDesktop = nullptr;
    return rc;
}
