/*
 * Provides a text grid with grey fixed rows and columns and an optional owner-draw callback, a
 * status bar of framed panels that can carry an overlaid progress bar, a label showing a decoded
 * JPEG, and a maker of text-only tool buttons. The grid's delegate reads the fixed counts through
 * pointers into the grid, so changing a count only needs a repaint. A progress bar follows its
 * panel through an event filter that copies the panel's geometry on every move or resize.
 */
#include "platform/ui/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidgetItem>
#include <QToolButton>

#include "platform/ui/jpeg.h"

namespace plat {
namespace {

const QColor kFixedColor(208, 208, 208);
// A status panel: as wide as designed while there is room (-1: no design,
// the panel takes the rest of the bar).
class PanelLabel : public QLabel {
public:
    PanelLabel(int designed, QWidget* parent) : QLabel(parent), designed_(designed) {}
    int Designed() const { return designed_; }
    // The hint alone makes the panel ask for its designed width; once SetPanelMinimum gives it a
    // Preferred policy, the layout may shrink it below that.
    QSize sizeHint() const override {
        const QSize s = QLabel::sizeHint();
        return designed_ >= 0 ? QSize(designed_, s.height()) : s;
    }

private:
    int designed_;
};

// Paints the grid's cells: the owner-draw callback first, then fixed cells
// grey, then the ordinary text. Fixed cells get no editor.
class GridDelegate : public QStyledItemDelegate {
public:
    // The pointers refer to the grid's own fields, and the delegate is parented to the grid, so
    // the pointed-to fields live as long as the delegate.
    GridDelegate(StringGrid* grid, const int* fixedRows, const int* fixedCols)
        : QStyledItemDelegate(grid), grid_(grid), fixedRows_(fixedRows), fixedCols_(fixedCols) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        if (grid_->drawCell_) {
            // Save and restore keep the callback's pen and brush changes out of the default
            // painting that may follow.
            painter->save();
            const bool drawn = grid_->drawCell_(painter, option.rect, index.column(), index.row());
            painter->restore();
            if (drawn) return;
        }
        // Reached when there is no callback or the callback returns false; the grey background for
        // fixed cells comes from initStyleOption.
        QStyledItemDelegate::paint(painter, option, index);
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // A null editor keeps fixed cells uneditable even when an edit trigger fires.
        if (IsFixed(index)) return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (IsFixed(index)) {
            option->backgroundBrush = kFixedColor;
            // Clearing the selected and focus states keeps fixed cells grey while a selection
            // covers them.
            option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        }
    }

private:
    bool IsFixed(const QModelIndex& index) const {
        // With one fixed row and one fixed column, cells (row 0, col 3) and (row 3, col 0) are
        // fixed and (1, 1) is not.
        return index.row() < *fixedRows_ || index.column() < *fixedCols_;
    }
    StringGrid* grid_;
    const int* fixedRows_;
    const int* fixedCols_;
};

// Keeps an overlay widget on top of a panel whenever the panel moves or resizes.
class PanelOverlay : public QObject {
public:
    // Parented to the overlay, the filter is deleted with it. In AddProgress the panel and the bar
    // share the status bar as parent, so the panel's geometry is already in the bar's coordinates.
    PanelOverlay(QWidget* panel, QWidget* overlay) : QObject(overlay), panel_(panel), overlay_(overlay) {
        panel->installEventFilter(this);
        overlay_->setGeometry(panel_->geometry());
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == panel_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            overlay_->setGeometry(panel_->geometry());
        // Returning false lets the panel still handle its own move and resize.
        return false;
    }

private:
    QWidget* panel_;
    QWidget* overlay_;
};

}  // namespace

// ---- StringGrid --------------------------------------------------------------

StringGrid::StringGrid(int cols, int rows, QWidget* parent) : QTableWidget(rows, cols, parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setItemDelegate(new GridDelegate(this, &fixedRows_, &fixedCols_));
}

QString StringGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it ? it->text() : QString();
}

void StringGrid::SetCell(int col, int row, const QString& text) {
    // Out-of-range cells are ignored without a message.
    if (col < 0 || row < 0 || col >= columnCount() || row >= rowCount()) return;
    if (QTableWidgetItem* it = item(row, col)) {
        it->setText(text);
        return;
    }
    if (text.isEmpty()) return;   // an empty cell needs no item
    setItem(row, col, new QTableWidgetItem(text));
}

void StringGrid::SetColCount(int n) { setColumnCount(std::max(n, 0)); }
void StringGrid::SetRowCount(int n) { setRowCount(std::max(n, 0)); }

void StringGrid::SetFixedRows(int n) {
    fixedRows_ = std::max(n, 0);
    viewport()->update();
}

void StringGrid::SetFixedCols(int n) {
    fixedCols_ = std::max(n, 0);
    viewport()->update();
}

void StringGrid::SetColWidth(int col, int px) {
    if (col >= 0 && col < columnCount()) setColumnWidth(col, px);
}

void StringGrid::SetDefaultRowHeight(int px) {
    QHeaderView* rows = verticalHeader();
    // The minimum is only ever lowered, so a small height such as 12 is not raised back to the
    // header's minimum.
    if (px < rows->minimumSectionSize()) rows->setMinimumSectionSize(px);
    rows->setDefaultSectionSize(px);
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, px);
}

void StringGrid::ClearCells() {
    // takeItem detaches each item so it can be deleted; fixed rows and columns keep their items.
    for (int r = fixedRows_; r < rowCount(); ++r)
        for (int c = fixedCols_; c < columnCount(); ++c)
            delete takeItem(r, c);
}

void StringGrid::SetDrawCell(DrawCell f) {
    drawCell_ = std::move(f);
    viewport()->update();
}

// ---- StatusBar ---------------------------------------------------------------

StatusBar::StatusBar(const std::vector<int>& widths, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(2);
    for (size_t i = 0; i < widths.size(); ++i) {
        auto* panel = new PanelLabel(widths[i], this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
        // A fixed policy keeps the layout from resizing panels that have a designed width.
        panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        if (widths[i] >= 0) {   // -1: takes the rest of the row
            panel->setFixedWidth(widths[i]);
            row->addWidget(panel);
        } else {
            panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            row->addWidget(panel, 1);
        }
        panels_.push_back(panel);
    }
    // A -1 panel stretches to fill the rest of the row. Without one at the end, a trailing stretch
    // keeps the fixed panels packed to the left.
    if (widths.empty() || widths.back() >= 0) row->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void StatusBar::SetText(int panel, const QString& text) {
    if (panel >= 0 && panel < PanelCount()) panels_[size_t(panel)]->setText(text);
}

QString StatusBar::Text(int panel) const {
    if (panel < 0 || panel >= PanelCount()) return QString();
    return panels_[size_t(panel)]->text();
}

void StatusBar::SetPanelMinimum(int panel, int px) {
    if (panel < 0 || panel >= PanelCount()) return;
    // The cast holds because the constructor stores only PanelLabel objects.
    auto* p = static_cast<PanelLabel*>(panels_[size_t(panel)]);
    // Example: designed 100 and px 60 let the panel range from 60 to 100 wide; px 140 is clamped
    // to 100, so the panel stays fixed at 100.
    if (p->Designed() >= 0) {
        // Its designed width while there is room (the hint), narrower when not.
        p->setMinimumWidth(std::min(px, p->Designed()));
        p->setMaximumWidth(p->Designed());
        p->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    } else {
        p->setMinimumWidth(px);
    }
}

QProgressBar* StatusBar::AddProgress(int panel, int min, int max) {
    if (panel < 0 || panel >= PanelCount()) return nullptr;
    auto* bar = new QProgressBar(this);
    bar->setRange(min, max);
    bar->setTextVisible(false);
    // Hidden at first so the panel's text shows until the caller shows the bar.
    bar->hide();
    // The overlay object is parented to the bar, so it is deleted with the bar.
    new PanelOverlay(panels_[size_t(panel)], bar);
    // Raised so the bar stacks above the panel label, which was created earlier.
    bar->raise();
    return bar;
}

// ---- ImageBox ----------------------------------------------------------------

ImageBox::ImageBox(QWidget* parent) : QLabel(parent) { setScaledContents(true); }

bool ImageBox::LoadFile(const std::string& path) {
    std::string error;
    QImage image = LoadJpeg(path, &error);
    // On failure the stored image is also dropped, so Image() and the shown picture stay in step.
    if (image.isNull()) {
        qWarning("%s", error.c_str());
        image_ = QImage();
        clear();
        return false;
    }
    image_ = std::move(image);
    setPixmap(QPixmap::fromImage(image_));
    return true;
}

QToolButton* TextToolButton(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    // With no focus, clicking the button leaves the keyboard focus where it was.
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

}  // namespace plat
