#include "vexlor/RequestQueue.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace vexlor {

namespace {

// Services whose positive answer repeats the request's identifier (its
// second byte): 21 id -> 61 id, 30 id -> 70 id, 3B id -> 7B id.
constexpr uint8_t kIdentifiedServices[] = {0x21, 0x30, 0x3B};

bool AnswerNamesIdentifier(uint8_t service) {
    return std::find(std::begin(kIdentifiedServices), std::end(kIdentifiedServices), service) !=
           std::end(kIdentifiedServices);
}

// Whether a request could be the one an answer of `service` naming `id`
// (-1: none) answers.
bool CouldAnswer(const Bytes& request, int service, int id) {
    if (request.empty() || request[0] != service) return false;
    if (id < 0 || !AnswerNamesIdentifier(uint8_t(service))) return true;
    return request.size() >= 2 && request[1] == id;
}

// Keeps the last `count` of what was seen.
template <typename T>
void Keep(std::deque<T>& seen, T value, size_t count) {
    seen.push_back(value);
    if (seen.size() > count) seen.pop_front();
}

}  // namespace

bool RequestQueue::Push(Bytes bytes, Origin origin) {
    if (bytes.empty() || int(q_.size()) >= kSlots) return false;
    Entry e;
    e.bytes = std::move(bytes);
    e.origin = origin;
    e.id = nextId_++;
    q_.push_back(std::move(e));
    return true;
}

void RequestQueue::Clear() {
    q_.clear();
    line_.clear();
    answerTimes_.clear();
    floorTimes_.clear();
    floors_.clear();
    resendFates_.clear();
    repeatFates_.clear();
    repeatGaps_.clear();
    naming_.clear();
    last_ = LastAnswer{};
    std::fill(std::begin(written_), std::end(written_), false);
    writtenIds_.clear();
}

bool RequestQueue::SameOwner(const Writing& w, const Entry& e) const {
    return w.entry == e.id || (w.shared && e.Shared() && w.request == e.bytes);
}

// ---- what the unit has shown ---------------------------------------------------------

int64_t RequestQueue::AnswerWindow() const {
    const int64_t seen =
        answerTimes_.empty() ? kUnseenAnswerMs : *std::max_element(answerTimes_.begin(), answerTimes_.end());
    // Room for a unit that answers somewhat slower now and then, and for a
    // busy machine that stamps an answer late.
    return seen + std::max<int64_t>(100, seen / 2);
}

int64_t RequestQueue::ResendBound() const {
    const int64_t seen =
        answerTimes_.empty() ? kUnseenAnswerMs : *std::max_element(answerTimes_.begin(), answerTimes_.end());
    return std::clamp<int64_t>(4 * seen, kOwedResendMs, kPendingMs);
}

namespace {

bool Mostly(const std::deque<bool>& fates) {
    return 2 * size_t(std::count(fates.begin(), fates.end(), true)) > fates.size();
}

}  // namespace

bool RequestQueue::AnswersResends() const {
    const auto answered = std::count_if(resendFates_.begin(), resendFates_.end(), [](const auto& f) { return f.second; });
    return 2 * size_t(answered) > resendFates_.size();
}

RequestQueue::Learned RequestQueue::RepeatsAnswers() const {
    if (repeatFates_.size() < kLessonSamples) return Learned::Unknown;
    return Mostly(repeatFates_) ? Learned::Yes : Learned::No;
}

bool RequestQueue::RepeatGap(int64_t gap) const {
    if (RepeatsAnswers() != Learned::Yes) return false;
    return std::any_of(repeatGaps_.begin(), repeatGaps_.end(),
                       [&](int64_t g) { return gap >= g - kRepeatSlackMs && gap <= g + kRepeatSlackMs; });
}

int64_t RequestQueue::FloorOf(int service, Kind kind) const {
    // Until the service has shown its own, the shortest answer time of any:
    // a unit answers no service sooner than it can answer at all.
    const auto f = floors_.find(service);
    const std::deque<int64_t>& ms =
        f != floors_.end() && f->second[kind].ms.size() >= kFloorSamples ? f->second[kind].ms : floorTimes_;
    if (ms.size() < kFloorSamples) return 0;
    return Below(*std::min_element(ms.begin(), ms.end()));
}

int64_t RequestQueue::Below(int64_t ms) {
    // Room for a unit a little quicker than it was seen, and for a busy
    // machine that stamped the answers it learned from late.
    return std::max<int64_t>(0, ms - std::max<int64_t>(20, ms / 8));
}

void RequestQueue::SawAnswerTime(int service, Kind kind, int64_t ms, int64_t free, bool plain) {
    ms = std::max<int64_t>(ms, 0);
    Keep(answerTimes_, std::max<int64_t>(free, 0), kAnswerTimes);
    // The floor learns from answers no other writing could have owned (the
    // first few of a service aside); not from one right behind the one
    // before, which may have waited for it, nor from one longer than the
    // unit's answers take: an earlier writing of its was lost.
    if (!plain || (free < ms && free <= kBehindMs) || ms > AnswerWindow()) return;
    for (std::deque<int64_t>* times : {&floorTimes_, &floors_[service][kind].ms}) {
        // The last few all far slower than the floor: the unit has become
        // slower, and its quicker answers say nothing of it any more.
        const int64_t floor = times->size() < kFloorSamples ? 0 : Below(*std::min_element(times->begin(), times->end()));
        Keep(*times, ms, kFloorTimes);
        const auto recent = times->end() - long(std::min(times->size(), kFloorSamples));
        if (times->size() > kFloorSamples &&
            std::all_of(recent, times->end(), [&](int64_t t) { return t > 3 * (floor + 20); }))
            times->erase(times->begin(), recent);
    }
}

void RequestQueue::SawEarly(int service, Kind kind, int64_t ms) {
    Times& t = floors_[service][kind];
    // Twice in a row: the unit has become quicker than its floor, as quick
    // as this answer would have been for the writing on the line.
    if (++t.early < 2) return;
    t.ms.clear();
    t.early = 0;
    Keep(floorTimes_, ms, kFloorTimes);
}

void RequestQueue::SawResendFate(uint32_t number, bool answered) {
    for (auto& f : resendFates_)
        if (f.first == number) {
            f.second = answered;
            return;
        }
    Keep(resendFates_, {number, answered}, kFates);
}

void RequestQueue::TellRepeat(int64_t t) {
    if (last_.told || t - last_.at <= kRepeatMs) return;
    last_.told = true;
    Keep(repeatFates_, last_.repeated, kFates);
}

// ---- the line ---------------------------------------------------------------------------

bool RequestQueue::OnLine(const Writing& w, uint64_t head, bool behindPending, int64_t t) const {
    if (w.entry == head || behindPending || t < w.pendingUntil) return true;
    const bool owedLong = w.resend && w.settled && !w.spoilt && AnswersResends();
    const int64_t window = AnswerWindow(), bound = std::max(window, ResendBound());
    // However long the answers ahead of it kept it owed, no longer than the
    // long bound after it was written.
    return t < w.from + (owedLong ? bound : window) && t < w.at + bound + window;
}

void RequestQueue::Prune(int64_t t) {
    // The head's writings stay: an answer to the first of them may be slower
    // than this link has seen, and taking it for a later one's would leave
    // that one's answer to be taken for the next request's. A unit answers in
    // order: while it may still answer a writing after "78", every writing
    // behind that one waits.
    const uint64_t head = q_.empty() ? 0 : q_.front().id;
    bool behindPending = false;
    for (Writing& w : line_) {
        if (w.passedAt) continue;
        const bool pending = t < w.pendingUntil;
        behindPending = behindPending || pending;
        if (OnLine(w, head, behindPending, t)) continue;
        w.passedAt = t;
        // A re-send of an answered request unanswered: the unit takes no
        // frame while it owes an answer (one lost on the line says nothing).
        if (w.resend && w.settled && !w.spoilt && !w.doubtful) SawResendFate(w.number, false);
    }
    // A writing whose time passed may still own an answer that comes too
    // soon for the writings after it, for as long as a re-send may be owed.
    const int64_t keep = ResendBound();
    for (auto it = line_.begin(); it != line_.end();) {
        if (!it->passedAt || t - it->passedAt <= keep)
            ++it;
        else
            it = line_.erase(it);
    }
}

bool RequestQueue::MayWriteHead(int64_t now) {
    if (q_.empty()) return false;
    const Entry& head = q_.front();
    if (head.sends > 0) return true;
    Prune(now);
    // A re-send owed for the long bound of a unit that answers re-sends
    // holds back no request of another identifier where the unit's answers
    // name their request: its answer, should it come, tells.
    const bool named = head.bytes.size() >= 2 && NamesIdentifiers(head.bytes[0]) && AnswersResends();
    return std::none_of(line_.begin(), line_.end(), [&](const Writing& w) {
        if (w.passedAt || w.request[0] != head.bytes[0] || SameOwner(w, head)) return false;
        const bool owedLong = w.settled && w.resend && !w.spoilt && now >= w.pendingUntil;
        return !(named && owedLong && w.request.size() >= 2 && w.request[1] != head.bytes[1]);
    });
}

bool RequestQueue::NamesIdentifiers(uint8_t service) const {
    const auto it = naming_.find(service);
    return it != naming_.end() && it->second.size() >= kNamingSamples &&
           std::all_of(it->second.begin(), it->second.end(), [](bool b) { return b; });
}

const Bytes& RequestQueue::SendHead(uint32_t write, int64_t now) {
    Prune(now);
    Entry& head = q_.front();
    ++head.sends;
    const bool resend = std::any_of(line_.begin(), line_.end(),
                                    [&](const Writing& w) { return w.entry == head.id && !w.passedAt; });
    if (line_.size() >= size_t(kLineSlots)) line_.pop_front();
    Writing w{head.id, head.bytes, head.Shared(), write, now, now};
    w.resend = resend;
    line_.push_back(std::move(w));
    written_[head.bytes[0]] = true;
    if (head.bytes.size() >= 2 && AnswerNamesIdentifier(head.bytes[0]))
        writtenIds_.insert(uint16_t(head.bytes[0] << 8 | head.bytes[1]));
    return head.bytes;
}

void RequestQueue::PopHead() {
    if (q_.empty()) return;
    for (Writing& w : line_)
        if (w.entry == q_.front().id) w.settled = true;
    q_.pop_front();
}

void RequestQueue::SpoiltOnLine(uint32_t write) {
    for (Writing& w : line_)
        if (w.number == write) w.spoilt = true;
}

// ---- answers ----------------------------------------------------------------------------

RequestQueue::Verdict RequestQueue::Classify(const uint8_t* d, int n, uint32_t received, int64_t at) {
    if (n < 1) return Verdict::None;
    const bool negative = d[0] == 0x7F;
    if (negative ? n < 2 : d[0] < 0x40) return Verdict::None;   // no wrap-around: nothing at or above C0
    const int service = negative ? d[1] : d[0] - 0x40;
    const bool pending = negative && n >= 3 && d[2] == 0x78;
    const Kind kind = negative ? kRefusal : kPositive;
    Prune(at);
    TellRepeat(at);
    const int64_t floor = pending ? 0 : FloorOf(service, kind);
    const int named = !negative && n >= 2 && AnswerNamesIdentifier(uint8_t(service)) ? d[1] : -1;

    int count = 0, passedCount = 0, earlyCount = 0;
    // Writings that could own it: begun before it came, of its service (and
    // identifier); on the line or passed; old enough for it (at least the
    // floor, or `least` when given), or not.
    enum class Pool { Ripe, Passed, Early };
    const auto in = [&](const Writing& w, int id, Pool pool, int64_t least = -1) {
        if (int32_t(received - w.number) < 0 || !CouldAnswer(w.request, service, id)) return false;
        const bool ripe = at - w.at >= (least < 0 ? floor : least);
        switch (pool) {
        case Pool::Ripe: return !w.passedAt && ripe;
        // Too soon for a writing on the line, it is one's that passed only
        // while a writing made once that one passed would not yet be old
        // enough for it.
        case Pool::Passed: return w.passedAt && ripe && (earlyCount == 0 || at - w.passedAt <= floor);
        case Pool::Early: return !w.passedAt && !ripe;
        }
        return false;
    };
    // The oldest in a pool, of those not shown spoilt when there are such,
    // and how many are in it.
    const auto pick = [&](int id, Pool pool, int* count, int64_t least = -1) {
        auto found = line_.end(), spoilt = line_.end();
        *count = 0;
        for (auto w = line_.begin(); w != line_.end(); ++w) {
            if (!in(*w, id, pool, least)) continue;
            ++*count;
            if (!w->spoilt && found == line_.end()) found = w;
            if (w->spoilt && spoilt == line_.end()) spoilt = w;
        }
        return found != line_.end() ? found : spoilt;
    };

    const Entry* head = !q_.empty() && q_.front().bytes[0] == service ? &q_.front() : nullptr;
    // A unit sends an answer twice at most.
    const bool sameAsLast = !pending && !last_.again && last_.service == service && at - last_.at <= kRepeatMs &&
                            last_.data.size() == size_t(n) && std::equal(d, d + n, last_.data.begin());
    // The writings that could have owned a frame that went elsewhere: what
    // became of them is no plain fate.
    const auto doubt = [&](int id, Pool pool, const Writing* owner) {
        for (Writing& w : line_)
            if (&w != owner && in(w, id, pool)) w.doubtful = true;
    };
    if (sameAsLast) {
        // Writings that could own it: old enough, or, as the floor is an
        // estimate, nearly so. When the last answer took far longer than
        // the floor allows, the floor is one of a quicker unit than this has
        // become: its floor is the last answer's time.
        const int64_t gap = at - last_.at;
        const int64_t shown = last_.took > 2 * floor + 40 ? Below(last_.took) : floor;
        int near = 0, ripeCount = 0;
        const auto oldest = pick(named, Pool::Ripe, &near, shown * 3 / 4);
        pick(named, Pool::Ripe, &ripeCount);
        // The last answer again: no writing can own it; or it came as long
        // after the answer as the unit's repeats lately do; or, while the
        // unit has not shown whether it repeats its answers, a writing of a
        // request already answered that it may be the answer of stays owed.
        const bool certain = near == 0;
        if (certain || RepeatGap(gap) ||
            (RepeatsAnswers() == Learned::Unknown && !(head && SameOwner(*oldest, *head)))) {
            last_.again = true;
            if (certain && ripeCount == 0) {
                last_.repeated = true;
                Keep(repeatGaps_, gap, kRepeatGaps);
            } else {
                last_.told = true;   // a guess teaches nothing
            }
            doubt(named, Pool::Ripe, nullptr);
            return Verdict::Late;
        }
    }

    // The writing that owns it: the oldest old enough on the line; else one
    // whose time passed; else, the unit having become quicker, the oldest on
    // the line.
    auto it = line_.end(), earliest = line_.end();
    Pool pool = Pool::Ripe;
    int foundId = -1;
    const auto find = [&](int id) {
        foundId = id;
        // A writing the unit said "78" for is the one it answers next.
        if (!pending)
            for (auto w = line_.begin(); w != line_.end(); ++w)
                if (at < w->pendingUntil && in(*w, id, Pool::Ripe)) {
                    it = w;
                    pool = Pool::Ripe;
                    count = 1;
                    passedCount = earlyCount = 0;
                    return true;
                }
        const auto ripe = pick(id, Pool::Ripe, &count);
        const auto early = earliest = pick(id, Pool::Early, &earlyCount);
        const auto passed = pick(id, Pool::Passed, &passedCount);
        it = ripe != line_.end() ? ripe : passed != line_.end() ? passed : early;
        pool = ripe != line_.end() ? Pool::Ripe : passed != line_.end() ? Pool::Passed : Pool::Early;
        return it != line_.end();
    };
    const bool namedWritten = named >= 0 && writtenIds_.count(uint16_t(service << 8 | named));
    if (!(named >= 0 && find(named))) {
        // An answer naming a request written before, none of whose writings
        // can own it, is that one's late answer.
        if (namedWritten) return Verdict::Late;
        if (!find(-1)) {
            // Nothing could own it: the answer of a writing long gone, or of
            // a request never written.
            return head || written_[service] ? Verdict::Late : Verdict::None;
        }
    }

    Writing& w = *it;
    // A writing of another tab request of the same bytes answers the head
    // with what it asks; a refusal, or "78", may be another request's.
    const bool own = head && (w.entry == head->id || (!negative && SameOwner(w, *head)));
    doubt(foundId, pool, &w);
    // Plain: no other writing could have owned it.
    const bool plain = pool == Pool::Ripe    ? count == 1 && passedCount == 0
                       : pool == Pool::Passed ? passedCount == 1
                                              : earlyCount == 1;
    if (!pending) {
        // Whether the unit's positive answers of the service name their
        // request's identifier.
        if (!negative && AnswerNamesIdentifier(uint8_t(service)) && w.request.size() >= 2) {
            Keep(naming_[service], foundId >= 0, kNamingSamples);
        }
        Times& t = floors_[service][kind];
        if (pool == Pool::Passed && earlyCount > 0)   // too soon for every writing after it
            SawEarly(service, kind, at - earliest->at);
        else if (pool != Pool::Passed)
            t.early = 0;
        // How soon this unit answers once it has the frame and nothing else
        // to answer first; an answer after "78" says nothing of it, nor does
        // one that may be the last answer repeated.
        if (pool != Pool::Passed && w.pendingUntil == 0 && !sameAsLast)
            SawAnswerTime(service, kind, at - w.at, at - w.from, plain || t.ms.size() < kFloorSamples);
        // A re-send answered: the unit takes frames while it still owes an
        // answer.
        if (w.resend && plain) SawResendFate(w.number, true);
    }
    if (pending) {
        w.passedAt = 0;
        w.pendingUntil = at + std::max(kPendingMs, AnswerWindow());
    } else {
        // Whether the last answer was repeated, unless this may have been it.
        if (!last_.told && !sameAsLast) Keep(repeatFates_, last_.repeated, kFates);
        // How long it took, when that says how soon the unit answers.
        const int64_t took = pool == Pool::Passed || w.pendingUntil ? 0 : at - w.at;
        last_ = LastAnswer{Bytes(d, d + n), service, at, took, false, sameAsLast};
        // The writings behind it are answered after it.
        for (auto later = std::next(it); later != line_.end(); ++later)
            if (!later->passedAt) later->from = std::max(later->from, at);
        line_.erase(it);
    }
    return own ? Verdict::Head : Verdict::Late;
}

bool RequestQueue::Holds(const Bytes& bytes) const {
    for (const Entry& e : q_)
        if (e.bytes == bytes) return true;
    return false;
}

void RequestQueue::DropTabRequestsBehindHead() {
    if (q_.size() < 2) return;
    auto it = std::remove_if(q_.begin() + 1, q_.end(), [](const Entry& e) { return e.origin == Origin::Tab; });
    q_.erase(it, q_.end());
}

std::vector<Bytes> RequestQueue::All() const {
    std::vector<Bytes> out;
    for (const Entry& e : q_) out.push_back(e.bytes);
    return out;
}

}  // namespace vexlor
