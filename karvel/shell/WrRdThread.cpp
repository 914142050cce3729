#include "karvel/shell/WrRdThread.h"

#include <algorithm>
#include <cstring>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"

namespace karvel {

std::atomic<WriteRead_Thread*> WriteReadth{nullptr};

std::mutex& WriteReadthLock() {
    static std::mutex m;
    return m;
}

namespace {
constexpr int kIoTimeoutMs = 1000;
constexpr int kQueuedReadGapMs = 20;   // reads of bytes the queue already holds
constexpr int kPollPeriodMs = 21;
constexpr int kMaxEmptyPolls = 50;
constexpr int kMaxPendingPasses = 3;
constexpr int kPendingFrameLength = 7;
constexpr uint8_t kWakeupByte = 0xF0;

const char kBox011[] =
    " Множественные ошибки связи с адаптером \n \n Возможные причины: \n - системный сбой или "
    "ошибка драйвера  \n - помехи по питанию в автомобильной сети";
const char kBox012[] =
    " Порт не отвечает \n \n Возможные причины: \n - выбранный порт отсутсвует  \n - выбраный "
    "порт занят другим устройством";
const char kBox021[] =
    " Нет ответа адаптера\n \n Возможные причины: \n - неисправность адаптера  \n - отсутствует "
    "адаптер \n - адаптер не подключен к диагностической линии   ";
const char kBox022[] =
    " Неверное эхо адаптера \n \n Возможные причины: \n - большие помехи между портом и адаптером  "
    "\n - внутренняя ошибка адаптера";

bool StartsWithPending(const uint8_t* buf, int len) {
    return len >= kPendingFrameLength && buf[3] == 0x7F && buf[5] == 0x78;
}

// A frame of `length` bytes whose last is the sum of the others.
bool SumRight(const uint8_t* frame, size_t length) {
    return length > 0 && FrameSum(frame, length - 1) == frame[length - 1];
}

// A whole frame that answers another request than the one in flight (a unit
// that answered after the tester gave up on it): set aside, and said so in
// the log.
void LogLateAnswer(const uint8_t* frame, size_t length) {
    LogFile().Write("Запоздавший ответ:\t" + TCOMPortFunc::BytesToHexSpaced(frame, unsigned(length - 1)) + "\n");
}

}  // namespace

void TCOMPortFunc::StartPortThread(std::shared_ptr<plat::SerialPort> port) {
    auto* t = new WriteRead_Thread(std::move(port));
    t->FreeOnTerminate = true;
    {
        std::lock_guard<std::mutex> g(WriteReadthLock());
        WriteReadth = t;
        PortThreadEnded.Reset();
    }
    // A new port owes nothing.
    Owed.Forget();
    t->Start();
}

void TCOMPortFunc::StopPortThread() {
    bool had = false;
    {
        std::lock_guard<std::mutex> g(WriteReadthLock());
        if (WriteRead_Thread* t = WriteReadth.load()) {
            t->Terminate();
            had = true;
        }
    }
    if (!had) return;
    LinkEvents().EvRequestReady.Set();
    // Every wait of the port thread is bounded or broken by the stop request,
    // so it ends within moments; waiting here lets the device be opened again
    // at once. The port thread itself never waits for itself.
    const int64_t deadline = plat::NowNs() + 3000LL * 1000000;
    while (WriteReadth.load() != nullptr && plat::NowNs() < deadline) {
        {
            std::lock_guard<std::mutex> g(WriteReadthLock());
            if (WriteReadth.load() == nullptr) break;
            if (WriteReadth.load()->IsCurrentThread()) return;
        }
        if (plat::IsUiThread()) plat::DrainUiQueue();
        plat::SleepMs(1);
    }
}

WriteRead_Thread::WriteRead_Thread(std::shared_ptr<plat::SerialPort> port) : port_(std::move(port)) {}

void WriteRead_Thread::Execute() {
    tid_ = std::this_thread::get_id();
    auto& ev = LinkEvents();
    for (;;) {
        ev.EvRequestReady.Wait(plat::kInfinite, Stop());
        if (Terminated()) break;
        Exchange();
    }
    port_.reset();
    std::lock_guard<std::mutex> g(WriteReadthLock());
    if (WriteReadth.load() == this) {
        WriteReadth = nullptr;
        // Last step: the requesters' waits end now, whoever ended the thread.
        COMPort.PortThreadEnded.Set();
    }
}

void WriteRead_Thread::Box(const char* caption, const char* text) {
    plat::MessageBox(caption, text, plat::MsgIcon::Stop, plat::MsgButtons::Ok, Stop());
}

void WriteRead_Thread::ClosePortFromThread() {
    Terminate();
    if (port_) port_->Close();
    // Drop the link object's reference without waiting for ourselves.
    COMPort.DropPort(port_.get());
}

void WriteRead_Thread::WakeupMethod1() {
    const OptionControls opt = Options().Get();
    if (!port_->SetBaud(200)) {
        ClosePortFromThread();
        return;
    }
    plat::SleepMs(1);
    const uint8_t wake = kWakeupByte;
    port_->Write(&wake, 1, kIoTimeoutMs);  // result not examined
    const int offset = COMPort.WakeupOffset;
    COMPort.WakeupInterval = -(static_cast<int64_t>(offset) * 10000 + 500000);
    const int64_t t0 = plat::NowNs();
    // 50 ms plus the offset; an interval below zero is no pause at all.
    const int64_t pauseNs = std::max<int64_t>(0, (50LL + offset) * 1000000);
    plat::SleepUntilNs(t0 + pauseNs);
    const int64_t t1 = plat::NowNs();
    COMPort.WakeupTimeCoarse = static_cast<int32_t>((t1 - t0) / 1000000);
    COMPort.WakeupTimeFine = static_cast<double>(t1 - t0) / 1e6;
    const int baud = OptionSnapshot::TextInt(opt.baudText);
    if (baud <= 0 || !port_->SetBaud(baud)) ClosePortFromThread();
}

void WriteRead_Thread::WakeupMethod2() {
    // Tini is bounded where it is read; the sweep adds at most its widest
    // offset. A close or stop request ends the pause at once.
    constexpr int64_t kLongestMs = kTiniMaxMs + 10;
    const int32_t ms = static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{COMPort.RequestTini} + COMPort.WakeupOffset, 0, kLongestMs));
    const int64_t t0 = plat::NowNs();
    port_->SetBreak(true);
    const bool whole = TCOMPortFunc::PreciseDelay(ms, Stop());
    port_->SetBreak(false);
    if (whole) TCOMPortFunc::PreciseDelay(ms, Stop());
    const int64_t t1 = plat::NowNs();
    COMPort.WakeupTimeCoarse = static_cast<int32_t>((t1 - t0) / 1000000);
    COMPort.WakeupTimeFine = static_cast<double>(t1 - t0) / 1e6;
}

void WriteRead_Thread::EndSteps() {
    auto& ev = LinkEvents();
    ev.EvAnswerReady.Set();
    plat::SleepFor(Options().Get().p3Pos, Stop());
    ev.EvLinkIdle.Set();
}

void WriteRead_Thread::EndGivenUp(bool echoToo) {
    COMPort.Owed.MayFollow(echoToo);
    EndSteps();
}

// Reads count bytes into AnswerBuffer from position at. What does not fit in
// the buffer is read and dropped. interByteMs and totalMs limit each read as
// the port's Read does (-1: none).
bool WriteRead_Thread::ReadAnswerInto(size_t at, size_t count, int interByteMs, int totalMs) {
    const size_t room = at < kAnswerBufferSize ? kAnswerBufferSize - at : 0;
    const size_t keep = std::min(count, room);
    size_t got = 0;
    if (keep > 0) {
        const auto r = port_->Read(COMPort.AnswerBuffer + at, keep, &got, interByteMs, totalMs, Stop());
        if (r != plat::IoResult::Ok || got == 0) return false;
    }
    if (count > keep) {
        uint8_t sink[256];
        size_t left = count - keep;
        while (left > 0) {
            size_t n = 0;
            const auto r = port_->Read(sink, std::min(left, sizeof sink), &n, interByteMs, totalMs, Stop());
            if (r != plat::IoResult::Ok || n == 0) break;
            left -= n;
        }
    }
    COMPort.AnswerLength = static_cast<int>(at + got);
    return true;
}

WriteRead_Thread::Sorted WriteRead_Thread::SortAnswer() {
    TCOMPortFunc& c = COMPort;
    const int received = std::clamp<int>(c.AnswerLength, 0, kAnswerBufferSize);
    uint8_t kept[kAnswerBufferSize];
    int n = 0;
    Sorted s;
    for (const AnswerPiece& p : SplitAnswer(c.AnswerBuffer, received)) {
        const uint8_t* f = c.AnswerBuffer + p.at;
        if (p.kind == AnswerPiece::Kind::Stray) continue;
        if (p.kind == AnswerPiece::Kind::Begun) {
            s.begun = p.missing;
            s.begunLength = p.length;
        } else if (!AnswersRequest(f, size_t(p.length), c.RequestFrame)) {
            LogLateAnswer(f, size_t(p.length));
            continue;
        } else {
            (StartsWithPending(f, p.length) ? s.pending : s.answer) = true;
        }
        std::memcpy(kept + n, f, size_t(p.length));
        n += p.length;
    }
    std::memset(c.AnswerBuffer, 0, sizeof c.AnswerBuffer);
    std::memcpy(c.AnswerBuffer, kept, size_t(n));
    c.AnswerLength = n;
    return s;
}

// The queue is taken as the whole answer once it stopped growing for one poll
// period, a limit meant for the line. A machine hands bytes over later than
// they came (a busy one, a USB adapter's latency), so a frame may still lack
// bytes then: its length is known, and they are read until they came or the
// exchange's time is up. What is then still missing leaves a frame that is
// no answer. A frame begun behind a whole answer is not waited for here: it
// answers nothing this exchange asked (a stray byte, another request's
// answer), and the next frame goes out once its rest came or the line had
// the exchange's time for it.
WriteRead_Thread::Settled WriteRead_Thread::SettleAnswer() {
    TCOMPortFunc& c = COMPort;
    const int64_t deadline = plat::NowMs() + kIoTimeoutMs;
    for (;;) {
        const Sorted s = SortAnswer();
        if (s.begun == 0) return s.answer || s.pending ? Settled::Whole : Settled::None;
        const int length = c.AnswerLength;
        if (s.answer) {
            const int whole = length - s.begunLength;
            std::memset(c.AnswerBuffer + whole, 0, size_t(s.begunLength));
            c.AnswerLength = whole;
            c.Owed.OweRest(s.begun);
            return Settled::Whole;
        }
        const int64_t left = deadline - plat::NowMs();
        if (length >= kAnswerBufferSize || left <= 0 || Terminated() ||
            !ReadAnswerInto(static_cast<size_t>(length), static_cast<size_t>(s.begun), kQueuedReadGapMs,
                            static_cast<int>(left))) {
            // An answer not read whole is none: what it still lacks comes
            // later and is set aside then.
            c.Owed.OweRest(s.begun);
            LogFile().Write("Ответ блока отсутствует/");
            DropAnswer();
            return Settled::Cut;
        }
    }
}

bool WriteRead_Thread::ReadAnswer(int64_t firstByteByMs) {
    TCOMPortFunc& c = COMPort;
    for (;;) {
        const int64_t wait = firstByteByMs - plat::NowMs();
        if (wait <= 0 || port_->WaitReadable(static_cast<int>(wait), Stop()) != plat::IoResult::Ok) return false;
        int previous = 0, emptyPolls = 0;
        while (!Terminated() && emptyPolls < kMaxEmptyPolls) {
            const int queued = port_->InQueue();
            if (queued != 0 && queued <= previous) break;
            previous = queued;
            plat::SleepFor(kPollPeriodMs, Stop());
            if (previous == 0) ++emptyPolls;
        }
        if (previous == 0) return false;
        if (!ReadAnswerInto(static_cast<size_t>(c.AnswerLength), static_cast<size_t>(previous), kQueuedReadGapMs,
                            kIoTimeoutMs)) {
            LogFile().Write("Ответ блока отсутствует/");
            DropAnswer();
            return false;
        }
        switch (SettleAnswer()) {
        case Settled::Whole: return true;
        case Settled::Cut: return false;
        case Settled::None: break;   // this request's answer may still come
        }
    }
}

void WriteRead_Thread::DropAnswer() {
    COMPort.AnswerOk = 0;
    std::memset(COMPort.AnswerBuffer, 0, sizeof COMPort.AnswerBuffer);
    COMPort.AnswerLength = 0;
}

void WriteRead_Thread::TakeOwed() {
    OwedBytes& owed = COMPort.Owed;
    uint8_t sink[256];
    for (;;) {
        for (int queued = port_->InQueue(); queued > 0 && !Terminated(); queued = port_->InQueue()) {
            size_t got = 0;
            if (port_->Read(sink, std::min<size_t>(size_t(queued), sizeof sink), &got, -1, 0, Stop()) !=
                    plat::IoResult::Ok || got == 0)
                break;
            owed.Came(static_cast<int>(got));
        }
        // The rest of a unit's frame may still be on the line: a frame written
        // now would run into it. An echo's rest is only handed over late, the
        // line is free: it is set aside when it comes (ReadEcho).
        const OwedBytes::State now = owed.Now();
        if (now.rest == 0 || Terminated()) return;
        // Awaited for an exchange's time limit from when it became owed, what
        // ever keeps coming: a noisy line's stray bytes never hold the next
        // frame back for longer.
        const int64_t left = now.restSinceMs + kIoTimeoutMs - plat::NowMs();
        if (left <= 0 || port_->WaitReadable(static_cast<int>(left), Stop()) != plat::IoResult::Ok) {
            owed.ForgetRest();
            return;
        }
    }
}

bool WriteRead_Thread::ReadUpTo(std::vector<uint8_t>& in, size_t count, int64_t deadlineMs) {
    while (in.size() < count) {
        const int64_t left = deadlineMs - plat::NowMs();
        if (left <= 0 || Terminated()) return false;
        const size_t at = in.size();
        in.resize(count);
        size_t got = 0;
        const auto r = port_->Read(in.data() + at, count - at, &got, -1, static_cast<int>(left), Stop());
        in.resize(at + got);
        if (r != plat::IoResult::Ok || got == 0) return false;
    }
    return true;
}

// What the line hands over keeps its order: the late bytes of an earlier
// exchange, when they come, come ahead of this one's echo. After an exchange
// that ended before its answer was read, a whole frame to the tester there is
// that answer (the echo's third byte is the tester's, its second the
// unit's); after one that got none of its echo, a whole, right frame from the
// tester that is not this one's is that echo, with the wake-up or break byte
// that went ahead of it. A noisy line puts stray bytes anywhere: one that
// can begin neither this echo nor such a frame is dropped.
std::vector<uint8_t> WriteRead_Thread::ReadEcho(size_t echoLength, bool wakeup, int64_t deadlineMs) {
    const TCOMPortFunc& c = COMPort;
    const size_t skip = wakeup ? 1 : 0;
    const uint8_t* frame = c.RequestFrame;
    const size_t frameLength = echoLength - skip;
    auto matches = [&](const std::vector<uint8_t>& in) {
        for (size_t i = skip; i < in.size() && i < echoLength; ++i)
            if (in[i] != frame[i - skip]) return false;
        return true;
    };
    // The frame at in[at] (length bytes) is read whole and set aside with
    // what goes ahead of it; an echo only when its sum is right. False when
    // it is no earlier frame, or did not come whole in time (in is then
    // empty: the rest is owed).
    auto setAside = [&](std::vector<uint8_t>& in, size_t at, size_t length, bool answer) {
        const size_t want = at + length;
        if (!ReadUpTo(in, want, deadlineMs)) {
            COMPort.Owed.OweRest(static_cast<int>(want - in.size()));
            in.clear();
            return false;
        }
        if (!answer && !SumRight(in.data() + at, length)) return false;
        if (answer) LogLateAnswer(in.data() + at, length);
        in.erase(in.begin(), in.begin() + long(want));
        return true;
    };
    // A stray byte of a noisy line ahead of the echo: it cannot begin this
    // echo (after a wake-up: the byte after it is not the frame's first) and
    // heads no frame to the tester or from it.
    auto stray = [&](const std::vector<uint8_t>& in) {
        if (wakeup ? in.size() < 2 || in[1] == frame[0] : in[0] == frame[0]) return false;
        if (in[0] < 0x80 || in[0] > 0xBF) return true;
        return in.size() >= 3 && in[1] != kTesterAddress && in[2] != kTesterAddress;
    };
    // The stray bytes dropped: what came when nothing of the echo did.
    std::vector<uint8_t> strays;
    OwedBytes& owed = COMPort.Owed;
    const OwedBytes::State earlier = owed.Now();
    const bool answersMayFollow = earlier.answers, echoesMayFollow = earlier.echoes;
    std::vector<uint8_t> in;
    for (;;) {
        if (in.empty() && !ReadUpTo(in, 1, deadlineMs)) return strays;
        // The rest of an earlier echo, as owed.
        if (owed.TakeEchoByte(in.front())) {
            in.erase(in.begin());
            continue;
        }
        if (matches(in)) {
            // Its head tells it from an earlier frame: format, unit, tester.
            if (in.size() < std::min(echoLength, skip + 3)) {
                if (!ReadUpTo(in, in.size() + 1, deadlineMs)) return in;
                continue;
            }
            ReadUpTo(in, echoLength, deadlineMs);
            if (in.size() < echoLength || matches(in)) return in;
            // An earlier echo with the same head, differing later.
            if (!wakeup && echoesMayFollow && SumRight(in.data(), frameLength)) {
                in.clear();
                continue;
            }
            return in;
        }
        // Not this echo: an earlier exchange's frame, when its head says so.
        // At most five bytes tell, no more than any echo has.
        const size_t head = in[0] == 0xF0 || in[0] == 0x00 ? 1 : 0;   // an earlier wake-up's byte
        if (in.size() < head + 3 && ReadUpTo(in, in.size() + 1, deadlineMs)) continue;
        if (in.size() >= head + 3 && in[head] == 0x80 && in.size() < head + 4 && ReadUpTo(in, head + 4, deadlineMs))
            continue;
        const std::vector<uint8_t> frameHead(in.begin() + long(head), in.end());
        const size_t length = size_t(FrameLengthFromHead(frameHead.data(), frameHead.size()));
        const bool toTester = answersMayFollow && head == 0 && frameHead.size() >= 2 && frameHead[1] == kTesterAddress;
        const bool fromTester = echoesMayFollow && frameHead.size() >= 3 && frameHead[2] == kTesterAddress;
        if (length == 0 || !(toTester || fromTester)) {
            if (!stray(in)) return in;   // this echo, and wrong
            strays.push_back(in[0]);
            in.erase(in.begin());
            continue;
        }
        if (!setAside(in, head, length, toTester)) return in;
    }
}

// Polls the input queue every period until it stops growing, then reads and
// settles it. Returns false when none of this request's frames came whole
// within maxPolls polls.
bool WriteRead_Thread::PollAndRead(int maxPolls) {
    TCOMPortFunc& c = COMPort;
    int previous = 0;
    for (int i = 0; i < maxPolls && !Terminated(); ++i) {
        const int queued = port_->InQueue();
        if (queued != 0 && queued <= previous) {
            if (!ReadAnswerInto(static_cast<size_t>(c.AnswerLength), static_cast<size_t>(queued), kQueuedReadGapMs,
                                kIoTimeoutMs)) {
                c.AnswerOk = 0;
                return false;
            }
            const Settled settled = SettleAnswer();
            if (settled == Settled::Whole) {
                c.AnswerOk = 1;
                return true;
            }
            if (settled == Settled::Cut) return false;
            previous = 0;   // only stray bytes or other answers: polled on
            continue;
        }
        previous = queued;
        plat::SleepFor(kPollPeriodMs, Stop());
    }
    return false;
}

void WriteRead_Thread::Exchange() {
    TCOMPortFunc& c = COMPort;
    // The idle of an earlier exchange that nobody waited for (the tries of a
    // wake-up sweep, a requester that gave up) must not release this one
    // before its P3 pause.
    LinkEvents().EvLinkIdle.Reset();
    // A new exchange never inherits the previous one's answer.
    c.AnswerOk = 0;
    c.EchoOk = 0;
    std::memset(c.AnswerBuffer, 0, sizeof c.AnswerBuffer);
    c.AnswerLength = 0;

    const int frameLength = std::clamp<int>(c.FrameLength, 0, kRequestFrameSize);
    const bool wakeup = c.RequestFrame[3] == 0x81;
    if (port_ && port_->IsOpen()) TakeOwed();
    if (wakeup && port_) {
        if (Options().Get().method1)
            WakeupMethod1();
        else
            WakeupMethod2();
    }

    // Write.
    c.WriteOk = 0;
    c.WriteDone = 0;
    const auto wr = port_ && port_->IsOpen() && !Terminated()
                        ? port_->Write(c.RequestFrame, frameLength, kIoTimeoutMs)
                        : plat::IoResult::Failed;
    if (wr == plat::IoResult::Ok) {
        c.WriteOk = 1;
        c.WriteDone = 1;
        writeErrors_ = 0;
        writeTimeouts_ = 0;
    } else if (wr == plat::IoResult::TimedOut) {
        ++writeTimeouts_;
    } else {
        ++writeErrors_;
    }
    if (!(c.WriteOk && c.WriteDone)) {
        if (writeErrors_ > 8) Box("ОШИБКА (011)", kBox011);
        if (writeTimeouts_ > 4) Box("ОШИБКА (012)", kBox012);
        EndSteps();
        return;
    }

    // Echo.
    const auto we = port_->WaitReadable(kIoTimeoutMs, Stop());
    if (we == plat::IoResult::TimedOut) {
        if (!c.Connected && !c.AdapterSearch) Box("ОШИБКА (021)", kBox021);
        EndGivenUp(true);
        return;
    }
    if (we != plat::IoResult::Ok) {
        EndGivenUp(true);
        return;
    }
    // The echo's length is known: it is read until all of it came or the time
    // is up, with no limit between its bytes. That limit is one of the line,
    // and the bytes reach us as late as a busy machine or a USB adapter's
    // latency hands them over, the wake-up byte's echo long before the
    // frame's.
    const size_t echoLength = static_cast<size_t>(frameLength) + (wakeup ? 1 : 0);
    const std::vector<uint8_t> echo = ReadEcho(echoLength, wakeup, plat::NowMs() + kIoTimeoutMs);
    const size_t got = std::min(echo.size(), echoLength);
    if (got == 0) {
        // Nothing of it came, only what earlier exchanges still sent.
        EndGivenUp(true);
        return;
    }
    // Nothing an earlier exchange sends comes after this one's echo began.
    c.Owed.Forget();
    std::memcpy(c.AnswerBuffer, echo.data(), got);
    const size_t skip = wakeup ? 1 : 0;
    const size_t came = got > skip ? got - skip : 0;   // of the frame
    const bool same = std::memcmp(c.RequestFrame, c.AnswerBuffer + skip, came) == 0;
    c.EchoChecked = same ? 1 : 0;
    if (!same) {
        if (!c.Connected && !c.AdapterSearch) Box("ОШИБКА (022)", kBox022);
        c.EchoOk = 0;
        EndGivenUp(false);
        return;
    }
    c.EchoOk = 1;

    // Answer.
    std::memset(c.AnswerBuffer, 0, sizeof c.AnswerBuffer);
    c.AnswerLength = 0;
    if (got < echoLength) {
        // Short, but right as far as it came: an adapter is there. A try
        // without an answer, as for a unit that keeps silent; its requester
        // goes on with its tries. The rest of the echo is still owed.
        const size_t ofFrame = got - skip;   // what came of the frame itself
        c.Owed.OweEcho(c.RequestFrame + ofFrame, echoLength - got);
        EndGivenUp(false);
        return;
    }
    if (!ReadAnswer(plat::NowMs() + kIoTimeoutMs)) {
        EndGivenUp(false);
        return;
    }
    c.AnswerOk = 1;

    // responsePending frames: dropped, and the real answer awaited.
    for (int pass = 0; pass < kMaxPendingPasses && !Terminated(); ++pass) {
        int length = c.AnswerLength;
        if (!StartsWithPending(c.AnswerBuffer, length)) break;
        while (StartsWithPending(c.AnswerBuffer, length)) {
            std::memmove(c.AnswerBuffer, c.AnswerBuffer + kPendingFrameLength,
                         kAnswerBufferSize - kPendingFrameLength);
            std::memset(c.AnswerBuffer + kAnswerBufferSize - kPendingFrameLength, 0,
                        kPendingFrameLength);
            length -= kPendingFrameLength;
        }
        c.AnswerLength = length;
        if (length == 0) {
            // Only pending frames so far: the answer comes in a later read,
            // or not at all, which is no answer.
            if (!PollAndRead(10)) {
                c.AnswerOk = 0;
                break;
            }
        }
    }
    // What does not form a frame is no answer.
    if (c.AnswerOk && AnswerFrameLength(c.AnswerBuffer, c.AnswerLength) < 0) DropAnswer();
    if (c.AnswerOk)
        EndSteps();
    else
        EndGivenUp(false);
}

}  // namespace karvel
