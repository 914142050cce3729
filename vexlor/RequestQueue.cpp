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

// Whether an answer's data d[0..n-1] repeats a request, every byte after the
// service's.
bool Repeats(const uint8_t* d, int n, const Bytes& request) {
    return n >= 2 && size_t(n) == request.size() && std::equal(request.begin() + 1, request.end(), d + 1);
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
    held_.reset();
    owedBefore_.clear();
    const int64_t window = AnswerWindow();
    for (const Writing& w : line_)
        if (!w.passedAt) owedBefore_[w.request[0]] = std::max(owedBefore_[w.request[0]], w.at + window);
    q_.clear();
    line_.clear();
    answerTimes_.clear();
    resendTimes_.clear();
    floorTimes_.clear();
    floors_.clear();
    resendFates_.clear();
    repeatFates_.clear();
    uncopied_ = false;
    throughRun_ = 0;
    repeatGaps_.clear();
    youngGaps_.clear();
    youngGuesses_ = 0;
    naming_.clear();
    repeating_.clear();
    last_ = LastAnswer{};
    earlier_.clear();
    // What was written stays known: the unit may still answer a writing of
    // the link before, after "78" most of all.
}

bool RequestQueue::SameOwner(const Writing& w, const Entry& e) const {
    return w.entry == e.id || (w.shared && e.Shared() && w.request == e.bytes);
}

// ---- what the unit has shown ---------------------------------------------------------

int64_t RequestQueue::AnswerWindow() const {
    const int64_t seen =
        answerTimes_.empty() ? kUnseenAnswerMs : *std::max_element(answerTimes_.begin(), answerTimes_.end());
    return seen + WindowMargin(seen);
}

int64_t RequestQueue::WindowMargin(int64_t seen) {
    // Room for a unit that answers somewhat slower now and then: a quick
    // unit's longest answer time and 25 ms more, within 50 and 100 ms; half a
    // slow one's; and for a busy machine that stamps an answer late.
    return std::max(std::clamp<int64_t>(seen + kWindowMarginMs / 2, kWindowMarginMs, 2 * kWindowMarginMs), seen / 2);
}

int64_t RequestQueue::ResendWindow() const {
    if (resendTimes_.empty()) return AnswerWindow();
    const int64_t seen = *std::max_element(resendTimes_.begin(), resendTimes_.end());
    return std::min(seen + WindowMargin(seen), kPendingMs);
}

int64_t RequestQueue::ResendBound() const {
    const int64_t seen =
        answerTimes_.empty() ? kUnseenAnswerMs : *std::max_element(answerTimes_.begin(), answerTimes_.end());
    return std::clamp<int64_t>(4 * seen, kOwedResendMs, kPendingMs);
}

bool RequestQueue::AnswersResends() const {
    const auto answered = std::count_if(resendFates_.begin(), resendFates_.end(), [](const auto& f) { return f.second; });
    return 2 * size_t(answered) > resendFates_.size();
}

bool RequestQueue::IgnoresResends() const {
    // A few plain fates, and none answered: a hold for its re-sends is not
    // earned. One answered is enough to earn it again.
    if (resendFates_.size() < kShownFates) return false;
    return std::none_of(resendFates_.begin(), resendFates_.end(), [](const auto& f) { return f.second; });
}

RequestQueue::Learned RequestQueue::RepeatsAnswers() const {
    // A copy is shown only where no writing could own it, so a unit that
    // sends its answers twice shows it on a few of them: two of the last
    // answers shown sent again tell it. Until a unit shows one, it sends
    // each answer once; one alone leaves it open.
    const auto copies = std::count_if(repeatFates_.begin(), repeatFates_.end(), [](Copy c) { return c != Copy::None; });
    return copies >= 2 ? Learned::Yes : copies == 1 ? Learned::Unknown : Learned::No;
}

bool RequestQueue::CopyDue(int64_t gap) const {
    return !repeatGaps_.empty() && gap + kRepeatSlackMs >= *std::min_element(repeatGaps_.begin(), repeatGaps_.end());
}

int64_t RequestQueue::CopyTime() const {
    return repeatGaps_.empty() ? kRepeatMs : *std::max_element(repeatGaps_.begin(), repeatGaps_.end()) + kRepeatSlackMs;
}

int64_t RequestQueue::OffGap(const LastAnswer& a, int64_t at) const {
    const int64_t shortest = at - a.at, longest = a.held ? at - std::min(a.since, a.at) : shortest;
    int64_t off = INT64_MAX;
    for (const int64_t g : repeatGaps_) off = std::min(off, g < shortest ? shortest - g : g > longest ? g - longest : 0);
    return off;
}

bool RequestQueue::NearGap(const std::deque<int64_t>& gaps, int64_t gap) {
    return std::any_of(gaps.begin(), gaps.end(),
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
    // The window, like the floor, learns from answers no other writing could
    // have owned: one that went to the oldest of several may have been a
    // younger one's, long after the older one was lost.
    if (plain || answerTimes_.size() < kFloorSamples) Keep(answerTimes_, std::max<int64_t>(free, 0), kAnswerTimes);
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
    if (last_.told || t - last_.at <= kSoonRepeatMs) return;
    last_.told = true;
    CountFate(last_, t);
    if (last_.repeated == Copy::None && t - last_.at > kRepeatMs) uncopied_ = true;
}

void RequestQueue::CountFate(LastAnswer& a, int64_t t) {
    Keep(repeatFates_, a.repeated, kFates);
    a.fate = ++fatesCounted_;
    // A unit that stopped sending its answers twice: a few answers in a row
    // seen through every gap its copies kept, none sent again, outweigh the
    // copies it showed before. An answer that may itself have been a copy
    // (at the gap they kept after one it equals) shows nothing of it.
    if (a.repeated != Copy::None) {
        throughRun_ = 0;
    } else if (RepeatsAnswers() == Learned::Yes && !a.held && !(a.equalsOne && NearGap(repeatGaps_, a.equalGap)) &&
               t - a.at > CopyTime() && ++throughRun_ >= kForgetCopies) {
        std::fill(repeatFates_.begin(), repeatFates_.end(), Copy::None);
        throughRun_ = 0;
    }
}

void RequestQueue::RecountFate(const LastAnswer& a) {
    if (!a.told || a.guessed || a.fate == 0 || fatesCounted_ - a.fate >= repeatFates_.size()) return;
    repeatFates_[repeatFates_.size() - 1 - size_t(fatesCounted_ - a.fate)] = a.repeated;
    if (a.repeated != Copy::None) throughRun_ = 0;
}

// ---- the line ---------------------------------------------------------------------------

int64_t RequestQueue::LeavesLineAt(const Writing& w, uint64_t head, bool behindPending) const {
    if (w.entry == head || behindPending) return INT64_MAX;
    const bool owedLong = w.resend && w.settled && !w.spoilt && AnswersResends();
    // A re-send of a unit that has shown it answers none: not waited for.
    if (w.resend && w.settled && IgnoresResends()) return std::max(w.from, w.pendingUntil);
    const int64_t window = AnswerWindow();
    // A re-send of an answered request, for as long after it was written as
    // the unit's answers to re-sends lately took, those answers waiting
    // behind the ones before them included. However long the answers ahead
    // of any other kept it owed, no longer than its window and one more
    // after it was written, or last waited behind "78".
    const int64_t until = owedLong ? std::max(w.at, w.since) + std::max(ResendWindow(), window)
                                   : std::min(w.from + window, w.since + 2 * window);
    return std::max(until, w.pendingUntil);
}

void RequestQueue::Prune(int64_t t) {
    // The head's writings stay: an answer to the first of them may be slower
    // than this link has seen, and taking it for a later one's would leave
    // that one's answer to be taken for the next request's. A unit answers in
    // order: while it may still answer a writing after "78", every writing
    // behind that one waits.
    const uint64_t head = q_.empty() ? 0 : q_.front().id;
    // What stayed on the line when it was last looked at left it no sooner:
    // the head was answered, or the queue emptied, after that.
    const int64_t seen = prunedAt_;
    prunedAt_ = t;
    bool behindPending = false;
    for (Writing& w : line_) {
        if (w.passedAt) continue;
        const bool pending = t < w.pendingUntil;
        if (behindPending) w.since = std::max(w.since, t);
        behindPending = behindPending || pending;
        const int64_t leaves = LeavesLineAt(w, head, behindPending);
        if (t < leaves) continue;
        w.passedAt = t;
        // Its time ran out then, however much later that is seen.
        w.leftAt = std::max({leaves, seen, int64_t(1)});
        // One not waited for has shown nothing.
        w.unwaited = w.resend && w.settled && !w.spoilt && IgnoresResends();
        if (w.unwaited) continue;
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

bool RequestQueue::AwaitsPending(int64_t now) const {
    return std::any_of(line_.begin(), line_.end(), [&](const Writing& w) { return now < w.pendingUntil; });
}

bool RequestQueue::MayWriteHead(int64_t now) {
    if (q_.empty()) return false;
    // A unit that said "7F sid 78" takes no frame until its answer is out:
    // nothing is written meanwhile.
    if (AwaitsPending(now)) return false;
    const Entry& head = q_.front();
    if (head.sends > 0) return true;
    Prune(now);
    // Unless the unit has shown that it sends each answer once, a writing of
    // the last answer's service waits until that answer's copy came, or
    // would have: the copy is told from the new writing's answer. A command
    // waits so too before the unit has shown anything (a few answers
    // counted, or one seen through all the time its copy may take, none sent
    // again): a copy it sends then shows itself where no writing can own it,
    // and is never a command's line. But an answer equal to one right before
    // it is that one's copy, or the answer of a writing of its own that
    // followed it: either way no copy is to come.
    const Learned repeats = RepeatsAnswers();
    const bool unshown = repeats == Learned::No && !head.Shared() && repeatFates_.size() < kShownFates && !uncopied_;
    const bool copyDue = repeats != Learned::No || (unshown && !last_.equalsOne);
    if (copyDue && last_.service == head.bytes[0] && !last_.again && now - last_.at <= CopyTime()) return false;
    // A re-send of a request answered, not refused, holds back no request of
    // another identifier where the unit's answers name their request: its
    // answer, should it come, tells (a refusal would not). Where they do not,
    // it holds back nothing from a unit that answers re-sends and has shown
    // it sends each answer once: the unit answers in order, so its answer
    // comes first, and the oldest writing owns it; unless a frame it could
    // have owned was taken for a copy.
    const bool resends = AnswersResends();
    const bool named = head.bytes.size() >= 2 && NamesIdentifiers(head.bytes[0]);
    const bool whole = named && RepeatsRequests(head.bytes[0]);
    const bool once = repeats == Learned::No;
    return std::none_of(line_.begin(), line_.end(), [&](const Writing& w) {
        if (w.passedAt || w.request[0] != head.bytes[0] || SameOwner(w, head)) return false;
        // Of the same bytes, answered, and one or the other shared: its
        // answer, should it come, asks what the head asks, or is late.
        if (w.settled && w.request == head.bytes && (w.shared || head.Shared())) return false;
        const bool owedLong = w.settled && w.resend && !w.spoilt && now >= w.pendingUntil;
        if (!owedLong) return true;
        if (named && !w.refused) {
            if (w.request.size() < 2) return true;
            // Of the same identifier, where the answers repeat the whole
            // request, it tells as well, unless the bytes are the head's.
            return w.request[1] == head.bytes[1] && (!whole || w.request == head.bytes);
        }
        return !resends || !once || w.doubtful;
    });
}

bool RequestQueue::NamesIdentifiers(uint8_t service) const {
    const auto it = naming_.find(service);
    return it != naming_.end() && it->second.size() >= kNamingSamples &&
           std::all_of(it->second.begin(), it->second.end(), [](bool b) { return b; });
}

bool RequestQueue::RepeatsRequests(uint8_t service) const {
    const auto it = repeating_.find(service);
    return NamesIdentifiers(service) && it != repeating_.end() && it->second.size() >= kNamingSamples &&
           std::all_of(it->second.begin(), it->second.end(), [](bool b) { return b; });
}

const Bytes& RequestQueue::SendHead(uint32_t write, int64_t now) {
    Prune(now);
    Entry& head = q_.front();
    ++head.sends;
    const bool resend = std::any_of(line_.begin(), line_.end(),
                                    [&](const Writing& w) { return w.entry == head.id && !w.passedAt; });
    if (line_.size() >= size_t(kLineSlots)) line_.pop_front();
    Writing w{head.id, head.bytes, head.Shared(), write, now, now, now};
    w.resend = resend;
    line_.push_back(std::move(w));
    written_[head.bytes[0]] = true;
    if (head.bytes.size() >= 2 && AnswerNamesIdentifier(head.bytes[0])) writtenRequests_.insert(head.bytes);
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

bool RequestQueue::In(const Frame& f, const Writing& w, int id, Pool pool, int64_t least, int64_t firstEarlyAt) const {
    if (int32_t(f.received - w.number) < 0 || !CouldAnswer(w.request, f.service, id)) return false;
    if (f.whole && !Repeats(f.d, f.n, w.request)) return false;
    const bool ripe = f.at - w.at >= (least < 0 ? f.floor : least);
    switch (pool) {
    case Pool::Ripe: return !w.passedAt && ripe;
    // Too soon for every writing on the line, it is one's that passed only
    // while a writing made once that one passed would not yet be old enough
    // for it, and the first of them was made as that one's time ran out: a
    // writing made long after, on a quiet line, is one the unit answered
    // quicker than it used to. With none on the line, only within twice the
    // answer window after it passed.
    case Pool::Passed: {
        if (!w.passedAt || !(ripe || RightBehind(f, w))) return false;
        if (firstEarlyAt < 0) return true;
        if (firstEarlyAt == 0) return f.at - w.passedAt <= 2 * AnswerWindow();
        return f.at - w.passedAt <= f.floor && firstEarlyAt - w.leftAt <= f.floor;
    }
    case Pool::Early: return !w.passedAt && !ripe;
    }
    return false;
}

bool RequestQueue::RightBehind(const Frame& f, const Writing& w) const {
    // Right behind the frame before, which was its request's answer or that
    // answer's copy.
    return w.unwaited && f.afterLast <= kBehindMs && f.at - w.from <= kRepeatMs + kBehindMs;
}

std::deque<RequestQueue::Writing>::iterator RequestQueue::Pick(const Frame& f, int id, Pool pool, int* count,
                                                               int64_t least, int64_t firstEarlyAt,
                                                               int64_t* firstAt) {
    // The oldest in the pool, of those not shown spoilt when there are such.
    auto found = line_.end(), spoilt = line_.end();
    *count = 0;
    for (auto w = line_.begin(); w != line_.end(); ++w) {
        if (!In(f, *w, id, pool, least, firstEarlyAt)) continue;
        if (firstAt && *count == 0) *firstAt = w->at;
        ++*count;
        if (!w->spoilt && found == line_.end()) found = w;
        if (w->spoilt && spoilt == line_.end()) spoilt = w;
    }
    return found != line_.end() ? found : spoilt;
}

void RequestQueue::Doubt(const Frame& f, int id, Pool pool, const Writing* owner, int64_t firstEarlyAt) {
    for (Writing& w : line_)
        if (&w != owner && In(f, w, id, pool, -1, firstEarlyAt)) w.doubtful = true;
}

bool RequestQueue::ReadFrame(const uint8_t* d, int n, uint32_t received, int64_t at, bool held, Frame* f) {
    if (n < 1) return false;
    f->d = d;
    f->n = n;
    f->received = received;
    f->at = at;
    f->held = held;
    f->afterLast = at - lastFrameAt_;
    f->close = at - lastFrameAt_ < kHeldMs;
    lastFrameAt_ = at;
    f->negative = d[0] == 0x7F;
    if (f->negative ? n < 2 : d[0] < 0x40) return false;   // no wrap-around: nothing at or above C0
    f->service = ServiceOf(d, n);
    f->pending = f->negative && n >= 3 && d[2] == 0x78;
    f->kind = f->negative ? kRefusal : kPositive;
    f->floor = f->pending ? 0 : FloorOf(f->service, f->kind);
    f->named = !f->negative && n >= 2 && AnswerNamesIdentifier(uint8_t(f->service)) ? d[1] : -1;
    // An answer naming an identifier never written names none: any writing
    // of its service may own it.
    if (f->named >= 0) {
        const Bytes id{uint8_t(f->service), uint8_t(f->named)};
        const auto first = writtenRequests_.lower_bound(id);
        f->namedWritten = first != writtenRequests_.end() && std::equal(id.begin(), id.end(), first->begin());
    }
    f->ownerId = f->namedWritten ? f->named : -1;
    // Where the unit's answers of the service repeat their request, an
    // answer repeating one written is that one's.
    if (f->namedWritten && RepeatsRequests(uint8_t(f->service))) {
        Bytes asked(d, d + n);
        asked[0] = uint8_t(f->service);
        f->whole = writtenRequests_.count(asked) > 0;
    }
    f->head = !q_.empty() && q_.front().bytes[0] == f->service ? &q_.front() : nullptr;
    // A unit sends an answer twice at most; what follows "78" is the answer
    // the unit said it for.
    const bool owedPending = std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
        return at < w.pendingUntil && w.request[0] == f->service;
    });
    if (f->pending || owedPending) return true;
    // One that came sooner than it was seen may have come within kRepeatMs.
    const int64_t repeatMs = held ? 2 * kRepeatMs : kRepeatMs;
    const auto equal = [&](const LastAnswer& a) {
        return !a.again && a.service == f->service && at - a.at <= repeatMs && a.data.size() == size_t(n) &&
               std::equal(d, d + n, a.data.begin());
    };
    // Of the answers it may be a copy of, the one nearest a gap the unit's
    // copies keep, else the last.
    LastAnswer* atGap = nullptr;
    int64_t off = kRepeatSlackMs + 1;
    for (size_t i = 0; i <= earlier_.size(); ++i) {
        LastAnswer* a = i < earlier_.size() ? &earlier_[i] : &last_;
        if (!equal(*a)) continue;
        if (!f->oldest) f->oldest = a;
        if (OffGap(*a, at) < off) {
            off = OffGap(*a, at);
            atGap = a;
        }
    }
    f->of = atGap ? atGap : equal(last_) ? &last_ : f->oldest;
    f->sameAsLast = f->of != nullptr;
    if (f->of) f->gap = at - f->of->at;
    return true;
}

void RequestQueue::ForgetFloor(const Frame& f) {
    youngGuesses_ = 0;
    youngGaps_.clear();
    floors_[f.service][f.kind].ms.clear();
    floorTimes_.clear();
}

bool RequestQueue::IsCopy(const Frame& f, Learned repeats, Unsure* unsure) {
    *unsure = Unsure::No;
    // Writings that could own it: old enough, or, as the floor is an
    // estimate, nearly so. Right after a last answer that took far longer
    // than the floor allows, the floor is one of a quicker unit than this has
    // become: its floor is the last answer's time.
    int64_t gap = f.gap;
    // A copy is told by coming sooner than the unit answers any service.
    const int64_t least = floorTimes_.size() < kFloorSamples
                              ? f.floor
                              : std::min(f.floor, Below(*std::min_element(floorTimes_.begin(), floorTimes_.end())));
    const int64_t shown = f.of->took > 2 * least + 40 && gap <= kSoonRepeatMs ? Below(f.of->took) : least;
    int near = 0, ripe = 0, passed = 0, early = 0;
    // Nearly: within a quarter of the floor, or, from a unit whose answer
    // times keep closer together than that, within their spread (not once
    // the unit has become slower than those times showed).
    int64_t nearly = shown * 3 / 4;
    if (shown == least && floorTimes_.size() >= kFloorSamples) {
        const auto [lo, hi] = std::minmax_element(floorTimes_.begin(), floorTimes_.end());
        nearly = std::max(nearly, shown - (*hi - *lo));
    }
    const auto oldest = Pick(f, f.ownerId, Pool::Ripe, &near, nearly);
    Pick(f, f.ownerId, Pool::Ripe, &ripe);
    Pick(f, f.ownerId, Pool::Passed, &passed);
    int64_t firstEarlyAt = 0;
    Pick(f, f.ownerId, Pool::Early, &early, -1, 0, &firstEarlyAt);
    // A re-send not waited for that could own it: it may be that one's answer.
    const bool unwaited = std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
        return w.unwaited && In(f, w, f.ownerId, Pool::Passed, -1, firstEarlyAt);
    });
    // No writing could own it: an answer again, as the unit shows; copies
    // coming in the order of their answers, the oldest it equals.
    const bool alone = ripe + passed + early == 0;
    LastAnswer& of = alone ? *f.oldest : *f.of;
    if (alone) gap = f.at - of.at;
    // Only writings too young for it: sooner than the unit answers, the last
    // answer again, surely so at a gap such a frame came at before. Unless
    // that keeps happening at other gaps: then the unit may have become
    // quicker than its floor, and the frame may be an answer (unsure).
    // A gap is known, and teaches, only between frames seen as they came.
    // Where it is not, a frame seems too young only as it came held up on
    // the way, or behind an answer held up that may have been a writing's
    // before: no copy for that, unless the unit sends its answers twice.
    const bool gapKnown = !f.held && !f.close && !of.held;
    // Right behind the answer it equals, from a unit that has shown it sends
    // each answer once, a writing made just before that answer came is old
    // enough for it, however young: the unit took it while it answered the
    // one before and answers it right after (as a unit does that answers a
    // first writing only once the re-send is in), the frame perhaps stamped
    // somewhat late by a busy machine. Not where that answer itself equalled
    // one before it: it may have been a copy.
    const bool behind =
        !alone && repeats == Learned::No && gap <= kBehindMs + kLateStampMs && !of.equalsOne &&
        std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
            return w.at < of.at && of.at - w.at <= kBehindMs && In(f, w, f.ownerId, Pool::Ripe, 0);
        });
    const bool young = near == 0 && !behind && !alone && !unwaited && (gapKnown || repeats == Learned::Yes);
    const bool seenYoung = young && (NearGap(repeatGaps_, gap) || NearGap(youngGaps_, gap));
    if (young && !seenYoung && repeats != Learned::Yes && gapKnown && ++youngGuesses_ >= 2) {
        *unsure = Unsure::CopyOrQuicker;
        return false;
    }
    if (young && gapKnown) Keep(youngGaps_, gap, kRepeatGaps);
    // One that came sooner than it was seen, from a unit that sends its
    // answers twice, once the last answer's copy was due: that copy, held up
    // with what came after it.
    // Else at the gap of the copies of a unit that sends its answers twice;
    // or, while the unit has not shown whether it does, right after the
    // answer (as far as its time is known), when the head's writing cannot be
    // the one it answers: that writing stays owed, and its answer, if this
    // was none, comes in its time.
    const bool heldCopy = f.held && repeats == Learned::Yes && &of == &last_ && CopyDue(gap);
    const bool copy = alone || young || heldCopy || (repeats == Learned::Yes && OffGap(of, f.at) <= kRepeatSlackMs) ||
                      (repeats == Learned::Unknown && gap <= kSoonRepeatMs && !of.held &&
                       !(f.head && near > 0 && SameOwner(*oldest, *f.head)));
    if (!copy) {
        if (near > 0 && ripe == 0 && !behind && !alone && !unwaited && gapKnown &&
            (repeats == Learned::Unknown || gap <= kSoonRepeatMs || NearGap(repeatGaps_, gap) ||
             NearGap(youngGaps_, gap)))
            *unsure = Unsure::CopyOrAnswer;
        return false;
    }
    // A copy that came with the answer before it, from a unit that sends its
    // answers twice, while the copy of the answer before that one was due
    // and had not come: that copy, held up until the answer came (which of
    // the two equal frames was which is not seen), so the answer's own copy
    // is still to come.
    LastAnswer* before = earlier_.empty() ? nullptr : &earlier_.back();
    if (f.close && &of == &last_ && repeats == Learned::Yes && before && !before->again && before->data == of.data &&
        CopyDue(of.at - before->at)) {
        before->again = true;
        Doubt(f, f.ownerId, Pool::Ripe, nullptr);
        return true;
    }
    of.again = true;
    // A frame no writing could own may answer a writing of its service the
    // link before still owed as it ended, within the answer window the unit
    // had shown (the 82 a disconnect wrote, answered once the new link's
    // own was): it shows nothing.
    const auto owed = owedBefore_.find(f.service);
    const bool linkBefore = alone && owed != owedBefore_.end() && f.at <= owed->second;
    if ((alone || seenYoung) && gapKnown && !linkBefore) {
        // Counted as not sent again already: it was, later.
        youngGuesses_ = 0;
        Keep(repeatGaps_, gap, kRepeatGaps);
        of.repeated = alone ? Copy::Alone : Copy::AtItsGap;
        RecountFate(of);
    } else if (!of.told) {
        of.guessed = true;
        of.told = true;   // a guess teaches nothing
    }
    Doubt(f, f.ownerId, Pool::Ripe, nullptr);
    Doubt(f, f.ownerId, Pool::Early, nullptr);
    return true;
}

bool RequestQueue::FindOwner(const Frame& f, int id, Owner* o) {
    o->id = id;
    // A writing the unit said "78" for is the one it answers next.
    if (!f.pending)
        for (auto w = line_.begin(); w != line_.end(); ++w)
            if (f.at < w->pendingUntil && In(f, *w, id, Pool::Ripe)) {
                *o = Owner{w, line_.end(), Pool::Ripe, id, 1, 0, 0};
                return true;
            }
    // A re-send not waited for, that the unit took while it answered, is
    // answered before anything written after it.
    for (auto w = line_.begin(); w != line_.end(); ++w)
        if (RightBehind(f, *w) && In(f, *w, id, Pool::Passed)) {
            *o = Owner{w, line_.end(), Pool::Passed, id, 0, 1, 0};
            return true;
        }
    // The oldest old enough on the line; else one whose time passed; else,
    // the unit having become quicker, the oldest on the line.
    const auto ripe = Pick(f, id, Pool::Ripe, &o->count);
    o->earliest = Pick(f, id, Pool::Early, &o->earlyCount, -1, 0, &o->firstEarlyAt);
    const auto passed = Pick(f, id, Pool::Passed, &o->passedCount, -1, o->firstEarlyAt);
    // Too soon for every writing on the line, and repeating the whole
    // request of the first of them, not that of the one whose time passed:
    // the unit has become quicker, whether or not its answers have shown
    // yet that they repeat their request.
    const bool quicker = ripe == line_.end() && passed != line_.end() && o->earliest != line_.end() && f.n > 2 &&
                         Repeats(f.d, f.n, o->earliest->request) && !Repeats(f.d, f.n, passed->request);
    const bool late = passed != line_.end() && !quicker;
    o->it = ripe != line_.end() ? ripe : late ? passed : o->earliest;
    o->pool = ripe != line_.end() ? Pool::Ripe : late ? Pool::Passed : Pool::Early;
    return o->it != line_.end();
}

void RequestQueue::Learn(const Frame& f, const Owner& o, bool twoReadings) {
    const Writing& w = *o.it;
    // Plain: no other writing could have owned it.
    const bool plain = o.pool == Pool::Ripe     ? o.count == 1 && o.passedCount == 0
                       : o.pool == Pool::Passed ? o.passedCount == 1
                                                : o.earlyCount == 1;
    // Whether the unit's positive answers of the service name their
    // request's identifier, and whether they repeat the whole request.
    if (!f.negative && !twoReadings && AnswerNamesIdentifier(uint8_t(f.service)) && w.request.size() >= 2) {
        Keep(naming_[f.service], o.id >= 0, kNamingSamples);
        Keep(repeating_[f.service], o.id >= 0 && Repeats(f.d, f.n, w.request), kNamingSamples);
    }
    Times& t = floors_[f.service][f.kind];
    // A frame held up on the way says nothing of how soon the unit answers.
    const bool timed = !twoReadings && !f.held;
    if (o.pool == Pool::Passed && o.earlyCount > 0 && timed)   // too soon for every writing after it
        SawEarly(f.service, f.kind, f.at - o.earliest->at);
    else if (o.pool != Pool::Passed && f.afterLast > kBehindMs)   // not one that may have waited behind a frame
        t.early = 0;
    // How soon this unit answers once it has the frame and nothing else to
    // answer first; an answer after "78" says nothing of it, nor does one
    // that may be the last answer sent again.
    if (o.pool != Pool::Passed && w.pendingUntil == 0 && timed)
        SawAnswerTime(f.service, f.kind, f.at - w.at, f.at - w.from, plain || t.ms.size() < kFloorSamples);
    // A re-send answered: the unit takes frames while it still owes an
    // answer, and answers them this late after they were written, or last
    // waited behind "7F sid 78". How late is not read from a frame too soon
    // for the writings after it: that may as well be a unit become quicker
    // than its floor answering one of those, and a re-send taken to be
    // answered that late would hold every command after it as long.
    if (w.resend && plain && !twoReadings && w.pendingUntil == 0) {
        SawResendFate(w.number, true);
        const int64_t took = f.at - std::max(w.at, w.since);
        const bool readSoon = o.pool == Pool::Passed && o.earlyCount > 0;
        if (timed && !readSoon) Keep(resendTimes_, took, kAnswerTimes);
    }
}

void RequestQueue::Settle(const Frame& f, const Owner& o, bool twoReadings) {
    Writing& w = *o.it;
    if (f.pending) {
        // Owed, and every writing behind it, for the long wait.
        w.passedAt = 0;
        w.pendingUntil = f.at + std::max(kPendingMs, AnswerWindow());
        return;
    }
    // Whether the last answer was sent again, unless this may have been it.
    if (!last_.told && !twoReadings) CountFate(last_, f.at);
    last_.told = true;
    if (last_.service >= 0) {
        earlier_.push_back(last_);
        while (!earlier_.empty() && (earlier_.size() > kFates || f.at - earlier_.front().at > kRepeatMs))
            earlier_.pop_front();
    }
    // How long it took, when that says how soon the unit answers.
    const int64_t took = o.pool == Pool::Passed || w.pendingUntil || f.held ? 0 : f.at - w.at;
    last_ = LastAnswer{Bytes(f.d, f.d + f.n), f.service, f.at, took};
    last_.told = last_.guessed = twoReadings;
    last_.held = f.held;
    last_.since = std::min(f.at, w.from + f.floor);
    last_.equalsOne = f.sameAsLast;
    last_.equalGap = f.gap;
    // Its request's other writings: a refusal names nothing, and their
    // answers may be refusals as well.
    for (Writing& x : line_)
        if (x.entry == w.entry) x.refused = f.negative;
    // The writings behind it are answered after it.
    for (auto later = std::next(o.it); later != line_.end(); ++later) {
        if (later->passedAt) continue;
        later->from = std::max(later->from, f.at);
        if (w.pendingUntil) later->since = std::max(later->since, f.at);   // waited behind its "78"
    }
    line_.erase(o.it);
}

RequestQueue::Verdict RequestQueue::Classify(const uint8_t* d, int n, uint32_t received, int64_t at, bool held) {
    Frame f;
    if (!ReadFrame(d, n, received, at, held, &f)) return Verdict::None;
    Prune(at);
    // Whether the last answer was sent again is told once its time is up,
    // but not by a frame that may be it.
    if (!f.sameAsLast) TellRepeat(at);
    const Learned repeats = RepeatsAnswers();
    Unsure unsure = Unsure::No;
    if (f.sameAsLast && IsCopy(f, repeats, &unsure)) return Verdict::Copy;
    // A frame that may be the last answer sent again, as far as the unit has
    // shown, or the answer of a writing teaches neither. From a unit that
    // sends its answers twice, one off the gap its copies keep, that a
    // writing made since that answer is old enough to own, is no copy: a
    // unit copying at another gap sends the copy sooner than it could answer
    // such a writing. It is that writing's answer, and shows that no copy
    // came.
    const bool offGap = repeats == Learned::Yes && f.sameAsLast && f.of == &last_ && !f.held && !f.close &&
                        !last_.held && OffGap(last_, at) > kRepeatSlackMs &&
                        std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
                            return w.at > last_.at && In(f, w, f.ownerId, Pool::Ripe);
                        });
    const bool twoReadings = f.sameAsLast && ((repeats == Learned::Yes && !offGap) ||
                                              (repeats == Learned::Unknown && f.gap <= kSoonRepeatMs));

    Owner o;
    bool owned = f.named >= 0 && FindOwner(f, f.named, &o);
    if (!owned && !f.namedWritten) owned = FindOwner(f, -1, &o);
    // The last answer sent again, or the head's answer, from a unit a little
    // quicker than it was, or one become quicker than its floor: the unit's
    // next frame of its service within the answer window after the head's
    // writing shows it was the copy. Else a unit become quicker forgets its
    // floor.
    const bool copyOrHead = owned && !held_ && unsure != Unsure::No && !f.pending && o.pool == Pool::Early &&
                            f.head && o.it->entry == f.head->id && repeats != Learned::Yes;
    if (unsure == Unsure::CopyOrQuicker && !copyOrHead) ForgetFloor(f);
    if (!owned) {
        // An answer naming a request written before, none of whose writings
        // can own it, is that one's late answer.
        if (f.namedWritten) return Verdict::Late;
        // Nothing could own it: the answer of a writing long gone, or of a
        // request never written.
        return f.head || written_[f.service] ? Verdict::Late : Verdict::None;
    }
    const Writing& w = *o.it;
    if (copyOrHead) {
        held_ = HeldFrame{Bytes(d, d + n), received,    at,          held,
                          0,                 w.number,    w.at + AnswerWindow(), true,
                          !twoReadings,      unsure == Unsure::CopyOrQuicker};
        return Verdict::Held;
    }
    // The head's writing, or the late answer of a re-send of another request
    // that was owed when that writing was made, its time on the line run out
    // since (a unit that answers re-sends answers in order; one that counted
    // as unanswered as this frame came may be the one it answers): held until
    // the unit's next frame of its service tells which.
    if (!held_ && !f.pending && o.pool == Pool::Ripe && f.head && w.entry == f.head->id && !IgnoresResends() &&
        repeats == Learned::No) {
        const auto resend = OwedWhenMade(f, o.id, w);
        if (resend != line_.end()) {
            // Written once that re-send's time ran out, the head's writing
            // was taken while the unit still worked on the re-send, if
            // taken at all: its answer follows right behind.
            const int64_t wait = resend->leftAt > w.at ? AnswerWindow() : kBehindMs + kLateStampMs;
            held_ = HeldFrame{Bytes(d, d + n), received, at, held, resend->number, w.number, at + wait};
            return Verdict::Held;
        }
    }
    const bool own = Answers(f, w);
    Doubt(f, o.id, o.pool, &w, o.firstEarlyAt);
    // The unit answers in order: the answer of a writing behind one it said
    // "7F sid 78" for shows that "78" was this writing's, and the one ahead
    // awaits nothing more. Such an answer says nothing of the unit's times.
    bool afterPending = false;
    if (!f.pending)
        for (auto ahead = line_.begin(); ahead != o.it; ++ahead)
            if (at < ahead->pendingUntil) {
                ahead->pendingUntil = 0;
                afterPending = true;
            }
    if (!f.pending && !afterPending) Learn(f, o, twoReadings);
    Settle(f, o, twoReadings);
    return own ? Verdict::Head : Verdict::Late;
}

bool RequestQueue::Answers(const Frame& f, const Writing& w) const {
    // A writing of another shared request of the head's bytes answers the
    // head with what it asks, as does a command's writing answered after its
    // request was; a refusal, or "78", may be another request's.
    return f.head && (w.entry == f.head->id ||
                      (!f.negative && (SameOwner(w, *f.head) ||
                                       (f.head->Shared() && w.settled && w.request == f.head->bytes))));
}

std::deque<RequestQueue::Writing>::iterator RequestQueue::OwedWhenMade(const Frame& f, int id, const Writing& made) {
    // Its request first written as such a re-send's time ran out (the line
    // waited for that one), with the frame later than the answer window
    // after that writing: the re-send may have been owed still.
    int64_t firstAt = made.at;
    for (const Writing& x : line_)
        if (x.entry == made.entry) firstAt = std::min(firstAt, x.at);
    const bool late = f.at - firstAt > AnswerWindow();
    return std::find_if(line_.begin(), line_.end(), [&](const Writing& w) {
        const bool owed = w.leftAt > made.at || (late && w.leftAt && firstAt - w.leftAt <= kBehindMs);
        return w.resend && w.settled && !w.spoilt && w.at < made.at && owed && w.entry != made.entry &&
               !(w.shared && made.shared && w.request == made.request) && In(f, w, id, Pool::Passed, -1, -1);
    });
}

RequestQueue::Verdict RequestQueue::Release(bool another, Bytes* data) {
    const HeldFrame h = *held_;
    held_.reset();
    *data = h.data;
    // Read again as it came; the frames seen since stay the last.
    const int64_t lastFrameAt = lastFrameAt_;
    Frame f;
    ReadFrame(data->data(), int(data->size()), h.received, h.at, h.held, &f);
    lastFrameAt_ = lastFrameAt;
    if (another && h.quicker) youngGuesses_ = 0;
    if (another && h.copy) {
        // The last answer sent again: which of the two it was was not seen.
        if (f.of) {
            f.of->again = true;
            if (!f.of->told) f.of->guessed = f.of->told = true;
        }
        return Verdict::Copy;
    }
    const uint32_t number = another ? h.resend : h.writing;
    const auto it = std::find_if(line_.begin(), line_.end(), [&](const Writing& w) { return w.number == number; });
    if (it == line_.end()) return Verdict::Late;
    Owner o;
    o.it = it;
    o.earliest = line_.end();
    o.pool = another ? Pool::Passed : Pool::Ripe;
    // A frame held as a copy that no frame followed: the writing's answer,
    // and as telling as such an answer is. Else which of the two it answered
    // was not seen: it teaches nothing.
    const bool teaches = h.copy && h.teaches;
    if (h.copy) {
        Pick(f, f.ownerId, Pool::Ripe, &o.count);
        Pick(f, f.ownerId, Pool::Early, &o.earlyCount, -1, 0, &o.firstEarlyAt);
        Pick(f, f.ownerId, Pool::Passed, &o.passedCount, -1, o.firstEarlyAt);
        o.pool = Pool::Early;
        if (h.quicker) ForgetFloor(f);
    }
    const bool own = Answers(f, *it);
    if (teaches) Learn(f, o, false);
    Settle(f, o, !teaches);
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
