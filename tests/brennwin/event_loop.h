// The program's own event loop in a test: it runs until the program ends, as main() runs it.
#pragma once

#include <QApplication>
#include <QTimer>

namespace brenntest {

// Runs the application's event loop until the program's last window has closed; its exit
// code, or 99 when the program had not ended within limitMs.
inline int RunUntilTheProgramEnds(int limitMs)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(limitMs);
    return QApplication::exec();
}

}  // namespace brenntest
