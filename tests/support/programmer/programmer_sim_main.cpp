// programmer-sim: the simulated programmer on a pseudo-terminal, for trying the program by
// hand. Maps the port name to its terminal and runs until SIGINT, SIGTERM or SIGHUP (the
// terminal it runs in closed); the link goes at exit. A name that is mapped already is left
// alone and the simulator does not start.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/serial/serial.h"
#include "tests/support/programmer/programmer_pty.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

int Usage(std::FILE* to, int rc)
{
    std::fprintf(to,
                 "usage: programmer-sim [--line] [--erase-ms MS] [FOLDER [NAME]]\n"
                 "  Maps FOLDER/NAME (default: $COMPORT_DIR or ~/.config/comports, COM1) to a\n"
                 "  simulated chip programmer until interrupted. An existing FOLDER/NAME is\n"
                 "  never replaced.\n"
                 "  --line         bytes take their time on the line at the programmer's rate\n"
                 "  --erase-ms MS  an erase takes MS milliseconds\n");
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    brenn::ProgrammerSim::Knobs knobs;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return Usage(stdout, 0);
        if (a == "--line") {
            knobs.lineTime = true;
        } else if (a == "--erase-ms") {
            char* end = nullptr;
            const long ms = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : -1;
            if (ms < 0 || ms > 3'600'000 || !end || *end != '\0' || end == argv[i + 1]) return Usage(stderr, 2);
            knobs.eraseDelayMs = static_cast<int>(ms);
            ++i;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(stderr, 2);
        } else {
            names.push_back(a);
        }
    }
    if (names.size() > 2) return Usage(stderr, 2);
    const std::string dir = !names.empty() ? names[0] : plat::ComPortFolder();
    const std::string name = names.size() > 1 ? names[1] : "COM1";
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return Usage(stderr, 2);
    // Set before the link is made, so that an early stop still removes it.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    try {
        std::filesystem::create_directories(dir);
        progsim::PtyProgrammer sim;
        sim.Sim().SetKnobs(knobs);
        std::string link;
        try {
            link = sim.MapAs(dir, name);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) throw;
            std::fprintf(stderr,
                         "programmer-sim: %s/%s exists already (a port mapping?) and is left as it is; "
                         "give a free name: programmer-sim FOLDER NAME\n",
                         dir.c_str(), name.c_str());
            return 1;
        }
        std::printf("programmer on %s as %s\n", sim.SlavePath().c_str(), link.c_str());
        std::fflush(stdout);
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sim.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "programmer-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
