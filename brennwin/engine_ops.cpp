// Device operations: verify, blank check, erase, lock bits, RAM test and the other programmer
// commands, and the composite runs built from them.
#include "brennwin/engine.h"

#include <algorithm>

#include "brennwin/algset.h"
#include "brennwin/engine_shared.h"

namespace brenn {

// Runs the per-block loop shared by compare, blank check and RAM test. The loop continues while
// DoneCount is below TotalCount and st.Result is still ResOk, so a callback ends the run by
// setting an error result. Before each call, TransferEnd is clamped to last. The callback receives
// a 1-based block number. The progress window is closed after the loop in every case, including on
// error or cancel.
void BrennCore::CheckBlocks(int last, const std::function<void(int)>& block)
{
    int k = 1;
    while (DoneCount < TotalCount && st.Result == ResOk) {
        st.TransferEnd = std::min(st.TransferEnd, last);
        block(k++);
        PollCancel();
        NextBlock();
    }
    if (ui.ProgressClose) ui.ProgressClose();
}

// Chooses the final message from st.Result. failCode is the check's own failure, which gets
// failText. Cancellation and any other code are reported separately as a cancel or an exchange
// error.
void BrennCore::ReportCheck(const std::string& okText, int failCode, const std::string& failText)
{
    if (st.Result == ResOk)
        ShowMessageS(okText);
    else if (st.Result == failCode)
        ShowFailure(failText);
    else if (st.Result == ResCancelled)
        ReportCancelled();
    else
        ExchangeError();
}

void BrennCore::CompRomClick()
{
    // Each guard returns early. The BusyGuard is already in scope for the checks that follow it.
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::StopAfterBlock);
    if (!Supported(st.CanVerify, "Отсутствует режим сравнения", "The mode \"compare\" is not supported")) return;
    if (BufferEmpty()) return;
    // Resets the counters and sets the first window to StartAddress..StartAddress+BlockSize-1.
    // BlockSize is read only after CalcStep_w(1) has run.
    st.Result = ResOk;
    DoneCount = 0;
    st.TransferStart = StartAddress;
    CalcStep_w(1);
    st.TransferEnd = StartAddress + BlockSize - 1;
    StartProgress(Tx("Сравнение", "Compare"));
    // Chips wider than 8 bits are compared word by word, the buffer's word masked to the
    // chip's width (14-bit words of PIC16 chips: high byte & 0x3F).
    const bool words = BytesPerAddress(st) == 2;
    // Block k compares the chip data just read, which is taken from BlockData(-1), with buffer
    // block k-1. Only the first difference is recorded.
    CheckBlocks(LastAddress, [&](int k) {
        const int n = st.TransferEnd - st.TransferStart + 1;
        Read_otv(-1, false);
        // A failed read leaves an error in st.Result, which ends the CheckBlocks loop after this
        // block.
        if (st.Result != ResOk || !DataArrives()) return;
        const std::uint8_t* chip = buf.BlockData(-1);
        const std::uint8_t* mine = buf.BlockData(k - 1);
        std::string addr, chipV, bufV;
        bool diff = false;
        // Byte mode reports the absolute address TransferStart+i in six hex digits.
        if (mine && !words) {
            for (int i = 0; i < n && i < ChipBuffer::kBlockSize; ++i) {
                if (chip[i] == mine[i]) continue;
                addr = HexStr(st.TransferStart + i, 6);
                chipV = HexStr(chip[i], 2);
                bufV = HexStr(mine[i], 2);
                diff = true;
                break;
            }
        } else if (mine) {
            // The mask keeps HighBits bits of the buffer's high byte. For example, HighBits 6
            // gives 0xFF>>2 = 0x3F, so buffer bytes FF,12 compare as 0x3F12. A HighBits of zero or
            // less keeps 0xFF, and the clamp keeps the shift within 0..8.
            const int mask = st.HighBits > 0 ? 0xFF >> std::clamp(8 - st.HighBits, 0, 8) : 0xFF;
            // Byte 2j is the high byte and 2j+1 the low byte. The 2j+1 bound keeps both reads
            // inside the block.
            for (int j = 0; j < n && 2 * j + 1 < ChipBuffer::kBlockSize; ++j) {
                const int bw = ((mine[2 * j] & mask) << 8) | mine[2 * j + 1];
                const int cw = (chip[2 * j] << 8) | chip[2 * j + 1];
                if (bw == cw) continue;
                // The word address here is counted as (k-1)*BlockSize+j, not from TransferStart.
                addr = HexStr((k - 1) * BlockSize + j, 4);
                chipV = HexStr(cw, 4);
                bufV = HexStr(bw, 4);
                diff = true;
                break;
            }
        }
        // Language 1 selects the English text. Setting ResProgramError stops the loop, and
        // ReportCheck then shows the failure text.
        if (diff) {
            const std::string text = st.Language == 1
                ? "Not compare to the address: " + addr + " it Is written down: " + chipV + " Should be: " + bufV
                : "Не сравнение по адресу : " + addr + " Записано : " + chipV + " Должно быть : " + bufV;
            if (ui.MessageBox) ui.MessageBox(text);
            st.Result = ResProgramError;
        }
    });
    ReportCheck(Tx("Микросхема запрограммирована верно", "The device is programmed correctly    "), ResProgramError,
                Tx("Микросхема содержит отличия от оригинала", "The device contains differences from the original  "));
}

// The listed algorithms read each block and test the bytes on the host. All others send a
// blank-check command per block and treat a first reply byte of 0x55 as blank.
void BrennCore::ReadNullClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::StopAfterBlock);
    if (!Supported(st.CanBlankCheck, "Отсутствует режим \"Проверка на чистоту\"", "The mode \"blank check\" is not supported")) return;
    st.TransferStart = StartAddress;
    CalcStep_r(false);
    st.TransferEnd = StartAddress + BlockSize - 1;
    DoneCount = 0;
    StartProgress(Tx("Проверка чистоты", "Blank check"));
    st.Operation = OpBlankCheck;
    st.Result = ResOk;
    const int alg = st.Algorithm;
    const bool readHere = In(alg, {21, 22, 23, 26, 27, 28, 32, 33, 34, 39, 41, 42, 43, 45, 46, 48, 49, 50, 51, 52, 53, 55, 57, 59});
    CheckBlocks(EndAddress, [&](int) {
        if (readHere) {
            Read_otv(-1, false);
            if (st.Result != ResOk || !DataArrives()) return;
            // Every byte that was read: two per address for a word-wide transfer.
            const bool wordWide = WordWideTransfer(alg, st.DataWidth);
            // n counts bytes rather than addresses. A word-wide window of 0x400 addresses gives
            // 0x800 bytes, and the total is capped at one buffer block.
            int n = st.TransferEnd - st.TransferStart + 1;
            if (wordWide) n *= 2;
            n = std::min(n, ChipBuffer::kBlockSize);
            const std::uint8_t* p = buf.BlockData(-1);
            // For algorithms 27 and 43 in word-wide transfers, even (high) bytes must equal the
            // high mask and odd bytes 0xFF. With HighBits 6 the expected pair is 3F,FF. A HighBits
            // of 0 shifts by 8, so the high byte is expected to be 0x00.
            const bool words = wordWide && (alg == 27 || alg == 43);
            const std::uint8_t high = static_cast<std::uint8_t>(0xFF >> std::clamp(8 - st.HighBits, 0, 8));
            for (int i = 0; i < n; ++i) {
                const std::uint8_t want = (words && i % 2 == 0) ? high : 0xFF;
                if (p[i] != want) {
                    st.Result = ResNotBlank;
                    break;
                }
            }
        } else {
            st.Operation = OpBlankCheck;
            // This branch advances DoneCount itself, capped at TotalCount, so the loop ends on the
            // count.
            DoneCount = std::min(DoneCount + BlockSize, TotalCount);
            ProgressStep();
            if (link.ExecCommand() != 0) {
                st.Result = ResNoStartReply;
            } else {
                // ChipClass 1 gets 5 reply attempts and other classes get 2. A non-zero return
                // code becomes st.Result unchanged.
                const int r = link.ReadReplyRetry(st.ChipClass == 1 ? 5 : 2);
                if (r != 0)
                    st.Result = r;
                else if (st.ReplyBuffer[0] != 0x55)
                    st.Result = ResNotBlank;
            }
        }
    });
    // The result is captured before reporting and used to reopen the port after a not-blank
    // outcome.
    const int result = st.Result;
    ReportCheck(Tx("Микросхема чистая", "Blank check OK"), ResNotBlank,
                Tx("В микросхеме записана информация", "Blank check not complited"));
    if (result == ResNotBlank) link.ComReopen();
    if (ui.ShowWindow) ui.ShowWindow();
}

// Builds the start addresses for the erase, one erase command per entry. The factor a is 1 for
// 16-bit data and 2 otherwise, so with a = 2 an entry of 0x10000 becomes 0x20000.
std::vector<int> BrennCore::EraseSectors() const
{
    std::vector<int> v;
    const int alg = st.Algorithm;
    const int a = st.DataWidth == 16 ? 1 : 2;
    const int size = st.DeviceSize;
    const bool sub1 = st.SubVariant == 1;
    auto scaled = [&](std::initializer_list<int> list) {
        for (int x : list) v.push_back(a * x);
    };
    if (alg == 17 || alg == 38) {
        if (st.AlgOption1 == 0) {
            // These four-entry lists are used as written, without the factor a.
            if (sub1) v = {0x1E000, 0x1C000, 0x1D000, 0};
            else v = {0, 0x2000, 0x3000, 0x4000};
        } else if (st.LowVoltage == 0) {
            // Only sizes of 0x20000, 0x40000 and 0x80000 times a produce entries. Any other size
            // leaves the list empty.
            if (size == a * 0x20000) {
                if (sub1) { scaled({0x1E000, 0x1C000, 0x1D000, 0x10000}); v.push_back(0); }
                else { v.push_back(0); scaled({0x2000, 0x3000, 0x4000, 0x10000}); }
            } else if (size == a * 0x40000) {
                if (sub1) { scaled({0x3E000, 0x3C000, 0x3D000, 0x30000, 0x20000, 0x10000}); v.push_back(0); }
                else { v.push_back(0); scaled({0x2000, 0x3000, 0x4000, 0x10000, 0x20000, 0x30000}); }
            } else if (size == a * 0x80000) {
                if (sub1) {
                    scaled({0x70000, 0x7C000, 0x7D000, 0x7E000, 0x60000, 0x50000, 0x40000, 0x30000, 0x20000, 0x10000});
                    v.push_back(0);
                } else {
                    v.push_back(0);
                    scaled({0x2000, 0x3000, 0x4000, 0x10000, 0x20000, 0x30000, 0x40000, 0x50000, 0x60000, 0x70000});
                }
            }
        } else {
            // In the low-voltage case with size 0x40000, sub1 gives 32K starts 0..0x38000 followed
            // by 4K starts 0x39000..0x3F000. Without sub1 the list is eight 4K starts 0..0x7000
            // followed by 32K starts 0x8000..0x38000.
            if (sub1) {
                for (int i = 0; i < size / 0x8000; ++i) v.push_back(i * 0x8000);
                for (int i = 1; i <= 7; ++i) v.push_back(size - 0x8000 + i * 0x1000);
            } else {
                for (int i = 0; i < 8; ++i) v.push_back(i * 0x1000);
                for (int i = 1; i <= size / 0x8000 - 1; ++i) v.push_back(i * 0x8000);
            }
        }
    } else if (alg == 33 || alg == 53) {
        for (int i = 0; i < size / 0x10000; ++i) v.push_back(i * 0x10000);
    } else if (alg == 46) {
        for (int i = 0; i < size / 0x1000; ++i) v.push_back(i * 0x1000);
    } else {
        v.push_back(StartAddress);
    }
    // The list is capped at 4096 entries.
    if (v.size() > 4096) v.resize(4096);
    // For algorithms 38 and 53, the list keeps the entry holding StartAddress (the last entry at
    // or below it, or the first entry) through the last following entry at or below EndAddress.
    // For example, {0,0x10000,0x20000,0x30000} with a range of 0x15000..0x25000 keeps
    // {0x10000,0x20000}.
    if ((alg == 38 || alg == 53) && !v.empty()) {
        std::size_t i = 0;
        while (i < v.size() && v[i] <= StartAddress) ++i;
        std::size_t first = i == 0 ? 0 : i - 1;
        std::size_t last = first;
        while (last + 1 < v.size() && v[last + 1] <= EndAddress) ++last;
        v = std::vector<int>(v.begin() + static_cast<std::ptrdiff_t>(first), v.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    return v;
}

void BrennCore::ClearRomClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanErase, "Отсутствует режим стирания", "The mode \"erase\" is not supported")) return;
    const std::vector<int> sectors = EraseSectors();
    const int alg = st.Algorithm;
    st.Result = ResOk;
    const int savedArea = st.DeviceArea;
    // The device area is switched to 2 for the erase, except on ChipClass 4, and is restored after
    // the loop.
    if (st.ChipClass != 4) st.DeviceArea = 2;
    // attempts is the reply retry count passed to ReadReplyRetry. Slow-erasing algorithms get more
    // attempts.
    int attempts = 2;
    if (In(alg, {36, 37, 44, 47, 58})) attempts = 90;
    else if (In(alg, {15, 16, 17, 33})) attempts = 40;
    else if (In(alg, {10, 38})) attempts = 20;
    else if (In(alg, {48, 49, 50, 51})) attempts = 60;
    // flag becomes 1 once any sector reply is not 0x55. It is shown only for algorithm 38.
    int flag = 0;
    bool lastOk = false;
    // The erase runs to its end: no progress window and no Cancel; the window is served
    // while the programmer works, and its status line tells to wait.
    for (std::size_t i = 0; i < sectors.size() && st.Result == ResOk; ++i) {
        ShowMessageS("");
        if (alg == 38)
            ShowMessageS("Ждите ... " + std::to_string(i) + " " + std::to_string(flag));
        else if (alg == 53)
            ShowMessageS("Ждите ... " + HexStr(sectors[i], 6));
        else
            ShowMessageSw("Ждите ... ");
        st.Operation = OpErase;
        st.TransferStart = sectors[i];
        // Each command covers the range from its sector start to EndAddress.
        st.TransferEnd = EndAddress;
        // ResNoAck is preset, so a failed send or a missing reply stops the loop.
        st.Result = ResNoAck;
        if (link.ExecCommand() == 0 && link.ReadReplyRetry(attempts) == 0) {
            st.Result = ResOk;
            // Success is judged by the last answered sector only. An earlier bad reply is visible
            // only through flag.
            lastOk = st.ReplyBuffer[0] == 0x55;
            if (!lastOk) flag = 1;
        }
    }
    st.DeviceArea = savedArea;
    if (st.Result != ResOk) {
        ExchangeError();
    } else if (lastOk) {
        ShowMessageS(alg == 38 ? "Стирание завершено " + std::to_string(flag) : Tx("Стирание завершено ", "Erase complited"));
    } else {
        // Also when no erase command was sent (no sectors for this chip size).
        ShowFailure(alg == 38 ? "Ошибка стирания " + std::to_string(flag) : Tx("Ошибка стирания", "Error erasing"));
    }
}

// choice selects the lock bits (1, 2, 4 or 8). Algorithm 32 programs one byte at 0xFFFF in area 1:
// choice 1 or 4 writes 0xFE, 2 writes 0xFC, 8 writes 0xDF, and any other choice writes 0xFF. Other
// algorithms send a lock-bit command whose range depends on the choice.
void BrennCore::Set_Bit(int choice)
{
    st.LockBitSelect = choice;
    ShowMessageSw("Ждите ...");
    const int alg = st.Algorithm;
    if (alg == 32) {
        st.Operation = OpProgram;
        st.TransferStart = st.TransferEnd = 0xFFFF;
        DoneCount = 0;
        BlockBytes = 1;
        ChunkLength = 1;
        std::uint8_t v = 0xFF;
        if (choice == 1 || choice == 4) v = 0xFE;
        else if (choice == 2) v = 0xFC;
        else if (choice == 8) v = 0xDF;
        buf.BlockData(-1)[0] = v;
        const int saved = st.DeviceArea;
        st.DeviceArea = 1;
        Read_otw(0);
        st.DeviceArea = saved;
    } else {
        st.Operation = OpLockBits;
        int from = StartAddress, to = EndAddress;
        // For algorithm 44, choice is mapped to an address: 0x3000, 0x4000, 0x5000 or 0x2000 when
        // SubVariant is non-zero, otherwise 0, 1 or 2. An unlisted choice falls back to
        // StartAddress.
        if (alg == 44 && st.SubVariant != 0) {
            const int a = choice == 1 ? 0x3000 : choice == 2 ? 0x4000 : choice == 4 ? 0x5000 : choice == 8 ? 0x2000 : StartAddress;
            from = to = a;
        } else if (alg == 44) {
            const int a = choice == 1 ? 0 : choice == 2 ? 1 : choice == 4 ? 2 : StartAddress;
            from = to = a;
        } else if (st.ChipClass == 6) {
            st.AvrArgByte = 0xE0;
            from = to = 0xC000;
        }
        st.TransferStart = from;
        st.TransferEnd = to;
        st.Result = ResNoAck;
        if (link.ExecCommand() == 0 && link.ReadReplyRetry(5) == 0) st.Result = ResOk;
    }
    // Both branches are reported from st.Result and the first reply byte, where 0x55 means
    // success.
    if (st.Result != ResOk) {
        ExchangeError();
    } else if (st.ReplyBuffer[0] != 0x55) {
        ShowFailure(Tx("Ошибка программирования", "Error of programming"));
    } else if (alg == 44 || alg == 54 || (alg == 32 && st.SubVariant == 0)) {
        ShowMessageS(Tx("Бит защиты/X2 установлен", "Lock bits it is established  "));
    } else {
        ShowMessageS(Tx("Бит защиты установлен", "Lock bits it is established  "));
    }
}

namespace {
const char kNoLockRu[] = "Отсутствует бит секретности";
const char kNoLockEn[] = "The mode \"lock bit\" is not supported";
const char kNoBootLockRu[] = "Отсутствует режим \"boot block lockout\"";
const char kNoBootLockEn[] = "The mode \"boot block lockout\" is not supported";
}  // namespace

// Algorithm 44 sets bits 1, 2 and 4 in that order, and each Set_Bit shows its own message.
// Algorithm 45 first sets AvrFuseByte to 0xF9.
void BrennCore::SetBitClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanLockBits, kNoLockRu, kNoLockEn)) return;
    if (st.Algorithm == 44) {
        for (int c : {1, 2, 4}) Set_Bit(c);
    } else if (st.Algorithm == 45) {
        st.AvrFuseByte = 0xF9;
        Set_Bit(0);
    } else {
        Set_Bit(4);
    }
}

void BrennCore::SetLockBits(std::initializer_list<int> choices)
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanLockBits, kNoLockRu, kNoLockEn)) return;
    for (int c : choices) Set_Bit(c);
}

void BrennCore::N11Click() { SetLockBits({1}); }
void BrennCore::N121Click() { SetLockBits({1, 2}); }
void BrennCore::N1231Click() { SetLockBits({1, 2, 4}); }
void BrennCore::setX2Click() { SetLockBits({8}); }

void BrennCore::TestRAMClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::StopAfterBlock);
    if (!Supported(st.CanTestRam, "Отсутствует режим тестирования", "The mode \"test RAM\" is not supported")) return;
    st.TransferStart = StartAddress;
    st.TransferEnd = StartAddress + 2047;
    DoneCount = 0;
    // TotalCount is clamped so it never goes negative.
    TotalCount = std::max(EndAddress - StartAddress + 1, 0);
    BlockSize = 2048;
    // Scales progress so the blocks add up to 16384. A TotalCount of 8192 gives 2048*16384/8192 =
    // 4096 per block.
    ProgressStepValue = static_cast<int>(2048LL * 16384 / std::max((TotalCount + 2047) / 2048 * 2048, 2048));
    StartProgress(Tx("Тестирование ОЗУ", "Test RAM"));
    st.Operation = OpTestRam;
    st.Result = ResOk;
    CheckBlocks(EndAddress, [&](int) {
        DoneCount = std::min(DoneCount + 2048, TotalCount);
        ProgressStep();
        st.Operation = OpTestRam;
        if (link.ExecCommand() != 0 || link.ReadReplyRetry(2) != 0)
            st.Result = ResNoAck;
        else if (st.ReplyBuffer[0] != 0x55)
            st.Result = ResNotBlank;
    });
    ReportCheck("Тест ОЗУ выполнен успешно", ResNotBlank, "Тест ОЗУ не прошел");
}

void BrennCore::Mode_SDPClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanDisableSdp, "Отсутствует режим SDP", "The \"Mode SDP Enable/Disable\" is not supported")) return;
    ShowMessageSw("Ждите ...");
    st.TransferStart = 2114;
    st.Operation = OpSdpOff;
    st.Result = ResNoAck;
    // Success here means only that the command was sent; no reply is read.
    if (link.ExecCommand() == 0) st.Result = ResOk;
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Режим SDP снят");
}

void BrennCore::Setup_BBL(int high)
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (!Supported(st.CanSetBootLock, kNoBootLockRu, kNoBootLockEn)) return;
    ShowMessageSw("Ждите ...");
    st.Operation = OpSetBootLock;
    // A non-zero high sends the range DeviceSize..0xFF0000, and zero sends address 0 alone.
    if (high) {
        st.TransferStart = st.DeviceSize;
        st.TransferEnd = 0xFF0000;
    } else {
        st.TransferStart = st.TransferEnd = 0;
    }
    st.Result = link.ExecCommand() == 0 ? ResOk : ResNoAck;
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Установлен \"boot block lockout\"");
}

void BrennCore::Read_bblClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    if (!Supported(st.CanReadBootLock, kNoBootLockRu, kNoBootLockEn)) return;
    ShowMessageSw("Ждите ...");
    st.Operation = OpReadBootLock;
    st.Result = ResOk;
    std::uint8_t b[2] = {0, 0};
    // Reads the bytes at addresses 0 and 1 one at a time, taking each from BlockData(-1)[0]. The
    // loop stops at the first error.
    for (int a = 0; a < 2 && st.Result == ResOk; ++a) {
        st.TransferStart = st.TransferEnd = a;
        Read_bt();
        b[a] = buf.BlockData(-1)[0];
    }
    if (st.Result != ResOk)
        ExchangeError();
    else
        ShowMessageS("Установлены \"boot block lockout\":=" + HexStr(b[0], 2) + "=" + HexStr(b[1], 2));
}

void BrennCore::Dthcb1Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    ShowMessageSw("Ждите ...");
    st.Operation = OpVersion;
    std::uint8_t v = 0;
    const int r = link.ExecCommand();
    if (r != 0)
        st.Result = r;
    else
        st.Result = link.ReadStatus(v) == 0 ? ResOk : 2;
    if (st.Result != ResOk) {
        ExchangeError();
        return;
    }
    const std::string V = HexStr(v, 2);
    // Status bytes 01, 02, 10 and 11 are shown as version 5.x, and all others as 4.x. For example,
    // 0x11 is shown as "Версия 5.11".
    const bool five = V == "01" || V == "02" || V == "10" || V == "11";
    const ChipType* t = CurrentChipType();
    std::string text = (five ? "Версия 5." : "Версия 4.") + V + " Тип м.с " + (t ? t->Name : std::string()) + " ";
    if (st.SizeDivisor > 1) text += HexStr(st.SizeDivisor, 1);
    ShowMessageS(text);
}

void BrennCore::N7Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    if (BufferEmpty()) return;
    ShowMessageS(Tx("Выполняется замена прошивки", "Running \"Firmware update\""));
    // The speed is dropped to index 0 and the port reopened before the firmware steps.
    if (st.SpeedIndex > 0) {
        st.SpeedIndex = 0;
        st.Operation = OpSetSpeed;
        link.ExecCommand();
        link.ComReopen();
        ShowMessageT();
    }
    // The update runs with EndAddress 0x7FFF and algorithm 63, between two switch-firmware
    // commands. The saved values are restored afterwards.
    const int savedEnd = EndAddress;
    const int savedAlg = st.Algorithm;
    EndAddress = 0x7FFF;
    st.Algorithm = 63;
    st.Operation = OpSwitchFirmware;
    link.ExecCommand();
    // These steps run regardless of each other's result.
    ClearRomClick();
    ReadNullClick();
    WriteRomClick();
    CompRomClick();
    st.Operation = OpSwitchFirmware;
    link.ExecCommand();
    EndAddress = savedEnd;
    st.Algorithm = static_cast<std::uint8_t>(savedAlg);
    ShowMessageS(Tx("Замена прошивки выполнена", "Firmware updated"));
}

void BrennCore::N12Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this);
    st.Operation = OpSwitchFirmware;
    ShowMessageS(std::to_string(link.ExecCommand()));
}

void BrennCore::autoprgClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    st.Result = ResOk;
    // Each enabled step runs only while the previous steps left ResOk. The reset on the line above
    // lets the first enabled step run.
    if (st.Result == ResOk && AutoSteps[StepErase]) ClearRomClick();
    if (st.Result == ResOk && AutoSteps[StepBlank]) ReadNullClick();
    if (st.Result == ResOk && AutoSteps[StepProgram]) WriteRomClick();
    if (st.Result == ResOk && AutoSteps[StepVerify]) CompRomClick();
    if (st.Result == ResOk && AutoSteps[StepLock]) SetBitClick();
}

void BrennCore::CprogClick()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    // Ten writes run in a row, with no check of the result between them.
    for (int i = 0; i < 10; ++i) WriteRomClick();
}

void BrennCore::N5Click()
{
    if (!Ready()) return;
    BusyGuard busy(*this, OnClose::RunToEndOrStay);
    ReadRomClick();
    // Algorithm 9 is erased three times. No result is checked between the steps.
    const int times = st.Algorithm == 9 ? 3 : 1;
    for (int i = 0; i < times; ++i) ClearRomClick();
    ReadNullClick();
    WriteRomClick();
    CompRomClick();
}

}  // namespace brenn
