#include "tests/support/kline/kline_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <optional>
#include <system_error>
#include <thread>

#include "tests/support/kline/tty_baud.h"

namespace kline {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kWakeupByte = 0xF0;
constexpr int kSlowBaud = 1000;         // below it a 0xF0 is a wake-up byte
// The line rate is looked at at least this often: the kernel hands
// pseudo-terminal bytes over in a worker of its own, which a busy machine
// makes late, so a wake-up byte may reach the peer only after the tester went
// back to the fast rate. It counts as sent at the slow rate seen since the
// peer last read.
constexpr int kRateLookMs = 5;
// A loaded virtual machine holds the peer's thread up now and then for
// longer than that (100 ms and more measured, real-time priority or not).
// When it could not look for this long within a tester's slow phase before a
// 0xF0 came (at least 40 ms, at most 60: 50 ms and the widest offset of a
// sweep), that phase may have gone by unseen: the 0xF0 is taken for the
// wake-up byte that a tester sends, its rate unknown. A time it could not look
// that ended longer ago than a slow phase lasts hid nothing: it looked all
// through the phase in which the 0xF0 was sent.
constexpr auto kBlind = std::chrono::milliseconds(40);
constexpr auto kSlowPhase = std::chrono::milliseconds(KLineSim::kSlowPhaseMs);
constexpr uint8_t kStartComm = 0x81;
// A 'behind' answer goes out this long after the answer it waited for.
constexpr int kBehindMs = 20;
// Due time of what 'echolate next' holds until the tester writes again: this,
// plus how long after the tester's last write it is due then.
const Clock::time_point kHeld = Clock::time_point(Clock::duration::max() / 2);

// Takes the first request of a knob's list that `data` starts with.
bool TakeRequest(std::vector<std::vector<uint8_t>>& list, const std::vector<uint8_t>& data) {
    const auto it = std::find_if(list.begin(), list.end(), [&data](const std::vector<uint8_t>& r) {
        return r.size() <= data.size() && std::equal(r.begin(), r.end(), data.begin());
    });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

uint8_t Sum(const uint8_t* p, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// Length of the frame that buf begins, 0 while not yet known (or when buf
// cannot begin a frame).
size_t FrameLength(const std::vector<uint8_t>& buf) {
    const uint8_t fmt = buf[0];
    if (fmt < 0x80 || fmt > 0xBF) return 0;
    if (fmt & 0x3F) return 3 + (fmt & 0x3F) + 1;
    if (buf.size() < 4) return 0;
    return 4 + buf[3] + 1;
}

// Appends a frame from source to target carrying data.
void AppendFrame(std::vector<uint8_t>& out, uint8_t target, uint8_t source,
                 const std::vector<uint8_t>& data, bool lowFormat) {
    const size_t start = out.size();
    const bool shortForm = data.size() <= 0x3F;
    uint8_t fmt = shortForm ? static_cast<uint8_t>(0x80 | data.size()) : 0x80;
    if (lowFormat) fmt &= 0x7F;
    out.push_back(fmt);
    out.push_back(target);
    out.push_back(source);
    if (!shortForm) out.push_back(static_cast<uint8_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.push_back(Sum(out.data() + start, out.size() - start));
}

// One long-form frame of total bytes: the data, then filler, then the sum.
void AppendOverlong(std::vector<uint8_t>& out, uint8_t target, uint8_t source,
                    const std::vector<uint8_t>& data, size_t total, bool lowFormat) {
    const size_t start = out.size();
    out.push_back(lowFormat ? 0x00 : 0x80);
    out.push_back(target);
    out.push_back(source);
    out.push_back(0xFF);
    for (size_t i = 0; out.size() - start < total - 1; ++i)
        out.push_back(i < data.size() ? data[i] : 0x55);
    out.push_back(Sum(out.data() + start, out.size() - start));
}

// The constants of a security setting (see SetSecuritySetting).
struct AccessConstants {
    bool valid = false;
    long long limit = 0, addend = 0, mask = 0;
    std::vector<uint8_t> params;
};

bool ParseSettingNumber(std::string t, long long* v) {
    t.erase(0, t.find_first_not_of(" \t\r"));
    t.erase(t.find_last_not_of(" \t\r") + 1);
    if (t.empty()) return false;
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    char* end = nullptr;
    *v = std::strtoll(t.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    return end && *end == '\0';
}

AccessConstants ReadAccessSetting(const std::string& path) {
    AccessConstants c;
    std::ifstream in(path);
    if (path.empty() || !in) return c;
    int have = 0;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key;
        std::istringstream(line.substr(0, eq)) >> key;
        std::string value = line.substr(eq + 1);
        long long v = 0;
        if (key == "params") {
            for (char& ch : value) if (ch == ',') ch = ' ';
            std::istringstream tokens(value);
            std::string tok;
            while (tokens >> tok)
                if (ParseSettingNumber(tok, &v)) c.params.push_back(static_cast<uint8_t>(v));
        } else if ((key == "limit" || key == "addend" || key == "mask") && ParseSettingNumber(value, &v)) {
            (key == "limit" ? c.limit : key == "addend" ? c.addend : c.mask) = v;
            ++have;
        }
    }
    c.valid = have == 3;
    return c;
}

// The key the unit expects for its seed (S3 first) and the random byte.
uint32_t ExpectedKey(const std::vector<uint8_t>& seed, int random, const AccessConstants& c) {
    uint32_t key = 0;
    for (uint8_t b : seed) key = key << 8 | b;
    const long long passes = random < c.limit ? random + c.addend : -1;
    for (long long i = 0; i < passes; ++i) {
        const bool out = key & 0x80000000u;
        key <<= 1;
        if (out) key ^= static_cast<uint32_t>(c.mask);
    }
    return key;
}

}  // namespace

struct KLineSim::Impl {
    struct Out {
        Clock::time_point due;
        Clock::time_point line;   // when the bytes were on the line
        std::vector<uint8_t> bytes;
        size_t departure = 0;     // its record: departures[departure - departuresCleared]
        size_t done = 0;
    };
    // A time the rate was not looked at for kBlind or longer.
    struct Blind {
        Clock::time_point end;
        Clock::duration length;
    };

    int master = -1;
    int slave = -1;
    int wake[2] = {-1, -1};
    std::string slavePath;
    std::thread thread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mu;  // guards what follows
    Script script;
    Knobs knobs;
    std::vector<Arrival> arrivals;
    size_t arrivalsTotal = 0;       // everything received so far (Arrival::number)
    std::vector<Departure> departures;
    size_t departuresCleared = 0;   // records that Clear dropped so far
    std::vector<std::string> links;
    std::string securitySetting;
    std::atomic<int> holdUpMs{0};   // HoldUp: the thread sleeps this long, then clears it
    struct Access {
        int random = 0;
        std::vector<uint8_t> seed;   // empty: no seed given since the last key
    };
    std::map<uint8_t, Access> access;   // by unit address

    // Owned by the thread.
    std::vector<uint8_t> buf;
    int bufBaud = 0;
    Clock::time_point lastByte;
    Clock::time_point lastWrite;   // when the tester's last bytes came
    bool wokenUp = false;
    int slowBaud = 0;   // a slow rate seen since the last read, or 0
    // The times the rate was not looked at, as long as a slow phase counts them.
    std::deque<Blind> blind;
    Clock::time_point lastLook = Clock::now();
    std::deque<Out> out;
    bool outBlocked = false;
    // Knob 'stall', as the thread last read it, and when its periods began.
    int stallEveryMs = 0, stallForMs = 0;
    Clock::time_point stallBase = Clock::now();
    std::vector<uint8_t> heldAnswer;   // a 'late' answer waiting for the next frame
    std::vector<uint8_t> heldBehind;   // a 'behind' answer waiting for the next frame
    long long heldAnswerOf = -1, heldBehindOf = -1;   // the frames they answer (Arrival::number)
    // The echo of a frame that may be a startCommunication woken by a break,
    // held until its service id shows whether the break's byte goes ahead.
    std::vector<uint8_t> heldEcho;
    // Stray bytes: when the next timed one is due, when the last one was on
    // the line, the next of the bytes given, the pseudo-random sequence;
    // frames begun and answers sent so far; whether the frame being received
    // got a stray byte.
    Clock::time_point nextStray{};
    Clock::time_point lastStray{};
    size_t strayTurn = 0;
    uint32_t strayRandom = 0x2545F491u;
    unsigned framesBegun = 0, answersSent = 0;
    // Whole frames on the line so far (knobs lose and busy FRAMES).
    unsigned framesWhole = 0;
    bool spoilt = false;
    // Knob busy: when the last frame of each unit's answer is on the line.
    std::map<uint8_t, Clock::time_point> busyUntil;
    // Knob slow: the data of the last frame each unit got.
    std::map<uint8_t, std::vector<uint8_t>> lastHeard;
    // When the last frame of each unit's last answer (not its repeat) is on
    // the line: a unit answers the frames it gets in their order.
    std::map<uint8_t, Clock::time_point> answeredUntil;
    uint32_t delayRandom = 0x1F2E3D4Cu;   // a varying delay's fixed pseudo-random sequence

    void Open();
    void Run();
    // The line rate now; notes how long the rate went unlooked at.
    int LookAtRate();
    // The longest time the rate was not looked at within a slow phase before
    // now, if it was kBlind or longer.
    std::optional<Blind> BlindBefore(Clock::time_point now) const;
    // Takes the bytes of one read: echoes them as they came and answers the
    // frames they complete.
    void Feed(const uint8_t* p, size_t n, int baud, Clock::time_point now);
    // The frame in buf is whole: recorded, echoed and answered. echo holds
    // the echo of this read so far, the frame's last byte last (scheduled
    // here, and emptied).
    void OnFrame(Clock::time_point now, std::vector<uint8_t>& echo);
    // The bytes in buf form no frame: dropped; echo gets their held echo.
    void OnGarbage(Clock::time_point now, std::vector<uint8_t>& echo);
    // Writes an answer to the frame received as `answers` on the line from
    // 'line' on (handed over from 'due'), in the parts of knob split, `stray`
    // right behind its last part; returns when that part is on the line.
    Clock::time_point WriteAnswer(Clock::time_point line, Clock::time_point due, const std::vector<uint8_t>& answer,
                                  const std::vector<uint8_t>& stray, long long answers, bool repeat);
    // Bytes that were on the line at 'line', handed over at 'due': an echo or
    // stray bytes, or (answers >= 0) frames of an answer (Departure).
    void Schedule(Clock::time_point line, Clock::time_point due, std::vector<uint8_t> bytes,
                  long long answers = -1, bool repeat = false);
    // Records what came, numbered.
    void Arrive(Arrival a) {
        a.number = arrivalsTotal++;
        arrivals.push_back(std::move(a));
    }
    // When what was on the line at 'line' is handed back: then, or later by
    // the knob echolate.
    Clock::time_point EchoDue(Clock::time_point line) const;
    // When a byte on the line now can be handed back at once: now, unless
    // what the line carried before it is still to go.
    Clock::time_point InLineOrder(Clock::time_point now) const;
    void Flush(Clock::time_point now);
    // Within a stall (knob 'stall'): when it ends.
    std::optional<Clock::time_point> StallEnd(Clock::time_point now) const;
    // The tester writes again: what 'echolate next' held is due from now on.
    void Release(Clock::time_point now);
    // A timed stray byte (knob 'stray every') on the line at 'line'.
    void StrayNow(Clock::time_point line);
    void Close();
    // The answer of a unit with 'keycheck' to a securityAccess request.
    void CheckAccess(uint8_t unit, const std::vector<uint8_t>& request,
                     std::optional<std::vector<std::vector<uint8_t>>>& answers);
};

void KLineSim::Impl::CheckAccess(uint8_t unit, const std::vector<uint8_t>& request,
                                 std::optional<std::vector<std::vector<uint8_t>>>& answers) {
    if (request.size() < 2 || request[0] != 0x27) return;
    const AccessConstants c = ReadAccessSetting(securitySetting);
    Access& a = access[unit];
    if (request[1] == 0x01) {
        a.seed.clear();
        const bool paramsOk = c.params.empty() || (request.size() == 3 + c.params.size() &&
                                                   std::equal(c.params.begin(), c.params.end(), request.begin() + 3));
        if (!paramsOk) {
            answers = std::vector<std::vector<uint8_t>>{{0x7F, 0x27, 0x12}};
            return;
        }
        a.random = request.size() > 2 ? request[2] : 0;
        if (answers && !answers->empty() && answers->front().size() == 6 && answers->front()[0] == 0x67)
            a.seed.assign(answers->front().begin() + 2, answers->front().end());
    } else if (request[1] == 0x02) {
        bool granted = c.valid && !a.seed.empty() && request.size() == 6;
        if (granted) {
            const uint32_t key = uint32_t(request[2]) << 24 | uint32_t(request[3]) << 16 |
                                 uint32_t(request[4]) << 8 | request[5];
            granted = key == ExpectedKey(a.seed, a.random, c);
        }
        a.seed.clear();   // one key per seed
        answers = std::vector<std::vector<uint8_t>>{granted ? std::vector<uint8_t>{0x67, 0x02}
                                                            : std::vector<uint8_t>{0x7F, 0x27, 0x35}};
    }
}

void KLineSim::Impl::Open() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) ThrowErrno("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) ThrowErrno("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) ThrowErrno("ptsname_r");
    slavePath = name;
    // Held open so the line does not hang up while no tester has it open.
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) ThrowErrno("open " + slavePath);
    if (!TtyRawAtBaud(slave, 9600)) ThrowErrno("termios of " + slavePath);
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0) ThrowErrno("fcntl");
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
}

void KLineSim::Impl::Close() {
    for (int* fd : {&master, &slave, &wake[0], &wake[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void KLineSim::Impl::Schedule(Clock::time_point line, Clock::time_point due, std::vector<uint8_t> bytes,
                              long long answers, bool repeat) {
    if (bytes.empty()) return;
    departures.push_back(Departure{bytes, due, answers, repeat});
    auto it = out.begin();
    while (it != out.end() && it->due <= due) ++it;
    out.insert(it, Out{due, line, std::move(bytes), departuresCleared + departures.size() - 1});
}

void KLineSim::Impl::Release(Clock::time_point now) {
    bool any = false;
    for (Out& o : out) {
        if (o.due < kHeld) continue;
        o.due = now + (o.due - kHeld);
        if (o.departure >= departuresCleared) departures[o.departure - departuresCleared].due = o.due;
        any = true;
    }
    if (any) std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.due < b.due; });
}

Clock::time_point KLineSim::Impl::EchoDue(Clock::time_point line) const {
    if (knobs.atOnce) return line;
    if (knobs.echoLateNext) return kHeld + (line - lastWrite);
    return line + std::chrono::milliseconds(knobs.echoLateMs);
}

Clock::time_point KLineSim::Impl::InLineOrder(Clock::time_point now) const {
    Clock::time_point due = now;
    for (const Out& o : out)
        if (o.line <= now) due = std::max(due, o.due);
    return due;
}

std::optional<Clock::time_point> KLineSim::Impl::StallEnd(Clock::time_point now) const {
    if (stallForMs <= 0) return std::nullopt;
    const auto every = std::chrono::milliseconds(stallEveryMs);
    const auto into = (now - stallBase) % every;
    if (into < every - std::chrono::milliseconds(stallForMs)) return std::nullopt;
    return now - into + every;
}

void KLineSim::Impl::Flush(Clock::time_point now) {
    outBlocked = false;
    if (StallEnd(now)) return;
    while (!out.empty() && out.front().due <= now) {
        Out& o = out.front();
        const ssize_t n = write(master, o.bytes.data() + o.done, o.bytes.size() - o.done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                outBlocked = true;
                return;
            }
            out.pop_front();  // the line is gone; nobody gets these bytes
            continue;
        }
        o.done += static_cast<size_t>(n);
        if (o.done == o.bytes.size()) out.pop_front();
    }
}

void KLineSim::Impl::StrayNow(Clock::time_point line) {
    uint8_t b = 0;
    if (knobs.strayEveryBytes.empty()) {
        strayRandom = strayRandom * 1103515245u + 12345u;
        b = static_cast<uint8_t>(strayRandom >> 16);
    } else {
        b = knobs.strayEveryBytes[strayTurn++ % knobs.strayEveryBytes.size()];
    }
    // A unit that is receiving a frame gets it inside that frame; between
    // frames, ahead of the next one unless the line is quiet for the gap
    // that ends a frame before that begins (Feed).
    if (!buf.empty()) spoilt = true;
    lastStray = line;
    if (!knobs.silent) Schedule(line, std::max(EchoDue(line), InLineOrder(line)), {b});
}

int KLineSim::Impl::LookAtRate() {
    const Clock::time_point now = Clock::now();
    if (now - lastLook >= kBlind) blind.push_back(Blind{now, now - lastLook});
    while (!blind.empty() && now - blind.front().end > kSlowPhase) blind.pop_front();
    lastLook = now;
    return TtyBaud(master);
}

std::optional<KLineSim::Impl::Blind> KLineSim::Impl::BlindBefore(Clock::time_point now) const {
    std::optional<Blind> longest;
    for (const Blind& b : blind)
        if (now - b.end <= kSlowPhase && (!longest || b.length > longest->length)) longest = b;
    return longest;
}

void KLineSim::Impl::Run() {
    uint8_t chunk[4096];
    while (!stopping.load()) {
        const int heldMs = holdUpMs.load();
        // Held up as a loaded machine holds the thread: no look at the line.
        if (heldMs) std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
        {
            std::lock_guard<std::mutex> lock(mu);
            const bool stalls = !knobs.atOnce && knobs.stallForMs > 0;
            stallEveryMs = stalls ? knobs.stallEveryMs : 0;
            stallForMs = stalls ? knobs.stallForMs : 0;
        }
        Clock::time_point now = Clock::now();
        const int rate = LookAtRate();
        if (heldMs) holdUpMs = 0;
        if (rate > 0 && rate < kSlowBaud) slowBaud = rate;
        Flush(now);
        if (!buf.empty() && now - lastByte >= std::chrono::milliseconds(kGapMs)) {
            std::lock_guard<std::mutex> lock(mu);
            std::vector<uint8_t> echo;
            OnGarbage(now, echo);
            // Echoed as the bytes came; held only while they might have
            // been a start frame.
            if (!knobs.silent && !knobs.noEcho) Schedule(lastByte, std::max(now, EchoDue(lastByte)), std::move(echo));
        }
        std::optional<Clock::time_point> strayDue;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (knobs.strayEveryMs <= 0) {
                nextStray = {};
            } else {
                const auto every = std::chrono::milliseconds(knobs.strayEveryMs);
                if (nextStray == Clock::time_point{}) nextStray = now + every;
                if (now >= nextStray) {
                    StrayNow(nextStray);
                    nextStray = std::max(nextStray + every, now);
                    Flush(now);
                }
                strayDue = nextStray;
            }
        }

        // Sleep until the next write is due, the gap ends, or something
        // happens.
        std::optional<Clock::time_point> until = now + std::chrono::milliseconds(kRateLookMs);
        auto sooner = [&until](Clock::time_point t) {
            if (!until || t < *until) until = t;
        };
        if (!out.empty() && !outBlocked) sooner(std::max(out.front().due, StallEnd(now).value_or(now)));
        if (!buf.empty()) sooner(lastByte + std::chrono::milliseconds(kGapMs));
        if (strayDue) sooner(*strayDue);
        timespec ts{};
        timespec* tsp = nullptr;
        if (until) {
            const auto ns = std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*until - now).count());
            ts.tv_sec = ns / 1000000000;
            ts.tv_nsec = ns % 1000000000;
            tsp = &ts;
        }
        pollfd fds[2] = {{master, static_cast<short>(POLLIN | (outBlocked ? POLLOUT : 0)), 0},
                         {wake[0], POLLIN, 0}};
        const int r = ppoll(fds, 2, tsp, nullptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master, chunk, sizeof chunk);
            if (n > 0) {
                const int baud = LookAtRate();
                std::lock_guard<std::mutex> lock(mu);
                Feed(chunk, static_cast<size_t>(n), baud, Clock::now());
                slowBaud = baud > 0 && baud < kSlowBaud ? baud : 0;
                continue;
            }
        }
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while the slave is held open; do not spin.
            pollfd w{wake[0], POLLIN, 0};
            timespec pause{0, 10000000};
            ppoll(&w, 1, &pause, nullptr);
        }
    }
}

namespace {
// While the frame that buf begins may still turn out to be a
// startCommunication, the service alone (its service id has not come).
bool MayBeStartComm(const std::vector<uint8_t>& buf) {
    if (buf[0] == 0x81) return buf.size() < 4;
    if (buf[0] == 0x80) return buf.size() < 4 || (buf[3] == 1 && buf.size() < 5);
    return false;
}

// buf has just become a startCommunication's head: its service id came.
bool StartCommHead(const std::vector<uint8_t>& buf) {
    if (buf[0] == 0x81) return buf.size() == 4 && buf[3] == kStartComm;
    return buf[0] == 0x80 && buf.size() == 5 && buf[3] == 1 && buf[4] == kStartComm;
}
}  // namespace

void KLineSim::Impl::Feed(const uint8_t* p, size_t n, int baud, Clock::time_point now) {
    const bool echoing = !knobs.silent && !knobs.noEcho;
    Release(now);
    lastWrite = now;
    // The echo of this read: every byte as it came, none held back for the
    // bytes that follow it, but those of a frame that may be a start woken
    // by a break, until its service id shows.
    std::vector<uint8_t> echo;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = p[i];
        const int slow = baud > 0 && baud < kSlowBaud ? baud : slowBaud;
        if (buf.empty() && b == kWakeupByte) {
            const auto unseen = BlindBefore(now);
            if (slow > 0 || unseen) {
                Arrival a{Arrival::Kind::Wakeup, {b}, now, slow, false};
                if (unseen) {
                    a.blind = unseen->length;
                    a.blindEnd = unseen->end;
                }
                Arrive(a);
                wokenUp = true;
                // It has been on the line by the time it came: its echo goes
                // back at once, behind what came before it.
                if (echoing) {
                    Schedule(now, EchoDue(now), std::move(echo));
                    Schedule(now, InLineOrder(now), {b});
                }
                echo.clear();
                continue;
            }
        }
        if (buf.empty()) {
            bufBaud = baud;
            // A stray byte less than a gap before: the unit takes the frame
            // for the rest of what that byte began, a frame spoilt.
            if (now - lastStray < std::chrono::milliseconds(kGapMs)) spoilt = true;
        }
        buf.push_back(b);
        heldEcho.push_back(b);
        lastByte = now;
        if (buf.size() == 2 && ++framesBegun % unsigned(std::max(knobs.strayEchoEvery, 1)) == 0 &&
            !knobs.strayEcho.empty()) {
            // On the line inside the frame: in its echo, and in what the unit
            // receives (which it then does not answer).
            heldEcho.insert(heldEcho.end(), knobs.strayEcho.begin(), knobs.strayEcho.end());
            spoilt = true;
        }
        if (wokenUp || !MayBeStartComm(buf)) {
            // The break that woke a start came back as one byte ahead of it.
            if (!wokenUp && StartCommHead(buf)) echo.push_back(0x00);
            echo.insert(echo.end(), heldEcho.begin(), heldEcho.end());
            heldEcho.clear();
        }
        const size_t len = FrameLength(buf);
        if (len != 0 && buf.size() == len) {
            const size_t head = buf[0] & 0x3F ? 3 : 4;
            if (Sum(buf.data(), len - 1) == buf[len - 1] && len > head + 1)
                OnFrame(now, echo);
            else
                OnGarbage(now, echo);
        }
    }
    if (echoing) Schedule(now, EchoDue(now), std::move(echo));
}

void KLineSim::Impl::OnGarbage(Clock::time_point now, std::vector<uint8_t>& echo) {
    // Echoed as it came; dropped here.
    Arrive(Arrival{Arrival::Kind::Garbage, buf, now, bufBaud, false});
    echo.insert(echo.end(), heldEcho.begin(), heldEcho.end());
    heldEcho.clear();
    wokenUp = false;
    spoilt = false;
    buf.clear();
}

void KLineSim::Impl::OnFrame(Clock::time_point now, std::vector<uint8_t>& echo) {
    std::vector<uint8_t> frame;
    frame.swap(buf);
    const bool woken = wokenUp;
    wokenUp = false;
    Arrive(Arrival{Arrival::Kind::Frame, frame, now, bufBaud, woken});
    arrivals.back().spoilt = spoilt;
    const bool heard = !spoilt;
    spoilt = false;
    const unsigned number = ++framesWhole;

    const Knobs k = knobs;
    if (k.silent) return;
    const size_t head = frame[0] & 0x3F ? 3 : 4;
    const std::vector<uint8_t> data(frame.begin() + head, frame.end() - 1);
    const uint8_t unitAddr = frame[1];
    const uint8_t tester = frame[2];

    if (!k.noEcho) {
        if (k.wrongEcho) echo.back() = static_cast<uint8_t>(~echo.back());
        // Out ahead of the answer, which may be due at the same moment.
        Schedule(now, EchoDue(now), std::move(echo));
    }
    echo.clear();
    // Lost on its way to the unit: it neither answers nor owes anything, and
    // a held answer waits on for the next frame it gets.
    if (k.loseEvery > 0 && number % unsigned(k.loseEvery) == 0) {
        arrivals.back().lost = true;
        return;
    }
    // The unit got the frame with a stray byte in it: a wrong sum, no answer.
    if (!heard) return;
    const Unit* unit = script.Find(unitAddr);
    // The unit answers after its delay from the frame's end on the line; a
    // late hand-over of the echo holds up the answer as much.
    const bool own = unit && unit->delayMs;
    int delayMs = own ? *unit->delayMs : k.delayMs;
    const int delayMaxMs = own ? unit->delayMaxMs : k.delayMaxMs;
    if (delayMaxMs > delayMs) {
        delayRandom = delayRandom * 1103515245u + 12345u;
        delayMs += static_cast<int>((delayRandom >> 16) % static_cast<uint32_t>(delayMaxMs - delayMs + 1));
    }
    auto line = now + std::chrono::milliseconds(k.atOnce ? 0 : delayMs);
    auto due = EchoDue(line);
    // Knob twice: how long after an answer's last frame its repeat goes out.
    const auto again = std::chrono::milliseconds(k.atOnce ? 0 : k.twiceMs);
    // A held answer goes out now, ahead of this frame's, which follows it
    // right behind or, by 'late gap', that much after it.
    std::optional<Clock::time_point> ownNotBefore;
    if (!heldAnswer.empty()) {
        Schedule(line, due, heldAnswer, heldAnswerOf);
        if (k.twiceMs >= 0) Schedule(line + again, due + again, heldAnswer, heldAnswerOf, true);
        heldAnswer.clear();
        ownNotBefore = line + std::chrono::milliseconds(k.atOnce ? 0 : k.lateGapMs);
    }
    // A held 'behind' answer goes out after this frame's.
    if (!heldBehind.empty()) {
        const auto after = std::chrono::milliseconds(kBehindMs);
        Schedule(line + after, due + after, heldBehind, heldBehindOf);
        if (k.twiceMs >= 0) Schedule(line + after + again, due + after + again, heldBehind, heldBehindOf, true);
        heldBehind.clear();
    }
    if (k.noAnswer || !unit) return;
    // Still owing an answer, the unit takes no notice of the frame; with a
    // count, only within the first frames.
    const bool busy = k.busy && (k.busyFrames <= 0 || number <= unsigned(k.busyFrames));
    if (busy && busyUntil.count(unitAddr) && now < busyUntil[unitAddr]) {
        arrivals.back().ignored = true;
        return;
    }
    // A re-send of a request named by 'slow' is answered that much later
    // (once), and with a bare 'slow' every re-send.
    const bool resend = lastHeard[unitAddr] == data;
    lastHeard[unitAddr] = data;
    if (resend) {
        const auto names = [&data](const Knobs::Slow& s) {
            return !s.request.empty() && s.request.size() <= data.size() &&
                   std::equal(s.request.begin(), s.request.end(), data.begin());
        };
        auto slow = std::find_if(knobs.slow.begin(), knobs.slow.end(), names);
        if (slow == knobs.slow.end())
            slow = std::find_if(knobs.slow.begin(), knobs.slow.end(), [](const Knobs::Slow& s) { return s.request.empty(); });
        if (slow != knobs.slow.end()) {
            line = now + std::chrono::milliseconds(k.atOnce ? 0 : slow->ms);
            due = EchoDue(line);
            if (!slow->request.empty()) knobs.slow.erase(slow);
        }
    }
    if (ownNotBefore && line < *ownNotBefore) {
        line = *ownNotBefore;
        due = EchoDue(line);
    }
    // Never ahead of the answer to a frame it got before this one, however
    // much quicker it is with this one.
    if (const auto before = answeredUntil.find(unitAddr); before != answeredUntil.end() && line < before->second) {
        line = before->second;
        due = EchoDue(line);
    }
    auto answers = script.Respond(unitAddr, data);
    if (unit->keyCheck) CheckAccess(unitAddr, data, answers);
    if (!answers || answers->empty()) return;

    const uint8_t from = k.foreign >= 0 ? static_cast<uint8_t>(k.foreign) : unitAddr;
    const long long self = static_cast<long long>(arrivals.back().number);
    // Knob 'pending resend': a re-send is told "7F sid 78" (at least once)
    // and answered that much after it.
    const bool pendingResend = resend && k.pendingResendMs >= 0;
    const int pendingFrames = pendingResend ? std::max(k.pending, 1) : k.pending;
    const int pendingGapMs = pendingResend ? k.pendingResendMs : k.pendingGapMs;
    std::vector<uint8_t> pending;
    for (int i = 0; i < pendingFrames; ++i)
        AppendFrame(pending, tester, from, {0x7F, data[0], 0x78}, k.lowFormat);
    std::vector<uint8_t> answer;
    if (k.overlong > 0) {
        AppendOverlong(answer, tester, from, answers->front(), static_cast<size_t>(k.overlong), k.lowFormat);
    } else {
        for (const auto& a : *answers) AppendFrame(answer, tester, from, a, k.lowFormat);
    }

    // 'behind' and 'late': a slow unit says in time that it is busy; only its
    // answer is held for the next frame, to go out after ('behind') or ahead of
    // ('late') that frame's answer.
    const bool behind = TakeRequest(knobs.behind, data);
    if (behind || TakeRequest(knobs.late, data)) {
        Schedule(line, due, std::move(pending), self);
        (behind ? heldBehind : heldAnswer) = std::move(answer);
        (behind ? heldBehindOf : heldAnswerOf) = self;
        return;
    }
    // The repeat of knob twice: the answer alone, its pending frames not.
    const std::vector<uint8_t> repeat = k.twiceMs >= 0 ? answer : std::vector<uint8_t>{};
    if (!pending.empty() && pendingGapMs > 0) {
        Schedule(line, due, std::move(pending), self);
        line += std::chrono::milliseconds(pendingGapMs);
        due += std::chrono::milliseconds(pendingGapMs);
    } else {
        answer.insert(answer.begin(), pending.begin(), pending.end());
    }
    const bool strayBehind = k.strayBehindEvery > 0 && ++answersSent % unsigned(k.strayBehindEvery) == 0;
    auto last = WriteAnswer(line, due, answer, strayBehind ? k.strayBehind : std::vector<uint8_t>{}, self, false);
    answeredUntil[unitAddr] = last;
    if (k.twiceMs >= 0) {
        const auto after = last - line + again;
        last = WriteAnswer(line + after, due + after, repeat, {}, self, true);
    }
    // Its answer is whole when its last part is handed over, as the tester
    // gets it: the bytes go out at once, not at the line's rate.
    busyUntil[unitAddr] = last;
}

Clock::time_point KLineSim::Impl::WriteAnswer(Clock::time_point line, Clock::time_point due,
                                              const std::vector<uint8_t>& answer, const std::vector<uint8_t>& stray,
                                              long long answers, bool repeat) {
    const size_t parts = std::min<size_t>(std::max(knobs.splitParts, 1), answer.size());
    Clock::time_point last = line;
    for (size_t i = 0; i < parts; ++i) {
        const size_t begin = answer.size() * i / parts;
        const size_t end = answer.size() * (i + 1) / parts;
        const auto after = std::chrono::milliseconds(knobs.splitGapMs) * static_cast<int>(i);
        std::vector<uint8_t> part(answer.begin() + begin, answer.begin() + end);
        if (!stray.empty() && i + 1 == parts) {
            part.insert(part.end(), stray.begin(), stray.end());
            lastStray = std::max(lastStray, line + after);   // on the line with the answer's end
        }
        Schedule(line + after, due + after, std::move(part), answers, repeat);
        last = line + after;
    }
    return last;
}

KLineSim::KLineSim() : impl_(std::make_unique<Impl>()) {
    try {
        impl_->Open();
    } catch (...) {
        impl_->Close();
        throw;
    }
    impl_->thread = std::thread([this] { impl_->Run(); });
    // A device keeps its own time whatever the tester's machine runs: the
    // peer's thread gets the lowest real-time priority where the system
    // grants it, so that a busy machine does not make it late (a wake-up byte
    // is one only while the tester still holds the slow rate, 50 ms). Where
    // it is not granted, the thread runs as before.
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    (void)pthread_setschedparam(impl_->thread.native_handle(), SCHED_FIFO, &sp);
}

KLineSim::~KLineSim() { Stop(); }

const std::string& KLineSim::SlavePath() const { return impl_->slavePath; }

std::string KLineSim::MapAs(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            errno = EEXIST;
            ThrowErrno(path);
        }
        unlink(path.c_str());
    }
    if (symlink(impl_->slavePath.c_str(), path.c_str()) != 0) ThrowErrno("symlink " + path);
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->links.push_back(path);
    return path;
}

void KLineSim::LoadScriptFile(const std::string& path) { SetScript(ParseScriptFile(path)); }

void KLineSim::LoadScriptText(const std::string& text, const std::string& origin) {
    SetScript(ParseScript(text, origin));
}

void KLineSim::SetScript(Script script) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->knobs = script.knobs;
    impl_->script = std::move(script);
    impl_->access.clear();
    impl_->lastHeard.clear();
    impl_->answeredUntil.clear();
    impl_->framesBegun = impl_->answersSent = impl_->framesWhole = 0;
}

void KLineSim::SetKnobs(const Knobs& knobs) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->knobs = knobs;
    // The stray, lose and busy knobs count from now.
    impl_->framesBegun = impl_->answersSent = impl_->framesWhole = 0;
}

std::optional<uint8_t> KLineSim::Register(const std::string& name) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->script.Register(name);
}

void KLineSim::HoldUp(std::chrono::milliseconds ms) {
    impl_->holdUpMs = std::max<int>(1, static_cast<int>(ms.count()));
    const auto give = Clock::now() + ms + std::chrono::seconds(10);
    while (impl_->holdUpMs.load() != 0 && Clock::now() < give)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Knobs KLineSim::GetKnobs() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->knobs;
}

void KLineSim::SetSecuritySetting(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->securitySetting = path;
}

std::vector<Arrival> KLineSim::Received() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->arrivals;
}

std::vector<Departure> KLineSim::Departures() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<Departure> d = impl_->departures;
    // The order the writes go out in: by due time, as scheduled.
    std::stable_sort(d.begin(), d.end(), [](const Departure& a, const Departure& b) { return a.due < b.due; });
    return d;
}

void KLineSim::Clear() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->arrivals.clear();
    impl_->departuresCleared += impl_->departures.size();
    impl_->departures.clear();
}

void KLineSim::Stop() {
    if (impl_->thread.joinable()) {
        impl_->stopping = true;
        const uint8_t b = 1;
        (void)!write(impl_->wake[1], &b, 1);
        impl_->thread.join();
    }
    std::vector<std::string> links;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        links.swap(impl_->links);
    }
    for (const auto& l : links) unlink(l.c_str());
    impl_->Close();
}

}  // namespace kline
