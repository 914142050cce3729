/*
 * Turns the engine window's button and key input into requests for the exchange thread, and sets
 * up how its grids are drawn. Button handlers write pending flags and codes into the shared
 * command block through Commands.Update. MakeExchangeThread hands that block and the Tables to the
 * thread it builds. FormKeyDown maps key and modifier combinations to scrolling, tab switching,
 * preset choice and the actuator buttons that KeyButton picks, and FormKeyUp raises those buttons
 * again. The painters from InstallDrawing read gridFocus_, listRowFlags_ and SpeedButton7, so
 * those must stay in step with the grids.
 */
#include "karvel/engine/ECUform.h"

#include <QComboBox>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <algorithm>

#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

// ---- commands ------------------------------------------------------------------------------

void TECU::ActuatorOn(bool chart) {
    // Queues command code 1 for the list or chart actuator, as the flag says; Off and Step differ
    // only in the code they queue.
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(1, chart); });
}

void TECU::ActuatorOff(bool chart) {
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(2, chart); });
}

// Each tab keeps its own value, so a step on the chart tab leaves the list tab's value alone.
void TECU::ActuatorStep(bool chart, int delta) {
    // The request carries one byte: the steps stop at its ends.
    std::atomic<int32_t>& value = chart ? Tables.GraphActuatorValue : Tables.ListActuatorValue;
    // For example, delta +5 at 253 gives 255, and delta -5 at 2 gives 0. The value is stored
    // before command code 3 is queued.
    value = std::clamp(value + delta, 0, 255);
    Commands.Update([chart](TEngineCommands& c) { c.CommandActuator(3, chart); });
}

// The entry dialog opens only when it exists and the tab's entry button is shown. SelectActuator
// shows that button only for value actuators whose range the entry supports, so the F key cannot
// reach any other.
void TECU::ActuatorValueEntry(bool chart) {
    if (!IMForm || (chart ? BitBtn4 : BitBtn3)->isHidden()) return;
    IMForm->exec();
}

// Asks for a state report and an actuator update. ReturnControlPending is raised only while
// ActuatorActive is 1. The tab argument is not used.
void TECU::ActuatorState(bool) {
    Commands.Update([](TEngineCommands& c) {
        c.ReportStatePending = 1;
        c.ActuatorPending = 1;
        if (c.ActuatorActive == 1) c.ReturnControlPending = 1;
    });
}

// The code is stored as given, so a second call overwrites a code that has not yet been taken.
void TECU::FaultButton(int command) {
    Commands.Update([command](TEngineCommands& c) { c.FaultCommand = command; });
}

// ---- diagnosis ---------------------------------------------------------------------------------

void TECU::ClearFaultGrids() {
    ClearGrid(StringGrid3);
}

// On the list or chart tab, clears the actuator command state and both stored step values, then
// selects the shown tab's actuator again. The four status bar panels are emptied on every tab.
void TECU::StartResets() {
    const int tab = ShownTab();
    if (tab == kTabList || tab == kTabChart) {
        Commands.Update([](TEngineCommands& c) {
            c.ActuatorPending = 1;
            c.ActuatorCommand = 0;
            c.ActuatorActive = 0;
            c.ReturnControlPending = 0;
            c.ListCommandLid = 0;
            c.GraphCommandLid = 0;
            c.ReportStatePending = 1;
        });
        // Zeroed so that the next step starts from 0 on either tab.
        Tables.ListActuatorValue = 0;
        Tables.GraphActuatorValue = 0;
        // This runs after the reset, so ActuatorActive is already 0 and SelectActuator does not
        // raise ReturnControlPending again.
        if (tab == kTabList) SelectListActuator();
        else SelectGraphActuator();
    }
    for (int p = 0; p < 4; ++p) StatusBar1->SetText(p, QString());
}

TExchangeThread* TECU::MakeExchangeThread(DiagnosisSession& session) {
    // The context holds pointers to this window's tables, command block and view, so the window
    // must outlive the thread. The ECU type is read through a lambda on each call and is 0 while
    // no choice form exists.
    EngineDiagnosisContext ctx;
    ctx.Tables = &Tables;
    ctx.Commands = &Commands;
    ctx.EcuType = [] { return ChoiceECUBox ? int(ChoiceECUBox->EcuType) : 0; };
    ctx.WindowView = this;
    return new ECU_Thread(session, ctx);
}

// The caption is red while the button is down. The repaint makes StringGrid1's painter, which
// reads the same checked state, recolour its out-of-tolerance rows at once.
void TECU::SpeedButton7Click() {
    QPalette p = SpeedButton7->palette();
    p.setColor(QPalette::ButtonText, SpeedButton7->isChecked() ? Qt::red : Qt::black);
    SpeedButton7->setPalette(p);
    StringGrid1->viewport()->update();
}

// ---- cell drawing ---------------------------------------------------------------------------

void TECU::InstallDrawing() {
    // Each fonts is built once here and captured by value in each painter.
    const auto scaled = [this](int v) { return Scaled(v); };
    QFont arial(QStringLiteral("Arial"));
    arial.setStyleHint(QFont::SansSerif);
    const QFont crystal = ValueFont();

    // Value grids: names on grey, values on black in the display font.
    auto valueGrid = [this, arial, crystal, scaled](plat::StringGrid* g, int flag, bool tolerance) {
        // flag picks the grid's gridFocus_ slot. Once the grid has had focus, its current row
        // stays highlighted after focus leaves, until the slot is cleared (Button6Click and
        // Button7Click clear slot 0).
        g->SetDrawCell([this, g, arial, crystal, scaled, flag, tolerance](QPainter* p, const QRect& r, int col,
                                                                          int row) {
            if (g->hasFocus()) gridFocus_[flag] = true;
            const bool selected = gridFocus_[flag] && g->currentRow() == row;
            const QString text = g->Cell(col, row);
            if (col == 0) {
                QFont f = arial;
                f.setPointSize(scaled(9));
                f.setBold(selected);
                // A long name in a narrow column is drawn smaller rather than cut.
                f = plat::FitFont(f, text, r.width() - 6, kNameMinScale);
                // Name cells: yellow on the selected row, grey otherwise, and bold on the selected
                // row.
                plat::DrawCellText(p, r, selected ? QColor(Qt::yellow) : plat::WindowGrey(), Qt::black, f, text);
                return true;
            }
            QColor fg(Qt::green);
            // Red needs three things: a grid built with tolerance, a listRowFlags_ entry of 1 for
            // the row, and SpeedButton7 down. The row range check keeps the lookup inside
            // listRowFlags_. Red wins over the selection's yellow.
            if (tolerance && row >= 0 && row < kParamSlots && listRowFlags_[row] == 1 && SpeedButton7->isChecked())
                fg = Qt::red;
            else if (selected)
                fg = Qt::yellow;
            plat::DrawCellText(p, r, Qt::black, fg, crystal, text, Qt::AlignHCenter);
            return true;
        });
    };
    // Slots 0 to 3 of gridFocus_. Only StringGrid1 shows tolerance marks, because listRowFlags_
    // follows the list rows.
    valueGrid(StringGrid1, 0, true);
    valueGrid(StringGrid2, 1, false);
    valueGrid(StringGrid6, 2, false);
    valueGrid(StringGrid7, 3, false);

    // Text grids: both columns on grey, sizes and weights per grid.
    plat::InstallTextGridPainter(StringGrid3, {9, true}, {8, false}, DesignScale());
    plat::InstallTextGridPainter(StringGrid4, {9, false}, {9, true}, DesignScale());
    plat::InstallTextGridPainter(StringGrid5, {9, false}, {9, true}, DesignScale());
    plat::InstallTextGridPainter(StringGrid9, {9, false}, {10, true}, DesignScale());

    // The strip chart box shows its values in the same display font, at 14 points scaled.
    QFont value = crystal;
    value.setPointSize(scaled(14));
    ScrollBox3->SetValueFont(value);
}

// ---- keys ----------------------------------------------------------------------------------------

QPushButton* TECU::KeyButton(int key, bool chart) const {
    // F gives the tab's value entry button. S and D give a step button while the step buttons are
    // shown, and otherwise the matching on/off button. Any other key gives null.
    switch (key) {
    case Qt::Key_F:
        return chart ? BitBtn4 : BitBtn3;
    case Qt::Key_S:
        if (chart) return !BitBtn5->isHidden() ? BitBtn5 : Button13;
        return !BitBtn2->isHidden() ? BitBtn2 : Button11;
    case Qt::Key_D:
        if (chart) return !BitBtn6->isHidden() ? BitBtn6 : Button14;
        return !BitBtn1->isHidden() ? BitBtn1 : Button1;
    default:
        return nullptr;
    }
}

// A true return swallows the key and false leaves it to normal handling, as the Alt+F4 case shows.
// Combinations are tested from the widest down, so Ctrl+Shift+Alt and Ctrl+Alt are swallowed
// before the two-key cases.
bool TECU::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier,
               alt = modifiers & Qt::AltModifier;
    const int tab = ShownTab();
    const int digit = KeyDigit(key, modifiers);

    if (ctrl && shift && alt) return true;
    if (ctrl && alt) return true;
    // Shift with Alt and an arrow scrolls the shown tab's grids or chart box by one step. Other
    // tabs pass the key on.
    if (shift && alt) {
        const int dy = key == Qt::Key_Up ? -1 : key == Qt::Key_Down ? 1 : 0;
        const int lr = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : 0;
        if (tab == kTabChart) {
            ScrollBy(ScrollBox3, 0, dy);
            return true;
        }
        if (tab == kTabList) {
            ScrollBy(StringGrid1, 0, dy);
            ScrollBy(StringGrid2, 0, lr);
            return true;
        }
        if (tab == kTabExtra) {
            ScrollBy(StringGrid6, 0, dy);
            ScrollBy(StringGrid7, 0, lr);
            return true;
        }
        return false;
    }
    // Ctrl+Shift with a digit from 1 to 8 enlarges that chart on the chart tab, and the key is
    // still passed on.
    if (ctrl && shift) {
        if (tab == kTabChart && digit >= 1 && digit <= 8) ZoomChart(digit);
        return false;
    }
    if (shift) return true;
    if (alt) {
        QScrollArea* boxes[] = {ScrollBox1, ScrollBox2, ScrollBox4, ScrollBox5, ScrollBox6, ScrollBox7};
        // Tabs 0 to 5 map in order to the six scroll boxes. Any other tab gives ScrollBy a null
        // box.
        QScrollArea* box = tab >= 0 && tab < 6 ? boxes[tab] : nullptr;
        switch (key) {
        case Qt::Key_Left: ScrollBy(box, -1, 0); break;
        case Qt::Key_Right: ScrollBy(box, 1, 0); break;
        case Qt::Key_Up: ScrollBy(box, 0, -1); break;
        case Qt::Key_Down: ScrollBy(box, 0, 1); break;
        case Qt::Key_S: DiagnosisKey(key, modifiers); break;
        case Qt::Key_Escape: close(); break;
        case Qt::Key_F4: return false;   // left to the system
        default: break;
        }
        return true;
    }
    if (ctrl) {
        // Ctrl+1 to Ctrl+4 always switch tab. Ctrl+5 and Ctrl+6 switch only when that tab is
        // visible, since ConfigureType hides tab 4 for types without the extra tab.
        if (digit >= 1 && digit <= 4) {
            PageControl2->setCurrentIndex(digit - 1);
            TabChanged();
        } else if ((digit == 5 || digit == 6) && PageControl2->isTabVisible(digit - 1)) {
            PageControl2->setCurrentIndex(digit - 1);
            TabChanged();
        }
        return false;
    }

    // No modifier: F1 and Esc go to the controls too.
    if (key == Qt::Key_F1 || key == Qt::Key_Escape) {
        // The key goes to the diagnosis controls and still passes on.
        DiagnosisKey(key, modifiers);
        return false;
    }
    // Function and letter keys act only on the tab they belong to. A key that does nothing on the
    // shown tab still passes on.
    switch (key) {
    case Qt::Key_F5:
        if (tab == kTabList) {
            ComboBox1->setFocus();
            ComboBox1->showPopup();
        } else if (tab == kTabChart) {
            ComboBox6->setFocus();
        }
        return false;
    case Qt::Key_F6:
        if (tab == kTabList) ComboBox2->setFocus();
        return false;
    case Qt::Key_F7:
        if (tab == kTabList) ComboBox3->setFocus();
        return false;
    case Qt::Key_Pause:
        if (tab == kTabChart) SpeedButton4Click();
        return false;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (tab == kTabChart) SpeedButton5Click();
        return false;
    case Qt::Key_Minus:
        if (tab == kTabChart) SpeedButton6Click();
        return false;
    case Qt::Key_F:
    case Qt::Key_S:
    case Qt::Key_D:
        if (tab == kTabList || tab == kTabChart) PressButton(KeyButton(key, tab == kTabChart));
        return false;
    default:
        break;
    }
    // digit is negative for a key that is not a digit. Keys 1 to 9 pick items 0 to 8, and 0 picks
    // item 9, the user set, whose check list then takes focus. For example, key 3 gives item 2.
    if (digit >= 0 && (tab == kTabList || tab == kTabChart)) {
        const int item = digit == 0 ? 9 : digit - 1;
        if (tab == kTabList) {
            ComboBox4->setCurrentIndex(item);
            ShowListSet();
            if (digit == 0) CheckParamList->setFocus();
        } else {
            ComboBox5->setCurrentIndex(item);
            ShowGraphSet();
            if (digit == 0) CheckParamList1->setFocus();
        }
    }
    return false;
}

// Only S, D and F on the list or chart tab are handled, which are the keys whose press FormKeyDown
// turns into a button press.
void TECU::FormKeyUp(int key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_S && key != Qt::Key_D && key != Qt::Key_F) return;
    const int tab = ShownTab();
    if (tab != kTabList && tab != kTabChart) return;
    // KeyButton is asked again, so the button raised is the one that fits the actuator shown now.
    // ReleasePressed gets the tab's actuator combo box.
    if (QPushButton* b = KeyButton(key, tab == kTabChart)) b->setDown(false);
    ReleasePressed(tab == kTabList ? ComboBox1 : ComboBox6);
}

}  // namespace karvel
