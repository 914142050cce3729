// Port routines, command frames and the exchange primitives of the programmer protocol.
#include "brennwin/prgcom.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "brennwin/algset.h"
#include "brennwin/chipbuffer.h"

namespace brenn {

// Index 3, negative indexes and any index above 4 fall to the default, so they all give 460800
// baud.
int SpeedBaud(int speedIndex)
{
    switch (speedIndex) {
    case 0: return 9600;
    case 1: return 57600;
    case 2: return 115200;
    case 4: return 230400;
    default: return 460800;
    }
}

// Tells whether each item from TransferStart to TransferEnd travels as two bytes; ReadData doubles
// its byte count when this is true. Algorithm 27 is word-wide at every width except 8, and the
// second group of algorithms only at width 16.
bool WordWideTransfer(int algorithm, int dataWidth)
{
    switch (algorithm) {
    case 19: case 20: case 24: case 38: case 47: case 58:
        return true;
    case 27:
        return dataWidth != 8;
    case 23: case 26: case 28: case 39: case 41: case 42: case 45: case 52: case 55:
        return dataWidth == 16;
    default:
        return false;
    }
}

namespace {

// Frame byte 3 for chip classes other than 4, 5 and 6: it starts from bits 16 to 23 of
// TransferStart and adds flag bits chosen by algorithm, sub-variant, options and area. The flags
// are added, not ORed.
std::uint8_t OptionByteMemory(ProgrammerState& st)
{
    const int alg = st.Algorithm;
    const int op = st.Operation;
    int b = (st.TransferStart >> 16) & 0xFF;
    if (alg == 48 && st.SubVariant == 0) b += 0x80;
    if (In(alg, {15, 16, 25, 26, 30})) {
        if ((alg == 15 && st.SubVariant == 0) || (alg == 30 && st.SubVariant == 1)) b += 0x10;
        if (st.AlgOption1 == 1) b += 0x80;
        if (st.AlgOption2 == 1) b += 0x40;
        if (st.AlgOption3 == 1) b += 0x20;
    }
    if (alg == 47) {
        if (st.SubVariant == 0) b += 0x80;
        if (st.AlgOption3 == 1) b += 0x40;
    }
    if (alg == 9 && st.SubVariant == 0) b += 0x80;
    if (alg == 10 && st.SubVariant == 0) {
        if (st.AdapterCode == 5)
            b += 0x20;
        else if (st.TypeOption == 1)
            b += 0x40;
        else
            b += 0x80;
    }
    // Algorithm 44, sub-variant 1: area 1 adds 0xC0 and any other area adds 0x80.
    if (alg == 44 && st.SubVariant == 1) b += st.DeviceArea == 1 ? 0xC0 : 0x80;
    if (In(alg, {54, 56}) && st.DeviceArea == 1) b += 0x01;
    // For a lock-bit operation on these algorithms, the low byte of LockBitSelect is added on top
    // of the flags.
    if (In(alg, {10, 44, 54}) && op == OpLockBits) b += st.LockBitSelect & 0xFF;
    if (In(alg, {32, 55, 59}) && st.DeviceArea == 1) b += 0x80;
    if (In(alg, {17, 37})) {
        if (st.AlgOption1 == 1) b += 0x80;
        if (st.AlgOption2 == 1) b += 0x10;
    }
    // Algorithms 36 and 37 repack the byte: the low nibble stays and bits 4 and 5 move to bits 6
    // and 7. Example: algorithm 37, address byte 0, both options set gives 0x90; the repack makes
    // it 0x40 (the 0x80 flag is dropped), and sub-variant 0 then adds 0x10 for 0x50.
    if (In(alg, {36, 37})) {
        b &= 0xFF;
        b = (b & 0x0F) | ((b & 0x30) << 2);
        if (st.SubVariant == 0) b += 0x10;
        if (st.AlgOption3 == 1) b += 0x20;
    }
    return static_cast<std::uint8_t>(b);
}

// Frame byte 3 for chip class 6. Algorithm 45 has its own table by operation and area. Other
// algorithms use 0x30 for reading the ID (AvrArgByte for the listed algorithms), 0xAC for erase
// and lock bits, and 0x20 for reading or 0x40 otherwise, plus 0x80 for area 1.
std::uint8_t OptionByteAvr(const ProgrammerState& st)
{
    const int alg = st.Algorithm;
    const int op = st.Operation;
    if (alg == 45) {
        switch (op) {
        case OpReadId: return 0x88;
        case OpLockBits:
            switch (st.DeviceArea) {
            case 2: return 0x40;
            case 3: return 0x20;
            case 5: return 0x42;
            default: return 0x41;
            }
        case OpRead:
            switch (st.DeviceArea) {
            case 0: return 0x02;
            case 1: return 0x83;
            case 2: return 0x04;
            case 3: return 0x14;
            default: return 0x00;
            }
        case OpProgram: {
            // Area 0 gives 0x10, area 1 gives 0x91 and other areas give 0; sub-variant 0 adds
            // 0x08, so area 1 with sub-variant 0 gives 0x99.
            int b = st.DeviceArea == 0 ? 0x10 : st.DeviceArea == 1 ? 0x91 : 0x00;
            if (st.SubVariant == 0) b += 0x08;
            return static_cast<std::uint8_t>(b);
        }
        default: return 0x00;
        }
    }
    if (op == OpReadId) return In(alg, {26, 41, 42, 52, 55}) ? st.AvrArgByte : 0x30;
    if (op == OpErase || op == OpLockBits) return 0xAC;
    int b = op == OpRead ? 0x20 : 0x40;
    if (st.DeviceArea == 1) b += 0x80;
    return static_cast<std::uint8_t>(b);
}

// Frame byte 3 for chip class 5. Algorithm 27 builds it from the low byte of the area plus flags,
// and the pulse flag's position depends on the sub-variant. Example: area 0, sub-variant 1, pulse
// 1 gives 0x04 + 0x80 = 0x84. Other algorithms send bits 16 to 21 of TransferStart.
std::uint8_t OptionBytePic(const ProgrammerState& st)
{
    if (st.Algorithm == 27) {
        int b = st.DeviceArea & 0xFF;
        if (st.AdapterCode == 26) b += 0x40;
        if (st.SubVariant == 1) b += 0x04;
        if (st.PulseCode == 1) b += st.SubVariant == 1 ? 0x80 : 0x08;
        if (st.VccCode == 1) b += 0x10;
        return static_cast<std::uint8_t>(b);
    }
    return static_cast<std::uint8_t>((st.TransferStart >> 16) & 0x3F);
}

}  // namespace

// Lays out the 10-byte command: byte 0 is 7, bytes 1 to 3 hold operation, algorithm and option by
// chip class, bytes 4 and 5 hold the low 16 bits of the start, byte 6 is an extension, bytes 7 and
// 8 hold the end (or a count), and byte 9 is the sum. The state is non-const because a VppCode of
// 3 is rewritten in it.
std::array<std::uint8_t, 10> BuildCommandFrame(ProgrammerState& st)
{
    std::array<std::uint8_t, 10> f{};
    // Masking keeps the algorithm to 6 bits and the operation to 4 bits, so the codes ORed above
    // them stay intact.
    const int alg = st.Algorithm & 0x3F;
    const int op = st.Operation & 0x0F;
    const int cls = st.ChipClass;
    f[0] = 7;
    // Class 4 spreads the 3-bit VccCode over two bytes. Example: VccCode 5 (binary 101) sets bit 7
    // of byte 1 and puts 01 in the top bits of byte 2, which gives 0x40 | algorithm.
    if (cls == 4) {
        f[1] = static_cast<std::uint8_t>(0x30 | op | (((st.VccCode >> 2) & 1) << 7));
        f[2] = static_cast<std::uint8_t>(((st.VccCode & 3) << 6) | alg);
        int b = ((st.VppCode << 4) | st.PulseCode) & 0xFF;
        if (alg == 22 && st.SubVariant == 0) b += 0x04;
        if (alg == 23 && st.SubVariant == 1 && st.DeviceArea == 1) b += 0x02;
        f[3] = static_cast<std::uint8_t>(b);
    } else if (cls == 5 || cls == 6) {
        f[1] = static_cast<std::uint8_t>(0x30 | op);
        f[2] = static_cast<std::uint8_t>(0xC0 | alg);
        f[3] = cls == 6 ? OptionByteAvr(st) : OptionBytePic(st);
    } else {
        // The VppCode of 3 is cleared in the shared state itself, so it stays 0 after this call.
        if (st.VppCode == 3) st.VppCode = 0;
        int b1 = ((st.VppCode << 4) | op) & 0xFF;
        // Only a programming operation carries bit 0 of VccCode, in bit 7 of byte 1.
        if (op == OpProgram) b1 |= (st.VccCode & 1) << 7;
        f[1] = static_cast<std::uint8_t>(b1);
        f[2] = static_cast<std::uint8_t>(((st.PulseCode << 6) | alg) & 0xFF);
        f[3] = OptionByteMemory(st);
    }
    f[4] = static_cast<std::uint8_t>(st.TransferStart >> 8);
    f[5] = static_cast<std::uint8_t>(st.TransferStart);
    // Algorithm 57 addresses by page: the page size is 264 shifted left by option 3, giving 264,
    // 528, 1056 or 2112. Example: option 0 and start 600 give page 2 and offset 72; the page
    // number shifted left by 1 is 4, so bytes 3 to 5 are 0x00, 0x04 and 72.
    if (alg == 57) {
        const int p = 264 << (st.AlgOption3 & 3);
        const int page = st.TransferStart / p;
        const int rest = st.TransferStart % p;
        const int v = (page << ((st.AlgOption3 & 3) + 1)) & 0xFFFF;
        f[3] = static_cast<std::uint8_t>(v >> 8);
        f[4] = static_cast<std::uint8_t>((v & 0xFF) | ((rest >> 8) & 0xFF));
        f[5] = static_cast<std::uint8_t>(rest);
    }
    // Setting the speed overrides byte 3 with the speed index. For classes 4 and 5 this also
    // reaches byte 6, which is copied from byte 3 afterwards.
    if (op == OpSetSpeed) f[3] = static_cast<std::uint8_t>(st.SpeedIndex);

    // Extension byte.
    if (cls == 4 || cls == 5 || In(alg, {44, 54, 56})) {
        f[6] = f[3];
    } else if (cls == 6) {
        if (alg == 45)
            f[6] = op == OpLockBits ? st.AvrFuseByte : f[3];
        else if (In(alg, {26, 41, 42, 52, 55}))
            f[6] = op == OpErase ? 0x80 : op == OpLockBits ? st.AvrArgByte : f[3];
        else
            f[6] = op == OpErase ? 0x80 : op == OpLockBits ? 0xE0 : f[3];
    } else {
        // Other classes send bits 16 to 23 of TransferEnd. The listed algorithms replace its high
        // nibble with the flags of byte 3, and algorithm 47 replaces its top two bits.
        int b = (st.TransferEnd >> 16) & 0xFF;
        if (In(alg, {9, 10, 14, 15, 16, 17, 26, 30, 32, 36, 37, 55, 59})) b = (b & 0x0F) | (f[3] & 0xF0);
        if (alg == 47) b = (b & 0x3F) | (f[3] & 0xC0);
        if (alg == 48 && st.SubVariant == 0) b += 0x80;
        f[6] = static_cast<std::uint8_t>(b);
    }
    // Algorithm 57 sends 2 shifted left by option 3 in byte 6 and a count in bytes 7 and 8. When
    // programming, the count is in 132-byte units rounded up: 264 bytes give 2 and 265 bytes give
    // 3.
    if (alg == 57) {
        f[6] = static_cast<std::uint8_t>(2 << (st.AlgOption3 & 3));
        int count = st.TransferEnd - st.TransferStart + 1;
        if (op == OpProgram) count = (count + 131) / 132;
        f[7] = static_cast<std::uint8_t>(count >> 8);
        f[8] = static_cast<std::uint8_t>(count);
    } else {
        f[7] = static_cast<std::uint8_t>(st.TransferEnd >> 8);
        f[8] = static_cast<std::uint8_t>(st.TransferEnd);
    }
    // The low-voltage flag goes on last and before the sum, so the checksum includes it.
    if (st.LowVoltage == 1) f[1] = static_cast<std::uint8_t>(f[1] + 0x40);
    // Byte 9 is the sum of bytes 1 to 8 modulo 256; the leading 7 is not part of it.
    std::uint8_t sum = 0;
    for (int i = 1; i <= 8; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f[9] = sum;
    return f;
}

// Fixed-width uppercase hex that keeps only the lowest digits×4 bits, so a negative value shows in
// two's complement: HexStr(-1, 4) gives "FFFF". A width of zero or less gives an empty string.
std::string HexStr(long long value, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(static_cast<std::size_t>(std::max(digits, 0)), '0');
    unsigned long long v = static_cast<unsigned long long>(value);
    for (int i = digits - 1; i >= 0; --i) {
        s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
        v >>= 4;
    }
    return s;
}

// Left-pads the text with '0' to six characters and parses exactly the first six, ignoring
// anything after them. Example: "1A" becomes "00001A", which is 26. Empty text gives 0 with no
// error. At the first non-hex character, error becomes 1 and value keeps the digits read so far.
void HexVal(const std::string& text, int& value, int& error)
{
    std::string t = text;
    if (t.size() < 6) t.insert(0, 6 - t.size(), '0');
    value = 0;
    error = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = t[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else {
            error = 1;
            return;
        }
        value = value * 16 + d;
    }
}

// ---- ProgrammerLink -----------------------------------------------------------------------

ProgrammerLink::ProgrammerLink(ProgrammerState& st, ChipBuffer& buf) : st_(st), buf_(buf) {}
ProgrammerLink::~ProgrammerLink() = default;

// Every demo-mode path calls this in place of a port exchange.
void ProgrammerLink::DemoPause()
{
    std::this_thread::sleep_for(std::chrono::microseconds(kDemoPauseUs));
}

// An index outside 0 to 3 opens Com4. port_ is replaced only on success; when the baud cannot be
// set, the new port is closed and -1 is returned. Purging the input keeps bytes already waiting
// from being read as an answer.
int ProgrammerLink::OpenCom(int portIndex)
{
    static const char* kNames[] = {"Com1", "Com2", "Com3", "Com4"};
    const char* name = portIndex >= 0 && portIndex <= 3 ? kNames[portIndex] : "Com4";
    auto p = plat::MakeSerialPort();
    if (!p || !p->Open(name)) return -1;
    if (!p->SetBaud(SpeedBaud(st_.SpeedIndex))) {
        p->Close();
        return -1;
    }
    st_.ActualBaud = p->Baud();
    p->PurgeInput();
    port_ = std::move(p);
    return 0;
}

// The time-out grows by 2 per byte on a base of 5000; a 10-byte frame gets 5020. A count of zero
// or less returns 0 after the drain.
int ProgrammerLink::ComWrite(const std::uint8_t* bytes, int count, int offset)
{
    plat::SerialPort* p = port_.get();
    if (!p || !p->IsOpen()) return -1;
    p->Drain();
    if (count <= 0) return 0;
    const int timeout = 5000 + count * 2;
    return p->Write(bytes + offset, static_cast<std::size_t>(count), timeout) == plat::IoResult::Ok ? 0 : -1;
}

// Returns 0 when all count bytes arrived, -2 when fewer came in time, and -1 when the port is not
// open or failed before any byte. The deadline is the overall limit; once a byte has come, it is
// also kIntervalMs after the last byte.
int ProgrammerLink::ComRead(std::uint8_t* buffer, int count, int offset)
{
    using Clock = std::chrono::steady_clock;
    st_.LastReadCount = 0;
    plat::SerialPort* p = port_.get();
    if (!p || !p->IsOpen()) return -1;
    if (count <= 0) return 0;
    // The wait goes in short slices with the window's messages processed between them; the
    // time-outs count over the whole read.
    const auto total = Clock::now() + std::chrono::milliseconds(kTotalBaseMs + kTotalPerByteMs * count);
    Clock::time_point lastByte{};
    std::size_t got = 0;
    bool failed = false;
    for (;;) {
        const auto now = Clock::now();
        const auto limit = got > 0 ? std::min(total, lastByte + std::chrono::milliseconds(kIntervalMs)) : total;
        // Once the time is up, one more look without a wait: the program may have been held
        // up past the limit (by the window's messages, or a busy machine) while the bytes
        // came in time.
        const bool timeUp = now >= limit;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
        const int slice = timeUp ? 0 : static_cast<int>(std::min<long long>(left, kWaitSliceMs));
        std::size_t g = 0;
        const plat::IoResult r = p->Read(buffer + offset + got, static_cast<std::size_t>(count) - got, &g, -1, slice);
        got += g;
        // A failure after some bytes have come counts as a short read (-2), not -1.
        if (r == plat::IoResult::Failed) {
            failed = got == 0;
            break;
        }
        if (static_cast<int>(got) == count || timeUp) break;
        const auto after = Clock::now();
        if (g > 0) lastByte = after;
        // A port that comes back before the slice is over has nothing more on its way.
        if (after - now < std::chrono::milliseconds(slice)) break;
        if (ProcessMessages) ProcessMessages();
    }
    st_.LastReadCount = static_cast<int>(got);
    // Any byte received means the programmer answered, so ClearInput no longer needs the longer
    // wait for a late answer.
    if (got > 0) answerOwed_ = false;
    const int r = failed ? -1 : static_cast<int>(got) == count ? 0 : -2;
    // Any incomplete read marks the line as unsettled, so the next ClearInput first waits for it
    // to go quiet.
    if (r != 0) unsettled_ = true;
    return r;
}

// When the line is unsettled, bytes are read and discarded until none has come for kIntervalMs
// (kLateAnswerMs for the first wait when an answer is owed). Each chunk received moves that point
// on, but never past kSettleMaxMs beyond the first quiet point. Both flags are then cleared.
void ProgrammerLink::ClearInput()
{
    using Clock = std::chrono::steady_clock;
    plat::SerialPort* p = port_.get();
    if (!p || !p->IsOpen()) return;
    if (unsettled_) {
        auto quietUntil = Clock::now() + std::chrono::milliseconds(answerOwed_ ? kLateAnswerMs : kIntervalMs);
        const auto end = quietUntil + std::chrono::milliseconds(kSettleMaxMs);
        std::uint8_t junk[256];
        for (;;) {
            const auto now = Clock::now();
            const auto limit = std::min(end, quietUntil);
            if (now >= limit) break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
            const int slice = static_cast<int>(std::min<long long>(left, kWaitSliceMs));
            std::size_t g = 0;
            if (p->Read(junk, sizeof junk, &g, -1, slice) == plat::IoResult::Failed) break;
            const auto after = Clock::now();
            if (g > 0) quietUntil = after + std::chrono::milliseconds(kIntervalMs);
            // A port that comes back early with room to spare has nothing more on its way.
            if (g < sizeof junk && after - now < std::chrono::milliseconds(slice)) break;
            if (ProcessMessages) ProcessMessages();
        }
        unsettled_ = false;
        answerOwed_ = false;
    }
    // Only what came in: an answer of ours may not have reached the programmer yet (the
    // drain does not wait for that on a pseudo-terminal or a USB adapter), and without it the
    // programmer would take the command's first byte as that answer and lose the command.
    p->PurgeInput();
}

int ProgrammerLink::ComClose()
{
    if (!port_) return -1;
    port_->Close();
    port_.reset();
    return 0;
}

// In demo mode nothing changes. Otherwise PortFailed records the result, and ExecCommand refuses
// to send while it is 1.
void ProgrammerLink::ComReopen()
{
    if (st_.DemoMode == 1) return;
    ComClose();
    if (OpenCom(st_.PortIndex) == 0) {
        st_.PortFailed = 0;
    } else {
        st_.PortFailed = 1;
        st_.ActualBaud = 0;
    }
}

// Returns 0 for the 0x55 acknowledgement, 1 for any other byte and 2 when nothing came. The
// received byte is left in FrameBuffer[0].
int ProgrammerLink::GetAck()
{
    st_.FrameBuffer[0] = 0;
    const int r = ComRead(st_.FrameBuffer.data(), 1, 0);
    if (r != 0) return 2;
    if (st_.FrameBuffer[0] == 0x55) return 0;
    unsettled_ = true;  // perhaps the first byte of an answer that came late
    return 1;
}

int ProgrammerLink::SendByte(std::uint8_t b)
{
    return ComWrite(&b, 1, 0) == 0 ? 0 : 1;
}

// Input is cleared before the write so that no stale byte is taken as this command's
// acknowledgement. Returns 3 when the write fails and GetAck's codes otherwise.
int ProgrammerLink::SendCommand()
{
    const auto f = BuildCommandFrame(st_);
    std::copy(f.begin(), f.end(), st_.FrameBuffer.begin());
    ClearInput();
    if (ComWrite(st_.FrameBuffer.data(), 10, 0) != 0) return 3;
    return GetAck();
}

// A failed command is sent once more and the second result is returned. With the port marked
// failed, it returns 1 without using the port.
int ProgrammerLink::ExecCommand()
{
    if (st_.DemoMode == 1) {
        DemoPause();
        return 0;
    }
    if (st_.PortFailed == 1) return 1;
    int r = SendCommand();
    if (r == 0) return 0;
    return SendCommand();
}

std::uint8_t* ProgrammerLink::BlockBytes(int blockIndex, int& room)
{
    std::uint8_t* p = buf_.BlockData(blockIndex);
    room = p ? ChipBuffer::kBlockSize : 0;
    return p;
}

// The run goes out as a length byte of count-1, then count data bytes, then their 8-bit sum (the
// length byte is not summed). Count is clamped to 1 to 256. Example: an offset 10 bytes before the
// block's end with a count of 20 takes 10 bytes from this block and 10 from the next.
int ProgrammerLink::WriteBlock(int blockIndex, int offset, int count)
{
    count = std::clamp(count, 1, 256);
    offset = std::clamp(offset, 0, ChipBuffer::kBlockSize - 1);
    std::uint8_t out[258];
    out[0] = static_cast<std::uint8_t>(count - 1);
    const std::uint8_t* first = buf_.BlockData(blockIndex);
    // The run goes on into the next buffer block; beyond the blocks (or past a scratch
    // block) it is padded with 0xFF.
    const std::uint8_t* next = blockIndex >= 0 ? buf_.BlockData(blockIndex + 1) : nullptr;
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        const int pos = offset + i;
        std::uint8_t v = 0xFF;
        if (pos < ChipBuffer::kBlockSize) {
            if (first) v = first[pos];
        } else if (next) {
            v = next[pos - ChipBuffer::kBlockSize];
        }
        out[1 + i] = v;
        sum = static_cast<std::uint8_t>(sum + v);
    }
    out[1 + count] = sum;
    if (ComWrite(out, count + 2, 0) != 0) return 1;
    return GetAck() == 0 ? 0 : 1;
}

int ProgrammerLink::WriteBlockRetry(int blockIndex, int offset, int count)
{
    if (st_.DemoMode == 1) {
        DemoPause();
        return 0;
    }
    if (WriteBlock(blockIndex, offset, count) == 0) return 0;
    return WriteBlock(blockIndex, offset, count) == 0 ? 0 : 1;
}

// A length byte L announces L+1 data bytes. Returns 7 when there is no length byte, 3 when the
// data are short, 4 when the sum byte is missing, 1 on a sum mismatch (the programmer is sent
// 0x01), and 0 on a match (0x55 is sent). length is set only on success, and dest is filled before
// the check, so on 1 it holds unchecked bytes.
int ProgrammerLink::ReadReply(std::uint8_t* dest, int destCapacity, int& length)
{
    std::uint8_t lenByte = 0;
    if (ComRead(&lenByte, 1, 0) != 0) {
        NoAnswerYet();
        return 7;
    }
    const int n = lenByte + 1;
    if (ComRead(st_.FrameBuffer.data(), n, 0) != 0) return 3;
    // The reply goes to its destination only as far as the destination reaches.
    if (dest && destCapacity > 0) std::memcpy(dest, st_.FrameBuffer.data(), static_cast<std::size_t>(std::min(n, destCapacity)));
    std::uint8_t sumByte = 0;
    if (ComRead(&sumByte, 1, 0) != 0) return 4;
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + st_.FrameBuffer[static_cast<std::size_t>(i)]);
    if (sum == sumByte) {
        length = n;
        unsettled_ = false;
        SendByte(0x55);
        return 0;
    }
    unsettled_ = true;  // the programmer sends the reply once more
    SendByte(0x01);
    return 1;
}

// Zero or fewer attempts means 2; the code of the last attempt is returned. Demo mode reports a
// one-byte reply of 0x55.
int ProgrammerLink::ReadReplyRetry(std::uint8_t* dest, int destCapacity, int& length, int attempts)
{
    length = 0;
    if (st_.DemoMode == 1) {
        DemoPause();
        st_.FrameBuffer[0] = 0x55;
        if (dest && destCapacity > 0) dest[0] = 0x55;
        length = 1;
        return 0;
    }
    if (attempts <= 0) attempts = 2;
    int r = 1;
    for (int i = 0; i < attempts; ++i) {
        r = ReadReply(dest, destCapacity, length);
        if (r == 0) return 0;
    }
    return r;
}

// When the data exceed the block's room (room is 0 when there is no block), all of them go to a
// temporary buffer for the sum and only room bytes are copied. Returns ComRead's code, ResBadSum
// on a mismatch (after sending 0x01), or 0.
int ProgrammerLink::ReadData(int blockIndex)
{
    const int n = st_.TransferEnd - st_.TransferStart + 1;
    int bytes = std::max(n, 0);
    if (WordWideTransfer(st_.Algorithm, st_.DataWidth)) bytes *= 2;
    int room = 0;
    std::uint8_t* target = BlockBytes(blockIndex, room);
    // Data beyond the receiving block are read (they belong to the sum) but not stored.
    std::vector<std::uint8_t> spill;
    int r;
    if (bytes <= room) {
        r = ComRead(target, bytes, 0);
    } else {
        spill.resize(static_cast<std::size_t>(bytes));
        r = ComRead(spill.data(), bytes, 0);
        if (target) std::memcpy(target, spill.data(), static_cast<std::size_t>(room));
    }
    if (r != 0) {
        // NoAnswerYet is called only when not one byte came; a partial block just returns the read
        // code.
        if (st_.LastReadCount == 0) NoAnswerYet();
        return r;
    }
    std::uint8_t sumByte = 0;
    const int rs = ComRead(&sumByte, 1, 0);
    if (rs != 0) return rs;
    const std::uint8_t* data = spill.empty() ? target : spill.data();
    std::uint8_t sum = 0;
    for (int i = 0; i < bytes; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
    if (sum == sumByte) {
        unsettled_ = false;
        SendByte(0x55);
        return 0;
    }
    unsettled_ = true;  // the programmer sends the block once more
    SendByte(0x01);
    return ResBadSum;
}

int ProgrammerLink::ReadDataRetry(int blockIndex)
{
    if (st_.DemoMode == 1) {  // no data arrive: the block keeps its content
        DemoPause();
        return 0;
    }
    if (ReadData(blockIndex) == 0) return 0;
    return ReadData(blockIndex);
}

// In demo mode b is left as the caller set it. Returns 2 when no byte arrives.
int ProgrammerLink::ReadStatus(std::uint8_t& b)
{
    if (st_.DemoMode == 1) return 0;
    std::uint8_t v = 0;
    if (ComRead(&v, 1, 0) != 0) {
        NoAnswerYet();
        return 2;
    }
    b = v;
    return 0;
}

// Window messages are processed at least once, even for zero or negative ms, and the wait sleeps
// in steps of at most 2 ms so the window stays responsive.
void ProgrammerLink::DelayMs(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (ProcessMessages) ProcessMessages();
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(2)));
    }
}

}  // namespace brenn
