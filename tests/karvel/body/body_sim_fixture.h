// What the window tests of the body-electronics units share: the simulated
// adapter on COM4 with a unit script (in the program folder of
// karveltest::UnitWindowEnvironment), the frames it received, and the diagnosis log
// read back.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "platform/text/cp1251.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/kline/kline_sim.h"

namespace bodytest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using karveltest::Frame;
using karveltest::LogHex;

inline karveltest::UnitWindowEnvironment& Env() { return karveltest::UnitWindowEnvironment::Get(); }

class UnitSim : public ::testing::Test {
protected:
    // The unit at address, answering by the script file, paced to interval ms.
    void StartSim(const std::string& script, uint8_t address, int interval = 50) {
        address_ = address;
        sim_ = karveltest::StartUnitTest(interval, false);
        sim_->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/" + script);
    }
    void StopSim() { sim_.reset(); }

    static void SetSaveTarget(const std::string& path) { Env().SetSaveTarget(path); }
    static std::vector<karveltest::Box> Boxes() { return Env().Boxes().Get(); }
    static fs::path Folder() { return Env().Folder(); }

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
        return "Запрос:\t" + LogHex(Frame(address_, 0xF1, request)) + "\r\nОтвет:\t" +
               LogHex(Frame(0xF1, address_, answer)) + (text.empty() ? "" : "\t" + text) + "\r\nВремя обмена: N\r\n";
    }

    std::unique_ptr<kline::KLineSim> sim_;
    uint8_t address_ = 0;
};

}  // namespace bodytest
