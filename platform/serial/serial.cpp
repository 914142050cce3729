// termios serial port, COM-name mapping and the port factory.
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/serial/tty_ioctl.h"
#include "platform/sys/timing.h"

namespace plat {

// ---- COM names -------------------------------------------------------------

std::string ComPortFolder() {
    // A set, non-empty COMPORT_DIR replaces the default folder.
    if (const char* dir = std::getenv("COMPORT_DIR"); dir && *dir) return dir;
    std::string home;
    // HOME is tried first, then the passwd entry. An empty result means no port folder, and
    // ComDevicePath then falls back to /dev/ttyS.
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) return {};
    return home + "/.config/comports";
}

namespace {

// n of "COMn" (any case, n >= 1, plain decimal without sign or leading zero);
// 0 when the name is anything else.
long ComNumber(const std::string& name) {
    // Limiting the length to 12 allows at most 9 digits, so n always fits in a long.
    if (name.size() < 4 || name.size() > 12) return 0;
    // Only ASCII letters are upper-cased, independent of the locale.
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (up(name[0]) != 'C' || up(name[1]) != 'O' || up(name[2]) != 'M') return 0;
    // This rejects COM0 and forms like COM01, so each port number has one spelling.
    if (name[3] == '0') return 0;
    long n = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

// The entry name is rebuilt from the number, so "com3" looks up COM3 in the folder. lstat does not
// follow the link, so any existing entry wins; otherwise the result is /dev/ttyS2 (numbering from
// 0).
std::string ComDevicePath(const std::string& comName) {
    const long n = ComNumber(comName);
    if (n < 1) return {};
    const std::string entryName = "COM" + std::to_string(n);
    const std::string folder = ComPortFolder();
    if (!folder.empty()) {
        const std::string entry = folder + "/" + entryName;
        struct stat st {};
        if (lstat(entry.c_str(), &st) == 0) return entry;   // also a dangling link: opening it fails
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

// ---- reasons of a failed open ----------------------------------------------

namespace {

std::string ErrorText(int err) {
    char buf[256];
    return strerror_r(err, buf, sizeof buf);   // GNU form: returns the text
}

std::string UpperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

}  // namespace

std::string ComDeviceText(const std::string& path, bool* mapped) {
    char target[PATH_MAX];
    // One byte is left spare and the string is built from len, since readlink adds no terminator.
    // A path that is not a link gives -1, so mapped stays false.
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (mapped) *mapped = len > 0;   // an entry of the port folder
    return len > 0 ? path + " -> " + std::string(target, size_t(len)) : path;
}

std::string OpenFailureText(const std::string& comName, const std::string& path, int err) {
    // An empty path is what ComDevicePath returns for a name it rejects.
    if (path.empty()) return comName + ": not a COM port name (COM1, COM2, ...)";
    bool mapped = false;
    const std::string text = comName + " (" + ComDeviceText(path, &mapped) + "): ";
    switch (err) {
    case EACCES:
    case EPERM:
        return text + ErrorText(err) +
               "; the user needs read and write access to the device: join the group dialout "
               "(sudo usermod -a -G dialout $USER) and log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: {
        // No device there (EIO: a serial port name without hardware behind it).
        std::string hint = "; plug the adapter in";
        const std::string folder = ComPortFolder();
        // An existing link only needs a new target. Without one, the hint names the entry to
        // create in upper case, e.g. "com2" becomes COM2, matching ComDevicePath's lookup.
        if (mapped)
            hint += ", or point the link to its device";
        else if (!folder.empty())
            hint += ", or make " + folder + "/" + UpperCase(comName) + " a link to its device (such as /dev/ttyUSB0)";
        return text + ErrorText(err) + hint;
    }
    case EBUSY: return text + ErrorText(err) + "; the port is in use by another program";
    case ENOTTY: return text + "not a serial device";
    default: return text + ErrorText(err);
    }
}

// ---- termios port ----------------------------------------------------------

namespace {

constexpr int kStopSliceMs = 5;   // stop-breakable waits look at the token this often

int64_t MsToNs(int ms) { return static_cast<int64_t>(ms) * 1000000; }

// Polls fd for events until deadlineNs (-1: no limit), at most sliceNs at a
// time when sliceNs > 0. Returns revents, 0 on time-out, -1 on error.
int PollUntil(int fd, short events, int64_t deadlineNs, int64_t sliceNs) {
    for (;;) {
        int64_t waitNs = -1;
        // The remaining time is clamped at 0, so a deadline already past polls once without
        // blocking.
        if (deadlineNs >= 0) waitNs = std::max<int64_t>(0, deadlineNs - NowNs());
        // The slice caps each poll. With a deadline 100 ms away and a 5 ms slice, it waits 5 ms
        // and returns 0, so callers must check the deadline themselves.
        if (sliceNs > 0 && (waitNs < 0 || waitNs > sliceNs)) waitNs = sliceNs;
        pollfd p{fd, events, 0};
        timespec ts{};
        timespec* tsp = nullptr;
        if (waitNs >= 0) {
            ts.tv_sec = static_cast<time_t>(waitNs / 1000000000);
            ts.tv_nsec = static_cast<long>(waitNs % 1000000000);
            tsp = &ts;
        }
        // ppoll takes a nanosecond timespec; a null pointer blocks without limit.
        const int r = ppoll(&p, 1, tsp, nullptr);
        if (r < 0) {
            // After a signal it retries with the remaining time computed again.
            if (errno == EINTR) continue;
            return -1;
        }
        return r == 0 ? 0 : p.revents;
    }
}

class TtyPort final : public SerialPort {
public:
    ~TtyPort() override { Close(); }

    bool Open(const std::string& comName) override {
        // Reopening first releases any descriptor already held.
        Close();
        error_.clear();
        errno_ = 0;
        const std::string path = ComDevicePath(comName);
        if (path.empty()) return Fail(comName, path, EINVAL, -1);
        // O_NONBLOCK keeps open from waiting on the modem lines and makes read and write return
        // EAGAIN, so every wait goes through ppoll. O_NOCTTY keeps the device from becoming the
        // controlling terminal.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return Fail(comName, path, errno, -1);
        if (!isatty(fd)) return Fail(comName, path, ENOTTY, fd);
        ioctl(fd, TIOCEXCL);   // later opens fail with EBUSY (root bypasses)

        termios t{};
        if (tcgetattr(fd, &t) != 0) return Fail(comName, path, errno, fd);
        cfmakeraw(&t);
        // 8 data bits, no parity, 1 stop bit, and no hardware flow control. CLOCAL ignores the
        // modem status lines, and clearing HUPCL keeps close from dropping the lines.
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
        // A received break stays a 0x00 byte (cfmakeraw), as the Win32 driver gave it.
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        if (tcsetattr(fd, TCSANOW, &t) != 0) return Fail(comName, path, errno, fd);
        TtySetLowLatency(fd);   // USB adapters: no 16 ms latency timer; others refuse, ignored
        // Stale input only: bytes an earlier opening wrote may still be on their way.
        tcflush(fd, TCIFLUSH);
        fd_ = fd;
        baud_ = 9600;
        return true;
    }

    std::string OpenError() const override { return error_; }
    int OpenErrno() const override { return errno_; }

    void Close() override {
        if (fd_ < 0) return;
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }

    bool IsOpen() const override { return fd_ >= 0; }

    bool SetBaud(int baud) override {
        // baud_ changes only when the device accepted the rate.
        if (fd_ < 0 || baud <= 0) return false;
        if (!TtySetBaud(fd_, baud)) return false;
        baud_ = baud;
        return true;
    }

    int Baud() const override { return baud_; }

    void SetDtr(bool on) override { ModemLine(TIOCM_DTR, on); }
    void SetRts(bool on) override { ModemLine(TIOCM_RTS, on); }

    bool SetBreak(bool on) override {
        if (fd_ < 0) return false;
        return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
    }

    IoResult Write(const uint8_t* data, size_t n, int timeoutMs) override {
        return Write(data, n, timeoutMs, nullptr);
    }

    IoResult Write(const uint8_t* data, size_t n, int timeoutMs, const StopToken* stop) override {
        if (fd_ < 0) return IoResult::Failed;
        // One deadline covers the whole buffer, not each partial write.
        const int64_t deadline = timeoutMs < 0 ? -1 : NowNs() + MsToNs(timeoutMs);
        const int64_t slice = stop ? MsToNs(kStopSliceMs) : 0;
        size_t done = 0;
        while (done < n) {
            if (stop && stop->Requested()) return IoResult::Stopped;
            const ssize_t w = ::write(fd_, data + done, n - done);
            if (w > 0) {
                done += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            // A zero-byte write falls through to the poll, like EAGAIN.
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return IoResult::Failed;
            if (deadline >= 0 && NowNs() >= deadline) return IoResult::TimedOut;
            const int ev = PollUntil(fd_, POLLOUT, deadline, slice);
            if (ev < 0) return IoResult::Failed;
            // An error flag fails only without POLLOUT; with POLLOUT the loop tries the write
            // again.
            if ((ev & (POLLERR | POLLHUP | POLLNVAL)) && !(ev & POLLOUT)) return IoResult::Failed;
        }
        return IoResult::Ok;
    }

    IoResult WaitReadable(int timeoutMs, const StopToken* stop) override {
        if (fd_ < 0) return IoResult::Failed;
        const int64_t deadline = timeoutMs < 0 ? -1 : NowNs() + MsToNs(timeoutMs);
        const int64_t slice = stop ? MsToNs(kStopSliceMs) : 0;
        for (;;) {
            if (stop && stop->Requested()) return IoResult::Stopped;
            const int ev = PollUntil(fd_, POLLIN, deadline, slice);
            if (ev < 0) return IoResult::Failed;
            // A hung-up tty reports itself readable for ever while its reads
            // give nothing: that is a failure, unless bytes are still held.
            if (ev & (POLLERR | POLLHUP | POLLNVAL)) return InQueue() > 0 ? IoResult::Ok : IoResult::Failed;
            if (ev & POLLIN) return IoResult::Ok;
            // A slice that ends before the deadline returns 0 and loops. The stop check here
            // reports a request made during the last slice as Stopped, not TimedOut.
            if (deadline >= 0 && NowNs() >= deadline) {
                if (stop && stop->Requested()) return IoResult::Stopped;
                return IoResult::TimedOut;
            }
        }
    }

    IoResult Read(uint8_t* data, size_t n, size_t* got, int interByteMs, int totalMs,
                  const StopToken* stop) override {
        size_t count = 0;
        // *got is set before the early returns, so it is valid on every path.
        if (got) *got = 0;
        if (fd_ < 0) return IoResult::Failed;
        if (n == 0) return IoResult::Ok;
        const int64_t total = totalMs < 0 ? -1 : NowNs() + MsToNs(totalMs);
        const int64_t slice = stop ? MsToNs(kStopSliceMs) : 0;
        int64_t lastByte = 0;
        IoResult result;
        for (;;) {
            if (stop && stop->Requested()) {
                result = IoResult::Stopped;
                break;
            }
            const ssize_t r = ::read(fd_, data + count, n - count);
            if (r > 0) {
                count += static_cast<size_t>(r);
                lastByte = NowNs();
                if (count == n) {
                    result = IoResult::Ok;
                    break;
                }
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            // A hard error after some bytes still returns Ok; got tells how many arrived.
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                result = count > 0 ? IoResult::Ok : IoResult::Failed;
                break;
            }
            // Nothing more buffered: wait for the next byte until the deadline
            // that applies now.
            int64_t deadline = total;
            // The gap runs from the last read that returned bytes. With lastByte at 40 ms and
            // interByteMs 5, the read ends at 45 ms unless the total deadline comes first.
            if (count > 0 && interByteMs >= 0) {
                const int64_t gap = lastByte + MsToNs(interByteMs);
                deadline = deadline < 0 ? gap : std::min(deadline, gap);
            }
            if (deadline >= 0 && NowNs() >= deadline) {
                result = count > 0 ? IoResult::Ok : IoResult::TimedOut;
                break;
            }
            // A return of 0, at the end of a slice or at the deadline, loops to read again and to
            // re-evaluate the deadline.
            const int ev = PollUntil(fd_, POLLIN, deadline, slice);
            // A hung-up tty reports itself readable for ever while its reads
            // give nothing (0, as a raw tty without bytes does): a failure.
            if (ev < 0 || ((ev & (POLLERR | POLLHUP | POLLNVAL)) && InQueue() == 0)) {
                result = count > 0 ? IoResult::Ok : IoResult::Failed;
                break;
            }
        }
        if (got) *got = count;
        return result;
    }

    int InQueue() override {
        if (fd_ < 0) return 0;
        int n = 0;
        // A failed query counts as an empty queue.
        if (ioctl(fd_, FIONREAD, &n) != 0) return 0;
        return n;
    }

    void Purge() override {
        if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
    }

    void PurgeInput() override {
        if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
    }

    void Drain() override {
        if (fd_ < 0) return;
        // Drain is retried only after a signal; any other error ends it.
        while (tcdrain(fd_) != 0 && errno == EINTR) {
        }
    }

private:
    // Keeps the reason of a failed open, tells it on standard error and
    // closes fd (when open).
    bool Fail(const std::string& comName, const std::string& path, int err, int fd) {
        // Closes fd before keeping the reason, so a failed open holds no descriptor; fd_ stays -1.
        if (fd >= 0) ::close(fd);
        error_ = OpenFailureText(comName, path, err);
        errno_ = err;
        // program_invocation_short_name is the GNU libc name of the running program.
        std::fprintf(stderr, "%s: cannot open %s\n", program_invocation_short_name, error_.c_str());
        return false;
    }

    void ModemLine(int line, bool on) {
        if (fd_ < 0) return;
        int bits = line;
        ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits);   // ENOTTY on a pty: ignored
    }

    int fd_ = -1;
    int baud_ = 9600;
    std::string error_;
    int errno_ = 0;
};

// Allocated once and never freed, so the mutex stays valid even during static destruction.
std::mutex& FactoryMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

SerialFactory& Factory() {
    static SerialFactory* f = new SerialFactory;
    return *f;
}

}  // namespace

// Default for ports without a breakable write: the token is checked once, and then the write
// cannot be interrupted.
IoResult SerialPort::Write(const uint8_t* data, size_t n, int timeoutMs, const StopToken* stop) {
    if (stop && stop->Requested()) return IoResult::Stopped;
    return Write(data, n, timeoutMs);
}

std::unique_ptr<SerialPort> MakeTtyPort() { return std::make_unique<TtyPort>(); }

void SetSerialFactory(SerialFactory f) {
    std::lock_guard lk(FactoryMutex());
    Factory() = std::move(f);
}

// The factory is copied under the lock and called outside it, so a factory that itself calls
// SetSerialFactory or MakeSerialPort cannot deadlock. With none set, a termios port is made.
std::unique_ptr<SerialPort> MakeSerialPort() {
    SerialFactory f;
    {
        std::lock_guard lk(FactoryMutex());
        f = Factory();
    }
    if (!f) return MakeTtyPort();
    return f();
}

}  // namespace plat
