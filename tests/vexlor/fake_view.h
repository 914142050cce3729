// A window side for the protocol core that records what it is asked to show.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vexlor/Exchange.h"

namespace vexlortest {

class FakeView : public vexlor::ExchangeView {
public:
    // The exchange may be null; then RunTabHandler only counts its runs and queues nothing.
    explicit FakeView(vexlor::Exchange* ex = nullptr) : ex_(ex) {}

    std::vector<std::string> log;
    // SetRow overwrites a known key in place, so a key keeps the position of its first write and
    // appears once.
    std::vector<std::pair<std::string, std::string>> rows;   // in order of first write
    // Indexed by panel, so SetStatusText expects panel 0 or 1.
    std::string status[2];
    bool linkActiveShown = false, sessionRunning = false, panelVisible = true;
    int beeps = 0, tabHandlerRuns = 0, clears = 0;
    std::vector<vexlor::TrackBarValues> bars;
    int port = 4;

    void AddLogLine(const std::string& s) override { log.push_back(s); }
    bool LogPaneEmpty() const override { return log.empty(); }
    void ClearLogPane() override {
        log.clear();
        ++clears;
    }
    void SetRow(const std::string& key, const std::string& value) override {
        for (auto& r : rows)
            if (r.first == key) {
                r.second = value;
                return;
            }
        rows.emplace_back(key, value);
    }
    void ClearRows() override { rows.clear(); }
    void SetStatusText(int panel, const std::string& s) override { status[panel] = s; }
    void ShowLinkState(bool active) override {
        linkActiveShown = active;
        // Showing the link as inactive also clears sessionRunning, so a session shows as running
        // again only after a later ShowSessionRunning.
        if (!active) sessionRunning = false;
    }
    void ShowSessionRunning() override { sessionRunning = true; }
    void SetLinkPanelVisible(bool v) override { panelVisible = v; }
    void Beep() override { ++beeps; }
    void RunTabHandler() override {
        ++tabHandlerRuns;
        // Queues the requests of the tab the exchange state marks as shown, passing false, the
        // same way each time the handler runs.
        if (ex_) ex_->QueueTabRequests(ex_->State().shownTab, false);
    }
    void FollowTrackBars(const vexlor::TrackBarValues& v) override { bars.push_back(v); }
    // Tests set port before the exchange asks for it; 4 until then.
    int ChosenPort() const override { return port; }

    std::string Row(const std::string& key) const {
        for (const auto& r : rows)
            if (r.first == key) return r.second;
        return "<none>";
    }
    bool Logged(const std::string& line) const {
        for (const auto& l : log)
            if (l == line) return true;
        return false;
    }

private:
    vexlor::Exchange* ex_;
};

}  // namespace vexlortest
