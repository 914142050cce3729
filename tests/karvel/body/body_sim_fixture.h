// What the window tests of the body-electronics units share: a program folder
// with recorded message boxes and a save dialog that answers at once, the
// simulated adapter on COM4 with a unit script, the frames it received, and
// the diagnosis log read back.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace bodytest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Shared {
    fs::path folder;
    karveltest::BoxRecorder boxes;
    std::mutex mx;
    std::string saveTarget;
};
inline Shared*& Env() {
    static Shared* s = nullptr;
    return s;
}

class Environment : public ::testing::Environment {
public:
    explicit Environment(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        Shared* s = Env() = new Shared;
        s->folder = karveltest::NewProgramFolder(prefix_, {"INI", "LOG", "comports"});
        karvel::SetProgramFolder(s->folder.string());
        plat::SetDecimalSeparator(',');
        s->boxes.Install();
        karvel::SetSaveFileChooser([](const std::string&, const std::string&, const std::string&, const std::string&) {
            std::lock_guard<std::mutex> g(Env()->mx);
            return Env()->saveTarget;
        });
        setenv("COMPORT_DIR", (s->folder / "comports").c_str(), 1);
    }
    void TearDown() override {
        plat::SetMessageHandler({});
        karvel::SetSaveFileChooser({});
        plat::SetDecimalSeparator(0);
        unsetenv("COMPORT_DIR");
        fs::remove_all(Env()->folder);
        delete Env();
        Env() = nullptr;
    }

private:
    std::string prefix_;
};

// A frame as it goes on the line: [80 + n][to][from][data][sum].
inline Bytes Frame(uint8_t to, uint8_t from, const Bytes& data) {
    Bytes f = {uint8_t(0x80 + data.size()), to, from};
    for (uint8_t b : data) f.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

// Bytes as the log writes them: two lower-case digits and a blank each.
inline std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
        s += ' ';
    }
    return s;
}

class UnitSim : public ::testing::Test {
protected:
    // The unit at address, answering by the script file, paced to interval ms.
    void StartSim(const std::string& script, uint8_t address, int interval = 50) {
        address_ = address;
        karvel::SetProgramFolder(Env()->folder.string());
        karvel::Options().Set(karveltest::SimLinkOptions(interval));
        karvel::COMPort.WakeupOffset = 0;
        Env()->boxes.Clear();
        SetSaveTarget("");
        sim_ = std::make_unique<kline::KLineSim>();
        sim_->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/" + script);
        sim_->MapAs((Env()->folder / "comports").string(), "COM4");
    }
    void StopSim() { sim_.reset(); }

    static void SetSaveTarget(const std::string& path) {
        std::lock_guard<std::mutex> g(Env()->mx);
        Env()->saveTarget = path;
    }
    static std::vector<karveltest::Box> Boxes() { return Env()->boxes.Get(); }
    static fs::path Folder() { return Env()->folder; }

    // The data of the frames to the unit, in the order they came.
    std::vector<Bytes> Requests() const {
        std::vector<Bytes> out;
        for (const auto& a : sim_->Received())
            if (a.kind == kline::Arrival::Kind::Frame && a.bytes.size() >= 4 && a.bytes[1] == address_)
                out.emplace_back(a.bytes.begin() + 3, a.bytes.end() - 1);
        return out;
    }
    int Count(const Bytes& data) const {
        const auto r = Requests();
        return int(std::count(r.begin(), r.end(), data));
    }
    // Whether the requests hold cycle, request for request, twice in a row.
    bool RepeatsCycle(const std::vector<Bytes>& cycle, size_t from = 0) const {
        const auto r = Requests();
        const size_t n = cycle.size();
        for (size_t at = from; at + 2 * n <= r.size(); ++at) {
            bool all = true;
            for (size_t k = 0; k < 2 * n && all; ++k) all = r[at + k] == cycle[k % n];
            if (all) return true;
        }
        return false;
    }
    // Index of the first request from `from` on that equals data; -1 for none.
    int Find(const Bytes& data, size_t from = 0) const {
        const auto r = Requests();
        for (size_t i = from; i < r.size(); ++i)
            if (r[i] == data) return int(i);
        return -1;
    }
    bool WaitCount(const Bytes& data, int n, int ms = 8000) const {
        return karveltest::WaitFor([&] { return Count(data) >= n; }, ms);
    }

    // The log as text: every line end CR LF, the bytes CP1251.
    static std::string LogText(const std::string& name) {
        const std::string bytes = karveltest::ReadFileText(Folder() / "LOG" / name);
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n') {
                EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
            }
        return plat::Cp1251ToUtf8(bytes);
    }
    // The log with what varies from run to run (the wake-up timing, the
    // exchange times) replaced by W and N.
    static std::string Normalised(const std::string& log) {
        std::string s = std::regex_replace(log, std::regex("WakeUp: [^\t]*\t"), "WakeUp: W\t");
        return std::regex_replace(s, std::regex("Время обмена: [0-9]+"), "Время обмена: N");
    }
    // One exchange as the log holds it: request, answer (and its text) and time.
    std::string Exchange(const Bytes& request, const Bytes& answer, const std::string& text = "") const {
        return "Запрос:\t" + Hex(Frame(address_, 0xF1, request)) + "\r\nОтвет:\t" + Hex(Frame(0xF1, address_, answer)) +
               (text.empty() ? "" : "\t" + text) + "\r\nВремя обмена: N\r\n";
    }

    std::unique_ptr<kline::KLineSim> sim_;
    uint8_t address_ = 0;
};

}  // namespace bodytest
