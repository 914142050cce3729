#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <mutex>

namespace plat {
namespace {

std::mutex gHandlerMx;
MessageHandler gHandler;

QMessageBox::Icon ToQt(MsgIcon icon) {
    switch (icon) {
    case MsgIcon::Stop: return QMessageBox::Critical;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Exclamation: return QMessageBox::Warning;
    case MsgIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ToQt(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::Ok: return QMessageBox::Ok;
    case MsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MsgButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// The answer when the box was closed without a button (or could not be shown).
MsgAnswer Dismissed(MsgButtons buttons) {
    switch (buttons) {
    case MsgButtons::Ok: return MsgAnswer::Ok;
    case MsgButtons::OkCancel: return MsgAnswer::Cancel;
    case MsgButtons::YesNo: return MsgAnswer::No;
    case MsgButtons::YesNoCancel: return MsgAnswer::Cancel;
    }
    return MsgAnswer::Cancel;
}

MsgAnswer FromQt(int result, MsgButtons buttons) {
    switch (result) {
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    default: return Dismissed(buttons);
    }
}

// A message box as the system shows one: a title bar with a close button and
// nothing else (no window menu, no minimise or maximise button). A window
// manager that offers to minimise it anyway gets it back at once: a box never
// leaves the screen while someone waits for its answer.
class Box : public QMessageBox {
public:
    Box(MsgIcon icon, const std::string& caption, const std::string& text, MsgButtons buttons)
        : QMessageBox(ToQt(icon), QString::fromUtf8(caption), QString::fromUtf8(text), ToQt(buttons)) {}

    // Setting the modality gives a message box the frame of a plain dialog
    // again: the frame follows it.
    void SetModality(Qt::WindowModality modality) {
        setWindowModality(modality);
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    }

protected:
    void changeEvent(QEvent* e) override {
        QMessageBox::changeEvent(e);
        if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
            QTimer::singleShot(0, this, [this] {
                setWindowState(windowState() & ~Qt::WindowMinimized);
                show();
                raise();
                activateWindow();
            });
    }
};

// The box of a worker belongs to no window: no dialog that closes takes it
// along. It stays in front of the program's windows but leaves them usable, and
// a modal dialog does not block it: whenever one would, the box is made the
// dialog's transient window, which modality lets through.
class WorkerBoxWidget : public Box {
public:
    using Box::Box;

    void FollowModalWindow() {
        QWindow* modal = QGuiApplication::modalWindow();
        QWindow* self = windowHandle();
        if (!modal || !self || modal == self || self->isAncestorOf(modal, QWindow::IncludeTransients)) return;
        self->setTransientParent(modal);
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowBlocked) FollowModalWindow();
        return Box::event(e);
    }
};

// What a worker's box and the worker waiting for it share.
struct WorkerBoxState {
    explicit WorkerBoxState(MsgAnswer a) : answer(a) {}
    Event answered{true, false};
    MsgAnswer answer;               // written on the UI thread before answered is set
    QPointer<QMessageBox> box;      // used on the UI thread only
};

// The worker waits for the answer of its box; a stop request ends the wait and
// takes the box away.
MsgAnswer WorkerBox(const std::string& caption, const std::string& text, MsgIcon icon, MsgButtons buttons,
                    const StopToken* stop) {
    auto state = std::make_shared<WorkerBoxState>(Dismissed(buttons));
    const auto show = [state, caption, text, icon, buttons] {
        auto* box = new WorkerBoxWidget(icon, caption, text, buttons);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->SetModality(Qt::NonModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        QObject::connect(box, &QDialog::finished, [state, buttons](int result) {
            if (state->answered.IsSet()) return;
            state->answer = FromQt(result, buttons);
            state->answered.Set();
        });
        // Gone without an answer (the program ends): the answer of closing it.
        QObject::connect(box, &QObject::destroyed, [state] { state->answered.Set(); });
        state->box = box;
        box->winId();
        box->FollowModalWindow();
        box->show();
        box->raise();
        box->activateWindow();
    };
    if (!RunOnUi(show, stop)) return MsgAnswer::Cancel;
    if (state->answered.Wait(kInfinite, stop) != WaitResult::Signaled) {
        PostToUi([state] {
            if (!state->box) return;
            state->box->hide();
            state->box->deleteLater();
        });
        return MsgAnswer::Cancel;
    }
    return state->answer;
}

}  // namespace

MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgIcon icon,
                     MsgButtons buttons, const StopToken* stop) {
    MessageHandler handler;
    {
        std::lock_guard<std::mutex> lock(gHandlerMx);
        handler = gHandler;
    }
    if (handler) return handler(caption, text, icon, buttons);

    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // No window system to show it on: keep the message, give the safe answer.
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return Dismissed(buttons);
    }

    if (IsUiThread()) {
        // From a window's own step: modal, and the step goes on with the answer.
        Box box(icon, caption, text, buttons);
        box.SetModality(Qt::ApplicationModal);
        KeepAboveOwnWindows(&box);
        return FromQt(box.exec(), buttons);
    }
    return WorkerBox(caption, text, icon, buttons, stop);
}

void KeepAboveOwnWindows(QWidget* dialog) {
    if (!dialog) return;
    bool onTop = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != dialog && w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) onTop = true;
    if (bool(dialog->windowFlags() & Qt::WindowStaysOnTopHint) != onTop)
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

void SetMessageHandler(MessageHandler h) {
    std::lock_guard<std::mutex> lock(gHandlerMx);
    gHandler = std::move(h);
}

}  // namespace plat
