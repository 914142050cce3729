// programmer-sim: the simulated programmer on a pseudo-terminal, for trying the program by
// hand. Usage: programmer-sim [port-folder [COM name]]  (default: $COMPORT_DIR or
// ~/.config/comports, COM1). Runs until interrupted.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/serial/serial.h"
#include "tests/support/programmer/programmer_pty.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : plat::ComPortFolder();
    const std::string name = argc > 2 ? argv[2] : "COM1";
    std::filesystem::create_directories(dir);
    progsim::PtyProgrammer sim;
    std::printf("programmer on %s as %s\n", sim.SlavePath().c_str(), sim.MapAs(dir, name).c_str());
    std::fflush(stdout);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sim.Stop();
    return 0;
}
