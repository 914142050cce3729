// What the two power-steering windows (ЭМУР MANDO and ЭМУР) share: the strip
// charts of their first tab, the fault tab with its two commands, the keys,
// and the exchange thread's chart send.
//
//   TSteeringCharts   the strips as a model on the shared strip view: the time
//                     step of the last chart exchange (GraphStep), the strip
//                     heights, pause, wider and narrower, enlarging one strip,
//                     the refresh of one sample; no window of its own
//   TSteeringForm     the unit window of both: tab "Параметры" with the strips
//                     on the left and the unit's labels on the right, tab
//                     "Ошибки" with the fault grid and its buttons, the keys
//   TSteeringThread   the exchange thread of both: SendChart, the link check
//                     through it, the fault tab's requests
#pragma once

#include <QColor>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/commandbox.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/shell/unitwindow.h"

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace plat {
class StripView;
}

namespace karvel {

// How one strip shows its parameter: caption, value scale, grid step and the
// decimals of the scale's labels.
struct SteeringStrip {
    const char* Caption = "";
    double Low = 0, High = 1, Grid = 1;
    int Decimals = 0;
};

// The strips of a steering window's first tab. Samples move every strip by
// the time step of the last answered chart exchange, the newest sample at the
// left edge; the visible time span is 0.11 s per millisecond of the request
// interval.
class TSteeringCharts {
public:
    explicit TSteeringCharts(plat::StripView* view);

    plat::StripView* View() const { return view_; }
    int Count() const;

    // Written by the exchange thread after each answered chart exchange
    // (interval in ms), read by the refresh; 0 until the first one.
    void StoreGraphStep(int64_t intervalMs) { graphStep_.store(double(intervalMs) * 0.001); }
    double GraphStep() const { return graphStep_.load(); }

    // Every strip emptied, its time scale from -0.11 s x interval to 0; the
    // pause and the spread back to their start.
    void Reset(int requestInterval);
    // Strip k's value scale, its trace starting at the left end of the time
    // scale at 0; with caption also its caption (and the panel's hint).
    void SetStrip(int k, const SteeringStrip& strip, bool caption);
    // The first count strips shown with their scales and captions, the others
    // hidden and emptied; the strips laid out equally among them.
    void ShowStrips(const std::vector<SteeringStrip>& strips);

    // Strips shown (the share of the height each gets) and the height of one.
    int StripCount = 0;
    int StripHeight = 0;
    // StripHeight := (box height - 2) div StripCount, then LayoutGraphs.
    void Relayout(int boxHeight);
    // Every strip StripHeight high, its chart 2 less (hidden ones too).
    void LayoutGraphs();
    // A double click on strip k: it takes two shares of the height, or, when
    // it has them already, every strip is equal again.
    void Enlarge(int k);
    // Chart k's own height: 200 when it is 90, else 90; its panel keeps its
    // height.
    void ToggleChartHeight(int k);

    // One sample: nothing while paused; else every strip moves by GraphStep
    // and draws its value (hidden strips too), its label showing the text.
    // Returns false when paused.
    bool Refresh(const std::vector<double>& values, const std::vector<QString>& texts);

    // The value of a value text: "---" or anything that is no number gives 0.
    static double ChartValue(const std::string& text);

    static constexpr int kPlainChartHeight = 90;
    static constexpr int kTallChartHeight = 200;

private:
    plat::StripView* view_;
    std::atomic<double> graphStep_{0};
};

// The fault tab's commands: "Сброс ошибок" 1, "Сброс контроллера" 2.
struct SteeringCommands {
    int32_t FaultCommand = 0;
};

class TSteeringForm : public TDiagnosisForm {
    Q_OBJECT
public:
    // strips: the number of strips; values: the number of value texts;
    // stripKeyTabs: the tabs on which Shift+Alt with an arrow moves the
    // strips' own scroll box.
    TSteeringForm(const QString& caption, DiagnosisSetup setup, int strips, int values,
                  std::vector<int> stripKeyTabs, QWidget* parent = nullptr);

    // ---- controls --------------------------------------------------------------
    plat::StripView* ScrollBox3 = nullptr;
    QToolButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr;
    plat::StringGrid* StringGrid1 = nullptr;   // fault list
    QPushButton *Button1 = nullptr, *Button2 = nullptr;

    TSteeringCharts Charts;
    TCommandBox<SteeringCommands> Commands;
    TValueTexts ValueTexts;

    // The strip buttons.
    void SpeedButton4Click();
    void SpeedButton5Click();
    void SpeedButton6Click();
    // A double click on chart k (from 1).
    void GraphDblClick(int k);

    // The decoder's refresh after a live-data answer (user-interface thread):
    // nothing unless the first tab is shown or while paused; else the labels
    // beside the strips and one sample on every strip.
    void RefreshView();

    // The rows of a fault answer into the fault grid.
    void ShowFaults(const std::vector<FaultLine>& lines);

    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    void ClearFaultGrids() override;

protected:
    // Value text of strip k (from 0) and the labels beside the strips.
    virtual int StripValueIndex(int k) const = 0;
    virtual void ShowSideLabels(const std::vector<std::string>& texts) = 0;
    // The scales of the strips when the window is shown.
    virtual void ShowScales() = 0;

    // The show step: commands cleared, strips emptied and scaled, fault grid
    // emptied, the strip buttons shown on the first tab.
    void FormShow() override;
    void PageControlChange() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    // ---- building ----------------------------------------------------------------
    // A control in the column right of the strips, above the strip buttons.
    void AddSideWidget(QWidget* w);
    // A big value label in the display font with its caption above it.
    QLabel* AddValueLabel(const char* name, const char* captionName, const QString& caption);
    // A two-column grid drawn as the unit windows draw theirs.
    plat::StringGrid* TextGrid(const char* name, int rows, bool boldCodes, QWidget* parent);

private:
    QVBoxLayout* side_ = nullptr;
    std::vector<int> stripKeyTabs_;
};

// The diagnosis of a steering unit at address: the units' setup with the
// initialisation line of ЭМУР, link recovery, and "Ответ:" lines of length + 4
// bytes.
DiagnosisSetup SteeringSetup(std::string logName, uint8_t address);

class TSteeringThread : public TExchangeThread {
public:
    TSteeringThread(DiagnosisSession& session, TSteeringForm* window) : TExchangeThread(session), w_(window) {}

protected:
    // The chart send of the request in RequestData (two bytes) to the target;
    // answered: the window's GraphStep is the exchange's interval.
    bool SendChart();
    // The link check goes out as a chart request.
    void SendLinkCheck() override { SendChart(); }
    // The fault tab's step with the fault list request, the clear request
    // [14 FF 00] and the window's command.
    void FaultTab(const std::vector<uint8_t>& listRequest);

    TSteeringForm* w_;
};

// The rows of a fault answer of a steering unit (three bytes an entry).
std::vector<FaultLine> SteeringFaultLines(const TAnswer& a, const FaultTable& table);

}  // namespace karvel
