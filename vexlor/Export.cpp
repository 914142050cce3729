#include "vexlor/Export.h"

#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/text/numtext.h"
#include "vexlor/ErrorText.h"

namespace vexlor {

namespace {

// The temporary file beside `path`: "." + its name + ".XXXXXX" in its folder.
std::string MakeTemporaryFile(const std::string& path, int* err) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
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
        if (err != 0) return FileErrorText(err, true);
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

// The library does not look at the writes of the sheet's rows into its
// temporary file: a full disk there would give a workbook with rows missing.
// 0 when every row reached the file, else the error number.
int RowsFileError(lxw_worksheet* ws) {
    FILE* f = ws->optimize_tmpfile;
    if (!f) return 0;
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    const int err = errno;
    if (flushed && !std::ferror(f)) return 0;
    return err != 0 ? err : EIO;
}

}  // namespace

ExportResult WriteSampleLogXlsx(const std::string& path, const SampleLog& log, std::string* error,
                                const plat::StopToken* stop) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "Не удалось выгрузить данные в файл " + path + ": " + why;
        return ExportResult::Failed;
    };
    int err = 0;
    const std::string temporary = MakeTemporaryFile(path, &err);
    if (temporary.empty()) return fail(FileErrorText(err, true));
    auto drop = [&] { ::unlink(temporary.c_str()); };

    // Rows are written in order, so the workbook keeps only one row in memory.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    errno = 0;
    lxw_workbook* wb = workbook_new_opt(temporary.c_str(), &options);
    if (!wb) {
        err = errno;
        drop();
        return fail(err != 0 ? FileErrorText(err, true) : "книга не создана");
    }
    errno = 0;
    lxw_worksheet* ws = workbook_add_worksheet(wb, kExportSheetName);
    if (!ws) {
        err = errno;
        Abandon(wb, nullptr);
        drop();
        return fail(err != 0 ? FileErrorText(err, true) : "лист не создан");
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
    if ((err = RowsFileError(ws)) != 0) {
        Abandon(wb, ws);
        drop();
        return fail(FileErrorText(err, true));
    }
    errno = 0;
    const lxw_error closed = workbook_close(wb);
    err = errno;
    if (closed != LXW_NO_ERROR) {
        drop();
        return fail(LibraryErrorText(closed, err));
    }
    if (stop && stop->Requested()) {
        drop();
        return ExportResult::Stopped;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        err = errno;
        drop();
        return fail(FileErrorText(err, true));
    }
    return ExportResult::Written;
}

}  // namespace vexlor
