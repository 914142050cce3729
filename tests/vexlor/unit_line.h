// The protocol core on a clock of the test's own against simulated units,
// and the plain exchange its pace is held against.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.h"

namespace vexlortest {

// Counts the engine samples the exchange gives the sample log.
struct SampleCount : SampleSink {
    int samples = 0;
    void OnEngineSample(const EngineSample&) override { ++samples; }
};

// The protocol core on a clock of the test's own, against a simulated unit
// that receives every frame the scheduler writes (its echo comes back at
// once) and answers as a unit of a given kind: one that answers every writing
// in order, one that takes no frame while it still owes an answer, one that
// never gets the first writing of a request (a frame spoilt on the line, its
// echo given back whole or with the stray byte inside).
class UnitLineTest : public SchedulerTest {
protected:
    using Frames = std::vector<Bytes>;
    // The frames a unit sends for one writing of a request; send: how often
    // the request was written, this writing included.
    using Answering = std::function<Frames(const Bytes& request, int send)>;
    // FirstSpoilt: the adapter gives its echo back whole; FirstSpoiltShown:
    // with the stray byte that spoilt it inside.
    enum class UnitKind { InOrder, Busy, FirstSpoilt, FirstSpoiltShown };
    static constexpr int kFrameGapMs = 150;   // between the frames of one answer ("78" first), usually

    struct Out {
        Bytes request, data;
        int64_t due;
        bool afterGiveUp = false;   // the program had given up (startCommunication queued) when it came
        // The unit's record: the writing it answers (by its place among the
        // writings, from 0; -1 when not kept), and whether it is the answer,
        // a "7F sid 78" ahead of it, or the answer sent again.
        int writing = -1;
        enum class What { Answer, Pending, Repeat } what = What::Answer;
    };

    void SetUp() override {
        ExchangeTest::SetUp();
        ex_.SetClock({[this] { return now_; },
                      [this](int ms, const plat::StopToken*) {
                          Advance(ms + Lag());
                          return true;
                      }});
        ex_.Link().DelayQuery = kDelayMs;
    }

    // The unit's frames that fall due within the next ms arrive, each at its time.
    void Advance(int ms) {
        const int64_t end = now_ + ms;
        for (;;) {
            // While bytes wait in the receiver for what comes behind them,
            // the reader hands them over again every kReaderLookMs.
            if (!Unread())
                nextLook_ = -1;
            else if (nextLook_ < 0)
                nextLook_ = now_ + kReaderLookMs;
            const int64_t lookAt = nextLook_ < 0 ? INT64_MAX : nextLook_;
            // In order, and no sooner than the reader hands it over.
            if (lagMaxMs_ <= 0)
                frontAt_ = unit_.empty() ? -1 : unit_.front().due;
            else if (!unit_.empty() && frontAt_ < 0)
                frontAt_ = std::max(unit_.front().due + Lag(), handedAt_);
            const int64_t frameAt = unit_.empty() ? INT64_MAX : frontAt_;
            if (std::min(lookAt, frameAt) > end) break;
            nextLook_ = -1;
            if (lookAt < frameAt) {
                now_ = lookAt;
                ex_.WMPortData();
                continue;
            }
            const Out o = unit_.front();
            unit_.pop_front();
            now_ = std::max(now_, frontAt_);
            handedAt_ = frontAt_;
            frontAt_ = -1;
            const std::vector<Bytes> queued = ex_.QueuedRequests();
            gaveUp_ = gaveUp_ || std::find(queued.begin(), queued.end(), Bytes{0x81}) != queued.end();
            arrived_.push_back(o);
            arrived_.back().afterGiveUp = gaveUp_;
            if (arriving_)
                arriving_(o);
            else
                Deliver(Answer(o.data));
        }
        now_ = end;
    }

    bool Unread() {
        std::lock_guard lk(ex_.Link().RxLock);
        return ex_.Link().RxUnread;
    }

    // A fresh unit, once the port's calls were cleared: nothing owed, nothing
    // sent, no frame taken yet.
    void ResetUnit() {
        nextLook_ = -1;
        unit_.clear();
        frontAt_ = -1;
        handedAt_ = 0;
        arrived_.clear();
        busyUntil_ = 0;
        gaveUp_ = false;
        framesTaken_ = 0;
        framesSeen_ = 0;
        sends_.clear();
    }

    // The requests written since the last look.
    std::vector<Bytes> NewWritings() {
        const std::vector<Bytes> frames = Written();
        std::vector<Bytes> out;
        for (; framesSeen_ < frames.size(); ++framesSeen_)
            out.emplace_back(frames[framesSeen_].begin() + 3, frames[framesSeen_].end() - 1);
        return out;
    }

    // Scheduler cycles until the queue is empty and the unit has sent all
    // it owes (at most maxCycles), the line busy meanwhile (no refresh, no
    // keep-alive); each request written goes to write with how often it was
    // written since ResetUnit.
    void Drive(const std::function<void(const Bytes& request, int send)>& write, int maxCycles = 1000) {
        for (int cycle = 0; cycle < maxCycles && (ex_.Snapshot().queueCount > 0 || !unit_.empty()); ++cycle) {
            ex_.Link().ElapsedMs = 0;
            ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
            plat::DrainUiQueue();   // a line the cycle gave
            ASSERT_EQ(ex_.Link().Handle.get(), fake_) << "the program closed the port";
            for (const Bytes& r : NewWritings()) write(r, ++sends_[r]);
        }
    }

    // Each frame the unit sent has its line in the pane, in the order the
    // frames came: "(OK)" for the first answer to a request, "запоздалый
    // ответ" for every further one.
    void ExpectEachFrameItsOwnLine() {
        std::vector<std::string> shown, wanted;
        for (const std::string& l : view_.log)
            if (l.rfind("->", 0) == 0) shown.push_back(l);
        for (size_t i = 0; i < arrived_.size(); ++i) {
            const Out& o = arrived_[i];
            const bool first = std::none_of(arrived_.begin(), arrived_.begin() + long(i),
                                            [&](const Out& x) { return x.request == o.request; });
            wanted.push_back("->" + ServiceName(o.request[0]) + " (" + (first ? "OK" : text::kLateAnswer) + ")");
        }
        EXPECT_EQ(shown, wanted);
    }

    // A frame reaches the tester: the exchange's parser, or the plain one.
    void Deliver(const Bytes& frame) {
        if (deliver_)
            deliver_(frame);
        else
            Receive(frame);
    }

    // The unit takes a frame written now.
    void Take(const Bytes& r, int send, UnitKind kind, int latencyMs, const Bytes& spoiltRequest,
              const Answering& answering) {
        LineOutcome l = line_ ? line_(r, ++framesTaken_) : LineOutcome{Echo(r)};
        if ((kind == UnitKind::FirstSpoilt || kind == UnitKind::FirstSpoiltShown) && r == spoiltRequest && send == 1) {
            l.heard = false;
            if (kind == UnitKind::FirstSpoiltShown) l.echo.insert(l.echo.begin() + 2, 0x55);
        }
        if (!l.echo.empty()) Deliver(l.echo);
        if (!l.heard) return;
        if (kind == UnitKind::Busy && now_ < busyUntil_) return;
        int64_t due = now_ + latencyMs;
        for (const Bytes& f : answering(r, send)) {
            // In the order of the writings.
            if (!unit_.empty()) due = std::max(due, unit_.back().due + 1);
            unit_.push_back({r, f, due});
            busyUntil_ = due;
            due += frameGapMs_;
        }
    }

    static constexpr int kDelayMs = 200;   // the default request interval
    int64_t now_ = 1000000;
    int64_t nextLook_ = -1;      // when the reader hands unread bytes over again (-1: none wait)
    std::deque<Out> unit_;       // what the unit has still to send, in order
    int64_t frontAt_ = -1;       // when the first of them is handed over (-1: not drawn yet)
    int64_t handedAt_ = 0;       // when the last frame was
    // A loaded machine (lagMaxMs_ 0: none): one frame in five is handed over
    // up to lagMaxMs_ after it came, and one sleep in five lasts up to that
    // much longer.
    int lagMaxMs_ = 0;
    uint32_t lagRnd_ = 1;
    int Lag() {
        if (lagMaxMs_ <= 0) return 0;
        lagRnd_ = lagRnd_ * 1103515245u + 12345u;
        const uint32_t r = lagRnd_ >> 8;
        return r % 5 == 0 ? int((r / 5) % uint32_t(lagMaxMs_ + 1)) : 0;
    }
    std::vector<Out> arrived_;   // what it sent
    int64_t busyUntil_ = 0;
    bool gaveUp_ = false;
    int frameGapMs_ = kFrameGapMs;
    // What the line makes of the n-th frame written (from 1): the echo the
    // adapter gives back (none when empty) and whether the unit gets it.
    struct LineOutcome {
        Bytes echo;
        bool heard = true;
    };
    std::function<LineOutcome(const Bytes& frame, int n)> line_;
    int framesTaken_ = 0;
    size_t framesSeen_ = 0;   // of the frames written, those NewWritings gave
    std::map<Bytes, int> sends_;   // times each request was written, for Drive
    // A stray byte spoils every n-th frame: the unit does not get it, and its
    // echo comes back with the byte in it (or, silent, whole).
    static std::function<LineOutcome(const Bytes&, int)> SpoilEvery(int n, bool silent) {
        return [=](const Bytes& r, int frame) {
            if (frame % n) return LineOutcome{Echo(r)};
            Bytes echo = Echo(r);
            if (!silent) echo.insert(echo.begin() + 2, 0x55);
            return LineOutcome{echo, false};
        };
    }
    std::function<void(const Bytes&)> deliver_;   // set: the frames go there instead
    std::function<void(const Out&)> arriving_;     // set: delivers the unit's frames itself
};


// The exchange as the plain scheduler and answer dispatch run it, keeping no
// account of the line: the head is written in every cycle while its answer is
// missing and taken by any answer of its service; while "GO !!!!" is down,
// 21 01 is queued again once the one queued before was answered, as the
// program's refresh does. The exchange's pace is held against it.
class PlainExchange {
public:
    PlainExchange(int delayMs, bool goDown) : delayMs_(delayMs), goDown_(goDown) {}

    void Queue(const Bytes& r) { queue_.push_back(r); }
    bool Empty() const { return queue_.empty(); }
    int Samples() const { return samples_; }
    int Answered() const { return answered_; }   // requests an answer took off the queue
    int GiveUps() const { return giveUps_; }     // times the queue was given up
    void SetGoDown(bool down) { goDown_ = down; }
    const Bytes* Front() const { return queue_.empty() ? nullptr : &queue_.front(); }
    // The unit said "7F sid 78" for the head: its answer may take ms more,
    // and the cycles meanwhile miss no answer.
    void Pending(int ms) {
        Repeat();
        pendingLeft_ = ms;
    }
    // The shown tab's requests, queued again as the program's refresh does
    // (none of them queued, 100 ms without a frame); empty: none.
    void SetRefresh(std::vector<Bytes> requests) { refresh_ = std::move(requests); }

    // One cycle: sleep lets the time pass, write puts a frame on the line.
    void Cycle(const std::function<void(int)>& sleep, const std::function<void(const Bytes&)>& write) {
        if (pause_ > 0) {
            sleep(std::exchange(pause_, 0));
            return;
        }
        const int s = awaited_ ? delayMs_ : 10;
        sleep(s);
        elapsed_ += s;
        const auto held = [&](const Bytes& r) { return std::find(queue_.begin(), queue_.end(), r) != queue_.end(); };
        if (elapsed_ >= 100 && std::none_of(refresh_.begin(), refresh_.end(), held))
            queue_.insert(queue_.end(), refresh_.begin(), refresh_.end());
        const Bytes engineData{0x21, 0x01};
        if (elapsed_ >= 100 && goDown_ && !held(engineData)) queue_.push_back(engineData);
        if (awaited_ && pendingLeft_ == 0) ++retries_;
        pendingLeft_ = std::max(0, pendingLeft_ - s);
        if (retries_ == 3) {
            ++giveUps_;
            queue_.clear();
            pause_ = 400;
            queue_.push_back({0x81});
        }
        if (queue_.empty() || pause_ > 0) return;
        awaited_ = true;
        write(queue_.front());
    }

    // A frame from the line: an echo, or an answer of the unit.
    void Receive(const Bytes& frame) {
        elapsed_ = 0;
        if (frame[1] != 0xF1) return;
        retries_ = 0;
        const Bytes d(frame.begin() + 3, frame.end() - 1);
        if (queue_.empty()) return;
        const bool negative = d[0] == 0x7F;
        if (negative ? d[1] != queue_.front()[0] : d[0] != queue_.front()[0] + 0x40) return;
        if (goDown_ && d.size() >= 34 && d[0] == 0x61 && d[1] == 0x01) ++samples_;
        queue_.pop_front();
        awaited_ = false;
        pendingLeft_ = 0;
        ++answered_;
    }
    // A frame of the unit that answers nothing (an answer sent again): like
    // any frame, it tells that the unit is there.
    void Repeat() {
        elapsed_ = 0;
        retries_ = 0;
    }

private:
    int delayMs_;
    bool goDown_;
    std::deque<Bytes> queue_;
    std::vector<Bytes> refresh_;
    bool awaited_ = false;
    int retries_ = 0, pause_ = 0, pendingLeft_ = 0;
    uint32_t elapsed_ = 0;
    int samples_ = 0, answered_ = 0, giveUps_ = 0;
};

}  // namespace vexlortest
