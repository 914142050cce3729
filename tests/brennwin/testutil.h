// Helpers shared by the Brennwin tests: a temporary folder and a recording serial port.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/serial/serial.h"
#include "platform/text/cp1251.h"

namespace brenntest {

// A private folder of its own (made by mkdtemp, mode 0700), removed with its contents.
class TempDir {
public:
    // mkdtemp fills in the trailing XXXXXX in place, so it is given the string's own writable
    // buffer. On failure the constructor throws with errno, no object exists, and the destructor
    // does not run.
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brenn_test_XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = tmpl;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path() const { return path_.string(); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Reads every byte in binary mode. A file that cannot be opened gives an empty string, not an
// error.
inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// brenn.cfg's bytes: the line of numbers, the programmer model, the steps of the automatic run.
inline std::string Cfg(const std::string& line1, const std::string& model, const std::string& line3)
{
    // Each line ends in CR LF. Only the model name is converted to CP1251; the two number lines
    // are passed as they are.
    return line1 + "\r\n" + plat::Utf8ToCp1251(model) + "\r\n" + line3 + "\r\n";
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    // trunc replaces any earlier content. A failed open or write is not reported.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one 32-bit
// generator output.
inline std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(g());
    return v;
}

// A port that records what is written and answers from a queue the test fills.
class ScriptPort : public plat::SerialPort {
public:
    std::vector<std::uint8_t> written;
    std::deque<std::uint8_t> answers;
    // Called after the bytes are recorded, with just this write's bytes. It may push into answers
    // so that the next read finds a reply.
    std::function<void(ScriptPort&, const std::vector<std::uint8_t>&)> onWrite;
    bool open = false;
    int baud = 9600;
    int reads = 0;

    bool Open(const std::string&) override { return open = true; }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    bool SetBaud(int b) override { baud = b; return true; }
    int Baud() const override { return baud; }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    bool SetBreak(bool) override { return true; }
    plat::IoResult Write(const std::uint8_t* d, std::size_t n, int) override
    {
        std::vector<std::uint8_t> v(d, d + n);
        written.insert(written.end(), v.begin(), v.end());
        if (onWrite) onWrite(*this, v);
        return plat::IoResult::Ok;
    }
    // Does not wait: it is ready only while answers holds bytes.
    plat::IoResult WaitReadable(int, const plat::StopToken*) override
    {
        return answers.empty() ? plat::IoResult::TimedOut : plat::IoResult::Ok;
    }
    // Counts every call in reads and moves up to n queued bytes in order. A call that finds the
    // queue empty reports TimedOut with *got set to 0.
    plat::IoResult Read(std::uint8_t* d, std::size_t n, std::size_t* got, int, int, const plat::StopToken*) override
    {
        ++reads;
        *got = 0;
        while (*got < n && !answers.empty()) {
            d[(*got)++] = answers.front();
            answers.pop_front();
        }
        return *got ? plat::IoResult::Ok : plat::IoResult::TimedOut;
    }
    int InQueue() override { return static_cast<int>(answers.size()); }
    // Both purges drop only the queued answers; written keeps everything sent.
    void Purge() override { answers.clear(); }
    void PurgeInput() override { answers.clear(); }
    void Drain() override {}
};

}  // namespace brenntest
