// The line as the exchange sees it: how a writing begins and goes out,
// how the bytes the reader hands over become frames that came before or
// after a writing, and when the scheduler's cycle may write. What a frame
// answers is the request queue's (RequestQueueAnswers.cpp); showing and
// decoding it is the dispatch's (Exchange.cpp).
//
// Writing (SendFrame; the scheduler: TakeHeadLocked, then WriteFrame)
// - A writing begins under the receive lock: the receiver is emptied (what
//   it held counts as junk of the writing before), the writing is counted
//   (writes_) and becomes the last writing (last_). Whatever the receiver
//   holds from then on came after it began. Its bytes then go out one at a
//   time; once the last is out, that time is when it was sent.
// - The scheduler looks for bytes not yet looked at and begins its writing
//   in one hold of the receive lock: bytes handed over since its cycle
//   looked (a frame, or a frame's first bytes), or in the reader's hands,
//   are looked at first, and the writing waits for the next cycle. Only
//   bytes the parser looked at and left, or that held the cycles
//   kUnreadHoldMs already, go with it.
// - From an adapter that gives back echoes, a writing whose echo did not
//   come back, with as many bytes that were no frame in its place as it has,
//   was spoilt on the line: the queue is told (RequestQueue::SpoiltOnLine).
//
// Reading (WMPortData, on the user-interface thread, once the reader hands
// over kHandOverBytes or more)
// - A frame begins where an address pair (F1 10, C0 10, 10 F1) stands at its
//   second byte; bytes ahead of it are junk, and the last writing has heard
//   something in its echo's place. A frame not yet whole waits for its rest;
//   one with a wrong sum is shown as such and dispatched all the same.
// - A frame is taken out of the receiver before it is dispatched, with the
//   number of the last writing begun and the time its batch came. With
//   another frame behind it, it was handed over late (held): it came sooner
//   than that time.
// - The last writing's echo, found whole, marks it echoed and tells how late
//   the adapter gives its echoes back. From an adapter that gives back
//   echoes, a frame of the unit read while nothing has come in that echo's
//   place, with the echo behind it, came before the writing began: it is
//   dispatched as of the writing before, at the time the writing began (or
//   its own, if sooner), held. Without the echo behind it, it waits (the
//   reader hands it over again soon) until the echo comes or is given up:
//   kEchoWaitMs, plus the longest lateness the adapter lately showed, after
//   the writing was sent or the frame began to wait, whichever is later,
//   with nothing left to read. It is then taken as it came, and the adapter
//   counts as one that gives back no echo until one comes back whole.
//
// When the scheduler writes (SchedulerCycle)
// - A cycle with a pause due only sleeps it.
// - Not while bytes wait to be read or looked at, or the first bytes of a
//   frame came less than kByteGapMs ago, for kUnreadHoldMs at most; nor,
//   from an adapter that gives back echoes, while nothing has come since the
//   last writing began, for kEchoLateMs at most after it was sent; nor in
//   the cycle in which that echo came (the interval counts from it). Such a
//   cycle looks again within kUnreadLookMs and counts no missed answer.
// - Not while a frame is held back for the unit's next one (the request
//   queue's rule); the cycle sleeps no longer than until that frame's time
//   runs out, and lets it go then.
// - Otherwise, with an answer awaited (not one after "78"), the cycle counts
//   as missed: at the third the queue is emptied, a 400 ms pause set and
//   startCommunication queued; past the fifth the link is dropped, the
//   give-up counted (ReconnectCount) and "ERROR: ЭБУ не отвечает" shown.
// - After RefreshTime of the cycles' sleep with no batch from the reader,
//   and no pause due, the shown tab's requests are queued again (if it
//   refreshes and none of them is queued), and 21 01 while "GO !!!!" is
//   down; after 2 s, the keep-alive 3E 01 once, when no answer is awaited.
// - The head is written once the request queue allows it
//   (RequestQueue::MayWriteHead) and the receiver is as above.

#include "vexlor/Exchange.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/sys/sync.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

namespace vexlor {

// ---- writing ---------------------------------------------------------------------------------

bool Exchange::SpoiltLocked() {
    if (!echoes_ || last_.echoed || last_.frame.empty() || last_.junk < int(last_.frame.size())) return false;
    last_.frame.clear();
    return true;
}

void Exchange::LookForEchoLocked(const uint8_t* bytes, int n) {
    if (last_.frame.empty() || last_.echoed) return;
    if (std::search(bytes, bytes + n, last_.frame.begin(), last_.frame.end()) == bytes + n) return;
    last_.echoed = echoes_ = true;
    if (last_.sent < 0) return;
    echoLates_.push_back(std::max<int64_t>(link_.RxTimeMs - last_.sent, 0));
    if (echoLates_.size() > kEchoLates) echoLates_.pop_front();
}

uint32_t Exchange::BeginWritingLocked(const Bytes& frame) {
    // Bytes left over from earlier exchanges are dropped; whatever is found
    // in the receiver from now on came after this writing began.
    LookForEchoLocked(link_.RxBuffer, link_.RxCount);
    last_.junk += link_.RxCount;
    const uint32_t spoilt = SpoiltLocked() ? last_.number : 0;
    ResetReceiverLocked(link_);
    ++writes_;
    last_ = LastWriting{frame, writes_.load()};
    last_.begun = NowMs();
    return spoilt;
}

void Exchange::SendFrame(const Bytes& data, const plat::StopToken* stop) {
    const Bytes frame = BuildFrame(data);
    uint32_t spoilt = 0;
    {
        std::lock_guard lk(link_.RxLock);
        spoilt = BeginWritingLocked(frame);
    }
    if (spoilt) {
        std::lock_guard lk(mx_);
        queue_.SpoiltOnLine(spoilt);
    }
    WriteFrame(frame, data, stop);
}

void Exchange::WriteFrame(const Bytes& frame, const Bytes& data, const plat::StopToken* stop) {
    if (frame.empty()) return;
    if (log_.IsOn()) log_.WriteLine(plat::Utf8ToCp1251(SendLogLine(frame, ServiceName(data[0]))));
    plat::SerialPort* port = link_.Handle.get();
    if (!port) return;
    const int timeout = int(std::clamp(std::round(link_.T4.load() + link_.T5.load()), 0.0, 600000.0));
    for (uint8_t b : frame) {
        if (stop && stop->Requested()) return;
        WriteBytes(*port, &b, true, 1, timeout, stop);
    }
    std::lock_guard lk(link_.RxLock);
    if (last_.number == writes_.load()) last_.sent = NowMs();
}

// ---- reading ---------------------------------------------------------------------------------

void Exchange::HandOver(const plat::StopToken* stop) {
    try {
        plat::RunOnUi([this] { WMPortData(); }, stop);
    } catch (...) {
        // WMPortData handles its own failures; nothing else can come through.
    }
}

namespace {

bool IsAddressPair(uint8_t a1, uint8_t a2) {
    return (a1 == 0xF1 && a2 == 0x10) || (a1 == 0xC0 && a2 == 0x10) || (a1 == 0x10 && a2 == 0xF1);
}

}  // namespace

void Exchange::WMPortData() {
    if (closing_ || inParser_) return;
    inParser_ = true;
    try {
        if (state_.status && view_) {
            std::string hex;
            int count;
            {
                std::lock_guard lk(link_.RxLock);
                count = link_.RxCount;
                hex = BytesToHex(link_.RxBuffer, count, " ");
            }
            view_->SetStatusText(0, "Получено : " + plat::IntToStr(count) + " байт");
            view_->SetStatusText(1, "");
            view_->SetStatusText(1, hex);
        }
        bool first = true;
        // The last writing, once bytes that were no frame came in place of
        // its echo.
        uint32_t spoilt = 0;
        const auto tell = [&] {
            if (!spoilt) return;
            std::lock_guard lk(mx_);
            queue_.SpoiltOnLine(std::exchange(spoilt, 0));
        };
        for (;;) {
            // A fresh, zeroed frame buffer for every frame.
            uint8_t frame[kRxBufferSize] = {};
            int dataLength;
            uint8_t address1;
            bool sumOk;
            uint32_t received;
            int64_t at;
            bool held;
            {
                std::lock_guard lk(link_.RxLock);
                PortLink& L = link_;
                // Where this section breaks off, what stays is no whole
                // frame: the parser has looked at all there is.
                L.RxUnread = false;
                if (first && L.RxCount < kHandOverBytes) break;
                first = false;
                int p = -1;
                for (int i = 1; i + 1 < L.RxCount; ++i)
                    if (IsAddressPair(L.RxBuffer[i], L.RxBuffer[i + 1])) {
                        p = i;
                        break;
                    }
                if (p < 0) break;
                if (p > 1) {
                    const int drop = p - 1;
                    last_.junk += drop;
                    last_.heard = true;
                    if (SpoiltLocked()) spoilt = last_.number;
                    std::memmove(L.RxBuffer, L.RxBuffer + drop, size_t(L.RxCount - drop));
                    std::memset(L.RxBuffer + L.RxCount - drop, 0, size_t(drop));
                    L.RxCount = uint16_t(L.RxCount - drop);
                }
                const uint8_t format = L.RxBuffer[0];
                if (format & 0x3F) {
                    L.HeaderLength = 3;
                    L.DataLength = format & 0x3F;
                } else {
                    L.HeaderLength = 4;
                    L.DataLength = L.RxCount > 3 ? L.RxBuffer[3] : 0;
                }
                const int total = L.DataLength + L.HeaderLength + 1;
                if (L.DataLength == 0 || total > L.RxCount) break;
                uint8_t sum = 0;
                for (int i = 0; i < total - 1; ++i) sum = uint8_t(sum + L.RxBuffer[i]);
                sumOk = sum == L.RxBuffer[total - 1];
                dataLength = L.DataLength;
                address1 = L.RxBuffer[1];
                received = writes_.load();
                at = L.RxTimeMs;
                const int rest = L.RxCount - total;
                // Another frame behind it: both were read late, together. A
                // stray byte behind it says nothing of that.
                held = rest >= 3 && IsAddressPair(L.RxBuffer[total + 1], L.RxBuffer[total + 2]);
                if (address1 == 0x10) {
                    LookForEchoLocked(L.RxBuffer, total);
                    last_.heard = true;
                } else if (address1 == 0xF1 && echoes_ && !last_.heard && !last_.frame.empty()) {
                    // Nothing has come in the last writing's echo's place yet.
                    // With the echo behind it, it came before that writing
                    // began, handed over late; until the echo comes, or is
                    // given up, it is not looked at.
                    const uint8_t* behind = L.RxBuffer + total;
                    const uint8_t* end = L.RxBuffer + L.RxCount;
                    if (std::search(behind, end, last_.frame.begin(), last_.frame.end()) != end) {
                        received = last_.number - 1;
                        at = std::min(at, last_.begun);
                        held = true;
                    } else {
                        const int64_t now = NowMs();
                        if (last_.echoWaitSince < 0) {
                            last_.echoWaitSince = now;
                            last_.echoWaitAt = at;
                            last_.echoWaitHeld = held;
                        }
                        if (!EchoGivenUpLocked(now)) {
                            // The reader looks again soon (RxUnread).
                            L.RxUnread = true;
                            break;
                        }
                        // Taken as it was when it came.
                        at = last_.echoWaitAt;
                        held = last_.echoWaitHeld;
                    }
                }
                last_.echoWaitSince = -1;
                std::memcpy(frame, L.RxBuffer + L.HeaderLength, size_t(dataLength + 1));
                // The frame is consumed before it is dispatched: the dispatch
                // may empty the receiver, and runs without the receive lock.
                std::memmove(L.RxBuffer, L.RxBuffer + total, size_t(rest));
                std::memset(L.RxBuffer + rest, 0, size_t(kRxBufferSize - rest));
                L.RxCount = uint16_t(rest);
                L.RxUnread = rest > 0;   // looked at in the next pass
                L.DataLength = 0;
                L.HeaderLength = 0;
            }
            tell();
            if (!sumOk) PaneLine(text::kChecksumError);
            Dispatch(frame, dataLength, address1, received, at, held);
            // Look at the count again: the dispatch may have reset the receiver.
            std::lock_guard lk(link_.RxLock);
            if (link_.RxCount == 0) {
                ResetReceiverLocked(link_);
                break;
            }
        }
        tell();
    } catch (...) {
        ResetReceiver(link_);
        if (view_) {
            view_->ClearLogPane();
            view_->AddLogLine(text::kExchangeError);
        }
    }
    inParser_ = false;
}

// ---- scheduler -------------------------------------------------------------------------------

bool Exchange::TakeHeadLocked(Bytes* head, Bytes* frame) {
    if (!linkActive_ || queue_.Empty() || pauseMs_ != 0) return false;
    const int64_t now = NowMs();
    // A first writing waits while an answer to another request of its
    // service can still come.
    if (!queue_.MayWriteHead(now)) return false;
    *frame = BuildFrame(queue_.Head().bytes);
    uint32_t spoilt = 0;
    {
        // The writing empties the receiver. Bytes the reader handed over
        // since the cycle last looked may be an answer: they are looked at
        // first (the next cycle waits for them), in the same hold of the
        // receive lock that would empty it.
        std::lock_guard lk(link_.RxLock);
        if (unreadSince_ < 0 && UnreadLocked(now)) return false;
        spoilt = BeginWritingLocked(*frame);
    }
    if (spoilt) queue_.SpoiltOnLine(spoilt);
    *head = queue_.SendHead(writes_.load(), now);   // WriteFrame, which follows, puts that writing on the line
    // Awaited from before the first byte goes out, so that an answer that
    // comes quickly never finds it still clear; and set as the head is taken,
    // so that an answer that removes the head before the writing begins
    // leaves nothing awaited: the writing is then one of a request answered.
    if (Framable(*head)) answerAwaited_ = 1;
    return true;
}

bool Exchange::WriteHead(const plat::StopToken* stop) {
    Bytes head, frame;
    {
        std::lock_guard lk(mx_);
        if (!TakeHeadLocked(&head, &frame)) return false;
    }
    WriteFrame(frame, head, stop);
    return true;
}

bool Exchange::EchoGivenUpLocked(int64_t now) {
    const int64_t late = echoLates_.empty() ? 0 : *std::max_element(echoLates_.begin(), echoLates_.end());
    if (last_.sent < 0 || now - std::max(last_.echoWaitSince, last_.sent) < kEchoWaitMs + late) return false;
    // Bytes still to be read may hold it.
    if (link_.Handle && link_.Handle->InQueue() > 0) return false;
    // The adapter lost an echo: until it gives one back whole again, no
    // frame waits for one.
    echoes_ = false;
    return true;
}

bool Exchange::UnreadLocked(int64_t now) const {
    // Or bytes in the reader's hands, or the first bytes of a frame whose
    // rest is still on its way.
    return link_.RxUnread || link_.RxReading || (link_.RxCount > 0 && now - link_.RxTimeMs < kByteGapMs);
}

bool Exchange::WaitsForUnread(int64_t now) {
    bool unread;
    {
        std::lock_guard lk(link_.RxLock);
        unread = UnreadLocked(now);
    }
    // Read late, when the reader is held up.
    if (!unread && link_.Handle) unread = link_.Handle->InQueue() > 0;
    if (!unread) {
        unreadSince_ = -1;
        heldByUnread_ = false;
        return false;
    }
    if (unreadSince_ < 0) unreadSince_ = now;
    heldByUnread_ = now - unreadSince_ < kUnreadHoldMs;
    return heldByUnread_;
}

bool Exchange::WaitsForEcho(int64_t now) {
    std::lock_guard lk(link_.RxLock);
    return echoes_ && !last_.heard && !last_.echoed && link_.RxCount == 0 && !last_.frame.empty() &&
           last_.sent >= 0 && now - last_.sent < kEchoLateMs;
}

bool Exchange::SchedulerCycle(const plat::StopToken* stop) {
    const int32_t delay = std::max<int32_t>(link_.DelayQuery, 1);
    bool active, awaited;
    int32_t pause = 0;
    int64_t heldLeft = -1;   // a frame held back: how long until its time runs out
    {
        std::lock_guard lk(mx_);
        active = linkActive_ != 0;
        awaited = answerAwaited_ != 0;
        if (queue_.HoldsFrame()) heldLeft = std::max<int64_t>(queue_.HeldUntil() - NowMs(), 1);
        if (active && pauseMs_ > 0) {
            pause = pauseMs_;
            pauseMs_ = 0;
        }
    }
    if (!active) {
        unreadSince_ = -1;
        heldByUnread_ = heldByEcho_ = false;
        return Sleep(delay, stop);
    }
    if (pause > 0) return Sleep(pause, stop);

    int s = heldByUnread_ || heldByEcho_ ? std::min(delay, kUnreadLookMs) : awaited ? delay : 10;
    // Its line comes once that time runs out, not a cycle later.
    if (heldLeft > 0) s = int(std::min<int64_t>(s, heldLeft));
    if (!Sleep(s, stop)) return false;
    const uint32_t elapsed = link_.ElapsedMs.fetch_add(uint32_t(s)) + uint32_t(s);

    using Verdict = RequestQueue::Verdict;
    Bytes head, frame, released;
    Verdict releasedVerdict = Verdict::None;
    bool send = false, gaveUp = false;
    {
        std::lock_guard lk(mx_);
        if (linkActive_) {
            if (elapsed >= link_.RefreshTime && pauseMs_ == 0) {
                // Queued again only once the previous ones were answered, so
                // a slow controller does not make the queue grow.
                const TabRow& tab = TabRequests(state_.shownTab);
                if (tab.refresh) {
                    bool held = false;
                    for (const Bytes& r : tab.requests) held = held || queue_.Holds(r);
                    if (!held)
                        for (const Bytes& r : tab.requests) QueueLocked(r, RequestQueue::Origin::Tab);
                }
                const Bytes engineData{0x21, 0x01};
                if (state_.goDown && !queue_.Holds(engineData)) QueueLocked(engineData, RequestQueue::Origin::Tab);
            }
            // Once: the queue may wait for a late answer.
            const Bytes keepAlive{0x3E, 0x01};
            if (elapsed > 2000 && !answerAwaited_ && pauseMs_ == 0 && !queue_.Holds(keepAlive))
                QueueLocked(keepAlive, RequestQueue::Origin::Program);
            // Bytes not yet looked at may be the answer: the cycle is no
            // missed one, and writes nothing, which would throw them away.
            // Nor is one before the line gave back the last writing: the
            // interval counts from when it did.
            const int64_t now = NowMs();
            // A frame held back whose time ran out with no frame after it
            // answered the writing it came for.
            if (queue_.HoldsFrame() && now >= queue_.HeldUntil()) releasedVerdict = ReleaseHeld(false, &released);
            const bool unread = WaitsForUnread(now);
            const bool echoHeld = !unread && WaitsForEcho(now);
            const bool echoCame = heldByEcho_ && !unread && !echoHeld;
            heldByEcho_ = echoHeld || (heldByEcho_ && unread);
            // While a frame is held back the line waits for the unit's next.
            if (!unread && !echoHeld && !echoCame && !queue_.HoldsFrame()) {
                // Waiting for an answer after "78" is no missed answer.
                if (answerAwaited_ && !queue_.AwaitsPending(NowMs())) ++retries_;
                if (retries_ == 3) {
                    queue_.DropRequests();
                    pauseMs_ = 400;
                    QueueLocked({0x81}, RequestQueue::Origin::Program);
                }
                if (retries_ > 5) {
                    DropLinkDataLocked();
                    ++reconnectCount_;
                    gaveUp = true;
                }
                send = TakeHeadLocked(&head, &frame);
            }
        }
    }
    if (gaveUp) {
        ResetReceiver(link_);
        const uint32_t session = session_;
        Post([this, session] {
            if (session != session_) return;   // the user has connected again meanwhile
            DropLinkWindow();
            PaneLine(text::kNoAnswer);
        });
    }
    if (!released.empty()) {
        const uint32_t session = session_;
        Post([this, session, released, releasedVerdict] {
            if (session != session_) return;
            ShowAnswer(released.data(), int(released.size()), releasedVerdict);
        });
    }
    if (send) WriteFrame(frame, head, stop);
    return true;
}

}  // namespace vexlor
