// Security access of the controller types 31 and 32: the key from the seed
// and the setting that holds the constants of the access procedure.
//
// The setting is the text file INI/security.cfg beside the program (CP1251 or
// plain ASCII; only ASCII is meaningful). It is not shipped: without it the
// key equals the seed, which the controllers refuse. Example:
//
//   # security access, types 31 and 32
//   limit   = 100
//   addend  = 35
//   mask    = 0x1234ABCD
//   params  = 0x01 0x02 0x03 0x04 0x05 0x06 0x07 0x08
//   modulus = 256
//
// limit and addend are signed decimal numbers (addend -65536..65536), mask a
// 32-bit number, params the eight bytes P1..P8 of the seed request, modulus
// (optional, 1..256, default 256) reduces the random byte of that request.
// Any other key, a missing key or a bad number makes the whole file unused,
// and the program says why on its standard error; so does a file larger than
// kMaxSecurityFileBytes, which is not read. A UTF-8 byte-order mark at the
// start, as some editors write, is passed over.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "karvel/engine_decoder/EngineView.h"
#include "platform/text/logwriter.h"

namespace karvel {
namespace {

std::mutex gSecurityLock;
SecurityConstants gSecurity;

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Decimal (optionally signed) or 0x-hexadecimal; the whole token must be used.
bool ParseNumber(const std::string& text, long long* out) {
    const std::string s = Trim(text);
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const long long v = hex ? (long long)std::strtoull(s.c_str() + 2, &end, 16)
                            : std::strtoll(s.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || (hex && s.size() == 2)) return false;
    if (hex && (s[2] == '-' || s[2] == '+')) return false;
    *out = v;
    return true;
}

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

}  // namespace

bool LoadSecurityConstants(const std::string& path, SecurityConstants* out, std::string* error) {
    *out = SecurityConstants{};
    if (error) error->clear();
    std::error_code ec;
    const auto kind = std::filesystem::status(path, ec).type();
    if (kind == std::filesystem::file_type::not_found) return false;
    if (kind != std::filesystem::file_type::regular) return Fail(error, "это не файл");
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(error, "файл не читается");
    // A real setting is a few lines: of a file far beyond that no more than
    // one byte past the bound is read.
    std::string bytes(kMaxSecurityFileBytes + 1, '\0');
    file.read(bytes.data(), std::streamsize(bytes.size()));
    if (file.bad()) return Fail(error, "файл не читается");
    bytes.resize(size_t(file.gcount()));
    if (bytes.size() > kMaxSecurityFileBytes)
        return Fail(error, "файл больше " + std::to_string(kMaxSecurityFileBytes) + " байт");
    std::istringstream in(bytes);
    SecurityConstants c;
    bool haveLimit = false, haveAddend = false, haveMask = false, haveParams = false, any = false;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        any = true;
        const size_t eq = t.find('=');
        const std::string where = "строка " + std::to_string(lineNo);
        if (eq == std::string::npos) return Fail(error, where + ": нет знака '='");
        std::string key = Trim(t.substr(0, eq));
        for (auto& ch : key) ch = char(std::tolower(uint8_t(ch)));
        const std::string value = Trim(t.substr(eq + 1));
        long long v = 0;
        if (key == "params") {
            std::string list = value;
            for (auto& ch : list) if (ch == ',') ch = ' ';
            std::istringstream tokens(list);
            std::string tok;
            int n = 0;
            while (tokens >> tok) {
                if (n >= 8 || !ParseNumber(tok, &v) || v < 0 || v > 255)
                    return Fail(error, where + ": params - восемь байтов 0..255");
                c.SeedParams[n++] = uint8_t(v);
            }
            if (n != 8) return Fail(error, where + ": params - восемь байтов 0..255");
            haveParams = true;
            continue;
        }
        if (!ParseNumber(value, &v)) return Fail(error, where + ": не число");
        if (key == "limit" || key == "addend") {
            // The addend sets the number of passes: kept small so that a key
            // is always computed at once.
            const long long bound = key == "addend" ? 65536 : INT32_MAX;
            if (v < -bound || v > bound) return Fail(error, where + ": вне диапазона");
            (key == "limit" ? c.Limit : c.Addend) = int32_t(v);
            (key == "limit" ? haveLimit : haveAddend) = true;
        } else if (key == "mask") {
            if (v < 0 || v > 0xFFFFFFFFLL) return Fail(error, where + ": вне диапазона");
            c.Mask = uint32_t(v);
            haveMask = true;
        } else if (key == "modulus") {
            if (v < 1 || v > 256) return Fail(error, where + ": modulus - от 1 до 256");
            c.Modulus = int32_t(v);
        } else {
            return Fail(error, where + ": неизвестный ключ " + key);
        }
    }
    if (!any) return false;
    if (!(haveLimit && haveAddend && haveMask && haveParams))
        return Fail(error, "нужны limit, addend, mask и params");
    c.Valid = true;
    *out = c;
    return true;
}

SecurityConstants EngineSecurity() {
    std::lock_guard<std::mutex> g(gSecurityLock);
    return gSecurity;
}

void SetEngineSecurity(const SecurityConstants& c) {
    std::lock_guard<std::mutex> g(gSecurityLock);
    gSecurity = c;
}

bool LoadEngineSecurity(const std::string& programFolder) {
    SecurityConstants c;
    std::string error;
    const std::string path = plat::JoinPath(programFolder, kSecurityFileName);
    if (!LoadSecurityConstants(path, &c, &error) && !error.empty()) {
        std::fprintf(stderr, "karvel: %s не используется: %s\n", path.c_str(), error.c_str());
        std::fflush(stderr);
    }
    SetEngineSecurity(c);
    return c.Valid;
}

uint32_t ComputeSecurityKey(const uint8_t seed[4], int32_t randomByte, const SecurityConstants& c,
                            int32_t* rounds) {
    uint32_t key = uint32_t(seed[0]) << 24 | uint32_t(seed[1]) << 16 | uint32_t(seed[2]) << 8 | seed[3];
    int32_t n = -1;
    if (c.Valid && randomByte < c.Limit) n = int32_t(int64_t(randomByte) + c.Addend);
    if (rounds) *rounds = n;
    for (int32_t i = 0; i < n; ++i) {
        const bool out = key & 0x80000000u;
        key <<= 1;
        if (out) key ^= c.Mask;
    }
    return key;
}

}  // namespace karvel
