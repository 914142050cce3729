// Reads the modal dialog that a call shows: the texts of its visible push
// buttons, taken as soon as it is open, after which it is cancelled.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace testsupport {

// `open` shows a modal dialog and returns once it is closed.
inline QStringList ModalDialogButtons(const std::function<void()>& open) {
    QStringList texts;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        for (const QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->isVisible()) texts << b->text();
        dialog->reject();
    });
    poll.start();
    open();
    return texts;
}

}  // namespace testsupport
