#include "platform/text/logwriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/text/cp1251.h"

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

size_t WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += size_t(n);
    }
    return done;
}

}  // namespace

LogWriter::~LogWriter() { Close(); }

bool LogWriter::Create(const std::string& path) {
    std::lock_guard<std::mutex> lock(mx_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    path_ = path;
    fd_ = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

void LogWriter::Close() {
    std::lock_guard<std::mutex> lock(mx_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool LogWriter::IsOpen() const {
    std::lock_guard<std::mutex> lock(mx_);
    return fd_ >= 0;
}

size_t LogWriter::Write(std::string_view utf8) {
    return WriteBytes(Utf8ToCp1251(utf8));
}

size_t LogWriter::WriteBytes(std::string_view cp1251) {
    std::lock_guard<std::mutex> lock(mx_);
    if (fd_ < 0 || cp1251.empty()) return 0;
    return WriteAll(fd_, ToTextMode(cp1251));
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
