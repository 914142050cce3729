#include "vexlor/Export.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/fileerror.h"
#include "platform/text/numtext.h"
#include "platform/text/safefile.h"
#include "platform/text/writeall.h"
#include "vexlor/ZipRead.h"

namespace vexlor {

namespace {

// The folder of `path` ("" for a bare name, else with its closing '/') and its name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The temporary file beside `path`: "." + its name + ".XXXXXX" in its folder.
std::string MakeTemporaryFile(const std::string& path, int* err) {
    const auto [folder, name] = SplitPath(path);
    std::string tmpl = folder + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        *err = errno;
        return "";
    }
    ::close(fd);
    return tmpl;
}

// The reason of a failure of the workbook library, in words; err is the
// system's error number of a failed file operation (0 unknown).
std::string LibraryErrorText(lxw_error e, int err) {
    switch (e) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        if (err != 0) return plat::FileErrorText(err, true);
        return e == LXW_ERROR_CREATING_XLSX_FILE ? "файл не создаётся" : "ошибка записи файла";
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return "не хватает памяти";
    default: return "внутренняя ошибка записи книги (код " + std::to_string(int(e)) + ")";
    }
}

// Frees a workbook that will not be written, with the temporary file in which
// the library keeps the sheet's rows (which freeing alone leaves open).
void Abandon(lxw_workbook* wb, lxw_worksheet* ws) {
    if (ws && ws->optimize_tmpfile) {
        std::fclose(ws->optimize_tmpfile);
        if (ws->file == ws->optimize_tmpfile) ws->file = nullptr;
        ws->optimize_tmpfile = nullptr;
    }
    lxw_workbook_free(wb);
}

// The file of the sheet's rows. The library does not look at its writes into
// the file, and a failed write is dropped from the file's buffer with its
// reason: a disk full for a moment would leave rows missing and nothing to
// tell why. The rows go through this file instead (the same temporary file),
// which keeps the error number of the first write that failed.
class RowsFile {
public:
    RowsFile() = default;
    RowsFile(const RowsFile&) = delete;
    RowsFile& operator=(const RowsFile&) = delete;

    // Takes the place of the library's file of the sheet's rows: 0, or the
    // error number. The library closes it as it closes its own.
    int Take(lxw_worksheet* ws) {
        FILE* own = ws->optimize_tmpfile;
        if (!own) return 0;   // no such file: the rows are kept in memory
        fd_ = ::fcntl(::fileno(own), F_DUPFD_CLOEXEC, 0);
        if (fd_ < 0) return errno;
        static const cookie_io_functions_t io = {Read, Write, Seek, Close};
        errno = 0;
        file_ = ::fopencookie(this, "w+", io);
        if (!file_) {
            const int err = errno != 0 ? errno : ENOMEM;
            ::close(fd_);
            fd_ = -1;
            return err;
        }
        std::fclose(own);
        ws->optimize_tmpfile = file_;
        if (ws->file == own) ws->file = file_;
        return 0;
    }
    // The rows written so far handed to the file (only before the library has
    // closed it): 0 when every row reached it, else the error number.
    int Flush() {
        if (file_ && std::fflush(file_) != 0 && error_ == 0) return EIO;
        return error_;
    }
    // The error number of the first write that failed, 0 none.
    int Error() const { return error_; }

private:
    static ssize_t Write(void* c, const char* p, size_t n) {
        auto* self = static_cast<RowsFile*>(c);
        if (plat::WriteAll(self->fd_, p, n)) return ssize_t(n);
        if (self->error_ == 0) self->error_ = errno;
        return 0;
    }
    static ssize_t Read(void* c, char* p, size_t n) {
        ssize_t r;
        do r = ::read(static_cast<RowsFile*>(c)->fd_, p, n);
        while (r < 0 && errno == EINTR);
        return r;
    }
    static int Seek(void* c, off64_t* at, int whence) {
        const off64_t r = ::lseek64(static_cast<RowsFile*>(c)->fd_, *at, whence);
        if (r < 0) return -1;
        *at = r;
        return 0;
    }
    static int Close(void* c) {
        auto* self = static_cast<RowsFile*>(c);
        const int r = ::close(self->fd_);
        self->fd_ = -1;
        self->file_ = nullptr;
        return r;
    }

    int fd_ = -1;
    FILE* file_ = nullptr;
    int error_ = 0;
};

// Follows an XML part piece by piece: whole once its root element is closed
// with every element inside it, and nothing but blanks after it. Counts the
// start tags of one name. (The parts that the library writes hold no comments
// and no character data sections.)
class XmlFollower {
public:
    explicit XmlFollower(std::string counted) : counted_(std::move(counted)) {}

    void Feed(std::string_view piece) {
        for (size_t i = 0; i < piece.size() && !broken_;) {
            if (!inMarkup_) {
                const size_t lt = piece.find('<', i);
                const size_t end = lt == std::string_view::npos ? piece.size() : lt;
                if (open_.empty())   // outside the root: blanks only
                    for (size_t k = i; k < end; ++k)
                        if (!std::strchr(" \t\r\n", piece[k])) broken_ = true;
                if (lt == std::string_view::npos) return;
                inMarkup_ = true;
                markup_.clear();
                i = lt + 1;
                continue;
            }
            const char c = piece[i++];
            if (quote_) {
                if (c == quote_) quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '>') {
                inMarkup_ = false;
                Markup();
                continue;
            }
            markup_ += c;
        }
    }
    bool Whole() const { return !broken_ && closed_ && !inMarkup_; }
    uint64_t Counted() const { return count_; }

private:
    void Markup() {
        if (markup_.empty()) {
            broken_ = true;
            return;
        }
        if (markup_[0] == '?' || markup_[0] == '!') return;   // the declaration
        const bool end = markup_[0] == '/';
        const bool empty = !end && markup_.back() == '/';
        const size_t from = end ? 1 : 0;
        const std::string name = markup_.substr(from, markup_.find_first_of(" \t\r\n/", from) - from);
        if (end) {
            if (open_.empty() || open_.back() != name) {
                broken_ = true;
                return;
            }
            open_.pop_back();
        } else {
            if (closed_) {   // a second root
                broken_ = true;
                return;
            }
            if (name == counted_) ++count_;
            if (!empty) open_.push_back(name);
        }
        closed_ = open_.empty();
    }

    const std::string counted_;
    std::vector<std::string> open_;
    std::string markup_;
    bool inMarkup_ = false;
    char quote_ = 0;
    bool closed_ = false;
    bool broken_ = false;
    uint64_t count_ = 0;
};

constexpr const char* kSheetPart = "xl/worksheets/sheet1.xml";

// The parts that the library writes for the workbook, each of them needed.
constexpr const char* kWorkbookParts[] = {
    "[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml", "xl/_rels/workbook.xml.rels",
    "xl/workbook.xml", "xl/styles.xml", "xl/theme/theme1.xml", kSheetPart,
};

const char* const kCutBook = "книга записана не полностью (вероятно, на диске нет места)";

// The finished workbook read back: a whole zip file that holds every part the
// workbook needs, each a complete XML part (an empty part is none), and whose
// sheet holds `cells` cells. The library does not look at the writes of its
// own temporary files, in which it puts each part together before packing it:
// a full disk there would leave a part cut short or empty in a zip file that
// is whole. "" when whole, else why not (for the user); *stopped when a stop
// request ended the reading.
std::string ReadBack(const std::string& path, uint64_t cells, const plat::StopToken* stop, bool* stopped) {
    std::set<std::string> whole;   // the XML parts read back whole
    std::unique_ptr<XmlFollower> xml;
    bool partsWhole = true, sheetCounted = false;
    int err = 0;
    const ZipReadResult r = ReadZipMembers(
        path,
        [&](const std::string& member, std::string_view piece) {
            if (stop && stop->Requested()) return false;
            if (!xml) xml = std::make_unique<XmlFollower>("c");
            if (!piece.empty()) {
                xml->Feed(piece);
                return true;
            }
            // The member's end: a part of the workbook must be a whole XML part.
            const bool isXml = member.ends_with(".xml") || member.ends_with(".rels");
            if (isXml && xml->Whole()) whole.insert(member);
            partsWhole = partsWhole && (!isXml || xml->Whole());
            if (member == kSheetPart) sheetCounted = xml->Whole() && xml->Counted() == cells;
            xml.reset();
            return true;
        },
        &err);
    *stopped = r == ZipReadResult::Stopped;
    if (r == ZipReadResult::ReadFailed) return plat::FileErrorText(err, false);
    if (*stopped) return "";
    bool allThere = true;
    for (const char* part : kWorkbookParts) allThere = allThere && whole.count(part) == 1;
    if (r != ZipReadResult::Whole || !partsWhole || !allThere || !sheetCounted) return kCutBook;
    return "";
}

ExportResult Failed(const std::string& path, const std::string& why, std::string* error) {
    if (error) *error = "Не удалось выгрузить данные в файл " + path + ": " + why;
    return ExportResult::Failed;
}

}  // namespace

ExportResult PlaceWorkbook(const std::string& temporary, const std::string& path, int samples,
                           std::string* error, const plat::StopToken* stop) {
    auto fail = [&](const std::string& why) {
        ::unlink(temporary.c_str());
        return Failed(path, why, error);
    };
    // The title, the column titles and every sample's row in full.
    const uint64_t cells = 1 + uint64_t(kLogColumns) * uint64_t(samples + 1);
    bool readStopped = false;
    const std::string broken = ReadBack(temporary, cells, stop, &readStopped);
    if (readStopped || (stop && stop->Requested())) {
        ::unlink(temporary.c_str());
        return ExportResult::Stopped;
    }
    if (!broken.empty()) return fail(broken);
    // On the disk before it takes the name, and the new name with it: a power
    // loss never leaves a cut workbook under the user's name.
    int err = plat::FlushToDisk(temporary);
    if (err == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) return fail(plat::FileErrorText(err, true));
    const std::string folder = SplitPath(path).first;
    plat::FlushToDisk(folder.empty() ? "." : folder);
    return ExportResult::Written;
}

ExportResult WriteSampleLogXlsx(const std::string& path, const SampleLog& log, std::string* error,
                                const plat::StopToken* stop) {
    auto fail = [&](const std::string& why) { return Failed(path, why, error); };
    int err = 0;
    const std::string temporary = MakeTemporaryFile(path, &err);
    if (temporary.empty()) return fail(plat::FileErrorText(err, true));
    auto drop = [&] { ::unlink(temporary.c_str()); };

    // Rows are written in order, so the workbook keeps only one row in memory.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    errno = 0;
    lxw_workbook* wb = workbook_new_opt(temporary.c_str(), &options);
    if (!wb) {
        err = errno;
        drop();
        return fail(err != 0 ? plat::FileErrorText(err, true) : "книга не создана");
    }
    errno = 0;
    lxw_worksheet* ws = workbook_add_worksheet(wb, kExportSheetName);
    if (!ws) {
        err = errno;
        Abandon(wb, nullptr);
        drop();
        return fail(err != 0 ? plat::FileErrorText(err, true) : "лист не создан");
    }
    RowsFile rows;
    if ((err = rows.Take(ws)) != 0) {
        Abandon(wb, ws);
        drop();
        return fail(plat::FileErrorText(err, true));
    }

    // Row 1: font size 16, colour 255 (red); the title in B1.
    lxw_format* titleRow = workbook_add_format(wb);
    format_set_font_size(titleRow, 16);
    format_set_font_color(titleRow, 0xFF0000);
    // Row 2: aligned left and centred vertically; B2:R2 with thin borders.
    lxw_format* headRow = workbook_add_format(wb);
    format_set_align(headRow, LXW_ALIGN_LEFT);
    format_set_align(headRow, LXW_ALIGN_VERTICAL_CENTER);
    lxw_format* headBox = workbook_add_format(wb);
    format_set_align(headBox, LXW_ALIGN_LEFT);
    format_set_align(headBox, LXW_ALIGN_VERTICAL_CENTER);
    format_set_border(headBox, LXW_BORDER_THIN);

    lxw_error e = worksheet_set_row(ws, 0, 21, titleRow);
    if (e == LXW_NO_ERROR) e = worksheet_write_string(ws, 0, 1, kExportTitle, titleRow);
    if (e == LXW_NO_ERROR) e = worksheet_set_row(ws, 1, LXW_DEF_ROW_HEIGHT, headRow);
    for (int c = 0; c < kLogColumns && e == LXW_NO_ERROR; ++c)
        e = worksheet_write_string(ws, 1, lxw_col_t(c), LogColumnNames[c], c >= 1 && c <= 17 ? headBox : headRow);

    char flag[2] = {0, 0};
    bool stopped = false;
    errno = 0;
    for (int i = 0; i < log.Count() && e == LXW_NO_ERROR; ++i) {
        if (stop && stop->Requested()) {
            stopped = true;
            break;
        }
        const lxw_row_t r = lxw_row_t(i + 2);
        const SampleLog::Sample& s = log.At(i);
        for (int k = 0; k < kSampleSlots && e == LXW_NO_ERROR; ++k)
            e = worksheet_write_number(ws, r, lxw_col_t(k), double(log.ColumnValue(i, k)), nullptr);
        for (int f = 0; f < kFlagCount && e == LXW_NO_ERROR; ++f) {
            flag[0] = f < int(s.flags.size()) ? s.flags[size_t(f)] : '0';
            e = worksheet_write_string(ws, r, lxw_col_t(kSampleSlots + f), flag, nullptr);
        }
        if (e == LXW_NO_ERROR)
            e = worksheet_write_string(ws, r, kLogColumns - 1, plat::IntToStr(s.timeMs).c_str(), nullptr);
    }
    if (stopped || e != LXW_NO_ERROR) {
        err = errno;
        Abandon(wb, ws);
        drop();
        if (stopped) return ExportResult::Stopped;
        return fail(LibraryErrorText(e, err));
    }
    if ((err = rows.Flush()) != 0) {
        Abandon(wb, ws);
        drop();
        return fail(plat::FileErrorText(err, true));
    }
    errno = 0;
    const lxw_error closed = workbook_close(wb);
    err = errno;
    // The last row reaches the rows' file only as the workbook is closed.
    if (rows.Error() != 0) {
        drop();
        return fail(plat::FileErrorText(rows.Error(), true));
    }
    if (closed != LXW_NO_ERROR) {
        drop();
        return fail(LibraryErrorText(closed, err));
    }
    return PlaceWorkbook(temporary, path, log.Count(), error, stop);
}

}  // namespace vexlor
