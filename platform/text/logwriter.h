// A log file in the originals' byte format: CP1251 text, every "\n" stored as
// CR LF. A log has an explicit closed state; writes to a closed log do nothing.
//
// A log is never waited for. It is opened without waiting (a fifo that nobody
// reads is refused with ENXIO), and only where a log can go: a regular file, a
// character device (the null device, a terminal) or a fifo that is read; a
// folder (EISDIR) or another kind of file (ENXIO) is refused and left as it is.
// A write waits for a device or fifo that takes nothing for now (a terminal
// stopped with Ctrl+S) no longer than a save does (kDeviceWriteLimitMs); after
// that the log takes nothing more until it is opened again. A close or a new
// open from another thread ends such a wait at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace plat {

class LogWriter {
public:
    LogWriter() = default;
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Creates the file anew (truncating). False when it could not be created. A file
    // that was not there gets 0666 less the file-mode mask; one that was keeps its mode.
    bool Create(const std::string& path);
    // Opens the file for appending, created when missing (as by Create). False when it
    // could not be opened.
    bool Append(const std::string& path);
    void Close();
    bool IsOpen() const;
    // UTF-8 text, encoded to CP1251, "\n" -> "\r\n". Returns the bytes that reached the
    // file, CRs included (0 when closed).
    size_t Write(std::string_view utf8);
    // Bytes already in CP1251; "\n" -> "\r\n" as text mode does.
    size_t WriteBytes(std::string_view cp1251);
    // Bytes as they are. False when not all of them reached the file (or it is closed).
    bool WriteRaw(std::string_view bytes);
    // Why the last open failed, or why the last write failed since: the system's error
    // number (ETIMEDOUT for a device that took nothing in time), 0 for none.
    int Error() const;
    // Called once after each open, from the writing thread and outside the log's lock, for
    // the first write that failed: the log's path and the error number.
    void SetOnWriteError(std::function<void(const std::string& path, int err)> onError);
    const std::string& Path() const { return path_; }

private:
    bool Open(const std::string& path, int how);
    size_t Put(std::string_view bytes);
    void Interrupt();

    mutable std::mutex mx_;
    int fd_ = -1;
    bool stalled_ = false;    // a write waited out its limit: nothing more is written
    bool reported_ = false;   // the first failed write since the open was told
    int error_ = 0;
    std::string path_;
    std::function<void(const std::string&, int)> onError_;
    std::atomic<int> interrupts_{0};   // a close or an open waits for the lock: end a wait
};

// Joins folder and name with one '/' and turns '\' in name into '/', so that
// "LOG\ECU.log" and "LOG/ECU.log" name the same file.
std::string JoinPath(const std::string& folder, const std::string& name);
// Folder of the running program, ending with '/'.
std::string ProgramFolder();

}  // namespace plat
