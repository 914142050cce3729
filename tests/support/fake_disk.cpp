// The calls are taken by name: the test program's own open() and pwrite() come
// before those of the C library (and of a sanitizer), which they call on.
#undef _FILE_OFFSET_BITS
#include "tests/support/fake_disk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Faults apply only while a FakeDisk object lives; before and after it, every wrapped call goes
// straight to the next definition.
std::atomic<bool> gArmed{false};
char gFolder[4096], gRealFolder[4096];   // as given, and with its links followed
bool gTakesNoNewFile = false;
// -1 means no write limit; gWritten counts bytes written into the folder since the FakeDisk was
// made.
std::atomic<long long> gErrorAfter{-1}, gWritten{0};

// Only paths strictly inside the folder match: the next character must be a slash, so "/a/bc" is
// not below "/a/b", and an empty folder matches nothing.
bool Below(const char* path, const char* folder) {
    const size_t n = std::strlen(folder);
    return n > 0 && std::strncmp(path, folder, n) == 0 && path[n] == '/';
}

bool InFolder(const char* path) { return path && (Below(path, gFolder) || Below(path, gRealFolder)); }

// Finds an open descriptor's path through its /proc/self/fd link; readlink does not end the text
// with a null, and a failed or empty read counts as outside.
bool FdInFolder(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return InFolder(path);
}

// RTLD_NEXT finds the definition after this program's own, which these wrappers forward to.
template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

int FakeOpen(const char* name, const char* path, int flags, mode_t mode) {
    using Open = int (*)(const char*, int, ...);
    // Creating a file that does not yet exist in the folder fails with EACCES; opening an existing
    // one, even with O_CREAT, goes through.
    if (gArmed && gTakesNoNewFile && (flags & O_CREAT) && InFolder(path) && ::access(path, F_OK) != 0) {
        errno = EACCES;
        return -1;
    }
    // Kept in statics, so dlsym runs for open and open64 on the first call only.
    static const Open realOpen = Next<Open>("open"), realOpen64 = Next<Open>("open64");
    return (std::strcmp(name, "open") == 0 ? realOpen : realOpen64)(path, flags, mode);
}

template <typename Off>
ssize_t FakePwrite(const char* name, int fd, const void* buf, size_t n, Off at) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, Off);
    const Pwrite real = Next<Pwrite>(name);
    const long long limit = gErrorAfter;
    if (!gArmed || limit < 0 || !FdInFolder(fd)) return real(fd, buf, n, at);
    // Bytes still allowed: with a limit of 100 and 90 written, a 50-byte write is cut to 10, and
    // the next one fails with EIO.
    const long long left = limit - gWritten;
    if (left <= 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t w = real(fd, buf, size_t(std::min<long long>(left, (long long)n)), at);
    if (w > 0) gWritten += w;
    return w;
}

mode_t ModeOf(int flags, va_list args) {
    // The mode argument is passed only with O_CREAT or O_TMPFILE; O_TMPFILE is compared whole
    // because its value includes the O_DIRECTORY bit.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

// The variadic mode has to be read here, since "..." cannot be forwarded as it stands.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return FakeOpen("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return FakeOpen("open64", path, flags, mode);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) { return FakePwrite("pwrite", fd, buf, n, at); }

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) { return FakePwrite("pwrite64", fd, buf, n, at); }

}  // extern "C"

namespace testsupport {

FakeDisk::FakeDisk(const std::string& folder, Faults faults) {
    std::snprintf(gFolder, sizeof gFolder, "%s", folder.c_str());
    // The resolved path is matched too, because /proc/self/fd reports it with links followed; if
    // it cannot be resolved, only the given spelling matches.
    if (!::realpath(folder.c_str(), gRealFolder)) gRealFolder[0] = '\0';
    gTakesNoNewFile = faults.takesNoNewFile;
    gErrorAfter = faults.errorAfter;
    gWritten = 0;
    // Armed last, after the folder, the faults and the reset count are in place.
    gArmed = true;
}

FakeDisk::~FakeDisk() { gArmed = false; }

long long FakeDisk::Written() const { return gWritten; }

}  // namespace testsupport
