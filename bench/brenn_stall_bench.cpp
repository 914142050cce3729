// Brennwin: how long the window goes without processing its messages during an operation
// (run by hand). The program's own port layer talks to the simulated programmer on a
// pseudo-terminal, which sends its answers at the line rate of 9600 Bd:
//  1. reading three 2 KB blocks at 9600 Bd (each block about 2.2 s on the line);
//  2. a programmer that does not answer: the version command and a read.
// Printed per case: the longest gap between two turns of the window's message processing
// (from the start of the operation to its end), the number of turns and the total time.
// A responsive window keeps the longest gap well under 100 ms.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "brennwin/engine.h"
#include "tests/support/programmer/programmer_pty.h"

using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Turns {
    Clock::time_point last{};
    Clock::duration longest{};
    int count = 0;
    void Start()
    {
        last = Clock::now();
        longest = {};
        count = 0;
    }
    void Turn()
    {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        ++count;
    }
};

void Measure(const char* name, brenn::BrennCore& core, Turns& turns, const std::function<void()>& op)
{
    turns.Start();
    const auto t0 = Clock::now();
    op();
    turns.Turn();  // the window's next turn after the operation
    std::printf("%-44s longest stall %7.1f ms, %5d turns, total %6.2f s, status \"%s\"\n", name, Ms(turns.longest),
                turns.count - 1, Ms(Clock::now() - t0) / 1000, core.StatusText[3].c_str());
}

}  // namespace

int main()
{
    std::string dir = (std::filesystem::temp_directory_path() / "brenn_stall_XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    setenv("COMPORT_DIR", dir.c_str(), 1);
    int rc = 0;
    {
        progsim::PtyProgrammer pty;
        pty.MapAs(dir, "COM1");
        auto k = pty.Sim().GetKnobs();
        k.lineBaud = 9600;
        pty.Sim().SetKnobs(k);

        Turns turns;
        brenn::BrennCore core;
        core.TableDir = BRENN_DATA_DIR;
        core.StartDirectory = dir;
        core.OnMissingType = [](const std::string&) {};
        core.ui.MessageBox = [](const std::string& t) { std::printf("message: %s\n", t.c_str()); };
        core.ui.ProcessMessages = [&turns]() { turns.Turn(); };
        if (!core.LoadTypeTable()) {
            std::printf("table: %s\n", core.TableError.c_str());
            return 1;
        }
        core.StartPort();
        brenn::ChosenType c;
        for (int i = 1; i <= core.types.TypeCount; ++i)
            if (core.types.At(i).Name.rfind("27C256 ", 0) == 0) c.TypeIndex = i;
        c.Name = "27C256";
        if (!core.ApplyChoice(c)) {
            std::printf("chip not applied: %s\n", core.StatusText[3].c_str());
            return 1;
        }
        core.EndAddress = 3 * 2048 - 1;
        Measure("read of 3 blocks at 9600 Bd", core, turns, [&] { core.ReadRomClick(); });
        if (core.st.Result != 0 || core.buf.UsedLength != 3 * 2048) rc = 1;

        k.lostAcks = 1 << 30;  // from now on nothing is answered
        pty.Sim().SetKnobs(k);
        Measure("version command, programmer silent", core, turns, [&] { core.Dthcb1Click(); });
        Measure("read, programmer silent", core, turns, [&] { core.ReadRomClick(); });
        pty.Stop();
    }
    unsetenv("COMPORT_DIR");
    std::filesystem::remove_all(dir);
    return rc;
}
