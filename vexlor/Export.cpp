#include "vexlor/Export.h"

#include <xlsxwriter.h>

#include "platform/text/numtext.h"

namespace vexlor {

bool WriteSampleLogXlsx(const std::string& path, const SampleLog& log, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "Не удалось выгрузить данные в файл " + path + ": " + why;
        return false;
    };
    // Rows are written in order, so the workbook keeps only one row in memory.
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    if (!wb) return fail("книга не создана");
    lxw_worksheet* ws = workbook_add_worksheet(wb, kExportSheetName);
    if (!ws) {
        workbook_close(wb);
        return fail("лист не создан");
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
    for (int i = 0; i < log.Count() && e == LXW_NO_ERROR; ++i) {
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
    const lxw_error closed = workbook_close(wb);
    if (e != LXW_NO_ERROR) return fail(lxw_strerror(e));
    if (closed != LXW_NO_ERROR) return fail(lxw_strerror(closed));
    return true;
}

}  // namespace vexlor
