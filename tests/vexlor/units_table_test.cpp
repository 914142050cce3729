// Units drawn at random from every kind met so far, each taking the steps of
// a user: tabs, "ЭБУ", "Вернуть", the same command twice, "GO !!!!". Every
// line the log pane shows as a request's own answer is checked against the
// unit's own record of which writing it answered, every command the unit
// answered must get a line of its own, every step keeps the pace the plain
// scheduler gets from the same unit, and no command waits long while the
// unit owes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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
    bool lossShown = false;          // ... their echo spoilt by the stray byte (else whole) ...
    bool resendLossShown = false;    // ... but for a re-send's, spoilt all the same
    int twiceGapMs = 0;              // every answer sent again this much after it (0: once)
    int pendingEvery = 0;            // "7F sid 78" ahead of the answer to every so many first writings ...
    int pendingMs = 0;               // ... the answer this much after it
    int pendingResendEvery = 0;      // likewise to every so many re-sends ...
    int pendingResendMs = 0;         // ... the answer this much after it
    Bytes pendingRequest;            // "78" to this request only (empty: any)
    bool bare = false;               // 30 answered "70" alone, naming nothing
    std::map<Bytes, uint8_t> refused;                       // requests it refuses, with the code
    std::map<Bytes, std::map<int, uint8_t>> refusedTurns;   // the n-th frame of a request it gets (from 1)

    // The longest it takes to answer a first writing, "78" aside.
    int SlowestMs() const { return outlierOnResends ? slowMs : std::max(slowMs, outlierMs); }

    std::string Describe() const {
        std::ostringstream s;
        s << fastMs << "-" << slowMs << " ms";
        if (outlierMs)
            s << ", " << outlierMs << " ms to every " << outlierEvery << (outlierOnResends ? " re-send" : " first writing")
              << (outlierRequest.empty() ? "" : " of " + Hex(outlierRequest));
        if (busy) s << ", busy";
        if (loseEvery)
            s << ", every " << loseEvery << " frame lost"
              << (lossShown ? " (echo spoilt)" : resendLossShown ? " (echo whole, a re-send's spoilt)" : " (echo whole)");
        if (twiceGapMs) s << ", twice " << twiceGapMs << " ms apart";
        if (pendingEvery) s << ", 78 on every " << pendingEvery << " first writing, answer " << pendingMs << " ms after";
        if (pendingResendEvery)
            s << ", 78 on every " << pendingResendEvery << " re-send, answer " << pendingResendMs << " ms after";
        if (!pendingRequest.empty()) s << " (78 to " << Hex(pendingRequest) << " only)";
        if (bare) s << ", bare 70";
        for (const auto& [r, code] : refused) s << ", refuses " << Hex(r) << "(" << int(code) << ")";
        for (const auto& [r, turns] : refusedTurns)
            for (const auto& [n, code] : turns) s << ", refuses frame " << n << " of " << Hex(r) << "(" << int(code) << ")";
        return s.str();
    }
};

// What the user does.
enum class Step { Ecu, DataTab, Return, SameTwice, Go, FuelPump };
const char* const kStepNames[] = {"ЭБУ", "data tab", "Вернуть", "same command twice", "GO !!!!", "fuel pump"};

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
    // Once the unit was busy, a re-send it takes while it answers another
    // frame is answered right behind that answer (see LeaveOut).
    bool behindOnceBusy = false;
};

// The keep-alive the program queues on a quiet line: no step's request, and
// the plain scheduler writes none, so a step's times leave it out.
const Bytes kKeepAlive = {0x3E, 0x01};

// Requests a tab or the program itself queues (reads, startCommunication,
// stopCommunication, the keep-alive), not commands of the user: an answer to
// any writing of their bytes is theirs.
bool SharedBytes(const Bytes& r) {
    return !r.empty() &&
           (r[0] == 0x1A || r[0] == 0x21 || r[0] == 0x18 || r[0] == 0x81 || r[0] == 0x82 || r == kKeepAlive);
}

// What a step does, on the exchange or on the plain scheduler, each in its
// own way.
struct User {
    std::function<void(int tab)> show;             // a tab shown
    std::function<void(const Bytes&)> click;       // a command queued
    std::function<void(bool down)> go;             // "GO !!!!" pressed or let go
    std::function<void(int64_t ms)> wait;          // the user waits
    std::function<void(int64_t ms)> watch;         // live data watched
    std::function<void(int64_t ms)> untilDone;     // until the queue is empty, at most this long
};

Bytes ToggleOf(uint8_t out, bool on) { return {0x30, out, 0x06, uint8_t(on ? 1 : 0)}; }

// A step as the user takes it.
void Script(const Plan::Item& item, const User& u) {
    switch (item.step) {
    case Step::Ecu:
        u.show(kTabEcu);
        u.untilDone(60000);
        break;
    case Step::DataTab: {
        static const int kTabs[] = {kTabEngine, kTabErrors, kTabAdc};
        u.show(kTabs[item.arg % 3]);
        u.watch(1000 + item.arg % 2000);
        u.show(kTabCommands);
        u.untilDone(60000);
        break;
    }
    case Step::Return:
        u.show(kTabControl);
        for (const Bytes& r : kReturnControl) u.click(r);
        u.untilDone(120000);
        break;
    case Step::SameTwice: {
        static const Bytes kCommands[] = {{0x11, 0x01}, {0x30, 0x01, 0x06, 0x01}, {0x30, 0x0C, 0x06, 0x01}};
        u.show(kTabControl);
        u.untilDone(60000);
        const Bytes& c = kCommands[item.arg % 3];
        u.click(c);
        u.wait(item.arg % 500);
        u.click(c);
        u.untilDone(60000);
        break;
    }
    case Step::Go:
        u.show(kTabCharts);
        u.go(true);
        u.watch(3000 + item.arg % 4000);
        u.go(false);
        u.untilDone(60000);
        break;
    case Step::FuelPump:
        u.show(kTabControl);
        u.click(ToggleOf(0x09, true));
        u.wait(item.arg % 300);
        u.click(ToggleOf(0x09, false));
        u.untilDone(60000);
        break;
    }
}

// Where a step's time went.
struct StepTimes {
    // Its first writing and its last answer (-1: none): not the
    // keep-alive's, nor an answer after "78" that took off only a request
    // never written (Judge).
    int64_t first = -1, last = -1;
    int answers = 0;                 // requests an answer took off the queue, the keep-alive aside
    int watched = 0;                 // of them, while the user watched live data
    int giveUps = 0;
    int cyclesOwn = 0;               // of them, give-ups the cycle makes on any scheduler (below)
};

// What the unit keeps of itself: its ways, the draw of its answer times, and
// its counts.
struct UnitState {
    Ways ways;
    uint32_t rnd = 1;
    int frames = 0, outliers = 0, pendings = 0, resendPendings = 0;
    int64_t owedUntil = 0;
    bool wasBusy = false;   // it took no frame while it owed an answer, now or before
    std::map<Bytes, int> heard;   // frames taken, by request
    Bytes lastHeard;
};

class UnitsTableTest : public UnitLineTest {
protected:
    struct Writing {
        Bytes request;
        uint64_t entry;
        int64_t at;
    };
    enum class Fault { WrongLine, NoLine, Stuck, Pace, Idle };
    // What a run found.
    struct Findings {
        std::vector<std::string> faults;
        std::vector<Fault> kinds;           // of each fault
        int wrongLines = 0;
        std::vector<std::string> results;   // the lines shown as a request's own, in order
        std::vector<Bytes> resultsOf;       // the request of each
        std::vector<std::pair<Out, std::string>> shown;   // every line, with the frame that brought it
        int samples = 0;
        int64_t goMs = 0;
        int copyRows = 0;                   // rows taken from an answer sent again
        int goAnswers = 0, goAnswersRowless = 0;   // answers of 21 01 while "GO !!!!" was down; of them, without a row
        std::string times;                  // each step's, the exchange's against the plain one's
        void Add(Fault kind, const std::string& text) {
            kinds.push_back(kind);
            faults.push_back(text);
        }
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
        if (r[0] == 0x30 && u_.ways.bare) return {0x70};
        if (r[0] == 0x18) return {0x58, 0x00};
        Bytes a = r;
        a[0] = uint8_t(r[0] + 0x40);
        if (r[0] == 0x21 || r[0] == 0x1A) a.insert(a.end(), 12, 0x30);
        return a;
    }

    // The writings the unit still owes a frame: one it works on, and one it
    // holds meanwhile (unless it is busy) at most; a frame that comes while
    // it holds one is lost to it.
    int OwedWritings() const {
        const int answers =
            int(std::count_if(unit_.begin(), unit_.end(), [](const Out& o) { return o.what == Out::What::Answer; }));
        return answers + (!unit_.empty() && unit_.front().what == Out::What::Repeat);
    }

    // The unit gets a frame written now (the writing of that place).
    void Hear(const Bytes& r) {
        const int index = plain_ ? -2 - int(plainWritings_.size()) : int(writings_.size());
        if (plain_) plainWritings_.push_back(plainOther_ ? plainOther_->Answered() : -1);
        if (trace_)
            std::printf("%6lld  %swrite #%d %s (request #%llu)\n", static_cast<long long>(now_ - start_),
                        plain_ ? "plain " : "", index, Hex(r).c_str(),
                        static_cast<unsigned long long>(plain_ ? 0 : ex_.HeadId()));
        if (times_ && times_->first < 0 && r != kKeepAlive) times_->first = now_;
        if (!plain_) {
            const uint64_t entry = ex_.HeadId();
            if (firstWritten_.emplace(entry, now_).second) FirstWriting(entry, r);
            writings_.push_back({r, entry, now_});
            entryBytes_.emplace(entry, r);
        }
        UnitState& u = u_;
        const Ways& w = u.ways;
        const bool lost = w.loseEvery > 0 && ++u.frames % w.loseEvery == 0;
        const bool resend = u.lastHeard == r;
        Bytes echo = Echo(r);
        if (lost && (w.lossShown || (resend && w.resendLossShown))) echo.insert(echo.begin() + 2, 0x55);
        Deliver(echo);
        if (lost || (w.busy && now_ < u.owedUntil) || OwedWritings() >= 2) return;
        u.lastHeard = r;
        const int turn = ++u.heard[r];
        u.rnd = u.rnd * 1103515245u + 12345u;
        int latency = w.fastMs + int((u.rnd >> 16) % uint32_t(w.slowMs - w.fastMs + 1));
        if (w.outlierMs && resend == w.outlierOnResends && (w.outlierRequest.empty() || w.outlierRequest == r) &&
            ++u.outliers % w.outlierEvery == 0)
            latency = w.outlierMs;
        // Once it was busy (see LeaveOut): a re-send taken while it answered
        // the frame before answered as soon as that answer is out; one taken
        // once it was out no later than one and a half times its slowest and
        // its quickest more.
        if (resend && u.wasBusy && behindOnceBusy_)
            latency = unit_.empty() ? std::min(latency, w.slowMs * 3 / 2 + w.fastMs * 8 / 10) : 0;
        Bytes answer = AnswerOf(r);
        const auto refusedTurn = w.refusedTurns.find(r);
        if (const auto code = w.refused.find(r); code != w.refused.end()) answer = {0x7F, r[0], code->second};
        if (refusedTurn != w.refusedTurns.end() && refusedTurn->second.count(turn))
            answer = {0x7F, r[0], refusedTurn->second.at(turn)};
        // One frame after the other, in the order of the writings.
        const auto send = [&](const Bytes& data, int64_t due, Out::What what) {
            if (!unit_.empty()) due = std::max(due, unit_.back().due + 10);
            unit_.push_back({r, data, due});
            unit_.back().writing = index;
            unit_.back().what = what;
            u.owedUntil = due;
            return due;
        };
        int64_t due = now_ + latency;
        // "7F sid 78" at once, the answer once the unit has done the work.
        if (w.pendingRequest.empty() || w.pendingRequest == r) {
            const int every = resend ? w.pendingResendEvery : w.pendingEvery;
            int& count = resend ? u.resendPendings : u.pendings;
            if (every > 0 && ++count % every == 0)
                due = send({0x7F, r[0], 0x78}, now_ + 25, Out::What::Pending) + (resend ? w.pendingResendMs : w.pendingMs);
        }
        due = send(answer, due, Out::What::Answer);
        if (w.twiceGapMs) send(answer, due + w.twiceGapMs, Out::What::Repeat);
    }

    // The unit takes on new ways (at the start, or from a step on).
    void ChangeUnit(const Ways& ways) {
        u_.ways = ways;
        u_.wasBusy = u_.wasBusy || ways.busy;
    }

    // ---- the tester -----------------------------------------------------------------------

    // A frame of the unit reaches the program; what the pane shows for it is
    // checked against the unit's record.
    void Arrive(const Out& o) {
        if (plain_) {
            if (plainFrame_) {
                plainFrame_(o);
                return;
            }
            if (o.what == Out::What::Repeat) ++plainRepeats_;
            Deliver(Answer(o.data));
            return;
        }
        if (o.what == Out::What::Pending && o.writing >= 0 && answeredAt_.count(writings_[size_t(o.writing)].entry))
            answeredPendings_.insert(o.writing);
        const Look look = LookNow();
        const bool holding = ex_.HoldsFrame();
        // A frame of the held one's service lets that one go (its line is a
        // late one), and may be held back in its turn.
        const auto service = [](const Bytes& d) { return RequestQueue::ServiceOf(d.data(), int(d.size())); };
        const bool letGo = holding && heldOut_ && service(heldOut_->data) == service(o.data);
        Deliver(Answer(o.data));
        // Held back until the unit's next frame tells whose it is; the one
        // held before let go.
        if (!ex_.HoldsFrame())
            heldOut_.reset();
        else if (!holding || letGo)
            heldOut_ = o;
        Judge(o, look, "got");
    }

    // What the program showed before a frame (or a cycle) made it show more.
    struct Look {
        uint64_t before;
        std::vector<Bytes> queued;
        size_t lines;
        int samples;
        bool goDown;
        uint8_t retries;
        size_t arrived;
    };
    Look LookNow() {
        return {ex_.HeadId(), ex_.QueuedRequests(), view_.log.size(), sink_.samples, ex_.State().goDown,
                ex_.Snapshot().retries, arrived_.size()};
    }
    // What the pane showed for a frame, against the unit's record.
    void Judge(const Out& o, const Look& look, const char* how) {
        const uint64_t before = look.before;
        const std::vector<Bytes>& queued = look.queued;
        const size_t lines = look.lines;
        const bool goDown = look.goDown;
        const int rows = sink_.samples - look.samples;
        if (o.what == Out::What::Repeat) {
            repeatRows_ += rows;
            found_.copyRows += rows;
        }
        if (goDown && o.what == Out::What::Answer && o.data.size() >= 2 && o.data[0] == 0x61 && o.data[1] == 0x01) {
            ++found_.goAnswers;
            found_.goAnswersRowless += rows == 0;
        }
        const uint64_t after = ex_.HeadId();
        if (after != before) {
            answeredAt_[before] = now_;
            if (times_ && (queued.empty() || queued[0] != kKeepAlive)) {
                // The unit's answer after "78" to a writing whose request was
                // answered already, that took off a request of its bytes never
                // written, ends no step: that request was queued while the
                // unit worked on the old writing, when nothing may be written,
                // and what the step wrote was answered before. The plain
                // scheduler, watching only until it has as many answers, may
                // never queue it.
                if (!answeredPendings_.count(o.writing) || firstWritten_.count(before)) times_->last = now_;
                ++times_->answers;
            }
        }
        if (trace_) {
            std::printf("%6lld  %s %s%s for #%d:", static_cast<long long>(now_ - start_), how, Hex(o.data).substr(0, 20).c_str(),
                        o.what == Out::What::Repeat ? " (again)" : o.what == Out::What::Pending ? " (78)" : "", o.writing);
            for (size_t i = std::min(lines, view_.log.size()); i < view_.log.size(); ++i)
                std::printf(" [%s]", view_.log[i].c_str());
            std::printf("\n");
        }
        for (size_t i = std::min(lines, view_.log.size()); i < view_.log.size(); ++i) {
            const std::string& l = view_.log[i];
            found_.shown.emplace_back(o, l);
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
            found_.Add(Fault::WrongLine, f.str());
        }
    }

    // The first writing of a request. A command first written over a second
    // after the command before it was answered (or after it was queued, or
    // after the unit's last frame, whichever came last) while the unit owed
    // no frame is a fault of pace: nothing was left to wait for.
    void FirstWriting(uint64_t entry, const Bytes& r) {
        if (!checkPace_ || SharedBytes(r)) return;
        const uint64_t before = std::exchange(lastCommand_, entry);
        const auto answered = answeredAt_.find(before);
        if (answered == answeredAt_.end()) return;   // given up
        const int64_t a = answered->second;
        if (std::any_of(giveUps_.begin(), giveUps_.end(), [&](int64_t t) { return t >= a; })) return;
        if (!unit_.empty()) return;   // the unit still owes a frame: the wait may be for it
        int64_t from = a;
        const auto click = std::upper_bound(clicks_.begin(), clicks_.end(), now_);
        if (click != clicks_.begin()) from = std::max(from, *std::prev(click));
        const int64_t lastFrame = arrived_.empty() ? 0 : arrived_.back().due;
        from = std::max(from, lastFrame);
        if (now_ - from <= 1000) return;
        std::ostringstream f;
        f << "at " << now_ - start_ << " ms: " << Hex(r) << " (request #" << entry << ") first written "
          << now_ - from << " ms after the unit owed nothing more (the command before it, " << Hex(entryBytes_.at(before))
          << ", answered at " << a - start_ << " ms; the unit's last frame at " << lastFrame - start_ << " ms)";
        found_.Add(Fault::Idle, f.str());
    }

    // One cycle of the scheduler, the unit taking what it writes; a link the
    // program dropped is connected again, as the user would.
    void Cycle() {
        const Look look = LookNow();
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        // A frame held back whose time ran out: its line comes now.
        if (heldOut_ && !ex_.HoldsFrame()) {
            plat::DrainUiQueue();
            const Out o = *heldOut_;
            heldOut_.reset();
            if (view_.log.size() != look.lines || ex_.HeadId() != look.before) Judge(o, look, "released");
        }
        // The queue given up: emptied, a pause, startCommunication; or the
        // link dropped. The cycle does that on any scheduler where the unit
        // sent nothing for its head, and nothing at all in the cycles it
        // counts, while the program wrote in each of them, as the plain
        // scheduler writes its head in every cycle: the unit lost or ignored
        // those writings, or answers later than the cycles wait.
        const auto snap = ex_.Snapshot();
        const std::vector<Bytes> writings = NewWritings();
        const bool dropped = !ex_.LinkActive();
        if (!dropped) {
            const bool frameCame = arrived_.size() > look.arrived;
            if (frameCame || snap.retries < look.retries) programsDoing_ = false;
            // Every cycle counted writes, on any scheduler, but the one that
            // gives up (3).
            const bool counted = snap.retries > 0 && snap.retries != 3 && (frameCame || snap.retries != look.retries);
            if (counted && writings.empty()) programsDoing_ = true;
        }
        if (snap.pauseMs > 0 || dropped) {
            programsDoing_ = programsDoing_ || std::any_of(arrived_.begin(), arrived_.end(), [&](const Out& o) {
                                 return o.writing >= 0 && writings_[size_t(o.writing)].entry == look.before;
                             });
            for (const bool gaveUp : {snap.pauseMs > 0, dropped})
                if (gaveUp && !programsDoing_) cyclesOwnGiveUps_.push_back(now_);
        }
        if (snap.pauseMs > 0) giveUps_.push_back(now_);
        for (const Bytes& r : writings) Hear(r);
        // Every frame written is heard: the port's record starts anew, so
        // that it does not grow with the cycles (each one asks the port
        // whether bytes wait).
        fake_->ClearCalls();
        framesSeen_ = 0;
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
        if (ex_.Snapshot().queueCount > 0 && giveUps_.size() == giveUps) found_.Add(Fault::Stuck, "the queue never emptied");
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
        // UNITS_LAG=ms: the machine loaded as UnitLineTest::Lag draws it.
        lagMaxMs_ = std::getenv("UNITS_LAG") ? std::atoi(std::getenv("UNITS_LAG")) : 0;
        lagRnd_ = seed * 2654435761u + uint32_t(plan.intervalMs);
        writings_.clear();
        entryBytes_.clear();
        firstWritten_.clear();
        answeredAt_.clear();
        answeredPendings_.clear();
        resultLines_.clear();
        giveUps_.clear();
        cyclesOwnGiveUps_.clear();
        programsDoing_ = false;
        clicks_.clear();
        lastCommand_ = 0;
        heldOut_.reset();
        found_ = Findings{};
        sink_.samples = 0;
        u_ = UnitState{};
        behindOnceBusy_ = plan.behindOnceBusy;
        ChangeUnit(plan.ways);
        u_.rnd = seed;
        start_ = now_;
        // Each run as on a program just started: the run before left no
        // quiet time behind that would queue a keep-alive at once.
        ex_.Link().ElapsedMs = 0;
        ex_.Link().DelayQuery = plan.intervalMs;
        ex_.State().goDown = false;
        ex_.State().shownTab = kTabCommands;
        Connect();
    }

    // The user of the exchange.
    User Ours(StepTimes& t) {
        User u;
        u.show = [this](int tab) { ShowTab(tab); };
        u.click = [this](const Bytes& c) {
            ex_.QueueRequest(c);
            clicks_.push_back(now_);
        };
        u.go = [this](bool down) {
            ex_.State().goDown = down;
            if (down) {
                goFrom_ = now_;
                goSamples_ = sink_.samples;
                return;
            }
            found_.goMs += now_ - goFrom_;
            found_.samples += sink_.samples - goSamples_;
        };
        u.wait = [this](int64_t ms) { RunFor(ms); };
        u.watch = [this, &t](int64_t ms) {
            const int before = t.answers;
            RunFor(ms);
            t.watched = t.answers - before;
        };
        u.untilDone = [this](int64_t ms) { RunUntilDone(ms); };
        return u;
    }

    // ---- the pace -------------------------------------------------------------------------

    // The unit and the clock at a moment, to meet the unit again from there.
    struct Moment {
        UnitState unit;
        std::deque<Out> owed;
        int64_t now;
        bool gaveUp;
        int64_t frontAt, handedAt;   // the loaded machine's hand-over, as it was
        uint32_t lagRnd;
    };
    Moment Now() const { return {u_, unit_, now_, gaveUp_, frontAt_, handedAt_, lagRnd_}; }
    void Back(const Moment& m) {
        u_ = m.unit;
        unit_ = m.owed;
        now_ = m.now;
        gaveUp_ = m.gaveUp;
        frontAt_ = m.frontAt;
        handedAt_ = m.handedAt;
        lagRnd_ = m.lagRnd;
    }

    // The step as the plain scheduler takes it from the same unit, from the
    // moment the exchange began it: the same ways, the same answer times
    // drawn, the frames the unit still owed. It does what the user did, but
    // while the user watched live data it runs until it had as many answers
    // as the exchange had meanwhile. It takes a frame for its head's answer
    // only when the unit's record says the frame answers a writing of the
    // head (or of the head's bytes, for a shared request): a frame the unit
    // sent again, another request's late answer, or "7F sid 78" (after which
    // it waits for the answer, as the exchange does) answers nothing. A
    // scheduler taking those would show a line for the wrong writing, so its
    // pace is no pace to hold to. The exchange's state is left as it was.
    StepTimes PlainStep(const Moment& from, const Plan::Item& item, int intervalMs, const StepTimes& ours) {
        const Moment end = Now();
        const size_t kept = arrived_.size();
        Back(from);
        PlainExchange other(intervalMs, false);
        StepTimes t;
        plain_ = true;
        times_ = &t;
        deliver_ = [&](const Bytes& f) {
            const int before = other.Answered();
            other.Receive(f);
            if (other.Answered() == before) return;
            t.last = now_;
            ++t.answers;
        };
        plainOther_ = &other;
        plainWritings_.clear();
        plainFrame_ = [&](const Out& o) {
            const Bytes* head = other.Front();
            // Whose writing the unit answers: the head's, or, for a shared
            // request, any of its bytes.
            const bool own = head && ((SharedBytes(o.request) && o.request == *head) ||
                                      (o.writing <= -2 && plainWritings_[size_t(-2 - o.writing)] == other.Answered()));
            if (o.what == Out::What::Pending && own)
                other.Pending(int(RequestQueue::kPendingMs));
            else if (o.what == Out::What::Repeat || o.what == Out::What::Pending || !own)
                other.Repeat();
            else
                Deliver(Answer(o.data));
        };
        // Once it gave up, the step says nothing of pace.
        const auto runWhile = [&](const std::function<bool()>& more) {
            while (more() && other.GiveUps() == 0) other.Cycle([&](int s) { Advance(s); }, [&](const Bytes& r) { Hear(r); });
        };
        User u;
        u.show = [&](int tab) {
            const TabRow& row = TabRequests(tab);
            for (const Bytes& r : row.requests) other.Queue(r);
            other.SetRefresh(row.refresh ? row.requests : std::vector<Bytes>{});
        };
        u.click = [&](const Bytes& c) { other.Queue(c); };
        u.go = [&](bool down) { other.SetGoDown(down); };
        u.wait = [&](int64_t ms) {
            const int64_t until = now_ + ms;
            runWhile([&] { return now_ < until; });
        };
        u.watch = [&](int64_t) {
            const int until = t.answers + ours.watched;
            const int64_t limit = now_ + 60000;
            runWhile([&] { return t.answers < until && now_ < limit; });
        };
        u.untilDone = [&](int64_t ms) {
            const int64_t until = now_ + ms;
            runWhile([&] { return !other.Empty() && now_ < until; });
        };
        Script(item, u);
        t.giveUps = other.GiveUps();
        plain_ = false;
        times_ = nullptr;
        deliver_ = nullptr;
        plainFrame_ = nullptr;
        plainOther_ = nullptr;
        arrived_.erase(arrived_.begin() + long(kept), arrived_.end());
        Back(end);
        return t;
    }

    // The step's time from its first writing to its last answer, set beside
    // the plain scheduler's where neither gave up as the cycle does on any
    // scheduler: no more than one and a half times it and a second.
    void ComparePace(const Plan::Item& item, const Moment& from, const StepTimes& ours, int intervalMs) {
        if (ours.first < 0) return;
        const StepTimes plain = PlainStep(from, item, intervalMs, ours);
        const char* name = kStepNames[int(item.step)];
        const int64_t oursMs = std::max(ours.last, ours.first) - ours.first;
        std::ostringstream s;
        s << " " << name << " " << oursMs;
        const bool cyclesOwn = ours.giveUps > 0 && ours.giveUps == ours.cyclesOwn;
        if (plain.giveUps > 0 || plain.first < 0 || plain.last < 0 || cyclesOwn) {
            s << "/-,";
            found_.times += s.str();
            return;
        }
        const int64_t plainMs = plain.last - plain.first;
        s << "/" << plainMs << ",";
        found_.times += s.str();
        if (2 * oursMs <= 3 * plainMs + 2000) return;
        std::ostringstream f;
        f << "\"" << name << "\" took " << oursMs << " ms from its first writing at " << ours.first - start_
          << " ms to its last answer, " << ours.answers << " answers" << (ours.giveUps ? ", given up" : "")
          << "; the plain scheduler " << plainMs << " ms, " << plain.answers << " answers";
        found_.Add(Fault::Pace, f.str());
    }

    // Runs the plan; every answered command must have its line. pace: each
    // step is held to the plain scheduler's pace, and no command waits long
    // for nothing.
    // The generated table at one interval: every seed's unit and steps,
    // each run's faults held against those still listed for it.
    void EveryLine(int interval);
    // Drawn runs (seed, interval) that must find no fault at all.
    void ExpectNoFault(const std::vector<std::pair<uint32_t, int>>& drawn);

    Findings Play(const Plan& plan, uint32_t seed, bool pace = false) {
        checkPace_ = pace;
        Begin(plan, seed);
        std::mt19937 rng(seed);
        RunUntilDone(30000);
        for (const Plan::Item& item : plan.steps) {
            if (item.change) ChangeUnit(item.ways);
            const Moment from = Now();
            StepTimes ours;
            const size_t giveUps = giveUps_.size(), cyclesOwn = cyclesOwnGiveUps_.size();
            times_ = &ours;
            Script(item, Ours(ours));
            times_ = nullptr;
            ours.giveUps = int(giveUps_.size() - giveUps);
            ours.cyclesOwn = int(cyclesOwnGiveUps_.size() - cyclesOwn);
            if (HasFatalFailure()) return found_;
            if (pace) ComparePace(item, from, ours, plan.intervalMs);
            RunFor(std::uniform_int_distribution<int>(0, 300)(rng));
        }
        ShowTab(kTabCommands);
        RunFor(8000);   // the answers still to come
        RunUntilDone(10000);   // and a keep-alive written meanwhile
        // Every command the unit answered got a line of its own, unless the
        // program gave up on it before the unit's answer came (or as it
        // came): one that came before the give-up was there to be shown.
        std::map<uint64_t, int64_t> answered;   // when the unit first answered the request, "78" aside
        for (const Out& o : arrived_)
            if (o.writing >= 0 && o.what != Out::What::Repeat) {
                int64_t& first = answered.try_emplace(writings_[size_t(o.writing)].entry, INT64_MAX).first->second;
                if (o.what == Out::What::Answer) first = std::min(first, o.due);
            }
        for (const auto& [e, at] : answered) {
            const Bytes& r = entryBytes_.at(e);
            if (SharedBytes(r) || resultLines_.count(e)) continue;
            const bool excused = std::any_of(giveUps_.begin(), giveUps_.end(),
                                             [&](int64_t t) { return t >= firstWritten_.at(e) && t <= at; });
            if (!excused)
                found_.Add(Fault::NoLine, "the unit answered " + Hex(r) + " (request #" + std::to_string(e) +
                                              "), but no line was shown for it");
        }
        checkPace_ = false;
        return found_;
    }

    // The unit's answer after "78" to a writing of the request, and that
    // "78" (nullptr: none came).
    std::pair<const Out*, const Out*> AnswerAfterPending(const Bytes& request) const {
        for (size_t i = 0; i < arrived_.size(); ++i) {
            const Out& p = arrived_[i];
            if (p.what != Out::What::Pending || p.writing < 0 || writings_[size_t(p.writing)].request != request) continue;
            for (size_t j = i + 1; j < arrived_.size(); ++j)
                if (arrived_[j].writing == p.writing && arrived_[j].what == Out::What::Answer) return {&arrived_[j], &p};
        }
        return {nullptr, nullptr};
    }
    // When a request was first written after a moment (-1: never).
    int64_t FirstWrittenAfter(const Bytes& request, int64_t t) const {
        for (const Writing& w : writings_)
            if (w.request == request && w.at >= t) return w.at;
        return -1;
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
    SampleCount sink_;
    UnitState u_;
    bool plain_ = false;
    bool behindOnceBusy_ = false;
    std::function<void(const Out&)> plainFrame_;   // set: the plain scheduler's frames go there
    int plainRepeats_ = 0;   // frames sent again that reached the plain exchange
    PlainExchange* plainOther_ = nullptr;   // the plain scheduler of the step under way
    std::vector<int> plainWritings_;        // its writings: the head's place among its requests
    int repeatRows_ = 0;     // rows the exchange took from a frame sent again
    bool checkPace_ = false;
    StepTimes* times_ = nullptr;   // the step under way
    std::vector<Writing> writings_;
    std::map<uint64_t, Bytes> entryBytes_;
    std::map<uint64_t, int64_t> firstWritten_;
    std::map<uint64_t, int64_t> answeredAt_;   // when an answer took the request off the queue
    std::set<int> answeredPendings_;   // writings the unit said "78" for once their request was answered
    std::map<uint64_t, int> resultLines_;
    std::vector<int64_t> giveUps_;
    std::vector<int64_t> cyclesOwnGiveUps_;   // of them, those the plain scheduler makes too
    // Since the unit's last frame, a cycle counted wrote nothing, or the
    // program gave up a head the unit had sent a frame for.
    bool programsDoing_ = false;
    std::vector<int64_t> clicks_;   // when the user queued a command
    uint64_t lastCommand_ = 0;      // the command written last
    std::optional<Out> heldOut_;    // a frame the program holds back
    Findings found_;
    int64_t start_ = 0, goFrom_ = 0;
    int goSamples_ = 0;
};

// ---- the generated table ----------------------------------------------------------------

struct Draw {
    std::mt19937& rng;
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
};

Ways DrawWays(std::mt19937& rng, int intervalMs) {
    Draw d{rng};
    // Every answer within the three intervals after which the program gives
    // a request up (at the shortest intervals a quick unit may take longer:
    // the program gives up then, as it does with such a unit).
    Ways w;
    switch (d.pick(0, 4)) {
    case 0: w.fastMs = d.pick(5, 25), w.slowMs = w.fastMs + d.pick(0, 25); break;            // quick
    case 1: w.fastMs = w.slowMs = intervalMs * d.pick(105, 150) / 100; break;                  // slower than the interval
    case 2:
        w.fastMs = intervalMs * d.pick(105, 120) / 100, w.slowMs = w.fastMs + d.pick(std::min(20, intervalMs), intervalMs);
        break;
    case 3: w.fastMs = intervalMs * d.pick(50, 90) / 100, w.slowMs = w.fastMs + d.pick(0, intervalMs / 2); break;
    default:
        w.fastMs = d.pick(5, 2 * intervalMs), w.slowMs = std::min(w.fastMs + d.pick(0, 2 * intervalMs), intervalMs * 12 / 5);
        break;
    }
    // A slow answer now and then: to a first writing within the three
    // intervals too; to a re-send up to four times the unit's slowest (its
    // request was answered by then: nothing is given up for it).
    if (d.chance(30)) {
        w.outlierOnResends = d.chance(50);
        w.outlierMs = w.outlierOnResends
                          ? w.slowMs * d.pick(12, 40) / 10
                          : std::min(std::max(w.slowMs * d.pick(20, 30) / 10, w.slowMs + 200), intervalMs * 26 / 10);
        w.outlierEvery = d.pick(1, 4);
    }
    w.busy = d.chance(25);
    if (d.chance(25)) {
        w.loseEvery = d.pick(4, 9);
        w.lossShown = d.chance(50);
    }
    // Every answer sent again, 5 to 200 ms after it.
    if (d.chance(20)) w.twiceGapMs = d.pick(5, 200);
    // "7F sid 78" ahead of the answer to every so many first writings, and
    // apart from them to re-sends, the answer up to 4.5 s after it (within
    // the 5 s a unit has once it said "78").
    if (d.chance(15)) {
        w.pendingEvery = d.pick(3, 6);
        w.pendingMs = d.pick(100, 4500);
    }
    if (d.chance(15)) {
        w.pendingResendEvery = d.pick(1, 3);
        w.pendingResendMs = d.pick(100, 4500);
    }
    w.bare = d.chance(50);
    static const Bytes kRefusable[] = {{0x30, 0x01, 0x00}, {0x30, 0x03, 0x00}, {0x30, 0x61, 0x00}, {0x21, 0xA0},
                                       {0x21, 0xA2}, {0x11, 0x01}, {0x30, 0x01, 0x06, 0x01}};
    if (d.chance(30))
        for (int i = d.pick(1, 3); i > 0; --i) w.refused[kRefusable[d.pick(0, 6)]] = d.chance(50) ? 0x12 : 0x21;
    if (d.chance(15)) w.refusedTurns[{0x11, 0x01}][d.pick(2, 3)] = 0x21;
    return w;
}

// Left out: pairs of kinds that what the unit has shown gives no way to tell
// apart. `before`: the unit's ways before a change (nullptr: from the start).
void LeaveOut(Ways& w, const Ways* before) {
    // How long a program must wait for the answer to a re-send of a unit
    // that answers re-sends (four times its slowest, now or as it was seen
    // before), against the second a command may wait for nothing.
    const int slowest = std::max(w.SlowestMs(), before ? before->SlowestMs() : 0);
    const bool longWait = 4 * slowest > 1000;
    // - A re-send lost on the line with its echo whole vs. one the unit
    //   answers late: a program can only wait, and for a unit that answers
    //   re-sends and is this slow that is over a second of nothing. Such a
    //   unit's lost re-send shows in its echo (its other losses may not).
    if (w.loseEvery && !w.lossShown && !w.busy && longWait) w.resendLossShown = true;
    if (!before) return;
    // - A unit that stops answering re-sends here vs. one answering a
    //   re-send late: it has shown the program that it answers them, so an
    //   unanswered one is waited for, over a second when it is this slow.
    //   Such a unit keeps answering re-sends.
    if (!before->busy && w.busy && longWait) w.busy = false;
    // - A late answer to a re-send vs. the answer of the next request: a unit
    //   that starts answering re-sends here, or later (taking frames while it
    //   owes an answer), has shown the program that it answers none, and is
    //   owed nothing for them: the next request is written once the answer
    //   before is in. Its answer to a re-send that comes when the next
    //   writing could be answered is that writing's as far as anyone can
    //   tell. Such a unit answers the re-sends it takes right behind the
    //   answer before, as a unit does that took the frame while it worked,
    //   and one taken once that answer was out no later than on a link that
    //   has not seen re-sends answered (one and a half times its slowest and
    //   its quickest more): Plan::behindOnceBusy, which the unit follows as
    //   it answers (a phase that was busy may be any number of steps back).
    // - A copy of an answer vs. the answer of a writing made after it: a unit
    //   that begins to send its answers twice here, or at another gap, sends
    //   the copy before a writing made after the answer (one cycle, 10 ms,
    //   at the soonest) could be answered, as quick as the unit now answers
    //   or was seen to, with half that to spare (time stamps are not exact).
    //   Later, a copy equal to the next request's answer
    //   ("70" alone, the same command twice) comes just as that answer would
    //   from a unit that sends once, the unit having shown nothing of the
    //   copies yet. (From the start a unit shows its copies on
    //   stopCommunication and startCommunication, which nothing else
    //   answers: there every gap is drawn.)
    if (w.twiceGapMs && w.twiceGapMs != before->twiceGapMs)
        w.twiceGapMs = std::min(w.twiceGapMs, 10 + std::min(before->fastMs, w.fastMs) / 2);
}

// The same unit `times` times slower (or, negative, quicker): its answer
// times and its slow answers.
void Scale(Ways& w, int times) {
    const auto by = [&](int ms) { return std::max(5, times > 0 ? ms * times : ms / -times); };
    w.fastMs = by(w.fastMs);
    w.slowMs = std::max(w.fastMs, by(w.slowMs));
    if (w.outlierMs) w.outlierMs = by(w.outlierMs);
}

// The unit's ways from a step on: another firmware altogether, the same unit
// suddenly 5 to 20 times slower or quicker, or one that starts or stops
// taking frames while it owes an answer (and so answering re-sends); with
// any of them, whether it sends its answers twice and how its 30 answers
// read may change.
Ways ChangeWays(const Ways& before, std::mt19937& rng, int intervalMs) {
    Draw d{rng};
    Ways w = before;
    switch (d.pick(0, 3)) {
    case 0:
    case 1: w = DrawWays(rng, intervalMs); break;
    case 2: {
        // Slower within the give-up where that leaves room for five times,
        // else quicker; where neither can be (the shortest intervals) slower
        // all the same, the program giving up as it does.
        const int giveUp = intervalMs * 12 / 5;
        const bool canSlow = w.slowMs * 5 <= giveUp, canQuicken = w.fastMs >= 25;
        const bool slower = canSlow && canQuicken ? d.chance(50) : canSlow || !canQuicken;
        if (slower) {
            Scale(w, canSlow ? d.pick(5, std::min(20, giveUp / w.slowMs)) : d.pick(5, 20));
            if (w.outlierMs && !w.outlierOnResends)
                w.outlierMs = std::max(w.slowMs, std::min(w.outlierMs, intervalMs * 26 / 10));
        } else {
            Scale(w, -d.pick(5, std::min(20, w.fastMs / 5)));
        }
        break;
    }
    default: w.busy = !w.busy; break;
    }
    if (d.chance(25)) w.twiceGapMs = w.twiceGapMs ? 0 : d.pick(5, 200);
    if (d.chance(25)) w.bare = !w.bare;
    LeaveOut(w, &before);
    return w;
}

Plan DrawPlan(uint32_t seed, int intervalMs) {
    std::mt19937 rng(seed);
    Draw d{rng};
    Plan p;
    p.intervalMs = intervalMs;
    p.ways = DrawWays(rng, intervalMs);
    LeaveOut(p.ways, nullptr);
    p.behindOnceBusy = true;
    Ways now = p.ways;
    for (int i = d.pick(4, 8); i > 0; --i) {
        const Step step = Step(d.pick(0, 5));
        Plan::Item item(step, d.pick(0, 100000));
        if (d.chance(30)) {
            item.change = true;
            item.ways = now = ChangeWays(now, rng, intervalMs);
        }
        p.steps.push_back(item);
    }
    return p;
}

std::string Describe(const Plan& p) {
    std::ostringstream s;
    s << "interval " << p.intervalMs << " ms, a unit answering " << p.ways.Describe() << "; steps:";
    for (const Plan::Item& i : p.steps) {
        s << " " << kStepNames[int(i.step)];
        if (i.change) s << " (the unit now " << i.ways.Describe() << ")";
        s << ",";
    }
    return s.str();
}

}  // namespace

// Random units of every kind, over many seeds, at the default interval, at
// 100 ms and at the shortest, 10 ms: no line in the pane shows an answer for
// a request whose writing the unit did not answer, every command the unit
// answered gets its line, every step keeps the plain scheduler's pace on the
// same unit, and no command waits over a second while the unit owes nothing.
// A failing seed is printed with its unit, its steps and their times.
// The runs whose faults the exchange does not yet mend, by interval: seed
// and the faults found (1 a line for another writing, 2 no line for an
// answered command, 4 the queue never emptied, 8 slower than the plain
// scheduler, 16 a command waited for nothing). A run finding another fault
// fails, and so does a listed run that no longer finds one of its faults:
// the list only shrinks.
const std::map<int, std::map<uint32_t, int>> kStillFailing = {
        {200,
         {
             {1, 8}, {48, 2}, {74, 3}, {92, 2}
         }},
        {100,
         {
             {11, 9}, {74, 3}
         }},
        {10,
         {
             {11, 8}, {66, 1}, {74, 2}, {96, 2}, {107, 3}, {120, 8}, {121, 8}, {131, 8}
         }},
};

void UnitsTableTest::EveryLine(int interval) {
    // UNITS_SEED=seed/interval runs that one only; UNITS_SEEDS=n draws n
    // seeds at each interval (150 by default: the three intervals and the
    // plain scheduler's runs beside each step take about half a minute);
    // UNITS_KNOWN prints the listed runs' faults too; UNITS_FROM=s starts the
    // draw at seed s, to share a long measure among processes; UNITS_LAG=ms
    // plays every run on a loaded machine (Begin).
    const char* only = std::getenv("UNITS_SEED");
    const uint32_t seeds = std::getenv("UNITS_SEEDS") ? uint32_t(std::atoi(std::getenv("UNITS_SEEDS"))) : 150;
    const uint32_t from = std::getenv("UNITS_FROM") ? uint32_t(std::atoi(std::getenv("UNITS_FROM"))) : 1;
    static const char* const kFaults[] = {"a line for another writing", "no line for an answered command",
                                          "the queue never emptied", "slower than the plain scheduler",
                                          "a command waited for nothing"};
    int runs = 0, failed = 0;
    std::map<int, std::vector<uint32_t>> byFault;
    for (uint32_t seed = from; seed <= seeds; ++seed) {
        if (only && (std::to_string(seed) + "/" + std::to_string(interval)) != only) continue;
        const Plan plan = DrawPlan(seed, interval);
        const Findings f = Play(plan, seed, true);
        ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << ": " << Describe(plan);
        ++runs;
        int found = 0;
        for (const Fault k : f.kinds) found |= 1 << int(k);
        const auto listed = kStillFailing.at(interval).find(seed);
        const int known = listed == kStillFailing.at(interval).end() ? 0 : listed->second;
        if (known & ~found)
            ADD_FAILURE() << "seed " << seed << "/" << interval << " no longer finds faults " << (known & ~found)
                          << " of its listed ones: take them off the list";
        if (f.faults.empty()) continue;
        ++failed;
        for (const Fault k : std::set<Fault>(f.kinds.begin(), f.kinds.end())) byFault[int(k)].push_back(seed);
        // The first fault of each kind.
        std::string all;
        std::set<Fault> told;
        for (size_t i = 0; i < f.faults.size(); ++i)
            if (told.insert(f.kinds[i]).second) all += "\n  " + f.faults[i];
        if (f.faults.size() > told.size()) all += "\n  (" + std::to_string(f.faults.size() - told.size()) + " more)";
        std::ostringstream report;
        report << "seed " << seed << "/" << interval << ", " << Describe(plan)
               << "\n  steps' times, ms (the exchange's/the plain scheduler's):" << f.times << all;
        if (found & ~known)
            ADD_FAILURE() << report.str();
        else if (std::getenv("UNITS_KNOWN"))
            std::printf("[ known    ] %s\n", report.str().c_str());
    }
    std::printf("[ measure  ] interval %d ms: %d runs, %d failed", interval, runs, failed);
    for (const auto& [kind, list] : byFault) {
        std::printf("; %s: %zu (", kFaults[kind], list.size());
        for (size_t i = 0; i < list.size() && i < 8; ++i) std::printf("%s%u", i ? " " : "", list[i]);
        std::printf("%s)", list.size() > 8 ? " ..." : "");
    }
    std::printf("\n");
}

void UnitsTableTest::ExpectNoFault(const std::vector<std::pair<uint32_t, int>>& drawn) {
    for (const auto& [seed, interval] : drawn) {
        const Plan plan = DrawPlan(seed, interval);
        const Findings f = Play(plan, seed, true);
        ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << "/" << interval;
        for (const std::string& fault : f.faults)
            ADD_FAILURE() << "seed " << seed << "/" << interval << ", " << Describe(plan) << "\n  " << fault;
    }
}

TEST_F(UnitsTableTest, EveryLineShowsTheAnswerTheUnitGaveItsRequestAt200Ms) { EveryLine(200); }
TEST_F(UnitsTableTest, EveryLineShowsTheAnswerTheUnitGaveItsRequestAt100Ms) { EveryLine(100); }
TEST_F(UnitsTableTest, EveryLineShowsTheAnswerTheUnitGaveItsRequestAt10Ms) { EveryLine(10); }

// Drawn units whose copy of an answer may be the next command's answer, as
// far as they have shown: one that comes nearly as late as the unit answers
// that command's writing (units that begin sending their answers twice, or
// that answer a re-send late), or one that comes sooner, at a gap never
// seen, right after another such frame (a unit that may have become quicker
// than its floor), or one that a re-send of the request it copies the answer
// of is old enough to own (a slow unit written to again before it answers,
// whose copies all go to such re-sends unless it is seen to keep their gap).
// The copy is no line of that command, and every command the unit answered
// has its own line. A row listed below still loses one command's line for
// a cause of its own, its answer taken for an earlier request's re-send
// that the busy unit never took; the list only shrinks.
TEST_F(UnitsTableTest, ACopyThatMayBeTheNextCommandsAnswerIsNoLineOfIt) {
    static const std::set<std::pair<uint32_t, int>> kLinesStillLost = {{4270, 200}};
    const std::vector<std::pair<uint32_t, int>> drawn = {
        // Nearly as late.
        {347, 100}, {1417, 100}, {2876, 100}, {6171, 100}, {7231, 100}, {7581, 100}, {1840, 10},
        // Sooner, at a new gap.
        {1254, 100}, {2645, 100}, {4657, 100}, {5396, 100}, {1601, 200}, {1699, 200}, {1790, 200}, {3703, 200},
        {4270, 200}, {9263, 200},
        // A re-send of its request old enough for it.
        {5679, 10}, {989, 100}, {3270, 100}, {6231, 100}, {8424, 100}, {1133, 200}, {1525, 200}, {3325, 200},
        {8233, 200}};
    for (const auto& [seed, interval] : drawn) {
        const Plan plan = DrawPlan(seed, interval);
        const Findings f = Play(plan, seed, true);
        ASSERT_FALSE(HasFatalFailure()) << "seed " << seed << "/" << interval;
        const bool listed = kLinesStillLost.count({seed, interval}) > 0;
        bool lost = false;
        for (size_t i = 0; i < f.faults.size(); ++i) {
            lost = lost || f.kinds[i] == Fault::NoLine;
            if (f.kinds[i] == Fault::WrongLine || (f.kinds[i] == Fault::NoLine && !listed))
                ADD_FAILURE() << "seed " << seed << "/" << interval << ", " << Describe(plan) << "\n  " << f.faults[i];
        }
        EXPECT_TRUE(!listed || lost) << "seed " << seed << "/" << interval << " loses no line now: take it off the list";
    }
}

// Units that show they answer no re-send, then take one while they answer
// and answer it right behind: the re-send they answer so was made after the
// writing the frame before answered (they answer in order), never an older
// one of a request answered long before. Taken for such an older one, a
// "78" of the re-send held the line for the long wait after its final
// answer came, or the line waited for a re-send's answer that had come.
TEST_F(UnitsTableTest, AReSendAnsweredRightBehindWasMadeAfterTheWritingTheFrameBeforeAnswered) {
    const std::vector<std::pair<uint32_t, int>> drawn = {{8169, 100},  {12409, 100}, {16963, 100},
                                                         {17292, 100}, {22420, 100}, {26639, 100},
                                                         {27939, 100}, {15652, 10},  {24784, 10}};
    ExpectNoFault(drawn);
}

// Units that begin sending their answers again right behind them, where a
// re-send could have taken the copy: a frame taken for a copy that only one
// writing could own, and a frame equal to it that only that writing can own,
// show the unit sends copies. Without that, the copy of a command's answer
// was shown for the next command, whose own answer was lost.
TEST_F(UnitsTableTest, TwoFramesOfOneWritingShowTheUnitSendsCopies) {
    const std::vector<std::pair<uint32_t, int>> drawn = {{3346, 200}, {3675, 200}, {7517, 200},
                                                         {178, 100},  {277, 100},  {8286, 100},
                                                         {163, 10},   {458, 10},   {1417, 10}};
    ExpectNoFault(drawn);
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
            // Units saying "78" to re-sends that the exchange does not yet
            // keep up with.
            static const std::set<std::pair<int, uint32_t>> kStillSlower = {{200, 43}, {200, 52}, {100, 3}, {100, 43}};
            if (!ways.twiceGapMs) {
                if (kStillSlower.count({interval, seed})) {
                    EXPECT_LT(ours + 1, plain) << "seed " << seed << "/" << interval << " keeps up now: take it off the list";
                } else {
                    EXPECT_GE(ours + 1, plain) << "seed " << seed << ", interval " << interval << ": " << ways.Describe();
                }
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
// "Вернуть" and "ЭБУ" on its own request. A unit saying "78" to a re-send of
// a read, its answer 465 ms later: the next read written within a second of
// that answer. One saying "78" to a re-send of a command already answered,
// its answer 2.3 s later: shown late, for no other command. A busy unit
// sending every answer again 154 ms after it, answering a re-send after
// 484 ms and refusing two outputs: "Вернуть" and "Сброс" clicked twice
// 150 ms apart, each line its own. "GO !!!!" on a unit sending every 21 01
// answer again 170 ms after it: a row for each answer, none for a copy. At
// 10 ms, a 9-29 ms unit that takes one frame while it answers another, then
// none: "Вернуть" twice at the plain scheduler's pace. At 100 ms, a unit
// sending every answer again 192 ms later that becomes many times quicker as
// "Вернуть" begins: "Вернуть" at the plain scheduler's pace. At 200 and
// 100 ms, a unit answering each command's first writing only after more
// than two intervals, a re-send it took meanwhile right behind that answer,
// and losing the third: "Вернуть" at the plain scheduler's pace. So too at
// 200 ms, a 399-480 ms unit sending every answer again 86 ms later, which
// loses a command's third writing. At 10 ms, a busy 25-28 ms unit: "Вернуть"
// twice at the plain scheduler's pace, each line its own.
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
    constexpr int kClickedTwice150 = 150;   // "Сброс", the second click 150 ms after the first
    struct Row {
        std::string name;
        Plan plan;
        std::vector<std::string> results;   // the lines shown as a request's own, in order
        std::function<void(const Findings&)> check;   // what else must hold
        bool pace = false;                  // each step at the plain scheduler's pace
    };
    const auto row = [](std::string name, const Ways& ways, std::vector<Plan::Item> steps,
                        std::vector<std::string> results, std::function<void(const Findings&)> check = nullptr) {
        Row r;
        r.name = std::move(name);
        r.plan.ways = ways;
        r.plan.steps = std::move(steps);
        r.results = std::move(results);
        r.check = std::move(check);
        return r;
    };
    // A row at another interval, each step held to the plain scheduler's pace.
    const auto paced = [](Row r, int intervalMs) {
        r.plan.intervalMs = intervalMs;
        r.pace = true;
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

    Ways pendingRead = ways(230, 260);
    pendingRead.pendingResendEvery = 1;
    pendingRead.pendingResendMs = 465;
    pendingRead.pendingRequest = {0x21, 0xA0};
    const auto nextReadSoon = [this](const Findings&) {
        const auto [answer, pending] = AnswerAfterPending({0x21, 0xA0});
        ASSERT_NE(answer, nullptr) << "the unit said no 78";
        const int64_t next = FirstWrittenAfter({0x21, 0xA1}, 0);
        ASSERT_GE(next, 0) << "21 A1 was never written";
        EXPECT_LE(next - answer->due, 1000) << "78 at " << pending->due - start_ << " ms, its answer at "
                                            << answer->due - start_ << " ms, 21 A1 first written at " << next - start_;
    };
    Ways pendingCommand = ways(230, 260);
    pendingCommand.pendingResendEvery = 1;
    pendingCommand.pendingResendMs = 2300;
    pendingCommand.pendingRequest = kReturnControl[0];
    const auto shownLate = [this](const Findings& f) {
        const auto [answer, pending] = AnswerAfterPending(kReturnControl[0]);
        ASSERT_NE(answer, nullptr) << "the unit said no 78";
        const uint64_t entry = writings_[size_t(answer->writing)].entry;
        ASSERT_TRUE(answeredAt_.count(entry) && answeredAt_.at(entry) < pending->due)
            << "the 78 came for a re-send of a command not yet answered";
        std::vector<std::string> lines;
        for (const auto& [o, line] : f.shown)
            if (o.writing == answer->writing && o.what == Out::What::Answer) lines.push_back(line);
        EXPECT_EQ(lines, std::vector<std::string>{"->inputOutputControlByLocalIdentifier (" +
                                                  std::string(text::kLateAnswer) + ")"});
    };

    Ways copying = ways(90, 196);
    copying.busy = true;
    copying.outlierMs = 484;
    copying.outlierOnResends = true;
    copying.twiceGapMs = 154;
    copying.refused[{0x30, 0x03, 0x00}] = 0x12;
    copying.refused[{0x30, 0x0B, 0x00}] = 0x12;
    copying.refusedTurns[{0x11, 0x01}][2] = 0x21;
    std::vector<std::string> returnedRefusing = returned;
    returnedRefusing[2] = returnedRefusing[8] =
        "->inputOutputControlByLocalIdentifier (FAIL) Неверные аргументы комманды";   // 30 03 00, 30 0B 00

    Ways copyingGo = ways(90, 150);
    copyingGo.twiceGapMs = 170;
    const auto rowPerAnswer = [](const Findings& f) {
        EXPECT_GT(f.goAnswers, 10);
        EXPECT_EQ(f.copyRows, 0) << "rows taken from a copy";
        EXPECT_EQ(f.goAnswersRowless, 0) << "answers of " << f.goAnswers << " without a row";
    };

    // At 10 ms, a unit that takes one frame while it works on another, then
    // none: a command's third writing is lost to it, and the next command
    // waits for that writing no longer than such a quick unit's answers call
    // for.
    Ways quickBusy = ways(9, 29);
    quickBusy.busy = true;
    const Row quickHolding =
        paced(row("at 10 ms, a 9-29 ms unit taking one frame while it answers another, then none", ways(9, 29),
                  {{Step::Return}, {Step::Return, 0, quickBusy}}, cat(returned, returned)),
              10);

    // At 100 ms, a unit sending every answer again 192 ms later that becomes
    // many times quicker as "Вернуть" begins: each command's first answer
    // comes sooner than the floor, and its re-send's answer waits behind the
    // copy; the floor is forgotten all the same, and "Вернуть" keeps the
    // plain scheduler's pace.
    Ways slowCopying = ways(64, 174);
    slowCopying.twiceGapMs = 192;
    Ways quickCopying = ways(10, 29);
    quickCopying.twiceGapMs = 192;
    const Row quicker =
        paced(row("at 100 ms, a 64-174 ms unit sending every answer again 192 ms later, then 10-29 ms", slowCopying,
                  {{Step::Return, 0, quickCopying}}, returned),
              100);

    // A unit answering each first writing only after 2.6 intervals (re-sends
    // in 1.26), which takes one re-send meanwhile and answers it right
    // behind, the next one lost to it: the frame right behind may as well be
    // a copy, and the re-sends it could have answered are owed no longer
    // than a frame right behind would take, once such re-sends got none
    // before.
    const auto heldBehind = [&](int intervalMs) {
        Ways w = ways(intervalMs * 126 / 100, intervalMs * 126 / 100);
        w.outlierMs = intervalMs * 26 / 10;
        const std::string name = "at " + std::to_string(intervalMs) + " ms, a " + std::to_string(w.fastMs) +
                                 " ms unit answering every first writing after " + std::to_string(w.outlierMs) + " ms";
        return paced(row(name, w, {{Step::Return}}, returned), intervalMs);
    };
    // At 200 ms, a unit answering in 399-480 ms that sends every answer
    // again 86 ms later: it takes a command's second writing while it works
    // and loses the third, which only the copy, too soon for it, could have
    // answered. Such third writings are owed no longer than a frame right
    // behind the last would take, once they got none before.
    Ways slowCopier = ways(399, 480);
    slowCopier.twiceGapMs = 86;
    const Row thirdLost =
        paced(row("at 200 ms, a 399-480 ms unit sending every answer again 86 ms later", slowCopier, {{Step::Return}},
                  returned),
              200);

    // At 10 ms, a busy unit answering in 25-28 ms: it shows that it answers
    // no re-send, and each command, written right after the answer before,
    // is answered about as soon after that answer as a re-send taken while
    // the unit worked would be; no other frame follows.
    Ways quickBusier = ways(25, 28);
    quickBusier.busy = true;
    const Row rightBehindOrHead =
        paced(row("at 10 ms, a busy 25-28 ms unit", quickBusier, {{Step::Return}, {Step::Return}},
                  cat(returned, returned)),
              10);

    const std::vector<Row> rows = {
        row("the same command twice, a 210-240 ms unit refusing the second click's writing", refusingTheSecondClick,
            {{Step::SameTwice, kClickedTwice}}, {reset + "(OK)", reset + "(FAIL) ЭБУ занят"}),
        row("the same command twice, a 260-300 ms unit", ways(260, 300), {{Step::SameTwice, kClickedTwice}},
            {reset + "(OK)", reset + "(OK)"}),
        row("busy for one Вернуть, then answering every writing in 210-240 ms, a re-send's in 560", busy,
            {{Step::Return}, {Step::Return, 0, slowReSend}}, cat(returned, returned)),
        row("a 250 ms unit sending every answer twice", twice, {{Step::Return}, {Step::Ecu}}, cat(returned, ecu)),
        row("a 230-260 ms unit saying 78 to a re-send of 21 A0, its answer 465 ms later", pendingRead, {{Step::Ecu}},
            ecu, nextReadSoon),
        row("a 230-260 ms unit saying 78 to a re-send of 30 01 00 already answered, its answer 2.3 s later",
            pendingCommand, {{Step::Return}}, returned, shownLate),
        row("a busy 90-196 ms unit sending every answer again 154 ms later, a re-send's answer after 484 ms, "
            "refusing 30 03 00 and 30 0B 00 and the second Сброс",
            copying, {{Step::Return}, {Step::SameTwice, kClickedTwice150}},
            cat(returnedRefusing, {reset + "(OK)", reset + "(FAIL) ЭБУ занят"})),
        row("GO !!!! on a 90-150 ms unit sending every answer again 170 ms later", copyingGo, {{Step::Go, 2000}}, {},
            rowPerAnswer),
        quickHolding,
        quicker,
        heldBehind(200),
        heldBehind(100),
        thirdLost,
        rightBehindOrHead,
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Findings f = Play(row.plan, 1, row.pace);
        ASSERT_FALSE(HasFatalFailure());
        // The steps' own lines: not those of the session's start, the tabs'
        // live data or the keep-alive.
        std::vector<std::string> results;
        for (size_t i = 0; i < f.results.size(); ++i) {
            const Bytes& r = f.resultsOf[i];
            if (r != Bytes{0x82} && r != Bytes{0x81} && r != Bytes{0x21, 0x01} && r != kKeepAlive)
                results.push_back(f.results[i]);
        }
        for (const std::string& fault : f.faults) ADD_FAILURE() << fault;
        EXPECT_EQ(results, row.results);
        if (row.check) row.check(f);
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
