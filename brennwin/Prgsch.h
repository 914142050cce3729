// Chip selection dialog TForm3: by class from the chip-type table or by maker from the catalogue.
#pragma once

#include <QDialog>
#include <QListWidget>
#include <optional>
#include <vector>

#include "brennwin/adapters.h"
#include "brennwin/engine.h"

class QLabel;

namespace brenn {

// The dialog's lists without widgets: class and maker starts, device names, the choice.
struct ChipSelection {
    std::vector<int> ClassCodes;    // class of each class-list position
    std::vector<int> ClassStart;    // first type index per position, plus the end
    std::vector<int> MakerStart;    // first entry per maker position, plus the end
    void Build(const TypeTable& types, const Catalogue& cat);
    std::vector<std::string> ClassDevices(const TypeTable& types, int classPos) const;
    std::vector<std::string> MakerDevices(const Catalogue& cat, int makerPos) const;
    // Working out the choice (device position d); an out-of-range position gives type -1.
    ChosenType ChoiceByClass(const TypeTable& types, int classPos, int d) const;
    ChosenType ChoiceByMaker(const Catalogue& cat, int makerPos, int d) const;
};

// A list of the dialog. Gaining the focus with no current item leaves it without one: only
// the user's pick (a click, the arrow keys) makes an item current.
class TChipList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

protected:
    void focusInEvent(QFocusEvent* e) override;
};

class TForm3 : public QDialog {
    Q_OBJECT
public:
    TForm3(BrennCore& core, const AdapterTable& adapters, QWidget* parent = nullptr);
    void FormCreate();
    void ListBox1Click();
    void ListBox3Click();
    void ListBox2Click();
    // What the dialog shows selected: the device highlighted in the device list; nothing when
    // no device is (the user unselected it with Ctrl+click or Ctrl+Space).
    std::optional<ChosenType> Choice() const;

    QListWidget* ListBox1 = nullptr;  // classes
    QListWidget* ListBox2 = nullptr;  // devices
    QListWidget* ListBox3 = nullptr;  // makers
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    ChipSelection Sel;

private:
    // Set while the lists are filled by the program, so that only the user's moves count.
    struct FillGuard {
        bool& flag;
        bool old;
        explicit FillGuard(bool& f) : flag(f), old(f) { flag = true; }
        ~FillGuard() { flag = old; }
    };
    bool filling_ = false;
    // The list that filled the device list and its position there: the choice is worked out
    // from what the device list shows, whatever the other lists' selection became.
    bool byMaker_ = false;
    int groupPos_ = -1;
    void FillDevices(bool byMaker, int pos);
    void AdapterSetV(int typeIndex);
    BrennCore& core_;
    const AdapterTable& adapters_;
};

// SetTypeClick: runs the dialog and applies the choice (nothing when no device is selected).
// `run` shows the dialog modally (tests replace it); returns true when a chip was applied.
bool SetTypeClick(BrennCore& core, TForm3& dlg, const std::function<bool(TForm3&)>& run = {});

}  // namespace brenn
