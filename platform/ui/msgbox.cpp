#include "platform/ui/msgbox.h"

#include <QApplication>
#include <QMessageBox>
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

    // The step owns what it uses, so it stays valid even if it outlives this call.
    auto answer = std::make_shared<MsgAnswer>(Dismissed(buttons));
    const auto step = [answer, caption, text, icon, buttons] {
        QMessageBox box(ToQt(icon), QString::fromUtf8(caption), QString::fromUtf8(text),
                        ToQt(buttons));
        box.setWindowModality(Qt::ApplicationModal);
        KeepAboveOwnWindows(&box);
        *answer = FromQt(box.exec(), buttons);
    };
    if (!RunOnUi(step, stop)) return MsgAnswer::Cancel;
    return *answer;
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
