// The in-process fake port: recorded calls and times, delayed feeds, scripts.
// A time the port must wait is asserted from a moment before the call; a
// time it must not wait is made long, so that a busy machine stays far below.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/serial/fake_port.h"
#include "platform/sys/timing.h"

using namespace plat;

namespace {

// Converts the nanosecond clock to elapsed milliseconds: 25,000,000 ns since t0 gives 25.0.
double MsSince(int64_t t0) { return (NowNs() - t0) / 1e6; }

// Bytes fed with this delay are not there yet for steps taken before it
// passed; whether a step was, is measured after it, so that a busy machine
// that ran the steps late cannot fail the test (it only tells less).
constexpr int kLaterMs = 500;

// Keeps only the operation names, in recorded order, so that a whole call sequence can be checked
// in one comparison.
std::vector<std::string> Ops(const std::vector<FakeCall>& calls) {
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    return ops;
}

}  // namespace

TEST(FakePort, RecordsEveryCallWithItsTimeAndArguments) {
    FakePort p;
    // Taken before Open, so every recorded time must be at or after it; t1, taken after Close,
    // bounds them from above.
    const int64_t t0 = NowNs();
    ASSERT_TRUE(p.Open("COM1"));
    EXPECT_TRUE(p.SetBaud(10400));
    p.SetDtr(true);
    p.SetRts(false);
    EXPECT_TRUE(p.SetBreak(true));
    SleepMs(25);
    EXPECT_TRUE(p.SetBreak(false));
    const uint8_t w[3] = {0x81, 0x10, 0xF1};
    EXPECT_EQ(p.Write(w, 3, 100), IoResult::Ok);
    // Nothing was fed, so a zero wait and a read with 5 ms time-outs both return TimedOut at once.
    EXPECT_EQ(p.WaitReadable(0, nullptr), IoResult::TimedOut);
    uint8_t r[4];
    // Preset to a nonzero value so that the check below shows Read sets the count to 0 on a
    // time-out rather than leaving it alone.
    size_t got = 9;
    EXPECT_EQ(p.Read(r, 4, &got, 5, 5, nullptr), IoResult::TimedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(p.InQueue(), 0);
    p.Purge();
    p.Drain();
    p.Close();
    const int64_t t1 = NowNs();

    const auto calls = p.Calls();
    // Feeds are not among these, only calls on the port, each recorded under a short operation
    // name.
    EXPECT_EQ(Ops(calls), (std::vector<std::string>{"open", "baud", "dtr", "rts", "break", "break",
                                                   "write", "wait", "read", "inqueue", "purge",
                                                   "drain", "close"}));
    // Asserted before indexing up to calls[12], so a shorter list stops the test instead of
    // reading past its end.
    ASSERT_EQ(calls.size(), 13u);
    // Open records the port name as bytes in data; the flag setters record true and false as arg 1
    // and 0.
    EXPECT_EQ(std::string(calls[0].data.begin(), calls[0].data.end()), "COM1");
    EXPECT_EQ(calls[1].arg, 10400);
    EXPECT_EQ(calls[2].arg, 1);
    EXPECT_EQ(calls[3].arg, 0);
    EXPECT_EQ(calls[4].arg, 1);
    EXPECT_EQ(calls[5].arg, 0);
    EXPECT_EQ(calls[6].data, (std::vector<uint8_t>{0x81, 0x10, 0xF1}));
    EXPECT_EQ(calls[6].arg, 100);
    // The wait records its time-out (0 here), the read its requested count (4), the write its
    // time-out (100).
    EXPECT_EQ(calls[7].arg, 0);
    EXPECT_EQ(calls[8].arg, 4);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].tNs, t0);
        EXPECT_LE(calls[i].tNs, t1);
        if (i) {
            EXPECT_GE(calls[i].tNs, calls[i - 1].tNs);
        }
    }
    // Records 4 and 5 are the two break calls; the 25 ms sleep between them makes their gap at
    // least 25 ms.
    const double breakMs = (calls[5].tNs - calls[4].tNs) / 1e6;
    std::printf("recorded break length %.3f ms\n", breakMs);
    EXPECT_GE(breakMs, 25.0);
    EXPECT_LT(breakMs, 2000.0);   // the times are the calls', not made up
    p.ClearCalls();
    EXPECT_TRUE(p.Calls().empty());
}

TEST(FakePort, ADelayedFeedIsNotVisibleBeforeItsTime) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM2"));
    // Taken before the feed, so the elapsed time checked next can only overstate how late the
    // steps ran.
    const int64_t t0 = NowNs();
    p.Feed({0x55, 0xAA}, kLaterMs);
    const int queued = p.InQueue();
    const IoResult wait = p.WaitReadable(0, nullptr);
    uint8_t b[2];
    size_t got = 0;
    const IoResult read = p.Read(b, 2, &got, 0, 0, nullptr);
    // The not-yet-visible results are asserted only when all three steps provably ran before the
    // 500 ms passed; a slower run checks nothing here.
    if (MsSince(t0) < kLaterMs) {
        EXPECT_EQ(queued, 0);
        EXPECT_EQ(wait, IoResult::TimedOut);
        EXPECT_EQ(read, IoResult::TimedOut);
    }
    EXPECT_EQ(p.WaitReadable(30000, nullptr), IoResult::Ok);
    const double ms = MsSince(t0);
    std::printf("delayed feed visible after %.3f ms (fed with %d ms)\n", ms, kLaterMs);
    // At least 500 ms shows the wait did not end before the bytes were due.
    EXPECT_GE(ms, kLaterMs);
    EXPECT_LT(ms, 10000.0);   // woken by the byte, not by the time-out
    EXPECT_EQ(p.InQueue(), 2);
    // Both bytes are ready, so the read ends at its count of 2.
    EXPECT_EQ(p.Read(b, 2, &got, 10, 100, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(b[0], 0x55);
    EXPECT_EQ(b[1], 0xAA);
}

TEST(FakePort, ReadHonoursInterByteTimeOutAgainstReadyTimes) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    const int64_t t0 = NowNs();
    p.Feed({1}, 0);
    p.Feed({2}, 10);
    p.Feed({3}, 200);   // far beyond a 20 ms inter-byte time-out after byte 2
    uint8_t b[8] = {};
    size_t got = 0;
    // Byte 1 is ready at 0 ms, byte 2 at 10 ms; with no further byte for 20 ms the read ends near
    // 30 ms with two bytes, while byte 3 stays pending for the next read.
    EXPECT_EQ(p.Read(b, 8, &got, 20, 30000, nullptr), IoResult::Ok);
    const double ms = MsSince(t0);
    std::printf("fake read ended after %.3f ms (expected 30)\n", ms);
    EXPECT_EQ(got, 2u);
    EXPECT_GE(ms, 30.0);
    EXPECT_LT(ms, 10000.0);   // not at the total deadline
    EXPECT_EQ(p.Read(b, 8, &got, 20, 30000, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(b[0], 3);
    const auto calls = p.Calls();
    // Open and the two reads; each read record carries the bytes it returned in data.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].data, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(calls[2].data, (std::vector<uint8_t>{3}));
}

TEST(FakePort, ReadEndsAtTheCountOrTheTotalDeadline) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    p.Feed({1, 2, 3, 4, 5});
    uint8_t b[8] = {};
    size_t got = 0;
    // The five bytes are fed with no delay, so the read ends at its count of 3 and two stay
    // queued; Purge clears them before the second part.
    EXPECT_EQ(p.Read(b, 3, &got, 20, 1000, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(p.InQueue(), 2);
    p.Purge();
    // Bytes at 0, 20, 40 and 60 ms, then one 3 s later: the inter-byte
    // time-out never ends the read, its total deadline does, long before the
    // last byte however late the read begins on a busy machine.
    const int64_t t0 = NowNs();
    for (int i = 0; i < 4; ++i) p.Feed({static_cast<uint8_t>(i)}, 20 * i);
    p.Feed({4}, 3000);
    EXPECT_EQ(p.Read(b, 8, &got, 5000, 300, nullptr), IoResult::Ok);
    const double ms = MsSince(t0);
    std::printf("fake read with 300 ms total deadline took %.3f ms, %zu bytes\n", ms, got);
    EXPECT_EQ(got, 4u);
    EXPECT_GE(ms, 300.0);
    // Below the 3000 ms of the fifth byte, so four bytes and this bound show the total deadline
    // ended the read.
    EXPECT_LT(ms, 2900.0);
}

TEST(FakePort, FeedOrderIsKept) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    const int64_t t0 = NowNs();
    p.Feed({1}, kLaterMs);
    p.Feed({2}, 0);   // cannot overtake the byte fed before it
    const int queued = p.InQueue();
    // Only checked when measured in time, as with the delayed feed above.
    if (MsSince(t0) < kLaterMs) EXPECT_EQ(queued, 0);
    uint8_t b[2];
    size_t got = 0;
    // Byte 2 becomes ready together with byte 1 at 500 ms, so the 5 ms inter-byte time-out does
    // not split them.
    EXPECT_EQ(p.Read(b, 2, &got, 5, 30000, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 2);
}

TEST(FakePort, ScriptEchoesAndAnswersThroughOnWrite) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM3"));
    int writes = 0;
    // The callback runs inside Write and gets the port, so it can feed replies; writes is 1 as
    // soon as Write returns.
    p.SetOnWrite([&](FakePort& port, const std::vector<uint8_t>& bytes) {
        ++writes;
        port.Feed(bytes);                // echo
        port.Feed({0xC1, 0xEF, 0x8F}, 25); // answer after 25 ms
    });
    const uint8_t req[2] = {0x81, 0x00};
    const int64_t t0 = NowNs();
    ASSERT_EQ(p.Write(req, 2, 100), IoResult::Ok);
    EXPECT_EQ(writes, 1);
    uint8_t echo[2];
    size_t got = 0;
    // The echo has no delay and is read at its count of 2; the answer arrives 25 ms after the
    // write.
    EXPECT_EQ(p.Read(echo, 2, &got, 20, 100, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(echo[0], 0x81);
    uint8_t ans[8];
    EXPECT_EQ(p.Read(ans, 8, &got, 10, 200, nullptr), IoResult::Ok);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(ans[0], 0xC1);
    // t0 precedes Write, so at least 25 ms shows the answer's delay is counted from the write.
    EXPECT_GE(MsSince(t0), 25.0);
}

TEST(FakePort, SimulatedWriteFaults) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    int writes = 0;
    p.SetOnWrite([&](FakePort&, const std::vector<uint8_t>&) { ++writes; });
    const uint8_t b = 0x55;
    // A forced Failed returns at once, well under the 10 s time-out.
    p.SetWriteResult(IoResult::Failed);
    int64_t t0 = NowNs();
    EXPECT_EQ(p.Write(&b, 1, 10000), IoResult::Failed);
    EXPECT_LT(MsSince(t0), 5000.0) << "a failed write waited its time-out";
    p.SetWriteResult(IoResult::TimedOut);
    t0 = NowNs();
    // A forced TimedOut waits out the 40 ms time-out; neither forced result calls the write
    // callback.
    EXPECT_EQ(p.Write(&b, 1, 40), IoResult::TimedOut);
    const double ms = MsSince(t0);
    EXPECT_GE(ms, 40.0);
    EXPECT_LT(ms, 3000.0);
    EXPECT_EQ(writes, 0);
    p.SetWriteResult(IoResult::Ok);
    EXPECT_EQ(p.Write(&b, 1, 50), IoResult::Ok);
    EXPECT_EQ(writes, 1);
}

TEST(FakePort, OpenFailuresAndClosedPort) {
    FakePort p;
    const uint8_t b = 1;
    // A port never opened fails writes; AUTO and COM0 are refused as names.
    EXPECT_EQ(p.Write(&b, 1, 10), IoResult::Failed) << "write while closed";
    EXPECT_FALSE(p.Open("AUTO"));
    EXPECT_FALSE(p.Open("COM0"));
    // Forces a valid name to fail until cleared.
    p.SetOpenFails(true);
    EXPECT_FALSE(p.Open("COM1"));
    EXPECT_FALSE(p.IsOpen());
    p.SetOpenFails(false);
    EXPECT_TRUE(p.Open("COM1"));
    EXPECT_TRUE(p.IsOpen());
    // A fresh open starts at 9600 baud.
    EXPECT_EQ(p.Baud(), 9600);
    p.Close();
    EXPECT_FALSE(p.IsOpen());
    EXPECT_EQ(p.Write(&b, 1, 10), IoResult::Failed);
    EXPECT_FALSE(p.SetBaud(10400));
    uint8_t r;
    size_t got = 0;
    EXPECT_EQ(p.Read(&r, 1, &got, 10, 10, nullptr), IoResult::Failed);
    EXPECT_EQ(p.WaitReadable(10, nullptr), IoResult::Failed);
}

TEST(FakePort, PurgeDropsOnlyBytesThatArrived) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    const int64_t t0 = NowNs();
    p.Feed({1, 2});
    p.Feed({3}, kLaterMs);
    // Drops bytes 1 and 2, which are ready, but not byte 3, still pending.
    p.Purge();
    const int queued = p.InQueue();
    const bool inTime = MsSince(t0) < kLaterMs;
    uint8_t b[4];
    size_t got = 0;
    if (inTime) {
        EXPECT_EQ(queued, 0);
        // Byte 3 arrives at 500 ms and is the only byte left.
        EXPECT_EQ(p.Read(b, 4, &got, 5, 30000, nullptr), IoResult::Ok);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(b[0], 3);
    }
}

TEST(FakePort, AStopRequestBreaksWaits) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    StopToken stop;
    std::thread stopper([&] {
        SleepMs(20);
        stop.Request();
    });
    uint8_t b[2];
    size_t got = 0;
    const int64_t t0 = NowNs();
    // The stop comes after 20 ms and ends a read whose deadline is 30 s.
    EXPECT_EQ(p.Read(b, 2, &got, 10, 30000, &stop), IoResult::Stopped);
    stopper.join();
    EXPECT_LT(MsSince(t0), 10000.0);
    // The token stays requested until Reset, so this wait is stopped at once.
    EXPECT_EQ(p.WaitReadable(30000, &stop), IoResult::Stopped);
    // A write that the port never takes, too.
    stop.Reset();
    // The port never takes the write, so only the stop can end it before 30 s.
    p.SetWriteResult(IoResult::TimedOut);
    const int64_t t1 = NowNs();
    std::thread stopper2([&] {
        SleepMs(20);
        stop.Request();
    });
    EXPECT_EQ(p.Write(b, 1, 30000, &stop), IoResult::Stopped);
    stopper2.join();
    EXPECT_GE(MsSince(t1), 19.5);
    EXPECT_LT(MsSince(t1), 10000.0);
}

TEST(FakePort, AFeedFromAnotherThreadWakesAWaitingRead) {
    FakePort p;
    ASSERT_TRUE(p.Open("COM1"));
    // Taken before the peer starts: its byte cannot come earlier than 15 ms after.
    const int64_t t0 = NowNs();
    std::thread peer([&] {
        SleepMs(15);
        p.Feed({0x7E});
    });
    uint8_t b;
    size_t got = 0;
    // The read blocks until the peer's feed wakes it, at least 15 ms after t0; join comes after
    // measuring so it adds no time.
    EXPECT_EQ(p.Read(&b, 1, &got, 10, 30000, nullptr), IoResult::Ok);
    const double ms = MsSince(t0);
    peer.join();
    EXPECT_EQ(b, 0x7E);
    EXPECT_GE(ms, 15.0);
    EXPECT_LT(ms, 10000.0);
}
