/*
 * Moves the decoder's latest values into the engine window's grids and strip charts, and handles
 * the chart view's controls. RefreshView and the Show methods copy texts from Tables under
 * ValuesLock and write widgets only after the lock is released. ChartValue turns a value text into
 * a number for plotting. TabChanged records the shown tab in Tables and queues state requests, and
 * the event filter keeps the strips' shared height in step with the box size.
 */
#include "karvel/engine/ECUform.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "karvel/engine/ECUformParts.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/numtext.h"
#include "platform/ui/charts.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

using ecuform::U;

// Texts in ones give 1.0 and texts in zeros give 0.0, with "---" among the zeros. Any other text
// is parsed as a number, and one that does not parse or is not finite plots as 0. For example,
// "12.5" gives 12.5.
double ChartValue(const std::string& text) {
    static const char* const ones[] = {"да", "есть", "вкл.", "стоп", "Осн.", "1"};
    static const char* const zeros[] = {"---", "", "нет", "выкл.", "0", "Альт."};
    for (const char* w : ones)
        if (text == w) return 1.0;
    for (const char* w : zeros)
        if (text == w) return 0.0;
    long double v = 0;
    if (!plat::StrToFloatAny(text, &v) || !std::isfinite(double(v))) return 0.0;
    return double(v);
}

// ---- strip chart controls -------------------------------------------------------------------

void TECU::ZoomChart(int n) {
    // A single chart has nothing to share: the view leaves it alone.
    ScrollBox3->Enlarge(n - 1, GraphHeight, GraphCount);
}

void TECU::SpeedButton4Click() {
    ScrollBox3->TogglePause();
}

void TECU::SpeedButton5Click() {
    ScrollBox3->Widen();
}

void TECU::SpeedButton6Click() {
    ScrollBox3->Narrow();
}

// ---- display refresh ----------------------------------------------------------------------------

void TECU::TabChanged() {
    // Tables.ShownTab is written on every tab change.
    const int tab = ShownTab();
    Tables.ShownTab = tab;
    const bool charts = tab == kTabChart;
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6}) b->setVisible(charts);
    // Tab 5 only records the tab and the chart buttons; no requests are queued for it. A state
    // report is asked only for the list and chart tabs.
    if (tab == 5) return;
    Commands.Update([tab](TEngineCommands& c) {
        if (tab == kTabList || tab == kTabChart) c.ReportStatePending = 1;
        c.ActuatorPending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
    });
}

void TECU::RefreshView() {
    const int tab = ShownTab();
    const bool tolerance = SpeedButton7->isChecked();
    // Besides the grid, each list refresh adds one point to the X-Y plot.
    if (tab == kTabList) {
        const int k = ComboBox4->currentIndex();
        if (k >= 0 && k <= 9) {
            const int32_t* set = k < 9 ? Tables.ParamSets[k] : Tables.UserListSet;
            const int n = std::clamp(set[0], 0, kParamSlots - 1);
            const int xi = ComboBox3->currentIndex(), yi = ComboBox2->currentIndex();
            std::vector<std::string> values(static_cast<size_t>(n));
            std::vector<bool> marked(static_cast<size_t>(n));
            std::string xText, yText;
            {
                // Copies of the decoder's texts; the grid is written after the lock.
                std::lock_guard<std::mutex> g(Tables.ValuesLock);
                for (int r = 0; r < n; ++r) {
                    const int idx = set[r + 1];
                    if (idx < 0 || idx >= kParamSlots) continue;
                    values[size_t(r)] = Tables.ParamValues[idx];
                    // A row is marked when the slot's tolerance flag differs from the flag last
                    // stored for that row. The new flag is stored, so each change repaints the row
                    // only once.
                    marked[size_t(r)] = listRowFlags_[r] != Tables.ToleranceFlags[idx];
                    listRowFlags_[r] = Tables.ToleranceFlags[idx];
                }
                if (xi >= 0 && xi < kParamSlots) xText = Tables.ParamValues[xi];
                if (yi >= 0 && yi < kParamSlots) yText = Tables.ParamValues[yi];
            }
            for (int r = 0; r < n && r < StringGrid1->RowCount(); ++r) {
                StringGrid1->SetCell(1, r, U(values[size_t(r)]));
                // A row whose mark changed is drawn again even when its text stays.
                if (marked[size_t(r)]) StringGrid1->update(StringGrid1->model()->index(r, 1));
            }
            // A point is added only when both plot axes have an item, and both values pass through
            // ChartValue.
            if (xi >= 0 && yi >= 0) Chart1->AddPoint(ChartValue(xText), ChartValue(yText));
        }
        return;
    }
    if (tab != kTabChart) return;
    const int k = ComboBox5->currentIndex();
    if (k < 0 || k > 9) return;
    const int32_t* set = Tables.ChartSets[k];
    std::string texts[kChartSlots];
    int idxs[kChartSlots] = {};
    {
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        // A slot number out of range falls back to slot 0, so the reads stay in bounds. The flags
        // are copied even while paused, when the strips are not drawn.
        for (int p = 0; p < GraphCount && p < kChartSlots; ++p) {
            const int idx = set[p + 1];
            idxs[p] = idx >= 0 && idx < kParamSlots ? idx : 0;
            texts[p] = Tables.ParamValues[idxs[p]];
            GraphSlotFlags[p] = Tables.ToleranceFlags[idxs[p]];
        }
    }
    if (ScrollBox3->Paused()) return;
    // A chart cycle of several parameter answers refreshes after each: each
    // moves the charts by its share of the cycle's time.
    const double step = Tables.GraphStep / EngineSchedule::RefreshesPerCycle(EcuType());
    // The interval is in milliseconds and is turned into seconds, so 250 gives 0.25.
    const double stepWidth = Options().Get().requestIntervalPos / 1000.0;
    for (int n = 0; n < 8 && n < GraphCount; ++n) {
        if (Panel[size_t(n)]->isHidden()) continue;
        const bool red = GraphSlotFlags[n] == 1 && tolerance;
        const QColor color = red ? QColor(Qt::red) : QColor(Qt::green);
        // A fifth scale value of exactly 1.0 draws the slot as steps.
        const bool stepped = Tables.ParamScales[idxs[n]][4] == 1.0;
        ScrollBox3->ShowPoint(n, ChartValue(texts[n]), U(texts[n]), step, stepped, stepWidth, color);
    }
}

void TECU::ShowAdcValues() {
    std::vector<QString> v;
    {
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        // Rows are limited by both the grid's row count and kAdcSlots.
        for (int r = 0; r < StringGrid2->RowCount() && r < kAdcSlots; ++r) v.push_back(U(Tables.AdcValues[r]));
    }
    for (int r = 0; r < int(v.size()); ++r) StringGrid2->SetCell(1, r, v[size_t(r)]);
}

void TECU::ShowMisfireValues() {
    // Where the group's knock grid continues the misfire grid, both are shown.
    const EngineGroupConfig* g = EngineGroupFor(EcuType());
    // When KnockGridFromMisfire is 0 or more, the knock grid is filled here as well. Otherwise
    // only the misfire grid is.
    const bool split = g && g->KnockGridFromMisfire >= 0;
    std::vector<std::string> misfire, knock;
    {
        std::lock_guard<std::mutex> lock(Tables.ValuesLock);
        misfire = ExtraGridTexts(g, ExtraGrid::Misfire, Tables, StringGrid6->RowCount());
        if (split) knock = ExtraGridTexts(g, ExtraGrid::Knock, Tables, StringGrid7->RowCount());
    }
    for (int r = 0; r < int(misfire.size()); ++r) StringGrid6->SetCell(1, r, U(misfire[size_t(r)]));
    for (int r = 0; r < int(knock.size()); ++r) StringGrid7->SetCell(1, r, U(knock[size_t(r)]));
}

void TECU::ShowKnockValues() {
    std::vector<std::string> v;
    {
        std::lock_guard<std::mutex> lock(Tables.ValuesLock);
        v = ExtraGridTexts(EngineGroupFor(EcuType()), ExtraGrid::Knock, Tables, StringGrid7->RowCount());
    }
    for (int r = 0; r < int(v.size()); ++r) StringGrid7->SetCell(1, r, U(v[size_t(r)]));
}

void TECU::ShowFaultRows(const std::vector<GridRow>& rows) {
    // The grid keeps at least one row even when there are no faults.
    StringGrid3->SetRowCount(std::max<int>(1, int(rows.size())));
    for (int r = 0; r < int(rows.size()); ++r) {
        StringGrid3->SetCell(0, r, U(rows[size_t(r)].Code));
        StringGrid3->SetCell(1, r, U(rows[size_t(r)].Text));
    }
}

void TECU::ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) {
    // Any grid id other than the two passports writes the equipment grid.
    plat::StringGrid* g = grid == kGridEcuPassport ? StringGrid4 : grid == kGridCarPassport ? StringGrid5 : StringGrid9;
    for (const GridCell& c : cells) g->SetCell(1, c.Row, U(c.Text));
}

void TECU::ShowActuatorState(int tab, const std::string& text) {
    if (tab == kTabList) Label3->setText(U(text));
    else if (tab == kTabChart) Label4->setText(U(text));
}

// The strips share the height of their box again when it changes.
bool TECU::eventFilter(QObject* watched, QEvent* e) {
    // On a resize of the chart box with charts present, the height is divided again. Returning
    // false still lets the box handle its own resize.
    if (watched == ScrollBox3 && e->type() == QEvent::Resize) {
        if (GraphCount > 0) {
            GraphHeight = (ScrollBox3->height() - 2) / GraphCount;
            LayoutGraphs();
        }
        return false;
    }
    return TDiagnosisForm::eventFilter(watched, e);
}

}  // namespace karvel
