// Shared helpers of the vexlor tests: reading a file back and a test with its own
// temporary folder and the decimal comma.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/numtext.h"
#include "tests/support/command_output.h"
#include "vexlor/Decoders.h"
#include "vexlor/Export.h"

namespace vexlortest {

// The whole file as it lies on disk ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// One member of a zip file as text (unzip -p; "" when it cannot be read).
inline std::string Unzip(const std::string& zip, const std::string& member) {
    std::string pattern;   // unzip takes the name as a pattern: "[" stands for itself as "[[]"
    for (const char c : member) pattern += c == '[' ? std::string("[[]") : std::string(1, c);
    const std::string cmd = "unzip -p '" + zip + "' '" + pattern + "' 2>/dev/null";
    return testsupport::CommandOutput(cmd);
}

// A file size limit under which the workbook of `log` cannot be written whole
// though its rows can: the library keeps the rows in a temporary file of their
// own (the sheet's rows, as they stand in the sheet), and puts the sheet
// together in another one when the workbook is closed. The limit cuts the
// sheet amid its last rows. 0 when the workbook could not be written to learn
// the sizes (into `scratch`, removed afterwards).
inline size_t SheetCutLimit(const vexlor::SampleLog& log, const std::string& scratch) {
    std::string error;
    if (vexlor::WriteSampleLogXlsx(scratch, log, &error) != vexlor::ExportResult::Written) return 0;
    const std::string sheet = Unzip(scratch, "xl/worksheets/sheet1.xml");
    std::remove(scratch.c_str());
    const size_t rows = sheet.find("<sheetData>"), end = sheet.find("</sheetData>");
    if (rows == std::string::npos || end == std::string::npos) return 0;
    const size_t head = rows + 11;                 // what comes before the first row
    return (end - head) + head / 2;                // above the rows, below the sheet's end
}

// Requests of the buttons of "Управление", as the command table gives them:
// "Вернуть" and the injectors' "Выключить все".
inline const std::vector<vexlor::Bytes> kReturnControl = {
    {0x30, 0x01, 0x00}, {0x30, 0x02, 0x00}, {0x30, 0x03, 0x00}, {0x30, 0x04, 0x00}, {0x30, 0x05, 0x00},
    {0x30, 0x06, 0x00}, {0x30, 0x09, 0x00}, {0x30, 0x0A, 0x00}, {0x30, 0x0B, 0x00}, {0x30, 0x0C, 0x00},
    {0x30, 0x41, 0x00}, {0x30, 0x42, 0x00}, {0x30, 0x61, 0x00}};
inline const std::vector<vexlor::Bytes> kInjectorsOff = {
    {0x30, 0x01, 0x06, 0x00}, {0x30, 0x02, 0x06, 0x00}, {0x30, 0x03, 0x06, 0x00}, {0x30, 0x04, 0x06, 0x00}};

// A fresh folder /tmp/vexlor_<name>_XXXXXX in dir_, removed afterwards; the decimal
// separator is ',' for the time of the test.
class TempDirTest : public ::testing::Test {
protected:
    explicit TempDirTest(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        std::string tmpl = "/tmp/vexlor_" + name_ + "_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        plat::SetDecimalSeparator(',');
    }
    void TearDown() override {
        plat::SetDecimalSeparator(0);
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    std::string dir_;

private:
    std::string name_;
};

}  // namespace vexlortest
