// A log file in the originals' byte format: CP1251 text, every "\n" stored as
// CR LF. A log has an explicit closed state; writes to a closed log do nothing.
#pragma once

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

    // Creates the file anew (truncating). False when it could not be created.
    bool Create(const std::string& path);
    void Close();
    bool IsOpen() const;
    // UTF-8 text, encoded to CP1251, "\n" -> "\r\n". Returns the bytes that reached the
    // file, CRs included (0 when closed).
    size_t Write(std::string_view utf8);
    // Bytes already in CP1251; "\n" -> "\r\n" as text mode does.
    size_t WriteBytes(std::string_view cp1251);
    const std::string& Path() const { return path_; }

private:
    mutable std::mutex mx_;
    int fd_ = -1;
    std::string path_;
};

// Joins folder and name with one '/' and turns '\' in name into '/', so that
// "LOG\ECU.log" and "LOG/ECU.log" name the same file.
std::string JoinPath(const std::string& folder, const std::string& name);
// Folder of the running program, ending with '/'.
std::string ProgramFolder();

}  // namespace plat
