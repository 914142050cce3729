// Labels placed by position on the shell's fixed-size forms.
#pragma once

#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace karvel {

// A plain label at r; named when name is given.
QLabel* TextLabel(QWidget* parent, const QString& text, const QRect& r, const char* name = nullptr);

// A bold white heading on a grey bar, 20 high, from x 4 at height y.
QLabel* HeadingBar(QWidget* parent, const QString& text, int y, int width);

}  // namespace karvel
