// Read and program engine and device operations against the simulated programmer (in process).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/brennwin/engine_rig.h"

using namespace brenn;
using brenntest::EngineRig;

namespace {

void LoadImage(EngineRig& r, const std::vector<std::uint8_t>& data)
{
    brenntest::WriteFile(r.dir.File("img.bin"), std::string(data.begin(), data.end()));
    r.core.FileFormat = 1;
    r.core.ReadBinFile(r.dir.File("img.bin"));
}

// Russian texts are the ones under test.
EngineRig& Russian(EngineRig& r)
{
    r.core.st.Language = 0;
    return r;
}

}  // namespace

TEST(Engine, StartAndSpeed)
{
    EngineRig r;
    EXPECT_EQ(r.core.st.PortFailed, 0);
    EXPECT_EQ(r.core.st.ActualBaud, 9600);
    EXPECT_EQ(r.core.StatusText[1], "Com1");
    r.core.ChcSpd(2);
    EXPECT_EQ(r.core.st.ActualBaud, 115200);
    EXPECT_EQ(r.sim->SpeedIndex(), 2);
    EXPECT_EQ(r.core.StatusText[2], "115200");
}

TEST(Engine, ChooseProgramVerifyReadBack)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    EXPECT_EQ(r.sim->Algorithm(), 0);
    EXPECT_EQ(r.core.st.DeviceSize, 32768);
    EXPECT_EQ(r.core.EndAddress, 32767);
    const auto data = brenntest::RandomBytes(32768, 11);
    LoadImage(r, data);
    r.sim->ClearLog();
    r.core.WriteRomClick();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована");
    EXPECT_EQ(r.sim->Memory(0, 32768), data);
    // 16 blocks of 2048 addresses, each one programming command.
    EXPECT_EQ(r.Operations(), std::vector<int>(16, OpProgram));
    r.core.CompRomClick();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована верно");
    r.core.ReadRomClick();
    EXPECT_EQ(r.Status(), "Информация считана в буфер");
    EXPECT_EQ(r.core.buf.UsedLength, 32768);
    EXPECT_EQ(r.BufferBytes(32768), data);
    std::uint16_t sum = 0;
    for (auto b : data) sum = static_cast<std::uint16_t>(sum + b);
    EXPECT_EQ(r.core.buf.Checksum, sum);
    EXPECT_TRUE(r.boxes.empty());
}

TEST(Engine, ReadOf3000AddressesFillsTheTailWithFF)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("27C256"));
    r.sim->SetMemory(0, brenntest::RandomBytes(4096, 5));
    r.core.EndAddress = 2999;
    // What a read leaves behind in the block must not show through.
    r.core.buf.ClearBlocks();
    r.sim->ClearLog();
    r.core.ReadRomClick();
    ASSERT_EQ(r.Frames().size(), 2u);
    const auto f = r.Frames();
    EXPECT_EQ(f[0], (std::vector<std::uint8_t>{7, 0x01, 0x40, 0, 0, 0, 0, 0x07, 0xFF, 0x47}));
    EXPECT_EQ(f[1], (std::vector<std::uint8_t>{7, 0x01, 0x40, 0, 0x08, 0, 0, 0x0B, 0xB7, 0x0B}));
    EXPECT_EQ(r.core.buf.UsedLength, 3000);
    for (int i = 3000; i < 4096; ++i) ASSERT_EQ(r.core.buf.At(i), 0xFF) << i;
    EXPECT_EQ(r.BufferBytes(3000), r.sim->Memory(0, 3000));
}

TEST(Engine, VerifyMismatchShowsTheAddressAndBytes)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    std::vector<std::uint8_t> data(32768, 0x11);
    LoadImage(r, data);
    data[2] = 0x12;
    r.sim->SetMemory(0, data);
    r.core.CompRomClick();
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "Не сравнение по адресу : 000002 Записано : 12 Должно быть : 11");
    EXPECT_EQ(r.Status(), "Микросхема содержит отличия от оригинала");
    EXPECT_EQ(r.core.st.Result, ResProgramError);
}

TEST(Engine, PicVerifyComparesWholeFourteenBitWords)
{
    // PIC16F84: 1024 words of 14 bits, two bytes each, high byte first in the buffer.
    struct Case {
        const char* name;
        bool allOnes;           // file words FFFF: the chip keeps 3FFF, which is the same word
        std::int64_t changed;   // byte of the chip changed after programming, or -1
        const char* box;
        const char* status;
    };
    const Case cases[] = {
        {"masked high bits", true, -1, nullptr, "Микросхема запрограммирована верно"},
        {"word 700 differs", false, 1401, "Не сравнение по адресу : 02BC Записано : %04X Должно быть : %04X",
         "Микросхема содержит отличия от оригинала"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Russian(r);
        ASSERT_TRUE(r.Choose("PIC16F84"));
        std::vector<std::uint8_t> file = brenntest::RandomBytes(2048, 17);
        for (std::size_t i = 1; i < file.size(); i += 2) file[i] &= 0x3F;  // low byte first in the file
        if (c.allOnes) file.assign(2048, 0xFF);
        LoadImage(r, file);
        r.core.WriteRomClick();
        ASSERT_EQ(r.core.st.Result, ResOk);
        if (c.changed >= 0) r.sim->SetMemory(static_cast<std::size_t>(c.changed), {static_cast<std::uint8_t>(r.core.buf.At(c.changed) ^ 0x10)});
        r.core.CompRomClick();
        EXPECT_EQ(r.Status(), c.status);
        if (!c.box) {
            EXPECT_TRUE(r.boxes.empty());
            continue;
        }
        const int mine = (r.core.buf.At(1400) << 8) | r.core.buf.At(1401);
        char want[128];
        std::snprintf(want, sizeof want, c.box, mine ^ 0x10, mine);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0], want);
    }
}

TEST(Engine, PicProgrammingStopsAtTheFirstFailure)
{
    // With the data and configuration steps on, nothing of the chip's other areas is
    // programmed after a failure, and the failure's message stays.
    struct Case {
        const char* name;
        std::function<void(EngineRig&)> arrange;
        const char* status;
        std::size_t boxes;
        int lastArea;  // highest area that may have been programmed
    };
    const Case cases[] = {
        {"refused", [](EngineRig& r) { LoadImage(r, {}); }, "Ошибка ! Буфер пуст.", 0, -1},
        {"main run fails", [](EngineRig& r) {
             auto k = r.sim->GetKnobs();
             k.failByte = 5;
             r.sim->SetKnobs(k);
         }, "Ошибка программирования", 1, 0},
        {"cancelled", [](EngineRig& r) { r.onProcess = [&r]() { r.core.st.CancelRequested = 1; }; }, "", 0, 0},
        {"data area fails", [](EngineRig& r) {
             auto k = r.sim->GetKnobs();
             k.failByte = (std::int64_t{1} << 32) + 3;  // cell 3 of the data EEPROM
             r.sim->SetKnobs(k);
         }, "Ошибка программирования", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Russian(r);
        ASSERT_TRUE(r.Choose("PIC16F84"));
        r.core.AutoSteps[StepData] = 1;
        r.core.AutoSteps[StepConfig] = 1;
        LoadImage(r, std::vector<std::uint8_t>(0x4240, 0x00));
        c.arrange(r);
        r.sim->ClearLog();
        r.core.WriteRomClick();
        EXPECT_EQ(r.Status(), c.status);
        EXPECT_EQ(r.boxes.size(), c.boxes);
        int lastArea = -1;
        for (const auto& f : r.Frames())
            if ((f[1] & 0x0F) == OpProgram) lastArea = std::max(lastArea, f[3] & 0x03);
        EXPECT_EQ(lastArea, c.lastArea);
        EXPECT_EQ(r.core.st.DeviceArea, 0);
    }
}

TEST(Engine, PicReadStopsAtAFailedDataArea)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("PIC16F84"));
    r.core.AutoSteps[StepData] = 1;
    r.core.AutoSteps[StepConfig] = 1;
    r.sim->SetMemory(std::size_t{1} << 32, {0x12, 0x34});  // data EEPROM
    r.onProcess = [&r]() {
        auto k = r.sim->GetKnobs();
        k.lostAcks = 2;  // both tries of the data area's read command
        r.sim->SetKnobs(k);
        r.onProcess = nullptr;
    };
    r.sim->ClearLog();
    r.core.ReadRomClick();
    EXPECT_EQ(r.Status(), "Ошибка обмена данными");
    for (const auto& f : r.Frames()) EXPECT_NE(f[3] & 0x03, 2) << "configuration words read after the failure";
    EXPECT_EQ(r.core.buf.At(0x4200), 0xFF);  // nothing but what arrived
    EXPECT_EQ(r.core.st.DeviceArea, 0);
}

TEST(Engine, BlankCheckTestsEveryByteRead)
{
    struct Case {
        const char* chip;
        int area;
        std::size_t pos;  // chip byte changed (high byte first), in the area
        std::vector<std::uint8_t> bytes;
        const char* status;
    };
    const Case cases[] = {
        {"93C46B", 0, 100, {0x00}, "В микросхеме записана информация"},  // 64 words: byte 100 of 128
        {"93C46B", 0, 0, {}, "Микросхема чистая"},
        {"PIC16F84", 0, 10, {0x3F, 0xFE}, "В микросхеме записана информация"},  // word 5 is 3FFE
        {"PIC16F84", 0, 0, {}, "Микросхема чистая"},                          // words 3FFF
        {"PIC16F84", 1, 0, {}, "Микросхема чистая"},                          // data EEPROM: bytes FF
        {"PIC16F84", 1, 63, {0x7F}, "В микросхеме записана информация"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " area " + std::to_string(c.area) + " byte " + std::to_string(c.pos));
        EngineRig r;
        Russian(r);
        ASSERT_TRUE(r.Choose(c.chip));
        if (c.area != 0) r.core.Code_Data(c.area);
        r.sim->SetMemory((static_cast<std::size_t>(c.area) << 32) + c.pos, c.bytes);
        r.core.ReadNullClick();
        EXPECT_EQ(r.Status(), c.status);
    }
}

TEST(Engine, FileLargerThanTheBufferIsRefused)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    const std::string big = r.dir.File("big.bin");
    struct Case {
        int format;           // 1 BIN, 2 HEX
        std::uintmax_t size;  // a sparse file of this many bytes
        int offset;
        bool loads;
    };
    for (const Case& c : {Case{1, kMaxImage + 1, 0, false}, Case{1, kMaxImage + 1, 1, true},
                          Case{1, 0x80000010u, 0, false}, Case{2, kMaxHexText + 1, 0, false},
                          Case{2, 0x80000010u, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.size));
        LoadImage(r, {1, 2, 3});
        brenntest::WriteFile(big, "");
        std::filesystem::resize_file(big, c.size);
        r.core.FileFormat = c.format;
        r.core.FileOffset = c.offset;
        r.core.LoadFile(big);
        r.core.FileOffset = 0;
        r.core.FileFormat = 1;
        if (c.loads) {
            EXPECT_EQ(r.core.buf.UsedLength, static_cast<std::int32_t>(kMaxImage));
            continue;
        }
        ASSERT_EQ(r.Status(), "Файл " + big + " слишком велик для буфера");
        ASSERT_EQ(r.core.buf.UsedLength, 3);  // the buffer stays as it was
    }
    r.core.WriteRomClick();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована");
    EXPECT_EQ(r.sim->Memory(0, 3), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(Engine, ProgrammingErrorReportsTheMismatch)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    LoadImage(r, std::vector<std::uint8_t>(32768, 0x40));
    auto k = r.sim->GetKnobs();
    k.failByte = 5;
    r.sim->SetKnobs(k);
    r.core.WriteRomClick();
    EXPECT_EQ(r.Status(), "Ошибка программирования");
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "Ошибка записи по адресу : 000005 Записано : 41 Должно быть : 40");
    EXPECT_EQ(r.core.buf.UsedLength, 32768);  // programming never empties the buffer
}

TEST(Engine, EraseBlankCheckAndTheirFrames)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("29F040"));
    r.sim->SetMemory(100, {1, 2, 3});
    r.core.ReadNullClick();
    EXPECT_EQ(r.Status(), "В микросхеме записана информация");
    r.sim->ClearLog();
    r.core.ClearRomClick();
    EXPECT_EQ(r.Status(), "Стирание завершено ");
    ASSERT_EQ(r.Frames().size(), 1u);
    // Erase: class 2, Vpp code 3 sent as 0, data polling, area 2 during the erase.
    EXPECT_EQ(r.Frames()[0], (std::vector<std::uint8_t>{7, 0x05, 0xC1, 0x00, 0x00, 0x00, 0x07, 0xFF, 0xFF, 0xCB}));
    EXPECT_EQ(r.core.st.DeviceArea, 0);
    r.core.ReadNullClick();
    EXPECT_EQ(r.Status(), "Микросхема чистая");
}

TEST(Engine, SlowEraseNeedsItsReplyAttempts)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("28F002BX-B"));  // boot-block flash: 20 reply attempts, five sectors
    auto k = r.sim->GetKnobs();
    k.eraseDelayMs = 600;
    r.sim->SetKnobs(k);
    r.core.ClearRomClick();
    EXPECT_EQ(r.Status(), "Стирание завершено ");
    EXPECT_EQ(r.Frames().size() - 1, r.core.EraseSectors().size());
}

TEST(Engine, EraseWithoutSectorsIsNeverReportedDone)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("29FW160"));  // boot-block list for sizes of 256 KB, 512 KB and 1 MB only
    EXPECT_TRUE(r.core.EraseSectors().empty());
    r.sim->ClearLog();
    r.core.ClearRomClick();
    EXPECT_TRUE(r.Frames().empty());
    EXPECT_EQ(r.Status(), "Ошибка стирания");
}

TEST(Engine, EraseSectorLists)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("25F40"));  // SPI flash: 64 KB sectors
    r.core.st.Algorithm = 53;
    r.core.st.DeviceSize = 0x40000;
    r.core.StartAddress = 0x18000;
    r.core.EndAddress = 0x2FFFF;
    EXPECT_EQ(r.core.EraseSectors(), (std::vector<int>{0x10000, 0x20000}));
    r.core.st.Algorithm = 17;
    r.core.st.AlgOption1 = 1;
    r.core.st.LowVoltage = 0;
    r.core.st.SubVariant = 0;
    r.core.st.DataWidth = 16;
    EXPECT_EQ(r.core.EraseSectors(), (std::vector<int>{0, 0x2000, 0x3000, 0x4000, 0x10000, 0x20000, 0x30000}));
}

TEST(Engine, LockBitsAndFirmwareVersion)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("AT89C51"));
    r.sim->ClearLog();
    r.core.SetBitClick();
    EXPECT_EQ(r.Status(), "Бит защиты установлен");
    ASSERT_EQ(r.Operations(), std::vector<int>{OpLockBits});
    r.core.Dthcb1Click();
    EXPECT_EQ(r.Status(), "Версия 5.10 Тип м.с " + std::string("AT89C51").append(8, ' ') + " ");
    ASSERT_TRUE(r.Choose("27C256"));
    r.core.SetBitClick();
    EXPECT_EQ(r.Status(), "Отсутствует бит секретности");
}

TEST(Engine, AutomaticProgramming)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("29F010"));
    const auto data = brenntest::RandomBytes(131072, 21);
    r.sim->SetMemory(0, std::vector<std::uint8_t>(64, 0));
    LoadImage(r, data);
    r.core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
    r.sim->ClearLog();
    const std::size_t logBefore = r.core.MessageLog.size();
    r.core.autoprgClick();
    EXPECT_EQ(r.core.st.Result, ResOk);
    EXPECT_EQ(r.sim->Memory(0, data.size()), data);
    const std::vector<std::string> log(r.core.MessageLog.begin() + static_cast<std::ptrdiff_t>(logBefore), r.core.MessageLog.end());
    const std::vector<std::string> want = {"Стирание завершено ", "Микросхема чистая", "Микросхема запрограммирована",
                                           "Микросхема запрограммирована верно"};
    std::vector<std::string> got;
    for (const auto& l : log)
        if (std::find(want.begin(), want.end(), l) != want.end()) got.push_back(l);
    EXPECT_EQ(got, want);
}

TEST(Engine, CancelStopsALongReadAndEmptiesTheBuffer)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("27C040"));
    int blocks = 0;
    r.onProcess = [&]() {
        if (++blocks == 3) r.core.st.CancelRequested = 1;
    };
    r.sim->ClearLog();
    const std::size_t logBefore = r.core.MessageLog.size();
    r.core.ReadRomClick();
    EXPECT_EQ(r.core.st.Result, ResCancelled);
    EXPECT_EQ(r.Frames().size(), 3u);   // of 256 blocks
    EXPECT_EQ(r.core.buf.UsedLength, 0);
    EXPECT_EQ(r.core.MessageLog.size(), logBefore);  // no message
}

TEST(Engine, CloseAskedDuringAnOperation)
{
    // The window is closed while an operation runs (RequestClose, as the window's close does).
    // What changes the chip runs to its end, composite runs with all their steps, and reports
    // as always; what only reads stops after its block and says so. A Cancel the user presses
    // while the close waits still stops the run, and the status line tells it.
    struct Case {
        const char* name;
        std::function<void(BrennCore&)> op;
        int closeAt;   // the close comes at this processing of messages
        int cancelAt;  // and the user's Cancel at this one (0: none)
        int result;
        int programCommands;  // programming commands the programmer got
        const char* status;
        char chip;  // at first: 'b' blank, 'i' the image, 'z' zeros at its start (to be erased)
    };
    const Case cases[] = {
        {"program", [](BrennCore& c) { c.WriteRomClick(); }, 2, 0, ResOk, 16, "Микросхема запрограммирована", 'b'},
        {"automatic run", [](BrennCore& c) { c.autoprgClick(); }, 1, 0, ResOk, 16, "Микросхема запрограммирована верно", 'z'},
        {"program ten times", [](BrennCore& c) { c.CprogClick(); }, 2, 0, ResOk, 160, "Микросхема запрограммирована", 'b'},
        {"test sequence", [](BrennCore& c) { c.N5Click(); }, 2, 0, ResOk, 16, "Микросхема запрограммирована верно", 'i'},
        {"read", [](BrennCore& c) { c.ReadRomClick(); }, 2, 0, ResCancelled, 0, "Операция \"Чтение\" прервана", 'i'},
        {"verify", [](BrennCore& c) { c.CompRomClick(); }, 2, 0, ResCancelled, 0, "Операция \"Сравнение\" прервана", 'i'},
        {"blank check", [](BrennCore& c) { c.ReadNullClick(); }, 2, 0, ResCancelled, 0,
         "Операция \"Проверка чистоты\" прервана", 'b'},
        {"program, then Cancel", [](BrennCore& c) { c.WriteRomClick(); }, 2, 4, ResCancelled, 4,
         "Операция \"Запись\" прервана", 'b'},
    };
    const auto data = brenntest::RandomBytes(32768, 46);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Russian(r);
        ASSERT_TRUE(r.Choose("W27C256"));
        LoadImage(r, data);
        r.core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
        if (c.chip == 'i') r.sim->SetMemory(0, data);
        if (c.chip == 'z') r.sim->SetMemory(0, std::vector<std::uint8_t>(64, 0));
        int processed = 0;
        r.onProcess = [&]() {
            ++processed;
            if (processed == c.closeAt) r.core.RequestClose();
            if (processed == c.cancelAt) r.core.st.CancelRequested = 1;
        };
        r.sim->ClearLog();
        c.op(r.core);
        EXPECT_TRUE(r.core.CloseRequested());
        EXPECT_EQ(r.core.st.Result, c.result);
        const auto ops = r.Operations();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), OpProgram), c.programCommands);
        EXPECT_EQ(r.Status(), c.status);
        if (c.result == ResOk) {
            EXPECT_TRUE(r.sim->Memory(0, data.size()) == data);  // the whole image
        } else {
            EXPECT_LT(ops.size(), 16u);  // after the block under way
        }
        const auto notice = std::find(r.core.MessageLog.begin(), r.core.MessageLog.end(),
                                      "Программа закроется по окончании операции");
        EXPECT_NE(notice, r.core.MessageLog.end());
        EXPECT_EQ(r.core.MessageLog.back(), c.status);
    }
}

TEST(Engine, CloseAskedDuringARunThatFails)
{
    // The window is closed while an operation that changes the chip runs, and the run fails:
    // the programmer stops answering, a byte does not program, a step of the automatic run
    // finds the chip not blank or different. The close is dropped as the run ends: the
    // program stays open (CloseRequested() false), the status line shows the failure as it
    // would without the close, and the closing notice is gone from it. A run that only reads
    // stops after its block and the program closes, whatever its block did. A step the chip
    // cannot do (the erase of the test sequence on an EPROM, a step of the automatic run that
    // the chip has no mode for) is no failure: it shows that it is not supported, and the
    // program closes when all that the chip can do ended well. It does not hide a real failure
    // after it either: that is the one shown.
    struct Case {
        const char* name;
        const char* chip;
        std::function<void(BrennCore&)> op;
        std::array<int, 7> steps;  // of the automatic run
        char onChip;               // at first: 'b' blank, 'i' the image, 'z' zeros at its start
        int closeAt;  // the close comes at this processing of messages (0: as the run first writes its status)
        // The fault, once the programmer got these commands: 'l' it answers no more,
        // 'f' a byte of the image does not program, 'F' the same in the first pass only.
        char fault;
        std::function<bool(const std::vector<int>&)> faultWhen;
        const char* status;
        std::size_t boxes;
        bool closes;
    };
    const auto count = [](const std::vector<int>& ops, int op) { return std::count(ops.begin(), ops.end(), op); };
    const auto atOnce = [](const std::vector<int>&) { return true; };
    const auto programming = [&](const std::vector<int>& ops) { return count(ops, OpProgram) >= 3; };
    const auto program = [](BrennCore& c) { c.WriteRomClick(); };
    const auto automatic = [](BrennCore& c) { c.autoprgClick(); };
    const auto sequence = [](BrennCore& c) { c.N5Click(); };
    const char* lost = "Ошибка обмена данными";
    const std::array<int, 7> all{1, 1, 1, 1, 0, 0, 0};
    const Case cases[] = {
        {"program, programmer lost", "W27C256", program, all, 'b', 2, 'l', programming, lost, 0, false},
        {"program, a byte fails", "W27C256", program, all, 'b', 1, 'f', atOnce, "Ошибка программирования", 1, false},
        {"program ten times, a byte fails", "W27C256", [](BrennCore& c) { c.CprogClick(); }, all, 'b', 1, 'f', atOnce,
         "Ошибка программирования", 10, false},
        {"program ten times, only the first pass fails", "W27C256", [](BrennCore& c) { c.CprogClick(); }, all, 'b', 1, 'F',
         atOnce, "Ошибка программирования", 1, false},
        {"erase, programmer lost", "W27C256", [](BrennCore& c) { c.ClearRomClick(); }, all, 'i', 0, 'l', atOnce, lost, 0,
         false},
        {"lock bits, programmer lost", "W78E516", [](BrennCore& c) { c.SetBitClick(); }, all, 'i', 0, 'l', atOnce, lost,
         0, false},
        {"automatic run: erase, programmer lost", "W27C256", automatic, all, 'z', 0, 'l', atOnce, lost, 0, false},
        {"automatic run: blank check, not blank", "W27C256", automatic, {0, 1, 1, 1, 0, 0, 0}, 'z', 1, 0, atOnce,
         "В микросхеме записана информация", 0, false},
        {"automatic run: program, programmer lost", "W27C256", automatic, all, 'z', 1, 'l', programming, lost, 0, false},
        {"automatic run: verify, differences", "W27C256", automatic, {0, 0, 0, 1, 0, 0, 0}, 'z', 1, 0, atOnce,
         "Микросхема содержит отличия от оригинала", 1, false},
        {"automatic run: lock bits, programmer lost", "W78E516", automatic, {0, 0, 0, 0, 1, 0, 0}, 'i', 0, 'l', atOnce,
         lost, 0, false},
        {"automatic run: lock bits the chip cannot do", "W27C256", automatic, {0, 0, 1, 1, 1, 0, 0}, 'b', 1, 0, atOnce,
         "Отсутствует бит секретности", 0, true},
        {"automatic run: an erase the chip cannot do, then all else ends well", "27C256", automatic, all, 'b', 1, 0,
         atOnce, "Микросхема запрограммирована верно", 0, true},
        {"automatic run: an erase the chip cannot do, programmer lost while programming", "27C256", automatic, all,
         'b', 1, 'l', programming, lost, 0, false},
        {"test sequence on an EPROM (no erase)", "27C64", sequence, all, 'b', 1, 0, atOnce,
         "Микросхема запрограммирована верно", 0, true},
        {"test sequence on an EPROM, programmer lost while programming", "27C64", sequence, all, 'b', 1, 'l',
         programming, lost, 0, false},
        {"test sequence on an EPROM that is not blank", "27C64", sequence, all, 'z', 1, 0, atOnce,
         "В микросхеме записана информация", 0, false},
        {"read, programmer lost", "W27C256", [](BrennCore& c) { c.ReadRomClick(); }, all, 'i', 1, 'l', atOnce,
         "Операция \"Чтение\" прервана", 0, true},
    };
    const auto data = brenntest::RandomBytes(32768, 46);
    std::int64_t failByte = 1000;  // a byte with bit 0 clear: the simulated chip leaves it set
    while (data[static_cast<std::size_t>(failByte)] & 1) ++failByte;
    const char* notice = "Программа закроется по окончании операции";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        Russian(r);
        ASSERT_TRUE(r.Choose(c.chip));
        LoadImage(r, data);
        r.core.AutoSteps = c.steps;
        if (c.onChip == 'i') r.sim->SetMemory(0, data);
        if (c.onChip == 'z') r.sim->SetMemory(0, std::vector<std::uint8_t>(64, 0));
        r.sim->ClearLog();
        int processed = 0;
        bool faulted = false;
        const auto fault = [&] {
            if (faulted || !c.fault || !c.faultWhen(r.Operations())) return;
            faulted = true;
            auto k = r.sim->GetKnobs();
            if (c.fault == 'l') k.lostAcks = 1 << 30;
            if (c.fault == 'f' || c.fault == 'F') k.failByte = failByte;
            r.sim->SetKnobs(k);
        };
        r.core.ui.MessageBox = [&](const std::string& t) {
            r.boxes.push_back(t);
            if (c.fault != 'F') return;
            auto k = r.sim->GetKnobs();  // the next pass programs well
            k.failByte = -1;
            r.sim->SetKnobs(k);
        };
        r.onProcess = [&]() {
            if (++processed == c.closeAt) r.core.RequestClose();
            fault();
        };
        r.core.ui.SetStatus = [&](int panel, const std::string&) {
            if (c.closeAt == 0 && panel == 3 && r.core.Busy() && !r.core.CloseRequested()) r.core.RequestClose();
        };
        fault();
        c.op(r.core);
        EXPECT_TRUE(faulted || !c.fault);
        EXPECT_EQ(r.core.CloseRequested(), c.closes);
        EXPECT_EQ(r.Status(), c.status);
        EXPECT_EQ(r.boxes.size(), c.boxes);
        EXPECT_NE(std::find(r.core.MessageLog.begin(), r.core.MessageLog.end(), notice), r.core.MessageLog.end());
        EXPECT_EQ(r.core.MessageLog.back(), c.status);
        EXPECT_FALSE(r.core.Busy());
    }
}

TEST(Engine, LinkFaultsAreRetried)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("27C256"));
    r.sim->SetMemory(0, brenntest::RandomBytes(32768, 2));
    auto k = r.sim->GetKnobs();
    k.lostAcks = 1;
    k.badSums = 1;
    r.sim->SetKnobs(k);
    r.core.ReadRomClick();
    EXPECT_EQ(r.core.st.Result, ResOk);
    EXPECT_EQ(r.BufferBytes(32768), r.sim->Memory(0, 32768));
}

TEST(Engine, EmptyBufferIsNotProgrammed)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    brenntest::WriteFile(r.dir.File("empty.bin"), "");
    r.core.ReadBinFile(r.dir.File("empty.bin"));
    EXPECT_EQ(r.core.buf.UsedLength, 0);
    r.sim->ClearLog();
    r.core.WriteRomClick();
    EXPECT_EQ(r.core.st.Result, ResBufferEmpty);
    EXPECT_EQ(r.Status(), "Ошибка ! Буфер пуст.");
    EXPECT_TRUE(r.sim->RawReceived().empty());
}

TEST(Engine, SlowWriteChipProgramsAt9600)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("24C01"));
    r.core.ChcSpd(2);
    LoadImage(r, brenntest::RandomBytes(128, 4));
    r.sim->ClearLog();
    r.core.WriteRomClick();
    const auto f = r.Frames();
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f.front()[1] & 0x0F, OpSetSpeed);
    EXPECT_EQ(f.front()[3], 0);
    EXPECT_EQ(f.back()[1] & 0x0F, OpSetSpeed);
    EXPECT_EQ(f.back()[3], 2);
    EXPECT_EQ(r.core.st.SpeedIndex, 2);
    EXPECT_EQ(r.sim->Memory(0, 128), r.BufferBytes(128));
}

TEST(Engine, WordWideChipRoundTrip)
{
    EngineRig r;
    ASSERT_TRUE(r.Choose("27C1024"));
    EXPECT_EQ(r.core.st.DeviceSize, 65536);
    const auto data = brenntest::RandomBytes(131072, 9);
    LoadImage(r, data);  // file holds words low byte first
    r.core.WriteRomClick();
    EXPECT_EQ(r.core.st.Result, ResOk);
    EXPECT_EQ(r.sim->Memory(0, 2), (std::vector<std::uint8_t>{data[1], data[0]}));
    r.core.CompRomClick();
    EXPECT_EQ(r.core.st.Result, ResOk);
    r.core.ReadRomClick();
    EXPECT_EQ(r.core.buf.UsedLength, 131072);
    r.core.SaveFile(r.dir.File("back.bin"));
    EXPECT_EQ(brenntest::ReadFile(r.dir.File("back.bin")), std::string(data.begin(), data.end()));
}

TEST(Engine, DemoModeReplacesEveryExchangeByAPauseAndASuccess)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("29F010"));
    r.core.Demo_modeClick();
    EXPECT_EQ(r.core.StatusText[1], "Demo");
    EXPECT_EQ(r.core.StatusText[2], "mode");
    r.sim->ClearLog();
    plat::SetSerialFactory([]() -> std::unique_ptr<plat::SerialPort> {
        ADD_FAILURE() << "a port was opened in demo mode";
        return nullptr;
    });

    // The primitives: a reply is one byte 0x55, a bulk read leaves its block as it was.
    std::uint8_t* scratch = r.core.buf.BlockData(-1);
    std::fill(scratch, scratch + ChipBuffer::kBlockSize, 0x42);
    EXPECT_EQ(r.core.link.ExecCommand(), 0);
    EXPECT_EQ(r.core.link.ReadDataRetry(-1), 0);
    EXPECT_EQ(scratch[0], 0x42);
    r.core.st.ReplyBuffer = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(r.core.link.ReadReplyRetry(2), 0);
    EXPECT_EQ(r.core.st.ReplyLength, 1);
    EXPECT_EQ(r.core.st.ReplyBuffer[0], 0x55);

    // Every operation succeeds, the blank check after programming included.
    LoadImage(r, brenntest::RandomBytes(131072, 8));
    r.core.WriteRomClick();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована");
    r.core.ReadNullClick();
    EXPECT_EQ(r.Status(), "Микросхема чистая");
    r.core.CompRomClick();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована верно");
    r.core.ClearRomClick();
    EXPECT_EQ(r.Status(), "Стирание завершено ");
    r.core.ReadRomClick();
    EXPECT_EQ(r.Status(), "Информация считана в буфер");
    EXPECT_EQ(r.BufferBytes(16), std::vector<std::uint8_t>(16, 0xFF));  // no data arrived
    r.core.Dthcb1Click();  // no status byte is read
    EXPECT_EQ(r.Status().rfind("Версия 4.00 Тип м.с 29F010", 0), 0u);

    // A PIC with its data and configuration areas; the blank check tests what it read itself.
    ASSERT_TRUE(r.Choose("PIC16F84"));
    r.core.AutoSteps = {1, 1, 1, 1, 0, 1, 1};
    r.core.Inc_data();
    LoadImage(r, brenntest::RandomBytes(0x4240, 3));
    r.core.autoprgClick();
    EXPECT_EQ(r.core.st.Result, ResOk);
    r.core.ReadNullClick();
    EXPECT_EQ(r.Status(), "Микросхема чистая");
    ASSERT_TRUE(r.Choose("AT89C51"));
    r.core.SetBitClick();
    EXPECT_EQ(r.Status(), "Бит защиты установлен");

    EXPECT_TRUE(r.sim->RawReceived().empty());  // nothing touched the port
    EXPECT_TRUE(r.boxes.empty());
}

TEST(Engine, SelectionRefusals)
{
    EngineRig r;
    Russian(r);
    ChosenType none;
    EXPECT_FALSE(r.core.ApplyChoice(none));
    EXPECT_EQ(r.Status(), "Выбранная микросхема не поддерживается");
    r.core.st.Model = ModelProPlus;
    EXPECT_FALSE(r.Choose("29GL256x16"));
    EXPECT_EQ(r.Status(), "Выбранную микросхему не поддерживает модель \"Бренн-Про+\"");
    r.core.st.Model = Model32;
    EXPECT_FALSE(r.Choose("AT89C51"));
    EXPECT_EQ(r.Status(), "Выбранную микросхему не поддерживает модель \"Бренн-32\"");
}

TEST(Engine, FailedSelectKeepsThePreviousChip)
{
    EngineRig r;
    Russian(r);
    ASSERT_TRUE(r.Choose("27C256"));
    r.core.st.PortFailed = 1;
    EXPECT_FALSE(r.Choose("29F040"));
    EXPECT_EQ(r.core.st.CurrentType, r.TypeIndex("27C256"));
    EXPECT_EQ(r.core.st.DeviceSize, 32768);
}

TEST(Engine, HexLoadIsRejectedWithoutLosingTheBuffer)
{
    EngineRig r;
    Russian(r);
    LoadImage(r, {1, 2, 3});
    brenntest::WriteFile(r.dir.File("bad.hex"), ":0100000011EE\r\n:01000000\r\n");
    r.core.FileFormat = 2;
    r.core.ReadHexFile(r.dir.File("bad.hex"));
    EXPECT_EQ(r.Status(), "Некорректный формат файла, строка 2");
    EXPECT_EQ(r.core.buf.UsedLength, 3);
    EXPECT_EQ(r.BufferBytes(3), (std::vector<std::uint8_t>{1, 2, 3}));
}
