// Saving and loading a sample log of 100,000 samples (each should take well
// under a second). Run by hand: vexlor_log_bench [samples]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vexlor/SampleLog.h"

using namespace vexlor;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    SampleLog log;
    log.Clear(0);
    EngineSample s;
    s.flags = "01000000001000001";
    for (int i = 0; i < count; ++i) {
        // Values that vary like a drive: every column with its own digits.
        for (int k = 0; k < kSampleSlots; ++k) s.values[k] = (i % 977) * (k + 1) * 0.01371L + k;
        s.values[0] = -40 + (i % 160) * 0.75L;
        s.flags[size_t(i % 17)] ^= 1;
        log.Record(s, int64_t(i) * 103);
    }
    char dir[] = "/tmp/vexlor_bench_XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/log.txt";

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::string error;
    const auto t0 = Clock::now();
    const bool saved = SaveSampleLogFile(path, log, &error);
    const auto t1 = Clock::now();
    SampleLog back;
    const LoadResult r = LoadSampleLogFile(path, &back, 0);
    const auto t2 = Clock::now();
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());

    if (!saved || !r.opened || r.badLine || back.Count() != count) {
        std::fprintf(stderr, "failed: %s%s\n", error.c_str(), r.error.c_str());
        return 1;
    }
    const double save = ms(t1 - t0), load = ms(t2 - t1);
    std::printf("samples %d: save %.1f ms, load %.1f ms\n", count, save, load);
    return save < 1000 && load < 1000 ? 0 : 2;
}
