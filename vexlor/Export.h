// The sample log as a spreadsheet workbook (.xlsx): sheet "ЭБУ", the title in
// B1 (size 16, red), the 37 column titles in row 2 (left, centred vertically,
// thin borders on B2:R2), one row per sample from row 3: the 19 values as
// numbers, the 17 flags and the time in milliseconds as texts.
#pragma once

#include <string>

#include "platform/sys/sync.h"
#include "vexlor/SampleLog.h"

namespace vexlor {

constexpr const char* kExportSheetName = "ЭБУ";
constexpr const char* kExportTitle = "Параметры работы двигателя";

enum class ExportResult { Written, Failed, Stopped };

// The workbook is written under a temporary name beside `path`, read back, and
// takes that name only when whole; a failed or stopped export leaves no file
// behind (a file already at `path` stays as it was). Failed: *error (UTF-8, for the
// user) says why. A stop request is looked at before every row.
ExportResult WriteSampleLogXlsx(const std::string& path, const SampleLog& log, std::string* error,
                                const plat::StopToken* stop = nullptr);

// The export's last step: the workbook of `samples` samples written under
// `temporary` (beside `path`) is read back and, only when it holds every part
// and every cell, flushed to the disk and renamed to `path` (the folder is
// flushed after). Otherwise `temporary` is removed and whatever was at `path`
// stays as it was. Results as above.
ExportResult PlaceWorkbook(const std::string& temporary, const std::string& path, int samples,
                           std::string* error, const plat::StopToken* stop = nullptr);

}  // namespace vexlor
