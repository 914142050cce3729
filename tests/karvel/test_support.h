// Set-up shared by the Karvel tests: recorded message boxes, frames and their
// log form, file contents, and a program folder with what the build put
// beside the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/ui/msgbox.h"

namespace karveltest {

namespace fs = std::filesystem;

struct Box {
    std::string caption, text;
    plat::MsgIcon icon;
};

// Message boxes, recorded from any thread and answered at once.
class BoxRecorder {
public:
    void Install() {
        plat::SetMessageHandler([this](const std::string& c, const std::string& t, plat::MsgIcon i,
                                       plat::MsgButtons) {
            std::lock_guard<std::mutex> g(mx_);
            boxes_.push_back({c, t, i});
            return plat::MsgAnswer::Ok;
        });
    }
    std::vector<Box> Get() const {
        std::lock_guard<std::mutex> g(mx_);
        return boxes_;
    }
    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const auto& b : Get()) out.push_back(b.caption);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mx_);
        boxes_.clear();
    }

private:
    mutable std::mutex mx_;
    std::vector<Box> boxes_;
};

// The interval a status line shows as "Интервал: Nмс": the pace the
// diagnosis keeps, or more when an exchange took longer than that (as on a
// busy machine). -1 when the text has another form.
inline int ShownInterval(const std::string& text) {
    static const std::string head = "Интервал: ", tail = "мс";
    if (text.size() <= head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string digits = text.substr(head.size(), text.size() - head.size() - tail.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(digits);
}

// How far above its pace a shown interval may lie: well above what a busy
// machine adds to a cycle, below what a window shows that waits out one
// answer's whole time limit (1000 ms) more than it should.
constexpr int kPaceSlackMs = 600;

// Whether a status line "Интервал: Nмс" shows the pace of interval ms: never
// less, and less than kPaceSlackMs more.
inline bool ShowsPace(const std::string& text, int interval) {
    const int shown = ShownInterval(text);
    return shown >= interval && shown < interval + kPaceSlackMs;
}

// A short frame as it goes on the line: [80 + n][to][from][data][sum].
inline std::vector<uint8_t> Frame(uint8_t to, uint8_t from, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> f = {uint8_t(0x80 + data.size()), to, from};
    for (uint8_t b : data) f.push_back(b);
    uint8_t sum = 0;
    for (uint8_t b : f) sum = uint8_t(sum + b);
    f.push_back(sum);
    return f;
}

// Bytes as the logs write them: two lower-case digits and a blank each.
inline std::string LogHex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += kDigits[b >> 4];
        s += kDigits[b & 15];
        s += ' ';
    }
    return s;
}

// The whole of a file as bytes (empty when it cannot be read).
inline std::string ReadFileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<uint8_t> ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

#ifdef SUITE_BIN_DIR
// A fresh program folder <temp>/<prefix><pid> with the subfolders given.
inline fs::path NewProgramFolder(const std::string& prefix, std::initializer_list<const char*> subfolders) {
    const fs::path folder = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* s : subfolders) fs::create_directories(folder / s);
    return folder;
}

// Copies the pictures, and with font the display font (INI/Crystal.ttf, the
// folder INI present), that the build put beside the program. required: a
// missing one throws; else it is left out.
inline void CopyProgramFiles(const fs::path& folder, bool font, bool required) {
    const fs::path bin = SUITE_BIN_DIR;
    if (required || fs::exists(bin / "pictures"))
        fs::copy(bin / "pictures", folder / "pictures", fs::copy_options::recursive);
    if (font && (required || fs::exists(bin / "INI" / "Crystal.ttf")))
        fs::copy_file(bin / "INI" / "Crystal.ttf", folder / "INI" / "Crystal.ttf");
}
#endif

// What fn writes on standard error, through a pipe: a file would fall under the
// size limit of a full disk.
inline std::string StderrOf(const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    return out;
}

// What users put at a settings path that is no file: a fifo, itself or at the
// end of a link ("pipe" beside it), and a folder; with the reason the program
// gives. Each lays out `path`; false where it could not.
struct NotAFile {
    const char* name;
    std::function<bool(const fs::path& path)> setup;
    const char* reason;
};
inline std::vector<NotAFile> NotAFileCases() {
    return {
        {"a fifo", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }, "это не обычный файл"},
        {"a link to a fifo",
         [](const fs::path& p) {
             fs::create_symlink("pipe", p);
             return ::mkfifo((p.parent_path() / "pipe").c_str(), 0644) == 0;
         },
         "это не обычный файл"},
        {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, "это папка, а не файл"},
    };
}

}  // namespace karveltest
