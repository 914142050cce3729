/*
 * Paints and sizes the diagnosis windows' grey tabs and two-column text grids. DrawCellText fills
 * one cell and draws its text, FitFont shrinks a font until a text fits a width, and
 * InstallTextGridPainter joins the two as the grid's cell callback, using fonts from TextGridFont.
 * GreyTabBar sizes every tab from its bold caption, so the active tab's bold text always fits, and
 * PageControl installs that bar. FitColumnsToTexts attaches a ColumnFitter owned by the grid,
 * which sets the two column widths again on resize, on show and on model changes, folding model
 * changes into one queued refit.
 */
#include "platform/ui/painters.h"

#include <QAbstractItemModel>
#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionTab>
#include <algorithm>

#include "platform/ui/widgets.h"

namespace plat {

void DrawCellText(QPainter* p, const QRect& r, const QColor& bg, const QColor& fg, const QFont& font,
                  const QString& text, Qt::Alignment horizontal) {
    p->fillRect(r, bg);
    p->setFont(font);
    p->setPen(fg);
    // The 3-pixel inset on each side is why callers give FitFont r.width() - 6 as the room.
    p->drawText(r.adjusted(3, 0, -3, 0), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

QFont FitFont(const QFont& font, const QString& text, int width, double minScale) {
    const int wide = QFontMetrics(font).horizontalAdvance(text);
    // wide <= 0 covers empty text and keeps the division below from being by zero.
    if (wide <= width || wide <= 0) return font;
    QFont f = font;
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead.
    const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : qreal(font.pixelSize());
    const qreal least = size * minScale;
    // The advance grows about linearly with the size: start there, then step down.
    for (qreal s = std::max(least, size * width / wide); s >= least; s -= 0.25) {
        // Example: size 10, width 80, wide 100, minScale 0.5 gives least 5; the first try is 8,
        // then 7.75, 7.5 and so on, returning the first size that fits. Pixel sizes are truncated
        // to whole numbers, so several steps may try the same size.
        if (font.pointSizeF() > 0) f.setPointSizeF(s);
        else f.setPixelSize(std::max(1, int(s)));
        if (QFontMetrics(f).horizontalAdvance(text) <= width) return f;
    }
    // Nothing down to least fitted: the smallest allowed size is returned and the text may still
    // be clipped.
    if (font.pointSizeF() > 0) f.setPointSizeF(least);
    else f.setPixelSize(std::max(1, int(least)));
    return f;
}

// ---- tabs ------------------------------------------------------------------------

GreyTabBar::GreyTabBar(QWidget* parent) : QTabBar(parent) {
    // The bar draws no base line; paintEvent draws each tab whole.
    setDrawBase(false);
    // Tabs keep their hinted widths instead of being stretched across the bar.
    setExpanding(false);
}

void GreyTabBar::SetTabWidth(int px) {
    tabWidth_ = std::max(px, 1);
    // updateGeometry makes the layout ask tabSizeHint again for the new width.
    updateGeometry();
    update();
}

QSize GreyTabBar::tabSizeHint(int index) const {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int text = fm.horizontalAdvance(tabText(index)) + 12;
    // Example: tabWidth_ 145 and a bold caption 160 wide gives a tab 172 wide.
    return QSize(std::max(tabWidth_, text), fm.height() + 8);
}

void GreyTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    for (int i = 0; i < count(); ++i) {
        if (!isTabVisible(i)) continue;
        const QRect r = tabRect(i);
        p.fillRect(r, WindowGrey());
        p.setPen(QColor(150, 150, 150));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        QFont f = font();
        f.setBold(i == currentIndex());
        p.setFont(f);
        p.setPen(Qt::black);
        const QFontMetrics fm(f);
        const QString text = tabText(i);
        // Centred by the advance of the font actually drawn; the rect then runs from x to the
        // tab's right edge, so left alignment starts the text at x. Example: a tab 145 wide and a
        // caption 61 wide give x = left + 42.
        const int x = r.left() + (r.width() - fm.horizontalAdvance(text)) / 2;
        const int y = r.top() + 1;
        p.drawText(QRect(x, y, r.right() - x, r.height() - 1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   text);
    }
}

PageControl::PageControl(QWidget* parent) : QTabWidget(parent), bar_(new GreyTabBar(this)) {
    setTabBar(bar_);
}

// ---- grids -------------------------------------------------------------------------

int ScaledSize(int designed, float designScale) {
    // The negated test also sends NaN to 1. Example: designed 9 at scale 1.5 gives 6; at scale 20
    // it truncates to 0 and becomes 1.
    if (!(designScale > 0)) designScale = 1.0f;
    return std::max(1, int(float(designed) / designScale));
}

QFont TextGridFont(GridColumnFont column, float designScale) {
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSize(ScaledSize(column.designSize, designScale));
    f.setBold(column.bold);
    return f;
}

void InstallTextGridPainter(StringGrid* grid, GridColumnFont column0, GridColumnFont column1,
                            float designScale, double minScale) {
    const QFont f0 = TextGridFont(column0, designScale), f1 = TextGridFont(column1, designScale);
    // The fonts are copied now; later changes to the column fonts are not followed.
    grid->SetDrawCell([grid, f0, f1, minScale](QPainter* p, const QRect& r, int col, int row) {
        if (col > 1) return true;   // not drawn
        const QString text = grid->Cell(col, row);
        DrawCellText(p, r, WindowGrey(), Qt::black, FitFont(col == 0 ? f0 : f1, text, r.width() - 6, minScale), text);
        return true;
    });
}

namespace {

// Refits a grid's first column after every change of its cells, rows or size
// (once per turn of the event loop).
class ColumnFitter : public QObject {
public:
    // Parented to the grid, so it is deleted with it; designed_ keeps the first column's width at
    // this moment as its lower bound.
    ColumnFitter(StringGrid* grid, const QFont& f0, const QFont& f1, bool giveWay, int minName)
        : QObject(grid), grid_(grid), gridObject_(grid), viewport_(grid->viewport()), f0_(f0), f1_(f1),
          giveWay_(giveWay), minName_(minName), designed_(grid->columnCount() > 0 ? grid->columnWidth(0) : 0) {
        // Both widths are set here: the second column takes the rest of the view.
        grid->horizontalHeader()->setStretchLastSection(false);
        grid->installEventFilter(this);
        grid->viewport()->installEventFilter(this);
        QAbstractItemModel* m = grid->model();
        connect(m, &QAbstractItemModel::dataChanged, this, &ColumnFitter::Later);
        connect(m, &QAbstractItemModel::rowsInserted, this, &ColumnFitter::Later);
        connect(m, &QAbstractItemModel::rowsRemoved, this, &ColumnFitter::Later);
        Fit();
    }
    // Events still come while the grid is taken down (its children go first):
    // the watched object is told by the pointers kept, and the grid is used
    // only once it is known to be a grid that is shown or resized.
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Only the pointers are compared: watched is never used as a grid.
        if ((watched == gridObject_ || watched == viewport_) &&
            (e->type() == QEvent::Resize || e->type() == QEvent::Show))
            Fit();
        return false;
    }

private:
    // Several model signals in one turn of the event loop lead to a single Fit; the queued call is
    // bound to this fitter and is dropped if the fitter is gone first.
    void Later() {
        if (pending_) return;
        pending_ = true;
        QMetaObject::invokeMethod(this, [this] {
            pending_ = false;
            Fit();
        }, Qt::QueuedConnection);
    }
    void Fit() {
        // A grid with fewer than two columns is left alone.
        if (grid_->columnCount() < 2) return;
        const QFontMetrics m0(f0_), m1(f1_);
        int need0 = 0, need1 = 0;
        for (int r = 0; r < grid_->rowCount(); ++r) {
            need0 = std::max(need0, m0.horizontalAdvance(grid_->Cell(0, r)) + 7);
            need1 = std::max(need1, m1.horizontalAdvance(grid_->Cell(1, r)) + 7);
        }
        // The values' room only grows while the rows stay: names do not move
        // back and forth as the values change.
        if (grid_->rowCount() != rows_) {
            rows_ = grid_->rowCount();
            widest1_ = 0;
        }
        widest1_ = std::max(widest1_, need1);
        need1 = widest1_;
        const int view = grid_->viewport()->width();
        int width = std::max(designed_, need0);
        // Example: designed 120, need0 150, view 300, need1 200, minName 60: width = max(min(150,
        // 100), 60) = 100, and rest = max(200, 200) = 200.
        if (giveWay_) width = std::max(std::min(width, view - need1), minName_);
        if (grid_->columnWidth(0) != width) grid_->setColumnWidth(0, width);
        // The second column never gets less than its texts need, even when that runs past the
        // view.
        const int rest = std::max(need1, view - width);
        if (grid_->columnWidth(1) != rest) grid_->setColumnWidth(1, rest);
    }
    StringGrid* grid_;
    const QObject* gridObject_;
    const QObject* viewport_;
    QFont f0_, f1_;
    bool giveWay_;
    int minName_;
    int designed_;
    int rows_ = -1, widest1_ = 0;
    bool pending_ = false;
};

}  // namespace

void FitColumnsToTexts(StringGrid* grid, const QFont& column0, const QFont& column1, bool namesGiveWay,
                       int minName) {
    // A null grid is ignored; the fitter belongs to the grid, so nothing is kept here.
    if (grid) new ColumnFitter(grid, column0, column1, namesGiveWay, minName);
}

}  // namespace plat
