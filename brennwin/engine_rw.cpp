// The read and program engine: block reads and programming runs, their reports, and the
// read and program menu operations with the extra areas of PIC chips.
#include "brennwin/engine.h"

#include <algorithm>
#include <cstring>

#include "brennwin/algset.h"
#include "brennwin/engine_shared.h"

namespace brenn {

// Shows the exchange-error text and reopens the port through link.ComReopen(), so the next
// operation starts on a fresh connection. ReportWrite's default case and a failed read of a PIC
// data area both end here.
void BrennCore::ExchangeError()
{
    ShowMessageSc(kExchangeError);
    link.ComReopen();
}

// Refuses while pumping_ is above zero, because an operation is already running. Otherwise it
// passes only when the chip table is loaded, and shows TableError when it is not.
bool BrennCore::Ready()
{
    if (pumping_ > 0) return false;  // one operation at a time
    if (TableLoaded) return true;
    ShowMessageS(TableError);
    return false;
}

// Clears the status line first. It passes only for can == 1; any other value leaves the message
// chosen by Tx from the two texts on the line.
bool BrennCore::Supported(int can, const char* ru, const char* en)
{
    ShowMessageS("");
    if (can == 1) return true;
    // No failure, also as a step of a composite run (the erase of the test sequence on an
    // EPROM, a step of the automatic run that brenn.cfg kept from another chip): there was
    // nothing for this chip to do.
    ShowMessageS(Tx(ru, en));
    return false;
}

// An empty buffer (UsedLength 0) sets ResBufferEmpty and shows the failure, so a programming run
// stops before any command reaches the programmer.
bool BrennCore::BufferEmpty()
{
    if (buf.UsedLength != 0) return false;
    st.Result = ResBufferEmpty;
    ShowFailure(Tx("Ошибка ! Буфер пуст.", "Error! The buffer is empty."));
    return true;
}

// Needs ProgressStepValue to be set first: CalcStep_r or CalcStep_w runs before this in both runs.
// It resets the cancel flag so an earlier request cannot end the new run.
void BrennCore::StartProgress(const std::string& name)
{
    OperationName = name;
    st.CancelRequested = 0;
    if (ui.ProgressShow) ui.ProgressShow(OperationName, ProgressStepValue);
    if (closeRequested_ && onClose_ == OnClose::StopAfterBlock) st.CancelRequested = 1;  // the program closes: no new read goes on
}

// Runs pending events. A cancel request becomes ResCancelled only while the result is still ResOk,
// so an earlier error code is kept.
void BrennCore::PollCancel()
{
    Process();
    if (st.CancelRequested == 1 && st.Result == ResOk) st.Result = ResCancelled;
}

// Moves the transfer window forward by one block of addresses. TransferEnd may pass EndAddress or
// LastAddress here; the run loops clamp it at the top of the next pass.
void BrennCore::NextBlock()
{
    st.TransferStart += BlockSize;
    st.TransferEnd += BlockSize;
}

// Extra PIC areas are handled only for chip class 5, with the main area (DeviceArea 0) selected,
// and when the data step or the configuration step is on.
bool BrennCore::PicExtraAreas() const
{
    return st.ChipClass == 5 && st.DeviceArea == 0 && (AutoSteps[StepData] || AutoSteps[StepConfig]);
}

// Covers the whole data area as one transfer. For example, DeviceSize 256 gives addresses 0..255,
// and DoneCount restarts at 0 of 256.
void BrennCore::EnterDataArea()
{
    Code_Data(1);
    DoneCount = 0;
    TotalCount = st.DeviceSize;
    st.TransferStart = 0;
    st.TransferEnd = st.DeviceSize - 1;
}

// ---- engine ---------------------------------------------------------------------------------

void BrennCore::CalcStep_r(bool appendBlocks)
{
    // TotalCount is the number of addresses, or 0 when EndAddress is below StartAddress. A block
    // is 1024 two-byte addresses or 2048 one-byte addresses, which is 2048 bytes either way.
    TotalCount = std::max(EndAddress - StartAddress + 1, 0);
    BlockSize = BytesPerAddress(st) == 2 ? 1024 : 2048;
    // The count is rounded up to whole blocks, and is at least one block; each block then adds its
    // share of the 16384-wide bar. For example, 5000 addresses round to 6144, which gives
    // 2048*16384/6144 = 5461 per block, and three blocks total 16383.
    const int rounded = std::max((TotalCount + BlockSize - 1) / BlockSize * BlockSize, BlockSize);
    ProgressStepValue = static_cast<int>(static_cast<long long>(BlockSize) * 16384 / rounded);
    // The buffer grows until its blocks hold TotalCount * bytes-per-address bytes. The product is
    // computed in 64 bits.
    if (appendBlocks) {
        const long long bytes = static_cast<long long>(TotalCount) * BytesPerAddress(st);
        while (static_cast<long long>(buf.BlockCount()) * ChipBuffer::kBlockSize < bytes) buf.AppendBlock();
    }
}

// Only whole addresses held in the buffer are programmed. For example, UsedLength 3000 with one
// byte per address against a range of 0..8191 gives TotalCount 3000 and LastAddress 2999. A full
// buffer keeps LastAddress at EndAddress.
void BrennCore::CalcStep_w(int compare)
{
    const int bpa = BytesPerAddress(st);
    const int usable = buf.UsedLength / bpa;
    const int range = std::max(EndAddress - StartAddress + 1, 0);
    TotalCount = std::min(usable, range);
    LastAddress = usable < range ? StartAddress + TotalCount - 1 : EndAddress;
    // Algorithm 57 uses blocks of 2112 addresses only when compare is 0; with two bytes per
    // address every algorithm uses 1024.
    if (bpa == 2)
        BlockSize = 1024;
    else if (st.Algorithm == 57 && compare == 0)
        BlockSize = 2112;
    else
        BlockSize = 2048;
    const int rounded = std::max((TotalCount + BlockSize - 1) / BlockSize * BlockSize, BlockSize);
    ProgressStepValue = static_cast<int>(static_cast<long long>(BlockSize) * 16384 / rounded);
}

// For algorithm 32 with the data step on, a transfer at or past DataAreaAddress is sent with
// DeviceArea 1 for this one command. The caller's area is restored afterwards, whatever the
// command returned.
int BrennCore::BlockCommand()
{
    const int savedArea = st.DeviceArea;
    if (st.Algorithm == 32 && AutoSteps[StepData] && st.TransferStart >= DataAreaAddress) st.DeviceArea = 1;
    const int r = link.ExecCommand();
    st.DeviceArea = savedArea;
    return r;
}

// Reads the current transfer window into buffer block `block`. Quiet reads (verify and
// configuration reads) leave the progress bar alone. A refused command gives ResReadNotAcked, and
// a failed data read passes its own code on as the result.
void BrennCore::Read_otv(int block, bool quiet)
{
    st.Operation = OpRead;
    if (!quiet) {
        DoneCount = std::min(DoneCount + BlockSize, TotalCount);
        ProgressStep();
    }
    // Chip class 4 waits 100 ms before each block command.
    if (st.ChipClass == 4) link.DelayMs(100);
    const int r = BlockCommand();
    if (r != 0) {
        st.Result = ResReadNotAcked;
        return;
    }
    const int rd = link.ReadDataRetry(block);
    if (rd != 0) {
        st.Result = rd;
        return;
    }
    // A short final block has its tail filled with 0xFF, clamped to the buffer block. For example,
    // 100 one-byte addresses in a 2048-address block leave bytes 100..2047 at 0xFF.
    const int n = st.TransferEnd - st.TransferStart + 1;
    if (n < BlockSize) {
        const int bpa = BytesPerAddress(st);
        if (std::uint8_t* p = buf.BlockData(block)) {
            const int from = std::clamp(n * bpa, 0, ChipBuffer::kBlockSize);
            const int to = std::clamp(BlockSize * bpa, 0, ChipBuffer::kBlockSize);
            if (to > from) std::memset(p + from, 0xFF, static_cast<std::size_t>(to - from));
        }
    }
    st.Result = ResOk;
}

// Clears the buffer, then sizes it through CalcStep_r(true). Blocks are read into buffer blocks k
// = 0, 1, ... Each pass clamps the window to EndAddress and records how many addresses it holds in
// LastBlockFill, so after the loop that field describes the last block. The loop ends when
// DoneCount reaches TotalCount, on any error, or on a cancel.
void BrennCore::Read_Rom()
{
    buf.ClearBlocks();
    st.Result = ResOk;
    st.TransferStart = StartAddress;
    DoneCount = 0;
    CalcStep_r(true);
    st.TransferEnd = StartAddress + BlockSize - 1;
    buf.Checksum = 0;
    ShowMessageS("");
    StartProgress(Tx("Чтение", "Read"));
    int k = 0;
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, EndAddress);
        buf.LastBlockFill = st.TransferEnd - st.TransferStart + 1;
        Read_otv(k, false);
        NextBlock();
        ++k;
        Process();
        // A cancel seen after Process() sets ResCancelled, even over an error the block just
        // reported.
        if (st.CancelRequested == 1) st.Result = ResCancelled;
    }
    if (ui.ProgressClose) ui.ProgressClose();
    Print_Result();
}

// Any result other than ResOk empties the buffer, so a partial read is not kept. Errors other than
// a cancel show their code after the exchange-error text and reopen the port.
void BrennCore::Print_Result()
{
    if (st.Result != ResOk) buf.ResetEmpty();
    if (st.Result == ResOk) {
        ShowMessageS(Tx("Информация считана в буфер", "The device is read out in the buffer "));
    } else if (st.Result == ResCancelled) {
        ReportCancelled();
    } else {
        ShowMessageSc(std::string(kExchangeError) + std::to_string(st.Result));
        link.ComReopen();
    }
    if (st.Result == ResOk) {
        const int bpa = BytesPerAddress(st);
        // The length is the full blocks before the last one plus the last block's fill. For
        // example, 5000 one-byte addresses give LastBlockFill 904, so the length is 2 * kBlockSize
        // + 904. The checksum width is 16 for two-byte addresses and 8 otherwise.
        buf.UsedLength = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize + buf.LastBlockFill * bpa;
        buf.Checksum = buf.CountSum(0, bpa == 2 ? 16 : 8);
    }
    if (ui.ShowWindow) ui.ShowWindow();
    ShowPage(1);
}

// Picks ChunkLength, the number of bytes per write chunk, from the chip class and the algorithm.
// The branches are tested in order, so the 1024-byte case of algorithms 26 and 45 wins over their
// general branch. For class 4, a PulseCode of 7 or more keeps the previous value; PulseCode 3, for
// example, gives 16.
void BrennCore::Set_lenbl()
{
    const int alg = st.Algorithm;
    if (st.ChipClass == 4) {
        static const int kLen[] = {80, 4, 8, 16, 32, 64, 128};
        if (st.PulseCode < 7) ChunkLength = kLen[st.PulseCode];
    } else if (alg == 16) {
        ChunkLength = st.SubVariant == 1 ? 128 : 256;
    } else if (In(alg, {48, 49, 50, 51})) {
        ChunkLength = 128;
    } else if (alg == 57) {
        ChunkLength = 132;
    } else if (alg == 30) {
        ChunkLength = st.SubVariant == 1 ? 160 : 64;
    } else if (alg == 46) {
        ChunkLength = 32;
    } else if (alg == 0) {
        ChunkLength = 80;
    } else if (((alg == 45 || alg == 26) && st.DeviceSize == 1024 && st.SubVariant == 0) || alg == 52 || alg == 55) {
        ChunkLength = st.DeviceArea == 1 ? 4 : 32;
    } else if (alg == 26 || alg == 41 || (alg == 45 && st.SubVariant == 0)) {
        ChunkLength = st.DeviceArea == 1 ? 4 : 64;
    } else if (alg == 43) {
        ChunkLength = 8;
    } else {
        ChunkLength = 160;
    }
    // Slow writing drops the speed to index 0 for the run. It sends OpSetSpeed, waits, and reopens
    // the port. The old index is kept in SlowSavedSpeed so that Write_ROM can restore it when
    // SlowWriteActive is 1.
    if (st.SlowWrite == 1 && st.SpeedIndex >= 2) {
        SlowSavedSpeed = st.SpeedIndex;
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
        link.DelayMs(100);
        link.ComReopen();
        SlowWriteActive = 1;
    }
}

// Programs the current window from buffer block blockNumber - 1; blockNumber 0 selects block -1,
// which the extra-area steps fill. The programmer must answer 0x55 within 10 reply attempts before
// any data is sent. Each chunk must then be acknowledged, and a reply longer than one byte means a
// programming error. In that case ReplyBuffer holds the details that Wr_Er decodes.
void BrennCore::Read_otw(int blockNumber)
{
    st.Operation = OpProgram;
    DoneCount = std::min(DoneCount + BlockSize, TotalCount);
    // A repeated block does not step the progress bar again.
    if (RetryBlock != 1) ProgressStep();
    const int block = blockNumber == 0 ? -1 : blockNumber - 1;
    const int r = BlockCommand();
    if (r != 0) {
        st.Result = ResNoAck;
        return;
    }
    if (link.ReadReplyRetry(10) != 0 || st.ReplyBuffer[0] != 0x55) {
        st.Result = ResNoStartReply;
        return;
    }
    const int alg = st.Algorithm;
    // Reply attempts per chunk: 10 for the listed algorithms, 30 for algorithm 0, and 2 for all
    // others.
    const int attempts = In(alg, {26, 27, 28, 32, 39, 41, 42, 43, 45, 52, 55}) ? 10 : alg == 0 ? 30 : 2;
    const int chunk = std::max(ChunkLength, 1);
    // The last chunk may be shorter. For example, BlockBytes 2048 with chunks of 160 gives 12 full
    // chunks (1920 bytes) and then one of 128.
    for (int offset = 0; offset < BlockBytes; offset += chunk) {
        const int len = std::min(chunk, BlockBytes - offset);
        int blk = block, off = offset;
        // Blocks of 2112 addresses do not line up with buffer blocks. The position is therefore
        // taken from the absolute address and split into a buffer block and an offset.
        if (alg == 57) {
            const int pos = st.TransferStart + offset;
            blk = pos / ChipBuffer::kBlockSize;
            off = pos % ChipBuffer::kBlockSize;
        } else if (block >= 0 && off >= ChipBuffer::kBlockSize) {
            blk = block + off / ChipBuffer::kBlockSize;
            off %= ChipBuffer::kBlockSize;
        }
        if (link.WriteBlockRetry(blk, off, len) != 0) {
            st.Result = ResBlockNotAcked;
            return;
        }
        if (link.ReadReplyRetry(attempts) != 0) {
            st.Result = ResNoBlockReply;
            return;
        }
        if (st.ReplyLength > 1) {
            st.Result = ResProgramError;
            return;
        }
    }
    st.Result = ResOk;
    // Verifying reads the same window back, quietly, into block -2 and compares it byte by byte. A
    // failed read-back is reported as ResNoAck. The first mismatch stores the 24-bit address, the
    // sent byte and the read byte in ReplyBuffer[0..4], which is the layout Wr_Er decodes for
    // 8-bit chips.
    if (st.VerifyEachBlock == 1 && DataArrives()) {
        Read_otv(-2, true);
        if (st.Result != ResOk) {
            st.Result = ResNoAck;
            return;
        }
        const std::uint8_t* sent = buf.BlockData(block);
        const std::uint8_t* back = buf.BlockData(-2);
        const int n = std::min(BlockBytes, ChipBuffer::kBlockSize);
        for (int i = 0; i < n && sent; ++i) {
            if (sent[i] == back[i]) continue;
            const int addr = st.TransferStart + i;
            st.ReplyBuffer[0] = static_cast<std::uint8_t>(addr >> 16);
            st.ReplyBuffer[1] = static_cast<std::uint8_t>(addr >> 8);
            st.ReplyBuffer[2] = static_cast<std::uint8_t>(addr);
            st.ReplyBuffer[3] = sent[i];
            st.ReplyBuffer[4] = back[i];
            // Algorithms 25, 34 and 53 get one repeat of the block on a mismatch; a second
            // mismatch, with RetryBlock 1, is reported.
            if (RetryBlock == 0 && In(alg, {25, 34, 53})) {
                st.Result = ResRetryBlock;
            } else {
                Wr_Er();
                st.Result = ResVerifyMismatch;
            }
            return;
        }
    }
}

// Programs blocks numbered b from 1. A ResRetryBlock keeps the same window, sets RetryBlock and
// steps DoneCount back one block, so the repeat neither skips addresses nor doubles the progress.
// Algorithm 45 waits 500 ms after each block.
void BrennCore::Write_ROM()
{
    if (BufferEmpty()) return;
    Set_lenbl();
    st.Result = ResOk;
    st.TransferStart = StartAddress;
    CalcStep_w(0);
    st.TransferEnd = StartAddress + BlockSize - 1;
    DoneCount = 0;
    StartProgress(Tx("Запись", "Write"));
    RetryBlock = 0;
    int b = 1;
    const bool wordWide = WordWideTransfer(st.Algorithm, st.DataWidth);
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, LastAddress);
        BlockBytes = (st.TransferEnd - st.TransferStart + 1) * (wordWide ? 2 : 1);
        Read_otw(b);
        if (st.Algorithm == 45) link.DelayMs(500);
        if (st.Result == ResRetryBlock) {
            RetryBlock = 1;
            st.Result = ResOk;
            DoneCount = std::max(DoneCount - BlockSize, 0);
        } else {
            RetryBlock = 0;
            NextBlock();
            ++b;
        }
        Process();
        if (st.CancelRequested == 1) st.Result = ResCancelled;
    }
    if (ui.ProgressClose) ui.ProgressClose();
    // Algorithm 30 with AlgOption1 set writes its first 64 addresses again as one block after a
    // successful run. RetryBlock 1 keeps the progress bar from moving for it.
    if (st.Algorithm == 30 && st.AlgOption1 == 1 && st.Result == ResOk) {
        st.TransferStart = StartAddress;
        st.TransferEnd = StartAddress + 63;
        BlockBytes = 64;
        DoneCount = std::max(DoneCount - 64, 0);
        RetryBlock = 1;
        Read_otw(1);
    }
    RetryBlock = 0;
    // Restores the speed saved by Set_lenbl. The run's result is kept across the speed command.
    if (SlowWriteActive == 1) {
        const int res = st.Result;
        st.Operation = OpSetSpeed;
        st.SpeedIndex = SlowSavedSpeed;
        link.ExecCommand();
        link.ComReopen();
        SlowWriteActive = 0;
        st.Result = res;
    }
    // For word-wide transfers, b - 1 is passed as the failing block; otherwise -1 is passed, which
    // leaves FailBlock unchanged.
    ReportWrite(wordWide ? b - 1 : -1);
}

// A verify mismatch already showed its details in Read_otw, so nothing more is shown for it. A
// programming error stores failBlock for Wr_Er's lookup of the expected word when failBlock is not
// negative.
void BrennCore::ReportWrite(int failBlock)
{
    switch (st.Result) {
    case ResOk:
        ShowMessageS(Tx("Микросхема запрограммирована", "The device is programmed"));
        break;
    case ResProgramError:
        ShowFailure(Tx("Ошибка программирования", "Error of programming"));
        if (failBlock >= 0) FailBlock = failBlock;
        Wr_Er();
        break;
    case ResCancelled:
        ReportCancelled();
        break;
    case ResVerifyMismatch:
        break;
    default:
        ExchangeError();
        break;
    }
}

// Decodes ReplyBuffer. Bytes 0..2 are a big-endian address. For widths over 8, bytes 3-4 are the
// written word and bytes 5-6 the expected word; for 8-bit chips, byte 4 is written and byte 3 is
// expected.
void BrennCore::Wr_Er()
{
    const auto& r = st.ReplyBuffer;
    const int addr = (r[0] << 16) | (r[1] << 8) | r[2];
    std::string written, expected;
    if (st.DataWidth > 8) {
        written = HexStr((r[3] << 8) | r[4], 4);
        int exp = (r[5] << 8) | r[6];
        if (WordWideTransfer(st.Algorithm, st.DataWidth)) {
            // For word-wide algorithms, the expected word is taken from the buffer instead, high
            // byte first, when it lies inside block FailBlock. For example, StartAddress 0,
            // BlockSize 1024 and address 1030 give pos 12.
            const int pos = ((addr - StartAddress) % std::max(BlockSize, 1)) * 2;
            const std::uint8_t* p = buf.BlockData(FailBlock);
            if (p && pos >= 0 && pos + 1 < ChipBuffer::kBlockSize) exp = (p[pos] << 8) | p[pos + 1];
        }
        expected = HexStr(exp, 4);
    } else {
        written = HexStr(r[4], 2);
        expected = HexStr(r[3], 2);
    }
    const std::string a = HexStr(addr, 6);
    const std::string text = st.Language == 1
        ? "Error of programing to the address:  " + a + " it Is written down: " + written + " should be:  " + expected
        : "Ошибка записи по адресу : " + a + " Записано : " + written + " Должно быть : " + expected;
    MarkFailed(text);
    if (ui.MessageBox) ui.MessageBox(text);
}

// Runs the prepared command with DataWidth forced to 8 and reads the reply data into block -1,
// then restores the caller's width whatever the outcome.
void BrennCore::Read_bt()
{
    const int savedWidth = st.DataWidth;
    st.DataWidth = 8;
    if (link.ExecCommand() != 0) {
        st.Result = ResNoAck;
    } else {
        const int r = link.ReadDataRetry(-1);
        if (r != 0) st.Result = r;
    }
    st.DataWidth = savedWidth;
}

// ---- menu operations ------------------------------------------------------------------------

void BrennCore::ReadRomClick()
{
    // Reads under StopAfterBlock, so closing the program stops the run after the current block.
    // For PIC extra areas, the data area and the configuration words are placed in the last buffer
    // block, at offsets from that block's start.
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::StopAfterBlock);
    if (!Supported(st.CanRead, "Отсутствует режим \"чтение\"", "The mode \"read\" is not supported")) return;
    Read_Rom();
    if (st.Result != ResOk || !PicExtraAreas()) return;
    while (static_cast<long long>(buf.BlockCount()) * ChipBuffer::kBlockSize <= DataAreaAddress) buf.AppendBlock();
    std::uint8_t* last = buf.BlockData(buf.BlockCount() - 1);
    const int lastStart = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize;
    const int savedStart = StartAddress, savedEnd = EndAddress;
    bool failed = false;
    if (AutoSteps[StepData]) {
        EnterDataArea();
        ShowMessageS(Tx("Ждите..", "Waiting.."));
        Read_otv(-1, false);
        failed = st.Result != ResOk;
        if (failed) {
            ExchangeError();  // the data area stays erased in the buffer
        } else {
            const int at = DataAreaAddress - lastStart;
            const int n = std::clamp(st.DeviceSize, 0, ChipBuffer::kBlockSize - at);
            if (at >= 0 && at < ChipBuffer::kBlockSize) std::memcpy(last + at, buf.BlockData(-1), static_cast<std::size_t>(n));
            ShowMessageS(" ");
        }
    }
    // The configuration is read only if the data step did not fail. A registered ReadConfigWords
    // hook reads it into block -1; otherwise the fallback reads addresses 0..7 of area 2, which
    // gives the 16 bytes that are copied.
    if (AutoSteps[StepConfig] && !failed) {
        if (ui.ReadConfigWords) {
            ui.ReadConfigWords();
        } else {
            const int saved = st.DeviceArea;
            st.DeviceArea = 2;
            st.TransferStart = 0;
            st.TransferEnd = 7;
            Read_otv(-1, true);
            st.DeviceArea = saved;
            if (st.Result != ResOk) ExchangeError();
        }
        const int at = ConfigAreaAddress - lastStart;
        // The copy happens only when the result is still ResOk and all 16 bytes fit in the block.
        if (st.Result == ResOk && at >= 0 && at + 16 <= ChipBuffer::kBlockSize)
            std::memcpy(last + at, buf.BlockData(-1), 16);
    }
    // The buffer length ends at the data area when that step ran, or else after the configuration
    // bytes. Code_Data(0) switches back to the main area, and the saved address range is restored
    // for the next operation.
    buf.UsedLength = AutoSteps[StepData] ? DataAreaAddress + st.DeviceSize : ConfigAreaAddress + 16;
    buf.LastBlockFill = buf.UsedLength - lastStart;
    buf.Checksum = buf.CountSum(1, 8);
    Code_Data(0);
    StartAddress = savedStart;
    EndAddress = savedEnd;
    ShowPage(1);
}

void BrennCore::WriteRomClick()
{
    // Runs under RunToEndOrStay. The data area is copied from the last buffer block into scratch
    // block -1, with the rest set to 0xFF, and Read_otw(0) programs it from there.
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanProgram, "Отсутствует режим программирования", "The mode \"write\" is not supported")) return;
    Write_ROM();
    // The data and configuration areas follow only a successful programming run.
    if (st.Result != ResOk || !PicExtraAreas()) return;
    const int lastStart = (buf.BlockCount() - 1) * ChipBuffer::kBlockSize;
    const std::uint8_t* last = buf.BlockData(buf.BlockCount() - 1);
    std::uint8_t* s1 = buf.BlockData(-1);
    const int savedStart = StartAddress, savedEnd = EndAddress;
    if (AutoSteps[StepData]) {
        EnterDataArea();
        ShowMessageS(Tx("Ждите .. data ..", "Waiting.."));
        const int at = DataAreaAddress - lastStart;
        std::memset(s1, 0xFF, ChipBuffer::kBlockSize);
        if (at >= 0 && at < ChipBuffer::kBlockSize)
            std::memcpy(s1, last + at, static_cast<std::size_t>(std::clamp(st.DeviceSize, 0, ChipBuffer::kBlockSize - at)));
        BlockBytes = std::min(st.DeviceSize, ChipBuffer::kBlockSize);
        Read_otw(0);
    }
    if (AutoSteps[StepConfig] && st.Result == ResOk) {
        const int at = ConfigAreaAddress - lastStart;
        if (at >= 0 && at + 16 <= ChipBuffer::kBlockSize) {
            // PulseCode 1 programs only the last configuration word (bytes 14-15) at address 0.
            // Otherwise all 8 words (16 bytes, addresses 0..7) are programmed. Either way it is
            // one chunk and one full progress step, with DeviceArea 2 for this call only.
            if (st.PulseCode == 1) {
                s1[0] = last[at + 14];
                s1[1] = last[at + 15];
                st.TransferEnd = 0;
                BlockBytes = 2;
            } else {
                std::memcpy(s1, last + at, 16);
                st.TransferEnd = 7;
                BlockBytes = 16;
            }
            st.TransferStart = 0;
            ProgressStepValue = 16384;
            TotalCount = 16;
            DoneCount = 0;
            ChunkLength = 16;
            ShowMessageS(Tx("Ждите..cfgw..", "Waiting.."));
            const int saved = st.DeviceArea;
            st.DeviceArea = 2;
            Read_otw(0);
            st.DeviceArea = saved;
        }
    }
    // A failed step keeps its message; after both steps the line is cleared.
    if (st.Result != ResOk)
        ReportWrite(-1);
    else
        ShowMessageS("");
    Code_Data(0);
    StartAddress = savedStart;
    EndAddress = savedEnd;
}

}  // namespace brenn
