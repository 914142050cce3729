// Helpers of the decoder tests: payloads from byte lists, a pinned decimal
// separator.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "karvel/engine_decoder/EngineDecoders.h"
#include "platform/text/numtext.h"

namespace karvel::test {

// A zero-padded payload copy as the decoder front end makes it.
struct Bytes {
    uint8_t data[kPayloadSize] = {};
    int length = 0;
    Bytes() = default;
    Bytes(std::initializer_list<int> bytes) {
        for (int b : bytes) data[length++] = uint8_t(b);
    }
    Bytes& Set(int at, std::initializer_list<int> bytes) {
        for (int b : bytes) {
            data[at] = uint8_t(b);
            if (at + 1 > length) length = at + 1;
            ++at;
        }
        return *this;
    }
    Payload P() const { return Payload(data, length); }
};

// Value texts written with '.' whatever the machine's locale.
class PinnedSeparator : public ::testing::Test {
protected:
    void SetUp() override { plat::SetDecimalSeparator('.'); }
    void TearDown() override { plat::SetDecimalSeparator(0); }
};

// Fresh value tables ("---") and the dispatch of one answer into them.
class DecoderTables : public PinnedSeparator {
protected:
    void SetUp() override {
        PinnedSeparator::SetUp();
        tables = std::make_unique<TEngineTables>();
        tables->ResetValues();
    }
    void Decode(const Bytes& b, int type, int tab = kTabList) {
        NullEngineView view;
        DispatchEngineAnswer(b.data, b.length, type, tab, *tables, view);
    }
    std::unique_ptr<TEngineTables> tables;
};

}  // namespace karvel::test
