// BIN and Intel HEX files: round trips, files of standard tools, rejected files.
#include <gtest/gtest.h>

#include <cstdlib>

#include "brennwin/chipbuffer.h"
#include "brennwin/hexfile.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;
using brenntest::ReadFile;
using brenntest::WriteFile;

namespace {

// Reads the first n bytes one by one through At, so a test can compare buffer contents with a
// plain byte vector.
std::vector<std::uint8_t> BufferBytes(const ChipBuffer& b, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = b.At(static_cast<std::int64_t>(i));
    return v;
}

// Turns bytes into a std::string so they compare directly with what ReadFile returns.
std::string Str(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Discards the command's output and returns std::system's status, which is 0 only when the command
// ran and succeeded, so these tests need srec_cat and objcopy on the path.
int Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

}  // namespace

class ImageSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ImageSizes, BinAndHexRoundTripsAndStandardTools)
{
    brenntest::TempDir dir;
    const std::size_t n = GetParam();
    // The size doubles as the random seed, so each size gets its own repeatable data.
    const auto data = brenntest::RandomBytes(n, static_cast<unsigned>(n));
    ChipBuffer buf;
    ImageToBuffer(data, buf);
    EXPECT_EQ(buf.UsedLength, static_cast<std::int32_t>(n));

    // BIN: the same bytes back.
    ASSERT_EQ(WriteBinFile(dir.File("a.bin"), buf, {}), FileStatus::Ok);
    // The BIN file holds exactly the used bytes, with no padding to a block boundary.
    EXPECT_EQ(ReadFile(dir.File("a.bin")), Str(data));
    LoadResult bin = ReadBinImage(dir.File("a.bin"), 0);
    ASSERT_EQ(bin.Status, FileStatus::Ok);
    EXPECT_EQ(bin.Image, data);

    // HEX written by us: whole blocks, read back by us and by srec_cat to the same bytes.
    ASSERT_EQ(WriteHexFile(dir.File("a.hex"), buf, {}), FileStatus::Ok);
    LoadResult hex = ReadHexImage(dir.File("a.hex"));
    ASSERT_EQ(hex.Status, FileStatus::Ok) << hex.Line;
    std::vector<std::uint8_t> whole = data;
    // HEX output covers whole 2048-byte blocks and the unused tail reads back as 0xFF; for 1024
    // bytes, (1024 + 2047) / 2048 * 2048 = 2048, so 1024 bytes of 0xFF follow the data, while
    // 65536 and 1048576 need no padding.
    whole.resize((n + 2047) / 2048 * 2048, 0xFF);
    EXPECT_EQ(hex.Image, whole);
    ASSERT_EQ(Shell("srec_cat " + dir.File("a.hex") + " -intel -o " + dir.File("s.bin") + " -binary"), 0);
    EXPECT_EQ(ReadFile(dir.File("s.bin")), Str(whole));
    ASSERT_EQ(Shell("objcopy -I ihex -O binary " + dir.File("a.hex") + " " + dir.File("o.bin")), 0);
    EXPECT_EQ(ReadFile(dir.File("o.bin")), Str(whole));

    // HEX made by the standard tools loads to the same bytes.
    ASSERT_EQ(Shell("objcopy -I binary -O ihex " + dir.File("a.bin") + " " + dir.File("o.hex")), 0);
    LoadResult fromObjcopy = ReadHexImage(dir.File("o.hex"));
    ASSERT_EQ(fromObjcopy.Status, FileStatus::Ok) << fromObjcopy.Line;
    EXPECT_EQ(fromObjcopy.Image, data);
    ASSERT_EQ(Shell("srec_cat " + dir.File("a.bin") + " -binary -o " + dir.File("s.hex") + " -intel"), 0);
    LoadResult fromSrec = ReadHexImage(dir.File("s.hex"));
    ASSERT_EQ(fromSrec.Status, FileStatus::Ok) << fromSrec.Line;
    EXPECT_EQ(fromSrec.Image, data);
}

// 1024 bytes fill part of one block, 65536 fills exactly the first 64 KB address window, and
// 1048576 needs extended address records.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageSizes, ::testing::Values(std::size_t{1024}, std::size_t{65536}, std::size_t{1048576}));

TEST(HexFile, SmallBufferIsWrittenAsBefore)
{
    ChipBuffer buf;
    std::vector<std::uint8_t> d(16);
    for (int i = 0; i < 16; ++i) d[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    ImageToBuffer(d, buf);
    const std::string t = HexText(buf, {});
    // The checksum 0x78 follows from the byte sum 0x10 + 0 + 0 + 0 + (0 + 1 + ... + 15 = 0x78) =
    // 0x88, whose two's complement is 0x100 - 0x88 = 0x78.
    EXPECT_EQ(t.substr(0, 45), ":10000000000102030405060708090A0B0C0D0E0F78\r\n");
    EXPECT_EQ(t.find(":02000004"), std::string::npos);  // no extended records below 64 KB
    // 2048 bytes make 128 records of 16 bytes, each 43 characters plus CRLF, and the end record
    // adds 13 characters.
    EXPECT_EQ(t.size(), 128u * 45 + 13);
    EXPECT_EQ(t.substr(t.size() - 13), ":00000001FF\r\n");
}

TEST(HexFile, SegmentsAndOrigin)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;  // position, value
        std::size_t size;
    };
    // The image starts at the origin; in the second case segment 0x1100 is 0x100 paragraphs above
    // 0x1000, which puts 0x22 at 0x100 * 16 = 0x1000.
    const std::vector<Case> cases = {
        {"data from 0100 without segment: 256 bytes of 0xFF before",
         ":0101000055A9\r\n:00000001FF\r\n", {{0, 0xFF}, {0x100, 0x55}}, 0x101},
        {"first segment 1000 is the origin, a later 1100 lies at 0x1000",
         ":020000021000EC\r\n:0100000011EE\r\n:020000021100EB\r\n:0100000022DD\r\n", {{0, 0x11}, {0x1000, 0x22}}, 0x1001},
        {"a first segment of 0000 counts as the origin",
         ":020000020000FC\r\n:0100000011EE\r\n:020000021000EC\r\n:0100000022DD\r\n", {{0, 0x11}, {0x10000, 0x22}}, 0x10001},
        {"linear address records",
         ":0100000011EE\r\n:020000040001F9\r\n:0100100022CD\r\n", {{0, 0x11}, {0x10010, 0x22}}, 0x10011},
        {"an end record in the middle does not stop the loading",
         ":0100000011EE\r\n:00000001FF\r\n:0100010022DC\r\n", {{1, 0x22}}, 2},
        {"a file without data records gives one byte",
         ":00000001FF\r\n", {{0, 0xFF}}, 1},
    };
    for (const auto& c : cases) {
        const LoadResult r = ParseHexImage(c.text);
        ASSERT_EQ(r.Status, FileStatus::Ok) << c.what << " line " << r.Line;
        EXPECT_EQ(r.Image.size(), c.size) << c.what;
        for (const auto& [pos, v] : c.bytes) EXPECT_EQ(r.Image.at(pos), v) << c.what << " at " << pos;
    }
}

TEST(HexFile, RejectedRecordsNameTheirLine)
{
    struct Case { const char* what; std::string text; int line; };
    const std::vector<Case> cases = {
        {"line without colon", ":0100000011EE\r\nxyz\r\n", 2},
        {"empty line", ":0100000011EE\r\n\r\n:00000001FF\r\n", 2},
        {"wrong checksum", ":0100000011EF\r\n", 1},
        {"length does not match", ":020000001122\r\n", 1},
        {"bad hex digit", ":01000000G1EE\r\n", 1},
        {"record past the 64 KB window", ":02FFFF001122CD\r\n", 1},
        {"segment below the origin", ":020000021000EC\r\n:020000020100FB\r\n:0100000011EE\r\n", 2},
        {"linear segment below the origin", ":02000004FFFFFC\r\n:0100000011EE\r\n:02000004FFFEFD\r\n", 3},
        {"position beyond the image limit", ":020000040000FA\r\n:020000040400F6\r\n:0100000011EE\r\n", 3},
    };
    for (const auto& c : cases) {
        const LoadResult r = ParseHexImage(c.text);
        EXPECT_EQ(r.Status, FileStatus::BadFormat) << c.what;
        EXPECT_EQ(r.Line, c.line) << c.what;
    }
}

TEST(BinFile, OffsetsAndEmptyFiles)
{
    brenntest::TempDir dir;
    const auto data = brenntest::RandomBytes(0x300, 7);
    WriteFile(dir.File("b.bin"), Str(data));
    // An offset of 0x100 skips that many file bytes, so 0x300 bytes give a 0x200-byte image that
    // begins with data[0x100].
    LoadResult r = ReadBinImage(dir.File("b.bin"), 0x100);
    ASSERT_EQ(r.Status, FileStatus::Ok);
    EXPECT_EQ(r.Image.size(), 0x200u);
    EXPECT_EQ(r.Image[0], data[0x100]);
    // An offset equal to the file size leaves nothing and counts as Empty, the same as a
    // zero-length file.
    EXPECT_EQ(ReadBinImage(dir.File("b.bin"), 0x300).Status, FileStatus::Empty);
    WriteFile(dir.File("empty.bin"), "");
    EXPECT_EQ(ReadBinImage(dir.File("empty.bin"), 0).Status, FileStatus::Empty);
    EXPECT_EQ(ReadBinImage(dir.File("none.bin"), 0).Status, FileStatus::NotFound);
    ChipBuffer buf;
    ImageToBuffer({}, buf);
    EXPECT_EQ(buf.UsedLength, 0);
    // Even an empty image keeps one block in the buffer.
    EXPECT_EQ(buf.BlockCount(), 1);
}

TEST(BinFile, FiveThousandBytes)
{
    brenntest::TempDir dir;
    const auto data = brenntest::RandomBytes(5000, 3);
    ChipBuffer buf;
    ImageToBuffer(data, buf);
    // 5000 bytes need three 2048-byte blocks, and the last holds 5000 - 2 * 2048 = 904 bytes.
    EXPECT_EQ(buf.BlockCount(), 3);
    EXPECT_EQ(buf.LastBlockFill, 904);
    ASSERT_EQ(WriteBinFile(dir.File("c.bin"), buf, {}), FileStatus::Ok);
    EXPECT_EQ(ReadFile(dir.File("c.bin")), Str(data));
    const std::string hex = HexText(buf, {});
    // HEX pads to whole blocks, so 3 * 2048 / 16 = 384 data records plus the end record give 385
    // lines, while the BIN file keeps exactly 5000 bytes.
    EXPECT_EQ(std::count(hex.begin(), hex.end(), '\n'), 385);
}

TEST(BinFile, SixteenBitChipsAreStoredLowByteFirst)
{
    brenntest::TempDir dir;
    ChipBuffer buf;
    ImageToBuffer({0x12, 0x34, 0x56, 0x78}, buf);
    SaveOptions o;
    o.SwapWords = true;
    // SwapWords exchanges each byte pair only in the written file.
    ASSERT_EQ(WriteBinFile(dir.File("w.bin"), buf, o), FileStatus::Ok);
    EXPECT_EQ(ReadFile(dir.File("w.bin")), std::string("\x34\x12\x78\x56", 4));
    EXPECT_EQ(BufferBytes(buf, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));  // buffer keeps its order
}

TEST(ChipBufferTest, ViewEndChecksumAndSwap)
{
    ChipBuffer b;
    b.ClearBlocks();
    b.AppendBlock();
    b.AppendBlock();
    b.UsedLength = 0x801;
    // ViewEnd rounds the used length up to a multiple of 0x100 and subtracts one, so 0x801 gives
    // 0x8FF and 0x800 gives 0x7FF.
    EXPECT_EQ(b.ViewEnd(), 0x8FF);
    b.UsedLength = 0x800;
    EXPECT_EQ(b.ViewEnd(), 0x7FF);
    b.Set(2048, 1);
    b.Set(2049, 2);
    b.Set(2050, 3);
    b.LastBlockFill = 1;
    // Appended blocks read 0xFF, so the first block adds 0xFF * 2048 and one byte of the second
    // block adds 1, with the sum kept to 16 bits.
    EXPECT_EQ(b.CountSum(1, 16), (0xFF * 2048 + 1) & 0xFFFF);            // a file load counts LastBlockFill bytes
    // With the first argument 0, 2 * LastBlockFill bytes of the last block count, which adds 1 +
    // 2.
    EXPECT_EQ(b.CountSum(0, 16), (0xFF * 2048 + 3) & 0xFFFF);  // a chip read of words counts twice as many
    const auto before = BufferBytes(b, 4096);
    b.SwapBytes();
    // Bytes 2048 and 2049 change places, and a second swap restores all 4096 bytes.
    EXPECT_EQ(b.At(2048), 2);
    b.SwapBytes();
    EXPECT_EQ(BufferBytes(b, 4096), before);
}
