// Command frames, hex conversions and the exchange primitives of the programmer protocol.
#include <gtest/gtest.h>

#include "brennwin/chipbuffer.h"
#include "brennwin/prgcom.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;
using Frame = std::array<std::uint8_t, 10>;

namespace {

// Each case names the rule under test, changes only the fields that rule needs on top of the
// baseline state, and gives the whole ten-byte frame expected. The last byte is the low byte of
// the sum of bytes 1 to 8: 0x01 + 0x40 + 0x07 + 0xFF = 0x147 gives 0x47.
struct FrameCase {
    const char* what;
    std::function<void(ProgrammerState&)> set;
    Frame expected;
};

// This is the baseline every frame case starts from, so a field left untouched by a case keeps the
// value set here.
ProgrammerState Eprom27C256()
{
    ProgrammerState st;
    st.ChipClass = 0;
    st.Algorithm = 0;
    st.VppCode = 0;
    st.PulseCode = 1;
    st.VccCode = 1;
    st.DataWidth = 8;
    return st;
}

}  // namespace

TEST(CommandFrame, BytesFollowTheClassRules)
{
    const std::vector<FrameCase> cases = {
        {"EPROM read of the first block",
         [](ProgrammerState& s) { s.Operation = OpRead; s.TransferStart = 0; s.TransferEnd = 0x7FF; },
         {7, 0x01, 0x40, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0x47}},
        {"EPROM programming carries Vcc bit 0 in bit 7",
         [](ProgrammerState& s) { s.Operation = OpProgram; s.TransferStart = 0x10800; s.TransferEnd = 0x10FFF; },
         {7, 0x82, 0x40, 0x01, 0x08, 0x00, 0x01, 0x0F, 0xFF, 0xDA}},
        {"3.3 V chip adds 0x40 to the header",
         [](ProgrammerState& s) { s.Operation = OpRead; s.LowVoltage = 1; s.TransferEnd = 0xFF; },
         {7, 0x41, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x80}},
        {"speed command carries the speed index in byte 3",
         [](ProgrammerState& s) { s.Operation = OpSetSpeed; s.SpeedIndex = 2; },
         {7, 0x04, 0x40, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
        {"serial EEPROM: Vcc, algorithm, Vpp and pulse codes",
         [](ProgrammerState& s) {
             s.ChipClass = 4; s.Algorithm = 21; s.VppCode = 0; s.PulseCode = 2; s.VccCode = 0;
             s.Operation = OpRead; s.TransferEnd = 0xFF;
         },
         {7, 0x31, 0x15, 0x02, 0x00, 0x00, 0x02, 0x00, 0xFF, 0x49}},
        {"AVR lock bits: 0xAC and the argument byte",
         [](ProgrammerState& s) {
             s.ChipClass = 6; s.Algorithm = 41; s.Operation = OpLockBits; s.AvrArgByte = 0xE0;
             s.TransferStart = s.TransferEnd = 0xC000;
         },
         {7, 0x33, 0xE9, 0xAC, 0xC0, 0x00, 0xE0, 0xC0, 0x00, 0x28}},
        {"MCS-51 lock bit 2 with adapter 5",
         [](ProgrammerState& s) {
             s.ChipClass = 1; s.Algorithm = 10; s.PulseCode = 2; s.VccCode = 0; s.AdapterCode = 5;
             s.Operation = OpLockBits; s.LockBitSelect = 2;
         },
         {7, 0x03, 0x8A, 0x22, 0x00, 0x00, 0x20, 0x00, 0x00, 0xCF}},
        {"DataFlash pages of 264 bytes",
         [](ProgrammerState& s) {
             s.ChipClass = 2; s.Algorithm = 57; s.PulseCode = 3; s.VppCode = 0; s.AlgOption3 = 0;
             // Start 264 * 3 + 10 = 802 is page 3, offset 10. The expected bytes 3 to 5 carry it
             // as 0x00060A, that is 3 * 512 + 10.
             s.Operation = OpRead; s.TransferStart = 264 * 3 + 10; s.TransferEnd = 264 * 3 + 10 + 263;
         },
         {7, 0x01, 0xF9, 0x00, 0x06, 0x0A, 0x02, 0x01, 0x08, 0x15}},
    };
    for (const auto& c : cases) {
        ProgrammerState st = Eprom27C256();
        c.set(st);
        // The frames are compared whole, so a wrong checksum fails a case as surely as a wrong
        // field does. The label says which case failed.
        EXPECT_EQ(BuildCommandFrame(st), c.expected) << c.what;
    }
}

// BuildCommandFrame writes back into the state it is given. This test checks both that stored Vpp
// code and the header bits under mask 0x30.
TEST(CommandFrame, VppCodeThreeOfMemoryChipsBecomesZeroInTheState)
{
    ProgrammerState st = Eprom27C256();
    st.ChipClass = 2;
    st.VppCode = 3;
    st.Operation = OpErase;
    const Frame f = BuildCommandFrame(st);
    EXPECT_EQ(st.VppCode, 0);
    EXPECT_EQ(f[1] & 0x30, 0x00);
}

TEST(HexText, HexStrAndHexVal)
{
    // HexStr keeps only the lowest digits and pads with zeros: 0x1234 with two digits gives "34",
    // and 0xABC with six gives "000ABC".
    EXPECT_EQ(HexStr(0x1234, 2), "34");
    EXPECT_EQ(HexStr(0xABC, 6), "000ABC");
    struct Case { const char* text; int value; int error; };
    // "1g" keeps the value read before the bad character (0x1) and reports error 1. An empty text
    // gives 0 with no error. "1234567" reads six digits only, giving 0x123456 without an error.
    for (const Case& c : {Case{"abc", 0xABC, 0}, Case{"1g", 0x1, 1}, Case{"", 0, 0}, Case{"FFFFFF", 0xFFFFFF, 0},
                          Case{"1234567", 0x123456, 0}}) {
        // Both outputs start at -1, so every case proves that HexVal writes the value and the
        // error.
        int v = -1, e = -1;
        HexVal(c.text, v, e);
        EXPECT_EQ(e, c.error) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

namespace {

// The serial factory is replaced before ComReopen, so the link opens a ScriptPort. The rig keeps
// only a raw pointer to that port. The destructor clears the factory so later tests get the
// default one.
struct LinkRig {
    ProgrammerState st;
    ChipBuffer buf;
    // This member is declared after st and buf, so both exist before the link is constructed from
    // them.
    ProgrammerLink link{st, buf};
    brenntest::ScriptPort* port = nullptr;

    LinkRig()
    {
        plat::SetSerialFactory([this]() {
            auto p = std::make_unique<brenntest::ScriptPort>();
            port = p.get();
            return p;
        });
        link.ComReopen();
    }
    ~LinkRig() { plat::SetSerialFactory({}); }
};

}  // namespace

// Offset 2040 plus 16 bytes crosses the end of block 0: eight bytes come from block 0 and eight
// from the start of block 1. The length byte is the count minus one (15). The single sum covers
// the sixteen data bytes only, not the length byte.
TEST(Exchange, DataBlockRunsOnIntoTheNextBufferBlockWithOneSum)
{
    LinkRig r;
    ASSERT_EQ(r.st.PortFailed, 0);
    r.buf.ClearBlocks();
    std::uint8_t* b0 = r.buf.AppendBlock();
    std::uint8_t* b1 = r.buf.AppendBlock();
    for (int i = 0; i < 8; ++i) {
        b0[2040 + i] = static_cast<std::uint8_t>(i + 1);
        b1[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    r.port->answers = {0x55};
    EXPECT_EQ(r.link.WriteBlock(0, 2040, 16), 0);
    std::vector<std::uint8_t> want = {15, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i < want.size(); ++i) sum = static_cast<std::uint8_t>(sum + want[i]);
    want.push_back(sum);
    EXPECT_EQ(r.port->written, want);
}

// 256 bytes give a length byte of 0xFF, then 256 data bytes and a sum: 258 bytes in all.
TEST(Exchange, BlockOf256BytesSendsLengthByteFF)
{
    LinkRig r;
    r.port->answers = {0x55};
    EXPECT_EQ(r.link.WriteBlock(0, 0, 256), 0);
    ASSERT_EQ(r.port->written.size(), 258u);
    EXPECT_EQ(r.port->written[0], 0xFF);
}

// No port was opened and PortFailed is set, so ExecCommand returns 1.
TEST(Exchange, FailedPortSendsNothing)
{
    ProgrammerState st;
    ChipBuffer buf;
    ProgrammerLink link(st, buf);
    st.PortFailed = 1;
    EXPECT_EQ(link.ExecCommand(), 1);
}

// No answer is scripted. The ten-byte frame goes out twice (20 bytes) and the call returns 2.
TEST(Exchange, CommandIsSentTwiceWithoutAcknowledgement)
{
    LinkRig r;
    EXPECT_EQ(r.link.ExecCommand(), 2);
    EXPECT_EQ(r.port->written.size(), 20u);
}

// Length byte 199 announces 200 bytes. The sum of 0 to 199 is 19900, and its low byte closes the
// reply. A good sum is answered with 0x55.
TEST(Exchange, LongReplyIsBoundedByItsDestination)
{
    LinkRig r;
    // A reply of 200 bytes to a 7-byte reply buffer: all read, seven kept, length told.
    r.port->answers.push_back(199);
    std::uint8_t sum = 0;
    for (int i = 0; i < 200; ++i) {
        r.port->answers.push_back(static_cast<std::uint8_t>(i));
        sum = static_cast<std::uint8_t>(sum + i);
    }
    r.port->answers.push_back(sum);
    EXPECT_EQ(r.link.ReadReplyRetry(2), 0);
    EXPECT_EQ(r.st.ReplyLength, 200);
    EXPECT_EQ(r.st.ReplyBuffer[6], 6);
    EXPECT_TRUE(r.port->answers.empty());
    EXPECT_EQ(r.port->written.back(), 0x55);
}

// Algorithm 19 reads two bytes per address, so addresses 0 to 2047 bring 4096 bytes.
TEST(Exchange, WordWideDataNeverOverflowsTheBlock)
{
    LinkRig r;
    // Word-wide algorithm with a byte-wide type: 2048 addresses would be 4096 bytes.
    r.st.Algorithm = 19;
    r.st.DataWidth = 8;
    r.st.TransferStart = 0;
    r.st.TransferEnd = 2047;
    std::uint8_t sum = 0;
    for (int i = 0; i < 4096; ++i) {
        r.port->answers.push_back(static_cast<std::uint8_t>(i * 7));
        sum = static_cast<std::uint8_t>(sum + i * 7);
    }
    r.port->answers.push_back(sum);
    EXPECT_EQ(r.link.ReadData(-1), 0);
    EXPECT_EQ(r.buf.BlockData(-1)[2047], static_cast<std::uint8_t>(2047 * 7));
    EXPECT_EQ(r.buf.BlockData(-2)[0], 0xFF);  // the next block in memory is untouched
}

// Bytes 1 to 4 sum to 10 but the sum byte sent is 0. ReadData reports ResBadSum and the host
// answers 0x01.
TEST(Exchange, BadSumOfBulkReadIsAnsweredAndReported)
{
    LinkRig r;
    r.st.TransferStart = 0;
    r.st.TransferEnd = 3;
    r.port->answers = {1, 2, 3, 4, 0x00};
    EXPECT_EQ(r.link.ReadData(-1), ResBadSum);
    EXPECT_EQ(r.port->written.back(), 0x01);
}

// The indices are not in rate order: index 3 gives 460800 and index 4 gives 230400. Index 8 also
// gives 460800.
TEST(Speed, IndexToBaud)
{
    EXPECT_EQ(SpeedBaud(0), 9600);
    EXPECT_EQ(SpeedBaud(1), 57600);
    EXPECT_EQ(SpeedBaud(2), 115200);
    EXPECT_EQ(SpeedBaud(4), 230400);
    EXPECT_EQ(SpeedBaud(3), 460800);
    EXPECT_EQ(SpeedBaud(8), 460800);
}
