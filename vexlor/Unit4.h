// The chart window: one recorded parameter of the sample log against the
// sample number, scrolled in step with the other shown chart windows. Sixteen
// instances, created by the main window; they dock under one another into
// groups that move, resize, maximise and restore together (the rules are in
// ChartRules.h).
#pragma once

#include <QColor>
#include <QMargins>
#include <QPoint>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

#include "vexlor/ChartRules.h"
#include "vexlor/SampleLog.h"

class QPainter;

namespace vexlor {

class TfmMain;

// Settings of the drawing (Config.ini): pixels per sample and per grid step,
// background, axes and curve colours.
struct ChartLook {
    int cdx = 6, cdy = 30;
    QColor background = Qt::white, axes = Qt::black, curve = Qt::red;
};
// A Windows colour value (0x00BBGGRR) as a colour.
QColor WinColor(int32_t c);

// Draws chart `chart` of the log from sample `first` into a W x H paint box.
// showNewest: the newest sample's value is written at the top right (while
// the link is active and "GO !!!!" is down).
void PaintChart(QPainter& p, int width, int height, int chart, const SampleLog& log, int first,
                const ChartLook& look, bool showNewest);

class TForm4;

// The paint box of a chart window.
class ChartBox : public QWidget {
    Q_OBJECT
public:
    ChartBox(TForm4* form, QWidget* parent);
    int Tag;
protected:
    void paintEvent(QPaintEvent* e) override;
private:
    TForm4* form_;
};

class TForm4 : public QWidget {
    Q_OBJECT
public:
    TForm4(TfmMain& main, int index);

    const int Tag;             // chart index, 0 to 15
    ChartBox* PaintBox1;
    QScrollBar* ScrollBar1;
    ChartScroll Scroll;        // the scroll bar's state as the rules see it
    uint8_t GroupOrder = 0;    // position in its group, set when the group is maximised

    int8_t ChildIndex() const;
    int8_t ParentIndex() const;

    // Outer bounds as the rules see them, and setting them from code.
    ChartRect Frame() const;
    void SetFrame(const ChartRect& r);

    // Handlers.
    void FormShow();
    void FormResize();
    void FormActivate();
    void ScrollBar1Scroll(int position);
    // mode 1 always repaints; mode 0 only when the newest sample is in view.
    void PaintChart(int mode);
    // The scroll bar shows Scroll.
    void ApplyScroll();
    // Moves the scroll bar by a signed step within its range and runs the
    // scroll handler.
    void ScrollChartBy(int step);
    // The group of this window maximised (stacked over the screen) or back.
    void MaximizeGroup();
    void RestoreGroup();
    bool GroupMaximized() const { return groupMaximized_; }
    // Border icons for a head (system menu, maximise) or a docked window (none),
    // and the stay-on-top style.
    void UpdateWindowStyle(bool stayOnTop);

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    friend class ChartBox;
    void MoveFinished();
    void NoteMargins();

    TfmMain& main_;
    ChartRect lastFrame_;
    QPoint expectedPos_{INT32_MIN, INT32_MIN};
    bool settingScroll_ = false;
    bool groupMaximized_ = false;
    bool changingState_ = false;
    QTimer* moveTimer_;
};

}  // namespace vexlor
