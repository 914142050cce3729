// A noisy K-line under a unit window: stray bytes of every kind at every
// place of an exchange, and answers that come after the tester gave up on
// them, against the АПС6 window on an in-process port whose unit answers by
// its script. Each row checks what the window shows, what its log says, and
// when each request was written after the one before.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "karvel/modules/aps6form.h"
#include "karvel/shell/Comportfunc.h"
#include "platform/serial/fake_port.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/modules/immo_fixture.h"
#include "tests/karvel/test_support.h"

using karvel::TAPS6;
using karveltest::Text;

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const auto* const gEnv = ::testing::AddGlobalTestEnvironment(new karveltest::UnitWindowEnvironment("karvel_noise_"));

constexpr uint8_t kImmo = 0xC0;
constexpr int kInterval = 20;
// Loose: far more than a busy machine holds a thread up, far less than the
// stall of a wait that every stray byte starts again.
constexpr int64_t kSlackMs = 1500;
constexpr int kExchangeLimitMs = 1000;

const Bytes kKeys = {0x21, 0x55};     // the keys learnt: asked once, with the identification
const Bytes kFlags = {0x21, 0x23};    // the status flags: every cycle
const Bytes kFaults = {0x18, 0x00};   // the faults: every cycle

enum class Place { AheadOfEcho, InsideEcho, AheadOfAnswer, BehindAnswer, BetweenExchanges };

struct Row {
    std::string name;
    Bytes stray;           // stray bytes that come together (none for a late answer)
    Place place;
    bool trickle = false;  // at the place in every exchange, and every 250 ms besides
    Bytes disturbed;       // the request whose first exchange gets them
    bool late = false;     // its answer comes with the next frame, at the place
};

std::string Hex(const Bytes& b) {
    return karveltest::LogHex(b);
}

// The АПС6 immobilizer of aps6.txt behind an adapter on an in-process port,
// with the stray bytes and the late answer of a row.
class NoisyUnit {
public:
    NoisyUnit() {
        adapter_.Line = [this](plat::FakePort& p, const Bytes& w, const Bytes& echo, const Bytes& answer) {
            OnFrame(p, w, echo, answer);
        };
        adapter_.Port().SetOnRead([this](plat::FakePort& p, const Bytes& got) { OnRead(p, got); });
    }
    ~NoisyUnit() {
        StopTrickle();
        plat::SetSerialFactory(nullptr);
    }
    void Start(const Row& row) {
        std::lock_guard<std::mutex> g(mx_);
        row_ = row;
        disturbed_ = false;
        held_.clear();
        between_.clear();
        exchanges_.clear();
        late_.clear();
        adapter_.Port().ClearCalls();
        if (row.trickle) {
            trickling_ = true;
            trickle_ = std::thread([this, bytes = row.stray] {
                while (trickling_) {
                    plat::SleepMs(250);
                    adapter_.Port().Feed(bytes);
                }
            });
        }
    }
    void StopTrickle() {
        trickling_ = false;
        if (trickle_.joinable()) trickle_.join();
    }
    // Each frame written after the start frame and when.
    std::vector<std::pair<int64_t, Bytes>> Written() {
        std::vector<std::pair<int64_t, Bytes>> out;
        bool started = false;
        for (const auto& c : adapter_.Port().Calls()) {
            if (c.op != "write" || c.data.size() < 5) continue;
            if (started) out.emplace_back(c.tNs, Bytes(c.data.begin() + 3, c.data.end() - 1));
            started = started || c.data[3] == 0x81;
        }
        return out;
    }
    // The frames written after the first that the row disturbed.
    int WrittenAfterTheDisturbed() {
        const auto w = Written();
        for (size_t i = 0; i < w.size(); ++i)
            if (w[i].second == row_.disturbed) return int(w.size() - i - 1);
        return 0;
    }
    // The requests (frames) the unit answered in time, with their answers.
    std::vector<std::pair<Bytes, Bytes>> Exchanges() const {
        std::lock_guard<std::mutex> g(mx_);
        return exchanges_;
    }
    // The answers that came after the tester had given up on them.
    std::vector<Bytes> LateAnswers() const {
        std::lock_guard<std::mutex> g(mx_);
        return late_;
    }

private:
    void OnFrame(plat::FakePort& p, const Bytes& w, const Bytes& echo, Bytes answer) {
        std::lock_guard<std::mutex> g(mx_);
        const Bytes data(w.begin() + 3, w.end() - 1);
        const bool first = data == row_.disturbed && !disturbed_;
        disturbed_ = disturbed_ || first;
        const Bytes stray = row_.trickle || first ? row_.stray : Bytes{};
        // The answer held from the frame before goes out with this frame.
        Bytes late;
        late.swap(held_);
        if (!late.empty()) late_.push_back(late);
        if (row_.late && first) {
            held_ = answer;
            answer.clear();
        }
        auto cat = [](std::initializer_list<Bytes> parts) {
            Bytes out;
            for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
            return out;
        };
        switch (row_.place) {
        case Place::AheadOfEcho:
            p.Feed(cat({stray, late, echo}));
            p.Feed(answer, 5);
            break;
        case Place::InsideEcho:
            if (!stray.empty()) {
                // On the line inside the frame: the unit got it spoilt and keeps silent.
                p.Feed(cat({Bytes(echo.begin(), echo.begin() + 2), stray, Bytes(echo.begin() + 2, echo.end())}));
                answer.clear();
            } else {
                p.Feed(echo);
                p.Feed(answer, 5);
            }
            break;
        case Place::AheadOfAnswer:
            // Well before the answer: read on their own first.
            p.Feed(echo);
            p.Feed(cat({late, stray}), 2);
            p.Feed(answer, stray.empty() && late.empty() ? 5 : 60);
            break;
        case Place::BehindAnswer:
            p.Feed(echo);
            p.Feed(cat({answer, late, stray}), 5);
            break;
        case Place::BetweenExchanges:
            p.Feed(echo);
            p.Feed(answer, 5);
            between_ = stray;
            lastAnswer_ = answer;
            break;
        }
        if (!answer.empty()) exchanges_.emplace_back(w, answer);
    }
    // Once the answer was read, the stray bytes between this exchange and the next.
    void OnRead(plat::FakePort& p, const Bytes& got) {
        std::lock_guard<std::mutex> g(mx_);
        if (between_.empty() || got.size() < lastAnswer_.size() ||
            !std::equal(lastAnswer_.begin(), lastAnswer_.end(), got.end() - long(lastAnswer_.size())))
            return;
        p.Feed(between_, 3);
        between_.clear();
    }

    immotest::FakeAdapter adapter_{std::string(KLINE_SCRIPTS) + "/aps6.txt"};
    mutable std::mutex mx_;
    Row row_;
    bool disturbed_ = false;
    Bytes held_, between_, lastAnswer_;
    std::vector<std::pair<Bytes, Bytes>> exchanges_;
    std::vector<Bytes> late_;
    std::atomic<bool> trickling_{false};
    std::thread trickle_;
};

// The rows: stray bytes below 0x80, of 0x80-0xBF (a frame's format byte) and
// above 0xBF; one, several together, and a steady trickle; ahead of the
// echo (after the frame went out), inside it, between it and the answer,
// right behind the answer (within its poll) and between exchanges. Then a
// unit that answers the faults only after the tester gave up, its answer
// coming with the next frame at each place.
std::vector<Row> Rows() {
    struct Kind {
        const char* name;
        Bytes one, several;
    } kinds[] = {
        {"below 0x80", {0x12}, {0x12, 0x34, 0x56}},
        {"0x80-0xBF", {0x9A}, {0x9A, 0x8B, 0xB3}},
        {"above 0xBF", {0xE7}, {0xE7, 0xC3, 0xFF}},
    };
    struct At {
        const char* name;
        Place place;
    } places[] = {
        {"ahead of the echo", Place::AheadOfEcho},          {"inside the echo", Place::InsideEcho},
        {"between the echo and the answer", Place::AheadOfAnswer}, {"behind the answer", Place::BehindAnswer},
        {"between exchanges", Place::BetweenExchanges},
    };
    std::vector<Row> rows;
    for (const Kind& k : kinds) {
        for (const At& at : places) {
            // A stray byte inside the echo spoils the request: one of every cycle is chosen.
            const Bytes disturbed = at.place == Place::InsideEcho ? kFlags : kKeys;
            const std::string where = std::string(k.name) + ", " + at.name;
            rows.push_back({"one " + where, k.one, at.place, false, disturbed});
            rows.push_back({"several " + where, k.several, at.place, false, disturbed});
            // Inside every echo no unit ever answers.
            if (at.place != Place::InsideEcho) rows.push_back({"a trickle " + where, k.one, at.place, true, disturbed});
        }
    }
    for (const At& at : places) {
        if (at.place == Place::InsideEcho || at.place == Place::BetweenExchanges) continue;
        rows.push_back({std::string("late answer, ") + at.name, {}, at.place, false, kFaults, true});
    }
    return rows;
}

class NoisyLine : public ::testing::Test {
protected:
    void SetUp() override {
        karvel::SetProgramFolder(gEnvFolder().string());
        karvel::OptionControls opt = karveltest::SimLinkOptions(kInterval);
        opt.attemptsText = "1";
        opt.initCycleText = "0";
        karvel::Options().Set(opt);
        karvel::COMPort.WakeupOffset = 0;
        karveltest::UnitWindowEnvironment::Get().Boxes().Clear();
    }
    static fs::path gEnvFolder() { return karveltest::UnitWindowEnvironment::Get().Folder(); }
};

// What the log pairs: each request with the answer logged under it, and the
// answers set aside as late.
struct LogPairs {
    std::vector<std::pair<std::string, std::string>> exchanges;
    std::vector<std::string> late;
    int cut = 0;   // "Ответ блока отсутствует/"
};

LogPairs ReadLog(const fs::path& path) {
    const std::string text = plat::Cp1251ToUtf8(karveltest::ReadFileText(path));
    LogPairs out;
    const std::regex pair("Запрос:\t([0-9a-f ]+)\r\nОтвет:\t([0-9a-f ]+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pair); it != std::sregex_iterator(); ++it)
        out.exchanges.emplace_back((*it)[1], (*it)[2]);
    const std::regex late("Запоздавший ответ:\t([0-9a-f ]+)\r\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), late); it != std::sregex_iterator(); ++it)
        out.late.push_back((*it)[1]);
    for (size_t at = text.find("Ответ блока отсутствует/"); at != std::string::npos;
         at = text.find("Ответ блока отсутствует/", at + 1))
        ++out.cut;
    return out;
}

}  // namespace

TEST_F(NoisyLine, StrayBytesNeverCostAnAnswerNorStopTheExchangesAndNoAnswerIsShownUnderAnother) {
    TAPS6 w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    NoisyUnit unit;
    const std::vector<std::string> identification = {"5A3C",     "Рабочий",  "0001",     "1F2E3D4C", "3",
                                                     "A1B2C3D4", "1F2E3D4C", "5E6F7081", "30373131", "00123456"};
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        karveltest::BoxRecorder& boxes = karveltest::UnitWindowEnvironment::Get().Boxes();
        boxes.Clear();
        unit.Start(row);
        w.activateWindow();
        QTest::keyClick(&w, Qt::Key_F1);
        ASSERT_TRUE(w.DiagnosisRunning());
        // Three cycles after the disturbed exchange; a line that stalls never gets there.
        const bool cycled = karveltest::WaitFor([&] { return unit.WrittenAfterTheDisturbed() >= 9; }, 30000);
        // What the window shows: the unit's identification, its flags, its faults.
        std::vector<std::string> shown;
        for (int r = 0; r < 10; ++r) shown.push_back(Text(w.StringGrid1->Cell(1, r)));
        const int flags = w.StringGrid4->RowCount(), faults = w.StringGrid2->RowCount();
        const std::string flag = Text(w.StringGrid4->Cell(1, 1)), fault = Text(w.StringGrid2->Cell(0, 1));
        QTest::keyClick(&w, Qt::Key_Escape);
        ASSERT_TRUE(karveltest::WaitFor([&] { return !w.DiagnosisRunning(); }, 15000));
        unit.StopTrickle();
        EXPECT_TRUE(cycled) << unit.WrittenAfterTheDisturbed() << " frames after the disturbed one";
        EXPECT_EQ(shown, identification);
        EXPECT_EQ(flags, 2);
        EXPECT_EQ(flag, " Иммобилайзер снят с охраны своим ключом");
        EXPECT_EQ(faults, 5);
        EXPECT_EQ(fault, " 6015");

        // The log: every answer the unit gave in time under its own request,
        // in order; a late answer said to be late, never under another
        // request; no whole answer cut.
        const LogPairs log = ReadLog(gEnvFolder() / "LOG" / "aps6.log");
        std::vector<std::pair<std::string, std::string>> answered;
        for (const auto& [request, answer] : unit.Exchanges())
            if (request[3] != 0x81) answered.emplace_back(Hex(request), Hex(answer));
        EXPECT_EQ(log.exchanges, answered);
        std::vector<std::string> late;
        for (const Bytes& a : unit.LateAnswers()) late.push_back(Hex(a));
        EXPECT_EQ(log.late, late);
        EXPECT_EQ(late.size(), row.late ? 1u : 0u);
        EXPECT_EQ(log.cut, 0);

        // When each request was written: an exchange given up on, or a frame
        // begun behind an answer, holds the next one back by one exchange's
        // time at most; nothing else does.
        const bool waits = row.late || row.trickle || (!row.stray.empty() && row.stray.back() >= 0x80 &&
                                                       row.stray.back() <= 0xBF && row.place == Place::BehindAnswer);
        const int64_t allowedMs = (waits ? kExchangeLimitMs : 0) + kInterval + kSlackMs;
        const auto written = unit.Written();
        int64_t longest = 0;
        std::string after;
        for (size_t i = 1; i < written.size(); ++i) {
            const int64_t gap = (written[i].first - written[i - 1].first) / 1000000;
            if (gap > longest) {
                longest = gap;
                after = Hex(written[i - 1].second);
            }
        }
        EXPECT_LE(longest, allowedMs) << "after " << after;
        EXPECT_TRUE(boxes.Get().empty()) << boxes.Captions().front();
    }
    w.close();
}
