#include "platform/text/logwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/text/cp1251.h"
#include "platform/text/safefile.h"
#include "platform/text/writeall.h"

namespace plat {
namespace {

// Text mode: every "\n" goes to the file as "\r\n".
std::string ToTextMode(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 16 + 2);
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Where a log can go: 0, or the error number that tells another kind of file.
int LogKindError(mode_t m) {
    if (S_ISREG(m) || S_ISCHR(m) || S_ISFIFO(m)) return 0;
    return S_ISDIR(m) ? EISDIR : ENXIO;
}

}  // namespace

LogWriter::~LogWriter() { Close(); }

void LogWriter::Interrupt() {
    // Counted before the lock is taken: a write that waits for a device sees it and ends.
    ++interrupts_;
}

bool LogWriter::Open(const std::string& path, int how) {
    Interrupt();
    std::lock_guard<std::mutex> lock(mx_);
    --interrupts_;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    stalled_ = false;
    reported_ = false;
    path_ = path;
    // What lies there is looked at before it is opened (a disk's device is never
    // opened to be written), and what was opened again after. A new file gets the
    // bits the process's file-mode mask allows, as a saved file does.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (error_ = LogKindError(st.st_mode)) != 0) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    error_ = ::fstat(fd, &st) != 0 ? errno : LogKindError(st.st_mode);
    if (error_ != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool LogWriter::Create(const std::string& path) { return Open(path, O_TRUNC); }

bool LogWriter::Append(const std::string& path) { return Open(path, O_APPEND); }

void LogWriter::Close() {
    Interrupt();
    std::lock_guard<std::mutex> lock(mx_);
    --interrupts_;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool LogWriter::IsOpen() const {
    std::lock_guard<std::mutex> lock(mx_);
    return fd_ >= 0;
}

int LogWriter::Error() const {
    std::lock_guard<std::mutex> lock(mx_);
    return error_;
}

void LogWriter::SetOnWriteError(std::function<void(const std::string&, int)> onError) {
    std::lock_guard<std::mutex> lock(mx_);
    onError_ = std::move(onError);
}

size_t LogWriter::Put(std::string_view bytes) {
    std::function<void(const std::string&, int)> report;
    std::string path;
    int err = 0;
    size_t done = 0;
    {
        std::lock_guard<std::mutex> lock(mx_);
        if (fd_ < 0 || stalled_ || bytes.empty()) return 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeviceWriteLimitMs);
        if (WriteAll(fd_, bytes.data(), bytes.size(), -1, limit, &done, [this] { return interrupts_.load() > 0; }))
            return done;
        err = error_ = errno;
        // A device that took nothing in time takes nothing more: the next lines
        // would each wait as long. A close or an open ended the wait: nothing to tell.
        if (err == ETIMEDOUT || err == ECANCELED) stalled_ = true;
        if (reported_ || err == ECANCELED) return done;
        reported_ = true;
        report = onError_;
        path = path_;
    }
    if (report) report(path, err);
    return done;
}

size_t LogWriter::Write(std::string_view utf8) {
    return WriteBytes(Utf8ToCp1251(utf8));
}

size_t LogWriter::WriteBytes(std::string_view cp1251) {
    return Put(ToTextMode(cp1251));
}

bool LogWriter::WriteRaw(std::string_view bytes) {
    return Put(bytes) == bytes.size();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string tail = name;
    for (char& c : tail)
        if (c == '\\') c = '/';
    if (folder.empty()) return tail;
    size_t start = tail.find_first_not_of('/');
    if (start == std::string::npos) start = tail.size();
    std::string head = folder;
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    if (head != "/") head += '/';
    return head + tail.substr(start);
}

std::string ProgramFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string exe(buf, size_t(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

}  // namespace plat
