#include "platform/text/safefile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {   // nothing written and no reason given: no room
            errno = ENOSPC;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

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

}  // namespace

FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes, int* error) {
    int err = 0;
    const auto done = [&](FileSaveStatus status, int e) {
        if (error) *error = e;
        return status;
    };
    std::string target;
    if ((err = FollowLinks(path, &target)) != 0) return done(FileSaveStatus::CannotCreate, err);
    struct stat old {};
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return done(FileSaveStatus::CannotCreate, errno);
    if (exists && S_ISCHR(old.st_mode)) {
        // A device (the null device, to keep nothing) takes the contents as they are.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return done(FileSaveStatus::CannotWrite, errno);
        const bool ok = WriteAll(fd, bytes.data(), bytes.size());
        err = ok ? 0 : errno;
        if (::close(fd) != 0 && ok) err = errno;
        return err == 0 ? done(FileSaveStatus::Ok, 0) : done(FileSaveStatus::CannotWrite, err);
    }
    // Nothing but a regular file is replaced.
    if (exists && !S_ISREG(old.st_mode))
        return done(FileSaveStatus::CannotWrite, S_ISDIR(old.st_mode) ? EISDIR : ENXIO);

    // The new file is what the old one was to its owner: owner, group and permission
    // bits carry over (as far as this process may set them). It is made readable by
    // none but this process's user until it has the old file's owner and group, then
    // gets the old bits (last, since a change of owner clears the set-id bits); all
    // before the first byte is written. A new file is made with the bits the
    // process's file-mode mask allows.
    std::string temp;
    const int fd = CreateTemporary(target, exists ? old.st_mode & 0700 : 0666, &temp);
    if (fd < 0) return done(FileSaveStatus::CannotCreate, errno);
    if (exists) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* kept by whoever may */ }
        if (::fchmod(fd, old.st_mode & 07777) != 0) { /* file systems without modes */ }
    }

    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return done(FileSaveStatus::CannotWrite, err != 0 ? err : EIO);
    }
    // The rename itself survives a crash once the folder is flushed too.
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return done(FileSaveStatus::Ok, 0);
}

void IgnoreFileSizeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace plat
