// Whether the texts of a shown window read whole: labels, buttons, check
// boxes, radio buttons, combo boxes, list items, status panels and the cells
// of string grids, each inside its control, and the control inside the
// window. Reports every text that is cut, with where it is.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"

namespace karveltest {

// The font a grid's painter draws a column with, and the least part of its
// size that the painter draws a long text with (1: never smaller).
struct ColumnFont {
    QFont font;
    double minScale = 1.0;
};
using GridFont = std::function<ColumnFont(const plat::StringGrid*, int col)>;

namespace textfit {

// The object name of w or of its nearest named parent.
inline std::string Name(const QWidget* w) {
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
        if (!p->objectName().isEmpty()) return p->objectName().toStdString();
    return w->metaObject()->className();
}

// The part of w that the user sees, in w's coordinates: its rectangle cut by
// every parent's up to the window.
inline QRect SeenRect(const QWidget* w) {
    const QWidget* top = w->window();
    QRect r(w->mapTo(top, QPoint(0, 0)), w->size());
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        r = r.intersected(QRect(p->mapTo(top, QPoint(0, 0)), p->size()));
        if (p == top) break;
    }
    return r.translated(-w->mapTo(top, QPoint(0, 0)));
}

inline bool Shown(const QWidget* w) {
    return w->isVisibleTo(w->window()) && w->isVisible();
}

}  // namespace textfit

// Every cut text of window's shown controls, as "name: text".
inline std::vector<std::string> CutTexts(QWidget* window, const GridFont& gridFont = {}) {
    using namespace textfit;
    std::vector<std::string> cut;
    const auto report = [&](const QWidget* w, const QString& text, const char* why) {
        cut.push_back(Name(w) + ": \"" + text.toStdString() + "\" " + why);
    };
    // The control must be seen, at least as far as its text reaches.
    const auto seen = [&](const QWidget* w, int textRight, const QString& text) {
        const QRect s = SeenRect(w);
        if (s.isEmpty()) report(w, text, "out of sight");
        else if (s.right() + 1 < std::min(textRight, w->width())) report(w, text, "cut by its parent");
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!Shown(w)) continue;
        if (auto* grid = qobject_cast<plat::StringGrid*>(w)) {
            for (int col = 0; col < grid->ColCount(); ++col) {
                const ColumnFont f = gridFont ? gridFont(grid, col) : ColumnFont{grid->font()};
                const int x = grid->columnViewportPosition(col), width = grid->columnWidth(col);
                for (int row = 0; row < grid->RowCount(); ++row) {
                    const QString t = grid->Cell(col, row);
                    if (t.isEmpty()) continue;
                    const QFontMetrics fm(plat::FitFont(f.font, t, width - 6, f.minScale));
                    const int need = fm.horizontalAdvance(t) + 6;
                    if (need > width) report(grid, t, "wider than its column");
                    else if (x < 0 || x + need > grid->viewport()->width())
                        report(grid, t, "outside the grid's view");
                    else if (grid->isRowHidden(row) || grid->rowViewportPosition(row) < 0)
                        continue;
                    else
                        seen(grid, grid->viewport()->x() + x + need, t);
                }
            }
            continue;
        }
        if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i) {
                QListWidgetItem* it = list->item(i);
                if (it->isHidden()) continue;
                // The text begins after the item's check box, if it has one.
                const int indent = it->flags() & Qt::ItemIsUserCheckable ? 24 : 4;
                const int need = list->fontMetrics().horizontalAdvance(it->text());
                if (list->visualItemRect(it).left() + indent + need > list->viewport()->width())
                    report(list, it->text(), "wider than its list");
            }
            continue;
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            const QString t = combo->currentText();
            if (t.isEmpty()) continue;
            const int need = combo->fontMetrics().horizontalAdvance(t) + 30;
            if (need > combo->width()) report(combo, t, "wider than its box");
            else seen(combo, combo->width(), t);
            continue;
        }
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            QString t = b->text();
            t.remove('&');
            if (t.isEmpty()) continue;
            int need = b->fontMetrics().horizontalAdvance(t);
            if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) need += 20;
            else need += 4;
            if (need > b->width()) report(b, t, "wider than its button");
            else seen(b, b->width(), t);
            continue;
        }
        if (auto* l = qobject_cast<QLabel*>(w)) {
            const QString t = l->text();
            if (t.isEmpty() || l->textFormat() == Qt::RichText) continue;
            const QFontMetrics fm(l->font());
            const QRect cr = l->contentsRect();
            if (l->wordWrap()) {
                if (l->heightForWidth(l->width()) > l->height() + 1) report(l, t, "taller than its label");
            } else {
                int need = 0;
                for (const QString& line : t.split('\n')) need = std::max(need, fm.horizontalAdvance(line));
                if (need > cr.width()) report(l, t, "wider than its label");
                else seen(l, l->width(), t);
            }
            continue;
        }
    }
    return cut;
}

}  // namespace karveltest
