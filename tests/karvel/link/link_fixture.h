// Shared set-up of the link tests: settings, a recorded message service, a
// temporary program folder with its log, and one request/answer round.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/WrRdThread.h"
#include "karvel/shell/linkstate.h"
#include "platform/serial/fake_port.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "tests/karvel/test_support.h"

namespace linktest {

using karveltest::BoxRecorder;
using karveltest::ReadFileText;

// Test base that gives each link test fresh settings, cleared link state, recorded message boxes
// and its own temporary folder, all undone in TearDown.
class LinkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetDecimalSeparator('.');
        char tmpl[] = "/tmp/karvel-link-XXXXXX";
        // mkdtemp fills in the X's of tmpl in place and creates the folder; the slash added next
        // lets file names be appended directly, as OpenLog does.
        folder_ = mkdtemp(tmpl);
        folder_ += "/";
        karvel::SetProgramFolder(folder_);
        karvel::OptionControls opt;
        opt.portIndex = 4;
        opt.portText = "COM4";
        opt.p3Pos = 5;
        opt.p3Text = "5";
        karvel::Options().Set(opt);
        // Events and the connection fields below are cleared so one test's state never carries
        // into the next.
        karvel::LinkEvents().ResetAll();
        auto& c = karvel::COMPort;
        c.Connected = 0;
        c.AdapterSearch = 0;
        c.WakeupOffset = 0;
        boxes_.Install();
    }
    void TearDown() override {
        // Port and log are closed before the folder holding the log is removed.
        karvel::COMPort.CloseCOMPort();
        karvel::LogFile().Close();
        plat::SetMessageHandler(nullptr);
        plat::SetSerialFactory(nullptr);
        plat::SetDecimalSeparator(0);
        std::string cmd = "rm -rf '" + folder_ + "'";
        (void)std::system(cmd.c_str());
    }

    // Read-modify-write, so settings made in SetUp stay unless f changes them.
    void SetOption(void (*f)(karvel::OptionControls&)) {
        auto opt = karvel::Options().Get();
        f(opt);
        karvel::Options().Set(opt);
    }

    std::string OpenLog() {
        const std::string path = folder_ + "ECU.log";
        // EXPECT rather than ASSERT: a failed create marks the test failed but the path is still
        // returned.
        EXPECT_TRUE(karvel::LogFile().Create(path));
        return path;
    }

    // One request along the exchange protocol; false when the port thread did
    // not report within the time limit.
    bool Exchange(uint8_t target, std::vector<uint8_t> data) {
        auto& c = karvel::COMPort;
        auto& ev = karvel::LinkEvents();
        c.PurgeQueues();
        // The request area is zeroed over 25 bytes, so data must not exceed 25 bytes.
        std::memset(c.RequestData, 0, 25);
        std::memcpy(c.RequestData, data.data(), data.size());
        c.SendRequest(target, 0, static_cast<int>(data.size()));
        if (ev.EvAnswerReady.Wait(5000) != plat::WaitResult::Signaled) return false;
        // Handing the answer back lets the port thread finish; success then needs both the idle
        // and taken events within another 5000 ms.
        ev.EvAnswerTaken.Set();
        return plat::WaitAll({&ev.EvLinkIdle, &ev.EvAnswerTaken}, 5000) ==
               plat::WaitResult::Signaled;
    }

    std::vector<uint8_t> Answer() const {
        const auto& c = karvel::COMPort;
        return std::vector<uint8_t>(c.AnswerBuffer, c.AnswerBuffer + c.AnswerLength);
    }

    std::string folder_;
    BoxRecorder boxes_;
};

// Frame helpers.
inline std::vector<uint8_t> Frame(uint8_t source, std::vector<uint8_t> data) {
    // Length byte is 0x80 plus data size; for source 0x12 and data {0x10,0x20} the frame is 82 F1
    // 12 10 20 B5.
    std::vector<uint8_t> f{static_cast<uint8_t>(0x80 + data.size()), 0xF1, source};
    f.insert(f.end(), data.begin(), data.end());
    uint8_t sum = 0;
    // Checksum is the byte sum modulo 256 of every byte before it.
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    return f;
}

inline std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace linktest
