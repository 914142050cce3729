#include "platform/ui/painters.h"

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
    p->drawText(r.adjusted(3, 0, -3, 0), horizontal | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

// ---- tabs ------------------------------------------------------------------------

GreyTabBar::GreyTabBar(QWidget* parent) : QTabBar(parent) {
    setDrawBase(false);
    setExpanding(false);
}

void GreyTabBar::SetTabWidth(int px) {
    tabWidth_ = std::max(px, 1);
    updateGeometry();
    update();
}

QSize GreyTabBar::tabSizeHint(int index) const {
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    const int text = fm.horizontalAdvance(tabText(index)) + 12;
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
    if (!(designScale > 0)) designScale = 1.0f;
    return std::max(1, int(float(designed) / designScale));
}

void InstallTextGridPainter(StringGrid* grid, GridColumnFont column0, GridColumnFont column1,
                            float designScale) {
    QFont arial(QStringLiteral("Arial"));
    arial.setStyleHint(QFont::SansSerif);
    grid->SetDrawCell([grid, arial, column0, column1, designScale](QPainter* p, const QRect& r, int col, int row) {
        if (col > 1) return true;   // not drawn
        const GridColumnFont& c = col == 0 ? column0 : column1;
        QFont f = arial;
        f.setPointSize(ScaledSize(c.designSize, designScale));
        f.setBold(c.bold);
        DrawCellText(p, r, WindowGrey(), Qt::black, f, grid->Cell(col, row));
        return true;
    });
}

}  // namespace plat
