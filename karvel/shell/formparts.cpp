/*
 * Builds positioned labels for the fixed-size forms; HeadingBar styles a TextLabel with a filled
 * grey palette and a bold font.
 */
#include "karvel/shell/formparts.h"

#include <QLabel>

namespace karvel {

QLabel* TextLabel(QWidget* parent, const QString& text, const QRect& r, const char* name) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

QLabel* HeadingBar(QWidget* parent, const QString& text, int y, int width) {
    auto* l = TextLabel(parent, text, QRect(4, y, width, 20));
    // Without auto-fill, the Window colour set below is not painted behind the text.
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, QColor(160, 160, 160));
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace karvel
