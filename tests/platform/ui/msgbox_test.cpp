#include "platform/ui/msgbox.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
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

}  // namespace
