// The windows of the immobilizers: TImmoForm, what both have, and the АПС6
// window TAPS6 (the АПС6.1 window is in aps61form.h).
//
// One page "Параметры": the identification grid, lists filled from status
// bits, a combo box of commands with its buttons; a status bar of three
// panels. Keys: F1 start, Esc stop, Alt+S save the log, Alt+arrows scroll,
// F5 opens the command box, D holds "Включить" down (released with the key,
// the focus back in the command box); every other key of the window is
// swallowed, Alt+F4 excepted. TAPS6 adds F6 (the state box) and S
// ("Выключить").
#pragma once

#include <string>
#include <vector>

#include "karvel/modules/AnswerAPS6.h"
#include "karvel/modules/EAPS6Thread.h"
#include "karvel/shell/unitwindow.h"

class QAbstractButton;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace karvel {

// The items of a command box: the Item of each row of a table.
template <class Row>
std::vector<const char*> ItemsOf(const std::vector<Row>& rows) {
    std::vector<const char*> items;
    for (const Row& r : rows) items.push_back(r.Item);
    return items;
}

class TImmoForm : public TDiagnosisForm {
    Q_OBJECT
public:
    // The least part of its size that a list's painter draws a long text with.
    static constexpr double kListMinScale = 0.85;

    // identTitles: the titles of the identification rows; identRows: what
    // the decoder writes into them (column 1 is as wide as their widest).
    TImmoForm(const QString& caption, DiagnosisSetup setup, std::vector<std::string> identTitles,
              const std::vector<ImmoIdentRow>& identRows, QWidget* parent = nullptr);

    // Identification values.
    plat::StringGrid* StringGrid1 = nullptr;
    // The commands and "Включить"; "Сброс ошибок".
    QComboBox* ComboBox1 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button1 = nullptr;

    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    void FormKeyUp(int key, Qt::KeyboardModifiers modifiers) override;

    // The decoder's display step: identification rows, lists, state text.
    void ShowAnswer(const ImmoChange& change);

    // A list's new contents: the cells emptied, the rows written; the grid
    // grows to the rows of the list and never shrinks here.
    static void ShowImmoList(plat::StringGrid* grid, const ImmoList& list);

    // The resets of the displays when a diagnosis starts searching and when
    // it ends: "---" in the identification rows, every list emptied to one
    // row, the combo boxes on their first item.
    void ShowSearching() override;
    void ResetDisplays();

protected:
    // The list that answers fill into grid n (StringGridN).
    void AddList(int n, plat::StringGrid* grid) { lists_.emplace_back(n, grid); }
    // The titles of the identification rows: the immobilizer and its keys,
    // further keys, the maker's data and the serial number.
    static std::vector<std::string> IdentTitles(const std::vector<std::string>& moreKeys);
    // The window's commands back to nothing pending.
    virtual void ResetCommands() = 0;
    void StartResets() override { ResetCommands(); }
    void FormShow() override;
    void FormClose() override;
    void EndHook() override { ResetDisplays(); }

    // Building: a grey frame with a header strip over its contents.
    QWidget* Section(const QString& title, QWidget* content, const char* frameName, const char* headerName);
    // The page's grid of sections: two columns that share the width as the
    // designed ones (407 and 558), rows spacing apart.
    QGridLayout* PageGrid(QWidget* inner, int spacing);
    // A text grid of two columns: the codes in the designed width col0, the
    // texts in the rest; the designed height.
    plat::StringGrid* ListGridOf(const char* name, int col0, int rows, int height, bool boldCodes);
    QComboBox* CommandBox(const char* name, const std::vector<const char*>& items);
    static QPushButton* Button(const char* name, const QString& text);

    // Extra keys: S presses this button, F6 opens this combo box (none: swallowed).
    QAbstractButton* KeyS = nullptr;
    QComboBox* KeyF6 = nullptr;
    // Combo boxes put back on item 0 by the resets.
    std::vector<QComboBox*> Combos;
    // The state label (none: no state answers).
    QLabel* StateLabel = nullptr;

private:
    std::vector<std::string> identTitles_;
    std::vector<std::pair<int, plat::StringGrid*>> lists_;
};

class TAPS6 : public TImmoForm {
    Q_OBJECT
public:
    explicit TAPS6(QWidget* parent = nullptr);

    // Stored faults, current faults, status flags.
    plat::StringGrid *StringGrid2 = nullptr, *StringGrid3 = nullptr, *StringGrid4 = nullptr;
    // The state of one input or output: its box and its text.
    QComboBox* ComboBox2 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button2 = nullptr;   // "Выключить"

    // What the exchange thread reads: the commands and the chosen state.
    APS6Controls Controls;

    void ClearFaultGrids() override;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void ResetCommands() override { Controls.Commands.Reset(); }
};

extern TAPS6* APS6;

}  // namespace karvel
