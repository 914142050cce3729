// Answers for the immobilizer decoders' tables: data bytes made into the
// answer the decoder's front end hands on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "karvel/modules/AnswerAPS6.h"

namespace immotest {

// The change of an answer with these data bytes from source.
inline karvel::ImmoChange Decoded(karvel::ImmoChange (*decode)(const karvel::TAnswer&),
                                  const std::vector<uint8_t>& data, uint8_t source = 0xC0) {
    karvel::TAnswer a;
    a.Data = data.data();
    a.Length = int(data.size());
    a.Source = source;
    a.Format = uint8_t(0x80 + data.size());
    return decode(a);
}

// A list as pairs of its two columns, for readable failures.
inline std::vector<std::pair<std::string, std::string>> Rows(const karvel::ImmoList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : list) out.emplace_back(r.Code, r.Text);
    return out;
}

}  // namespace immotest
