// The termios port on a pseudo-terminal: the port opens the slave through a
// COM name (COM4 in a private port folder), the test plays the device on the
// master side. A time the port must wait is asserted from a moment before the
// call; a time it must not wait is made long, so that a busy machine, however
// late it runs the test, stays far below it.
#include <gtest/gtest.h>

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/serial/serial.h"
#include "platform/serial/tty_ioctl.h"
#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "serial_test_util.h"

using namespace plat;
using plat::testutil::Pty;
using plat::testutil::ScopedEnv;
using plat::testutil::TempDir;

namespace {

class TtyPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        ASSERT_FALSE(folder_.path().empty());
        ASSERT_TRUE(folder_.Link("COM4", pty_.Device()));
        env_.emplace("COMPORT_DIR", folder_.path());
        port_ = MakeTtyPort();
        ASSERT_TRUE(port_->Open("COM4"));
    }
    void TearDown() override {
        if (port_) port_->Close();
    }

    // Writes bytes on the master after delayMs (on a helper thread).
    std::thread SendLater(std::vector<uint8_t> bytes, int delayMs) {
        return std::thread([this, bytes, delayMs] {
            SleepMs(delayMs);
            pty_.Write(bytes);
        });
    }

    Pty pty_;
    TempDir folder_;
    std::optional<ScopedEnv> env_;
    std::unique_ptr<SerialPort> port_;
};

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

}  // namespace

TEST_F(TtyPortTest, OpensThroughTheComNameInRaw8N1WithoutFlowControl) {
    EXPECT_TRUE(port_->IsOpen());
    EXPECT_EQ(ComDevicePath("com4"), folder_.path() + "/COM4");
    // The master reads the slave's settings.
    termios t{};
    ASSERT_EQ(tcgetattr(pty_.master(), &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    EXPECT_EQ(port_->Baud(), 9600);
    EXPECT_EQ(TtyReadBaud(pty_.master()), 9600);
}

TEST_F(TtyPortTest, OpenOfCom4InAnyCase) {
    port_->Close();
    EXPECT_FALSE(port_->IsOpen());
    EXPECT_TRUE(port_->Open("com4"));
    EXPECT_TRUE(port_->IsOpen());
}

TEST_F(TtyPortTest, SetsAnyBaudRateIncluding10400And200) {
    ASSERT_TRUE(port_->SetBaud(10400));
    EXPECT_EQ(port_->Baud(), 10400);
    EXPECT_EQ(TtyReadBaud(pty_.master()), 10400);
    ASSERT_TRUE(port_->SetBaud(200));
    EXPECT_EQ(port_->Baud(), 200);
    EXPECT_EQ(TtyReadBaud(pty_.master()), 200);
    ASSERT_TRUE(port_->SetBaud(115200));
    EXPECT_EQ(TtyReadBaud(pty_.master()), 115200);
    EXPECT_FALSE(port_->SetBaud(0));
    EXPECT_EQ(port_->Baud(), 115200);
    // Still raw after the termios2 calls.
    termios t{};
    ASSERT_EQ(tcgetattr(pty_.master(), &t), 0);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
}

TEST_F(TtyPortTest, WritesAndReadsEveryByteValueUnchanged) {
    const auto all = AllByteValues();
    ASSERT_EQ(port_->Write(all.data(), all.size(), 1000), IoResult::Ok);
    EXPECT_EQ(pty_.Read(all.size(), 20000), all);

    ASSERT_TRUE(pty_.Write(all));
    std::vector<uint8_t> in(300);
    size_t got = 0;
    EXPECT_EQ(port_->Read(in.data(), all.size(), &got, 100, 20000), IoResult::Ok);
    in.resize(got);
    EXPECT_EQ(in, all);
}

TEST_F(TtyPortTest, ReadEndsWhenTheCountArrived) {
    ASSERT_TRUE(pty_.Write({1, 2, 3, 4, 5, 6}));
    uint8_t buf[4] = {};
    size_t got = 0;
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Read(buf, 4, &got, 5000, 20000), IoResult::Ok);
    EXPECT_LT((NowNs() - t0) / 1e6, 2500.0) << "waited for a byte after the count";
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buf[3], 4);
    EXPECT_EQ(port_->InQueue(), 2);
}

TEST_F(TtyPortTest, ReadEndsAfterTheInterByteTimeOut) {
    // The later bytes come once the read has returned (or after 10 s, when
    // it waited for them): far beyond the inter-byte time-out either way.
    Event readReturned;
    std::thread late([&] {
        readReturned.Wait(10000);
        pty_.Write({0x10, 0x11});
    });
    ASSERT_TRUE(pty_.Write({0xA1, 0xA2, 0xA3}));
    uint8_t buf[16] = {};
    size_t got = 0;
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Read(buf, sizeof buf, &got, 20, 20000), IoResult::Ok);
    const double ms = (NowNs() - t0) / 1e6;
    readReturned.Set();
    std::printf("read with 20 ms inter-byte time-out took %.2f ms\n", ms);
    EXPECT_EQ(got, 3u);
    EXPECT_GE(ms, 19.5);
    EXPECT_LT(ms, 5000.0);
    // The later bytes come with the next read.
    EXPECT_EQ(port_->Read(buf, sizeof buf, &got, 20, 20000), IoResult::Ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 0x10);
    late.join();
}

TEST_F(TtyPortTest, ReadEndsAtTheTotalDeadlineWhileBytesKeepComing) {
    // A byte every 10 ms for as long as the read lasts (at most 20 s): the
    // inter-byte time-out of 5 s never ends it, the total deadline does.
    std::atomic<bool> run{true};
    std::thread trickle([&] {
        const int64_t t0 = NowNs();
        for (int i = 0; run && i < 2000; ++i) {
            SleepUntilNs(t0 + static_cast<int64_t>(i) * 10000000);
            pty_.Write({static_cast<uint8_t>(i)});
        }
    });
    uint8_t buf[4096] = {};
    size_t got = 0;
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Read(buf, sizeof buf, &got, 5000, 300), IoResult::Ok);
    const double ms = (NowNs() - t0) / 1e6;
    std::printf("read with 300 ms total deadline took %.2f ms, %zu bytes\n", ms, got);
    run = false;
    trickle.join();
    EXPECT_GE(ms, 299.5);
    EXPECT_LT(ms, 4000.0);
    EXPECT_GE(got, 2u);
}

TEST_F(TtyPortTest, ReadWithoutBytesTimesOutAtTheTotalDeadline) {
    uint8_t buf[4];
    size_t got = 7;
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Read(buf, 4, &got, 10, 40), IoResult::TimedOut);
    const double ms = (NowNs() - t0) / 1e6;
    EXPECT_EQ(got, 0u);
    EXPECT_GE(ms, 39.5);
    EXPECT_LT(ms, 2000.0);
}

TEST_F(TtyPortTest, AStopRequestBreaksReadAndWaitReadable) {
    StopToken stop;
    std::thread stopper([&] {
        SleepMs(30);
        stop.Request();
    });
    uint8_t buf[4];
    size_t got = 0;
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Read(buf, 4, &got, 20, 30000, &stop), IoResult::Stopped);
    const double ms = (NowNs() - t0) / 1e6;
    stopper.join();
    std::printf("read stopped after %.2f ms (stop at 30 ms)\n", ms);
    EXPECT_LT(ms, 10000.0);
    EXPECT_EQ(port_->WaitReadable(30000, &stop), IoResult::Stopped);
    stop.Reset();
    EXPECT_EQ(port_->WaitReadable(5, &stop), IoResult::TimedOut);
}

TEST_F(TtyPortTest, WaitReadableWaitsForTheFirstByte) {
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->WaitReadable(30), IoResult::TimedOut);
    EXPECT_GE(NowNs() - t0, 29500000);
    // Taken before the sender starts: the byte cannot come earlier than 20 ms after.
    const int64_t t1 = NowNs();
    std::thread late = SendLater({0x42}, 20);
    StopToken stop;
    EXPECT_EQ(port_->WaitReadable(30000, &stop), IoResult::Ok);
    const double ms = (NowNs() - t1) / 1e6;
    late.join();
    EXPECT_GE(ms, 19.5);
    EXPECT_LT(ms, 10000.0);
    EXPECT_EQ(port_->InQueue(), 1);
}

TEST_F(TtyPortTest, InQueueAndPurge) {
    EXPECT_EQ(port_->InQueue(), 0);
    ASSERT_TRUE(pty_.Write({1, 2, 3, 4, 5, 6, 7}));
    const int64_t end = NowMs() + 10000;
    while (port_->InQueue() < 7 && NowMs() < end) SleepMs(1);
    EXPECT_EQ(port_->InQueue(), 7);
    port_->Purge();
    EXPECT_EQ(port_->InQueue(), 0);
    uint8_t b;
    size_t got = 0;
    EXPECT_EQ(port_->Read(&b, 1, &got, 10, 20), IoResult::TimedOut);
}

TEST_F(TtyPortTest, PurgingTheInputAndOpeningAgainDropNothingWritten) {
    // The device has not taken the bytes yet (nobody reads the master), as a device behind a
    // USB adapter may not have when the drain returns. A purge of the input before the next
    // command, and closing and opening the port again, drop only what came in.
    ASSERT_TRUE(pty_.Write({0xA1, 0xA2}));
    const int64_t end = NowMs() + 10000;
    while (port_->InQueue() < 2 && NowMs() < end) SleepMs(1);
    ASSERT_EQ(port_->InQueue(), 2);
    const uint8_t b[3] = {0x55, 0x07, 0x20};
    ASSERT_EQ(port_->Write(b, 1, 100), IoResult::Ok);
    port_->Drain();
    port_->PurgeInput();
    EXPECT_EQ(port_->InQueue(), 0);
    ASSERT_EQ(port_->Write(b + 1, 2, 100), IoResult::Ok);
    port_->Close();
    ASSERT_TRUE(pty_.Write({0xA3}));
    ASSERT_TRUE(port_->Open("COM4"));
    EXPECT_EQ(port_->InQueue(), 0);
    EXPECT_EQ(pty_.Read(3, 20000), (std::vector<uint8_t>{0x55, 0x07, 0x20}));
}

TEST_F(TtyPortTest, BreakDtrRtsAndDrainAreHarmlessOnAPty) {
    EXPECT_TRUE(port_->SetBreak(true));
    EXPECT_TRUE(port_->SetBreak(false));
    port_->SetDtr(true);
    port_->SetDtr(false);
    port_->SetRts(true);
    port_->SetRts(false);
    const uint8_t b[2] = {0x81, 0x82};
    ASSERT_EQ(port_->Write(b, 2, 100), IoResult::Ok);
    port_->Drain();
    EXPECT_EQ(pty_.Read(2, 20000), (std::vector<uint8_t>{0x81, 0x82}));
    EXPECT_TRUE(port_->IsOpen());
}

TEST_F(TtyPortTest, AWriteThatCannotGoOutTimesOut) {
    // Nobody reads the master: the pty buffers fill and the write stalls.
    std::vector<uint8_t> big(1 << 20, 0x55);
    const int64_t t0 = NowNs();
    EXPECT_EQ(port_->Write(big.data(), big.size(), 50), IoResult::TimedOut);
    const double ms = (NowNs() - t0) / 1e6;
    EXPECT_GE(ms, 49.5);
    EXPECT_LT(ms, 5000.0);
}

TEST_F(TtyPortTest, AStopRequestBreaksAStalledWrite) {
    std::vector<uint8_t> big(1 << 20, 0x55);   // nobody reads the master
    StopToken stop;
    const int64_t t0 = NowNs();
    std::thread stopper([&] {
        SleepMs(30);
        stop.Request();
    });
    EXPECT_EQ(port_->Write(big.data(), big.size(), 30000, &stop), IoResult::Stopped);
    const double ms = (NowNs() - t0) / 1e6;
    stopper.join();
    EXPECT_GE(ms, 29.5);
    EXPECT_LT(ms, 10000.0);
}

// The adapter is unplugged (here: the far end of the pseudo-terminal closes):
// waits, reads and writes fail at once instead of reporting a readable port
// that never gives a byte.
TEST_F(TtyPortTest, AHungUpDeviceFailsAtOnce) {
    ASSERT_TRUE(pty_.Write({0x11}));   // taken before the hang-up
    const int64_t end = NowMs() + 10000;
    while (port_->InQueue() < 1 && NowMs() < end) SleepMs(1);
    uint8_t buf[4];
    size_t got = 0;
    ASSERT_EQ(port_->Read(buf, 1, &got, 10, 100), IoResult::Ok);
    pty_.HangUp();
    StopToken stop;
    struct Step {
        const char* name;
        std::function<IoResult()> call;
    } steps[] = {
        {"wait", [&] { return port_->WaitReadable(30000, &stop); }},
        {"wait without a stop token", [&] { return port_->WaitReadable(30000); }},
        {"read", [&] { return port_->Read(buf, 4, &got, 20, 30000, &stop); }},
        {"read without a stop token", [&] { return port_->Read(buf, 4, &got, 20, 30000); }},
        {"write", [&] { return port_->Write(buf, 1, 30000, &stop); }},
    };
    for (const Step& s : steps) {
        const int64_t t0 = NowNs();
        EXPECT_EQ(s.call(), IoResult::Failed) << s.name;
        EXPECT_LT((NowNs() - t0) / 1e6, 10000.0) << s.name;
    }
    EXPECT_EQ(got, 0u);
}

TEST_F(TtyPortTest, AClosedPortFails) {
    port_->Close();
    EXPECT_FALSE(port_->IsOpen());
    uint8_t b = 1;
    size_t got = 5;
    EXPECT_EQ(port_->Write(&b, 1, 10), IoResult::Failed);
    EXPECT_EQ(port_->Read(&b, 1, &got, 10, 10), IoResult::Failed);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port_->WaitReadable(10), IoResult::Failed);
    port_->Close();   // twice is fine
}

TEST_F(TtyPortTest, OpensExclusively) {
    if (geteuid() == 0) GTEST_SKIP() << "root bypasses TIOCEXCL";
    auto second = MakeTtyPort();
    EXPECT_FALSE(second->Open("COM4"));
    port_->Close();
    EXPECT_TRUE(second->Open("COM4")) << "closing releases the port";
}

TEST_F(TtyPortTest, ReopenAfterCloseWorks) {
    port_->Close();
    auto again = MakeTtyPort();
    ASSERT_TRUE(again->Open("COM4"));
    ASSERT_TRUE(again->SetBaud(10400));
    const uint8_t b = 0x33;
    ASSERT_EQ(again->Write(&b, 1, 100), IoResult::Ok);
    EXPECT_EQ(pty_.Read(1, 20000), std::vector<uint8_t>{0x33});
}
