// Building blocks of the unit windows' pages: the header strip over a group
// of controls, the two-column value and fault grids, the value panels with
// their big display-font labels, and the actuator list with its two buttons.
// Designed sizes are divided by the window's layout scale.
#pragma once

#include <QBoxLayout>
#include <QFont>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace plat {
class StringGrid;
class ValueListEditor;
}  // namespace plat

namespace karvel {

class TDiagnosisForm;

// The text of the windows' grids: "Arial" of the designed size 9 at the
// window's scale.
QFont GridFont(const TDiagnosisForm& form, bool bold = false);

// A header strip: grey, white bold "Arial"; captions begin with two blanks.
QLabel* HeaderStrip(const QString& caption, QWidget* parent);
// A group of controls: its header strip, then the control, added to column.
template <class W>
W* AddGroup(QBoxLayout* column, const QString& caption, W* control) {
    column->addWidget(HeaderStrip(caption, control->parentWidget()));
    column->addWidget(control);
    return control;
}

// A value grid: two columns (titles, values), one row of the designed height
// for each title, horizontal lines, whole-row selection, grey; titles
// regular, values bold. As high as its rows where the page has the room,
// else lower with its rows scrolled; the title column as designed where the
// grid has the room, never narrower than its titles, the values taking the
// rest. The window's show writes the titles (TDiagnosisForm::ShowTitleRows).
plat::StringGrid* ValueGrid(const TDiagnosisForm& form, const char* name, const std::vector<std::string>& titles,
                            int titleWidth, int valueWidth, int rowHeight, QWidget* parent);
// The fault grid: code and text columns (designed 70 and 510, the code column
// wider when a text in it needs it), rows 18 high, codes bold, texts regular;
// shows what it holds, takes no input.
plat::StringGrid* FaultGrid(const TDiagnosisForm& form, const char* name, QWidget* parent);
// A sunken panel with a big value label ("---", the display font "Crystal"
// 32 pixels high, lime on black, centred) and its caption below.
struct ValuePanel {
    QFrame* Panel = nullptr;
    QLabel* Value = nullptr;
    QLabel* Caption = nullptr;
};
ValuePanel MakeValuePanel(const TDiagnosisForm& form, const char* valueName, const QString& caption,
                          QWidget* parent);
// Value panels two to a row, one for each caption; their labels, named
// Parametr1, Parametr2, ..., are handed back through labels.
QGridLayout* ValuePanels(const TDiagnosisForm& form, const std::vector<QString>& captions,
                         const std::vector<QLabel**>& labels, QWidget* parent);

// The fault page: under its header the fault grid StringGrid1 and a row of
// two buttons, Button1 and Button2.
struct FaultPage {
    QWidget* Inner = nullptr;
    QVBoxLayout* Column = nullptr;
    plat::StringGrid* Grid = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr;
};
FaultPage MakeFaultPage(const TDiagnosisForm& form, const QString& caption, const QString& button1,
                        const QString& button2);

// The actuator list (a drop-down list, first item selected, not reached by
// tabbing) with the buttons "&Включить" and "В&ыключить".
struct ActuatorControls {
    QComboBox* List = nullptr;
    QPushButton* On = nullptr;
    QPushButton* Off = nullptr;
    QWidget* Row = nullptr;   // the three side by side
};
ActuatorControls MakeActuatorControls(const std::vector<const char*>& items, const char* listName,
                                      const char* onName, const char* offName, QWidget* parent);

// The configuration editor ValueListEditor1: a row for each title, its value
// picked from the row's texts and "---" until the unit's configuration is
// loaded; grid texts in rows of the designed height, the title column 320
// designed where the editor has the room, never narrower than its titles.
struct ConfigRow {
    QString Title;
    QStringList Picks;
};
plat::ValueListEditor* ConfigEditor(const TDiagnosisForm& form, const std::vector<ConfigRow>& rows, int rowHeight,
                                    QWidget* parent);

// Where a window shows its value texts: Count rows of a grid's value column
// from FirstRow, from the entry FirstEntry on; or a label, from Entry.
struct ValueSlots {
    plat::StringGrid* Grid = nullptr;
    int FirstRow = 0, FirstEntry = 0, Count = 0;
};
struct LabelSlot {
    QLabel* Label = nullptr;
    int Entry = 0;
};
// Entries that texts does not hold show "".
void ShowValueSlots(const std::vector<std::string>& texts, const std::vector<ValueSlots>& grids,
                    const std::vector<LabelSlot>& labels = {});

// A caption that turns bold when its row is selected: as wide as its bold
// text at all times, so that the controls beside it keep their places.
void KeepBoldWidth(QLabel* caption);

// A push button named name.
QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent);

}  // namespace karvel
