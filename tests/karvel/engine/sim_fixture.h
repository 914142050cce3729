// What the window tests of the diagnosis windows share: the link settings for
// the simulated adapter on COM4, waits on the user-interface thread, texts.
#pragma once

#include <QString>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "karvel/shell/linkstate.h"
#include "tests/support/kline/kline_sim.h"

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

// The frames the simulated adapter got, in order.
inline std::vector<std::vector<uint8_t>> SimFrames(const kline::KLineSim& sim) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& a : sim.Received())
        if (a.kind == kline::Arrival::Kind::Frame) out.push_back(a.bytes);
    return out;
}

// The frames to target whose data begin with data.
inline int CountFrames(const kline::KLineSim& sim, uint8_t target, const std::vector<uint8_t>& data) {
    int n = 0;
    for (const auto& f : SimFrames(sim))
        if (f.size() >= data.size() + 4 && f[1] == target && std::equal(data.begin(), data.end(), f.begin() + 3))
            ++n;
    return n;
}

// Runs the event loop until cond holds or ms passed; returns cond. By default
// as long as a program with the simulator's link settings tries to connect
// (three attempts of four tries) before it gives up: a busy machine only
// makes the wait longer, it returns as soon as cond holds.
inline bool WaitFor(const std::function<bool()>& cond, int ms = 60000) {
    return QTest::qWaitFor(cond, ms);
}

}  // namespace karveltest
