// Answers of the steering units as their decoders get them, for the decoder
// tests: data bytes framed as the unit sends them (karveltest::Answer) and
// records of a given length.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/karvel/engine/answer_fixture.h"

namespace steeringtest {

using karveltest::Answer;

// Bytes with the given bytes set, count long, the rest 0; a byte set past
// count is not in a record that short.
inline std::vector<uint8_t> Record(std::vector<uint8_t> head, int count, std::vector<std::pair<int, uint8_t>> set = {}) {
    head.resize(size_t(count), 0);
    for (const auto& [at, v] : set)
        if (at >= 0 && size_t(at) < head.size()) head[size_t(at)] = v;
    return head;
}

}  // namespace steeringtest
