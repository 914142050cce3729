// Every byte the program sends reaches the programmer. The simulated programmer sits on a
// pseudo-terminal, its bytes take their time on the line both ways, and it waits for the
// program's answer after each reply and data block, taking whatever byte comes then as that
// answer: an answer of the program's dropped before it crossed the line would cost the next
// command (a retry a second later, or the operation).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "brennwin/chipid.h"
#include "tests/brennwin/pty_rig.h"

using namespace brenn;
using brenntest::PtyRig;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

TEST(EveryByteReachesTheProgrammer, EveryOperationAt9600Baud)
{
    // Each operation from a fresh start at 9600 baud, on a range of two blocks (4 KB) where it
    // has one: every command reaches the programmer, so the operation ends as it should and
    // the programmer never finds another byte where it waits for an answer.
    struct Case {
        const char* name;
        const char* chip;
        bool programmed;  // the chip holds the image at first (else it is blank)
        std::function<void(BrennCore&)> op;
        const char* status;  // empty: a box tells the identification
        const char* box;     // how the box begins
    };
    const Case cases[] = {
        {"read", "27C256", true, [](BrennCore& c) { c.ReadRomClick(); }, "Информация считана в буфер", nullptr},
        {"verify", "27C256", true, [](BrennCore& c) { c.CompRomClick(); }, "Микросхема запрограммирована верно", nullptr},
        {"blank check", "27C256", false, [](BrennCore& c) { c.ReadNullClick(); }, "Микросхема чистая", nullptr},
        {"erase, blank check, program, verify", "W27C256", true, [](BrennCore& c) { c.autoprgClick(); },
         "Микросхема запрограммирована верно", nullptr},
        {"lock bits 1, 2, 3", "87C51", false, [](BrennCore& c) { c.N1231Click(); }, "Бит защиты установлен", nullptr},
        {"read ID", "27C256", false, [](BrennCore& c) { ReadIdClick(c); }, "", "Am27C256"},
        {"read ID of a microcontroller", "W78E51", false, [](BrennCore& c) { ReadIdClick(c); }, "", ""},
    };
    const auto img = brenntest::RandomBytes(4096, 39);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyRig p;
        BrennCore& core = p.rig->core;
        p.port.LineTime();
        auto k = p.Sim().GetKnobs();
        k.id = {0x01, 0x10};
        p.Sim().SetKnobs(k);
        ASSERT_TRUE(p.rig->Choose(c.chip));
        brenntest::WriteFile(p.rig->dir.File("a.bin"), std::string(img.begin(), img.end()));
        core.FileFormat = 1;
        core.ReadBinFile(p.rig->dir.File("a.bin"));
        core.EndAddress = 4095;
        core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
        if (c.programmed) p.Sim().SetMemory(0, img);
        p.Sim().ClearLog();
        const auto t0 = Clock::now();
        c.op(core);
        const double took = Seconds(Clock::now() - t0);
        std::printf("[ figures  ] %s at 9600 Bd: %.2f s, %zu commands, %d lost\n", c.name, took, p.Sim().Commands().size(),
                    p.Sim().WrongAnswers());
        EXPECT_EQ(p.Sim().WrongAnswers(), 0);
        if (*c.status) {
            EXPECT_EQ(p.rig->Status(), c.status);
        } else {
            EXPECT_EQ(p.rig->Status(), "");
            ASSERT_EQ(p.rig->boxes.size(), 1u);
            EXPECT_EQ(p.rig->boxes[0].rfind(c.box, 0), 0u) << p.rig->boxes[0];
        }
        if (c.programmed) {
            EXPECT_EQ(p.Sim().Memory(0, img.size()), img);
        }
        if (std::string(c.name) == "read") {
            EXPECT_EQ(p.rig->BufferBytes(img.size()), img);
        }
    }
}

TEST(EveryByteReachesTheProgrammer, A512KBReadAtTheFastestRate)
{
    // 256 blocks of 2 KB at 460800 baud: the 524,288 data bytes alone take 11.4 s on the line.
    PtyRig p;
    BrennCore& core = p.rig->core;
    p.port.LineTime();
    ASSERT_TRUE(p.rig->Choose("27C040"));
    core.ChcSpd(8);
    ASSERT_EQ(core.StatusText[2], "460800");
    ASSERT_EQ(p.Sim().SpeedIndex(), 8);
    const auto img = brenntest::RandomBytes(524288, 40);
    p.Sim().SetMemory(0, img);
    p.Sim().ClearLog();
    const auto t0 = Clock::now();
    core.ReadRomClick();
    const double took = Seconds(Clock::now() - t0);
    std::printf("[ figures  ] 512 KB read at 460800 Bd: %.2f s, %zu commands, %d lost\n", took, p.Sim().Commands().size(),
                p.Sim().WrongAnswers());
    EXPECT_EQ(p.rig->Status(), "Информация считана в буфер");
    EXPECT_EQ(p.Sim().WrongAnswers(), 0);
    EXPECT_EQ(p.Sim().Commands().size(), 256u);
    EXPECT_GE(took, 524288 * 10.0 / 460800);
    EXPECT_EQ(p.rig->BufferBytes(img.size()), img);
}
