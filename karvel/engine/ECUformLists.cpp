/*
 * Builds and keeps the engine window's lists for the chosen engine type. ConfigureType fills the
 * check lists, plot combo boxes, grid titles and actuator lists from a group config, and
 * ConfigurePassport sizes the passport grids. A parameter set is an int32_t array with the count
 * in element 0 and slot indexes in elements 1 to count. ShowListSet and ShowGraphSet show preset k
 * (0 to 8) or the user set (9), ticking the check lists to match, and MatchUserSet writes tick
 * edits back into a user set. updatingLists_ is raised while this code changes ticks itself, and
 * actuator choice goes into the shared command block.
 */
#include "karvel/engine/ECUform.h"

#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "karvel/engine/ECUformParts.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/logwriter.h"
#include "platform/ui/charts.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

namespace {

using ecuform::U;
using ecuform::kUserListMax;

// Titles in the first column of a grid, one a row, and "---" as their values.
void ShowTitles(plat::StringGrid* grid, const std::vector<const char*>& titles) {
    // Each title is copied into a std::string, so titles must hold no null pointer.
    TDiagnosisForm::ShowTitleRows(grid, std::vector<std::string>(titles.begin(), titles.end()));
}

// The chart tab's check list and the X-Y plot's combo boxes: item i stands
// for slot i, as in every list of the window. A slot the group does not offer
// there, below the last one it offers, is a hidden item that cannot be chosen.
void FillChartLists(const EngineGroupConfig& g, QComboBox* y, QComboBox* x, QListWidget* charts) {
    // last is taken from the back of ChartSlots, so the slots must be listed in ascending order,
    // and an empty list adds nothing. For example, {0, 2, 5} gives six items, of which 1, 3 and 4
    // are hidden and disabled.
    const int last = g.ChartSlots.empty() ? -1 : g.ChartSlots.back();
    for (int slot = 0; slot <= last; ++slot) {
        const bool offered = std::find(g.ChartSlots.begin(), g.ChartSlots.end(), slot) != g.ChartSlots.end();
        // A slot past the group's Params, or one with no list text, gets an empty item, so item
        // indexes still equal slot numbers.
        const char* item = slot < int(g.Params.size()) ? g.Params[size_t(slot)].ListItem : nullptr;
        const QString text = item ? U(item) : QString();
        for (QComboBox* box : {y, x}) {
            box->addItem(text);
            if (offered) continue;
            // The popup row is hidden and its model item disabled, so it can be neither seen nor
            // chosen. Each step is skipped if the combo box uses another view or model class.
            if (auto* view = qobject_cast<QListView*>(box->view())) view->setRowHidden(slot, true);
            if (auto* model = qobject_cast<QStandardItemModel*>(box->model())) model->item(slot)->setEnabled(false);
        }
        auto* it = new QListWidgetItem(text, charts);
        // An item that is not offered gets no flags, so it can be neither ticked nor selected.
        it->setFlags(offered ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::NoItemFlags);
        it->setCheckState(Qt::Unchecked);
        it->setHidden(!offered);
    }
}

// Brings a user set (its count, then its items) in line with the ticks of a
// list: a ticked item not in the set is added at the end, an unticked one is
// taken out. A ticked item finds no room once the set holds max items; then
// stopWhenFull ends the pass and false is returned, else the item is passed over.
bool MatchUserSet(const QListWidget* list, int32_t* set, int max, bool stopWhenFull) {
    // Example: set {2, 4, 7} with items 1 and 7 ticked and max 3. Item 1 is appended, giving {3,
    // 4, 7, 1}. Item 4 is unticked, so it is removed and the tail shifts down, giving {2, 7, 1,
    // 0}. Item 7 is already present, so nothing changes.
    for (int i = 0; i < list->count(); ++i) {
        const bool ticked = list->item(i)->checkState() == Qt::Checked;
        int at = -1;
        // at keeps the last match. A set built by this function holds each slot once.
        for (int p = 1; p <= set[0]; ++p)
            if (set[p] == i) at = p;
        if (ticked && at < 0) {
            if (set[0] >= max) {
                if (stopWhenFull) return false;
                continue;
            }
            set[0] += 1;
            set[set[0]] = i;
        } else if (!ticked && at > 0) {
            // Later entries move down one place and the freed last place is zeroed, so entries
            // past the count stay 0.
            for (int p = at; p < set[0]; ++p) set[p] = set[p + 1];
            set[set[0]] = 0;
            set[0] -= 1;
        }
    }
    return true;
}

}  // namespace

// ---- configuration -------------------------------------------------------------------

void TECU::ConfigureType(const EngineTypeInfo& type, const EngineGroupConfig* group) {
    // updatingLists_ stays raised across every clear and fill below, until the end of the method.
    updatingLists_ = true;
    // 1, 2: tab, caption, layout file.
    PageControl2->setTabVisible(4, type.ExtraTab);
    setWindowTitle(U(type.Caption));
    LayoutFileName = plat::JoinPath(ProgramFolder(), type.LayoutFile);

    // Cleared before refilling. With no group they stay empty.
    CheckParamList->clear();
    CheckParamList1->clear();
    ComboBox2->clear();
    ComboBox3->clear();
    ComboBox1->clear();
    ComboBox6->clear();
    if (group) {
        // 3, 6, 8, 10: names, presets (user sets emptied), identifiers, scales;
        // the tolerance marks of a previous type are cleared with them.
        ApplyEngineGroup(*group, Tables);
        // 4: item lists.
        for (const EngineParamDef& p : group->Params) {
            // The loop stops at the first param with no list text, so no later param reaches the
            // list, even one that has a text.
            if (!p.ListItem) break;   // the listed slots come first
            auto* it = new QListWidgetItem(U(p.ListItem), CheckParamList);
            it->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            it->setCheckState(Qt::Unchecked);
        }
        FillChartLists(*group, ComboBox2, ComboBox3, CheckParamList1);
        // An index past the combo box's items leaves nothing chosen.
        ComboBox2->setCurrentIndex(group->PlotYItem < ComboBox2->count() ? group->PlotYItem : -1);
        ComboBox3->setCurrentIndex(group->PlotXItem < ComboBox3->count() ? group->PlotXItem : -1);
        // 5: grids of the ADC codes, misfire and knock.
        ShowTitles(StringGrid2, group->AdcRows);
        if (type.ExtraTab) {
            ShowTitles(StringGrid6, group->MisfireRows);
            ShowTitles(StringGrid7, group->KnockRows);
            // A missing or empty extra caption leaves the label's current text in place.
            if (group->ExtraCaption && *group->ExtraCaption) StaticText15->setText(U(group->ExtraCaption));
        }
        // 7, 9: actuators.
        for (const EngineActuatorDef& a : group->Actuators) {
            ComboBox1->addItem(U(a.Text));
            ComboBox6->addItem(U(a.Text));
        }
        // At least one popup row stays visible, even when the group gives 0 or less.
        ComboBox1->setMaxVisibleItems(std::max(1, group->ActuatorDropDownCount));
        ComboBox6->setMaxVisibleItems(std::max(1, group->ActuatorDropDownCount));
    } else {
        // A group whose tables are not built: nothing to show or chart, and
        // no marks of an earlier type.
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (auto& set : Tables.ChartSets) std::fill(set, set + kParamSlots, 0);
        std::fill(std::begin(Tables.UserListSet), std::end(Tables.UserListSet), 0);
        std::fill(std::begin(Tables.ToleranceFlags), std::end(Tables.ToleranceFlags), 0);
        std::fill(std::begin(Tables.ActuatorLids), std::end(Tables.ActuatorLids), uint8_t(0));
        StringGrid2->SetRowCount(0);
    }
    // The first actuator is chosen when any exist. The on/off buttons are shown and the step
    // buttons hidden until SelectActuator decides for the chosen item.
    ComboBox1->setCurrentIndex(ComboBox1->count() > 0 ? 0 : -1);
    ComboBox6->setCurrentIndex(ComboBox6->count() > 0 ? 0 : -1);
    for (QWidget* w : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button11),
                       static_cast<QWidget*>(Button13), static_cast<QWidget*>(Button14)})
        w->setVisible(true);
    for (QPushButton* b : {BitBtn1, BitBtn2, BitBtn3, BitBtn4, BitBtn5, BitBtn6}) b->setVisible(false);
    // 11, 12, 13: no user sets, preset 1 on both tabs, the list grid hidden.
    ComboList9->setText(QString());
    ComboList10->setText(QString());
    ComboBox4->setCurrentIndex(0);
    ComboBox5->setCurrentIndex(0);
    // The list grid stays hidden until ShowListSet finds rows for it.
    StringGrid1->setVisible(false);
    FitListWidths();
    updatingLists_ = false;
}

void TECU::FitListWidths() {
    // The parameter lists as wide as their longest name, beside the check
    // box and the scroll bar.
    for (QListWidget* list : {CheckParamList, CheckParamList1}) {
        // The width is the widest name, plus the frame on both sides, the scroll bar, the check
        // indicator and 16 pixels. For example, a name of 120 with frame 1, bar 16 and indicator
        // 13 gives 167. An empty list gets no minimum.
        int widest = 0;
        for (int i = 0; i < list->count(); ++i)
            widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(i)->text()));
        const int extra = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          list->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 16;
        list->setMinimumWidth(widest > 0 ? widest + extra : 0);
    }
    // The X-Y plot's parameters, whichever is chosen.
    for (QComboBox* box : {ComboBox2, ComboBox3}) {
        int widest = 0;
        for (int i = 0; i < box->count(); ++i)
            widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        const QSize text(widest, box->fontMetrics().height());
        // sizeFromContents adds the combo box's frame and arrow to the text size.
        box->setMinimumWidth(widest > 0 ? box->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, box).width() : 0);
    }
}

void TECU::FitGridHeights() {
    // Their rows are scaled with the screen: the ADC codes and the passports
    // show every row whole without a scroll bar of their own; the tab's scroll
    // box scrolls instead.
    for (plat::StringGrid* g : {StringGrid2, StringGrid4, StringGrid5, StringGrid9}) {
        // For example, frame 1 and 8 rows of 20 pixels give 162. StringGrid2 is also capped at
        // this height, so it cannot grow into the actuator controls below it.
        int h = 2 * g->frameWidth();
        for (int r = 0; r < g->RowCount(); ++r) h += g->rowHeight(r);
        g->setMinimumHeight(h);
        if (g == StringGrid2) g->setMaximumHeight(h);   // the actuators follow right under it
    }
}

void TECU::ConfigurePassport(int code) {
    // Codes 3 and 4 show only the ECU passport. Other codes add the car passport and, unless their
    // type has zero EquipmentRows, the equipment grid.
    const auto& ecuTitles = EcuPassportTitles();
    StringGrid4->SetRowCount(8);
    for (int r = 0; r < 8 && r < int(ecuTitles.size()); ++r) StringGrid4->SetCell(0, r, U(ecuTitles[size_t(r)]));
    if (code == 3 || code == 4) {
        for (QWidget* w : std::initializer_list<QWidget*>{StringGrid5, StaticText11, Shape9, StringGrid9,
                                                          StaticText12, Shape10})
            w->setVisible(false);
        return;
    }
    for (QWidget* w : std::initializer_list<QWidget*>{StringGrid5, StaticText11, Shape9}) w->setVisible(true);
    const auto& carTitles = CarPassportTitles();
    StringGrid5->SetRowCount(3);
    for (int r = 0; r < 3 && r < int(carTitles.size()); ++r) StringGrid5->SetCell(0, r, U(carTitles[size_t(r)]));

    const EngineTypeInfo* type = EngineTypeFor(code);
    // A code with no type still shows the equipment grid.
    const bool hidden = type && type->EquipmentRows == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{StringGrid9, StaticText12, Shape10}) w->setVisible(!hidden);
    if (hidden) return;
    const auto& eq = EquipmentTitles();
    // Codes 2, 8, 9 and 12 get 16 rows with 15 titled; the others get 13 rows with 12 titled. In
    // both cases the last row gets no title.
    const bool e2 = code == 2 || code == 8 || code == 9 || code == 12;
    const int titled = e2 ? 15 : 12;
    StringGrid9->SetRowCount(e2 ? 16 : 13);
    // Heights are divided by the design scale and truncated. For example, a scale of 1.25 gives 19
    // / 1.25 = 15.2, so rows of 15.
    StringGrid9->SetDefaultRowHeight(e2 ? int(19 / DesignScale()) : int(24 / DesignScale()));
    for (int r = 0; r < titled && r < int(eq.size()); ++r) {
        StringGrid9->SetCell(0, r, U(eq[size_t(r)]));
        StringGrid9->SetCell(1, r, QStringLiteral("---"));
    }
}

// ---- parameter lists ----------------------------------------------------------------------------

void TECU::SetListChecks(QListWidget* list, const int32_t* set) {
    // A null set leaves every item unticked. The count is clamped to kParamSlots - 1 so reads stay
    // inside a set of kParamSlots elements. An index with no item makes item() return null and is
    // skipped.
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(Qt::Unchecked);
    if (!set) return;
    const int n = std::clamp(set[0], 0, kParamSlots - 1);
    for (int p = 1; p <= n; ++p)
        if (QListWidgetItem* it = list->item(set[p])) it->setCheckState(Qt::Checked);
}

void TECU::ShowListSet() {
    // Index 0 to 8 picks a preset from ParamSets and 9 picks the user set. No selection (-1)
    // returns.
    const int k = ComboBox4->currentIndex();
    if (k < 0 || k > 9) return;
    const int32_t* set = k < 9 ? Tables.ParamSets[k] : Tables.UserListSet;
    updatingLists_ = true;
    // Ticks and old grid texts are cleared first, so slots that left the set lose their tick.
    for (int i = 0; i < CheckParamList->count(); ++i) {
        CheckParamList->item(i)->setCheckState(Qt::Unchecked);
        if (i < StringGrid1->RowCount()) {
            StringGrid1->SetCell(0, i, QString());
            StringGrid1->SetCell(1, i, QString());
        }
    }
    const int n = std::clamp(set[0], 0, kParamSlots - 1);
    std::vector<std::pair<QString, QString>> rows;
    {
        // Names and values are copied under ValuesLock, and the grid is written after the lock is
        // released.
        std::lock_guard<std::mutex> g(Tables.ValuesLock);
        for (int p = 1; p <= n; ++p) {
            const int idx = set[p];
            // Slots outside the table are skipped, so the grid can have fewer rows than set[0].
            if (idx < 0 || idx >= kParamSlots) continue;
            rows.emplace_back(U(Tables.ParamNames[idx]), U(Tables.ParamValues[idx]));
            if (QListWidgetItem* it = CheckParamList->item(idx)) it->setCheckState(Qt::Checked);
        }
    }
    if (!rows.empty()) {
        StringGrid1->setVisible(true);
        StringGrid1->SetRowCount(int(rows.size()));
        for (int r = 0; r < int(rows.size()); ++r) {
            StringGrid1->SetCell(0, r, rows[size_t(r)].first);
            StringGrid1->SetCell(1, r, rows[size_t(r)].second);
        }
    } else {
        StringGrid1->setVisible(false);
    }
    // Only the user set can be edited: the check list and Button6 and Button7 are enabled only for
    // item 9.
    const bool user = k == 9;
    CheckParamList->setEnabled(user);
    Button6->setEnabled(user);
    Button7->setEnabled(user);
    if (user && ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
    updatingLists_ = false;
}

void TECU::ListSetEdit() {
    // A ticked item that finds the set full is passed over without a message, unlike in
    // ChartSetEdit.
    int32_t* set = Tables.UserListSet;
    MatchUserSet(CheckParamList, set, kUserListMax, false);
    ComboList10->setText(U(UserSetText(set)));
    ShowListSet();
}

void TECU::Button6Click() {
    // Fills the user set with the first list items in order. For example, 5 items give {5, 0, 1,
    // 2, 3, 4} followed by zeros.
    int32_t* set = Tables.UserListSet;
    std::fill(set, set + kParamSlots, 0);
    const int n = std::min(CheckParamList->count(), kUserListMax);
    set[0] = n;
    for (int i = 0; i < n; ++i) set[i + 1] = i;
    ComboList10->setText(U(UserSetText(set)));
    // Cleared so that StringGrid1 shows no selected row until it has focus again.
    gridFocus_[0] = false;
    ShowListSet();
    if (ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
}

void TECU::Button7Click() {
    // Empties the user set. The ticks are cleared with updatingLists_ raised.
    std::fill(std::begin(Tables.UserListSet), std::end(Tables.UserListSet), 0);
    updatingLists_ = true;
    SetListChecks(CheckParamList, nullptr);
    updatingLists_ = false;
    ComboList10->setText(QString());
    gridFocus_[0] = false;
    ShowListSet();
    if (ShownTab() == kTabList && isVisible()) CheckParamList->setFocus();
}

void TECU::ChartSetEdit() {
    int32_t* set = Tables.UserGraphSet;
    // The chart set holds at most kChartSlots slots. The first ticked item past that ends the pass
    // and a message box is shown, so unticks later in the list are not applied in that pass.
    if (!MatchUserSet(CheckParamList1, set, kChartSlots, true))
        plat::MessageBox("ВНИМАНИЕ!", " Выбрано максимально возможное количество графиков", plat::MsgIcon::Stop);
    ComboList9->setText(U(UserSetText(set)));
    ShowGraphSet();
}

void TECU::Button10Click() {
    int32_t* set = Tables.UserGraphSet;
    std::fill(set, set + kParamSlots, 0);
    updatingLists_ = true;
    SetListChecks(CheckParamList1, nullptr);
    updatingLists_ = false;
    ComboList9->setText(QString());
    ShowGraphSet();
    if (ShownTab() == kTabChart && isVisible()) CheckParamList1->setFocus();
}

void TECU::ShowGraphSet() {
    // GraphCount counts only the charts actually set up. Slots out of range are skipped, and
    // entries past kChartSlots are ticked in the list but get no chart.
    GraphCount = 0;
    const int k = ComboBox5->currentIndex();
    if (k >= 0 && k <= 9) {
        const int32_t* set = Tables.ChartSets[k];
        updatingLists_ = true;
        SetListChecks(CheckParamList1, nullptr);
        const int n = std::clamp(set[0], 0, kParamSlots - 1);
        // p is the position in the set, so a skipped slot leaves its chart position unset and the
        // next slot goes to position p + 1.
        for (int p = 0; p < n; ++p) {
            const int idx = set[p + 1];
            if (idx < 0 || idx >= kParamSlots) continue;
            if (QListWidgetItem* it = CheckParamList1->item(idx)) it->setCheckState(Qt::Checked);
            if (p >= kChartSlots) continue;
            const QString name = U(Tables.ParamNames[idx]);
            ParText[size_t(p)]->setText(name);
            Panel[size_t(p)]->setToolTip(name);
            plat::StripChart* g = Graph[size_t(p)];
            // Each chart is cleared, given the slot's first four scale values (the fourth as an
            // integer), and moved to its time origin at value 0.
            g->Clear();
            const double* s = Tables.ParamScales[idx];
            g->SetValueScale(s[0], s[1], s[2], int(s[3]));
            g->MoveTo(g->TimeLow(), 0);
            ++GraphCount;
        }
        updatingLists_ = false;
    }
    const bool user = k == 9;
    CheckParamList1->setEnabled(user);
    Button10->setEnabled(user);
    if (user && ShownTab() == kTabChart && isVisible()) CheckParamList1->setFocus();
    // The box height is shared evenly. For example, 402 pixels and 4 charts give (402 - 2) / 4 =
    // 100 each. With no charts the height is 0, and each of the 8 panels past GraphCount is
    // hidden.
    GraphHeight = GraphCount > 0 ? (ScrollBox3->height() - 2) / GraphCount : 0;
    LayoutGraphs();
    for (int n = 0; n < 8; ++n) Panel[size_t(n)]->setVisible(n < GraphCount);
}

void TECU::LayoutGraphs() {
    ScrollBox3->LayoutStrips(GraphHeight);
}

// ---- actuators -------------------------------------------------------------------------------

bool TECU::IsValueItem(int item) const {
    // Decided by the current ECU type's ValueItems. An unknown type or no item gives false.
    const EngineTypeInfo* t = EngineTypeFor(EcuType());
    if (!t || item < 0) return false;
    return std::find(t->ValueItems.begin(), t->ValueItems.end(), item) != t->ValueItems.end();
}

void TECU::SelectActuator(bool chart) {
    // Value items show the step and entry buttons and hide on/off; other items do the reverse.
    QComboBox* combo = chart ? ComboBox6 : ComboBox1;
    const int item = combo->currentIndex();
    const bool value = IsValueItem(item);
    QPushButton* onOff[2] = {chart ? Button14 : Button1, chart ? Button13 : Button11};
    QPushButton* steps[3] = {chart ? BitBtn6 : BitBtn1, chart ? BitBtn5 : BitBtn2, chart ? BitBtn4 : BitBtn3};
    // No item chosen selects identifier 0.
    const uint8_t lid = item >= 0 && item < kActuatorSlots ? Tables.ActuatorLids[item] : 0;
    for (QPushButton* b : onOff) b->setVisible(!value);
    for (QPushButton* b : steps) b->setVisible(value);
    // The value entry is offered only for actuators whose range it knows.
    steps[2]->setVisible(value && ValueEntrySupports(lid));
    (chart ? BitBtn8 : BitBtn7)->setVisible(true);
    // Writes only the shown tab's identifier and item. As in ActuatorState, ReturnControlPending
    // is raised only while an actuator is active.
    Commands.Update([&](TEngineCommands& c) {
        (chart ? c.GraphSelectedLid : c.ListSelectedLid) = lid;
        (chart ? c.GraphActuatorItem : c.ListActuatorItem) = item;
        c.ReportStatePending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
        c.ActuatorPending = 1;
    });
}

void TECU::SelectListActuator() {
    SelectActuator(false);
}

void TECU::SelectGraphActuator() {
    SelectActuator(true);
}
void TECU::SetPlotYAxis() {
    // The combo box index is the slot number, as FillChartLists adds one item per slot. The first
    // three scale values set the axis, and the plot is cleared of points drawn on the old scale.
    const int i = ComboBox2->currentIndex();
    if (i < 0 || i >= kParamSlots) return;
    const double* s = Tables.ParamScales[i];
    Chart1->SetLeftAxis(s[0], s[1], s[2]);
    Chart1->Clear();
}

void TECU::SetPlotXAxis() {
    // Same as SetPlotYAxis, for the bottom axis.
    const int i = ComboBox3->currentIndex();
    if (i < 0 || i >= kParamSlots) return;
    const double* s = Tables.ParamScales[i];
    Chart1->SetBottomAxis(s[0], s[1], s[2]);
    Chart1->Clear();
}

}  // namespace karvel
