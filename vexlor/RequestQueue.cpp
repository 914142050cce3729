#include "vexlor/RequestQueue.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace vexlor {

namespace {

// Services whose positive answer repeats the request's identifier.
constexpr uint8_t kIdentifiedServices[] = {0x21, 0x30, 0x3B};

}  // namespace

bool RequestQueue::AnswerNamesIdentifier(uint8_t service) {
    return std::find(std::begin(kIdentifiedServices), std::end(kIdentifiedServices), service) !=
           std::end(kIdentifiedServices);
}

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
    behindCopies_.fates.clear();
    deepCopies_.fates.clear();
    repeatFates_.clear();
    uncopied_ = false;
    throughRun_ = 0;
    repeatGaps_.clear();
    youngGaps_.clear();
    youngGuesses_ = 0;
    soleGuess_.reset();
    naming_.clear();
    repeating_.clear();
    last_ = LastAnswer{};
    earlier_.clear();
    prior_ = PriorFrame{};
    pairGaps_.clear();
    // What was written stays known: the unit may still answer a writing of
    // the link before, after "78" most of all.
}

bool RequestQueue::SameOwner(const Writing& w, const Entry& e) const {
    return w.entry == e.id || (w.shared && e.Shared() && w.request == e.bytes);
}

// ---- what the unit has shown ---------------------------------------------------------

int64_t RequestQueue::LongestAnswerTime() const {
    return answerTimes_.empty() ? kUnseenAnswerMs : *std::max_element(answerTimes_.begin(), answerTimes_.end());
}

int64_t RequestQueue::AnswerWindow() const {
    const int64_t seen = LongestAnswerTime();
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
    return std::clamp<int64_t>(4 * LongestAnswerTime(), kOwedResendMs, kPendingMs);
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

bool RequestQueue::CopyDoubts::NothingCame() const {
    return fates.size() >= kShownFates && std::none_of(fates.begin(), fates.end(), [](bool answered) { return answered; });
}

bool RequestQueue::OwedBehindOnly(const Writing& w) const {
    return w.resend && w.settled && !w.spoilt &&
           ((w.behindCopy && behindCopies_.NothingCame()) || (w.deepCopy && deepCopies_.NothingCame()));
}

void RequestQueue::SawCopyDoubtFate(const Writing& w, bool answered) {
    // Not counted where it was not waited for.
    for (auto [of, kind] : {std::pair{w.behindCopy, &behindCopies_}, std::pair{w.deepCopy, &deepCopies_}})
        if (of && (answered || !kind->NothingCame())) Keep(kind->fates, answered, kFates);
}

RequestQueue::Learned RequestQueue::RepeatsAnswers() const {
    // A copy is shown only where no writing could own it, so a unit that
    // sends its answers twice shows it on a few of them: two of the last
    // answers shown sent again tell it. Until a unit shows one, it sends
    // each answer once; one alone leaves it open, as do copies of answers
    // whose copy was not placed (which of two frames, at which gap).
    const auto copies = std::count_if(repeatFates_.begin(), repeatFates_.end(), [](Copy c) { return c != Copy::None; });
    const auto placed = std::count_if(repeatFates_.begin(), repeatFates_.end(),
                                      [](Copy c) { return c == Copy::AtItsGap || c == Copy::Alone; });
    return placed >= 2 ? Learned::Yes : copies > 0 ? Learned::Unknown : Learned::No;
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

void RequestQueue::SawAnswerTime(int service, Kind kind, int64_t ms, int64_t free, bool plain, bool oneRequest) {
    ms = std::max<int64_t>(ms, 0);
    // The window, like the floor, learns from answers no other writing could
    // have owned: one that went to the oldest of several may have been a
    // younger one's, long after the older one was lost. But where only
    // writings of one request could have owned it, the unit took no longer
    // than the time from the oldest of them, whichever it answered: that
    // time, no longer than the window's longest, keeps the window to how the
    // unit answers now (a unit that has become quicker shows no other
    // answer once each of its answers comes while a re-send could own it).
    const int64_t took = std::max<int64_t>(free, 0);
    if (plain || answerTimes_.size() < kFloorSamples ||
        (oneRequest && took <= LongestAnswerTime()))
        Keep(answerTimes_, took, kAnswerTimes);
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

uint64_t RequestQueue::KeepFate(Copy c) {
    Keep(repeatFates_, c, kFates);
    if (c != Copy::None) throughRun_ = 0;
    return ++fatesCounted_;
}

void RequestQueue::CountFate(LastAnswer& a, int64_t t) {
    a.fate = KeepFate(a.repeated);
    // A unit that stopped sending its answers twice: a few answers in a row
    // seen through every gap its copies kept, none sent again, outweigh the
    // copies it showed before. An answer that may itself have been a copy
    // (at the gap they kept after one it equals) shows nothing of it.
    if (a.repeated == Copy::None && RepeatsAnswers() == Learned::Yes && !a.held && !(a.equalsOne && NearGap(repeatGaps_, a.equalGap)) &&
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
    // One that only copies could have answered, of a kind whose re-sends got
    // nothing more: for a frame right behind the last, a busy machine's late
    // stamp included.
    if (OwedBehindOnly(w)) return std::max({w.from, w.pendingUntil, lastFrameAt_ + kBehindMs + kLateStampMs});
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
        // One that only copies could have answered got nothing more.
        if (w.resend && w.settled && !w.spoilt) SawCopyDoubtFate(w, false);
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
    const auto owed = std::count_if(line_.begin(), line_.end(),
                                    [&](const Writing& w) { return w.entry == head.id && !w.passedAt; });
    if (line_.size() >= size_t(kLineSlots)) line_.pop_front();
    Writing w{head.id, head.bytes, head.Shared(), write, now, now, now};
    w.resend = owed > 0;
    w.depth = int(owed) + 1;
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
