// The protocol core with a fake port and a recording window side: frame
// builders and the fixtures the exchange tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_view.h"
#include "platform/serial/fake_port.h"
#include "platform/sys/sync.h"
#include "platform/text/numtext.h"
#include "vexlor/Exchange.h"

namespace vexlortest {

using namespace vexlor;

inline Bytes Frame(uint8_t a1, uint8_t a2, const Bytes& data, bool longHeader = false) {
    Bytes f;
    if (longHeader) {
        f = {0x80, a1, a2, uint8_t(data.size())};
    } else {
        f = {uint8_t(0x80 + data.size()), a1, a2};
    }
    f.insert(f.end(), data.begin(), data.end());
    uint8_t s = 0;
    for (uint8_t b : f) s = uint8_t(s + b);
    f.push_back(s);
    return f;
}
// Bytes as hex, a blank between them.
inline std::string Hex(const Bytes& b) {
    std::string s = BytesToHex(b.data(), int(b.size()), " ");
    if (!s.empty()) s.pop_back();
    return s;
}
inline Bytes Answer(const Bytes& data) { return Frame(0xF1, 0x10, data); }
inline Bytes Echo(const Bytes& data) { return Frame(0x10, 0xF1, data); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A full answer 61 01 without the oxygen sensor.
inline Bytes EngineAnswer() {
    Bytes d(34, 0);
    d[0] = 0x61;
    d[1] = 0x01;
    d[10] = 130;
    return d;
}

// The protocol core with a fake port. As in the program, a request is written
// by the scheduler's cycle before anything answers it.
class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetDecimalSeparator(',');
        ex_.SetView(&view_);
        ex_.SetLinkPanel(true);
        view_.log.clear();
        auto port = std::make_unique<plat::FakePort>();
        fake_ = port.get();
        ASSERT_TRUE(fake_->Open("COM4"));
        ex_.Link().Handle = std::move(port);
        ex_.Link().DelayQuery = 20;
        fake_->ClearCalls();
    }
    void TearDown() override {
        ex_.Link().Handle.reset();
        ex_.SetView(nullptr);
        plat::DrainUiQueue();
        plat::SetDecimalSeparator(0);
    }
    // One received batch and the parser's run over it, as the reader hands it over.
    void Receive(const Bytes& batch) {
        int held = 0;
        AppendReceived(ex_.Link(), batch.data(), int(batch.size()), &held, ex_.NowMs());
        ex_.Link().ElapsedMs = 0;
        ex_.WMPortData();
    }
    int RxCount() {
        std::lock_guard lk(ex_.Link().RxLock);
        return ex_.Link().RxCount;
    }
    // A fresh session, nothing written and nothing in the pane, with these
    // requests queued.
    void NewSession(const std::vector<Bytes>& requests) {
        ex_.DropLinkData();
        ex_.SetLinkPanel(true);
        fake_->ClearCalls();
        view_.log.clear();
        for (const Bytes& r : requests) ex_.QueueRequest(r);
    }
    // The queue holds these requests; none written yet, and no answer to
    // an earlier writing can come.
    // tab: queued as a tab's reads (or the program's own requests) are.
    void Queue(std::initializer_list<Bytes> requests, bool tab = false) {
        ex_.DropLinkData();
        ex_.SetLinkPanel(true);
        for (const Bytes& r : requests) ex_.QueueRequest(r, tab);
    }
    // One cycle of the scheduler, which writes the head (again, while its
    // answer is awaited).
    void Write() {
        const size_t before = Written().size();
        ex_.Link().ElapsedMs = 0;   // the line was busy: no refresh, no keep-alive
        ASSERT_TRUE(ex_.SchedulerCycle(&stop_));
        ASSERT_EQ(Written().size(), before + 1) << "nothing was written";
    }
    // The queue holds these requests, the first of them written.
    void SetQueue(std::initializer_list<Bytes> requests, bool tab = false) {
        Queue(requests, tab);
        if (requests.size() > 0) Write();
    }
    // The frames written so far, rebuilt from the byte-wise writes.
    std::vector<Bytes> Written() {
        // The program closes the port it gave up (the line echoing only, or
        // gone): the fake port is gone with it.
        if (ex_.Link().Handle.get() != fake_) {
            ADD_FAILURE() << "the program closed the port";
            return {};
        }
        Bytes all;
        for (const auto& c : fake_->Calls())
            if (c.op == "write") all.insert(all.end(), c.data.begin(), c.data.end());
        std::vector<Bytes> frames;
        size_t i = 0;
        while (i < all.size()) {
            const size_t len = 3 + (all[i] & 0x3F) + 1;
            frames.emplace_back(all.begin() + long(i), all.begin() + long(std::min(all.size(), i + len)));
            i += len;
        }
        return frames;
    }

    Exchange ex_;
    FakeView view_{&ex_};
    plat::StopToken stop_;
    plat::FakePort* fake_ = nullptr;
};


// The scheduler's cycle, driven by the test.
class SchedulerTest : public ExchangeTest {};

}  // namespace vexlortest
