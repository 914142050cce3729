/*
 * Shows the sample log as a read-only grid in a window that stays on top. SampleTableModel reads
 * the log by reference and keeps only rows_, the number of samples it has announced to the view.
 * Follow must run before the view sees new samples, and FormShow calls it each time the window is
 * shown. Until Follow has seen a sample, the grid shows one plain row of titles. After that, the
 * titles move into the horizontal header and model row r shows sample r, with the same text
 * drawing used for both cells and header.
 */
#include "vexlor/Unit5.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vexlor {

// The constructor sets this, and the destructor clears it only if it still points at that window.
// Closing only hides the window, so the pointer stays valid while the window is hidden.
TForm5* Form5 = nullptr;

namespace {

const QColor kFixed(0x80, 0x80, 0x80);
const QColor kSelected(0x00, 0x00, 0xFF);   // Windows 0xFF0000

// Text drawn black, centred; wider text starts at the cell's left edge.
void DrawCellText(QPainter* p, const QRect& r, const QString& t) {
    p->setPen(Qt::black);
    const int tw = p->fontMetrics().horizontalAdvance(t);
    // Example: a 40-pixel cell with 30-pixel text gives x = left + 5. With 60-pixel text, max(0,
    // -10) = 0, so the text starts at the left edge.
    const int x = r.left() + std::max(0, (r.width() - tw) / 2);
    p->save();
    // The clip keeps text that is wider than the cell out of its neighbours, and save/restore
    // removes the clip before the next cell is drawn.
    p->setClipRect(r);
    // The drawing rectangle is at least as wide as the text, so drawText neither cuts nor shifts
    // it; only the clip trims it.
    p->drawText(QRect(x, r.top(), std::max(tw, r.width()), r.height()), Qt::AlignLeft | Qt::AlignVCenter, t);
    p->restore();
}

// DrawGrid1DrawCell for the data cells.
class CellPainter : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        // Only selection changes the fill. The text stays black in both states, because
        // DrawCellText always sets a black pen.
        const bool selected = o.state & QStyle::State_Selected;
        p->fillRect(o.rect, selected ? kSelected : Qt::white);
        DrawCellText(p, o.rect, i.data(Qt::DisplayRole).toString());
    }
};

// DrawGrid1DrawCell for the fixed row of titles.
class FixedRow : public QHeaderView {
public:
    using QHeaderView::QHeaderView;
protected:
    void paintSection(QPainter* p, const QRect& r, int section) const override {
        // Every section gets the same grey fill whatever its hover or pressed state, with its
        // title taken from headerData.
        p->fillRect(r, kFixed);
        DrawCellText(p, r, model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString());
    }
};

}  // namespace

// ---- model ----------------------------------------------------------------------------------

SampleTableModel::SampleTableModel(const SampleLog& log, QObject* parent) : QAbstractTableModel(parent), log_(log) {}

int SampleTableModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return rows_ > 0 ? rows_ : 1;   // without samples the titles form a plain row
}

int SampleTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kLogColumns; }

QString SampleTableModel::CellText(int col, int row) const {
    // Out-of-range cells give an empty string, and so do data rows past the log's count.
    if (col < 0 || col >= kLogColumns || row < 0) return QString();
    if (row == 0) return QString::fromUtf8(LogColumnNames[col]);
    const int i = row - 1;
    if (i >= log_.Count()) return QString();
    const SampleLog::Sample& s = log_.At(i);
    // Columns run as kSampleSlots numeric values, then kFlagCount one-character flags, then the
    // time text in any later column.
    if (col < kSampleSlots) return QString::fromStdString(FloatText(log_.ColumnValue(i, col)));
    if (col < kSampleSlots + kFlagCount) {
        const size_t f = size_t(col - kSampleSlots);
        // A sample with fewer flags than kFlagCount leaves the missing flag cells empty.
        return f < s.flags.size() ? QString(QChar(s.flags[f])) : QString();
    }
    return QString::fromStdString(LogTimeText(s.timeMs));
}

QVariant SampleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // Maps model rows to CellText rows. With samples, model row 0 is row 1, the first sample.
    // Without samples, the single model row is row 0, the titles.
    const int row = rows_ > 0 ? index.row() + 1 : 0;
    if (role == Qt::DisplayRole) return CellText(index.column(), row);
    // Titles appear as tooltips only over sample cells, never over column 0 and never over the
    // title row.
    if (role == Qt::ToolTipRole && row >= 1 && index.column() >= 1)
        return QString::fromUtf8(LogColumnNames[index.column()]);
    return {};
}

QVariant SampleTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < kLogColumns)
        return QString::fromUtf8(LogColumnNames[section]);
    return {};
}

void SampleTableModel::Follow() {
    const int n = log_.Count();
    // Growth from a non-empty state appends rows. For example, rows_ 3 and n 5 insert model rows 3
    // and 4, which keeps the selection and scroll position.
    if (n > rows_ && rows_ > 0) {
        beginInsertRows(QModelIndex(), rows_, n - 1);
        rows_ = n;
        endInsertRows();
    } else if (n != rows_) {
        beginResetModel();
        rows_ = n;
        endResetModel();
    }
}

// ---- window ---------------------------------------------------------------------------------

TForm5::TForm5(const SampleLog& log, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    Form5 = this;
    setWindowTitle(QStringLiteral("Сводная таблица"));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    DrawGrid1 = new QTableView(this);
    Model = new SampleTableModel(log, DrawGrid1);
    DrawGrid1->setHorizontalHeader(new FixedRow(Qt::Horizontal, DrawGrid1));
    DrawGrid1->setModel(Model);
    DrawGrid1->setItemDelegate(new CellPainter(DrawGrid1));
    DrawGrid1->verticalHeader()->hide();
    // Rows are 15 pixels high, the same height as the header row.
    DrawGrid1->verticalHeader()->setDefaultSectionSize(15);
    DrawGrid1->verticalHeader()->setMinimumSectionSize(10);
    DrawGrid1->horizontalHeader()->setFixedHeight(15);
    DrawGrid1->horizontalHeader()->setHighlightSections(false);
    DrawGrid1->horizontalHeader()->setMinimumSectionSize(10);
    DrawGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DrawGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    DrawGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DrawGrid1->setShowGrid(true);
    DrawGrid1->setWordWrap(false);
    lay->addWidget(DrawGrid1);
    // FormCreate: column widths.
    for (int c = 0; c < kLogColumns; ++c)
        DrawGrid1->setColumnWidth(c, c < kSampleSlots ? 40 : c < kSampleSlots + kFlagCount ? 20 : 70);
    // The header stays hidden until FormShow finds samples; until then the titles are the plain
    // first row.
    DrawGrid1->horizontalHeader()->hide();
    resize(800, 400);
}

TForm5::~TForm5() {
    // Another window may have taken Form5 in the meantime; in that case it is left unchanged.
    if (Form5 == this) Form5 = nullptr;
}

// Counts in CellText rows: the samples plus the title row, or only the title row when there are no
// samples.
int TForm5::RowCount() const { return Model->HeaderFixed() ? Model->rowCount() + 1 : 1; }

int TForm5::SelectedRow() const {
    const QModelIndex i = DrawGrid1->currentIndex();
    if (!i.isValid()) return -1;
    // Adds one back so the result uses CellText's numbering, where row 0 is the titles.
    return Model->HeaderFixed() ? i.row() + 1 : i.row();
}

QString TForm5::HintAt(int col, int row) const {
    // Without samples the only row is the title row, so there is no hint.
    if (row < 1 || !Model->HeaderFixed()) return QString();
    return Model->data(Model->index(row - 1, col), Qt::ToolTipRole).toString();
}

void TForm5::FormShow() {
    Model->Follow();
    DrawGrid1->horizontalHeader()->setVisible(Model->HeaderFixed());
    if (Model->HeaderFixed()) {
        // The newest sample is selected, so the grid scrolls to it.
        const int col = std::max(0, DrawGrid1->currentIndex().column());
        const QModelIndex last = Model->index(Model->rowCount() - 1, col);
        DrawGrid1->setCurrentIndex(last);
        DrawGrid1->scrollTo(last);
    }
}

void TForm5::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TForm5::closeEvent(QCloseEvent* e) {
    // Closing only hides the window; the object, its model and Form5 remain for the next show.
    e->ignore();
    hide();
}

}  // namespace vexlor
