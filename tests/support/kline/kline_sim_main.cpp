// kline-sim --script FILE [--map DIR/COMn] [--pidfile F] [--security FILE] [--trace FILE]
// Runs the simulated K-line peer until SIGTERM or SIGINT. Prints the slave's
// path once it answers (after the link and the pid file are in place).
// --trace: one line for each frame, wake-up byte or garbage the peer gets,
// "<ms since the start> <kind> <hex bytes>", written as they come (within
// about 100 ms).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "tests/support/kline/kline_sim.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kline-sim --script FILE [--map DIR/COMn] [--pidfile FILE] [--security FILE] [--trace FILE]\n");
    return 2;
}

// Writes the arrivals from `from` on to the trace; returns how many there are.
size_t Trace(std::FILE* f, const std::vector<kline::Arrival>& got, size_t from,
             std::chrono::steady_clock::time_point start) {
    for (size_t i = from; i < got.size(); ++i) {
        const kline::Arrival& a = got[i];
        const double ms = std::chrono::duration<double, std::milli>(a.time - start).count();
        const char* frame = a.spoilt ? "spoilt" : a.lost ? "lost" : a.ignored ? "ignored" : "frame";
        const char* kind = a.kind == kline::Arrival::Kind::Frame    ? frame
                           : a.kind == kline::Arrival::Kind::Wakeup ? "wakeup"
                                                                    : "garbage";
        std::fprintf(f, "%.1f %s", ms, kind);
        for (uint8_t b : a.bytes) std::fprintf(f, " %02x", b);
        std::fprintf(f, "\n");
    }
    std::fflush(f);
    return got.size();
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
    std::string script, map, pidfile, security, trace;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return Usage();
        if (a == "--script") script = argv[++i];
        else if (a == "--map") map = argv[++i];
        else if (a == "--pidfile") pidfile = argv[++i];
        else if (a == "--security") security = argv[++i];
        else if (a == "--trace") trace = argv[++i];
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
        std::FILE* traceFile = nullptr;
        if (!trace.empty() && !(traceFile = std::fopen(trace.c_str(), "w"))) {
            std::fprintf(stderr, "kline-sim: %s: %s\n", trace.c_str(), std::strerror(errno));
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        std::printf("%s\n", sim.SlavePath().c_str());
        std::fflush(stdout);
        size_t traced = 0;
        const timespec look{0, 100000000};
        while (sigtimedwait(&sigs, nullptr, traceFile ? &look : nullptr) < 0)
            if (traceFile) traced = Trace(traceFile, sim.Received(), traced, start);
        sim.Stop();
        if (traceFile) {
            Trace(traceFile, sim.Received(), traced, start);
            std::fclose(traceFile);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kline-sim: %s\n", e.what());
        rc = 1;
    }
    if (!pidfile.empty()) unlink(pidfile.c_str());
    return rc;
}
