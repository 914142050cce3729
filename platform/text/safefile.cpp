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
        if (w == 0) return false;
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
// followed (a link may name a file that does not exist yet). Too many links:
// `path` itself, so that the save fails at the rename as for any other fault.
std::string FollowLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::string target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
        if (n < 0 || size_t(n) >= target.size()) return p;
        target.resize(size_t(n));
        if (target.empty()) return p;
        if (target[0] == '/' || p.find('/') == std::string::npos)
            p = target;
        else
            p = FolderOf(p) + "/" + target;
    }
    return path;
}

uint64_t RandomBits() {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == ssize_t(sizeof r)) return r;
    static std::atomic<uint64_t> counter{0};
    const uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return (t * 0x9E3779B97F4A7C15ull) ^ (uint64_t(::getpid()) << 32) ^ ++counter;
}

// Creates "<target>.XXXXXX" exclusively: a name that is taken, by a file or by a
// link, is never opened, so nothing that lies there is followed or shared with a
// save running at the same time.
int CreateTemporary(const std::string& target, std::string* name) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t bits = RandomBits();
        std::string candidate = target + ".";
        for (int i = 0; i < 6; ++i, bits /= 62) candidate += kChars[bits % 62];
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *name = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

}  // namespace

FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::string target = FollowLinks(path);
    std::string temp;
    const int fd = CreateTemporary(target, &temp);
    if (fd < 0) return FileSaveStatus::CannotCreate;

    // The new file is what the old one was to its owner: owner, group and permission
    // bits carry over (as far as this process may set them; the bits go last, since a
    // change of owner clears the set-id bits).
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) { /* kept by whoever may */ }
        if (::fchmod(fd, old.st_mode & 07777) != 0) { /* file systems without modes */ }
    }

    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return FileSaveStatus::CannotWrite;
    }
    // The rename itself survives a crash once the folder is flushed too.
    const int dir = ::open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return FileSaveStatus::Ok;
}

void IgnoreFileSizeSignal() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}

}  // namespace plat
