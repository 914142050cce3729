// The request queue of the exchange and its account of the line: which
// writing an answer belongs to, how long a writing is owed an answer, and
// what the unit has shown of itself. Plain logic on a clock of the caller's
// (milliseconds); the exchange lock guards every call.
//
// The queue
// - A first-in first-out list of up to kSlots requests; a request queued into
//   a full queue is dropped. The head is the request being written; it stays
//   until an answer to one of its writings removes it.
// - A request's owner is the request itself when the user gave it (a button,
//   a toggle, a track bar, the hex field, a step of "Вернуть"): two commands
//   of the same bytes never share an answer. A request that a tab, its
//   refresh or the program itself queued (reads, the keep-alive, stop- and
//   startCommunication) is shared: it asks what every shared request of its
//   bytes asks, so an answer to a writing of one answers any of them (a
//   refusal, or "7F sid 78", only its own).
//
// What a unit does (what the account assumes of it)
// - It gives each frame it gets one answer or none (a frame spoilt or lost on
//   the line, a unit still busy with the one before), in the order of the
//   frames, after "7F sid 78" frames when it needs more time; it may send
//   each answer twice, the second frame up to kRepeatMs after the first.
// - It answers no frame sooner than it lately answered frames of the service
//   (the answer floor: the shortest of the service's recent answer times of
//   the kind, positive or refusal, less a margin; until the service has
//   shown kFloorSamples, of any service's). The floor learns from answers no
//   other writing could have owned (the first few aside), and is forgotten
//   when answers keep coming sooner than it (an answer right behind another
//   frame, which may have waited for it, does not break that run).
//
// Which writing an answer belongs to, and what a frame shows of the unit
// and of the machine that handed it over: the contract at the head of
// RequestQueueAnswers.cpp.
//
// How long a writing is owed an answer (on the line)
// - The head's writings: while it is the head.
// - A re-send (written while an earlier writing of its request was owed) of
//   a request an answer removed, the line not having shown it spoilt, when
//   this unit has shown that it answers re-sends (most of the last re-sends
//   whose fate was plain were answered): as long as its answers to re-sends
//   lately took (each from when it was written, or last waited behind "7F
//   sid 78"), plus a margin, and at least the unit's answer window; never a
//   fixed bound. An answer that came too soon for the writings after the
//   re-send teaches no such time: it may as well be a unit become quicker
//   answering one of those.
// - Such a re-send, when this unit has shown that it answers none (at least
//   kShownFates of the last re-sends whose fate was plain, none answered):
//   until its request's answer, not waited for; its fate is not counted.
//   The unit answers in order, so its answer, should it come after all,
//   comes right behind that answer (RequestQueueAnswers.cpp), and shows the
//   unit answers re-sends again.
// - Such a re-send that could have owned frames taken for copies, and no
//   other frame that went elsewhere, of one of these kinds, when at least
//   kShownFates of the last such re-sends of its kind got no frame after
//   all: until kBehindMs and kLateStampMs after the unit's last frame; its
//   fate is not counted then. One such re-send answered after all earns the
//   wait again for its kind.
//   - The copy came right behind the answer it equals (within kBehindMs).
//     It may have been the re-send's answer (a unit that took it while it
//     worked answers it right behind), or a copy from a unit that takes no
//     frame while it works: either way nothing more comes for it, as nothing
//     came for those before. A unit that took it and sends its copy that
//     soon answers it right behind the copy.
//   - It was written while two writings of its request or more were owed.
//     A unit holds one frame while it works and loses the next, and a busy
//     one takes none; one that took it after all answers it as soon as it
//     is free, right behind the frame before.
// - Any other: the unit's longest recent answer time plus a margin.
// - Both from the writing or from the answer to the writing before it,
//   whichever came later; never longer than that time and one answer window
//   more after it was written, or last waited behind a writing the unit said
//   "7F sid 78" for.
// - "7F sid 78" keeps the writing, and every writing behind it, for the long
//   wait such a unit is given (kPendingMs), until its final answer comes,
//   whoever its request's answer went to, or the answer of a writing behind
//   it: the unit answers in order, so that "78" was that writing's (and its
//   answer says nothing of how soon the unit answers). Meanwhile nothing is
//   written: the unit takes no frame until that answer is out.
//
// When a request may first be written
// - Only once no writing of another owner of its service is owed, so that
//   which of two requests an answer belongs to is never a guess; an answer
//   later still than its writing's time on the line is owned by that writing
//   while it comes sooner than the floor after the new writing. Where the
//   unit's answers of the service name their request, an owed re-send of a
//   request answered, not refused, holds back no request of another
//   identifier, nor, where they repeat the whole request, of other bytes:
//   its answer, should it come, names it (a refusal names nothing). Where
//   they do not, and the unit answers re-sends and has shown it sends each
//   answer once, such a re-send holds back no request, unless a frame it
//   could have owned was taken for a copy: the unit answers in order, and
//   the oldest writing owns the answer that comes first. Nor does a writing
//   of the head's bytes whose request was answered, when it or the head is
//   shared.
// - Engine data (61 01) that is late, not a copy, is still a sample of the
//   sample log while it records.
// - Unless the unit has shown that it sends each answer once, a request of
//   the last answer's service waits until that answer's copy came, or would
//   have (at the gap its copies keep, else kRepeatMs): the copy is told from
//   the new writing's answer. A command waits so too while the unit has
//   shown nothing (fewer than kShownFates answers counted, and none seen
//   through all the time its copy may take), unless that answer equalled
//   one right before it (the copy, or the answer of a writing that
//   followed): a copy comes where no writing can own it, never as a
//   command's line.
//
// What the unit has shown follows the unit: only what no other writing
// could have taken teaches anything, an answer that may have been another's
// teaches nothing, and each lesson is drawn from the last few of its kind.
// But an answer that only writings of one request could have owned shows
// how long the unit took at most: from the oldest of them. That keeps the
// answer window to how the unit answers now (never longer than it was).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "vexlor/Decoders.h"

namespace vexlor {

class RequestQueue {
public:
    static constexpr int kSlots = 1000;
    // Writings kept on the line, and kept after their time passed, at most.
    static constexpr int kLineSlots = 256;
    // Answer time taken before the link has shown one.
    static constexpr int64_t kUnseenAnswerMs = 1000;
    // How long a unit may take after "7F sid 78" (the extended answer time of
    // the K-line protocol).
    static constexpr int64_t kPendingMs = 5000;
    // How long, at least, a writing whose time passed may still own an
    // answer that comes too soon for the writings after it.
    static constexpr int64_t kOwedResendMs = 2000;
    // Answers of a service and kind seen before its floor holds.
    static constexpr size_t kFloorSamples = 3;
    // How long after an answer the unit may send it again.
    static constexpr int64_t kRepeatMs = 250;

    // Who queued a request: the user (a command), a tab or its refresh, or
    // the program itself. Requests of tabs and of the program are shared:
    // an answer to any such request of their bytes answers them.
    enum class Origin { Command, Tab, Program };
    struct Entry {
        Bytes bytes;
        Origin origin = Origin::Command;
        int sends = 0;             // times written to the line
        uint64_t id = 0;           // tells apart requests of the same bytes
        bool Shared() const { return origin != Origin::Command; }
    };
    // Whether a service's positive answer repeats the request's identifier
    // (its second byte): 21 id -> 61 id, 30 id -> 70 id, 3B id -> 7B id.
    static bool AnswerNamesIdentifier(uint8_t service);
    // The service an answer's data d[0..n-1] answers (-1: none).
    static int ServiceOf(const uint8_t* d, int n) {
        return n < 1 ? -1 : d[0] == 0x7F ? (n >= 2 ? d[1] : -1) : d[0] - 0x40;
    }
    // What an answer (not an echo) answers: the head; a writing of another
    // request, or none (late); nothing, being the last answer sent again
    // (late as well); nothing known; not yet told (held back).
    enum class Verdict { Head, Late, Copy, None, Held };

    bool Push(Bytes bytes, Origin origin);
    // Whether a writing the unit said "7F sid 78" for still awaits its
    // answer at `now`.
    bool AwaitsPending(int64_t now) const;
    // Whether the head may be written at `now`: no writing awaits its answer
    // after "78", and it was written before, or no writing of another owner
    // of its service is on the line.
    bool MayWriteHead(int64_t now);
    // The head, counted as written once more; `write` numbers that writing
    // (the numbers grow by one with every frame written), begun at `now`.
    // The queue must not be empty.
    const Bytes& SendHead(uint32_t write, int64_t now);
    // The verdict on an answer's data d[0..n-1] that came at `at`, when
    // `received` was the number of the last writing begun; `held`: it was
    // read with bytes that came after it, so it came sooner than `at`.
    Verdict Classify(const uint8_t* d, int n, uint32_t received, int64_t at, bool held = false);
    // Removes the head: its answer came. Its writings still owed stay on the
    // line.
    void PopHead();
    // The adapter gave back the writing of that number spoilt: the unit most
    // likely did not get it, so its answer is not waited for long.
    void SpoiltOnLine(uint32_t write);
    // Empties the queue (its head got no answer in time, the unit started
    // anew). The writings stay on the line.
    void DropRequests() { q_.clear(); }
    // Empties the queue and the line, and forgets what the unit has shown: a
    // new link begins. Which services and identifiers were ever written is
    // kept: an answer to a writing of an earlier link is late.
    void Clear();

    int Count() const { return int(q_.size()); }
    bool Empty() const { return q_.empty(); }
    const Entry& Head() const { return q_.front(); }
    const Entry& At(int i) const { return q_[size_t(i)]; }
    bool Holds(const Bytes& bytes) const;
    // A frame held back (Verdict::Held): of its service, until when.
    bool HoldsFrame() const { return held_.has_value(); }
    int HeldService() const { return held_ ? ServiceOf(held_->data.data(), int(held_->data.size())) : -1; }
    int64_t HeldUntil() const { return held_ ? held_->until : INT64_MAX; }
    // The verdict on the frame held back, now that the unit's next frame of
    // its service came (`another`) or its time ran out; `data`: its bytes.
    Verdict Release(bool another, Bytes* data);
    // Removes the tab requests behind the head (the head stays: it may be on
    // the line).
    void DropTabRequestsBehindHead();
    std::vector<Bytes> All() const;

    // What the unit has shown.
    // How long after a writing its answer can come: the longest of the last
    // answer times seen, plus a margin.
    int64_t AnswerWindow() const;
    // How long a re-send of an answered request stays on the line for a unit
    // that answers re-sends: as long as its answers to re-sends lately took,
    // plus a margin.
    int64_t ResendWindow() const;
    // How long a writing whose time passed may still own an answer.
    int64_t ResendBound() const;
    bool AnswersResends() const;
    // Whether the unit has shown that it answers no re-send: its re-sends
    // are not waited for.
    bool IgnoresResends() const;

private:
    // Keeps the last `count` of what was seen.
    template <typename T>
    static void Keep(std::deque<T>& seen, T value, size_t count) {
        seen.push_back(value);
        if (seen.size() > count) seen.pop_front();
    }

    enum class Learned { Unknown, Yes, No };
    // Whether the unit sends its answers twice (two of its last answers were
    // seen sent again where no writing could have owned the copy), or not
    // (none was), or has not shown it (one was, or only answers whose copy
    // was not placed were).
    Learned RepeatsAnswers() const;
    // Whether the unit's last positive answers of the service named their
    // request's identifier; repeated the whole request, every byte after
    // the service's.
    bool NamesIdentifiers(uint8_t service) const;
    bool RepeatsRequests(uint8_t service) const;

    struct Writing {
        uint64_t entry;
        Bytes request;
        bool shared;                // of a shared request
        uint32_t number;            // of the writing
        int64_t at;                 // when it began
        int64_t from;               // its answer time counts from here: at, or the answer before it
        int64_t since;              // when it was written, or last waited behind "7F sid 78"
        int64_t pendingUntil = 0;   // after "7F sid 78": its answer can come until then
        int64_t passedAt = 0;       // when its time on the line was seen passed unanswered (0: on the line)
        int64_t leftAt = 0;         // when that time ran out
        bool resend = false;        // written while an earlier writing of its request was owed
        bool settled = false;       // its request was answered
        bool spoilt = false;        // its echo came back spoilt
        bool doubtful = false;      // a frame it could have owned went elsewhere: its fate is no plain one
        bool refused = false;       // its request's answer was a refusal
        bool unwaited = false;      // a re-send not waited for: the unit has shown it answers none
        int depth = 1;              // writings of its request owed as it was made, itself included
        bool behindCopy = false;    // doubtful only for copies right behind the answers they equal
        bool deepCopy = false;      // doubtful only for copies, made as the third writing or later
    };
    // An answer's kind, for its floor.
    enum Kind { kPositive, kRefusal, kKinds };
    struct Times {
        std::deque<int64_t> ms;   // the last ones seen
        int early = 0;            // answers in a row that came sooner than the floor
    };
    // Whether an answer was seen sent again: no; at a gap seen before, no
    // writing old enough to own the copy; no writing at all that could; one
    // of two frames only one writing could own, which one not seen.
    enum class Copy { None, AtItsGap, Alone, Unplaced };
    struct LastAnswer {
        Bytes data;
        int service = -1;
        int64_t at = 0;
        int64_t took = 0;        // after its writing
        Copy repeated = Copy::None;   // a frame was taken as its plain repeat, and how surely
        bool told = true;        // whether it was repeated has been counted
        bool again = false;      // a frame was taken as it sent again
        bool guessed = false;    // whether it was sent again was guessed: it teaches nothing
        bool held = false;       // it came sooner than seen: how soon a frame followed it is not known
        int64_t since = 0;       // held: the soonest it may have come (its writing's time and the floor)
        bool equalsOne = false;  // it equalled an answer soon before it: it may itself have been a copy
        int64_t equalGap = 0;    // so long after that answer
        uint64_t fate = 0;       // its number among the fates counted (0: none yet)
    };
    static constexpr size_t kAnswerTimes = 8;
    static constexpr size_t kFloorTimes = 8;    // answer times the floor is drawn from
    static constexpr int64_t kBehindMs = 30;    // an answer this soon after the one before may have waited for it
    static constexpr int64_t kLateStampMs = 20;   // how much later than it came a busy machine may stamp a frame
    static constexpr size_t kFates = 8;
    static constexpr size_t kShownFates = 2;   // answers counted, none sent again, that show a unit sends each once
    static constexpr size_t kForgetCopies = 3;   // such answers in a row, once it sent copies, show it no longer does
    static constexpr size_t kRepeatGaps = 4;        // gaps of repeats kept
    static constexpr size_t kNamingSamples = 3;     // answers that show whether a service's name their request
    static constexpr int64_t kRepeatSlackMs = 10;
    // Added to the longest answer time seen, at least, for how long a writing
    // may still be answered (twice that for a unit answering in 75 ms or more).
    static constexpr int64_t kWindowMarginMs = 50;
    // A frame this soon after the answer it equals is taken for that answer
    // sent again, while the unit has not shown whether it sends answers twice,
    // unless only the head may own it.
    static constexpr int64_t kSoonRepeatMs = 60;   // a repeat's gap varies this much
    // Pairs of equal frames that only the request the first answered could
    // own: the gaps of the last kPairGaps are kept, and kKeptPairs of them
    // within kPairSlackMs of each other are the gap the unit's copies keep.
    static constexpr size_t kPairGaps = 6;
    static constexpr long kKeptPairs = 4;
    static constexpr int64_t kPairSlackMs = 3;
    // No unit's frame follows the one before it this soon: even the
    // shortest takes longer on the line. One that does was held up with it
    // on the way (a loaded machine, the adapter): its time is not the unit's.
    static constexpr int64_t kHeldMs = 4;

    bool SameOwner(const Writing& w, const Entry& e) const;
    struct Frame;
    // Whether a frame's owner w answers the head.
    bool Answers(const Frame& f, const Writing& w) const;
    // A re-send of another request, its time on the line run out, that was
    // owed when `made` was made and could own the frame.
    std::deque<Writing>::iterator OwedWhenMade(const Frame& f, int id, const Writing& made);

    // An answer being classified.
    struct Frame {
        const uint8_t* d = nullptr;
        int n = 0;
        uint32_t received = 0;   // the number of the last writing begun when it came
        int64_t at = 0;
        bool negative = false, pending = false;
        int service = 0;
        Kind kind = kPositive;
        int64_t floor = 0;           // its service's answer floor of its kind
        int named = -1;              // the identifier it names (-1: none)
        bool namedWritten = false;   // a request of that identifier was written
        bool whole = false;          // it names its whole request, which was written: only a writing of it owns it
        int ownerId = -1;            // the identifier its owner must have (-1: any)
        const Entry* head = nullptr;   // the head, when of its service
        bool sameAsLast = false;     // equal to an answer soon before it, not yet sent again
        LastAnswer* of = nullptr;    // that answer: the one whose copy it may be
        LastAnswer* oldest = nullptr;   // the oldest such
        int64_t gap = 0;             // after that answer
        bool held = false;           // came sooner than `at`: read with bytes after it
        bool close = false;          // handed over with the frame before it
        int64_t afterLast = 0;       // how long after the frame before it it came
        bool keptGap = false;        // equal to the frame before it, at the gap such pairs keep: a copy
        int64_t pairGap = 0;         // that gap
        int64_t beforeOwnerAt = -1;   // when the writing the frame before answered was made (-1: none known)
    };
    // Writings that could own a frame: begun before it came, of its service
    // (and identifier); on the line and old enough for it (at least the
    // floor, or `least` when given: ripe), or not (early), or passed.
    enum class Pool { Ripe, Passed, Early };
    // The writing that owns a frame, the pool it is of, and how many each
    // pool held.
    struct Owner {
        std::deque<Writing>::iterator it, earliest;
        Pool pool = Pool::Ripe;
        int id = -1;
        int count = 0, passedCount = 0, earlyCount = 0;
        int64_t firstEarlyAt = 0;   // when the first writing too young for it was made (0: none)
        // A re-send not waited for that it may answer right behind the frame
        // before, passed over for a writing of the head (end: none).
        std::deque<Writing>::iterator behind;
    };
    // Whether w could own f in the pool; `firstEarlyAt`: when the first
    // writing on the line too young for it was made (0: none; -1: any
    // writing whose time passed, however long ago).
    bool In(const Frame& f, const Writing& w, int id, Pool pool, int64_t least = -1, int64_t firstEarlyAt = 0) const;
    // Whether w is a re-send not waited for that f may answer right behind
    // the frame before it.
    bool RightBehind(const Frame& f, const Writing& w) const;
    // The oldest writing in the pool, of those the line did not show spoilt
    // when there are such, how many are in it, and when the first of them
    // was made (firstAt, when given and the pool holds any).
    std::deque<Writing>::iterator Pick(const Frame& f, int id, Pool pool, int* count, int64_t least = -1,
                                       int64_t firstEarlyAt = 0, int64_t* firstAt = nullptr);
    // The writings that could have owned a frame that went elsewhere: what
    // became of them is no plain fate. copy: the frame is a copy, seen as it
    // came, that a writing could have owned; behind: right behind the answer
    // it equals.
    void Doubt(const Frame& f, int id, Pool pool, const Writing* owner, int64_t firstEarlyAt = 0,
               bool copy = false, bool behind = false);
    // The steps of Classify: what the frame is; whether it is the last
    // answer sent again; which writing owns it; what it shows of the unit;
    // the writing answered, or owed longer after "78".
    bool ReadFrame(const uint8_t* d, int n, uint32_t received, int64_t at, bool held, Frame* f);
    // What a frame that is no copy, as far as the unit has shown, may be
    // all the same.
    enum class Unsure {
        No,
        CopyOrAnswer,    // not old enough for the writing that could own it, though nearly
        CopyOrQuicker,   // too young for it, again at a gap never seen: else the unit became quicker
    };
    // Marks f (keptGap) when it follows the frame before it, equal to it, at
    // the gap such pairs keep, where only that frame's request could own f;
    // f learns when the writing that frame answered was made, and becomes
    // the frame before the next.
    void SawPair(Frame* f);
    bool IsCopy(const Frame& f, Learned repeats, Unsure* unsure);
    // The unit answers sooner than its floor: the floor is forgotten.
    void ForgetFloor(const Frame& f);
    // A frame was taken for a's copy, as far as the unit has shown: whether
    // a was sent again is no lesson.
    static void GuessedCopy(LastAnswer& a);
    bool FindOwner(const Frame& f, int id, Owner* o);
    void Learn(const Frame& f, const Owner& o, bool twoReadings);
    void Settle(const Frame& f, const Owner& o, bool twoReadings);
    // The answer floor of a service's answers of the kind; 0 while unknown.
    // Moves the writings whose answer can no longer come at t off the line,
    // and forgets the ones passed long ago.
    void Prune(int64_t t);
    // When a writing's time on the line runs out (INT64_MAX: not while it is
    // so).
    int64_t LeavesLineAt(const Writing& w, uint64_t head, bool behindPending) const;
    int64_t FloorOf(int service, Kind kind) const;
    // The longest of the last answer times seen (kUnseenAnswerMs before any).
    int64_t LongestAnswerTime() const;
    // What is added to the longest answer time seen for the answer window.
    static int64_t WindowMargin(int64_t seen);
    // A floor under an answer time seen.
    static int64_t Below(int64_t ms);
    // An answer ms after its writing, and `free` after the later of its
    // writing and the answer before it (the time its window counts); plain:
    // no other writing could have owned it; oneRequest: only writings of its
    // request could have, and its writing is the oldest of them.
    void SawAnswerTime(int service, Kind kind, int64_t ms, int64_t free, bool plain, bool oneRequest);
    // An answer came too soon for the writing on the line, ms after it.
    void SawEarly(int service, Kind kind, int64_t ms);
    // The fate of the re-send of that number; a later one replaces it.
    void SawResendFate(uint32_t number, bool answered);
    // Counts whether the last answer was repeated, once its time is up.
    void TellRepeat(int64_t t);
    // Counts whether an answer was repeated; corrects that count once it was.
    // Keeps whether an answer was seen sent again, and how; its number among
    // the fates counted.
    uint64_t KeepFate(Copy c);
    void CountFate(LastAnswer& a, int64_t t);
    void RecountFate(const LastAnswer& a);
    // Whether a frame that came gap ms after the answer it equals came at
    // one of these gaps (kRepeatSlackMs either side).
    static bool NearGap(const std::deque<int64_t>& gaps, int64_t gap);
    // How far a frame at `at` is off the nearest gap the unit's copies keep
    // after answer a: for one held up, after any time it may have come.
    int64_t OffGap(const LastAnswer& a, int64_t at) const;
    // Whether an answer's copy, gap ms after it, was due by then (at the
    // shortest gap the unit's copies kept).
    bool CopyDue(int64_t gap) const;
    // All the time an answer's copy may take: the longest gap the unit's
    // copies kept (and the slack), or kRepeatMs before it showed one.
    int64_t CopyTime() const;

    std::deque<Entry> q_;
    std::deque<Writing> line_;            // oldest first, on the line and passed
    std::deque<int64_t> answerTimes_;     // the last ones seen, any service, ms
    std::deque<int64_t> resendTimes_;     // the last answer times of re-sends, ms
    std::deque<int64_t> floorTimes_;      // the last ones seen, any service, ms
    std::map<int, std::array<Times, kKinds>> floors_;   // by service
    std::deque<std::pair<uint32_t, bool>> resendFates_;   // the last re-sends' fates: answered or not
    // Re-sends doubtful only for frames taken for copies, of one kind: the
    // last ones' fates, answered or not.
    struct CopyDoubts {
        std::deque<bool> fates;
        // At least kShownFates, none answered: such a re-send is owed only
        // as long as a frame right behind the last takes.
        bool NothingCame() const;
    };
    CopyDoubts behindCopies_;   // for copies right behind their answers
    CopyDoubts deepCopies_;     // made as the third writing or later
    // Whether w is such a re-send, of a kind that got nothing more.
    bool OwedBehindOnly(const Writing& w) const;
    // Counts a fate of w for each kind it is of.
    void SawCopyDoubtFate(const Writing& w, bool answered);
    std::deque<Copy> repeatFates_;        // the last answers: repeated or not
    std::deque<int64_t> repeatGaps_;      // the last gaps after their answer of frames shown to be its copy, ms
    std::deque<int64_t> youngGaps_;       // likewise of frames equal to it sooner than a writing could be answered
    int youngGuesses_ = 0;                // such frames in a row at no gap seen before
    // A frame taken for a copy, as far as the unit had shown, that only one
    // writing could have owned: a frame equal to it that only that writing
    // can own shows one of the two was sent again.
    struct SoleGuess {
        Bytes data;
        int64_t at = 0;
        uint32_t writing = 0;   // the number of that writing
    };
    std::optional<SoleGuess> soleGuess_;
    // Where f, owned by o, and the sole guess are two frames of one writing,
    // the unit sent one of them again: a fate counted as such.
    void SawSoleGuessAgain(const Frame& f, const Owner& o);
    std::map<int, std::deque<bool>> naming_;   // by service: whether its last positive answers named their request
    std::map<int, std::deque<bool>> repeating_;   // likewise, whether they repeated the whole request
    LastAnswer last_;
    // The answers before the last, for as long as they may be sent again: a
    // unit copying its answers late sends a copy after the answers that
    // followed it.
    std::deque<LastAnswer> earlier_;
    uint64_t fatesCounted_ = 0;
    bool uncopied_ = false;               // an answer was seen through all the time its copy may take, and none came
    size_t throughRun_ = 0;               // answers in a row seen through every gap of the unit's copies, none sent again
    int64_t prunedAt_ = 0;                // when the line was last looked at
    int64_t lastFrameAt_ = INT64_MIN / 2;   // when the last frame came
    bool written_[256] = {};              // services written since the queue was made
    std::set<Bytes> writtenRequests_;     // requests of services 21, 30, 3B written, likewise
    uint64_t nextId_ = 1;
    // By service, until when an answer to a writing the link before still
    // owed as it ended could come.
    std::map<int, int64_t> owedBefore_;
    // A frame of two readings held back: the late answer of the re-send (or,
    // copy, the last answer sent again), or the answer of the writing, of
    // those numbers.
    struct HeldFrame {
        Bytes data;
        uint32_t received = 0;
        int64_t at = 0;
        bool held = false;
        uint32_t resend = 0, writing = 0;   // resend: none for a copy
        int64_t until = 0;   // when it is taken for the writing's
        bool copy = false;   // the last answer sent again, not the re-send's, if a frame follows
        bool teaches = false;   // as the writing's answer, it tells of the unit
        bool quicker = false;   // as the writing's answer, it shows the unit became quicker than its floor
        bool unwaited = false;   // the re-send was one not waited for
    };
    std::optional<HeldFrame> held_;
    // The frame before: its bytes, when it came, whether it came as seen,
    // and the writing that answer came for (at -1 and entry 0: none).
    struct PriorFrame {
        Bytes data;
        int64_t at = 0;
        bool timed = false;
        int64_t ownerAt = -1;
        uint64_t ownerEntry = 0;
    };
    PriorFrame prior_;
    std::deque<int64_t> pairGaps_;   // the last gaps of pairs of equal frames only one request could own
};

}  // namespace vexlor
