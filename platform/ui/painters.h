// Owner drawing shared by the diagnosis windows: the page control whose tabs
// are painted light grey with the active tab's caption bold, and the painter
// of their two-column text grids.
#pragma once

#include <QColor>
#include <QFont>
#include <QTabBar>
#include <QTabWidget>
#include <QString>

class QPainter;
class QRect;

namespace plat {

class StringGrid;

// Light grey of the diagnosis windows: form, grids, tabs and status bar.
inline QColor WindowGrey() { return QColor(208, 208, 208); }

// Fills r with bg and draws text in one line, vertically centred, 3 pixels in
// from the cell's left and right edges.
void DrawCellText(QPainter* p, const QRect& r, const QColor& bg, const QColor& fg, const QFont& font,
                  const QString& text, Qt::Alignment horizontal = Qt::AlignLeft);

// The font to draw text with in width pixels: font itself when the text fits,
// else font made smaller until it fits, but not below minScale of its size.
QFont FitFont(const QFont& font, const QString& text, int width, double minScale);

// Tab bar of the diagnosis windows: every tab filled light grey with its
// caption in black, bold on the active tab, centred horizontally and one pixel
// below the tab's top. A tab is as wide as the designed tab width, or wider
// when its caption needs it, so that every caption is read whole.
class GreyTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit GreyTabBar(QWidget* parent = nullptr);
    void SetTabWidth(int px);
    int TabWidth() const { return tabWidth_; }

protected:
    QSize tabSizeHint(int index) const override;
    void paintEvent(QPaintEvent*) override;

private:
    int tabWidth_ = 145;
};

// Page control with the grey tab bar.
class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(QWidget* parent = nullptr);
    GreyTabBar* Tabs() const { return bar_; }

private:
    GreyTabBar* bar_;
};

// Font of one column of a text grid: the designed point size and the weight.
struct GridColumnFont {
    int designSize = 9;
    bool bold = false;
};

// Point size of a designed size on this screen: the size divided by the
// window's design scale, truncated (at least 1).
int ScaledSize(int designed, float designScale);

// Owner drawing of a diagnosis window's text grid: columns 0 and 1 on light
// grey with black "Arial" text in their own size and weight, in one line at
// the cell's left edge; further columns are left undrawn. A text too long for
// its cell is drawn smaller, down to minScale of its size (FitFont).
void InstallTextGridPainter(StringGrid* grid, GridColumnFont column0, GridColumnFont column1,
                            float designScale, double minScale = 1.0);
// The "Arial" font of a text grid's column (the one InstallTextGridPainter draws with).
QFont TextGridFont(GridColumnFont column, float designScale);

// Keeps the first column of a two-column grid as wide as its texts need,
// drawn in the fonts given (3 pixels in from either edge), and never
// narrower than the width it has now (its designed width); the last column
// takes the rest of the grid. With namesGiveWay the first column narrows
// again, down to minName, as far as the grid's view needs it to show the
// second column's texts whole (a value grid: the values are never pushed
// out of sight; its painter may draw the names smaller, FitFont). Refitted
// whenever a cell, the rows or the size of the grid's view change.
void FitColumnsToTexts(StringGrid* grid, const QFont& column0, const QFont& column1, bool namesGiveWay = false,
                       int minName = 0);

}  // namespace plat
