// Exchanges per second of the K-line link against the simulated adapter
// answering at once, beside the least that the link's own fixed pauses allow:
// one answer poll period (21 ms) and the P3 pause per exchange.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"
#include "tests/support/kline/kline_sim.h"

int main(int argc, char** argv) {
    // The first argument sets the number of exchanges, 100 by default.
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    // Used both as the P3 setting of the link and, in milliseconds, in the lowest possible time
    // per exchange.
    const int p3 = 55;
    // Every message box is printed to stderr and answered Ok, so no dialog can block the run.
    plat::SetMessageHandler([](const std::string& c, const std::string&, plat::MsgIcon, plat::MsgButtons) {
        std::fprintf(stderr, "box: %s\n", c.c_str());
        return plat::MsgAnswer::Ok;
    });
    char tmpl[] = "/tmp/link-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    kline::KLineSim sim;
    sim.LoadScriptFile(std::string(KLINE_SCRIPTS) + "/car.txt");
    auto knobs = sim.GetKnobs();
    knobs.atOnce = true;
    sim.SetKnobs(knobs);
    // The simulated adapter appears as COM4 in the temporary directory, and COMPORT_DIR points the
    // port layer at that same directory.
    sim.MapAs(dir, "COM4");
    setenv("COMPORT_DIR", dir.c_str(), 1);

    karvel::OptionControls opt;
    opt.portIndex = 4;
    opt.portText = "COM4";
    opt.p3Pos = p3;
    karvel::Options().Set(opt);
    auto& c = karvel::COMPort;
    auto& ev = karvel::LinkEvents();
    // OpenCOMPort reports its outcome as text; only " Открыт порт " counts as the port being
    // opened.
    if (c.OpenCOMPort() != " Открыт порт ") {
        std::fprintf(stderr, "cannot open the simulated port\n");
        return 1;
    }
    if (!c.StartCommunication(0x10)) {
        std::fprintf(stderr, "the simulated unit did not answer\n");
        return 1;
    }
    int answered = 0;
    const int64_t t0 = plat::NowNs();
    // Each exchange sends 21 01 to unit 0x10. It then waits for the answer, counts it when
    // AnswerOk is set and marks it taken. The next exchange starts only once the link is idle
    // again and the answer is taken, so exchanges never overlap.
    for (int i = 0; i < count; ++i) {
        c.PurgeQueues();
        std::memset(c.RequestData, 0, 25);
        c.RequestData[0] = 0x21;
        c.RequestData[1] = 0x01;
        c.SendRequest(0x10, 0, 2);
        ev.EvAnswerReady.Wait();
        answered += c.AnswerOk;
        ev.EvAnswerTaken.Set();
        plat::WaitAll({&ev.EvLinkIdle, &ev.EvAnswerTaken});
    }
    const double seconds = (plat::NowNs() - t0) / 1e9;
    c.CloseCOMPort();
    sim.Stop();
    std::string rm = "rm -rf '" + dir + "'";
    (void)std::system(rm.c_str());

    const double rate = count / seconds;
    // With P3 = 55 the floor is 1000 / 76 ≈ 13.16 exchanges per second. A measured rate of 12.5
    // gives (13.16 / 12.5 − 1) × 100 ≈ 5.3 %.
    const double best = 1000.0 / (21 + p3);
    const double added = (best / rate - 1) * 100;
    std::printf("exchanges: %d (answered %d) in %.3f s\n", count, answered, seconds);
    std::printf("exchanges per second: %.2f; fixed pauses allow at most %.2f; link adds %.2f%%\n",
                rate, best, added);
    // Exits 0 only when the link adds under 5 % and every exchange was answered, and 2 otherwise.
    return added < 5.0 && answered == count ? 0 : 2;
}
