// An answer as the decoders get it from the front end of the diagnosis, for
// the decoder tests of the unit windows.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "karvel/engine/diagnosis.h"

namespace karveltest {

class Answer {
public:
    // The data in a short frame from source (a frame with a length byte when
    // longForm or when it holds more than 63 bytes).
    explicit Answer(std::vector<uint8_t> data, uint8_t source = 0x30, bool longForm = false) {
        const int n = int(data.size());
        longForm = longForm || n > 63;
        frame_.push_back(uint8_t(longForm ? 0x80 : 0x80 + n));
        frame_.push_back(0xF1);
        frame_.push_back(source);
        if (longForm) frame_.push_back(uint8_t(n));
        frame_.insert(frame_.end(), data.begin(), data.end());
        uint8_t sum = 0;
        for (uint8_t b : frame_) sum = uint8_t(sum + b);
        frame_.push_back(sum);
        std::copy(data.begin(), data.end(), payload_.begin());
        a_.Data = payload_.data();
        a_.Length = n;
        a_.Format = frame_[0];
        a_.Source = source;
        a_.Frame = frame_.data();
        a_.FrameLength = int(frame_.size());
    }
    const karvel::TAnswer& operator*() const { return a_; }

private:
    std::vector<uint8_t> frame_;
    std::array<uint8_t, 500> payload_{};
    karvel::TAnswer a_;
};

}  // namespace karveltest
