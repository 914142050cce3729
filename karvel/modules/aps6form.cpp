/*
 * Builds the immobilizer windows. TImmoForm holds what both share: an identification grid sized so
 * that every title and value is read whole, helpers that build framed sections, list grids and
 * command boxes, and the key handling. ShowAnswer routes each decoder change to the identification
 * rows, to the list grid registered under its number with AddList, and to the state label.
 * ResetDisplays runs when searching starts and again in EndHook. TAPS6 adds grids for stored and
 * current faults and status flags, plus a state box. Its buttons write their commands into
 * Controls, which the APS6_Thread reads.
 */
#include "karvel/modules/aps6form.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "karvel/shell/unitparts.h"
#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"

namespace karvel {

TAPS6* APS6 = nullptr;

namespace {

// Converts the UTF-8 item texts of the command tables.
QString U(const char* s) {
    return QString::fromUtf8(s);
}

UnitFormSetup ImmoFormSetup() {
    UnitFormSetup f;
    // The widths of the status bar's three panels.
    f.StatusWidths = {200, 200, 50};
    return f;
}

void StyleGrid(plat::StringGrid* g) {
    // The grids are read-only, unselectable and borderless on a grey background. The last column
    // stretches to fill the width.
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setShowGrid(false);
    g->setFrameShape(QFrame::NoFrame);
    g->setStyleSheet("QTableWidget { background: rgb(208,208,208); }");
    g->horizontalHeader()->setStretchLastSection(true);
}

// The widest text an identification row shows in fm: a key type, or its hex
// run or decimal number in the widest digits of the font.
int WidestIdentText(const QFontMetrics& fm, const ImmoIdentRow& row) {
    // Takes the widest glyph of the set times count, so any mix of these digits fits.
    const auto digits = [&fm](const QString& set, int count) {
        int widest = 0;
        for (const QChar c : set) widest = std::max(widest, fm.horizontalAdvance(c));
        return count * widest;
    };
    switch (row.Form) {
    // Two hex digits per byte. For example, a row with Count 4 needs eight times the widest of the
    // sixteen hex glyphs.
    case ImmoForm::Hex: return digits(QStringLiteral("0123456789ABCDEF"), 2 * row.Count);
    // A decimal value is sized for three digits.
    case ImmoForm::Decimal: return digits(QStringLiteral("0123456789"), 3);
    case ImmoForm::KeyType: break;
    }
    // A key-type row is as wide as the widest of KeyTypeTexts.
    int widest = 0;
    for (const std::string& t : KeyTypeTexts()) widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(t)));
    return widest;
}

}  // namespace

// ---- what both windows have ------------------------------------------------------------------

TImmoForm::TImmoForm(const QString& caption, DiagnosisSetup setup, std::vector<std::string> identTitles,
                     const std::vector<ImmoIdentRow>& identRows, QWidget* parent)
    : TDiagnosisForm(caption, std::move(setup), ImmoFormSetup(), parent), identTitles_(std::move(identTitles)) {
    // One row per title. This gives 10 rows for АПС6 and 16 for АПС6.1.
    const int rows = int(identTitles_.size());
    StringGrid1 = new plat::StringGrid(2, rows);
    StringGrid1->setObjectName("StringGrid1");
    StyleGrid(StringGrid1);
    // The titles are read whole at any scale.
    const QFontMetrics titles(GridFont(*this));
    int widest = 0;
    for (const std::string& t : identTitles_) widest = std::max(widest, titles.horizontalAdvance(QString::fromStdString(t)));
    // At least the designed 304, or the widest title in the grid font plus 12 of padding.
    StringGrid1->SetColWidth(0, std::max(Scaled(304), widest + 12));
    // So are the values: the widest text a row can show.
    const QFontMetrics values(plat::TextGridFont({9, false}, DesignScale()));
    int valueWidth = Scaled(80);
    // Starts at the designed 80 and grows to the widest value any row can show, plus 12.
    for (const ImmoIdentRow& r : identRows) valueWidth = std::max(valueWidth, WidestIdentText(values, r) + 12);
    StringGrid1->SetColWidth(1, std::max(Scaled(100), valueWidth));
    StringGrid1->SetDefaultRowHeight(Scaled(18));
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The height fits every row exactly (18 each plus 2 for the edge), and both scroll bars are
    // off, so the grid never scrolls.
    StringGrid1->setFixedHeight(rows * Scaled(18) + 2);
    // Column 0 plus the computed value width. This can be less than column 1, which is at least
    // Scaled(100).
    StringGrid1->setMinimumWidth(StringGrid1->columnWidth(0) + valueWidth);
    // Disabled, so the grid takes no input.
    StringGrid1->setEnabled(false);
    plat::InstallTextGridPainter(StringGrid1, {9, false}, {9, false}, DesignScale());
}

QWidget* TImmoForm::Section(const QString& title, QWidget* content, const char* frameName, const char* headerName) {
    auto* frame = new QFrame;
    frame->setObjectName(frameName);
    // The outline only: its colour is not passed on to the contents.
    frame->setStyleSheet(QStringLiteral("#%1 { border: 2px solid rgb(150,150,150); }").arg(QLatin1String(frameName)));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    QLabel* header = Heading(title, frame);
    header->setObjectName(headerName);
    header->setMinimumHeight(Scaled(17));
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    v->addWidget(header);
    // The content gets all the stretch; the header keeps its fixed height.
    v->addWidget(content, 1);
    return frame;
}

QGridLayout* TImmoForm::PageGrid(QWidget* inner, int spacing) {
    auto* grid = new QGridLayout(inner);
    grid->setContentsMargins(Scaled(8), Scaled(8), Scaled(8), Scaled(8));
    grid->setHorizontalSpacing(Scaled(10));
    grid->setVerticalSpacing(Scaled(spacing));
    // The stretch factors keep the designed 407 to 558 split of the width as the page resizes.
    grid->setColumnStretch(0, 407);
    grid->setColumnStretch(1, 558);
    return grid;
}

plat::StringGrid* TImmoForm::ListGridOf(const char* name, int col0, int rows, int height, bool boldCodes) {
    auto* g = new plat::StringGrid(2, rows);
    g->setObjectName(name);
    StyleGrid(g);
    // The code column holds "Нет ошибок" and the block labels whole.
    const QFontMetrics codes(GridFont(*this, boldCodes));
    // A designed col0 over 10 widens the code column to fit "Нет ошибок" plus 8. A small col0 such
    // as 2, used for the flag list, stays that narrow.
    const int codeWidth = col0 > 10 ? codes.horizontalAdvance(QStringLiteral("Нет ошибок")) + 8 : 0;
    g->SetColWidth(0, std::max(Scaled(col0), codeWidth));
    g->SetDefaultRowHeight(Scaled(18));
    g->setMinimumHeight(Scaled(height));
    // The texts have the rest of the grid's width: a long one is drawn a
    // little smaller where the page is narrow, not scrolled out of sight.
    QHeaderView* columns = g->horizontalHeader();
    columns->setMinimumSectionSize(0);
    // Column 1 starts at width 0 and takes the rest through the last-section stretch set in
    // StyleGrid.
    columns->resizeSection(1, 0);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // kListMinScale lets a long text shrink to 0.85 of its size.
    plat::InstallTextGridPainter(g, {9, boldCodes}, {9, false}, DesignScale(), kListMinScale);
    return g;
}

QComboBox* TImmoForm::CommandBox(const char* name, const std::vector<const char*>& items) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    for (const char* item : items) box->addItem(U(item));
    // A new box opens on its first item, the one the resets return to.
    box->setCurrentIndex(0);
    box->setMinimumWidth(Scaled(241));
    return box;
}

QPushButton* TImmoForm::Button(const char* name, const QString& text) {
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    // Buttons take focus only by Tab, so a click leaves the focus where it was.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

std::vector<std::string> TImmoForm::IdentTitles(const std::vector<std::string>& moreKeys) {
    // Eight fixed rows, then moreKeys in their order, then the maker's data and the serial number
    // last. For example, АПС6 passes none and gets 10 titles.
    std::vector<std::string> titles = {
        " Идентификатор кода иммобилайзера в EEPROM",
        " Тип ключа",
        " Метка ключа",
        " Идентификатор рабочего ключа",
        " Количество обученных ключей",
        " Идентификатор обученного красного ключа",
        " Идентификатор обученного черного ключа 1",
        " Идентификатор обученного черного ключа 2",
    };
    titles.insert(titles.end(), moreKeys.begin(), moreKeys.end());
    titles.push_back(" Идентификационные данные завода-изготовителя");
    titles.push_back(" Серийный номер изделия");
    return titles;
}

void TImmoForm::ShowImmoList(plat::StringGrid* grid, const ImmoList& list) {
    grid->ClearCells();
    // A grid of 3 rows given a list of 1 keeps its 3 rows. Row 0 is written and rows 1 and 2 stay
    // empty.
    grid->SetRowCount(std::max(grid->RowCount(), int(list.size())));
    for (int r = 0; r < int(list.size()); ++r) {
        grid->SetCell(0, r, QString::fromStdString(list[size_t(r)].Code));
        grid->SetCell(1, r, QString::fromStdString(list[size_t(r)].Text));
    }
}

void TImmoForm::ShowAnswer(const ImmoChange& change) {
    // Only the rows named in the change are written. Other identification rows keep their values.
    for (const auto& [row, text] : change.Ident) StringGrid1->SetCell(1, row, QString::fromStdString(text));
    // Each list is matched by number against every AddList entry, so a number registered twice
    // fills both grids. A number registered nowhere is ignored.
    for (const auto& [n, list] : change.Lists)
        for (const auto& [m, grid] : lists_)
            if (m == n) ShowImmoList(grid, list);
    // The state text is dropped when the window has no StateLabel, as in АПС6.1.
    if (change.State && StateLabel) StateLabel->setText(QString::fromStdString(*change.State));
}

void TImmoForm::ResetDisplays() {
    for (int r = 0; r < StringGrid1->RowCount(); ++r) StringGrid1->SetCell(1, r, QStringLiteral("---"));
    for (const auto& [n, grid] : lists_) ClearGrid(grid);
    for (QComboBox* box : Combos) box->setCurrentIndex(0);
}

void TImmoForm::ShowSearching() {
    // The displays are reset before the base class shows its searching state.
    ResetDisplays();
    TDiagnosisForm::ShowSearching();
}

void TImmoForm::FormShow() {
    TDiagnosisForm::FormShow();
    // Pending commands are cleared each time the window is shown, and the titles are written
    // again.
    ResetCommands();
    ShowTitleRows(StringGrid1, identTitles_);
    for (int p = 0; p < 3; ++p) StatusBar1->SetText(p, QString());
}

void TImmoForm::FormClose() {
    TDiagnosisForm::FormClose();
    // Only panel 2 is emptied on close; panels 0 and 1 keep their texts.
    StatusBar1->SetText(2, QString());
    for (QComboBox* box : Combos) box->setCurrentIndex(0);
}

bool TImmoForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier,
               alt = modifiers & Qt::AltModifier;
    // Alt alone: scrolling, Alt+S, Alt+F4 left to the system.
    if (alt && !ctrl && !shift) return TDiagnosisForm::FormKeyDown(key, modifiers);
    // Any other combination with Shift, Ctrl or Alt is swallowed.
    if (shift || ctrl || alt) return true;
    auto dropDown = [](QComboBox* box) {
        // A null box, such as KeyF6 in АПС6.1, makes F6 do nothing.
        if (!box) return;
        box->setFocus();
        box->showPopup();
    };
    switch (key) {
    case Qt::Key_F5: dropDown(ComboBox1); break;
    case Qt::Key_F6: dropDown(KeyF6); break;
    case Qt::Key_S: if (KeyS) PressButton(KeyS); break;
    case Qt::Key_D: PressButton(Button3); break;
    // All other unmodified keys go to DiagnosisKey. The handler returns true in every case, so the
    // key never reaches another handler.
    default: DiagnosisKey(key, modifiers); break;
    }
    return true;
}

void TImmoForm::FormKeyUp(int key, Qt::KeyboardModifiers) {
    // D always releases, but S only when the window has a KeyS.
    if (key == Qt::Key_D || (key == Qt::Key_S && KeyS)) ReleasePressed(ComboBox1);
}

// ---- АПС6 ----------------------------------------------------------------------------------------

TAPS6::TAPS6(QWidget* parent)
    : TImmoForm(QStringLiteral(" Диагностика АПС6"), APS6Setup(), IdentTitles({}), APS6IdentRows(), parent) {
    setObjectName("APS6");
    // Designed heights 154, 126 and 88. The flag list has a 2-wide code column in plain type.
    StringGrid2 = ListGridOf("StringGrid2", 70, 1, 154, true);
    StringGrid3 = ListGridOf("StringGrid3", 70, 1, 126, true);
    StringGrid4 = ListGridOf("StringGrid4", 2, 1, 88, false);
    AddList(kAPS6StoredFaults, StringGrid2);
    AddList(kAPS6CurrentFaults, StringGrid3);
    AddList(kAPS6StatusFlags, StringGrid4);

    // The state of one input or output.
    ComboBox2 = CommandBox("ComboBox2", ItemsOf(APS6States()));
    // Shows the state text of the input or output chosen in ComboBox2. It is bold and starts at
    // "---".
    Label1 = new QLabel(QStringLiteral("---"));
    Label1->setObjectName("Label1");
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setMinimumWidth(Scaled(121));
    auto* state = new QWidget;
    auto* sl = new QHBoxLayout(state);
    sl->addWidget(ComboBox2);
    sl->addSpacing(Scaled(15));
    sl->addWidget(Label1, 1);

    // The actuators and clearing the faults.
    ComboBox1 = CommandBox("ComboBox1", ItemsOf(APS6Actuators()));
    Button2 = Button("Button2", QStringLiteral("Выключить"));
    Button3 = Button("Button3", QStringLiteral("Включить"));
    Button1 = Button("Button1", QStringLiteral("Сброс ошибок"));
    auto* control = new QWidget;
    auto* cl = new QHBoxLayout(control);
    cl->addWidget(ComboBox1);
    cl->addWidget(Button2);
    cl->addWidget(Button3);
    cl->addStretch(1);
    cl->addWidget(Button1);

    auto* inner = new QWidget;
    QGridLayout* grid = PageGrid(inner, 7);
    grid->addWidget(Section(QStringLiteral(" Параметры"), StringGrid1, "Shape1", "StaticText1"), 0, 0);
    grid->addWidget(Section(QStringLiteral(" Текущее состояние иммобилайзера"), StringGrid4, "Shape5", "StaticText5"), 1, 0);
    grid->addWidget(Section(QStringLiteral(" Состояние ИМ"), state, "Shape4", "StaticText4"), 2, 0);
    grid->addWidget(Section(QStringLiteral(" Накопленные ошибки"), StringGrid2, "Shape2", "StaticText2"), 0, 1);
    grid->addWidget(Section(QStringLiteral(" Текущие ошибки"), StringGrid3, "Shape6", "StaticText6"), 1, 1);
    grid->addWidget(Section(QStringLiteral(" Управление ИМ"), control, "Shape3", "StaticText3"), 2, 1);
    grid->setRowStretch(1, 1);
    AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox1");

    // With these three set, the window has a state label and S and F6 keys. Both boxes are put
    // back on item 0 by the resets.
    StateLabel = Label1;
    KeyS = Button2;
    KeyF6 = ComboBox2;
    Combos = {ComboBox1, ComboBox2};
    Controls.Show = [this](const ImmoChange& c) { ShowAnswer(c); };
    connect(ComboBox2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { Controls.StateItem = index; });
    // On and off take the same actuator index plus one, written into separate fields.
    connect(Button3, &QPushButton::clicked, this, [this] {
        if (ComboBox1->currentIndex() >= 0)
            Controls.Commands.Set(&APS6Commands::SwitchOnCommand, ComboBox1->currentIndex() + 1);
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        if (ComboBox1->currentIndex() >= 0)
            Controls.Commands.Set(&APS6Commands::SwitchOffCommand, ComboBox1->currentIndex() + 1);
    });
    // Fault clearing is a SwitchOnCommand with the kAPS6ClearFaults value, not a separate field.
    connect(Button1, &QPushButton::clicked, this,
            [this] { Controls.Commands.Set(&APS6Commands::SwitchOnCommand, kAPS6ClearFaults); });
}

TExchangeThread* TAPS6::MakeExchangeThread(DiagnosisSession& session) {
    return new APS6_Thread(session, Controls);
}

// The flag list is not a fault grid and keeps its rows.
void TAPS6::ClearFaultGrids() {
    ClearGrid(StringGrid2);
    ClearGrid(StringGrid3);
}

}  // namespace karvel
