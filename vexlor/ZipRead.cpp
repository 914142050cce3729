/*
 * Reads a zip archive back from disk and verifies each member while streaming its bytes to a
 * caller's callback. ReadZipMembers finds the end record at the file's tail and reads the central
 * directory it points to. For each listed entry it reads the local header to locate the data, then
 * calls ReadMember. ReadMember unpacks stored or raw-deflated data in 64 KiB chunks through
 * File::Read and checks the length and CRC-32 against the entry. The first result other than Whole
 * ends the walk and is returned.
 */
#include "vexlor/ZipRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace vexlor {

namespace {

constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kDirectoryEntry = 0x02014b50;
constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kChunk = 64 * 1024;

// These are little-endian field readers, and callers must already have checked that the field lies
// within s.
uint16_t Le16(const std::string& s, size_t at) {
    return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8);
}
uint32_t Le32(const std::string& s, size_t at) {
    return uint32_t(Le16(s, at)) | uint32_t(Le16(s, at + 2)) << 16;
}

class File {
public:
    // A failed open leaves fd_ negative, and ReadZipMembers checks Fd() before any Read.
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int Fd() const { return fd_; }

    // `n` bytes from `at` into *out: Whole, Broken (the file ends before) or ReadFailed.
    ZipReadResult Read(uint64_t at, size_t n, std::string* out, int* err) const {
        // The buffer is sized to n up front, so *out holds exactly n read bytes only when Whole is
        // returned.
        out->resize(n);
        size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, out->data() + done, n - done, off_t(at + done));
            // Interrupted reads are retried, and short reads continue from done.
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                *err = errno;
                return ZipReadResult::ReadFailed;
            }
            // A zero return means the file ended before n bytes, which makes the archive cut
            // rather than unreadable.
            if (r == 0) return ZipReadResult::Broken;
            done += size_t(r);
        }
        return ZipReadResult::Whole;
    }

private:
    int fd_;
};

// Holds the fields of one central-directory entry; local is the offset of the member's local
// header.
struct Member {
    std::string name;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t packed = 0;
    uint32_t size = 0;
    uint32_t local = 0;
};

// Unpacks one member whose data begin at `at` and hands its bytes over.
ZipReadResult ReadMember(const File& f, const Member& m, uint64_t at, const ZipPiece& piece, int* err) {
    // Only method 0 (stored) and Z_DEFLATED are accepted, and any other method counts as Broken.
    if (m.method != 0 && m.method != Z_DEFLATED) return ZipReadResult::Broken;
    if (m.method == 0 && m.packed != m.size) return ZipReadResult::Broken;
    z_stream z {};
    // A negative window size makes zlib expect raw deflate data with no zlib header. A failed init
    // is reported as ENOMEM.
    if (m.method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        *err = ENOMEM;
        return ZipReadResult::ReadFailed;
    }
    // Ender calls inflateEnd on every return path, but only when inflateInit2 was run.
    struct Ender {
        z_stream* z;
        bool on;
        ~Ender() {
            if (on) inflateEnd(z);
        }
    } ender{&z, m.method == Z_DEFLATED};

    std::string in;
    std::vector<Bytef> out(kChunk);
    uLong crc = crc32(0, nullptr, 0);
    uint64_t total = 0;
    // Stored data has no end marker, so a stored member counts as ended from the start.
    bool ended = m.method == 0;   // a deflated member ends with its last block
    const auto hand = [&](const char* p, size_t n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), uInt(n));
        total += n;
        // Empty output is counted but not passed on, so the caller receives an empty piece only as
        // the end mark.
        return n == 0 || piece(m.name, std::string_view(p, n));
    };
    for (uint64_t left = m.packed; left > 0;) {
        const size_t n = size_t(std::min<uint64_t>(left, kChunk));
        const ZipReadResult r = f.Read(at, n, &in, err);
        if (r != ZipReadResult::Whole) return r;
        at += n;
        left -= n;
        if (m.method == 0) {
            if (!hand(in.data(), n)) return ZipReadResult::Stopped;
            continue;
        }
        // Packed bytes that follow a Z_STREAM_END from an earlier chunk mean the data run past the
        // deflate stream.
        if (ended) return ZipReadResult::Broken;   // data after the last block
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = uInt(n);
        // A full output buffer may leave more to come out of this input.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            const int zr = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible, for example when this chunk's input
            // is used up.
            if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR) return ZipReadResult::Broken;
            ended = zr == Z_STREAM_END;
            if (!hand(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out))
                return ZipReadResult::Stopped;
        } while (z.avail_out == 0 && !ended);
        // Unused input left in the same chunk after the stream ended also counts as Broken.
        if (ended && z.avail_in > 0) return ZipReadResult::Broken;
    }
    // Example: an empty stored member has packed 0, so it skips the loop; it is whole only if the
    // size and CRC in its entry are both 0.
    if (!ended || total != m.size || crc != m.crc) return ZipReadResult::Broken;
    return piece(m.name, {}) ? ZipReadResult::Whole : ZipReadResult::Stopped;   // its end
}

}  // namespace

ZipReadResult ReadZipMembers(const std::string& path, const ZipPiece& piece, int* err) {
    const File f(path);
    struct stat st {};
    if (f.Fd() < 0 || ::fstat(f.Fd(), &st) != 0) {
        *err = errno;
        return ZipReadResult::ReadFailed;
    }
    const uint64_t size = uint64_t(st.st_size);
    // A 22-byte end record with no comment is the smallest possible zip file.
    if (size < kEndSize) return ZipReadResult::Broken;

    // The end record closes the file, after it only its comment (at most 65535 bytes).
    const size_t tailSize = size_t(std::min<uint64_t>(size, kEndSize + 0xFFFF));
    std::string tail;
    ZipReadResult r = f.Read(size - tailSize, tailSize, &tail, err);
    if (r != ZipReadResult::Whole) return r;
    // The scan runs backward from the last place a record fits. A candidate counts only if its
    // comment length at +20 reaches exactly to the file's end. Example: a 100-byte file with no
    // comment starts at end = 78, where 78 + 22 + 0 = 100.
    size_t end = tailSize - kEndSize + 1;
    do {
        --end;
        if (Le32(tail, end) == kEndOfDirectory && end + kEndSize + Le16(tail, end + 20) == tailSize) break;
    } while (end > 0);
    // If no candidate matched, end is 0 and is accepted only when the signature stands there.
    if (Le32(tail, end) != kEndOfDirectory) return ZipReadResult::Broken;
    const uint16_t count = Le16(tail, end + 10);
    const uint32_t dirSize = Le32(tail, end + 12);
    const uint32_t dirAt = Le32(tail, end + 16);
    // size - tailSize + end is the end record's offset in the file, and the directory must lie
    // wholly before it.
    if (uint64_t(dirAt) + dirSize > size - tailSize + end) return ZipReadResult::Broken;

    std::string dir;
    if ((r = f.Read(dirAt, dirSize, &dir, err)) != ZipReadResult::Whole) return r;
    size_t at = 0;
    std::string local;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + kEntrySize > dir.size() || Le32(dir, at) != kDirectoryEntry) return ZipReadResult::Broken;
        Member m;
        m.method = Le16(dir, at + 10);
        m.crc = Le32(dir, at + 16);
        m.packed = Le32(dir, at + 20);
        m.size = Le32(dir, at + 24);
        m.local = Le32(dir, at + 42);
        const size_t nameSize = Le16(dir, at + 28);
        // Each entry takes the fixed 46 bytes plus its name, extra-field and comment lengths, read
        // at +28, +30 and +32.
        const size_t next = at + kEntrySize + nameSize + Le16(dir, at + 30) + Le16(dir, at + 32);
        if (next > dir.size()) return ZipReadResult::Broken;
        m.name = dir.substr(at + kEntrySize, nameSize);
        at = next;

        // The local header's own name and extra lengths at +26 and +28 fix where the data start,
        // so those are used rather than the directory's.
        if ((r = f.Read(m.local, kLocalSize, &local, err)) != ZipReadResult::Whole) return r;
        if (Le32(local, 0) != kLocalHeader) return ZipReadResult::Broken;
        const uint64_t data = uint64_t(m.local) + kLocalSize + Le16(local, 26) + Le16(local, 28);
        // The packed data must end before the central directory starts.
        if (data + m.packed > dirAt) return ZipReadResult::Broken;
        if ((r = ReadMember(f, m, data, piece, err)) != ZipReadResult::Whole) return r;
    }
    // After count entries the directory must be used up exactly, so any leftover bytes make the
    // archive Broken.
    return at == dir.size() ? ZipReadResult::Whole : ZipReadResult::Broken;
}

}  // namespace vexlor
