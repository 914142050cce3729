// Fixture tables of the body units' decoder tests: spans of value texts that
// an answer must leave, fault answers with the rows they give, and the
// decimal separator pinned to ',' (the numbers use the system's).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"
#include "platform/text/numtext.h"

namespace bodytest {

// Entries first to last show text.
struct Span {
    int first, last;
    const char* text;
};

inline void ExpectSpans(const karvel::TValueTexts& texts, const std::vector<Span>& spans) {
    for (const Span& s : spans)
        for (int e = s.first; e <= s.last; ++e) EXPECT_EQ(texts.Get(e), s.text) << "entry " << e;
}

// A fault answer (data from its service id on) and the grid rows it gives.
struct FaultCase {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<karvel::FaultLine> rows;
};

// Every code of a unit's table: the first byte hi, the second the code's
// number in two decimal digits, shown in the standard form behind a blank.
inline void ExpectDecimalCodes(const karvel::FaultTable& table, uint8_t hi, size_t rows) {
    EXPECT_EQ(table.Rows().size(), rows);
    for (const karvel::FaultCode& f : table.Rows()) {
        EXPECT_EQ(f.Hi, hi);
        EXPECT_TRUE((f.Lo & 0x0F) <= 9 && (f.Lo >> 4) <= 9) << int(f.Lo);
        EXPECT_EQ(std::string(f.Code), " " + karvel::J2012Code(f.Hi, f.Lo));
    }
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override { plat::SetDecimalSeparator(','); }
    void TearDown() override { plat::SetDecimalSeparator(0); }
};

}  // namespace bodytest
