/*
 * Converts the ten ProgramOptions integers to and from a fixed 40-byte little-endian image, and
 * reads or writes that image as a file. ForEachField gives encoding and decoding the same field
 * order, so a saved file decodes to the same values. LoadOptionFile maps the platform read status
 * to its own and decodes only when all 40 bytes arrived. SaveOptionFile encodes the options and
 * leaves the file replacement to ReplaceFileContents.
 */
#include "karvel/shell/optionfile.h"

#include <algorithm>

#include "platform/text/fileerror.h"

namespace karvel {
namespace {

// Stores the low byte first whatever the host byte order is: 200 becomes C8 00 00 00, and -1
// becomes FF FF FF FF through the unsigned cast.
void PutLe32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

// The inverse of PutLe32: FF FF FF FF gives 0xFFFFFFFF, which casts back to -1.
int32_t GetLe32(const uint8_t* p) {
    const uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                       uint32_t(p[3]) << 24;
    return static_cast<int32_t>(u);
}

// The fields in file order.
template <typename Options, typename F>
void ForEachField(Options& o, F f) {
    // This order is the file layout: PortSetting takes bytes 0-3 and ConnectAttempts bytes 36-39,
    // so reordering these calls changes the format.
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
    // Ten fields of 4 bytes fill exactly the 40-byte array, so a new field needs a larger
    // kOptionFileSize.
    ForEachField(o, [&](int32_t v) {
        PutLe32(&b[at], v);
        at += 4;
    });
    return b;
}

ProgramOptions DecodeOptions(const OptionBytes& bytes) {
    ProgramOptions o;
    size_t at = 0;
    // All ten defaults of o are overwritten here.
    ForEachField(o, [&](int32_t& v) {
        v = GetLe32(&bytes[at]);
        at += 4;
    });
    return o;
}

OptionLoadResult LoadOptionFile(const std::string& path) {
    OptionLoadResult r;
    std::string bytes;
    // The read is capped at kOptionFileSize, and a longer file is still decoded.
    switch (plat::ReadFileContents(path, kOptionFileSize, &bytes, &r.error)) {
    case plat::FileLoadStatus::Ok:
    case plat::FileLoadStatus::TooLarge: break;   // the first 40 bytes count
    case plat::FileLoadStatus::Missing: r.status = OptionLoadStatus::Missing; return r;
    case plat::FileLoadStatus::NotAFile:
    case plat::FileLoadStatus::CannotRead: r.status = OptionLoadStatus::Refused; return r;
    }
    // A result that reaches this point carries no error number.
    r.error = 0;
    // A short file keeps the default values in r.values.
    if (bytes.size() < kOptionFileSize) {
        r.status = OptionLoadStatus::Short;
        return r;
    }
    OptionBytes b{};
    std::copy(bytes.begin(), bytes.end(), b.begin());
    r.status = OptionLoadStatus::Ok;
    r.values = DecodeOptions(b);
    return r;
}

OptionSaveStatus SaveOptionFile(const std::string& path, const ProgramOptions& o, int* error) {
    const OptionBytes b = EncodeOptions(o);
    return plat::ReplaceFileContents(
        path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), error);
}

// For example, words, a newline, a space, the path, ": " and the platform's reason text.
std::string SettingsFileFailureText(const std::string& words, const std::string& path, int err, bool writing) {
    return words + "\n " + path + ": " + plat::FileErrorText(err, writing);
}

}  // namespace karvel
