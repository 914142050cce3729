// Units drawn at random from every kind met so far, each taking the steps of
// a user: tabs, "ЭБУ", "Вернуть", the same command twice, "GO !!!!". Every
// line the log pane shows as a request's own answer is checked against the
// unit's own record of which writing it answered, every command the unit
// answered must get a line of its own, and the sample log keeps the pace the
// plain scheduler gets from the same unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "unit_line.h"
#include "vexlor_fixture.h"

using namespace vexlor;
using namespace vexlortest;

namespace {

// A unit's ways.
struct Ways {
    int fastMs = 5, slowMs = 5;      // its answer time, varying within these
    int outlierMs = 0;               // a slow answer now and then (0: none) ...
    bool outlierOnResends = false;   // ... to re-sends, else to first writings ...
    int outlierEvery = 1;            // ... to every so many of them ...
    Bytes outlierRequest;            // ... of this request only (empty: any)
    bool busy = false;               // takes no frame while it still owes an answer
    int loseEvery = 0;               // every so many frames lost on the line ...
    bool lossShown = false;          // ... their echo spoilt by the stray byte (else whole)
    int twiceGapMs = 0;              // every answer sent again this much after it (0: once)
    int pendingEvery = 0;            // "7F sid 78" ahead of every so many answers ...
    int pendingMs = 0;               // ... the answer this much after it
    bool bare = false;               // 30 answered "70" alone, naming nothing
    std::map<Bytes, uint8_t> refused;                       // requests it refuses, with the code
    std::map<Bytes, std::map<int, uint8_t>> refusedTurns;   // the n-th frame of a request it gets (from 1)

    std::string Describe() const {
        std::ostringstream s;
        s << fastMs << "-" << slowMs << " ms";
        if (outlierMs)
            s << ", " << outlierMs << " ms to every " << outlierEvery << (outlierOnResends ? " re-send" : " first writing")
              << (outlierRequest.empty() ? "" : " of " + BytesToHex(outlierRequest.data(), int(outlierRequest.size()), " "));
        if (busy) s << ", busy";
        if (loseEvery) s << ", every " << loseEvery << " frame lost" << (lossShown ? " (echo spoilt)" : " (echo whole)");
        if (twiceGapMs) s << ", twice " << twiceGapMs << " ms apart";
        if (pendingEvery) s << ", 78 on every " << pendingEvery << ", answer " << pendingMs << " ms after";
        if (bare) s << ", bare 70";
        for (const auto& [r, code] : refused) s << ", refuses " << BytesToHex(r.data(), int(r.size()), " ") << "(" << int(code) << ")";
        for (const auto& [r, turns] : refusedTurns)
            for (const auto& [n, code] : turns)
                s << ", refuses frame " << n << " of " << BytesToHex(r.data(), int(r.size()), " ") << "(" << int(code) << ")";
        return s.str();
    }
};

// What the user does.
enum class Step { Ecu, DataTab, Return, SameTwice, Go, FuelPump };

struct Plan {
    Ways ways;
    int intervalMs = 200;
    // Each step, and the unit's ways from it on when they change there.
    struct Item {
        Item(Step s, int a = 0) : step(s), arg(a) {}
        Item(Step s, int a, const Ways& w) : step(s), arg(a), change(true), ways(w) {}
        Step step;
        int arg = 0;    // the step's own choice (tab, command, gap, length)
        bool change = false;
        Ways ways;
    };
    std::vector<Item> steps;
};

// Requests a tab or the program itself queues (reads, startCommunication,
// stopCommunication, the keep-alive), not commands of the user: an answer to
// any writing of their bytes is theirs.
bool SharedBytes(const Bytes& r) {
    return !r.empty() && (r[0] == 0x1A || r[0] == 0x21 || r[0] == 0x18 || r[0] == 0x81 || r[0] == 0x82 ||
                          r == Bytes{0x3E, 0x01});
}

std::string Hex(const Bytes& b) {
    std::string s = BytesToHex(b.data(), int(b.size()), " ");
    if (!s.empty()) s.pop_back();
    return s;
}

class UnitsTableTest : public UnitLineTest {
protected:
    struct Writing {
        Bytes request;
        uint64_t entry;
        int64_t at;
    };
    // What a run found.
    struct Findings {
        std::vector<std::string> faults;
        int wrongLines = 0;
        std::vector<std::string> results;   // the lines shown as a request's own, in order
        std::vector<Bytes> resultsOf;       // the request of each
        int samples = 0;
        int64_t goMs = 0;
    };

    void SetUp() override {
        UnitLineTest::SetUp();
        arriving_ = [this](const Out& o) { Arrive(o); };
        ex_.SetSampleSink(&sink_);
    }
    void TearDown() override {
        ex_.SetSampleSink(nullptr);
        arriving_ = nullptr;
        UnitLineTest::TearDown();
    }

    // ---- the unit -------------------------------------------------------------------

    Bytes AnswerOf(const Bytes& r) const {
        if (r == Bytes{0x81}) return {0xC1, 0xEF, 0x8F};
        if (r == Bytes{0x21, 0x01}) return EngineAnswer();
        if (r[0] == 0x30 && ways_.bare) return {0x70};
        if (r[0] == 0x18) return {0x58, 0x00};
        Bytes a = r;
        a[0] = uint8_t(r[0] + 0x40);
        if (r[0] == 0x21 || r[0] == 0x1A) a.insert(a.end(), 12, 0x30);
        return a;
    }

    // The unit gets a frame written now (the writing of that place).
    void Hear(const Bytes& r) {
        const int index = int(writings_.size());
        if (trace_)
            std::printf("%6lld  write #%d %s (request #%llu)\n", static_cast<long long>(now_ - start_), index,
                        Hex(r).c_str(), static_cast<unsigned long long>(ex_.HeadId()));
        writings_.push_back({r, ex_.HeadId(), now_});
        entryBytes_.emplace(ex_.HeadId(), r);
        firstWritten_.emplace(ex_.HeadId(), now_);
        const bool lost = ways_.loseEvery > 0 && ++frames_ % ways_.loseEvery == 0;
        Bytes echo = Echo(r);
        if (lost && ways_.lossShown) echo.insert(echo.begin() + 2, 0x55);
        Deliver(echo);
        if (lost || (ways_.busy && now_ < owedUntil_)) return;
        const bool resend = lastHeard_ == r;
        lastHeard_ = r;
        const int turn = ++heard_[r];
        rnd_ = rnd_ * 1103515245u + 12345u;
        int latency = ways_.fastMs + int((rnd_ >> 16) % uint32_t(ways_.slowMs - ways_.fastMs + 1));
        if (ways_.outlierMs && resend == ways_.outlierOnResends &&
            (ways_.outlierRequest.empty() || ways_.outlierRequest == r) && ++outliers_ % ways_.outlierEvery == 0)
            latency = ways_.outlierMs;
        Bytes answer = AnswerOf(r);
        const auto refusedTurn = ways_.refusedTurns.find(r);
        if (const auto code = ways_.refused.find(r); code != ways_.refused.end()) answer = {0x7F, r[0], code->second};
        if (refusedTurn != ways_.refusedTurns.end() && refusedTurn->second.count(turn))
            answer = {0x7F, r[0], refusedTurn->second.at(turn)};
        // One frame after the other, in the order of the writings.
        const auto send = [&](const Bytes& data, int64_t due, Out::What what) {
            if (!unit_.empty()) due = std::max(due, unit_.back().due + 10);
            unit_.push_back({r, data, due});
            unit_.back().writing = index;
            unit_.back().what = what;
            owedUntil_ = due;
            return due;
        };
        int64_t due = now_ + latency;
        if (ways_.pendingEvery > 0 && ++answers_ % ways_.pendingEvery == 0)
            due = send({0x7F, r[0], 0x78}, now_ + 25, Out::What::Pending) + ways_.pendingMs;
        due = send(answer, due, Out::What::Answer);
        if (ways_.twiceGapMs) send(answer, due + ways_.twiceGapMs, Out::What::Repeat);
    }

    // ---- the tester -----------------------------------------------------------------------

    // A frame of the unit reaches the program; what the pane shows for it is
    // checked against the unit's record.
    void Arrive(const Out& o) {
        if (plain_) {
            if (o.what == Out::What::Repeat) ++plainRepeats_;
            Deliver(Answer(o.data));
            return;
        }
        const uint64_t before = ex_.HeadId();
        const std::vector<Bytes> queued = ex_.QueuedRequests();
        const size_t lines = view_.log.size();
        const int samples = sink_.samples;
        Deliver(Answer(o.data));
        if (o.what == Out::What::Repeat) repeatRows_ += sink_.samples - samples;
        const uint64_t after = ex_.HeadId();
        if (trace_) {
            std::printf("%6lld  got %s%s for #%d:", static_cast<long long>(now_ - start_), Hex(o.data).substr(0, 20).c_str(),
                        o.what == Out::What::Repeat ? " (again)" : o.what == Out::What::Pending ? " (78)" : "", o.writing);
            for (size_t i = std::min(lines, view_.log.size()); i < view_.log.size(); ++i)
                std::printf(" [%s]", view_.log[i].c_str());
            std::printf("\n");
        }
        for (size_t i = std::min(lines, view_.log.size()); i < view_.log.size(); ++i) {
            const std::string& l = view_.log[i];
            if (l.rfind("->", 0) != 0 || l.find(text::kLateAnswer) != std::string::npos) continue;
            found_.results.push_back(l);
            found_.resultsOf.push_back(queued.empty() ? Bytes{} : queued[0]);
            const Writing& w = writings_[size_t(o.writing)];
            const bool own = after != before && !queued.empty() &&
                             (w.entry == before || (SharedBytes(w.request) && queued[0] == w.request));
            if (own) {
                ++resultLines_[before];
                continue;
            }
            ++found_.wrongLines;
            std::ostringstream f;
            f << "at " << now_ - start_ << " ms: \"" << l << "\" shown for "
              << (queued.empty() ? "no request" : Hex(queued[0])) << " (request #" << before
              << "), but the unit's " << Hex(o.data)
              << (o.what == Out::What::Repeat ? " (sent again)" : o.what == Out::What::Pending ? " (78)" : "")
              << " answers the writing of " << Hex(w.request) << " (request #" << w.entry << ") at " << w.at - start_
              << " ms";
            found_.faults.push_back(f.str());
        }
    }

    // One cycle of the scheduler, the unit taking what it writes; a link the
    // program dropped is connected again, as the user would.
    void Cycle() {
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        // The queue given up: emptied, a pause, startCommunication.
        if (ex_.Snapshot().pauseMs > 0) giveUps_.push_back(now_);
        for (const Bytes& r : NewWritings()) Hear(r);
        if (framesSeen_ > 200) {
            fake_->ClearCalls();
            framesSeen_ = 0;
        }
        if (!ex_.LinkActive()) {
            giveUps_.push_back(now_);
            plat::DrainUiQueue();
            if (!ex_.Link().Handle) {
                auto port = std::make_unique<plat::FakePort>();
                fake_ = port.get();
                ASSERT_TRUE(fake_->Open("COM4"));
                ex_.Link().Handle = std::move(port);
                framesSeen_ = 0;
            }
            Connect();
        }
    }
    void Connect() {
        ex_.SetLinkPanel(true);
        ex_.QueueRequest({0x82});
        ex_.QueueRequest({0x81});
    }
    void RunFor(int64_t ms) {
        const int64_t end = now_ + ms;
        while (now_ < end && !HasFatalFailure()) Cycle();
    }
    // Runs until the queue is empty; a queue that never empties though the
    // program never gave up is a fault.
    void RunUntilDone(int64_t ms) {
        const int64_t end = now_ + ms;
        const size_t giveUps = giveUps_.size();
        while (now_ < end && ex_.Snapshot().queueCount > 0 && !HasFatalFailure()) Cycle();
        if (ex_.Snapshot().queueCount > 0 && giveUps_.size() == giveUps)
            found_.faults.push_back("the queue never emptied");
    }
    void ShowTab(int tab) {
        ex_.State().shownTab = tab;
        ex_.QueueTabRequests(tab, true);
    }

    void Begin(const Plan& plan, uint32_t seed) {
        ex_.DropLinkData();
        fake_->ClearCalls();
        view_.log.clear();
        ResetUnit();
        writings_.clear();
        entryBytes_.clear();
        firstWritten_.clear();
        resultLines_.clear();
        giveUps_.clear();
        heard_.clear();
        lastHeard_.clear();
        found_ = Findings{};
        sink_.samples = 0;
        ways_ = plan.ways;
        rnd_ = seed;
        frames_ = outliers_ = answers_ = 0;
        owedUntil_ = 0;
        start_ = now_;
        ex_.Link().DelayQuery = plan.intervalMs;
        ex_.State().goDown = false;
        ex_.State().shownTab = kTabCommands;
        Connect();
    }

    void Do(const Plan::Item& item, std::mt19937& rng) {
        if (item.change) ways_ = item.ways;
        switch (item.step) {
        case Step::Ecu:
            ShowTab(kTabEcu);
            RunUntilDone(60000);
            break;
        case Step::DataTab: {
            static const int kTabs[] = {kTabEngine, kTabErrors, kTabAdc};
            ShowTab(kTabs[item.arg % 3]);
            RunFor(1000 + item.arg % 2000);
            ShowTab(kTabCommands);
            RunUntilDone(60000);
            break;
        }
        case Step::Return:
            ShowTab(kTabControl);
            for (const Bytes& r : kReturnControl) ex_.QueueRequest(r);
            RunUntilDone(120000);
            break;
        case Step::SameTwice: {
            static const Bytes kCommands[] = {{0x11, 0x01}, {0x30, 0x01, 0x06, 0x01}, {0x30, 0x0C, 0x06, 0x01}};
            ShowTab(kTabControl);
            RunUntilDone(60000);
            const Bytes& c = kCommands[item.arg % 3];
            ex_.QueueRequest(c);
            RunFor(item.arg % 500);
            ex_.QueueRequest(c);
            RunUntilDone(60000);
            break;
        }
        case Step::Go: {
            ShowTab(kTabCharts);
            const int before = sink_.samples;
            const int64_t t0 = now_;
            ex_.State().goDown = true;
            RunFor(3000 + item.arg % 4000);
            ex_.State().goDown = false;
            found_.goMs += now_ - t0;
            found_.samples += sink_.samples - before;
            RunUntilDone(60000);
            break;
        }
        case Step::FuelPump:
            ShowTab(kTabControl);
            ex_.QueueRequest(ToggleOf(0x09, true));
            RunFor(item.arg % 300);
            ex_.QueueRequest(ToggleOf(0x09, false));
            RunUntilDone(60000);
            break;
        }
        RunFor(std::uniform_int_distribution<int>(0, 300)(rng));
    }
    static Bytes ToggleOf(uint8_t out, bool on) { return {0x30, out, 0x06, uint8_t(on ? 1 : 0)}; }

    // Runs the plan; every answered command must have its line.
    Findings Play(const Plan& plan, uint32_t seed) {
        Begin(plan, seed);
        std::mt19937 rng(seed);
        RunUntilDone(30000);
        for (const Plan::Item& item : plan.steps) {
            Do(item, rng);
            if (HasFatalFailure()) return found_;
        }
        ShowTab(kTabCommands);
        RunFor(8000);   // the answers still to come
        RunUntilDone(10000);   // and a keep-alive written meanwhile
        // Every command the unit answered got a line of its own, unless the
        // program gave up while it was queued.
        std::set<uint64_t> answered;
        for (const Out& o : arrived_)
            if (o.writing >= 0 && o.what != Out::What::Repeat) answered.insert(writings_[size_t(o.writing)].entry);
        for (const uint64_t e : answered) {
            const Bytes& r = entryBytes_.at(e);
            if (SharedBytes(r) || resultLines_.count(e)) continue;
            const bool excused = std::any_of(giveUps_.begin(), giveUps_.end(),
                                             [&](int64_t t) { return t >= firstWritten_.at(e); });
            if (!excused)
                found_.faults.push_back("the unit answered " + Hex(r) + " (request #" + std::to_string(e) +
                                        "), but no line was shown for it");
        }
        return found_;
    }

    // "GO !!!!" for ms on a unit of these ways, with the exchange or the
    // plain one: the rows it took.
    int GoRows(const Ways& ways, int intervalMs, uint32_t seed, bool plain, int ms) {
        Plan p;
        p.ways = ways;
        p.intervalMs = intervalMs;
        Begin(p, seed);
        plain_ = plain;
        RunUntilDone(30000);
        int rows = 0;
        if (plain) {
            // Its rows, but those it took from an answer sent again.
            PlainExchange other(intervalMs, true);
            int repeated = 0;
            deliver_ = [&](const Bytes& f) {
                const int before = other.Samples(), repeats = plainRepeats_;
                other.Receive(f);
                repeated += other.Samples() > before && plainRepeats_ > repeats;
            };
            plainRepeats_ = 0;
            const int64_t end = now_ + ms;
            while (now_ < end) other.Cycle([&](int s) { Advance(s); }, [&](const Bytes& r) { Hear(r); });
            rows = other.Samples() - repeated;
            deliver_ = nullptr;
        } else {
            ShowTab(kTabCharts);
            ex_.State().goDown = true;
            const int before = sink_.samples;
            repeatRows_ = 0;
            RunFor(ms);
            rows = sink_.samples - before - repeatRows_;
            ex_.State().goDown = false;
        }
        plain_ = false;
        return rows;
    }

    // UNITS_TRACE set: every writing and every frame of the unit, with the
    // lines it brought, is printed.
    bool trace_ = std::getenv("UNITS_TRACE") != nullptr;
    struct Sink : SampleSink {
        int samples = 0;
        void OnEngineSample(const EngineSample&) override { ++samples; }
    } sink_;
    Ways ways_;
    bool plain_ = false;
    int plainRepeats_ = 0;   // frames sent again that reached the plain exchange
    int repeatRows_ = 0;     // rows the exchange took from a frame sent again
    std::vector<Writing> writings_;
    std::map<uint64_t, Bytes> entryBytes_;
    std::map<uint64_t, int64_t> firstWritten_;
    std::map<uint64_t, int> resultLines_;
    std::vector<int64_t> giveUps_;
    std::map<Bytes, int> heard_;
    Bytes lastHeard_;
    Findings found_;
    uint32_t rnd_ = 1;
    int frames_ = 0, outliers_ = 0, answers_ = 0;
    int64_t owedUntil_ = 0, start_ = 0;
};

// ---- the generated table ----------------------------------------------------------------

Ways DrawWays(std::mt19937& rng, int intervalMs) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const auto chance = [&](int percent) { return pick(1, 100) <= percent; };
    // Every answer within the three intervals after which the program gives
    // a request up, but for slow answers to re-sends.
    Ways w;
    switch (pick(0, 4)) {
    case 0: w.fastMs = pick(5, 25), w.slowMs = w.fastMs + pick(0, 25); break;            // quick
    case 1: w.fastMs = w.slowMs = intervalMs * pick(105, 150) / 100; break;                // slower than the interval
    case 2: w.fastMs = intervalMs * pick(105, 120) / 100, w.slowMs = w.fastMs + pick(20, intervalMs); break;
    case 3: w.fastMs = intervalMs * pick(50, 90) / 100, w.slowMs = w.fastMs + pick(0, intervalMs / 2); break;
    default: w.fastMs = pick(5, 2 * intervalMs), w.slowMs = std::min(w.fastMs + pick(0, 2 * intervalMs), intervalMs * 12 / 5); break;
    }
    // A slow answer to a first writing comes within the three intervals
    // too; one to a re-send within one and a half times the unit's usual
    // slowest and its quickest more: on a link that has not seen the unit
    // answer re-sends, one later still cannot be told from the answer of
    // the next request.
    if (chance(30)) {
        w.outlierOnResends = chance(50);
        w.outlierMs = w.outlierOnResends ? std::min(w.slowMs * 3 / 2 + w.fastMs * pick(0, 8) / 10, intervalMs * 3)
                                         : std::min(std::max(w.slowMs * pick(20, 30) / 10, w.slowMs + 200), intervalMs * 26 / 10);
        w.outlierEvery = pick(1, 4);
    }
    w.busy = chance(25);
    if (chance(25)) {
        w.loseEvery = pick(4, 9);
        w.lossShown = chance(50);
    }
    if (chance(20)) w.twiceGapMs = pick(20, 40);
    if (chance(15)) {
        w.pendingEvery = pick(3, 6);
        w.pendingMs = pick(100, intervalMs * 3 / 2);
    }
    w.bare = chance(50);
    static const Bytes kRefusable[] = {{0x30, 0x01, 0x00}, {0x30, 0x03, 0x00}, {0x30, 0x61, 0x00}, {0x21, 0xA0},
                                       {0x21, 0xA2}, {0x11, 0x01}, {0x30, 0x01, 0x06, 0x01}};
    if (chance(30))
        for (int i = pick(1, 3); i > 0; --i) w.refused[kRefusable[pick(0, 6)]] = chance(50) ? 0x12 : 0x21;
    if (chance(15)) w.refusedTurns[{0x11, 0x01}][pick(2, 3)] = 0x21;
    return w;
}

Plan DrawPlan(uint32_t seed, int intervalMs) {
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Plan p;
    p.intervalMs = intervalMs;
    p.ways = DrawWays(rng, intervalMs);
    for (int i = pick(4, 8); i > 0; --i) {
        const Step step = Step(pick(0, 5));
        Plan::Item item(step, pick(0, 100000));
        if (pick(1, 100) <= 25) {
            // Its firmware's ways stay: whether it sends an answer twice,
            // and how its 30 answers read.
            item.change = true;
            item.ways = DrawWays(rng, intervalMs);
            item.ways.twiceGapMs = p.ways.twiceGapMs;
            item.ways.bare = p.ways.bare;
        }
        p.steps.push_back(item);
    }
    return p;
}

std::string Describe(const Plan& p) {
    static const char* const kSteps[] = {"ЭБУ", "data tab", "Вернуть", "same command twice", "GO !!!!", "fuel pump"};
    std::ostringstream s;
    s << "interval " << p.intervalMs << " ms, a unit answering " << p.ways.Describe() << "; steps:";
    for (const Plan::Item& i : p.steps) {
        s << " " << kSteps[int(i.step)];
        if (i.change) s << " (the unit now " << i.ways.Describe() << ")";
        s << ",";
    }
    return s.str();
}

}  // namespace

// Random units of every kind, over many seeds, at the default interval and
// at 100 ms: no line in the pane shows an answer for a request whose writing
// the unit did not answer, and every command the unit answered gets its line.
// A failing seed is printed with its unit and steps.
TEST_F(UnitsTableTest, EveryLineShowsTheAnswerTheUnitGaveItsRequest) {
    int runs = 0, failed = 0;
    // UNITS_SEED=seed/interval runs that one only; UNITS_SEEDS=n draws n
    // seeds at each interval.
    const char* only = std::getenv("UNITS_SEED");
    const uint32_t seeds = std::getenv("UNITS_SEEDS") ? uint32_t(std::atoi(std::getenv("UNITS_SEEDS"))) : 150;
    for (const int interval : {200, 100})
        for (uint32_t seed = 1; seed <= seeds; ++seed) {
            if (only && (std::to_string(seed) + "/" + std::to_string(interval)) != only) continue;
            const Plan plan = DrawPlan(seed, interval);
            const Findings f = Play(plan, seed);
            ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << ": " << Describe(plan);
            ++runs;
            if (f.faults.empty()) continue;
            ++failed;
            std::string all;
            for (size_t i = 0; i < f.faults.size() && i < 4; ++i) all += "\n  " + f.faults[i];
            ADD_FAILURE() << "seed " << seed << ", " << Describe(plan) << all;
        }
    std::printf("[ measure  ] %d runs, %d failed\n", runs, failed);
}

// "GO !!!!" for a minute with a unit of each seed's ways: the sample log
// takes as many rows as the plain scheduler gets from the unit's answers (a
// row may fall just past the minute), but from a unit that sends every
// answer twice, whose repeats the plain scheduler takes for answers and so
// writes at another pace.
TEST_F(UnitsTableTest, TheSampleLogKeepsThePlainSchedulersPace) {
    for (const int interval : {200, 100})
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            std::mt19937 rng(seed);
            const Ways ways = DrawWays(rng, interval);
            const int ours = GoRows(ways, interval, seed, false, 60000);
            const int plain = GoRows(ways, interval, seed, true, 60000);
            std::printf("[ measure  ] seed %u, interval %d, %s: %d rows a minute (plain: %d)\n", seed, interval,
                        ways.Describe().c_str(), ours, plain);
            if (!ways.twiceGapMs) {
                EXPECT_GE(ours + 1, plain) << "seed " << seed << ", interval " << interval << ": " << ways.Describe();
            }
        }
}

// Units met in use, kept as rows with the lines they must show. The same
// command clicked twice (the second click 100 ms after the first) on a unit
// slower than the interval: each click's line is the answer to its own
// writing, the refusal of the second click's writing shown for the second
// click. A unit busy for one "Вернуть" that then answers every writing, one
// re-send's answer 560 ms after it: every line of the next "Вернуть" on its
// own command. A unit that sends every answer twice: every line of
// "Вернуть" and "ЭБУ" on its own request.
TEST_F(UnitsTableTest, TheUnitsMetInUseShowEachLineForItsOwnRequest) {
    const auto ways = [](int fastMs, int slowMs) {
        Ways w;
        w.fastMs = fastMs;
        w.slowMs = slowMs;
        w.bare = true;   // as the car answers "Вернуть"
        return w;
    };
    const std::string io = "->inputOutputControlByLocalIdentifier (OK)", reset = "->ecuReset ";
    const std::vector<std::string> returned(kReturnControl.size(), io);
    const std::vector<std::string> ecu = {"->readEcuIdentification (OK)", "->readDataByLocalIdentifier (OK)",
                                          "->readDataByLocalIdentifier (OK)", "->readDataByLocalIdentifier (OK)",
                                          "->readDataByLocalIdentifier (OK)"};
    const auto cat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    constexpr int kClickedTwice = 600;   // "Сброс", the second click 100 ms after the first
    struct Row {
        const char* name;
        Plan plan;
        std::vector<std::string> results;   // the lines shown as a request's own, in order
    };
    const auto row = [](const char* name, const Ways& ways, std::vector<Plan::Item> steps,
                        std::vector<std::string> results) {
        Row r;
        r.name = name;
        r.plan.ways = ways;
        r.plan.steps = std::move(steps);
        r.results = std::move(results);
        return r;
    };
    Ways refusingTheSecondClick = ways(210, 240);
    refusingTheSecondClick.refusedTurns[{0x11, 0x01}][3] = 0x21;
    Ways busy = ways(210, 240);
    busy.busy = true;
    Ways slowReSend = ways(210, 240);
    slowReSend.outlierMs = 560;
    slowReSend.outlierOnResends = true;
    slowReSend.outlierRequest = {0x30, 0x03, 0x00};
    Ways twice = ways(250, 250);
    twice.twiceGapMs = 30;
    const std::vector<Row> rows = {
        row("the same command twice, a 210-240 ms unit refusing the second click's writing", refusingTheSecondClick,
            {{Step::SameTwice, kClickedTwice}}, {reset + "(OK)", reset + "(FAIL) ЭБУ занят"}),
        row("the same command twice, a 260-300 ms unit", ways(260, 300), {{Step::SameTwice, kClickedTwice}},
            {reset + "(OK)", reset + "(OK)"}),
        row("busy for one Вернуть, then answering every writing in 210-240 ms, a re-send's in 560", busy,
            {{Step::Return}, {Step::Return, 0, slowReSend}}, cat(returned, returned)),
        row("a 250 ms unit sending every answer twice", twice, {{Step::Return}, {Step::Ecu}}, cat(returned, ecu)),
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Findings f = Play(row.plan, 1);
        ASSERT_FALSE(HasFatalFailure());
        for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
        // The steps' own lines: not those of the session's start, the tabs'
        // live data or the keep-alive.
        std::vector<std::string> results;
        for (size_t i = 0; i < f.results.size(); ++i) {
            const Bytes& r = f.resultsOf[i];
            if (r != Bytes{0x82} && r != Bytes{0x81} && r != Bytes{0x21, 0x01} && r != Bytes{0x3E, 0x01})
                results.push_back(f.results[i]);
        }
        EXPECT_EQ(results, row.results);
    }
}

// A quick unit at the interval of 10 ms that sends every answer twice: its
// repeat can come as soon as the next request's answer, so some lines may be
// another writing's; "Вернуть" shows no more of them than it did before the
// answers were held against the unit's own timing.
TEST_F(UnitsTableTest, AQuickUnitSendingEveryAnswerTwiceAtTheShortestInterval) {
    Plan plan;
    plan.intervalMs = 10;
    plan.ways.fastMs = 5;
    plan.ways.slowMs = 30;
    plan.ways.twiceGapMs = 30;
    plan.ways.bare = true;
    plan.steps = {{Step::Return}};
    int wrong = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed) wrong += Play(plan, seed).wrongLines;
    std::printf("[ measure  ] %d wrong lines in 20 runs of \"Вернуть\"\n", wrong);
    EXPECT_LE(wrong, 95);   // as many as the exchange showed before
}
