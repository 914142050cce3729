// Strip charts (one parameter against time) and the X-Y plot (one parameter
// against another), drawn with QPainter.
//
// A strip chart is a list of drawing items in scale coordinates: a pen
// placement, lines from the pen to a point and marks at a point. Its time
// scale moves with every new point: the newest point lies at the low end of
// the scale, drawn at the right edge (or, when asked, the left edge), and
// older points move toward the high end and leave the chart there.
#pragma once

#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace plat {

struct ChartItem {
    enum Kind : uint8_t { Pen, Line, Mark };
    Kind kind = Pen;
    uint8_t markKind = 0;
    QRgb color = 0;
    double x = 0, y = 0;
};

class StripChart : public QWidget {
    Q_OBJECT
public:
    // A chart never holds more items than this; a new item beyond it pushes
    // out the oldest one after the pen placement.
    static constexpr int kMaxItems = 1000;
    // The kind of mark the refresh puts at each point.
    static constexpr int kPointMark = 28;

    explicit StripChart(QWidget* parent = nullptr);

    // ---- drawing items ------------------------------------------------------
    void Clear();
    void MoveTo(double x, double y);
    void LineTo(double x, double y);
    void MarkAt(double x, double y, int kind = kPointMark);
    void SetPenColor(QColor c) { color_ = c.rgb(); }
    QColor PenColor() const { return QColor::fromRgb(color_); }
    int ItemCount() const { return int(items_.size()); }
    const ChartItem& Item(int i) const { return items_[size_t(i)]; }
    // Removes the item at pos (0 is the first); out of range does nothing.
    void RemoveItem(int pos);

    // ---- scales ----------------------------------------------------------------
    double TimeLow() const { return timeLow_; }
    double TimeHigh() const { return timeHigh_; }
    void SetTimeScale(double low, double high);
    // Moves both ends by delta.
    void ShiftTime(double delta);
    void SetTimeHigh(double high) { SetTimeScale(timeLow_, high); }
    double ValueLow() const { return valueLow_; }
    double ValueHigh() const { return valueHigh_; }
    double ValueGrid() const { return valueGrid_; }
    int ValueDecimals() const { return decimals_; }
    void SetValueScale(double low, double high, double grid, int decimals);
    // Where the low end of the time scale (the newest point) is drawn: the
    // right edge (default) or the left edge.
    void SetNewestAtLeft(bool left);
    bool NewestAtLeft() const { return newestAtLeft_; }

    // One refreshed point of value v: the time scale moves down by step; at
    // the new low end L the trace goes on to v, either as a line (line trace)
    // or as a step (stepped trace: a line to (L + stepWidth, v), then to
    // (L, v)), and a mark is put at (L, v). The oldest lines are then trimmed
    // so that a line trace keeps at most 240 items and a stepped one 360.
    void AddPoint(double v, double step, bool stepped, double stepWidth, QColor color);

    static constexpr int kLineTraceItems = 240;
    static constexpr int kSteppedTraceItems = 360;

    // The labels of the value scale as they are drawn, each as wide as its
    // text and ending 4 pixels left of the plot; inside the chart's height and
    // apart from each other (at a chart too low for a label at every grid
    // line, every second, third, ... line is labelled).
    struct ScaleLabel {
        QString Text;
        QRect Rect;
    };
    std::vector<ScaleLabel> ScaleLabels() const;

signals:
    void DoubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void Push(const ChartItem& item);
    QFont ScaleFont() const;
    // Where the trace and the grid are drawn.
    QRectF PlotRect() const;
    std::vector<ChartItem> items_;
    QRgb color_;
    double timeLow_ = -1, timeHigh_ = 0;
    double valueLow_ = 0, valueHigh_ = 1, valueGrid_ = 0;
    int decimals_ = 0;
    bool newestAtLeft_ = false;
};

// Time-scale controls that act on a set of strip charts at once: pause, and a
// wider or narrower spread of the points (the high end of every time scale
// moves by 2 s per level, up to five levels).
class StripChartControls {
public:
    static constexpr int kMaxLevel = 5;
    static constexpr double kLevelSeconds = 2.0;

    bool Paused() const { return paused_; }
    int Level() const { return level_; }
    void Reset() { paused_ = false; level_ = 0; }
    // Returns the new paused state.
    bool TogglePause() { return paused_ = !paused_; }
    // "Wider": the scales get 2 s shorter. False when already at the last level.
    bool Widen(const std::vector<StripChart*>& charts);
    // "Narrower": back by one level. False at level 0.
    bool Narrow(const std::vector<StripChart*>& charts);

private:
    bool paused_ = false;
    int level_ = 0;
};

// Zoom of one of c equal charts (each panel H high, its chart H - 2): the
// zoomed chart takes two shares, the others share the rest.
struct ChartZoom {
    enum class Action { None, Zoom, Restore };
    // What a zoom request for a chart of the given height does. With fewer than
    // two charts in use there is nothing to share out: None.
    static Action Decide(int graphHeight, int H, int c);
    static int ZoomedGraph(int H) { return 2 * H - 4; }
    static int ZoomedPanel(int H) { return 2 * H; }
    // Heights of the other charts; c must be at least 2.
    static int OtherGraph(int H, int c) { return ((H - 2) * c - (2 * H - 4)) / (c - 1); }
    static int OtherPanel(int H, int c) { return (H * c - 2 * H) / (c - 1); }
};

// X-Y plot: one line through points kept in ascending order of x, on fixed
// axes.
class XYPlot : public QWidget {
    Q_OBJECT
public:
    explicit XYPlot(QWidget* parent = nullptr);

    void SetLeftAxis(double min, double max, double increment);
    void SetBottomAxis(double min, double max, double increment);
    double LeftMin() const { return yMin_; }
    double LeftMax() const { return yMax_; }
    double LeftIncrement() const { return yInc_; }
    double BottomMin() const { return xMin_; }
    double BottomMax() const { return xMax_; }
    double BottomIncrement() const { return xInc_; }

    // Places the point among the others by its x (after those with equal x).
    void AddPoint(double x, double y);
    void Clear();
    int Count() const { return int(points_.size()); }
    QPointF Point(int i) const { return points_[size_t(i)]; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<QPointF> points_;
    double xMin_ = 0, xMax_ = 1, xInc_ = 0, yMin_ = 0, yMax_ = 1, yInc_ = 0;
};

}  // namespace plat
