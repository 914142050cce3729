// Answers for the immobilizer decoders' tables: data bytes made into the
// answer the decoder's front end hands on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "karvel/modules/AnswerAPS6.h"
#include "tests/karvel/engine/answer_fixture.h"

namespace immotest {

// The change of an answer with these data bytes from source.
inline karvel::ImmoChange Decoded(karvel::ImmoChange (*decode)(const karvel::TAnswer&),
                                  const std::vector<uint8_t>& data, uint8_t source = 0xC0) {
    return decode(*karveltest::Answer(data, source));
}

// A list as pairs of its two columns, for readable failures.
inline std::vector<std::pair<std::string, std::string>> Rows(const karvel::ImmoList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : list) out.emplace_back(r.Code, r.Text);
    return out;
}

}  // namespace immotest
