// What the window tests of the diagnosis windows share: the link settings for
// the simulated adapter on COM4, waits on the user-interface thread, texts.
#pragma once

#include <QString>
#include <QTest>
#include <functional>
#include <string>

#include "karvel/shell/linkstate.h"

namespace karveltest {

// COM4, P3 5 ms and the request interval given (ms).
inline karvel::OptionControls SimLinkOptions(int requestInterval = 100) {
    karvel::OptionControls opt;
    opt.portIndex = 3;
    opt.portText = "COM4";
    opt.p3Pos = 5;
    opt.p3Text = "5";
    opt.requestIntervalPos = requestInterval;
    opt.requestIntervalText = std::to_string(requestInterval);
    return opt;
}

inline std::string Text(const QString& s) {
    return s.toStdString();
}

// Runs the event loop until cond holds or ms passed; returns cond.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 8000) {
    return QTest::qWaitFor(cond, ms);
}

}  // namespace karveltest
