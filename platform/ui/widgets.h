// Controls the windows need beyond plain Qt widgets.
#pragma once

#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QPainter;
class QToolButton;

namespace plat {

// A grid of text cells addressed as Cells(col, row); fixed rows and columns
// are drawn grey; cells can be owner-drawn.
class StringGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit StringGrid(int cols, int rows, QWidget* parent = nullptr);
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    int ColCount() const { return columnCount(); }
    int RowCount() const { return rowCount(); }
    void SetColCount(int n);
    void SetRowCount(int n);
    void SetFixedRows(int n);
    void SetFixedCols(int n);
    void SetColWidth(int col, int px);
    void SetDefaultRowHeight(int px);
    void ClearCells();                  // all non-fixed cells empty
    // Return true when the cell was drawn by the callback.
    using DrawCell = std::function<bool(QPainter*, const QRect&, int col, int row)>;
    void SetDrawCell(DrawCell f);
    DrawCell drawCell_;
private:
    int fixedRows_ = 0, fixedCols_ = 0;
};

// Status bar of fixed-width panels (the last may be stretched).
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);
    void SetText(int panel, const QString& text);
    QString Text(int panel) const;
    int PanelCount() const { return int(panels_.size()); }
    // A progress bar laid over one panel (hidden until shown).
    QProgressBar* AddProgress(int panel, int min, int max);
    // A fixed panel may narrow down to px when the bar is too short for
    // every panel; the last panel keeps at least px. The panels keep their
    // widths while there is room.
    void SetPanelMinimum(int panel, int px);
private:
    std::vector<QLabel*> panels_;
};

// A picture from a JPEG file beside the program, scaled to the label.
class ImageBox : public QLabel {
    Q_OBJECT
public:
    explicit ImageBox(QWidget* parent = nullptr);
    bool LoadFile(const std::string& path);   // false leaves the box empty
    const QImage& Image() const { return image_; }
private:
    QImage image_;
};

// A tool-bar button that shows its text only and never takes the focus.
QToolButton* TextToolButton(const char* name, const QString& text, QWidget* parent = nullptr);

}  // namespace plat
