#include "tests/support/kline/kline_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/kline/tty_baud.h"

extern char** environ;

namespace kline {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint8_t kTester = 0xF1;

uint8_t Sum(const Bytes& b) {
    uint8_t s = 0;
    for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
    return s;
}

Bytes Frame(uint8_t target, uint8_t source, const Bytes& data, bool lowFormat = false) {
    Bytes f;
    if (data.size() <= 63) {
        f = {static_cast<uint8_t>((lowFormat ? 0x00 : 0x80) | data.size()), target, source};
    } else {
        f = {static_cast<uint8_t>(lowFormat ? 0x00 : 0x80), target, source, static_cast<uint8_t>(data.size())};
    }
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(Sum(f));
    return f;
}
Bytes Request(uint8_t unit, const Bytes& data) { return Frame(unit, kTester, data); }
Bytes Answer(uint8_t unit, const Bytes& data) { return Frame(kTester, unit, data); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Chunk {
    Clock::time_point time;
    Bytes bytes;
};

// Reads until at least `expected` bytes came (a busy machine may take long,
// so the bound is loose), then on until nothing more came for quietMs: bytes
// beyond the expected ones are read too, so that the caller sees them.
std::vector<Chunk> ReadChunks(int fd, size_t expected, int quietMs = 250) {
    constexpr int kLimitMs = 20000;
    std::vector<Chunk> out;
    size_t total = 0;
    const auto start = Clock::now();
    auto last = start;
    for (;;) {
        const auto now = Clock::now();
        if (now - start > milliseconds(kLimitMs)) break;
        const auto quietLeft = milliseconds(quietMs) - std::chrono::duration_cast<milliseconds>(now - last);
        if (total >= expected && quietLeft.count() <= 0) break;
        const int waitMs = total >= expected ? static_cast<int>(quietLeft.count()) : 100;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) continue;
        uint8_t buf[1024];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.push_back({Clock::now(), Bytes(buf, buf + n)});
        total += static_cast<size_t>(n);
        last = out.back().time;
    }
    return out;
}

Bytes Join(const std::vector<Chunk>& chunks) {
    Bytes out;
    for (const Chunk& c : chunks) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    return out;
}

// Bursts on the line: writes of the peer due less than the quiet time of
// the line (30 ms) apart are one burst. Counted on the peer's own schedule:
// how a busy machine splits or joins the reader's reads, or how late the peer
// gets to its writes, changes nothing. Gaps meant to show are 100 ms.
int Groups(const std::vector<Departure>& sent) {
    int groups = 0;
    for (size_t i = 0; i < sent.size(); ++i)
        if (i == 0 || sent[i].due - sent[i - 1].due >= milliseconds(KLineSim::kGapMs)) ++groups;
    return groups;
}

// The bytes read are the peer's writes in their order, and none of them
// reached the reader before the peer's schedule let it out: a pause on the
// schedule is a real one.
void ExpectSentOnSchedule(const std::vector<Chunk>& chunks, const std::vector<Departure>& sent) {
    Bytes all;
    for (const Departure& d : sent) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    ASSERT_EQ(Join(chunks), all);
    size_t write = 0, at = 0;
    for (const Chunk& c : chunks)
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            while (at == sent[write].bytes.size()) {
                ++write;
                at = 0;
            }
            ASSERT_GE(c.time, sent[write].due) << "byte " << at << " of write " << write << " came early";
            ++at;
        }
}

// When the reader got byte `index` of what it read.
Clock::time_point TimeOfByte(const std::vector<Chunk>& chunks, size_t index) {
    for (const Chunk& c : chunks) {
        if (index < c.bytes.size()) return c.time;
        index -= c.bytes.size();
    }
    ADD_FAILURE() << "byte " << index << " past the end";
    return Clock::time_point::max();
}

Bytes ReadExactly(int fd, size_t n, int timeoutMs) {
    Bytes out;
    const auto end = Clock::now() + milliseconds(timeoutMs);
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        uint8_t buf[256];
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - out.size()));
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    return out;
}

void Send(int fd, const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

int OpenTester(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !TtyRawAtBaud(fd, 10400)) {
        close(fd);
        return -1;
    }
    return fd;
}

Bytes LongAnswerData() {
    Bytes d = {0x61, 0x03};
    for (int i = 0; i < 68; ++i) d.push_back(static_cast<uint8_t>(i));
    return d;
}

std::string Hex(const Bytes& b) {
    std::string s;
    char t[4];
    for (uint8_t x : b) {
        std::snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

const std::string kUnitLines =
    "21 01 -> 61 01 AA BB\n"
    "21 02 -> 61 02 01 | 61 02 02\n"
    "21 03 -> " + Hex(LongAnswerData()) + "\n"
    "81 -> C1 EF 8F\n";

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        Load("delay 0\nunit 10\n" + kUnitLines);
        fd_ = OpenTester(sim_.SlavePath());
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }
    void Load(const std::string& text) { ASSERT_NO_THROW(sim_.LoadScriptText(text)); }

    KLineSim sim_;
    int fd_ = -1;
};

const Bytes kReq = Request(0x10, {0x21, 0x01});
const Bytes kAns = Answer(0x10, {0x61, 0x01, 0xAA, 0xBB});
const Bytes kReq3 = Request(0x10, {0x21, 0x03});
const Bytes kAns3 = Answer(0x10, LongAnswerData());
const Bytes kPend = Answer(0x10, {0x7F, 0x21, 0x78});   // responsePending to 21 ...

// --- plain exchange, framing, matching on the line -------------------------

TEST_F(SimTest, EchoesFrameThenAnswersWithValidChecksum) {
    // 82 10 F1 21 01 A5 -> 84 F1 10 61 01 AA BB 4C, sums worked out by hand.
    const Bytes req = {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5};
    const Bytes ans = {0x84, 0xF1, 0x10, 0x61, 0x01, 0xAA, 0xBB, 0x4C};
    Send(fd_, req);
    EXPECT_EQ(Join(ReadChunks(fd_, req.size() + ans.size())), Cat({req, ans}));
}

struct ExchangeCase {
    const char* name;
    Bytes request;
    std::vector<Bytes> answers;  // frames expected after the echo
};

TEST_F(SimTest, AnswersPerScript) {
    const Bytes longReq = {0x80, 0x10, 0xF1, 0x02, 0x21, 0x01, Sum({0x80, 0x10, 0xF1, 0x02, 0x21, 0x01})};
    const ExchangeCase cases[] = {
        {"short request", kReq, {kAns}},
        {"long-form request", longReq, {kAns}},
        {"two answer frames in order", Request(0x10, {0x21, 0x02}),
         {Answer(0x10, {0x61, 0x02, 0x01}), Answer(0x10, {0x61, 0x02, 0x02})}},
        {"long-form answer", Request(0x10, {0x21, 0x03}), {Answer(0x10, LongAnswerData())}},
        {"no matching line", Request(0x10, {0x22, 0x01}), {}},
        {"no such unit", Request(0x33, {0x21, 0x01}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Send(fd_, c.request);
        Bytes expected = c.request;
        for (const Bytes& a : c.answers) expected.insert(expected.end(), a.begin(), a.end());
        EXPECT_EQ(Join(ReadChunks(fd_, expected.size())), expected);
    }
    const auto got = sim_.Received();
    ASSERT_EQ(got.size(), std::size(cases));
    EXPECT_EQ(got[1].bytes, longReq);
    EXPECT_EQ(got[1].kind, Arrival::Kind::Frame);
}

// A unit with 'keycheck' grants the key of its last seed and refuses any
// other, with the constants of the security setting. Keys worked out by hand.
TEST_F(SimTest, KeyCheckGrantsTheKeyOfTheLastSeedOnly) {
    char tmpl[] = "/tmp/kline-key-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string setting = std::string(tmpl) + "/security.cfg";
    Load("delay 0\nunit 10\nkeycheck\n27 01 -> 67 01 80 00 00 01\n");
    auto exchange = [&](const Bytes& data) {
        const Bytes req = Request(0x10, data);
        Send(fd_, req);
        // The shortest answer is a frame of two data bytes.
        const Bytes got = Join(ReadChunks(fd_, req.size() + 6, 150));
        return got.size() > req.size() + 4 ? Bytes(got.begin() + long(req.size()) + 3, got.end() - 1) : Bytes{};
    };
    const Bytes granted = {0x67, 0x02}, refused = {0x7F, 0x27, 0x35};
    struct Case {
        const char* what;
        const char* setting;   // nullptr: none
        Bytes seedRequest;     // empty: no seed asked for first
        Bytes key;
        Bytes answer;
    };
    const char* kOne = "limit = 10\naddend = 1\nmask = 0x04C11DB7\n";
    const Case cases[] = {
        {"one pass, the 1 bit shifted out", kOne, {0x27, 0x01, 0x00}, {0x04, 0xC1, 0x1D, 0xB5}, granted},
        {"two passes", kOne, {0x27, 0x01, 0x01}, {0x08, 0x00, 0x00, 0x04} /* wrong */, refused},
        {"two passes", kOne, {0x27, 0x01, 0x01}, {0x09, 0x82, 0x3B, 0x6A}, granted},
        {"at the limit: no pass", kOne, {0x27, 0x01, 0x0A}, {0x80, 0x00, 0x00, 0x01}, granted},
        {"no seed given since the last key", kOne, {}, {0x80, 0x00, 0x00, 0x01}, refused},
        {"without a setting", nullptr, {0x27, 0x01, 0x0A}, {0x80, 0x00, 0x00, 0x01}, refused},
        {"parameters of the seed request", "limit = 10\naddend = 1\nmask = 0x04C11DB7\nparams = 1 2 3 4 5 6 7 8\n",
         {0x27, 0x01, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8}, {0x80, 0x00, 0x00, 0x01}, granted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(setting);
        if (c.setting) std::ofstream(setting) << c.setting;
        sim_.SetSecuritySetting(setting);
        if (!c.seedRequest.empty()) {
            EXPECT_EQ(exchange(c.seedRequest), (Bytes{0x67, 0x01, 0x80, 0x00, 0x00, 0x01}));
        }
        Bytes key = {0x27, 0x02};
        key.insert(key.end(), c.key.begin(), c.key.end());
        EXPECT_EQ(exchange(key), c.answer);
    }
    // A seed request without the parameters of the setting is refused.
    EXPECT_EQ(exchange({0x27, 0x01, 0x0A}), (Bytes{0x7F, 0x27, 0x12}));
    std::filesystem::remove_all(tmpl);
}

TEST_F(SimTest, GarbageIsEchoedAndDroppedThenFramesParseAgain) {
    struct {
        const char* name;
        Bytes garbage;
    } cases[] = {
        {"bytes that start no frame", {0x01, 0x02, 0x03}},
        {"frame with a wrong sum", {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA6}},
        {"frame cut short", {0x82, 0x10, 0xF1}},
        {"frame without data", {0x80, 0x10, 0xF1, 0x00, 0x81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_.Clear();
        Send(fd_, c.garbage);
        EXPECT_EQ(Join(ReadChunks(fd_, c.garbage.size())), c.garbage);
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size())), Cat({kReq, kAns}));
        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, Arrival::Kind::Garbage);
        EXPECT_EQ(got[0].bytes, c.garbage);
        EXPECT_EQ(got[1].kind, Arrival::Kind::Frame);
    }
}

// --- wake-up ----------------------------------------------------------------

TEST_F(SimTest, WakeupByteAt200BaudIsEchoedAtOnceAndFrameEchoNotPrefixed) {
    const Bytes start = Request(0x10, {0x81});
    const Bytes startAns = Answer(0x10, {0xC1, 0xEF, 0x8F});
    // Without and with a late hand-over of the frame's echo: the wake-up
    // byte's echo is never held up.
    for (const int late : {0, 100}) {
        SCOPED_TRACE(late);
        Load("delay 0\necholate " + std::to_string(late) + "\nunit 10\n" + kUnitLines);
        sim_.Clear();
        // Back before the frame is written: it is not held for the frame.
        ASSERT_TRUE(TtyRawAtBaud(fd_, 200));
        Send(fd_, {0xF0});
        EXPECT_EQ(ReadExactly(fd_, 1, 10000), Bytes{0xF0});
        ASSERT_TRUE(TtyRawAtBaud(fd_, 10400));
        const auto t0 = Clock::now();
        Send(fd_, start);
        const auto chunks = ReadChunks(fd_, start.size() + startAns.size());
        EXPECT_EQ(Join(chunks), Cat({start, startAns}));
        ASSERT_FALSE(chunks.empty());
        EXPECT_GE(chunks.front().time - t0, milliseconds(late));
        const auto sent = sim_.Departures();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].bytes, Bytes{0xF0});
        EXPECT_EQ(sent[1].bytes, start);

        // The wake-up counts for one frame only: the next start was woken by a break.
        Send(fd_, start);
        EXPECT_EQ(Join(ReadChunks(fd_, 1 + start.size() + startAns.size())), Cat({{0x00}, start, startAns}));

        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].kind, Arrival::Kind::Wakeup);
        EXPECT_EQ(got[0].bytes, Bytes{0xF0});
        EXPECT_EQ(got[0].baud, 200);
        EXPECT_EQ(got[1].kind, Arrival::Kind::Frame);
        EXPECT_EQ(got[1].bytes, start);
        EXPECT_EQ(got[1].baud, 10400);
        EXPECT_TRUE(got[1].afterWakeup);
        EXPECT_FALSE(got[2].afterWakeup);
        EXPECT_LE(got[0].time, got[1].time);
    }
    sim_.Clear();
    EXPECT_TRUE(sim_.Received().empty());
}

// An adapter echoes each byte as it goes over the line, before it knows
// whether a frame is whole; a unit drops a frame that pauses longer than the
// line's quiet time. Nothing here waits on how fast the tester gets back.
TEST_F(SimTest, BytesAreEchoedAsTheyComeNotJoinedIntoFrames) {
    const Bytes head(kReq.begin(), kReq.begin() + 3);
    Send(fd_, head);
    EXPECT_EQ(Join(ReadChunks(fd_, head.size())), head);
    auto got = sim_.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Arrival::Kind::Garbage);
    EXPECT_EQ(got[0].bytes, head);
    EXPECT_GE(got[0].time - sim_.Departures().front().due, milliseconds(KLineSim::kGapMs));

    Send(fd_, kReq);
    EXPECT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size())), Cat({kReq, kAns}));
    got = sim_.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].kind, Arrival::Kind::Frame);
    EXPECT_EQ(got[1].bytes, kReq);
}

// A start that no wake-up byte went ahead of was woken by a break, which the
// adapter echoes as one byte ahead of it, whatever way the frame comes.
// A 0xF0 sent at the fast rate is no wake-up byte: the peer takes one for a
// wake-up only when it could not look at the rate just before it came; that
// it could not a second earlier tells nothing.
TEST_F(SimTest, StartCommunicationWithoutWakeupGetsEchoOneByteLonger) {
    const Bytes start = Request(0x10, {0x81});
    const Bytes startAns = Answer(0x10, {0xC1, 0xEF, 0x8F});
    const Bytes startHead(start.begin(), start.begin() + 3), startRest(start.begin() + 3, start.end());
    struct {
        const char* name;
        const char* knobs;
        Bytes before;      // sent first, at 10400 baud
        int heldUpMs;      // the peer held up this long a second before
        bool pieces;       // the start written in two pieces 10 ms apart
    } cases[] = {
        {"break only", "", {}, 0, false},
        {"0xF0 at 10400 baud is no wake-up", "", {0xF0}, 0, false},
        {"0xF0 at 10400 baud after the peer was held up a second before", "", {0xF0}, 150, false},
        {"the start in two pieces", "", {}, 0, true},
        {"the start in two pieces, echo handed over late", "echolate 100\n", {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(std::string("delay 0\n") + c.knobs + "unit 10\n" + kUnitLines);
        bool told = false;
        // A busy machine may hold the peer up just when the 0xF0 comes, or
        // the tester between the pieces past the line's quiet time: that try
        // tells nothing, the next one does. Neither is taken on trust.
        for (int tries = 0; tries < 10 && !told; ++tries) {
            if (c.heldUpMs > 0) {
                sim_.HoldUp(milliseconds(c.heldUpMs));
                std::this_thread::sleep_for(milliseconds(1000));
            }
            sim_.Clear();
            if (!c.before.empty()) {
                Send(fd_, c.before);
                EXPECT_EQ(Join(ReadChunks(fd_, c.before.size())), c.before);
                const auto heard = sim_.Received();
                ASSERT_FALSE(heard.empty());
                if (heard.front().kind == Arrival::Kind::Wakeup) {
                    // Only for a time it could not look just before the byte
                    // came, never for the one a second earlier.
                    EXPECT_EQ(heard.front().baud, 0);
                    ASSERT_GE(heard.front().blind, milliseconds(40));
                    ASSERT_LE(heard.front().time - heard.front().blindEnd,
                              milliseconds(KLineSim::kSlowPhaseMs));
                    Send(fd_, start);
                    ReadChunks(fd_, start.size() + startAns.size());
                    continue;
                }
            }
            if (c.pieces) {
                Send(fd_, startHead);
                std::this_thread::sleep_for(milliseconds(10));
                Send(fd_, startRest);
            } else {
                Send(fd_, start);
            }
            const Bytes echoed = Join(ReadChunks(fd_, 1 + start.size() + startAns.size()));
            const auto got = sim_.Received();
            ASSERT_FALSE(got.empty());
            if (c.pieces && got.back().kind == Arrival::Kind::Garbage) continue;
            EXPECT_EQ(echoed, Cat({{0x00}, start, startAns}));
            EXPECT_EQ(got.back().kind, Arrival::Kind::Frame);
            EXPECT_FALSE(got.back().afterWakeup);
            EXPECT_EQ(got.back().baud, 10400);
            told = true;
        }
        EXPECT_TRUE(told);
    }
}

// What comes back keeps the order of the line: a wake-up byte's echo, never
// held up itself, waits for what went over the line before it.
TEST_F(SimTest, EchoesKeepTheOrderOfTheLine) {
    const Bytes start = Request(0x10, {0x81});
    const Bytes startAns = Answer(0x10, {0xC1, 0xEF, 0x8F});
    Load("delay 0\necholate 1000\nunit 10\n" + kUnitLines);
    Send(fd_, kReq);
    ASSERT_TRUE(TtyRawAtBaud(fd_, 200));
    Send(fd_, {0xF0});
    const auto taken = Clock::now() + std::chrono::seconds(10);
    while (sim_.Received().size() < 2 && Clock::now() < taken) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(TtyRawAtBaud(fd_, 10400));
    Send(fd_, start);
    const auto chunks = ReadChunks(fd_, kReq.size() + kAns.size() + 1 + start.size() + startAns.size());
    EXPECT_EQ(Join(chunks), Cat({kReq, kAns, {0xF0}, start, startAns}));
    ExpectSentOnSchedule(chunks, sim_.Departures());
    const auto got = sim_.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].kind, Arrival::Kind::Wakeup);
    EXPECT_TRUE(got[2].afterWakeup);
}

// --- knobs --------------------------------------------------------------------

struct KnobCase {
    std::string name;
    std::string knobLines;  // put before the unit
    std::string unitLines;  // put after "unit 10"
    Bytes expected;         // all that comes back for kReq
    int groups;             // bursts it comes in
};

std::vector<KnobCase> KnobCases() {
    Bytes wrongEcho = kReq;
    wrongEcho.back() = static_cast<uint8_t>(~wrongEcho.back());
    Bytes overlong = {0x80, 0xF1, 0x10, 0xFF, 0x61, 0x01, 0xAA, 0xBB};
    overlong.resize(599, 0x55);
    overlong.push_back(Sum(overlong));
    return {
        {"plain", "", "", Cat({kReq, kAns}), 1},
        {"silent", "silent\n", "", {}, 0},
        {"noecho", "noecho\n", "", kAns, 1},
        {"wrongecho", "wrongecho\n", "", Cat({wrongEcho, kAns}), 1},
        {"noanswer", "noanswer\n", "", kReq, 1},
        {"pending_same_write", "pending 2\n", "", Cat({kReq, kPend, kPend, kAns}), 1},
        {"pending_then_answer_later", "pending 2 100\n", "", Cat({kReq, kPend, kPend, kAns}), 2},
        {"split", "split 3 100\n", "", Cat({kReq, kAns}), 3},
        {"foreign", "foreign 12\n", "", Cat({kReq, Answer(0x12, {0x61, 0x01, 0xAA, 0xBB})}), 1},
        {"lowformat", "lowformat\n", "", Cat({kReq, Frame(kTester, 0x10, {0x61, 0x01, 0xAA, 0xBB}, true)}), 1},
        {"overlong", "overlong 600\n", "", Cat({kReq, overlong}), 1},
        {"default_delay", "delay 100\n", "", Cat({kReq, kAns}), 2},
        {"unit_delay", "", "delay 100\n", Cat({kReq, kAns}), 2},
        {"atonce", "delay 100\natonce\n", "delay 100\n", Cat({kReq, kAns}), 1},
        // Echo and answer held up alike: the answer never overtakes the echo.
        {"echolate", "echolate 100\n", "", Cat({kReq, kAns}), 1},
        // Stray bytes of a noisy line: right behind the answer, in its write;
        // inside the echo, where the unit gets them too and keeps silent.
        {"stray_behind", "stray behind 1 FF 85\n", "", Cat({kReq, kAns, {0xFF, 0x85}}), 1},
        {"stray_behind_split", "stray behind 1 55\nsplit 2 100\n", "", Cat({kReq, kAns, {0x55}}), 2},
        {"stray_echo", "stray echo 1 C7 12\n", "",
         Cat({{kReq.begin(), kReq.begin() + 2}, {0xC7, 0x12}, {kReq.begin() + 2, kReq.end()}}), 1},
    };
}

class KnobTest : public SimTest, public ::testing::WithParamInterface<KnobCase> {};

TEST_P(KnobTest, ShapesWhatComesBack) {
    const KnobCase& c = GetParam();
    Load("delay 0\n" + c.knobLines + "unit 10\n" + c.unitLines + kUnitLines);
    Send(fd_, kReq);
    const auto chunks = ReadChunks(fd_, c.expected.size());
    EXPECT_EQ(Join(chunks), c.expected);
    const auto sent = sim_.Departures();
    EXPECT_EQ(Groups(sent), c.groups);
    ExpectSentOnSchedule(chunks, sent);
}

INSTANTIATE_TEST_SUITE_P(Knobs, KnobTest, ::testing::ValuesIn(KnobCases()),
                         [](const auto& info) { return info.param.name; });

// 'behind': the first send of the request is answered only once the next frame
// has come, after that frame's own answer; its responsePending frames come on
// time; later sends are answered as usual.
TEST_F(SimTest, BehindAnswerComesAfterTheNextFramesAnswer) {
    struct {
        const char* name;
        std::string knobs;
        Bytes next;          // the frame that follows the first send
        Bytes first;         // what comes back for the first send
        Bytes afterNext;     // what comes back for the next frame
    } cases[] = {
        {"the re-send", "", kReq, kReq, Cat({kReq, kAns, kAns})},
        {"another request", "", kReq3, kReq, Cat({kReq3, kAns3, kAns})},
        {"pending frames on time", "pending 1\n", kReq, Cat({kReq, kPend}), Cat({kReq, kPend, kAns, kAns})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load("delay 0\nbehind 21 01\n" + c.knobs + "unit 10\n" + kUnitLines);
        EXPECT_EQ(sim_.GetKnobs().behind, (std::vector<Bytes>{{0x21, 0x01}}));
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, c.first.size())), c.first);
        sim_.Clear();
        Send(fd_, c.next);
        const auto chunks = ReadChunks(fd_, c.afterNext.size());
        EXPECT_EQ(Join(chunks), c.afterNext);
        // The held answer is a write of its own, later than the next frame's answer.
        const auto sent = sim_.Departures();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent.back().bytes, kAns);
        EXPECT_GE(sent.back().due - sent[sent.size() - 2].due, milliseconds(20));
        ExpectSentOnSchedule(chunks, sent);
        EXPECT_TRUE(sim_.GetKnobs().behind.empty());
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, c.first.size() + kAns.size())), Cat({c.first, kAns}));
    }
}

// 'busy': a unit still owing an answer takes no notice of a frame (the adapter
// echoes it all the same); once its answer is on the line it answers again.
// Without the knob it answers both.
TEST_F(SimTest, BusyUnitTakesNoFrameWhileItOwesAnAnswer) {
    struct {
        const char* name;
        std::string knobs;
        Bytes first;        // what comes back for the first frame, before the second is sent
        Bytes second;       // what comes back after the second frame
        bool ignored;
        Bytes third;        // what comes back for the second frame sent once more
    } cases[] = {
        {"answer due", "delay 300\nbusy\n", {}, Cat({kReq, kReq3, kAns}), true, Cat({kReq3, kAns3})},
        {"answer pending after 7F 21 78", "delay 0\npending 1 400\nbusy\n", Cat({kReq, kPend}), Cat({kReq3, kAns}),
         true, Cat({kReq3, kPend, kAns3})},
        {"not busy", "delay 300\n", {}, Cat({kReq, kReq3, kAns, kAns3}), false, Cat({kReq3, kAns3})},
        // The repeat of 'twice' is part of the answer: owed until it is out.
        {"repeat due", "delay 0\ntwice 800\nbusy\n", Cat({kReq, kAns}), Cat({kReq3, kAns}), true,
         Cat({kReq3, kAns3, kAns3})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.knobs + "unit 10\n" + kUnitLines);
        sim_.Clear();
        Send(fd_, kReq);
        if (!c.first.empty()) {
            EXPECT_EQ(Join(ReadChunks(fd_, c.first.size(), 50)), c.first);
        }
        Send(fd_, kReq3);
        EXPECT_EQ(Join(ReadChunks(fd_, c.second.size(), 500)), c.second);
        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_FALSE(got[0].ignored);
        EXPECT_EQ(got[1].ignored, c.ignored);
        // Its answer out, the unit takes the next frame.
        Send(fd_, kReq3);
        EXPECT_EQ(Join(ReadChunks(fd_, c.third.size(), 50)), c.third);
    }
}

// 'busy FRAMES': busy only while the frames on the line are within the first
// FRAMES (after the script is loaded, or the knobs set); the frames after are
// answered while an answer is owed. Each round writes a frame and, at once,
// another one (frames 1 and 2, 3 and 4, ...); the second is ignored only
// while the unit is busy.
TEST_F(SimTest, BusyWithACountHoldsForTheFirstFramesOnly) {
    const Bytes both = Cat({kReq, kReq3});
    struct {
        const char* name;
        std::string knobs;
        bool reset;                  // the knobs set anew after loading, counting from there
        std::vector<bool> ignored;   // whether the second frame of each round is
    } cases[] = {
        {"busy 2", "busy 2\n", false, {true, false, false}},
        {"busy 4", "busy 4\n", false, {true, true, false}},
        {"busy 3: frame 4 answered", "busy 3\n", false, {true, false}},
        {"busy", "busy\n", false, {true, true, true}},
        {"busy 2, counting anew", "busy 2\n", true, {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load("delay 100\n" + c.knobs + "unit 10\n" + kUnitLines);
        if (c.reset) {
            Send(fd_, kReq);
            ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size(), 50)), Cat({kReq, kAns}));
            sim_.SetKnobs(sim_.GetKnobs());
        }
        sim_.Clear();
        for (size_t round = 0; round < c.ignored.size(); ++round) {
            SCOPED_TRACE(round);
            Send(fd_, both);
            const Bytes expected = c.ignored[round] ? Cat({both, kAns}) : Cat({both, kAns, kAns3});
            EXPECT_EQ(Join(ReadChunks(fd_, expected.size(), 50)), expected);
        }
        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 2 * c.ignored.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].ignored, i % 2 == 1 && c.ignored[i / 2]) << i;
    }
}

// 'delay MS MAX': each answer after a delay of its own within the range, from
// the frame's end on the line.
TEST_F(SimTest, AVaryingDelayStaysWithinItsRange) {
    Load("delay 20 60\nunit 10\n" + kUnitLines);
    std::set<long long> delays;
    for (int i = 0; i < 12; ++i) {
        sim_.Clear();
        Send(fd_, kReq);
        ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size(), 30)), Cat({kReq, kAns}));
        const auto got = sim_.Received();
        const auto sent = sim_.Departures();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(sent.size(), 2u);   // the echo, the answer
        const long long ms = std::chrono::duration_cast<milliseconds>(sent[1].due - got[0].time).count();
        EXPECT_GE(ms, 20);
        EXPECT_LE(ms, 60);
        delays.insert(ms);
    }
    EXPECT_GT(delays.size(), 3u) << "the delay does not vary";
}

// 'slow MS HH ...': a re-send of the request (a frame of it right after one of
// it) is answered MS after it, once; its first send, another request in
// between and the re-sends after that one are answered after the usual delay.
// A bare 'slow MS' holds for every re-send and stays; a line that names the
// request goes first.
TEST_F(SimTest, SlowKnobAnswersReSendsLate) {
    struct Step {
        const char* name;
        Bytes frame;
        long long ms;   // from the frame to its answer
    };
    const struct {
        const char* name;
        std::string knobs;
        std::vector<Step> sends;
        size_t left;   // 'slow' entries left at the end
    } cases[] = {
        {"slow 150 21 01", "slow 150 21 01\n",
         {{"first send", kReq, 20}, {"another request", kReq3, 20}, {"the request again", kReq, 20},
          {"its re-send", kReq, 150}, {"a re-send once more", kReq, 20}},
         0},
        {"slow 150", "slow 150\n",
         {{"first send", kReq, 20}, {"another request", kReq3, 20}, {"the request again", kReq, 20},
          {"its re-send", kReq, 150}, {"a re-send once more", kReq, 150}, {"another request once more", kReq3, 20},
          {"its re-send", kReq3, 150}},
         1},
        {"slow 150, slow 300 21 01", "slow 150\nslow 300 21 01\n",
         {{"first send", kReq, 20}, {"its re-send", kReq, 300}, {"a re-send once more", kReq, 150}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load("delay 20\n" + c.knobs + "unit 10\n" + kUnitLines);
        for (const Step& send : c.sends) {
            SCOPED_TRACE(send.name);
            sim_.Clear();
            Send(fd_, send.frame);
            const Bytes answer = send.frame == kReq ? kAns : kAns3;
            ASSERT_EQ(Join(ReadChunks(fd_, send.frame.size() + answer.size(), 100)), Cat({send.frame, answer}));
            const auto got = sim_.Received();
            const auto sent = sim_.Departures();
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(sent.size(), 2u);   // the echo, the answer
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent[1].due - got[0].time).count(), send.ms);
        }
        EXPECT_EQ(sim_.GetKnobs().slow.size(), c.left);
    }
}

// 'pending resend GAP_MS': a re-send is told "7F sid 78" after the unit's
// delay ('pending' frames of them, at least one) and answered GAP_MS after
// that; a first send, and a send after another request, are answered as
// usual. The repeat of 'twice' repeats the answer, not the "78".
TEST_F(SimTest, PendingResendTellsAReSendToWaitAndAnswersItLater) {
    struct Out {
        Bytes bytes;
        long long ms;   // on the schedule, after the frame
        bool repeat = false;
    };
    const struct {
        const char* name;
        std::string knobs;
        Bytes before;           // sent and answered first, or none
        std::vector<Out> outs;  // the writes that answer kReq then
    } cases[] = {
        {"first send", "pending resend 150\n", {}, {{kAns, 20}}},
        {"after another request", "pending resend 150\n", kReq3, {{kAns, 20}}},
        {"re-send", "pending resend 150\n", kReq, {{kPend, 20}, {kAns, 170}}},
        {"re-send, 'pending 2' too", "pending 2\npending resend 150\n", kReq, {{Cat({kPend, kPend}), 20}, {kAns, 170}}},
        {"first send, 'pending 2' too", "pending 2\npending resend 150\n", {}, {{Cat({kPend, kPend, kAns}), 20}}},
        {"re-send, no gap", "pending resend 0\n", kReq, {{Cat({kPend, kAns}), 20}}},
        {"re-send, twice", "pending resend 150\ntwice 50\n", kReq, {{kPend, 20}, {kAns, 170}, {kAns, 220, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load("delay 20\n" + c.knobs + "unit 10\n" + kUnitLines);
        EXPECT_EQ(sim_.GetKnobs().pendingResendMs, c.knobs.find("resend 0") != std::string::npos ? 0 : 150);
        if (!c.before.empty()) {
            Send(fd_, c.before);
            ReadChunks(fd_, c.before.size() + 1, 250);   // its echo and all its answer
        }
        sim_.Clear();
        Send(fd_, kReq);
        Bytes expected = kReq;
        for (const Out& o : c.outs) expected.insert(expected.end(), o.bytes.begin(), o.bytes.end());
        const auto chunks = ReadChunks(fd_, expected.size(), 100);
        ASSERT_EQ(Join(chunks), expected);
        const auto sent = sim_.Departures();
        ExpectSentOnSchedule(chunks, sent);
        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(sent.size(), 1 + c.outs.size());
        EXPECT_EQ(sent[0].answers, -1);   // the echo
        for (size_t i = 0; i < c.outs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(sent[i + 1].bytes, c.outs[i].bytes);
            EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent[i + 1].due - got[0].time).count(), c.outs[i].ms);
            EXPECT_EQ(sent[i + 1].answers, static_cast<long long>(got[0].number));
            EXPECT_EQ(sent[i + 1].repeat, c.outs[i].repeat);
        }
    }

    // A busy unit takes no frame until the answer after its "78" is out.
    Load("delay 20\npending resend 1500\nbusy\nunit 10\n" + kUnitLines);
    Send(fd_, kReq);
    ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size(), 50)), Cat({kReq, kAns}));
    sim_.Clear();
    Send(fd_, kReq);
    ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kPend.size(), 50)), Cat({kReq, kPend}));
    Send(fd_, kReq3);
    EXPECT_EQ(Join(ReadChunks(fd_, kReq3.size() + kAns.size())), Cat({kReq3, kAns}));
    const auto got = sim_.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].ignored);
    EXPECT_TRUE(got[1].ignored);
}

// 'twice MS': each answer goes out once more, as it went out, MS after its
// last write; pending frames only once. The repeat is never handed over
// before that on the peer's schedule, nor read before the frame was sent
// plus the least delay, the answer's writes and MS.
TEST_F(SimTest, TwiceSendsEachAnswerOnceMore) {
    const Bytes req2 = Request(0x10, {0x21, 0x02});
    const Bytes ans2 = Cat({Answer(0x10, {0x61, 0x02, 0x01}), Answer(0x10, {0x61, 0x02, 0x02})});
    struct {
        const char* name;
        std::string knobs;
        Bytes request;
        bool resend;           // sent and answered once before: its re-send (knob slow)
        Bytes ahead;           // what comes back ahead of the answer: the echo, pending frames
        Bytes answer;          // what comes back twice
        size_t writes;         // the writes the answer takes, once
        long long gapMs;       // from the answer's last write to its repeat
        long long fromMs;      // from the frame to the repeat, on the schedule: at least ...
        long long toMs;        // ... and at most
    } cases[] = {
        {"two frames", "delay 0\ntwice 150\n", req2, false, req2, ans2, 1, 150, 150, 150},
        {"varying delay", "delay 20 60\ntwice 150\n", kReq, false, kReq, kAns, 1, 150, 170, 210},
        {"split", "delay 0\nsplit 2 100\ntwice 150\n", req2, false, req2, ans2, 2, 150, 250, 250},
        {"pending in its write", "delay 0\npending 2\ntwice 150\n", kReq, false, Cat({kReq, kPend, kPend}), kAns,
         1, 150, 150, 150},
        {"pending ahead", "delay 0\npending 1 100\ntwice 150\n", kReq, false, Cat({kReq, kPend}), kAns, 1, 150,
         250, 250},
        {"slow re-send", "delay 20\nslow 200 21 01\ntwice 150\n", kReq, true, kReq, kAns, 1, 150, 350, 350},
        {"atonce", "delay 100\natonce\ntwice 150\n", kReq, false, kReq, kAns, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.knobs + "unit 10\n" + kUnitLines);
        if (c.resend) {
            Send(fd_, c.request);
            ASSERT_EQ(Join(ReadChunks(fd_, c.request.size() + 2 * c.answer.size(), 50)),
                      Cat({c.request, c.answer, c.answer}));
        }
        sim_.Clear();
        const auto sentAt = Clock::now();
        Send(fd_, c.request);
        const auto chunks = ReadChunks(fd_, c.ahead.size() + 2 * c.answer.size());
        ASSERT_EQ(Join(chunks), Cat({c.ahead, c.answer, c.answer}));
        const auto sent = sim_.Departures();
        ExpectSentOnSchedule(chunks, sent);
        ASSERT_GT(sent.size(), 2 * c.writes);
        const size_t repeat = sent.size() - c.writes;
        Bytes again;
        for (size_t i = repeat; i < sent.size(); ++i) again.insert(again.end(), sent[i].bytes.begin(), sent[i].bytes.end());
        EXPECT_EQ(again, c.answer);
        EXPECT_EQ(sent[repeat].due - sent[repeat - 1].due, milliseconds(c.gapMs));
        const auto got = sim_.Received();
        ASSERT_EQ(got.size(), 1u);
        const auto fromFrame = sent[repeat].due - got[0].time;
        EXPECT_GE(fromFrame, milliseconds(c.fromMs));
        EXPECT_LE(fromFrame, milliseconds(c.toMs));
        const auto read = TimeOfByte(chunks, c.ahead.size() + c.answer.size()) - sentAt;
        EXPECT_GE(read, milliseconds(c.fromMs));
        EXPECT_LT(read, milliseconds(c.toMs + 5000));
    }
}

// A unit answers the frames it gets in their order: one it answers quicker
// than the frame before it waits for that frame's answer. Here a re-send
// that 'slow' holds 200 ms, and a request right behind it answered in 20.
TEST_F(SimTest, AnswersGoOutInTheOrderOfTheirFrames) {
    const Bytes req2 = Request(0x10, {0x21, 0x02});
    const Bytes ans2 = Cat({Answer(0x10, {0x61, 0x02, 0x01}), Answer(0x10, {0x61, 0x02, 0x02})});
    Load("delay 20\nslow 200 21 01\nunit 10\n" + kUnitLines);
    Send(fd_, kReq);
    ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size(), 50)), Cat({kReq, kAns}));
    sim_.Clear();
    const auto sentAt = Clock::now();
    Send(fd_, kReq);
    Send(fd_, req2);
    const auto chunks = ReadChunks(fd_, kReq.size() + req2.size() + kAns.size() + ans2.size());
    ASSERT_EQ(Join(chunks), Cat({kReq, req2, kAns, ans2}));
    EXPECT_GE(TimeOfByte(chunks, kReq.size() + req2.size() + kAns.size()) - sentAt, milliseconds(200));
}

// 'lose N': every N-th frame on the line is echoed whole but never reaches the
// unit: not answered, recorded as lost, and owing no answer to a busy unit.
TEST_F(SimTest, LoseKeepsEveryNthFrameFromTheUnit) {
    Load("delay 0\nlose 3\nunit 10\n" + kUnitLines);
    sim_.Clear();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        Send(fd_, kReq);
        const Bytes expected = i % 3 == 2 ? kReq : Cat({kReq, kAns});
        EXPECT_EQ(Join(ReadChunks(fd_, expected.size(), 100)), expected);
    }
    auto got = sim_.Received();
    ASSERT_EQ(got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].lost, i % 3 == 2) << i;
        EXPECT_FALSE(got[i].spoilt || got[i].ignored) << i;
    }

    // Frame 2 lost, frame 3 written with it at once: a busy unit takes frame
    // 3, as frame 2 left it owing nothing.
    Load("delay 300\nbusy\nlose 2\nunit 10\n" + kUnitLines);
    sim_.Clear();
    Send(fd_, kReq);
    EXPECT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size(), 50)), Cat({kReq, kAns}));
    Send(fd_, Cat({kReq, kReq3}));
    EXPECT_EQ(Join(ReadChunks(fd_, kReq.size() + kReq3.size() + kAns3.size())), Cat({kReq, kReq3, kAns3}));
    got = sim_.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[1].lost);
    EXPECT_FALSE(got[2].lost || got[2].ignored);
}

TEST_F(SimTest, KnobsChangeAtRunTime) {
    Knobs k;
    k.silent = true;
    sim_.SetKnobs(k);
    EXPECT_TRUE(sim_.GetKnobs().silent);
    Send(fd_, kReq);
    EXPECT_TRUE(ReadChunks(fd_, 0).empty());

    k = Knobs{};
    k.splitParts = 2;
    k.splitGapMs = 100;
    sim_.SetKnobs(k);
    Send(fd_, kReq);
    const auto chunks = ReadChunks(fd_, kReq.size() + kAns.size());
    EXPECT_EQ(Join(chunks), Cat({kReq, kAns}));
    const auto sent = sim_.Departures();
    EXPECT_EQ(Groups(sent), 2);
    ExpectSentOnSchedule(chunks, sent);
    // Heard while silent all the same.
    EXPECT_EQ(sim_.Received().size(), 2u);
}

// 'late': the first send of the request is answered only once the next frame
// has come, ahead of that frame's own answer; later sends are answered as
// usual. A unit that is busy says so in time: its "7F sid 78" is not held.
TEST_F(SimTest, LateAnswerComesAfterTheNextFrame) {
    struct {
        const char* name;
        const char* knobs;
        Bytes first;         // what comes back for the first send
        Bytes next;          // the frame that follows the first send
        Bytes afterNext;     // what comes back for it
        Bytes again;         // what comes back for the request sent once more
    } cases[] = {
        {"the re-send", "", kReq, kReq, Cat({kReq, kAns, kAns}), Cat({kReq, kAns})},
        {"another request", "", kReq, kReq3, Cat({kReq3, kAns, kAns3}), Cat({kReq, kAns})},
        {"pending first", "pending 1\n", Cat({kReq, kPend}), kReq, Cat({kReq, kAns, kPend, kAns}),
         Cat({kReq, kPend, kAns})},
        // The held answer is repeated too: each answer goes out twice.
        {"twice", "twice 50\n", kReq, kReq, Cat({kReq, kAns, kAns, kAns, kAns}), Cat({kReq, kAns, kAns})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load(std::string("delay 0\n") + c.knobs + "late 21 01\nunit 10\n" + kUnitLines);
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, c.first.size())), c.first);
        Send(fd_, c.next);
        EXPECT_EQ(Join(ReadChunks(fd_, c.afterNext.size())), c.afterNext);
        EXPECT_TRUE(sim_.GetKnobs().late.empty());
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, c.again.size())), c.again);
    }
}

// 'late gap MS': the frame a late answer waited for is answered no sooner
// than MS after that answer, which goes out after the unit's delay; a slower
// answer of that frame ('slow') stays as slow. The record names the frame
// each answer answers.
TEST_F(SimTest, LateGapKeepsTheNextFramesAnswerThatFarBehindTheLateOne) {
    const struct {
        const char* name;
        std::string knobs;
        long long lateMs, ownMs;   // from the second frame to the late answer and to its own
    } cases[] = {
        {"late gap 100", "late gap 100\n", 20, 120},
        {"late gap 100, the re-send answered in 300 ms", "late gap 100\nslow 300 21 01\n", 20, 300},
        {"no gap", "", 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Load("delay 20\nlate 21 01\n" + c.knobs + "unit 10\n" + kUnitLines);
        sim_.Clear();
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, kReq.size(), 100)), kReq);
        Send(fd_, kReq);
        const auto chunks = ReadChunks(fd_, kReq.size() + 2 * kAns.size(), 100);
        ASSERT_EQ(Join(chunks), Cat({kReq, kAns, kAns}));
        const auto got = sim_.Received();
        const auto sent = sim_.Departures();
        ASSERT_EQ(got.size(), 2u);
        ASSERT_EQ(sent.size(), 4u);   // two echoes, two answers
        ExpectSentOnSchedule(chunks, {sent[1], sent[2], sent[3]});
        EXPECT_EQ(sent[2].answers, static_cast<long long>(got[0].number));
        EXPECT_EQ(sent[3].answers, static_cast<long long>(got[1].number));
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent[2].due - got[1].time).count(), c.lateMs);
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(sent[3].due - got[1].time).count(), c.ownMs);
    }
}

// The peer's record of its writes: an echo or a stray byte names no frame;
// the frames of an answer name the frame they answer by its number among all
// the peer received, which Clear does not count anew; the repeat of 'twice'
// is marked.
TEST_F(SimTest, RecordNamesTheFrameEachAnswerAnswers) {
    Load("delay 0\npending 1 50\ntwice 50\nunit 10\n" + kUnitLines);
    const Bytes garbage = {0x01, 0x02};
    Send(fd_, garbage);
    ASSERT_EQ(Join(ReadChunks(fd_, garbage.size(), 100)), garbage);
    Send(fd_, kReq);
    ASSERT_EQ(Join(ReadChunks(fd_, kReq.size() + kPend.size() + 2 * kAns.size(), 100)),
              Cat({kReq, kPend, kAns, kAns}));
    sim_.Clear();
    Send(fd_, kReq3);
    ASSERT_EQ(Join(ReadChunks(fd_, kReq3.size() + kPend.size() + 2 * kAns3.size(), 100)),
              Cat({kReq3, kPend, kAns3, kAns3}));   // 21 03 is told "7F 21 78" as 21 01
    const auto got = sim_.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 2u);   // after the garbage and the first frame
    const auto sent = sim_.Departures();
    ASSERT_EQ(sent.size(), 4u);
    const struct {
        long long answers;
        bool repeat;
    } want[] = {{-1, false}, {2, false}, {2, false}, {2, true}};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].answers, want[i].answers) << i;
        EXPECT_EQ(sent[i].repeat, want[i].repeat) << i;
    }
    EXPECT_EQ(sent[3].bytes, kAns3);
}

// 'stray every': a stray byte on the line every so often, the bytes given in
// turn, which a unit takes no notice of between frames, but not right ahead
// of one. 'stray behind' and 'stray echo' count the answers and the frames.
TEST_F(SimTest, StrayBytesComeAsTheLineHasThem) {
    Load("delay 0\nstray every 100 55 C3 85\nunit 10\n" + kUnitLines);
    const auto chunks = ReadChunks(fd_, 4, 50);
    const Bytes strays = Join(chunks);
    ASSERT_GE(strays.size(), 4u);
    EXPECT_EQ(Bytes(strays.begin(), strays.begin() + 4), (Bytes{0x55, 0xC3, 0x85, 0x55}));
    auto sent = sim_.Departures();
    ASSERT_GE(sent.size(), 4u);
    for (size_t i = 1; i < 4; ++i) EXPECT_GE(sent[i].due - sent[i - 1].due, milliseconds(100)) << i;
    ExpectSentOnSchedule(chunks, sent);

    // A stray byte the line was quiet for a gap after (of a pseudo-random
    // sequence, 0xF1 now and then too): the unit takes no notice of it, and
    // each frame that comes later is answered.
    Load("delay 0\nstray every 600\nunit 10\n" + kUnitLines);
    sim_.Clear();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Join(ReadChunks(fd_, 1, 0)).size(), 1u);   // a stray byte came
        std::this_thread::sleep_for(milliseconds(100));
        Send(fd_, kReq);
        const Bytes got = Join(ReadChunks(fd_, kReq.size() + kAns.size(), 50));
        ASSERT_NE(std::search(got.begin(), got.end(), kReq.begin(), kReq.end()), got.end()) << Hex(got);
        ASSERT_NE(std::search(got.begin(), got.end(), kAns.begin(), kAns.end()), got.end()) << Hex(got);
    }
    for (const Arrival& a : sim_.Received()) EXPECT_FALSE(a.spoilt);

    // A frame that begins less than the gap after a stray byte is taken for
    // the rest of what that byte began: spoilt, and not answered. With one
    // every 20 ms each frame is, unless the peer was held up past the gap.
    Load("delay 0\nstray every 20 55\nunit 10\n" + kUnitLines);
    sim_.Clear();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
        Send(fd_, kReq);
    }
    std::this_thread::sleep_for(milliseconds(100));
    auto quiet = sim_.GetKnobs();
    quiet.strayEveryMs = 0;
    sim_.SetKnobs(quiet);
    const Bytes heard = Join(ReadChunks(fd_, 10 * kReq.size(), 200));
    const auto frames = sim_.Received();
    ASSERT_EQ(frames.size(), 10u);
    size_t spoilt = 0, answers = 0;
    for (const Arrival& a : frames) spoilt += a.spoilt ? 1 : 0;
    for (auto at = heard.begin(); (at = std::search(at, heard.end(), kAns.begin(), kAns.end())) != heard.end(); ++at)
        ++answers;
    EXPECT_GE(spoilt, 1u);
    EXPECT_EQ(answers, frames.size() - spoilt);

    // Every second answer, every third frame.
    Load("delay 0\nstray behind 2 FF\nstray echo 3 85\nunit 10\n" + kUnitLines);
    sim_.Clear();
    const Bytes spoiltEcho = Cat({{kReq.begin(), kReq.begin() + 2}, {0x85}, {kReq.begin() + 2, kReq.end()}});
    const Bytes expected[] = {Cat({kReq, kAns}), Cat({kReq, kAns, {0xFF}}), spoiltEcho, Cat({kReq, kAns}),
                              Cat({kReq, kAns, {0xFF}}), spoiltEcho};
    for (const Bytes& e : expected) {
        Send(fd_, kReq);
        EXPECT_EQ(Join(ReadChunks(fd_, e.size(), 100)), e);
    }
    const auto got = sim_.Received();
    ASSERT_EQ(got.size(), std::size(expected));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].spoilt, i % 3 == 2) << i;
}

// 'echolate next': the echo and the answer of a frame are held until the
// tester writes again, then go out, the delay between them kept; what that
// write brings back is held in its turn.
TEST_F(SimTest, EchoLateNextHandsOverWhenTheTesterWritesAgain) {
    Load("delay 100\necholate next\nunit 10\n" + kUnitLines);
    EXPECT_TRUE(sim_.GetKnobs().echoLateNext);
    Send(fd_, kReq);
    EXPECT_TRUE(ReadChunks(fd_, 0, 400).empty());
    Send(fd_, kReq);
    const auto chunks = ReadChunks(fd_, kReq.size() + kAns.size(), 400);
    EXPECT_EQ(Join(chunks), Cat({kReq, kAns}));
    const auto sent = sim_.Departures();
    ASSERT_EQ(sent.size(), 4u);   // the second frame's echo and answer held
    EXPECT_EQ(sent[1].bytes, kAns);
    EXPECT_GE(sent[1].due - sent[0].due, milliseconds(100));
    ExpectSentOnSchedule(chunks, {sent[0], sent[1]});
}

// 'stall EVERY FOR': nothing is handed over for the last FOR ms of every
// EVERY ms, then what came meanwhile; every byte arrives, none before it is
// due, and the reader, looking all along, meets a stall's silence.
TEST_F(SimTest, StallHandsNothingOverUntilItEnds) {
    Load("delay 0\nstall 400 300\nunit 10\n" + kUnitLines);
    constexpr int kFrames = 16;
    std::thread sender([this] {
        for (int i = 0; i < kFrames; ++i) {
            Send(fd_, kReq);
            std::this_thread::sleep_for(milliseconds(50));
        }
    });
    const auto chunks = ReadChunks(fd_, kFrames * (kReq.size() + kAns.size()), 600);
    sender.join();
    Bytes all;
    for (int i = 0; i < kFrames; ++i) all = Cat({all, kReq, kAns});
    EXPECT_EQ(Join(chunks), all);
    ExpectSentOnSchedule(chunks, sim_.Departures());
    auto longest = Clock::duration::zero();
    for (size_t i = 1; i < chunks.size(); ++i) longest = std::max(longest, chunks[i].time - chunks[i - 1].time);
    EXPECT_GE(longest, milliseconds(290));
}

// --- the line itself ------------------------------------------------------------

TEST_F(SimTest, LineSurvivesTesterReopening) {
    close(fd_);
    fd_ = OpenTester(sim_.SlavePath());
    ASSERT_GE(fd_, 0);
    Send(fd_, kReq);
    EXPECT_EQ(Join(ReadChunks(fd_, kReq.size() + kAns.size())), Cat({kReq, kAns}));
}

TEST(KLineSim, StopIsPromptAndRemovesLink) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kline-sim-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        KLineSim sim;
        sim.LoadScriptText("delay 5000\nunit 10\n21 01 -> 61 01\n");
        const std::string link = sim.MapAs(dir.string(), "COM4");
        EXPECT_EQ(std::filesystem::read_symlink(link).string(), sim.SlavePath());
        // An old link is replaced.
        EXPECT_EQ(sim.MapAs(dir.string(), "COM4"), link);

        const int fd = OpenTester(link);
        ASSERT_GE(fd, 0);
        Send(fd, kReq);
        EXPECT_EQ(ReadExactly(fd, kReq.size(), 10000), kReq);  // the answer is 5 s off
        const auto t0 = Clock::now();
        sim.Stop();
        // Not held until the answer is due, however busy the machine.
        EXPECT_LT(Clock::now() - t0, milliseconds(2500));
        EXPECT_FALSE(std::filesystem::is_symlink(link));
        sim.Stop();  // twice is harmless
        close(fd);
    }
    std::filesystem::remove_all(dir);
}

// --- script -----------------------------------------------------------------------

TEST(KLineScript, LongestPrefixWinsThenFallback) {
    const Script s = ParseScript(
        "unit 10\n"
        "21 -> 61\n"
        "21 01 -> 61 01\n"
        "21 01 05 -> 61 01 05\n"
        "* -> 7F ?? 11\n"
        "unit 20\n"
        "1A -> 5A\n",
        "m.txt");
    struct {
        uint8_t unit;
        Bytes request;
        std::optional<Bytes> answer;
    } cases[] = {
        {0x10, {0x21, 0x01, 0x07}, Bytes{0x61, 0x01}},
        {0x10, {0x21, 0x01, 0x05, 0x09}, Bytes{0x61, 0x01, 0x05}},
        {0x10, {0x21, 0x02}, Bytes{0x61}},
        {0x10, {0x3E}, Bytes{0x7F, 0x3E, 0x11}},
        {0x20, {0x1A, 0x80}, Bytes{0x5A}},
        {0x20, {0x21}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Hex(c.request));
        const Unit* u = s.Find(c.unit);
        ASSERT_NE(u, nullptr);
        const auto got = u->Answer(c.request);
        ASSERT_EQ(got.has_value(), c.answer.has_value());
        if (got) {
            ASSERT_EQ(got->size(), 1u);
            EXPECT_EQ(got->front(), *c.answer);
        }
    }
    EXPECT_EQ(s.Find(0x30), nullptr);
}

TEST(KLineScript, AnswersFollowWritesAndTakeTurns) {
    Script s = ParseScript(
        "var cfg 80\n"
        "unit A1\n"
        "3B 30 @lock -> 7B 30\n"
        "21 30 -> 61 30 $lock\n"
        "unit C0\n"
        "3B 31 55 -> 7B 31 ; cfg |= 01\n"
        "3B 31 00 -> 7B 31 ; cfg &= FE\n"
        "3B D7 19 -> 7B D7 ; pax = 02 ; cfg = 00\n"
        "21 26 -> 61 26 $pax $cfg\n"
        "21 C2 -> 61 C2 10 ~ 61 C2 20 | 61 C2 21\n",
        "r.txt");
    const struct {
        uint8_t unit;
        Bytes request;
        std::vector<Bytes> answer;
    } steps[] = {
        {0xA1, {0x21, 0x30}, {{0x61, 0x30, 0x00}}},
        {0xA1, {0x3B, 0x30, 0x55}, {{0x7B, 0x30}}},
        {0xA1, {0x21, 0x30}, {{0x61, 0x30, 0x55}}},   // the written value read back
        {0xC0, {0x21, 0x26}, {{0x61, 0x26, 0x00, 0x80}}},
        {0xC0, {0x3B, 0x31, 0x55}, {{0x7B, 0x31}}},
        {0xC0, {0x21, 0x26}, {{0x61, 0x26, 0x00, 0x81}}},
        {0xC0, {0x3B, 0x31, 0x00}, {{0x7B, 0x31}}},
        {0xC0, {0x21, 0x26}, {{0x61, 0x26, 0x00, 0x80}}},
        {0xC0, {0x3B, 0xD7, 0x19}, {{0x7B, 0xD7}}},
        {0xC0, {0x21, 0x26}, {{0x61, 0x26, 0x02, 0x00}}},
        {0xC0, {0x21, 0xC2}, {{0x61, 0xC2, 0x10}}},
        {0xC0, {0x21, 0xC2}, {{0x61, 0xC2, 0x20}, {0x61, 0xC2, 0x21}}},
        {0xC0, {0x21, 0xC2}, {{0x61, 0xC2, 0x10}}},   // and round again
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(Hex(st.request));
        const auto got = s.Respond(st.unit, st.request);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, st.answer);
    }
    EXPECT_EQ(s.Register("lock"), 0x55);
    EXPECT_EQ(s.Register("pax"), 0x02);
    EXPECT_EQ(s.Register("none"), std::nullopt);
    EXPECT_EQ(s.Respond(0x30, {0x81}), std::nullopt);
    // The stateless view reads the registers it is given.
    EXPECT_EQ(s.Find(0xA1)->Answer({0x21, 0x30}, s.registers), (std::vector<Bytes>{{0x61, 0x30, 0x55}}));
}

TEST(KLineScript, KnobLinesSetKnobs) {
    const Script s = ParseScript(
        "silent\nnoecho\nwrongecho\nnoanswer\nlowformat\natonce\nbusy\n"
        "pending 3 40\nsplit 4 7\nforeign 1A\noverlong 600\ndelay 33 45\necholate 30\nlate 21 A1\nlate 30 01 00\n"
        "stray every 700\nstray behind 5 FF 85\nstray echo 2 12\necholate next\nslow 560 30 03 00\n"
        "twice 30\nlose 4\npending resend 465\nlate gap 30\nslow 484\nstall 1000 150\n"
        "unit 10 # engine\ndelay 5\n82 ->\n",
        "k.txt");
    const Knobs& k = s.knobs;
    EXPECT_TRUE(k.silent && k.noEcho && k.wrongEcho && k.noAnswer && k.lowFormat && k.atOnce && k.busy);
    EXPECT_EQ(k.pending, 3);
    EXPECT_EQ(k.pendingGapMs, 40);
    EXPECT_EQ(k.splitParts, 4);
    EXPECT_EQ(k.splitGapMs, 7);
    EXPECT_EQ(k.foreign, 0x1A);
    EXPECT_EQ(k.overlong, 600);
    EXPECT_EQ(k.delayMs, 33);
    EXPECT_EQ(k.delayMaxMs, 45);
    EXPECT_EQ(k.late, (std::vector<Bytes>{{0x21, 0xA1}, {0x30, 0x01, 0x00}}));
    ASSERT_EQ(k.slow.size(), 2u);
    EXPECT_EQ(k.slow[0].ms, 560);
    EXPECT_EQ(k.slow[0].request, (Bytes{0x30, 0x03, 0x00}));
    EXPECT_EQ(k.slow[1].ms, 484);
    EXPECT_TRUE(k.slow[1].request.empty());
    EXPECT_EQ(k.pendingResendMs, 465);
    EXPECT_EQ(k.lateGapMs, 30);
    EXPECT_EQ(k.echoLateMs, 30);
    EXPECT_TRUE(k.echoLateNext);
    EXPECT_EQ(k.strayEveryMs, 700);
    EXPECT_TRUE(k.strayEveryBytes.empty());
    EXPECT_EQ(k.strayBehindEvery, 5);
    EXPECT_EQ(k.strayBehind, (Bytes{0xFF, 0x85}));
    EXPECT_EQ(k.strayEchoEvery, 2);
    EXPECT_EQ(k.strayEcho, Bytes{0x12});
    EXPECT_EQ(k.busyFrames, 0);
    EXPECT_EQ(k.twiceMs, 30);
    EXPECT_EQ(k.loseEvery, 4);
    EXPECT_EQ(k.stallEveryMs, 1000);
    EXPECT_EQ(k.stallForMs, 150);
    const Knobs counted = ParseScript("busy 7\n", "b.txt").knobs;
    EXPECT_TRUE(counted.busy);
    EXPECT_EQ(counted.busyFrames, 7);
    const Knobs none = ParseScript("unit 10\n", "n.txt").knobs;
    EXPECT_FALSE(none.busy);
    EXPECT_EQ(none.twiceMs, -1);
    EXPECT_EQ(none.loseEvery, 0);
    EXPECT_EQ(none.pendingResendMs, -1);
    EXPECT_EQ(none.lateGapMs, 0);
    ASSERT_EQ(s.units.size(), 1u);
    EXPECT_EQ(s.units[0].delayMs, 5);
    EXPECT_EQ(s.units[0].delayMaxMs, 0);
    // Matched, but nothing to send.
    EXPECT_EQ(s.units[0].Answer({0x82}), std::vector<Bytes>{});
}

TEST(KLineScript, ErrorsNameFileAndLine) {
    struct {
        const char* text;
        int line;
        const char* says;
    } cases[] = {
        {"unit 10\nfoo\n", 2, "unknown keyword"},
        {"# c\n21 -> 61\n", 2, "before the first unit"},
        {"unit 1G\n", 1, "not a hex byte"},
        {"unit 10\n21 -> 61 1FF\n", 2, "not a hex byte"},
        {"unit 10\n21 -> 61 | | 62\n", 2, "empty answer frame"},
        {"unit 10\n21 -> 61 |\n", 2, "empty answer frame"},
        {"unit 10\n21 -> 61\n\n21 -> 62\n", 4, "twice"},
        {"unit 10\nunit 10\n", 2, "twice"},
        {"unit 10\nsilent\n", 2, "before the first unit"},
        {"pending x\n", 1, "not a number"},
        {"split 3\n", 1, "wrong number of arguments"},
        {"late\n", 1, "wrong number of arguments"},
        {"unit 10\nlate 21 A1\n", 2, "before the first unit"},
        {"unit 10\n -> 61\n", 2, "request missing"},
        {"unit 10\n21 -> 61 ~\n", 2, "empty answer"},
        {"unit 10\n21 -> 61 ~ ~ 62\n", 2, "empty answer"},
        {"unit 10\n21 -> 61 ; x == 01\n", 2, "no assignment"},
        {"unit 10\n21 -> 61 ; x = 1FF\n", 2, "not a hex byte"},
        {"unit 10\n21 @ -> 61\n", 2, "register name missing"},
        {"unit 10\n21 -> 61 $a-b\n", 2, "not a register name"},
        {"var x\n", 1, "wrong number of arguments"},
        {"keycheck\nunit 10\n", 1, "belongs to a unit"},
        {"echolate later\n", 1, "not a number"},
        {"stray\n", 1, "'every', 'behind' or 'echo'"},
        {"stray often 5\n", 1, "'every', 'behind' or 'echo'"},
        {"stray every 0\n", 1, "not a number"},
        {"stray behind 2\n", 1, "wrong number of arguments"},
        {"stray echo 1 1FF\n", 1, "not a hex byte"},
        {"twice\n", 1, "wrong number of arguments"},
        {"twice soon\n", 1, "not a number"},
        {"twice -1\n", 1, "not a number"},
        {"lose 0\n", 1, "not a number"},
        {"lose 2 3\n", 1, "wrong number of arguments"},
        {"stall 100 100\n", 1, "not a number"},
        {"stall 100\n", 1, "wrong number of arguments"},
        {"busy 0\n", 1, "not a number"},
        {"busy 2 3\n", 1, "wrong number of arguments"},
        {"unit 10\ntwice 30\n", 2, "before the first unit"},
        {"pending resend\n", 1, "wrong number of arguments"},
        {"pending resend soon\n", 1, "not a number"},
        {"pending resend 10 20\n", 1, "wrong number of arguments"},
        {"late gap\n", 1, "wrong number of arguments"},
        {"late gap -5\n", 1, "not a number"},
        {"slow\n", 1, "wrong number of arguments"},
        {"slow 1FF\n", 1, "not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseScript(c.text, "bad.txt");
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind("bad.txt:" + std::to_string(c.line) + ": ", 0), 0u) << msg;
            EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        }
    }
}

TEST(KLineScript, FileErrorsNameThePath) {
    const std::string path = std::filesystem::temp_directory_path() /
                             ("kline-script-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path) << "unit 10\n81 -> C1\nbogus\n";
    KLineSim sim;
    try {
        sim.LoadScriptFile(path);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ":3: ", 0), 0u) << e.what();
    }
    std::filesystem::remove(path);
    EXPECT_THROW(sim.LoadScriptFile(path), ScriptError);
}

TEST(KLineScript, CarAnswersAsTheProgramsExpect) {
    const Script s = ParseScriptFile(KLINE_SCRIPT_DIR "/car.txt");
    const Unit* engine = s.Find(0x10);
    const Unit* immo = s.Find(0xC0);
    ASSERT_TRUE(engine && immo);
    auto one = [](const Unit* u, const Bytes& req) {
        const auto a = u->Answer(req);
        return a && a->size() == 1 ? a->front() : Bytes{};
    };
    EXPECT_EQ(one(engine, {0x81}), (Bytes{0xC1, 0xEF, 0x8F}));
    EXPECT_EQ(one(engine, {0x82}), Bytes{0xC2});
    EXPECT_EQ(one(engine, {0x3E, 0x01}), (Bytes{0x7E, 0x01}));
    EXPECT_EQ(one(engine, {0x18, 0x00, 0xFF, 0x00}), (Bytes{0x58, 0x00}));
    EXPECT_EQ(one(engine, {0x31, 0x01}), (Bytes{0x7F, 0x31, 0x11}));
    // The identification record of the engine type the car's software names:
    // 97 bytes, more than a short frame carries; software at data[47].
    const Bytes ident = one(engine, {0x1A, 0x80});
    ASSERT_EQ(ident.size(), 97u);
    EXPECT_EQ(ident[0], 0x5A);
    EXPECT_EQ(std::string(ident.begin() + 47, ident.begin() + 55), "I203EL37");
    const Bytes live = one(engine, {0x21, 0x01});
    EXPECT_EQ(live.size(), 38u);
    EXPECT_EQ(Bytes(live.begin(), live.begin() + 2), (Bytes{0x61, 0x01}));
    EXPECT_EQ(one(immo, {0x81})[0], 0xC1);
}

// --- the program ---------------------------------------------------------------------

TEST(KLineSimProgram, MapsRunsAndCleansUpOnSigterm) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("kline-sim-prog-" + std::to_string(getpid()));
    fs::remove_all(dir);
    const std::string link = (dir / "ports" / "COM4").string();  // folder made by the program
    const std::string pidfile = (dir / "sim.pid").string();
    fs::create_directories(dir);

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string prog = SUITE_BIN_DIR "/kline-sim";
    const std::string script = KLINE_SCRIPT_DIR "/car.txt";
    const char* argv[] = {prog.c_str(), "--script", script.c_str(), "--map", link.c_str(),
                          "--pidfile", pidfile.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);

    std::string slave;
    {
        // A busy machine (or the sanitizer build) may start it slowly.
        const auto end = Clock::now() + milliseconds(30000);
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (Clock::now() < end && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            if (read(out[0], &c, 1) != 1 || c == '\n') break;
            slave += c;
        }
    }
    close(out[0]);

    EXPECT_FALSE(slave.empty());
    if (!slave.empty()) {
        EXPECT_EQ(fs::read_symlink(link).string(), slave);
        std::ifstream pf(pidfile);
        pid_t written = 0;
        pf >> written;
        EXPECT_EQ(written, pid);

        const int fd = OpenTester(link);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            const Bytes start = {0x81, 0x10, 0xF1, 0x81, 0x03};
            const Bytes ans = {0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0xC3};
            Send(fd, start);
            EXPECT_EQ(Join(ReadChunks(fd, 1 + start.size() + ans.size())), Cat({{0x00}, start, ans}));
            close(fd);
        }
    }

    kill(pid, SIGTERM);
    int status = -1;
    const auto end = Clock::now() + milliseconds(30000);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "kline-sim did not end on SIGTERM";
            break;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(pidfile));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kline
