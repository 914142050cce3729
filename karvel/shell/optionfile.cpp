#include "karvel/shell/optionfile.h"

#include <fcntl.h>
#include <unistd.h>

namespace karvel {
namespace {

void PutLe32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

int32_t GetLe32(const uint8_t* p) {
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24;
    return static_cast<int32_t>(u);
}

// The fields in file order.
template <typename Options, typename F>
void ForEachField(Options& o, F f) {
    f(o.PortSetting);
    f(o.BaudSetting);
    f(o.InitCycle);
    f(o.RequestInterval);
    f(o.P3Interval);
    f(o.Tini);
    f(o.DtrOn);
    f(o.RtsOn);
    f(o.InitMethod);
    f(o.ConnectAttempts);
}

}  // namespace

OptionBytes EncodeOptions(const ProgramOptions& o) {
    OptionBytes b{};
    size_t at = 0;
    ForEachField(o, [&](int32_t v) {
        PutLe32(&b[at], v);
        at += 4;
    });
    return b;
}

ProgramOptions DecodeOptions(const OptionBytes& bytes) {
    ProgramOptions o;
    size_t at = 0;
    ForEachField(o, [&](int32_t& v) {
        v = GetLe32(&bytes[at]);
        at += 4;
    });
    return o;
}

OptionLoadResult LoadOptionFile(const std::string& path) {
    OptionLoadResult r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.status = OptionLoadStatus::Missing;
        return r;
    }
    OptionBytes b{};
    size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::read(fd, b.data() + got, b.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got < b.size()) {
        r.status = OptionLoadStatus::Short;
        return r;
    }
    r.status = OptionLoadStatus::Ok;
    r.values = DecodeOptions(b);
    return r;
}

OptionSaveStatus SaveOptionFile(const std::string& path, const ProgramOptions& o) {
    const OptionBytes b = EncodeOptions(o);
    return plat::ReplaceFileContents(
        path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

}  // namespace karvel
