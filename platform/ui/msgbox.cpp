#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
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

// What a worker's box and the worker waiting for it share.
struct WorkerBoxState {
    explicit WorkerBoxState(MsgAnswer a) : answer(a) {}
    Event answered{true, false};
    MsgAnswer answer;               // written on the UI thread before answered is set
    QPointer<QMessageBox> box;      // used on the UI thread only
};

// The box of a worker stays in front of the program's windows but leaves them
// usable: a user can stop or close what raised it while it is up. The worker
// waits for its answer; a stop request ends the wait and takes the box away.
MsgAnswer WorkerBox(const std::string& caption, const std::string& text, MsgIcon icon, MsgButtons buttons,
                    const StopToken* stop) {
    auto state = std::make_shared<WorkerBoxState>(Dismissed(buttons));
    const auto show = [state, caption, text, icon, buttons] {
        // Above a modal dialog that is open now, so that the dialog does not block it.
        auto* box = new QMessageBox(ToQt(icon), QString::fromUtf8(caption), QString::fromUtf8(text),
                                    ToQt(buttons), QApplication::activeModalWidget());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
        QObject::connect(box, &QDialog::finished, [state, buttons](int result) {
            if (state->answered.IsSet()) return;
            state->answer = FromQt(result, buttons);
            state->answered.Set();
        });
        // Gone without an answer (its parent dialog went): the answer of closing it.
        QObject::connect(box, &QObject::destroyed, [state] { state->answered.Set(); });
        state->box = box;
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
        QMessageBox box(ToQt(icon), QString::fromUtf8(caption), QString::fromUtf8(text), ToQt(buttons));
        box.setWindowModality(Qt::ApplicationModal);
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
