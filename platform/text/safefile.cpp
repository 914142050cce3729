#include "platform/text/safefile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/text/writeall.h"

namespace plat {
namespace {

using Clock = std::chrono::steady_clock;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file that `path` names once every symbolic link on its last component is
// followed (a link may name a file that does not exist yet): 0, or the error
// number (ELOOP for links that never end).
int FollowLinks(const std::string& path, std::string* file) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *file = std::move(p);
            return 0;
        }
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0) return errno;
        if (n == 0 || size_t(n) >= target.size()) return EINVAL;   // changed while read
        target.resize(size_t(n));
        if (target[0] == '/' || p.find('/') == std::string::npos)
            p = target;
        else
            p = FolderOf(p) + "/" + target;
    }
    return ELOOP;
}

uint64_t RandomBits() {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == ssize_t(sizeof r)) return r;
    static std::atomic<uint64_t> counter{0};
    const uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return (t * 0x9E3779B97F4A7C15ull) ^ (uint64_t(::getpid()) << 32) ^ ++counter;
}

// Creates "<target>.XXXXXX" exclusively, with permission bits no wider than
// `mode`: a name that is taken, by a file or by a link, is never opened, so
// nothing that lies there is followed or shared with a save running at the
// same time.
int CreateTemporary(const std::string& target, mode_t mode, std::string* name) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = RandomBits();
        std::string candidate = target + ".";
        for (int i = 0; i < 6; ++i, bits /= 62) candidate += kChars[bits % 62];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            *name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

// The error number that tells a file of this kind from a regular one.
int KindError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENXIO; }

// Opens a file that should be of the kind `isKind` says without ever waiting (a fifo
// without its other end opens at once, or fails with ENXIO), and checks what was
// opened: the name may name another file since it was looked at. -1 with errno set
// on failure (EISDIR or ENXIO for a file of another kind).
int OpenOfKind(const std::string& path, int flags, bool (*isKind)(mode_t), struct stat* st) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int err = 0;
    if (::fstat(fd, st) != 0)
        err = errno;
    else if (!isKind(st->st_mode))
        err = KindError(st->st_mode);
    if (err == 0) return fd;
    ::close(fd);
    errno = err;
    return -1;
}
bool IsReadable(mode_t m) { return S_ISREG(m) || S_ISCHR(m); }
bool IsDevice(mode_t m) { return S_ISCHR(m); }
bool IsRegular(mode_t m) { return S_ISREG(m); }

// Closes fd and gives the first error: `err`, else that of the close.
int CloseKeepingError(int fd, int err) {
    if (::close(fd) != 0 && err == 0) err = errno;
    return err;
}

// A device (the null device, to keep nothing) takes the contents as they are. It
// stays in its non-waiting mode: where it takes nothing (a terminal whose output
// is stopped, or whose reader reads nothing), the save waits for it, but not
// beyond kDeviceWriteLimitMs in all (ETIMEDOUT then).
int WriteIntoDevice(const std::string& path, std::string_view bytes) {
    struct stat st {};
    const int fd = OpenOfKind(path, O_WRONLY | O_NOFOLLOW, IsDevice, &st);
    if (fd < 0) return errno;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kDeviceWriteLimitMs);
    return CloseKeepingError(fd, WriteAll(fd, bytes.data(), bytes.size(), -1, limit) ? 0 : errno);
}

// A file system that writes a block over its old place: writing over bytes that
// lie in blocks of the file's own takes no new room. (xfs keeps blocks that a
// copy shares, told apart by OwnBlocksHold.)
bool WritesOverInPlace(const struct statfs& fs) {
    switch (fs.f_type) {
    case EXT4_SUPER_MAGIC:   // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC: return true;
    default: return false;
    }
}

// Whether the first `count` bytes of the file lie, all of them, in blocks of
// its own: no hole, no block shared with another file (a reflinked copy, a
// snapshot), none packed or stored with other data. Written data is flushed
// first, so that every block has its place. False where the file system cannot
// tell.
bool OwnBlocksHold(int fd, const struct statfs& fs, off_t count) {
    if (count <= 0) return true;
    constexpr unsigned kExtents = 32;
    alignas(struct fiemap) char buf[sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)];
    auto* map = reinterpret_cast<struct fiemap*>(buf);
    constexpr uint32_t kNotOwn = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                 FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DATA_TAIL |
                                 FIEMAP_EXTENT_SHARED;
    off_t at = 0;   // all before it is held
    while (at < count) {
        std::memset(buf, 0, sizeof buf);
        map->fm_start = uint64_t(at);
        map->fm_length = uint64_t(count - at);
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kExtents;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            // tmpfs keeps no map of its pages but tells its holes.
            if (fs.f_type != TMPFS_MAGIC) return false;
            const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
            return hole >= count;
        }
        if (map->fm_mapped_extents == 0) return false;   // a hole up to the end
        for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            if (off_t(e.fe_logical) > at || (e.fe_flags & kNotOwn) != 0) return false;
            at = std::max(at, off_t(e.fe_logical + e.fe_length));
            if (at >= count) return true;
            if (e.fe_flags & FIEMAP_EXTENT_LAST) return false;
        }
    }
    return true;
}

// The bytes the disk holds for new blocks of this user's files. A btrfs that
// keeps data and its records in the same space also keeps a reserve there for
// its records, which it counts as free.
unsigned long long FreeRoom(int fd, const struct statfs& fs) {
    unsigned long long room = (unsigned long long)fs.f_bavail * (unsigned long long)fs.f_frsize;
    if (fs.f_type != BTRFS_SUPER_MAGIC) return room;
    struct btrfs_ioctl_space_args count {};
    if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, &count) != 0) return room;
    std::vector<char> buf(sizeof(btrfs_ioctl_space_args) + count.total_spaces * sizeof(btrfs_ioctl_space_info));
    auto* spaces = reinterpret_cast<btrfs_ioctl_space_args*>(buf.data());
    spaces->space_slots = count.total_spaces;
    if (::ioctl(fd, BTRFS_IOC_SPACE_INFO, spaces) != 0) return room;
    bool mixed = false;
    unsigned long long reserve = 0;
    for (uint64_t i = 0; i < spaces->total_spaces; ++i) {
        const btrfs_ioctl_space_info& s = spaces->spaces[i];
        constexpr uint64_t both = BTRFS_BLOCK_GROUP_DATA | BTRFS_BLOCK_GROUP_METADATA;
        if ((s.flags & both) == both) mixed = true;
        if (s.flags & BTRFS_SPACE_INFO_GLOBAL_RSV) reserve = s.total_bytes;
    }
    if (!mixed) return room;
    return room > reserve ? room - reserve : 0;
}

// Holds the room for all of `bytes` in the open file `fd` (of the state `st`)
// before an old byte is written over: 0, or the error number. What goes past
// the old end is reserved where the file system can reserve room, else written
// (and flushed, so that the disk has given its blocks). Where the old bytes may
// not be written over in place, the free room must hold all of the new
// contents and the margin. What this took is the caller's to give back.
int HoldRoom(int fd, const struct stat& st, std::string_view bytes) {
    const size_t oldSize = size_t(st.st_size);
    const size_t common = std::min(oldSize, bytes.size());
    if (common > 0) {
        struct statfs fs {};
        if (::fstatfs(fd, &fs) != 0) return errno;
        if (!(WritesOverInPlace(fs) && OwnBlocksHold(fd, fs, off_t(common))) &&
            FreeRoom(fd, fs) < RoomNeeded(bytes.size()))
            return ENOSPC;
    }
    if (bytes.size() <= oldSize) return 0;
    const std::string_view past = bytes.substr(oldSize);
    const bool reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(oldSize), off_t(past.size())) == 0;
    if ((!reserved && errno != EOPNOTSUPP && errno != ENOSYS) ||
        !WriteAll(fd, past.data(), past.size(), off_t(oldSize)) || ::fdatasync(fd) != 0)
        return errno;
    return 0;
}

// Writes the new contents into the file itself, where no new file can take its
// place. No old byte is written over before the room for all of the new
// contents is held (HoldRoom). Where that fails, or no old byte could be
// written, the file is cut back to its old length and gets its old times again
// (where this user may set them), and what the part past the old end took of
// the disk (a reservation that failed half way too) is given back. *damaged:
// some old bytes were written over and the save failed after. 0 or the error
// number.
int WriteIntoFile(const std::string& path, std::string_view bytes, bool* damaged) {
    *damaged = false;
    struct stat st {};
    const int fd = OpenOfKind(path, O_WRONLY | O_NOFOLLOW, IsRegular, &st);
    if (fd < 0) return errno;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes.size() > limit.rlim_cur)
        return CloseKeepingError(fd, EFBIG);
    const size_t oldSize = size_t(st.st_size);
    const auto asItWas = [&](int err) {
        struct stat now {};
        const bool same = ::fstat(fd, &now) == 0 && now.st_size == st.st_size && now.st_blocks == st.st_blocks &&
                          now.st_mtim.tv_sec == st.st_mtim.tv_sec && now.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (!same && (::ftruncate(fd, off_t(oldSize)) != 0 || ::futimens(fd, times) != 0)) { /* the old bytes stay */ }
        return CloseKeepingError(fd, err);
    };
    if (const int err = HoldRoom(fd, st, bytes); err != 0) return asItWas(err);
    const std::string_view over = bytes.substr(0, std::min(oldSize, bytes.size()));
    size_t written = 0;
    if (!WriteAll(fd, over.data(), over.size(), 0, {}, &written)) {
        const int err = errno;
        if (written == 0) return asItWas(err);
        *damaged = true;
        return CloseKeepingError(fd, err);
    }
    if (::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0) {
        const int err = errno;
        if (oldSize == 0) return asItWas(err);   // there was no old byte
        *damaged = true;
        return CloseKeepingError(fd, err);
    }
    return CloseKeepingError(fd, 0);
}

// The access ACL of the file at `path` (not followed when a link) as the system
// keeps it, "" for none (also where its file system keeps none); false when it
// cannot be read.
const char kAccessAcl[] = "system.posix_acl_access";
bool ReadAccessAcl(const std::string& path, std::string* acl) {
    for (int attempt = 0; attempt < 4; ++attempt) {   // it may grow between the two calls
        acl->clear();
        const ssize_t size = ::lgetxattr(path.c_str(), kAccessAcl, nullptr, 0);
        if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP;
        acl->resize(size_t(size));
        const ssize_t n = ::lgetxattr(path.c_str(), kAccessAcl, acl->data(), acl->size());
        if (n >= 0) {
            acl->resize(size_t(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

// Gives the new file the old one's owner, group, access ACL and permission bits,
// as far as this process may; false when it cannot have the old owner, or the old
// file's ACL (which is never carried over to another group than the one it was
// made for). A new file that got an ACL from the folder that the old one did not
// have loses it, so that nobody it names gets more than the old file gave. Where
// the new file gets another group than the old file's, the people of that group
// were under the old other bits and those of the old group fall under the new
// ones: the group and the other bits both become what both allowed, and the
// set-group-id bit goes.
bool KeepOwnerAclAndMode(int fd, const struct stat& old, const std::string& acl) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        /* kept by whoever may */
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_uid != old.st_uid) return false;
    const bool sameGroup = now.st_gid == old.st_gid;
    if (!sameGroup && !acl.empty()) return false;
    // While the new file is still its owner's alone, before the old bits open it.
    if (!acl.empty() ? ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0
                     : ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
        return false;
    mode_t mode = old.st_mode & 07777;
    if (!sameGroup) {
        const mode_t both = (mode >> 3) & mode & 07;
        mode = (mode & ~mode_t(S_ISGID | 077)) | both << 3 | both;
    }
    if (::fchmod(fd, mode) != 0) { /* file systems without modes */ }
    return true;
}

}  // namespace

FileLoadStatus ReadFileContents(const std::string& path, size_t limit, std::string* bytes, int* error) {
    bytes->clear();
    const auto done = [&](FileLoadStatus status, int e) {
        if (error) *error = e;
        return status;
    };
    const auto failed = [&](int e) {
        return done(e == ENOENT                 ? FileLoadStatus::Missing
                    : e == ENXIO || e == EISDIR ? FileLoadStatus::NotAFile
                                                : FileLoadStatus::CannotRead,
                    e);
    };
    // A file of another kind is not even opened: a writer that waits for a
    // reader of a fifo would go on and find nobody.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(errno);
    if (!IsReadable(st.st_mode)) return failed(KindError(st.st_mode));
    const int fd = OpenOfKind(path, O_RDONLY, IsReadable, &st);
    if (fd < 0) return failed(errno);
    // One byte past the limit tells a file that is larger. A device that has no
    // more to give at once (a terminal) ends there.
    const size_t want = limit < SIZE_MAX ? limit + 1 : limit;
    int err = 0;
    char buf[4096];
    while (bytes->size() < want) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - bytes->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) err = errno;
        if (n <= 0) break;
        bytes->append(buf, size_t(n));
    }
    err = CloseKeepingError(fd, err);
    if (err != 0) {
        bytes->clear();
        return failed(err);
    }
    if (bytes->size() > limit) {
        bytes->resize(limit);
        return done(FileLoadStatus::TooLarge, EFBIG);
    }
    return done(FileLoadStatus::Ok, 0);
}

FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes, int* error) {
    int err = 0;
    const auto done = [&](FileSaveStatus status, int e) {
        if (error) *error = e;
        return status;
    };
    const auto written = [&](int e) { return done(e == 0 ? FileSaveStatus::Ok : FileSaveStatus::CannotWrite, e); };
    std::string target;
    const auto writtenInto = [&] {
        bool damaged = false;
        const int e = WriteIntoFile(target, bytes, &damaged);
        return damaged ? done(FileSaveStatus::Damaged, e) : written(e);
    };
    if ((err = FollowLinks(path, &target)) != 0) return done(FileSaveStatus::CannotCreate, err);
    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return done(FileSaveStatus::CannotCreate, errno);
    if (exists && S_ISCHR(old.st_mode)) return written(WriteIntoDevice(target, bytes));
    // Nothing but a regular file is replaced, and only one that the user may write.
    if (exists && !S_ISREG(old.st_mode)) return done(FileSaveStatus::CannotWrite, KindError(old.st_mode));
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return done(FileSaveStatus::CannotWrite, errno);

    // The new file is what the old one was to its owner: owner, group, access ACL
    // and permission bits carry over (as far as this process may set them). It is
    // made readable by none but this process's user until it has the old file's
    // owner, group and ACL, then gets the old bits (last, since a change of owner
    // clears the set-id bits); all before the first byte is written. A new file is
    // made with the bits the process's file-mode mask allows. Where the folder
    // takes no new file (an installed program's folder), or the file is another
    // user's that this user may write (it stays that user's), or its ACL cannot be
    // carried over, the file itself takes the new contents.
    std::string acl;
    if (exists && !ReadAccessAcl(target, &acl)) return writtenInto();
    std::string temp;
    const int fd = CreateTemporary(target, exists ? old.st_mode & 0700 : 0666, &temp);
    if (fd < 0) {
        err = errno;
        if (!exists || (err != EACCES && err != EPERM)) return done(FileSaveStatus::CannotCreate, err);
        return writtenInto();
    }
    if (exists && !KeepOwnerAclAndMode(fd, old, acl)) {
        ::close(fd);
        ::unlink(temp.c_str());
        return writtenInto();
    }

    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    err = CloseKeepingError(fd, ok ? 0 : errno);
    ok = err == 0;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return done(FileSaveStatus::CannotWrite, err != 0 ? err : EIO);
    }
    // The rename itself survives a crash once the folder is flushed too.
    FlushToDisk(FolderOf(target));
    return done(FileSaveStatus::Ok, 0);
}

unsigned long long RoomNeeded(size_t size) {
    constexpr unsigned long long kMargin = 1ull << 20;
    return (unsigned long long)size + size / 64 + kMargin;
}

int FlushToDisk(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    return CloseKeepingError(fd, ::fsync(fd) == 0 ? 0 : errno);
}

void IgnoreFileSizeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace plat
