/*
 * Builds the chip-choice dialog. ChipSelection splits the type table's memory types into runs of
 * equal Class, and the catalogue into runs of equal Maker, and records where each run starts, with
 * one end marker after the last run. TForm3 shows the classes and the makers in two lists and
 * fills the device list from whichever of them was picked last. It shows the adapter names for the
 * selected device and turns that selection into a ChosenType. The filling_ flag is held during
 * every refill the code makes itself, so the lists' change signals do not run the handlers again.
 * SetTypeClick runs the dialog and applies its choice to the core only when it is accepted.
 */
#include "brennwin/Prgsch.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace brenn {

// Class runs stop at the first invalid type, but the end marker is always MemoryTypeCount + 1. For
// example, classes 2, 2, 5 on types 1..3 give ClassCodes {2, 5} and ClassStart {1, 3, 4}. Maker
// runs assume the entries are grouped by maker: a maker split over two places gets two runs.
void ChipSelection::Build(const TypeTable& types, const Catalogue& cat)
{
    ClassCodes.clear();
    ClassStart.clear();
    MakerStart.clear();
    int prev = -1;
    for (int k = 1; k <= types.MemoryTypeCount && types.Valid(k); ++k) {
        const int c = types.At(k).Class;
        if (c != prev) {
            ClassCodes.push_back(c);
            ClassStart.push_back(k);
            prev = c;
        }
    }
    ClassStart.push_back(types.MemoryTypeCount + 1);
    int m = 0;
    for (int e = 1; e <= cat.EntryCount(); ++e) {
        if (cat.Entry(e).Maker != m) {
            m = cat.Entry(e).Maker;
            MakerStart.push_back(e);
        }
    }
    MakerStart.push_back(cat.EntryCount() + 1);
}

// p is a row of the class list. A row out of range gives an empty list, and invalid types inside
// the run are skipped.
std::vector<std::string> ChipSelection::ClassDevices(const TypeTable& types, int p) const
{
    std::vector<std::string> out;
    if (p < 0 || p + 1 >= static_cast<int>(ClassStart.size())) return out;
    for (int k = ClassStart[static_cast<std::size_t>(p)]; k < ClassStart[static_cast<std::size_t>(p) + 1]; ++k)
        if (types.Valid(k)) out.push_back(types.At(k).Name);
    return out;
}

std::vector<std::string> ChipSelection::MakerDevices(const Catalogue& cat, int p) const
{
    std::vector<std::string> out;
    if (p < 0 || p + 1 >= static_cast<int>(MakerStart.size())) return out;
    for (int e = MakerStart[static_cast<std::size_t>(p)]; e < MakerStart[static_cast<std::size_t>(p) + 1]; ++e)
        out.push_back(cat.Entry(e).ChipName);
    return out;
}

// d is the row in the device list, counted from the run's first type. Out-of-range or invalid
// picks return a default ChosenType, and the name keeps at most 12 characters.
ChosenType ChipSelection::ChoiceByClass(const TypeTable& types, int p, int d) const
{
    ChosenType c;
    if (p < 0 || p + 1 >= static_cast<int>(ClassStart.size())) return c;
    const int t = ClassStart[static_cast<std::size_t>(p)] + d;
    if (d < 0 || t >= ClassStart[static_cast<std::size_t>(p) + 1] || !types.Valid(t)) return c;
    c.TypeIndex = t;
    c.Name = types.At(t).Name.substr(0, 12);
    return c;
}

ChosenType ChipSelection::ChoiceByMaker(const Catalogue& cat, int p, int d) const
{
    ChosenType c;
    // Catalogue mode is set even when the pick fails.
    c.CatalogueMode = 1;
    if (p < 0 || p + 1 >= static_cast<int>(MakerStart.size())) return c;
    const int e = MakerStart[static_cast<std::size_t>(p)] + d;
    if (d < 0 || e >= MakerStart[static_cast<std::size_t>(p) + 1] || !cat.ValidEntry(e)) return c;
    c.Entry = e;
    c.TypeIndex = cat.Entry(e).TypeIndex;
    c.Name = cat.Entry(e).ChipName;
    return c;
}

// With no current row, the base view would make its first item current on focus. Signals are
// blocked during that step and the current index is cleared afterwards, so TForm3's
// currentRowChanged handlers never treat focus as a choice.
void TChipList::focusInEvent(QFocusEvent* e)
{
    if (currentRow() >= 0) {
        QListWidget::focusInEvent(e);
        return;
    }
    // The view makes its first item current on focus; that is no pick of the user's.
    const QSignalBlocker quiet(this);
    QListWidget::focusInEvent(e);
    if (currentRow() >= 0) selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

TForm3::TForm3(BrennCore& core, const AdapterTable& adapters, QWidget* parent)
    : QDialog(parent), core_(core), adapters_(adapters)
{
    auto* grid = new QGridLayout(this);
    auto* g1 = new QGroupBox(this);
    auto* g2 = new QGroupBox(this);
    auto* g3 = new QGroupBox(this);
    auto* g4 = new QGroupBox(QString::fromUtf8("Адаптеры"), this);
    ListBox1 = new TChipList(g1);
    ListBox2 = new TChipList(g2);
    ListBox3 = new TChipList(g3);
    for (auto [g, l] : {std::pair{g1, ListBox1}, {g2, ListBox2}, {g3, ListBox3}}) {
        auto* v = new QVBoxLayout(g);
        v->addWidget(l);
    }
    auto* v4 = new QVBoxLayout(g4);
    Label5 = new QLabel(g4);
    Label6 = new QLabel(g4);
    Label7 = new QLabel(g4);
    v4->addWidget(Label5);
    v4->addWidget(Label6);
    v4->addWidget(Label7);
    grid->addWidget(g1, 0, 0);
    // The device and maker boxes span two rows; the class box sits above the adapter labels.
    grid->addWidget(g2, 0, 1, 2, 1);
    grid->addWidget(g3, 0, 2, 2, 1);
    grid->addWidget(g4, 1, 0);
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton(QString::fromUtf8(core.st.Language == 1 ? "Cancel" : "Отмена"), this);
    grid->addWidget(ok, 2, 1);
    grid->addWidget(cancel, 2, 2);
    const bool en = core.st.Language == 1;
    setWindowTitle(QString::fromUtf8(en ? "Select chip" : "Выбор микросхемы"));
    g1->setTitle(QString::fromUtf8(en ? "Device types" : "Тип"));
    g2->setTitle(QString::fromUtf8(en ? "Devices" : "Наименование"));
    g3->setTitle(QString::fromUtf8(en ? "Manufacturers" : "Производитель"));
    resize(640, 420);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    connect(ListBox3, &QListWidget::itemClicked, this, [this] { ListBox3Click(); });
    connect(ListBox2, &QListWidget::itemClicked, this, [this] { ListBox2Click(); });
    // A class or maker chosen with the keys refills the device list as a click does. The
    // adapters follow the device shown selected, however it came to be (click, keys,
    // Ctrl+click or Ctrl+Space unselecting it): what OK applies is what the lists show. The
    // lists' own changes (filling, focus) are not the user's choice.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this](int row) {
        // A negative row means the list lost its current item, which is no pick.
        if (!filling_ && row >= 0) ListBox1Click();
    });
    connect(ListBox3, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!filling_ && row >= 0) ListBox3Click();
    });
    connect(ListBox2, &QListWidget::itemSelectionChanged, this, [this] {
        if (!filling_) ListBox2Click();
    });
    // A double-click on a device accepts the dialog just as OK does.
    connect(ListBox2, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Filling comes last, after every connection exists, and runs under the fill guard.
    FormCreate();
}

// Restores the previous choice. In catalogue mode the maker row is found by scanning the run
// starts, and the device row is CatalogueRow minus that run's start. Otherwise the class row is
// the run containing CurrentType (row 0 if none), and a non-memory type selects the first device.
void TForm3::FormCreate()
{
    const FillGuard guard(filling_);
    Sel.Build(core_.types, core_.catalogue);
    ListBox1->clear();
    for (int c : Sel.ClassCodes) ListBox1->addItem(QString::fromStdString(std::string(DeviceClassCaption(c))));
    ListBox3->clear();
    for (int p = 0; p + 1 < static_cast<int>(Sel.MakerStart.size()); ++p)
        ListBox3->addItem(QString::fromStdString(core_.catalogue.MakerName(core_.catalogue.Entry(Sel.MakerStart[static_cast<std::size_t>(p)]).Maker)));
    const ProgrammerState& st = core_.st;
    if (st.CatalogueMode == 1 && core_.catalogue.ValidEntry(st.CatalogueRow)) {
        const int maker = core_.catalogue.Entry(st.CatalogueRow).Maker;
        int pos = 0;
        while (pos + 1 < static_cast<int>(Sel.MakerStart.size()) &&
               core_.catalogue.Entry(Sel.MakerStart[static_cast<std::size_t>(pos)]).Maker != maker)
            ++pos;
        ListBox3->setCurrentRow(pos);
        ListBox1->setCurrentRow(-1);
        FillDevices(true, pos);
        ListBox2->setCurrentRow(st.CatalogueRow - Sel.MakerStart[static_cast<std::size_t>(pos)]);
    } else {
        int pos = 0;
        for (int p = 0; p + 1 < static_cast<int>(Sel.ClassStart.size()); ++p)
            if (st.CurrentType >= Sel.ClassStart[static_cast<std::size_t>(p)] && st.CurrentType < Sel.ClassStart[static_cast<std::size_t>(p) + 1]) pos = p;
        const bool memory = st.CurrentType >= 1 && st.CurrentType <= core_.types.MemoryTypeCount;
        ListBox1->setCurrentRow(pos);
        ListBox3->setCurrentRow(-1);
        ListBox3->clearSelection();
        FillDevices(false, pos);
        ListBox2->setCurrentRow(memory ? st.CurrentType - Sel.ClassStart[static_cast<std::size_t>(pos)] : 0);
    }
    // The adapters shown at open follow CurrentType, whatever row the device list ended on.
    AdapterSetV(st.CurrentType);
}

// Records the grouping and its row; Choice reads both later to map a device row back to a type or
// catalogue entry.
void TForm3::FillDevices(bool byMaker, int pos)
{
    byMaker_ = byMaker;
    groupPos_ = pos;
    ListBox2->clear();
    for (const auto& n : byMaker ? Sel.MakerDevices(core_.catalogue, pos) : Sel.ClassDevices(core_.types, pos))
        ListBox2->addItem(QString::fromStdString(n));
}

void TForm3::ListBox1Click()
{
    // A class unselected (Ctrl+click) leaves the device list as it is.
    if (ListBox1->selectedItems().isEmpty()) return;
    // Clearing the maker list keeps only one grouping active, and the guard stops the refill and
    // the row changes below from running the handlers again.
    const FillGuard guard(filling_);
    ListBox3->setCurrentRow(-1);
    ListBox3->clearSelection();
    FillDevices(false, ListBox1->currentRow());
    ListBox2->setCurrentRow(0);
}

void TForm3::ListBox3Click()
{
    if (ListBox3->selectedItems().isEmpty()) return;
    const FillGuard guard(filling_);
    ListBox1->setCurrentRow(-1);
    ListBox1->clearSelection();
    FillDevices(true, ListBox3->currentRow());
    ListBox2->setCurrentRow(0);
}

// With no device selected, -1 is passed; an index the table does not accept leaves the three
// labels empty.
void TForm3::ListBox2Click()
{
    const std::optional<ChosenType> c = Choice();
    AdapterSetV(c ? c->TypeIndex : -1);
}

std::optional<ChosenType> TForm3::Choice() const
{
    const QList<QListWidgetItem*> sel = ListBox2->selectedItems();
    if (sel.isEmpty()) return std::nullopt;
    const int d = ListBox2->row(sel.front());
    return byMaker_ ? Sel.ChoiceByMaker(core_.catalogue, groupPos_, d) : Sel.ChoiceByClass(core_.types, groupPos_, d);
}

// Starts from three empty names, so an invalid type blanks all three labels. The result of
// FirstThree is read at indexes 0 to 2.
void TForm3::AdapterSetV(int typeIndex)
{
    std::vector<std::string> n(3);
    if (core_.types.Valid(typeIndex)) n = adapters_.FirstThree(core_.types.At(typeIndex).AdapterCode);
    Label5->setText(QString::fromStdString(n[0]));
    Label6->setText(QString::fromStdString(n[1]));
    Label7->setText(QString::fromStdString(n[2]));
}

// The message line is cleared first. run, when given, replaces exec and reports acceptance itself.
// The result is false on cancel, on no selected device, or when ApplyChoice refuses the choice.
bool SetTypeClick(BrennCore& core, TForm3& dlg, const std::function<bool(TForm3&)>& run)
{
    core.ShowMessageS("");
    const bool ok = run ? run(dlg) : dlg.exec() == QDialog::Accepted;
    if (!ok) return false;
    const std::optional<ChosenType> c = dlg.Choice();
    return c && core.ApplyChoice(*c);
}

}  // namespace brenn
