// Shared helpers of the vexlor tests: reading a file back and a test with its own
// temporary folder and the decimal comma.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/numtext.h"

namespace vexlortest {

// The whole file as it lies on disk ("" when it cannot be read).
inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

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
