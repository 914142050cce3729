// kline-sim --script FILE [--map DIR/COMn] [--pidfile F] [--security FILE]
// Runs the simulated K-line peer until SIGTERM or SIGINT. Prints the slave's
// path once it answers (after the link and the pid file are in place).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "tests/support/kline/kline_sim.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: kline-sim --script FILE [--map DIR/COMn] [--pidfile FILE] [--security FILE]\n");
    return 2;
}

// mkdir -p
bool MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script, map, pidfile, security;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--script") script = argv[++i];
        else if (a == "--map") map = argv[++i];
        else if (a == "--pidfile") pidfile = argv[++i];
        else if (a == "--security") security = argv[++i];
        else return Usage();
    }
    if (script.empty()) return Usage();

    // Blocked before the sim's thread starts, so that it inherits the mask and
    // the signals are taken only by sigwait below.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

    int rc = 0;
    try {
        kline::KLineSim sim;
        sim.LoadScriptFile(script);
        sim.SetSecuritySetting(security);
        if (!map.empty()) {
            const size_t slash = map.rfind('/');
            const std::string dir = slash == std::string::npos ? "." : map.substr(0, slash);
            const std::string name = slash == std::string::npos ? map : map.substr(slash + 1);
            if (name.empty()) return Usage();
            if (!MakeDirs(dir)) {
                std::fprintf(stderr, "kline-sim: %s: %s\n", dir.c_str(), std::strerror(errno));
                return 1;
            }
            sim.MapAs(dir, name);
        }
        if (!pidfile.empty()) {
            std::ofstream(pidfile) << getpid() << "\n";
        }
        std::printf("%s\n", sim.SlavePath().c_str());
        std::fflush(stdout);
        int sig = 0;
        sigwait(&sigs, &sig);
        sim.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kline-sim: %s\n", e.what());
        rc = 1;
    }
    if (!pidfile.empty()) unlink(pidfile.c_str());
    return rc;
}
