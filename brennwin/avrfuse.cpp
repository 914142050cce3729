/*
 * Moves AVR fuse and lock bits between the core's FuseBytes, the panel's check boxes and the chip.
 * Load takes the chip's line of prgatmel.lst (picked by VccCode) into FuseBytes and the captions.
 * FuseSetN then maps bytes to boxes, where a 0 bit is a checked box, and Compose maps the boxes
 * back. WrtFuse composes the bytes and sends them in an order that depends on the algorithm;
 * ReadFuse reads them back. Both call FuseSetN after a successful exchange. FuseBytes[0] is the
 * lock byte and [1] to [3] are the fuse bytes, except for algorithm 45 subvariant 1, where [0]
 * carries both kinds of bit.
 */
#include "brennwin/avrfuse.h"

#include <fstream>
#include <vector>

#include "brennwin/engine.h"
#include "brennwin/listfile.h"
#include "platform/text/cp1251.h"

namespace brenn {

namespace {
// Default captions, in box order: 0-7, 8-15 and 16-20.
constexpr const char* kFuseIds[21] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "h0", "h1", "h2",
                                      "h3", "h4", "h5", "h6", "h7", "E0", "E1", "E2", "E3", "E4"};
// True for a 0 bit, that is a programmed bit, which is what a checked box shows.
bool Bit0(int v, int bit) { return ((v >> bit) & 1) == 0; }
// Programmed clears the bit; not programmed sets it to 1.
void SetBit(std::uint8_t& v, int bit, bool programmed)
{
    if (programmed) v = static_cast<std::uint8_t>(v & ~(1 << bit));
    else v = static_cast<std::uint8_t>(v | (1 << bit));
}
}  // namespace

AvrFusePanel::AvrFusePanel()
{
    // Before a line of "prgatmel.lst" named them, the boxes carry their own names.
    for (std::size_t k = 0; k < 21; ++k) {
        Captions[k] = kFuseIds[k];
        FuseVisible[k] = true;
    }
}

bool ParseAvrFuseLine(const std::string& line, AvrFuseLine& out, std::string* reason)
{
    out = AvrFuseLine{};
    const std::size_t blank = line.find(' ');
    // pos is the column just after the first blank. Two hex digits per byte means columns 3, 5 and
    // 7 give 1, 2 and 3 bytes. Example: "A1B2 ..." has its blank at 4, so pos is 5 and the bytes
    // are A1 and B2. A line with no blank gets pos 0 and is rejected.
    const int pos = blank == std::string::npos ? 0 : static_cast<int>(blank) + 1;
    const int count = pos == 3 ? 1 : pos == 5 ? 2 : pos == 7 ? 3 : 0;
    if (count == 0) {
        if (reason) *reason = "fuse bytes not followed by a blank at column 3, 5 or 7";
        return false;
    }
    for (int i = 0; i < count; ++i) {
        int v = 0, err = 0;
        HexVal(line.substr(static_cast<std::size_t>(2 * i), 2), v, err);
        if (err) {
            if (reason) *reason = "fuse byte is not hexadecimal";
            return false;
        }
        out.Bytes[static_cast<std::size_t>(i)] = v & 0xFF;
    }
    out.Count = count;
    // The names always start at column 7, whatever the byte count. They run up to the next blank
    // and are split at commas. An empty entry, such as the middle one in "a,,b", leaves that
    // caption empty.
    if (line.size() > 7) {
        std::string names = line.substr(7);
        const std::size_t end = names.find(' ');
        if (end != std::string::npos) names.resize(end);
        std::size_t start = 0;
        int k = 0;
        // At most 21 names are taken and further commas are ignored. NameCount counts the entries
        // taken, so "x,y" gives 2.
        while (k < 21) {
            const std::size_t comma = names.find(',', start);
            out.Names[static_cast<std::size_t>(k++)] = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        out.NameCount = k;
    }
    return true;
}

bool ReadAvrFuseFile(const std::string& path, int number, AvrFuseLine& out,
                     const std::function<void(const std::string&)>& report)
{
    // Numbers count from 1 and become index number-1 for ReadListLine. A number of 0 or less
    // returns false without reading.
    if (number < 1) return false;
    return ReadListLine(path, number - 1, report,
                        [&](const std::string& line, std::string* why) { return ParseAvrFuseLine(line, out, why); });
}

void AvrFusePanel::Load(BrennCore& core)
{
    AvrFuseLine line;
    // With no table directory the file is looked up in the current directory.
    const std::string path = (core.TableDir.empty() ? std::string(".") : core.TableDir) + "/prgatmel.lst";
    // Problems are reported to the message log. If no line is taken, FuseBytes and the captions
    // keep their previous values, but FuseSetN still runs.
    if (ReadAvrFuseFile(path, core.st.VccCode, line, [&](const std::string& m) { core.AppendLog(m); })) {
        auto& fb = core.st.FuseBytes;
        FuseByteCount = line.Count;
        // With one byte: for algorithm 45 subvariant 1 it goes into FuseBytes[0], the byte holding
        // both fuse and lock bits. Otherwise the lock byte is set to FF (no lock bit programmed)
        // and the fuse byte goes into [1].
        if (line.Count == 1) {
            if (core.st.Algorithm == 45 && core.st.SubVariant == 1) fb[0] = static_cast<std::uint8_t>(line.Bytes[0]);
            else {
                fb[0] = 0xFF;
                fb[1] = static_cast<std::uint8_t>(line.Bytes[0]);
            }
        } else {
            fb[0] = 0xFF;
            // Example: bytes A1 B2 give FuseBytes FF, A1, B2, and [3] keeps its old value.
            for (int i = 0; i < line.Count; ++i) fb[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(line.Bytes[static_cast<std::size_t>(i)]);
        }
        for (int k = 0; k < 21; ++k) {
            Captions[static_cast<std::size_t>(k)] = line.Names[static_cast<std::size_t>(k)];
            // An empty caption hides its box, so a line naming only "x,y" shows just f0 and f1.
            FuseVisible[static_cast<std::size_t>(k)] = !line.Names[static_cast<std::size_t>(k)].empty();
        }
    }
    FuseSetN(core);
}

void AvrFusePanel::FuseSetN(const BrennCore& core)
{
    const ProgrammerState& st = core.st;
    const int alg = st.Algorithm;
    // The four boot-lock boxes (indices 2-5) are disabled for one-byte chips, for algorithm 26
    // with PulseCode 0, and for algorithms 42, 52 and 55.
    const bool blbOff = FuseByteCount == 1 || (alg == 26 && st.PulseCode == 0) || alg == 42 || alg == 52 || alg == 55;
    for (int i = 2; i < 6; ++i) LockEnabled[static_cast<std::size_t>(i)] = !blbOff;
    const auto& fb = st.FuseBytes;
    const std::uint8_t cal = fb[4];
    // Value lists the fuse bytes in hex, in order. Example: three bytes 62, D9, FF give "62D9FF".
    if (FuseByteCount == 1) Value = HexStr((alg == 45 && st.SubVariant == 1) ? fb[0] : fb[1], 2);
    else if (FuseByteCount == 2) Value = HexStr(fb[1], 2) + HexStr(fb[2], 2);
    else Value = HexStr(fb[1], 2) + HexStr(fb[2], 2) + HexStr(fb[3], 2);
    // FuseBytes[4] is shown as the calibration byte only for algorithms 52 and 55 with a
    // DeviceSize of 512.
    if ((alg == 52 || alg == 55) && st.DeviceSize == 512) Value += "     Cal. byte " + HexStr(cal, 2);
    // Only four boxes are taken from bits 0, 5, 7 and 6 of FuseBytes[0]; every other box keeps its
    // state.
    if (alg == 45 && st.SubVariant == 1) {
        Fuse[0] = Bit0(fb[0], 0);
        Fuse[5] = Bit0(fb[0], 5);
        Lock[0] = Bit0(fb[0], 7);
        Lock[1] = Bit0(fb[0], 6);
        return;
    }
    // LB1 and LB2 come from bits 1 and 2 of the lock byte, and Lock[2] to Lock[5] are left alone.
    if (alg == 42) {
        Lock[0] = Bit0(fb[0], 1);
        Lock[1] = Bit0(fb[0], 2);
    } else {
        for (int i = 0; i < 6; ++i) Lock[static_cast<std::size_t>(i)] = Bit0(fb[0], i);
    }
    for (int i = 0; i < 8; ++i) {
        Fuse[static_cast<std::size_t>(i)] = Bit0(fb[1], i);
        Fuse[static_cast<std::size_t>(8 + i)] = Bit0(fb[2], i);
    }
    // Only bits 0-4 of the third fuse byte have boxes (E0-E4).
    for (int i = 0; i < 5; ++i) Fuse[static_cast<std::size_t>(16 + i)] = Bit0(fb[3], i);
}

// The mirror of FuseSetN: bits with no box keep their current value in FuseBytes, so the bytes
// read from the chip carry those bits through.
void AvrFusePanel::Compose(BrennCore& core) const
{
    ProgrammerState& st = core.st;
    auto& fb = st.FuseBytes;
    const int alg = st.Algorithm;
    if (alg == 45 && st.SubVariant == 1) {
        SetBit(fb[0], 0, Fuse[0]);
        SetBit(fb[0], 5, Fuse[5]);
        SetBit(fb[0], 7, Lock[0]);
        SetBit(fb[0], 6, Lock[1]);
        return;
    }
    if (alg == 42) {
        SetBit(fb[0], 1, Lock[0]);
        SetBit(fb[0], 2, Lock[1]);
    } else {
        for (int i = 0; i < 6; ++i) SetBit(fb[0], i, Lock[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 8; ++i) {
        SetBit(fb[1], i, Fuse[static_cast<std::size_t>(i)]);
        SetBit(fb[2], i, Fuse[static_cast<std::size_t>(8 + i)]);
    }
    for (int i = 0; i < 5; ++i) SetBit(fb[3], i, Fuse[static_cast<std::size_t>(16 + i)]);
}

void WrtFuse(BrennCore& core, AvrFusePanel& panel)
{
    ProgrammerState& st = core.st;
    const int alg = st.Algorithm;
    panel.Compose(core);
    auto& fb = st.FuseBytes;
    // Each write below points DeviceArea at the target area, so the user's area is saved here and
    // restored afterwards.
    const int savedArea = st.DeviceArea;
    // LB1 clears bit 1 and LB2 clears bit 2; every other bit stays 1. With both boxes checked, FF
    // becomes FD and then F9.
    auto lockByte = [&]() {
        std::uint8_t v = 0xFF;
        if (panel.Lock[0]) v = static_cast<std::uint8_t>(v & ~0x02);
        if (panel.Lock[1]) v = static_cast<std::uint8_t>(v & ~0x04);
        return v;
    };
    if (alg == 45 && st.SubVariant == 1) {
        core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
        st.TransferStart = st.TransferEnd = 0;
        st.DeviceArea = 2;
        // Compose has just put the lock boxes into bits 7 and 6. This write forces those bits to
        // 1, and the lock bits go separately to area 3 through lockByte.
        st.AvrFuseByte = static_cast<std::uint8_t>(fb[0] | 0xC0);
        core.Set_Bit(0);
        st.DeviceArea = 3;
        st.AvrFuseByte = lockByte();
        core.Set_Bit(0);
        st.DeviceArea = savedArea;
    } else if (alg == 45) {
        core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
        st.TransferStart = st.TransferEnd = 0;
        // The order is areas 2, 4, 5, 3 with FuseBytes[1], [2], [3] and [0]. Area 5 is written
        // only when PulseCode is 0.
        struct { int area; std::uint8_t v; bool send; } seq[] = {
            {2, fb[1], true}, {4, fb[2], true}, {5, fb[3], st.PulseCode == 0}, {3, fb[0], true}};
        for (const auto& s : seq) {
            if (!s.send) continue;
            st.DeviceArea = s.area;
            st.AvrFuseByte = s.v;
            core.Set_Bit(0);
        }
        st.DeviceArea = savedArea;
    } else if (alg == 42) {
        core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
        st.TransferStart = st.TransferEnd = 0;
        st.DeviceArea = 2;
        st.AvrFuseByte = fb[1];
        core.Set_Bit(0);
        st.DeviceArea = 3;
        st.AvrFuseByte = lockByte();
        core.Set_Bit(0);
        st.DeviceArea = savedArea;
    } else {
        core.ShowMessageS("");
        st.Operation = OpLockBits;
        core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
        // Each byte goes with its command byte in AvrArgByte, and its value sits in the high byte
        // of the transfer address: FuseBytes[1] = 62 becomes 6200. The lock byte goes first. The
        // fourth pair is sent only with three fuse bytes, and the loop stops at the first failed
        // exchange.
        const std::uint8_t args[4] = {0xE0, 0xA0, 0xA8, 0xA4};
        const std::uint8_t vals[4] = {fb[0], fb[1], fb[2], fb[3]};
        const int n = panel.FuseByteCount == 3 ? 4 : 3;
        st.Result = ResOk;
        for (int i = 0; i < n && st.Result == ResOk; ++i) {
            st.TransferStart = st.TransferEnd = vals[i] * 256;
            st.AvrArgByte = args[i];
            st.Result = ResNoAck;
            // Result is set to ResNoAck first and becomes ResOk only when both the command and the
            // reply calls return 0.
            if (core.link.ExecCommand() == 0 && core.link.ReadReplyRetry(10) == 0) st.Result = ResOk;
        }
    }
    // The 45 and 42 branches do not assign Result here, so it is checked as it stands after their
    // writes.
    if (st.Result == ResOk) {
        core.ShowMessageS(core.Tx("Биты конфигурации установлены", "Fuse bits is set "));
        panel.FuseSetN(core);
    } else {
        core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
        // After a failed exchange the port is reopened.
        core.link.ComReopen();
    }
}

void ReadFuse(BrennCore& core, AvrFusePanel& panel)
{
    ProgrammerState& st = core.st;
    auto& fb = st.FuseBytes;
    // Algorithm 45 reads one 16-bit word from area 2 into buffer block -1. The two bytes are
    // swapped into place: b[1] goes to FuseBytes[0] and b[0] to FuseBytes[1]. Subvariant 0 also
    // reads area 3 into FuseBytes[2] and [3].
    if (st.Algorithm == 45) {
        core.DoneCount = 0;
        core.TotalCount = 16;
        st.TransferStart = st.TransferEnd = 0;
        core.ShowMessageS("");
        core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
        const int savedArea = st.DeviceArea, savedWidth = st.DataWidth;
        st.DeviceArea = 2;
        st.DataWidth = 16;
        st.Result = ResOk;
        core.Read_otv(-1, true);
        const std::uint8_t* b = core.buf.BlockData(-1);
        if (st.Result == ResOk) {
            fb[0] = b[1];
            fb[1] = b[0];
            if (st.SubVariant == 0) {
                st.DeviceArea = 3;
                core.Read_otv(-1, true);
                if (st.Result == ResOk) {
                    fb[2] = b[1];
                    fb[3] = b[0];
                }
            }
        }
        // Area and data width are restored whatever the result.
        st.DeviceArea = savedArea;
        st.DataWidth = savedWidth;
        if (st.Result == ResOk) core.ShowMessageS(core.Tx("Биты конфигурации считаны", "The device is read out in the buffer "));
        else if (st.Result != ResCancelled) {
            core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
            core.link.ComReopen();
            return;
        }
        panel.FuseSetN(core);
        return;
    }
    core.ShowMessageS("");
    st.Operation = OpReadId;
    core.ShowMessageSw(core.Tx("Ждите ...", "Waiting..."));
    struct Pair { std::uint8_t arg; int addr; };
    // Each pair is a command byte and an address that reads one byte into FuseBytes, in order.
    // Algorithm 42 reads two bytes ([0], [1]); the others read five ([0] to [4]). The fifth byte
    // is the one FuseSetN shows as the calibration byte.
    std::vector<Pair> pairs = {{0x58, 0x0000}, {0x50, 0x0000}};
    if (st.Algorithm != 42) {
        pairs.push_back({0x58, 0x0800});
        pairs.push_back({0x50, 0x0800});
        pairs.push_back({0x38, 0x0000});
    }
    st.Result = ResOk;
    for (std::size_t i = 0; i < pairs.size() && st.Result == ResOk; ++i) {
        st.TransferStart = st.TransferEnd = pairs[i].addr;
        st.AvrArgByte = pairs[i].arg;
        core.Read_bt();
        const std::uint8_t v = core.buf.BlockData(-1)[0];
        // The result is checked before storing, so a failed read leaves its FuseBytes entry
        // unchanged and ends the loop.
        if (st.Result != ResOk) break;
        fb[i] = v;
    }
    if (st.Result != ResOk) {
        core.ShowMessageSc(core.Tx("Ошибка обмена данными", "Error of link with the programmer"));
        core.link.ComReopen();
        return;
    }
    core.ShowMessageS(core.Tx("Биты конфигурации считаны", "The device is read out in the buffer "));
    panel.FuseSetN(core);
}

}  // namespace brenn
