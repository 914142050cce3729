// The program's port layer against the simulated programmer on a pseudo-terminal, opened as
// COM1 through $COMPORT_DIR: the bytes on the line, a long read cancelled, a mismatch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/text/cp1251.h"
#include "tests/brennwin/pty_rig.h"

using namespace brenn;
using brenntest::PtyRig;

namespace {

std::vector<std::uint8_t> FrameOf(ProgrammerState st)
{
    const auto f = BuildCommandFrame(st);
    return std::vector<std::uint8_t>(f.begin(), f.end());
}

}  // namespace

TEST(OnTheLine, SelectProgramVerifyReadWithExactBytes)
{
    PtyRig p;
    BrennCore& core = p.rig->core;
    ASSERT_EQ(core.st.PortFailed, 0);
    EXPECT_EQ(core.StatusText[1], "Com1");
    // Start-up chip is type 1 (2716); selecting 24C02 sends the new algorithm with the old fields.
    p.Sim().ClearLog();
    ASSERT_TRUE(p.rig->Choose("24C02"));
    EXPECT_EQ(p.Sim().RawReceived(), (std::vector<std::uint8_t>{7, 0x20, 0x15, 0x00, 0x00, 0x00, 0x00, 0x07, 0xFF, 0x3B}));

    // Program 256 bytes from a HEX file: command, answer to the start reply, then chunks of
    // eight bytes ([7][data][sum]) each followed by the answer to the chunk's reply.
    const auto data = brenntest::RandomBytes(256, 77);
    std::string hex;
    for (int a = 0; a < 256; a += 16) {
        unsigned sum = 16 + (a >> 8) + (a & 0xFF);
        char rec[64];
        std::snprintf(rec, sizeof rec, ":10%04X00", a);
        hex += rec;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(rec, sizeof rec, "%02X", data[static_cast<std::size_t>(a + i)]);
            hex += rec;
            sum += data[static_cast<std::size_t>(a + i)];
        }
        std::snprintf(rec, sizeof rec, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
        hex += rec;
    }
    hex += ":00000001FF\r\n";
    brenntest::WriteFile(p.rig->dir.File("chip.hex"), hex);
    core.FileFormat = 2;
    core.ReadHexFile(p.rig->dir.File("chip.hex"));
    EXPECT_EQ(core.buf.UsedLength, 256);
    p.Sim().ClearLog();
    core.WriteRomClick();
    EXPECT_EQ(p.rig->Status(), "Микросхема запрограммирована");
    ProgrammerState cmd = core.st;
    cmd.Operation = OpProgram;
    cmd.TransferStart = 0;
    cmd.TransferEnd = 255;
    std::vector<std::uint8_t> want = FrameOf(cmd);
    want.push_back(0x55);
    for (int c = 0; c < 256; c += 8) {
        want.push_back(7);
        std::uint8_t sum = 0;
        for (int i = 0; i < 8; ++i) {
            want.push_back(data[static_cast<std::size_t>(c + i)]);
            sum = static_cast<std::uint8_t>(sum + data[static_cast<std::size_t>(c + i)]);
        }
        want.push_back(sum);
        want.push_back(0x55);
    }
    EXPECT_EQ(p.Raw(want.size()), want);
    EXPECT_EQ(p.Sim().Memory(0, 256), data);

    // Verify: one read command and the host's answer to the data block.
    p.Sim().ClearLog();
    core.CompRomClick();
    EXPECT_EQ(p.rig->Status(), "Микросхема запрограммирована верно");
    cmd.Operation = OpRead;
    want = FrameOf(cmd);
    want.push_back(0x55);
    EXPECT_EQ(p.Raw(want.size()), want);
    core.ReadRomClick();
    EXPECT_EQ(p.rig->BufferBytes(256), data);
}

TEST(OnTheLine, DeviceOperations)
{
    PtyRig p;
    BrennCore& core = p.rig->core;
    ASSERT_TRUE(p.rig->Choose("29F010"));
    core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
    const auto data = brenntest::RandomBytes(131072, 5);
    brenntest::WriteFile(p.rig->dir.File("a.bin"), std::string(data.begin(), data.end()));
    core.FileFormat = 1;
    core.ReadBinFile(p.rig->dir.File("a.bin"));
    core.autoprgClick();
    EXPECT_EQ(core.st.Result, ResOk);
    EXPECT_EQ(p.Sim().Memory(0, data.size()), data);
    core.ClearRomClick();
    EXPECT_EQ(p.rig->Status(), "Стирание завершено ");
    core.ReadNullClick();
    EXPECT_EQ(p.rig->Status(), "Микросхема чистая");
    core.Dthcb1Click();
    EXPECT_EQ(p.rig->Status().rfind("Версия 5.10", 0), 0u);
    ASSERT_TRUE(p.rig->Choose("87C51"));
    p.Sim().ClearLog();
    core.N1231Click();
    EXPECT_EQ(p.rig->Status(), "Бит защиты установлен");
    const auto frames = p.rig->Frames();
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i][3] & 0x0F, (std::vector<int>{1, 2, 4})[i]);
}

TEST(OnTheLine, CancelStopsALongReadAndMismatchIsReported)
{
    PtyRig p;
    BrennCore& core = p.rig->core;
    ASSERT_TRUE(p.rig->Choose("27C040"));
    // The window is served during the waits as well: the fourth block's command is the cue.
    p.rig->onProcess = [&]() {
        if (p.Sim().Commands().size() >= 4) core.st.CancelRequested = 1;
    };
    p.Sim().ClearLog();
    const auto t0 = std::chrono::steady_clock::now();
    core.ReadRomClick();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(core.st.Result, ResCancelled);
    EXPECT_EQ(p.rig->Frames().size(), 4u);
    EXPECT_EQ(core.buf.UsedLength, 0);
    p.rig->onProcess = nullptr;

    std::vector<std::uint8_t> img(524288, 0x5A);
    brenntest::WriteFile(p.rig->dir.File("m.bin"), std::string(img.begin(), img.end()));
    core.FileFormat = 1;
    core.ReadBinFile(p.rig->dir.File("m.bin"));
    img[0x12345] = 0x5B;
    p.Sim().SetMemory(0, img);
    core.CompRomClick();
    ASSERT_EQ(p.rig->boxes.size(), 1u);
    EXPECT_EQ(p.rig->boxes[0], "Не сравнение по адресу : 012345 Записано : 5B Должно быть : 5A");
    EXPECT_EQ(p.rig->Status(), "Микросхема содержит отличия от оригинала");
}

TEST(OnTheLine, MissingPortShowsEmptyPanels)
{
    brenntest::TempDir ports;
    setenv("COMPORT_DIR", ports.Path().c_str(), 1);
    ::symlink("/nonexistent/tty", (ports.Path() + "/COM1").c_str());
    {
        brenntest::EngineRig r(false);
        EXPECT_EQ(r.core.st.PortFailed, 1);
        EXPECT_EQ(r.core.StatusText[1], "");
        EXPECT_EQ(r.core.StatusText[2], "");  // panels 1 and 2 stay empty at start
        r.core.st.Language = 0;
        r.Choose("27C256");
        EXPECT_EQ(r.Status(), "Ошибка обмена данными");
        r.core.SelectPort(0);  // a later failed opening shows the rate 0
        EXPECT_EQ(r.core.StatusText[2], "0");
    }
    unsetenv("COMPORT_DIR");
}

TEST(OnTheLine, AFreshProgrammerServesTheChipOfTheSettingsAtOnce)
{
    // The program starts with a 16-bit chip from brenn.cfg and sends no select command: the
    // programmer (just powered up) reads it all the same.
    TypeTable types;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", types).Status, TypeFileStatus::Ok);
    for (const char* chip : {"27C1024", "93C46B"}) {
        SCOPED_TRACE(chip);
        int type = -1;
        for (int k = 1; k <= types.TypeCount; ++k)
            if (types.At(k).Name.rfind(std::string(chip) + " ", 0) == 0) type = k;
        ASSERT_GT(type, 0);
        PtyRig p("1 " + std::to_string(type) + " 1 0 0\r\n" + plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
        BrennCore& core = p.rig->core;
        ASSERT_EQ(core.st.CurrentType, type);
        ASSERT_EQ(core.st.DataWidth, 16);
        const auto img = brenntest::RandomBytes(128, 31);
        p.Sim().SetMemory(0, img);
        core.EndAddress = 63;  // 64 words
        core.ReadRomClick();
        EXPECT_EQ(p.rig->Status(), "Информация считана в буфер");
        EXPECT_EQ(p.rig->BufferBytes(128), img);
        EXPECT_EQ(p.Sim().Algorithm(), 0);  // no select command was seen
    }
}

TEST(OnTheLine, NoCommandReadsTheRestOfAnEarlierAnswer)
{
    // An operation that ends before the programmer's answer did (a slow erase, an answer
    // broken off whose rest comes late, after the program gave up): the two reads that follow
    // at once both work, whatever comes late on the line.
    struct Case {
        const char* name;
        const char* chip;
        void (BrennCore::*op)();
        ProgrammerSim::Knobs knobs;
        const char* status;  // of the operation
    };
    ProgrammerSim::Knobs slowErase, lateReply;
    slowErase.eraseDelayMs = 2500;  // longer than two reply attempts, shorter than ninety
    lateReply.stallAfter = 1;       // the length byte, then the rest after the program gave up
    lateReply.stallMs = 1200;
    const Case cases[] = {
        {"slow erase", "W78E51", &BrennCore::ClearRomClick, slowErase, "Стирание завершено "},
        {"erase longer than its reply attempts", "W27C256", &BrennCore::ClearRomClick, slowErase,
         "Ошибка обмена данными"},
        {"erase reply late", "W27C256", &BrennCore::ClearRomClick, lateReply, "Ошибка обмена данными"},
        {"blank check reply late", "27C256", &BrennCore::ReadNullClick, lateReply, "Ошибка обмена данными"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRig p;
        BrennCore& core = p.rig->core;
        ASSERT_TRUE(p.rig->Choose(c.chip));
        const auto img = brenntest::RandomBytes(4096, 41);
        p.Sim().SetMemory(0, img);
        core.EndAddress = 4095;
        p.Sim().SetKnobs(c.knobs);
        (core.*c.op)();
        EXPECT_EQ(p.rig->Status(), c.status);
        p.Sim().SetKnobs({});
        p.Sim().SetMemory(0, img);  // erased or not, a chip with contents to read
        for (int read = 1; read <= 2; ++read) {
            SCOPED_TRACE(read);
            core.ReadRomClick();
            EXPECT_EQ(p.rig->Status(), "Информация считана в буфер");
            EXPECT_EQ(p.rig->BufferBytes(4096), img);
        }
    }
}

TEST(OnTheLine, AnAnswerThatCameWhileTheProgramWasHeldUpIsTaken)
{
    // Every answer comes 50 ms after its cue, and every time the link lets the window
    // process its messages the program is held up 600 ms, past the read's time limit (as a
    // slow repaint or a busy machine holds it). The answer came in time, while the program
    // was held up: it is taken, not counted as missing. Before, an acknowledgement taken for
    // missing sent the command again into the programmer's wait for an answer, and the
    // operation failed with an exchange error.
    struct Case {
        const char* name;
        const char* chip;
        std::size_t image;  // bytes of the buffer and of the range
        std::function<void(BrennCore&)> op;
        const char* status;
    };
    const Case cases[] = {
        {"lock bit 1: acknowledgement, reply", "87C51", 0, [](BrennCore& c) { c.N11Click(); }, "Бит защиты установлен"},
        {"read: acknowledgement, data block", "27C256", 2048, [](BrennCore& c) { c.ReadRomClick(); },
         "Информация считана в буфер"},
        {"program: acknowledgements, replies", "W27C256", 160, [](BrennCore& c) { c.WriteRomClick(); },
         "Микросхема запрограммирована"},
        {"firmware version: acknowledgement, status byte", "27C256", 0, [](BrennCore& c) { c.Dthcb1Click(); },
         "Версия 5.10 Тип м.с 27C256          "},  // the name as the table pads it
    };
    const auto img = brenntest::RandomBytes(2048, 47);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRig p;
        BrennCore& core = p.rig->core;
        ASSERT_TRUE(p.rig->Choose(c.chip));
        const std::vector<std::uint8_t> part(img.begin(), img.begin() + static_cast<std::ptrdiff_t>(c.image));
        if (c.image > 0) {
            brenntest::WriteFile(p.rig->dir.File("a.bin"), std::string(part.begin(), part.end()));
            core.FileFormat = 1;
            core.ReadBinFile(p.rig->dir.File("a.bin"));
            core.EndAddress = static_cast<int>(c.image) - 1;
        }
        if (std::string(c.name).rfind("read", 0) == 0) p.Sim().SetMemory(0, part);
        auto k = p.Sim().GetKnobs();
        k.replyDelayMs = 50;
        p.Sim().SetKnobs(k);
        p.Sim().ClearLog();
        int heldUp = 0;
        p.rig->onProcess = [&] {
            ++heldUp;
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            // However late a busy machine lets the programmer's thread run, its answer is on
            // the line before the program goes on.
            for (int i = 0; i < 500 && p.Sim().Pending() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        c.op(core);
        p.rig->onProcess = nullptr;
        EXPECT_GT(heldUp, 0);
        EXPECT_EQ(p.rig->Status(), c.status);
        EXPECT_EQ(core.st.Result, ResOk);
        EXPECT_EQ(p.Sim().WrongAnswers(), 0);
        if (c.image > 0) {
            EXPECT_EQ(p.Sim().Memory(0, c.image), part);
            EXPECT_EQ(p.rig->BufferBytes(c.image), part);
        }
    }
}
