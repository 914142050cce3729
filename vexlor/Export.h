// The sample log as a spreadsheet workbook (.xlsx): sheet "ЭБУ", the title in
// B1 (size 16, red), the 37 column titles in row 2 (left, centred vertically,
// thin borders on B2:R2), one row per sample from row 3: the 19 values as
// numbers, the 17 flags and the time in milliseconds as texts.
#pragma once

#include <string>

#include "vexlor/SampleLog.h"

namespace vexlor {

constexpr const char* kExportSheetName = "ЭБУ";
constexpr const char* kExportTitle = "Параметры работы двигателя";

// False with *error (UTF-8, for the user) when the file could not be written.
bool WriteSampleLogXlsx(const std::string& path, const SampleLog& log, std::string* error);

}  // namespace vexlor
