// The request queue's answers: which writing on the line a frame of the
// unit answers, whether it is the last answer sent again, what it shows of
// the unit, and what is held back until the unit's next frame tells.
// RequestQueue::Classify takes each frame, RequestQueue::Release a frame
// held back; the rest of the queue (RequestQueue.cpp) keeps the line and
// what the unit has shown, and says when a request may be written.
//
// What the machine does
// - It may hand frames over late, several at once (a loaded machine, the
//   adapter). A frame read with bytes that came after it came sooner than it
//   was seen (held); one seen less than kHeldMs after the frame before came
//   with that one. Their times, and the gaps to them, say nothing of the
//   unit: nothing is learned from them, and such a frame is no copy for
//   seeming too young, unless the unit sends its answers twice. From such a
//   unit, once the last answer's copy was due and had not come, a held frame
//   equal to that answer is its copy; and a copy seen with the answer it
//   equals, when the answer before that one still owed its copy, is that
//   copy (which of two equal frames was which is not seen): the answer's own
//   copy is still to come. The gap after an answer held up is known only as
//   far as the time it came is: from the floor after its writing to when it
//   was seen. A frame equal to it is at the gap its copies keep when any
//   time in between puts it there.
//
// Which writing an answer belongs to
// - Only a writing begun before the answer came, of its service, can own it,
//   and for services 21, 30 and 3B, whose positive answer names the request's
//   identifier (the byte after the service id), one with that identifier;
//   where the unit's last positive answers of the service repeated their
//   whole request (every byte after the service id), one of the request an
//   answer repeats, when such a request was written. An answer naming an
//   identifier written before, none of whose writings can own it, is that
//   request's late answer.
// - A frame equal to an answer of its service within kRepeatMs before it,
//   not yet sent again, nor after "7F sid 78", may be that answer sent again
//   (a copy). Copies come in the order of their answers, and a late one
//   after the answers that followed it: of the answers it equals, it is the
//   copy of the one at the gap the unit's copies keep, else of the last;
//   where no writing could own it, of the oldest. It is a copy:
//   - when no writing could own it (a quiet line, the gap before the next
//     writing): that shows the unit sends copies, and at which gap (but not
//     within the answer window after a writing of its service that the link
//     before still owed as it ended: it may be that one's answer, which the
//     new link forgot);
//   - when only writings too young for it (sooner than the floor) could, at
//     a gap copies came at before (which shows it as well), or once the unit
//     has shown it sends its answers twice; but a writing made at most
//     kBehindMs before that answer came is not too young for a frame at most
//     kBehindMs after it (and kLateStampMs for a busy machine's stamps), from
//     a unit that has shown it sends each answer once, unless that answer
//     itself equalled one before it: the unit took the writing while it
//     answered and answers it right behind; nor where a re-send not waited
//     for (below) could own it;
//   - when it follows the frame before it, equal to it, both seen as they
//     came, more than kBehindMs after it, where only a writing of the
//     request that frame answered could own it (none made since that frame
//     old enough for it; none of another request, or one not yet answered,
//     old enough for it; none of another request made before that frame,
//     however young), and not as long after a writing of its service as
//     that frame came after its own (within kPairSlackMs: a unit answering
//     at one pace answers a re-send as it answered the first writing), at
//     the gap such pairs keep (kKeptPairs of the last kPairGaps within
//     kPairSlackMs of it): that shows the unit sends copies, and at which
//     gap. A unit that answers re-sends gives its copies to the re-sends of
//     the request they answer, which a slow unit's pace always makes old
//     enough for them; the answer of such a re-send keeps no one gap after
//     its request's, as the unit's answer times vary;
//   - once the unit has shown that, at the gap its copies keep;
//   - while the unit has not shown whether it does, within kSoonRepeatMs of
//     the answer, when the writing it could answer is not the head's: that
//     writing stays owed, and its answer, if this was none, comes in its time.
//   A copy answers no writing and is late (Verdict::Copy); what became of
//   the writings that could have owned it, too young ones included, is no
//   plain fate (how long a re-send is owed that only copies could have
//   answered: RequestQueue.h). A frame taken for a copy, as far as the unit
//   had shown, that only one writing could have owned, followed within
//   kRepeatMs by a frame equal to it that only that writing can own, shows
//   an answer sent again as well: the writing has one answer, so one of the
//   two was a copy, though which, and at which gap, is not seen. Two of the
//   last kFates answers seen sent again, each where no writing could own
//   the copy or at a gap copies came at before, show the unit sends its
//   answers twice; none, that it sends each once; one, or only such copies
//   of no gap seen, leave it open. Once it has shown that it sends them
//   twice, kForgetCopies answers in a row seen through every gap its
//   copies kept with none sent again (none of them held up, nor itself at
//   such a gap after an answer it equals) show that it has stopped: the
//   copies it showed are forgotten. A frame that may be a copy or an answer, as far
//   as the unit has shown, teaches nothing; but from a unit that sends its
//   answers twice, one off the gap its copies keep that a writing made since
//   the answer it equals is old enough to own is that writing's answer (a
//   copy at another gap comes sooner than the unit answers such a writing),
//   and shows that answer was not sent again.
// - Such a frame that is no copy by the above, from a unit that has not
//   shown it sends its answers twice, may be the copy or an answer:
//   - when the only writing that could own it was made sooner than the
//     floor before it, though nearly so (and, from a unit that has shown it
//     sends each answer once, the frame came within kSoonRepeatMs of the
//     answer or at a gap a copy came at before): a unit a little quicker
//     than it was may have answered that writing;
//   - when it came sooner than the floor after every writing that could own
//     it, at a gap no such frame came at before, right after another such
//     frame: the unit may have become quicker than its floor.
//   Where that writing is the head's, the frame is held back (Verdict::Held)
//   until the answer window after the writing runs out, and nothing is
//   written: a frame of its service within that time shows it was the copy
//   (the unit answers that writing once, and which of the two was the copy
//   was not seen); none, that it was the head's answer, as telling as such
//   an answer is, and the floor of a unit become quicker is forgotten. Where
//   it is not the head's, the floor of a unit that may have become quicker
//   is forgotten at once, and the frame is an answer.
// - A writing the unit said "78" for owns the next answer of its service.
//   Then a re-send not waited for, when the frame came right behind the one
//   before (kBehindMs) and within kRepeatMs and kBehindMs of its request's
//   answer, however young, made after the writing the frame before answered:
//   the unit took it while it answered, and answers it before anything
//   written after it. But a frame that a writing of the head is old enough
//   for as well (not "78") may as well be that writing's answer, from a unit
//   that answers about as soon as the head was written after the frame
//   before: which, the unit's next frame tells (below).
//   Otherwise the oldest writing on the line at least the floor old owns it
//   (the unit answers in order), of those the line did not show spoilt when
//   there are such.
// - When the answer came sooner than the floor after every writing on the
//   line, a writing whose time on the line passed owns it if it passed no
//   longer ago than the floor (a writing made once it passed is not yet old
//   enough), and the first writing on the line was made no longer than the
//   floor after its time ran out: that writing was answered after all,
//   unless the answer repeats the whole request of the first writing on the
//   line and not that writing's. Else the oldest on the line owns it: the
//   unit has become quicker (a writing made long after, on a quiet line, is
//   not one made in its place). With no writing on the line that could own
//   it, one whose time passed owns it only if it passed no longer ago than
//   twice the answer window; a frame after that is nobody's (late).
// - When the oldest writing old enough for it is the head's, and a re-send of
//   another answered request was owed when that writing was made (the
//   unit not having shown that it answers no re-send, and sending each
//   answer once), its time on the line run out since, however long ago, the
//   frame is that re-send's late answer or the head's: which,
//   the unit's next frame of its service tells. So too when the head's
//   request was first written as such a re-send's time ran out (within
//   kBehindMs after: the line waited for it) and the frame came later than
//   the answer window after that first writing. It is held back meanwhile
//   (Verdict::Held), and nothing is written: a frame of its service within
//   the answer window after it (within kBehindMs and kLateStampMs, where the
//   head was written once the re-send's time ran out: a unit that took that
//   writing while it worked answers it right behind) shows it was the
//   re-send's (the unit answers in order); none, that it was the head's.
//   Which it answered was not seen: it teaches nothing.
// - So too when the oldest writing old enough for it is the head's and a
//   re-send not waited for may have been answered right behind the frame
//   before (above). It is held back until kBehindMs and kLateStampMs after
//   it: were it the re-send's, the unit worked until then, and answers a
//   writing of the head that it took meanwhile right behind. A frame of its
//   service by then shows it was the re-send's, and that the unit answers
//   re-sends again; none, that it was the head's.
// - The answer removes the head when the writing it belongs to is the
//   head's, or, for a positive answer, a shared writing of the head's bytes
//   or a writing of those bytes whose request was answered before, when the
//   head is shared (Verdict::Head); otherwise it is late (Verdict::Late), or,
//   when nothing of its service was ever written and no such request waits,
//   nobody's (Verdict::None).

#include "vexlor/RequestQueue.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <utility>

namespace vexlor {

namespace {

// Whether a request could be the one an answer of `service` naming `id`
// (-1: none) answers.
bool CouldAnswer(const Bytes& request, int service, int id) {
    if (request.empty() || request[0] != service) return false;
    if (id < 0 || !RequestQueue::AnswerNamesIdentifier(uint8_t(service))) return true;
    return request.size() >= 2 && request[1] == id;
}

// Whether an answer's data d[0..n-1] repeats a request, every byte after the
// service's.
bool Repeats(const uint8_t* d, int n, const Bytes& request) {
    return n >= 2 && size_t(n) == request.size() && std::equal(request.begin() + 1, request.end(), d + 1);
}

}  // namespace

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
    // Made after the writing that frame answered: the unit answers in order,
    // so one it took before that writing it answered before that frame.
    return w.unwaited && f.afterLast <= kBehindMs && f.at - w.from <= kRepeatMs + kBehindMs &&
           (f.beforeOwnerAt < 0 || w.at > f.beforeOwnerAt);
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

void RequestQueue::Doubt(const Frame& f, int id, Pool pool, const Writing* owner, int64_t firstEarlyAt, bool copy,
                         bool behind) {
    for (Writing& w : line_)
        if (&w != owner && In(f, w, id, pool, -1, firstEarlyAt)) {
            // Doubtful for such copies alone, or for another frame as well.
            w.behindCopy = copy && behind && (!w.doubtful || w.behindCopy);
            w.deepCopy = copy && w.depth >= 3 && (!w.doubtful || w.deepCopy);
            w.doubtful = true;
        }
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

void RequestQueue::SawPair(Frame* f) {
    // The frame before, and this one in its place (its owner is not known
    // yet).
    const int64_t gap = f->at - prior_.at;
    const bool timed = !f->held && !f->close;
    const bool pair = f->sameAsLast && timed && prior_.timed && gap > kBehindMs && gap <= kRepeatMs &&
                      std::equal(f->d, f->d + f->n, prior_.data.begin(), prior_.data.end());
    const int64_t priorAt = prior_.at, priorOwnerAt = prior_.ownerAt;
    const uint64_t priorEntry = prior_.ownerEntry;
    f->beforeOwnerAt = priorOwnerAt;
    prior_.data.assign(f->d, f->d + f->n);
    prior_.at = f->at;
    prior_.timed = timed;
    prior_.ownerAt = -1;
    prior_.ownerEntry = 0;
    if (!pair) return;
    // Only a writing of the request the frame before answered may own it:
    // none made since that frame old enough for it, none of another request
    // (or not yet answered) old enough, nor one of another request made
    // before that frame however young.
    const bool other = std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
        const bool ripe = In(*f, w, f->ownerId, Pool::Ripe);
        if (w.at > priorAt && ripe) return true;
        if ((w.entry != priorEntry || !w.settled) && (ripe || In(*f, w, f->ownerId, Pool::Passed, -1, -1)))
            return true;
        return w.entry != priorEntry && w.at < priorAt && In(*f, w, f->ownerId, Pool::Early);
    });
    // Nor is it as long after a writing of its service as the frame before
    // was after its own: a unit answering at one pace answers the re-send
    // as it answered the first writing.
    const bool paced = priorOwnerAt >= 0 && std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
        return w.request[0] == f->service && w.at < f->at &&
               std::abs((f->at - w.at) - (priorAt - priorOwnerAt)) <= kPairSlackMs;
    });
    if (other || paced) return;
    Keep(pairGaps_, gap, kPairGaps);
    const auto kept = std::count_if(pairGaps_.begin(), pairGaps_.end(),
                                    [&](int64_t g) { return std::abs(g - gap) <= kPairSlackMs; });
    f->keptGap = kept >= kKeptPairs;
    f->pairGap = gap;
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
    const bool copy = alone || young || heldCopy || f.keptGap ||
                      (repeats == Learned::Yes && OffGap(of, f.at) <= kRepeatSlackMs) ||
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
    // A frame no writing could own may answer a writing of its service the
    // link before still owed as it ended, within the answer window the unit
    // had shown (the 82 a disconnect wrote, answered once the new link's
    // own was): it shows nothing.
    const auto owed = owedBefore_.find(f.service);
    const bool linkBefore = alone && owed != owedBefore_.end() && f.at <= owed->second;
    if ((alone || seenYoung || f.keptGap) && gapKnown && !linkBefore) {
        // Counted as not sent again already: it was, later.
        of.again = true;
        youngGuesses_ = 0;
        Keep(repeatGaps_, f.keptGap ? f.pairGap : gap, kRepeatGaps);
        of.repeated = alone ? Copy::Alone : Copy::AtItsGap;
        RecountFate(of);
    } else {
        GuessedCopy(of);
        // Only one writing could have owned it: a frame equal to it that
        // only that writing can own tells it was a copy, or that one is.
        if (ripe + passed + early == 1) {
            int one = 0;
            const auto w = Pick(f, f.ownerId, ripe ? Pool::Ripe : passed ? Pool::Passed : Pool::Early, &one);
            soleGuess_ = SoleGuess{Bytes(f.d, f.d + f.n), f.at, w->number};
        }
    }
    // One right behind the answer it equals may as well be the answer of a
    // re-send the unit took while it worked.
    const bool seen = !alone && gapKnown, rightBehind = gap <= kBehindMs;
    Doubt(f, f.ownerId, Pool::Ripe, nullptr, 0, seen, rightBehind);
    Doubt(f, f.ownerId, Pool::Early, nullptr, 0, seen, rightBehind);
    return true;
}

void RequestQueue::SawSoleGuessAgain(const Frame& f, const Owner& o) {
    if (!soleGuess_ || f.pending || f.at - soleGuess_->at > kRepeatMs || o.it->number != soleGuess_->writing ||
        o.count + o.passedCount + o.earlyCount != 1 ||
        !std::equal(f.d, f.d + f.n, soleGuess_->data.begin(), soleGuess_->data.end()))
        return;
    // The writing has one answer: of the two frames, one was sent again,
    // though which, and so at which gap, is not known.
    soleGuess_.reset();
    KeepFate(Copy::Unplaced);
}

void RequestQueue::GuessedCopy(LastAnswer& a) {
    a.again = true;
    if (!a.told) a.guessed = a.told = true;   // a guess teaches nothing
}

bool RequestQueue::FindOwner(const Frame& f, int id, Owner* o) {
    o->id = id;
    // A writing the unit said "78" for is the one it answers next.
    if (!f.pending)
        for (auto w = line_.begin(); w != line_.end(); ++w)
            if (f.at < w->pendingUntil && In(f, *w, id, Pool::Ripe)) {
                *o = Owner{w, line_.end(), Pool::Ripe, id, 1, 0, 0, 0, line_.end()};
                return true;
            }
    // A re-send not waited for, that the unit took while it answered, is
    // answered before anything written after it; where a writing of the
    // head is old enough for the frame as well, the unit's next frame tells
    // which (Classify).
    o->behind = std::find_if(line_.begin(), line_.end(),
                             [&](const Writing& w) { return RightBehind(f, w) && In(f, w, id, Pool::Passed); });
    const bool headMayOwn = !held_ && !f.pending && f.head &&
                            std::any_of(line_.begin(), line_.end(), [&](const Writing& w) {
                                return w.entry == f.head->id && In(f, w, id, Pool::Ripe);
                            });
    if (o->behind != line_.end() && !headMayOwn) {
        *o = Owner{o->behind, line_.end(), Pool::Passed, id, 0, 1, 0, 0, line_.end()};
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
    // A re-send that only copies could have answered got a frame after all.
    if (w.resend && !twoReadings) SawCopyDoubtFate(w, true);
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
    if (o.pool != Pool::Passed && w.pendingUntil == 0 && timed) {
        // Only writings of its own request on the line could have owned it:
        // the unit took no longer than the time from the owner, the oldest
        // of them (the writings behind it count from no sooner).
        const bool oneRequest = o.pool == Pool::Ripe && o.passedCount == 0 &&
                                std::all_of(line_.begin(), line_.end(), [&](const Writing& x) {
                                    return x.entry == w.entry || !In(f, x, o.id, Pool::Ripe);
                                });
        SawAnswerTime(f.service, f.kind, f.at - w.at, f.at - w.from, plain || t.ms.size() < kFloorSamples, oneRequest);
    }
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
    if (prior_.at == f.at) {
        prior_.ownerAt = w.at;
        prior_.ownerEntry = w.entry;
    }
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
    SawPair(&f);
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
    // Equal to a frame taken for a copy that only its writing could have
    // owned: one of the two was sent again.
    SawSoleGuessAgain(f, o);
    if (copyOrHead) {
        held_ = HeldFrame{.data = Bytes(d, d + n),
                          .received = received,
                          .at = at,
                          .held = held,
                          .writing = w.number,
                          .until = w.at + AnswerWindow(),
                          .copy = true,
                          .teaches = !twoReadings,
                          .quicker = unsure == Unsure::CopyOrQuicker};
        return Verdict::Held;
    }
    // The head's writing, or the answer of a re-send not waited for right
    // behind the frame before: held until the unit's next frame of its
    // service tells which. Were it the re-send's, the unit worked until now
    // and answers a writing of the head it took meanwhile right behind.
    if (o.behind != line_.end() && o.pool == Pool::Ripe && w.entry == f.head->id) {
        held_ = HeldFrame{.data = Bytes(d, d + n),
                          .received = received,
                          .at = at,
                          .held = held,
                          .resend = o.behind->number,
                          .writing = w.number,
                          .until = at + kBehindMs + kLateStampMs,
                          .unwaited = true};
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
        if (f.of) GuessedCopy(*f.of);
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
    // A re-send not waited for that was answered after all: the unit answers
    // re-sends again.
    if (another && h.unwaited) SawResendFate(h.resend, true);
    const bool own = Answers(f, *it);
    if (teaches) Learn(f, o, false);
    Settle(f, o, !teaches);
    return own ? Verdict::Head : Verdict::Late;
}

}  // namespace vexlor
