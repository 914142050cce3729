/*
 * Builds the widgets that the unit windows' pages are made of and fills their value cells.
 * Designed sizes go through the form's Scaled, and fonts come from GridFont or the display font
 * the form reports, so every builder needs a constructed TDiagnosisForm. Grids start from
 * TwoColumnGrid, take their column widths from their widest texts, and FitHeight then bounds their
 * height. ShowValueSlots later writes into the value column of such grids and into the panels'
 * labels. The builders return widgets parented to the given parent, except the fault page's inner
 * widget and the panels' grid layout, which the caller must place.
 */
#include "karvel/shell/unitparts.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "karvel/shell/unitwindow.h"
#include "platform/ui/painters.h"
#include "platform/ui/valuelist.h"
#include "platform/ui/widgets.h"

namespace karvel {

namespace {

// Shared font maker. The size is clamped to at least 1 point, so a scaled size of 0, or the -1
// that pointSize() reports for a font set in pixels, still gives a usable size.
QFont Arial(int points, bool bold) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(std::max(points, 1));
    f.setBold(bold);
    return f;
}

// The starting point of every two-column grid: read-only, one whole row selectable at a time, grid
// lines on and no horizontal scroll bar, so its columns must fit the width they are given.
plat::StringGrid* TwoColumnGrid(const char* name, int rows, QWidget* parent) {
    auto* g = new plat::StringGrid(2, rows, parent);
    g->setObjectName(name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setFrameShape(QFrame::NoFrame);
    g->setShowGrid(true);
    g->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g->setStyleSheet(QStringLiteral("QTableWidget { background: rgb(208,208,208); gridline-color: rgb(160,160,160); }"));
    return g;
}

// A grid as high as its rows where its page has the room; on a lower page
// it gives way down to four rows and scrolls the others into view.
void FitHeight(plat::StringGrid* g) {
    // Two pixels above the summed row heights; with 10 rows of 18 pixels, h comes to 182.
    int h = 2;
    for (int r = 0; r < g->RowCount(); ++r) h += g->rowHeight(r);
    g->setMaximumHeight(h);
    // The least height is four rows of the first row's height. With 18-pixel rows that is 2 + 72 =
    // 74, so a 182-pixel grid can shrink to 74 and scroll; a grid of fewer rows keeps its whole h.
    g->setMinimumHeight(std::min(h, 2 + 4 * g->rowHeight(0)));
    g->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

}  // namespace

QFont GridFont(const TDiagnosisForm& form, bool bold) {
    // Designed size 9 goes through the same ScaledSize as Scaled, so grid text follows the
    // window's other designed sizes.
    return Arial(plat::ScaledSize(9, form.DesignScale()), bold);
}

QLabel* HeaderStrip(const QString& caption, QWidget* parent) {
    auto* l = new QLabel(caption, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(128, 128, 128));
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    // Keeps the point size the label inherited and changes only the family and the weight. The
    // minimum height leaves 4 pixels beyond the bold line height.
    QFont f = Arial(l->font().pointSize(), true);
    l->setFont(f);
    l->setMinimumHeight(QFontMetrics(f).height() + 4);
    return l;
}

plat::StringGrid* ValueGrid(const TDiagnosisForm& form, const char* name, const std::vector<std::string>& titles,
                            int titleWidth, int valueWidth, int rowHeight, QWidget* parent) {
    plat::StringGrid* g = TwoColumnGrid(name, int(titles.size()), parent);
    // The painter draws the titles in the grid font.
    const QFontMetrics fm(GridFont(form));
    int need = 0;
    // need is the widest title plus 8 pixels. For example, a 150-pixel title gives 158, which wins
    // over a scaled titleWidth of 120.
    for (const auto& t : titles) need = std::max(need, fm.horizontalAdvance(QString::fromStdString(t)) + 8);
    g->SetColWidth(0, std::max(form.Scaled(titleWidth), need));
    g->SetColWidth(1, form.Scaled(valueWidth));
    g->SetDefaultRowHeight(form.Scaled(rowHeight));
    // Titles are drawn regular and values bold at designed size 9, the same font that was measured
    // above, so need matches what the painter draws.
    plat::InstallTextGridPainter(g, {9, false}, {9, true}, form.DesignScale());
    // The title column as designed where the grid has the room, never
    // narrower than its titles; the values take the rest of the width.
    plat::FitColumnsToTexts(g, GridFont(form), GridFont(form, true), true, need);
    FitHeight(g);
    // A grid taller than its page scrolls its rows: the bar takes its width
    // from the values, so the least width leaves room for it.
    g->setMinimumWidth(need + form.Scaled(valueWidth) + 2 + g->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, g));
    g->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return g;
}

plat::StringGrid* FaultGrid(const TDiagnosisForm& form, const char* name, QWidget* parent) {
    plat::StringGrid* g = TwoColumnGrid(name, 1, parent);
    g->SetColWidth(0, form.Scaled(70));
    g->SetColWidth(1, form.Scaled(510));
    g->SetDefaultRowHeight(form.Scaled(18));
    // The grid can be neither selected nor focused, so clicking it does not take the keyboard
    // focus away from where it was.
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    // The text column stretches to the grid's width; only the code column keeps the width set
    // above.
    g->horizontalHeader()->setStretchLastSection(true);
    plat::InstallTextGridPainter(g, {9, true}, {9, false}, form.DesignScale());
    // Every code whole, "Ошибок нет" too.
    plat::FitColumnsToTexts(g, plat::TextGridFont({9, true}, form.DesignScale()),
                            plat::TextGridFont({9, false}, form.DesignScale()));
    return g;
}

ValuePanel MakeValuePanel(const TDiagnosisForm& form, const char* valueName, const QString& caption,
                          QWidget* parent) {
    ValuePanel v;
    v.Panel = new QFrame(parent);
    v.Panel->setFrameShape(QFrame::Panel);
    v.Panel->setFrameShadow(QFrame::Sunken);
    auto* l = new QVBoxLayout(v.Panel);
    l->setContentsMargins(4, 4, 4, 4);
    v.Value = new QLabel(QStringLiteral("---"), v.Panel);
    v.Value->setObjectName(valueName);
    v.Value->setAlignment(Qt::AlignCenter);
    v.Value->setAutoFillBackground(true);
    QPalette p = v.Value->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, QColor(0, 255, 0));
    v.Value->setPalette(p);
    // Falls back to the generic Monospace family when the form reports no display font family.
    QFont crystal(form.DisplayFont().isEmpty() ? QStringLiteral("Monospace") : form.DisplayFont());
    // A pixel size rather than points, so the digits are 32 designed pixels high. The minimum
    // height adds 12 pixels around them.
    crystal.setPixelSize(form.Scaled(32));
    v.Value->setFont(crystal);
    v.Value->setMinimumHeight(form.Scaled(32) + 12);
    l->addWidget(v.Value);
    v.Caption = new QLabel(caption, v.Panel);
    v.Caption->setAlignment(Qt::AlignCenter);
    v.Caption->setWordWrap(true);
    // Its lines do not make the page as high as the captions would be at
    // every width: the page fits its tab and scrolls only what cannot fit.
    QSizePolicy policy = v.Caption->sizePolicy();
    policy.setHeightForWidth(false);
    v.Caption->setSizePolicy(policy);
    l->addWidget(v.Caption);
    return v;
}

void ShowValueSlots(const std::vector<std::string>& texts, const std::vector<ValueSlots>& grids,
                    const std::vector<LabelSlot>& labels) {
    // An entry that is negative or past the end gives an empty text. For example, with 5 texts, a
    // slot with FirstEntry 3 and Count 4 writes entries 3 and 4, then two empty cells.
    const auto text = [&texts](int entry) {
        return entry >= 0 && entry < int(texts.size()) ? QString::fromStdString(texts[size_t(entry)]) : QString();
    };
    for (const ValueSlots& s : grids)
        for (int i = 0; i < s.Count; ++i) s.Grid->SetCell(1, s.FirstRow + i, text(s.FirstEntry + i));
    for (const LabelSlot& l : labels) l.Label->setText(text(l.Entry));
}

plat::ValueListEditor* ConfigEditor(const TDiagnosisForm& form, const std::vector<ConfigRow>& rows, int rowHeight,
                                    QWidget* parent) {
    auto* e = new plat::ValueListEditor(parent);
    e->setObjectName("ValueListEditor1");
    const QFont font = GridFont(form);
    int titles = 0;
    for (const ConfigRow& r : rows) {
        e->AddRow(r.Title, r.Picks, QStringLiteral("---"));
        // The widest title plus 12 pixels, measured in the same grid font that SetLook gives the
        // editor below.
        titles = std::max(titles, QFontMetrics(font).horizontalAdvance(r.Title) + 12);
    }
    e->SetLook(font, form.Scaled(rowHeight));
    // The key column is at least 320 designed units, and wider when a title needs more; the
    // titles' own width is passed as well.
    e->SetKeyWidth(std::max(form.Scaled(320), titles), titles);
    // The height is fixed to exactly its rows plus 2 pixels, so the editor does not scroll, and an
    // empty row list gives a 2-pixel editor.
    e->setFixedHeight(int(rows.size()) * form.Scaled(rowHeight) + 2);
    return e;
}

QGridLayout* ValuePanels(const TDiagnosisForm& form, const std::vector<QString>& captions,
                         const std::vector<QLabel**>& labels, QWidget* parent) {
    // The layout is made without a parent and the caller adds it to its own layout; the panels
    // themselves are already parented to parent.
    auto* grid = new QGridLayout;
    for (size_t i = 0; i < captions.size(); ++i) {
        // Names count from 1: panel i is named Parametr(i+1).
        const std::string name = "Parametr" + std::to_string(i + 1);
        const ValuePanel v = MakeValuePanel(form, name.c_str(), captions[i], parent);
        // When labels is shorter than captions, the later panels' labels are not handed back;
        // extra entries in labels are left untouched.
        if (i < labels.size()) *labels[i] = v.Value;
        // Two panels per row: i = 3 lands in row 1, column 1.
        grid->addWidget(v.Panel, int(i) / 2, int(i) % 2);
    }
    return grid;
}

FaultPage MakeFaultPage(const TDiagnosisForm& form, const QString& caption, const QString& button1,
                        const QString& button2) {
    FaultPage f;
    // Inner has no parent. The caller hands it on, for example to AddTab, whose scroll area then
    // owns it.
    f.Inner = new QWidget;
    f.Column = new QVBoxLayout(f.Inner);
    f.Grid = FaultGrid(form, "StringGrid1", f.Inner);
    AddGroup(f.Column, caption, f.Grid);
    // Stretch factor 1 gives the grid the spare height, and the buttons keep their natural height
    // below it.
    f.Column->setStretchFactor(f.Grid, 1);
    auto* row = new QHBoxLayout;
    f.Button1 = NamedButton("Button1", button1, f.Inner);
    f.Button2 = NamedButton("Button2", button2, f.Inner);
    row->addWidget(f.Button1);
    row->addWidget(f.Button2);
    // The stretch after the buttons keeps them at the left.
    row->addStretch(1);
    f.Column->addLayout(row);
    return f;
}

void KeepBoldWidth(QLabel* caption) {
    const QFont plain = caption->font();
    QFont bold = plain;
    bold.setBold(true);
    caption->setFont(bold);
    // sizeHint is read while the bold font is set, then the plain font is restored. The width goes
    // stale if the caption's text changes later, so this must run once the text is final.
    const int width = caption->sizeHint().width();
    caption->setFont(plain);
    caption->setMinimumWidth(width);
}

QPushButton* NamedButton(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

ActuatorControls MakeActuatorControls(const std::vector<const char*>& items, const char* listName,
                                      const char* onName, const char* offName, QWidget* parent) {
    ActuatorControls a;
    a.Row = new QWidget(parent);
    auto* h = new QHBoxLayout(a.Row);
    h->setContentsMargins(0, 0, 0, 0);
    a.List = new QComboBox(a.Row);
    a.List->setObjectName(listName);
    for (const char* item : items) a.List->addItem(QString::fromUtf8(item));
    a.List->setCurrentIndex(0);
    a.List->setFocusPolicy(Qt::ClickFocus);
    // Stretch 1 lets the list take the row's spare width while the buttons keep their natural
    // width.
    h->addWidget(a.List, 1);
    a.On = NamedButton(onName, QStringLiteral("&Включить"), a.Row);
    a.Off = NamedButton(offName, QStringLiteral("В&ыключить"), a.Row);
    h->addWidget(a.On);
    h->addWidget(a.Off);
    return a;
}

}  // namespace karvel
