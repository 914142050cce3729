#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Call {
    std::string caption, text;
    plat::MsgIcon icon;
    plat::MsgButtons buttons;
    std::thread::id thread;
};

class MsgBoxTest : public ::testing::Test {
protected:
    void TearDown() override { plat::SetMessageHandler(nullptr); }
};

TEST_F(MsgBoxTest, HandlerAnswersOnTheCallersThread) {
    std::vector<Call> calls;
    std::mutex mx;
    plat::SetMessageHandler([&](const std::string& caption, const std::string& text,
                                plat::MsgIcon icon, plat::MsgButtons buttons) {
        std::lock_guard<std::mutex> lock(mx);
        calls.push_back({caption, text, icon, buttons, std::this_thread::get_id()});
        return plat::MsgAnswer::Yes;
    });
    plat::MsgAnswer answer = plat::MsgAnswer::Cancel;
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        answer = plat::MessageBox("Ошибка", "Нет связи с блоком", plat::MsgIcon::Question,
                                  plat::MsgButtons::YesNo);
    });
    t.join();   // the handler needs nothing from this thread
    EXPECT_EQ(answer, plat::MsgAnswer::Yes);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, "Ошибка");
    EXPECT_EQ(calls[0].text, "Нет связи с блоком");
    EXPECT_EQ(calls[0].icon, plat::MsgIcon::Question);
    EXPECT_EQ(calls[0].buttons, plat::MsgButtons::YesNo);
    EXPECT_EQ(calls[0].thread, worker);

    plat::MessageBox("c", "t");   // defaults
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].icon, plat::MsgIcon::Stop);
    EXPECT_EQ(calls[1].buttons, plat::MsgButtons::Ok);
}

// Looks for the open box every 20 ms, records what it shows and presses one of
// its buttons. Pending looks end with the object.
class BoxPresser {
public:
    explicit BoxPresser(QMessageBox::StandardButton press) : press_(press) { Arm(); }

    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::StandardButtons buttons;
    bool found = false;

private:
    void Arm() { QTimer::singleShot(20, &context_, [this] { Try(); }); }
    void Try() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            found = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            modality = box->windowModality();
            buttons = box->standardButtons();
            box->button(press_)->click();
            return;
        }
        Arm();
    }
    QMessageBox::StandardButton press_;
    QObject context_;
};

TEST_F(MsgBoxTest, QtBoxOnTheUiThread) {
    BoxPresser presser(QMessageBox::No);
    const plat::MsgAnswer answer = plat::MessageBox("Вопрос", "Стереть ошибки?",
                                                    plat::MsgIcon::Question, plat::MsgButtons::YesNo);
    EXPECT_EQ(answer, plat::MsgAnswer::No);
    ASSERT_TRUE(presser.found);
    EXPECT_EQ(presser.title, QString::fromUtf8("Вопрос"));
    EXPECT_EQ(presser.text, QString::fromUtf8("Стереть ошибки?"));
    EXPECT_EQ(presser.icon, QMessageBox::Question);
    EXPECT_EQ(presser.modality, Qt::ApplicationModal);
    EXPECT_EQ(presser.buttons, QMessageBox::Yes | QMessageBox::No);
}

TEST_F(MsgBoxTest, QtBoxForAWorkerRunsOnTheUiThread) {
    BoxPresser presser(QMessageBox::Cancel);
    std::atomic<bool> done{false};
    plat::MsgAnswer answer = plat::MsgAnswer::Ok;
    std::thread t([&] {
        answer = plat::MessageBox("Внимание", "Связь потеряна", plat::MsgIcon::Exclamation,
                                  plat::MsgButtons::OkCancel);
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    EXPECT_EQ(answer, plat::MsgAnswer::Cancel);
    ASSERT_TRUE(presser.found);
    EXPECT_EQ(presser.text, QString::fromUtf8("Связь потеряна"));
    EXPECT_EQ(presser.icon, QMessageBox::Warning);
}

TEST_F(MsgBoxTest, StoppedWorkerGetsCancelWithoutABox) {
    plat::StopToken stop;
    stop.Request();
    plat::MsgAnswer answer = plat::MsgAnswer::Ok;
    std::thread t([&] {
        answer = plat::MessageBox("x", "y", plat::MsgIcon::Stop, plat::MsgButtons::Ok, &stop);
    });
    t.join();   // returns without the UI thread's help
    EXPECT_EQ(answer, plat::MsgAnswer::Cancel);
    BoxPresser presser(QMessageBox::Ok);   // closes a box that should not be there
    plat::DrainUiQueue();
    QApplication::processEvents();
    EXPECT_FALSE(presser.found);
}

// A click as the window system delivers it: a window that a modal box blocks
// does not get it.
void ClickAsTheUser(QWidget* target) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      target->mapTo(top, target->rect().center()));
}

// The shown box (with that text, when one is given), or null.
QMessageBox* ShownBox(const QString& text = {}) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && (text.isEmpty() || box->text() == text))
            return box;
    return nullptr;
}

// The shown box of a worker, once it is up (null after 10 s).
QMessageBox* WaitForBox(const QString& text = {}) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        if (QMessageBox* box = ShownBox(text)) return box;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nullptr;
}

// Runs `fn` on the UI thread once a box with that text is shown (looks every 20 ms
// while the object lives, also inside a modal loop).
class WhenBoxShows {
public:
    WhenBoxShows(const QString& text, std::function<void(QMessageBox*)> fn) : text_(text), fn_(std::move(fn)) {
        poll_.setInterval(20);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (QMessageBox* box = ShownBox(text_)) {
                poll_.stop();
                fn_(box);
            }
        });
        poll_.start();
    }

private:
    QString text_;
    std::function<void(QMessageBox*)> fn_;
    QTimer poll_;
};

bool ProcessUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 10000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A worker that raises one box. Should a test fail with the box still up, the
// box is answered at the end so that the worker ends and can be joined.
class BoxWorker {
public:
    void Start(const std::string& caption, const std::string& text) {
        text_ = QString::fromStdString(text);
        thread_ = std::thread([this, caption, text] { answer = int(plat::MessageBox(caption, text)); });
    }
    ~BoxWorker() {
        if (!thread_.joinable()) return;
        ProcessUntil([this] {
            if (QMessageBox* box = ShownBox(text_); box && answer == -1) box->done(QMessageBox::Ok);
            return answer != -1;
        });
        thread_.join();
    }
    bool Started() const { return thread_.joinable(); }

    std::atomic<int> answer{-1};

private:
    QString text_;
    std::thread thread_;
};

// A worker's box stays in front but leaves the program's windows usable while
// the worker waits for its answer; a modal dialog open at the time does not
// block it.
TEST_F(MsgBoxTest, AWorkersBoxLeavesTheWindowsUsable) {
    enum Dialog { None, Before, After };
    for (const Dialog when : {None, Before, After}) {
        const bool underDialog = when != None;
        SCOPED_TRACE(when == None ? "no dialog" : when == Before ? "a modal dialog open" : "a modal dialog opened later");
        QWidget window;
        auto* stopButton = new QPushButton(QStringLiteral("Закончить"), &window);
        int clicks = 0;
        QObject::connect(stopButton, &QPushButton::clicked, [&] { ++clicks; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        std::unique_ptr<QDialog> dialog;
        const auto openDialog = [&] {
            dialog = std::make_unique<QDialog>();
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
            return QTest::qWaitForWindowExposed(dialog.get());
        };
        if (when == Before) {
            ASSERT_TRUE(openDialog());
        }
        BoxWorker worker;
        worker.Start("ОШИБКА (011)", "Связь");
        QMessageBox* box = WaitForBox();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        if (when == After) {
            ASSERT_TRUE(openDialog());
        }
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
        if (!underDialog) {
            ClickAsTheUser(stopButton);
            EXPECT_EQ(clicks, 1);
        }
        EXPECT_EQ(worker.answer, -1);   // the worker still waits
        ClickAsTheUser(box->button(QMessageBox::Ok));
        EXPECT_TRUE(ProcessUntil([&] { return worker.answer != -1; }));
        EXPECT_EQ(worker.answer, int(plat::MsgAnswer::Ok));
    }
}

// A worker's box ends only by its answer (or a stop): whatever the UI thread
// runs while it is up and frees afterwards does not take it along, and the
// worker does not come back before somebody answers.
TEST_F(MsgBoxTest, AWorkersBoxLivesUntilItIsAnswered) {
    const QString workerText = QStringLiteral(" Нет ответа адаптера");
    struct Case {
        const char* name;
        // Runs on the UI thread; `raise` starts the worker, `underIt` is
        // called once the worker's box is up and ends what runs.
        std::function<void(const std::function<void()>& raise, const std::function<void()>& underIt)> run;
    };
    const Case cases[] = {
        {"a modal dialog run and freed while the box is up",
         [&](const auto& raise, const auto& underIt) {
             auto* dialog = new QDialog;
             dialog->setAttribute(Qt::WA_DeleteOnClose);
             QPointer<QDialog> watch = dialog;
             WhenBoxShows closing(workerText, [&](QMessageBox*) {
                 underIt();
                 dialog->reject();
             });
             QTimer::singleShot(0, raise);
             dialog->exec();
             EXPECT_FALSE(watch);   // freed as it closed
         }},
        {"a box of the UI thread answered under it",
         [&](const auto& raise, const auto& underIt) {
             WhenBoxShows answering(workerText, [&](QMessageBox*) {
                 underIt();
                 QMessageBox* uiBox = ShownBox(QStringLiteral("Стереть ошибки?"));
                 ASSERT_NE(uiBox, nullptr);
                 ClickAsTheUser(uiBox->button(QMessageBox::Yes));
             });
             QTimer::singleShot(0, raise);
             EXPECT_EQ(plat::MessageBox("Вопрос", "Стереть ошибки?", plat::MsgIcon::Question, plat::MsgButtons::YesNo),
                       plat::MsgAnswer::Yes);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxWorker worker;
        QPointer<QMessageBox> box;
        c.run([&] { worker.Start("ОШИБКА (021)", workerText.toStdString()); }, [&] { box = ShownBox(workerText); });
        ASSERT_TRUE(worker.Started());
        QApplication::processEvents();
        plat::DrainUiQueue();
        if (!box) {
            ADD_FAILURE() << "the box went with what ran under it";
            continue;
        }
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(worker.answer, -1);   // nobody answered yet
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        ClickAsTheUser(box->button(QMessageBox::Ok));
        EXPECT_TRUE(ProcessUntil([&] { return worker.answer != -1; }));
        EXPECT_EQ(worker.answer, int(plat::MsgAnswer::Ok));
    }
}

// A box has a title and a close button only; one that a window manager
// minimised anyway comes back while its worker waits.
TEST_F(MsgBoxTest, ABoxHasATitleAndACloseButtonAndCannotBeMinimised) {
    const auto checkFlags = [](const QMessageBox* box) {
        const Qt::WindowFlags f = box->windowFlags();
        EXPECT_TRUE(f & Qt::WindowTitleHint);
        EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(f & Qt::CustomizeWindowHint);   // only the hints asked for
        EXPECT_FALSE(f & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));
    };
    {
        SCOPED_TRACE("a box of the UI thread");
        WhenBoxShows look(QStringLiteral("ui"), [&](QMessageBox* box) {
            checkFlags(box);
            box->button(QMessageBox::Ok)->click();
        });
        plat::MessageBox("c", "ui");
    }
    SCOPED_TRACE("a worker's box");
    BoxWorker worker;
    worker.Start("ОШИБКА (011)", "worker");
    QPointer<QMessageBox> box = WaitForBox(QStringLiteral("worker"));
    ASSERT_TRUE(box);
    checkFlags(box);
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
    box->showMinimized();
    EXPECT_TRUE(ProcessUntil([&] { return box && box->isVisible() && !box->isMinimized(); }));
    EXPECT_EQ(worker.answer, -1);
    ClickAsTheUser(box->button(QMessageBox::Ok));
    EXPECT_TRUE(ProcessUntil([&] { return worker.answer != -1; }));
}

TEST_F(MsgBoxTest, AStopEndsTheWorkersWaitAndTakesTheBoxAway) {
    plat::StopToken stop;
    std::atomic<bool> done{false};
    plat::MsgAnswer answer = plat::MsgAnswer::Ok;
    std::thread t([&] {
        answer = plat::MessageBox("ОШИБКА (021)", "Нет ответа", plat::MsgIcon::Stop, plat::MsgButtons::Ok, &stop);
        done = true;
    });
    QPointer<QMessageBox> box = WaitForBox();
    ASSERT_TRUE(box);
    stop.Request();
    EXPECT_TRUE(ProcessUntil([&] { return done && !box; }));
    t.join();
    EXPECT_EQ(answer, plat::MsgAnswer::Cancel);
}

}  // namespace
