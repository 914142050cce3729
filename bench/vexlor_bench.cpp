// Frame parser and answer dispatch of Vexlor per engine-data frame: 21 01 is
// queued as the tab's refresh queues it and written as the scheduler writes
// it (without a port), then its echo and answer arrive in one batch, are
// parsed, dispatched and decoded into the rows of the tab "Двигатель" (the
// value list is a keyed table here, as in the window). The target is under
// 20 us per frame. A run that decodes no row fails (exit status 1): its
// figure would measure nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexlor/Exchange.h"

namespace {

class TableView : public vexlor::ExchangeView {
public:
    void AddLogLine(const std::string& s) override {
        if (log.size() > 1000) log.clear();
        log.push_back(s);
    }
    bool LogPaneEmpty() const override { return log.empty(); }
    void ClearLogPane() override { log.clear(); }
    void SetRow(const std::string& key, const std::string& value) override {
        auto it = index.find(key);
        if (it == index.end()) {
            index.emplace(key, rows.size());
            rows.emplace_back(key, value);
        } else {
            rows[it->second].second = value;
        }
    }
    void ClearRows() override {
        rows.clear();
        index.clear();
    }
    void SetStatusText(int, const std::string&) override {}
    void ShowLinkState(bool) override {}
    void ShowSessionRunning() override {}
    void SetLinkPanelVisible(bool) override {}
    void Beep() override {}
    void RunTabHandler() override {}
    void FollowTrackBars(const vexlor::TrackBarValues&) override {}
    int ChosenPort() const override { return 1; }

    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> rows;
    std::unordered_map<std::string, size_t> index;
};

vexlor::Bytes Frame(uint8_t a1, uint8_t a2, const vexlor::Bytes& data) {
    vexlor::Bytes f = {uint8_t(0x80 + data.size()), a1, a2};
    f.insert(f.end(), data.begin(), data.end());
    uint8_t s = 0;
    for (uint8_t b : f) s = uint8_t(s + b);
    f.push_back(s);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    vexlor::Exchange ex;
    TableView view;
    ex.SetView(&view);
    ex.SetLinkPanel(true);
    ex.State().shownTab = vexlor::kTabEngine;
    ex.State().detailed = true;

    vexlor::Bytes answer = {0x61, 0x01, 0x36, 0x1F, 0x02, 0x82, 0x02, 0x00, 0x00, 0x00, 0x82, 0x80,
                            0x03, 0x14, 0x55, 0x28, 0x26, 0x00, 0x14, 0x00, 0xA0, 0x50, 0xFA, 0x00,
                            0x7D, 0x00, 0x58, 0x02, 0x28, 0x00, 0x00, 0x05, 0xAB, 0x0C};
    const vexlor::Bytes request = {0x21, 0x01};
    vexlor::Bytes batch = Frame(0x10, 0xF1, request);
    const vexlor::Bytes a = Frame(0xF1, 0x10, answer);
    batch.insert(batch.end(), a.begin(), a.end());

    using Clock = std::chrono::steady_clock;
    // Returns false when a request could not be written.
    auto run = [&](int n, Clock::duration* parsing) {
        for (int i = 0; i < n; ++i) {
            ex.QueueRequest(request, true);
            if (!ex.WriteHead()) return false;
            int held = 0;
            vexlor::AppendReceived(ex.Link(), batch.data(), int(batch.size()), &held, ex.NowMs());
            const auto t = Clock::now();
            ex.WMPortData();
            *parsing += Clock::now() - t;
        }
        return true;
    };
    Clock::duration parsing{};
    if (!run(1000, &parsing)) {   // warm-up
        std::fprintf(stderr, "vexlor_bench: the request 21 01 was not written\n");
        return 1;
    }
    view.rows.clear();
    view.index.clear();
    parsing = {};
    const auto t0 = Clock::now();
    const bool written = run(count, &parsing);
    const auto total = Clock::now() - t0;
    const double us = std::chrono::duration<double, std::micro>(parsing).count() / count;
    const double allUs = std::chrono::duration<double, std::micro>(total).count() / count;
    const size_t rows = view.rows.size();
    const int left = ex.Snapshot().queueCount;
    std::printf("parser + dispatch + decode per engine-data frame: %.2f us (%d frames, %zu rows)\n", us, count, rows);
    std::printf("with queueing and writing the request: %.2f us per frame\n", allUs);
    if (!written || rows == 0 || left != 0) {
        std::fprintf(stderr, "vexlor_bench: FAILED: %s\n",
                     !written    ? "a request was not written"
                     : rows == 0 ? "no engine row was decoded, the figure measures nothing"
                                 : "requests were left unanswered in the queue");
        return 1;
    }
    std::printf("%s\n", us < 20.0 ? "within the 20 us target" : "ABOVE the 20 us target");
    return 0;
}
