// Brennwin benchmarks (run by hand):
//  1. saving and loading a 2 MB Intel HEX image, each should take under 0.5 s;
//  2. reading a 512 KB chip from the in-process simulated programmer that answers at once:
//     the time beyond the protocol's own fixed waits (the bytes' time on the line at the
//     link speed, and the protocol's pauses) should stay under 5 % of the total.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "brennwin/engine.h"
#include "brennwin/hexfile.h"
#include "brennwin/simprog.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int main()
{
    std::string dir = (std::filesystem::temp_directory_path() / "brenn_bench_XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string hexPath = dir + "/image.hex";

    // 1. HEX files of 2 MB.
    std::vector<std::uint8_t> image(2 * 1024 * 1024);
    std::mt19937 g(1);
    for (auto& b : image) b = static_cast<std::uint8_t>(g());
    brenn::ChipBuffer buf;
    brenn::ImageToBuffer(image, buf);
    auto t0 = Clock::now();
    const brenn::FileStatus ws = brenn::WriteHexFile(hexPath, buf, {});
    const double save = Seconds(Clock::now() - t0);
    t0 = Clock::now();
    brenn::LoadResult r = brenn::ReadHexImage(hexPath);
    brenn::ChipBuffer back;
    if (r.Status == brenn::FileStatus::Ok) brenn::ImageToBuffer(r.Image, back);
    const double load = Seconds(Clock::now() - t0);
    const bool same = r.Status == brenn::FileStatus::Ok && r.Image == image;
    std::printf("2 MB Intel HEX: save %.3f s, load %.3f s (limit 0.5 s each)%s%s\n", save, load,
                ws == brenn::FileStatus::Ok ? "" : " SAVE FAILED", same ? "" : " MISMATCH");

    // 2. Reading a 512 KB chip at 460800 baud.
    auto sim = std::make_shared<brenn::ProgrammerSim>();
    std::vector<std::uint8_t> chip(512 * 1024);
    for (auto& b : chip) b = static_cast<std::uint8_t>(g());
    sim->SetMemory(0, chip);
    brenn::SimPort* port = nullptr;
    long long lineUsBefore = 0;
    plat::SetSerialFactory([&]() {
        if (port) lineUsBefore += port->LineTimeUs();
        auto p = std::make_unique<brenn::SimPort>(sim, true);
        port = p.get();
        return p;
    });
    brenn::BrennCore core;
    core.TableDir = BRENN_DATA_DIR;
    core.StartDirectory = dir;
    core.OnMissingType = [](const std::string&) {};
    core.ui.MessageBox = [](const std::string& t) { std::printf("message: %s\n", t.c_str()); };
    long long delayUs = 0;
    if (!core.LoadTypeTable()) {
        std::printf("table: %s\n", core.TableError.c_str());
        return 1;
    }
    core.StartPort();
    core.ChcSpd(8);
    brenn::ChosenType c;
    for (int k = 1; k <= core.types.TypeCount; ++k)
        if (core.types.At(k).Name.rfind("27C040 ", 0) == 0) c.TypeIndex = k;
    core.ApplyChoice(c);
    const long long lineStart = lineUsBefore + port->LineTimeUs();
    t0 = Clock::now();
    core.ReadRomClick();
    const double total = Seconds(Clock::now() - t0);
    const double fixed = (lineUsBefore + port->LineTimeUs() - lineStart + delayUs) / 1e6;
    const bool ok = core.st.Result == 0 && core.buf.UsedLength == 512 * 1024;
    std::printf("512 KB chip read at %d baud: total %.3f s, fixed waits %.3f s, beyond them %.3f s = %.2f %% "
                "(limit 5 %%)%s\n",
                core.st.ActualBaud, total, fixed, total - fixed, 100.0 * (total - fixed) / total, ok ? "" : " READ FAILED");
    plat::SetSerialFactory({});
    std::filesystem::remove_all(dir);
    return ok && same ? 0 : 1;
}
