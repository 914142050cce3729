#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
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

// The shown box of a worker, once it is up (null after 10 s).
QMessageBox* WaitForBox() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return nullptr;
}

bool ProcessUntil(const std::function<bool()>& cond) {
    QElapsedTimer clock;
    clock.start();
    while (!cond()) {
        if (clock.elapsed() > 10000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A worker's box stays in front but leaves the program's windows usable while
// the worker waits for its answer; a modal dialog open at the time does not
// block it.
TEST_F(MsgBoxTest, AWorkersBoxLeavesTheWindowsUsable) {
    for (const bool underDialog : {false, true}) {
        SCOPED_TRACE(underDialog ? "a modal dialog open" : "no dialog");
        QWidget window;
        auto* stopButton = new QPushButton(QStringLiteral("Закончить"), &window);
        int clicks = 0;
        QObject::connect(stopButton, &QPushButton::clicked, [&] { ++clicks; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        std::unique_ptr<QDialog> dialog;
        if (underDialog) {
            dialog = std::make_unique<QDialog>();
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        }
        std::atomic<int> answer{-1};
        std::thread t([&] { answer = int(plat::MessageBox("ОШИБКА (011)", "Связь", plat::MsgIcon::Stop)); });
        QMessageBox* box = WaitForBox();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
        if (!underDialog) {
            ClickAsTheUser(stopButton);
            EXPECT_EQ(clicks, 1);
        }
        EXPECT_EQ(answer, -1);   // the worker still waits
        ClickAsTheUser(box->button(QMessageBox::Ok));
        EXPECT_TRUE(ProcessUntil([&] { return answer != -1; }));
        t.join();
        EXPECT_EQ(answer, int(plat::MsgAnswer::Ok));
    }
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
