/*
 * Draws two kinds of chart with QPainter. A strip chart keeps a bounded list of pen, line and mark
 * items in scale coordinates; setters change the scales and ask for a repaint, and paintEvent maps
 * each item through the current scales, so shifting the time scale moves every drawn point without
 * touching the items. StripChartControls changes the time scales of several charts together,
 * ChartZoom works out panel heights, and the X-Y plot keeps its points sorted by x and joins them
 * with one line.
 */
#include "platform/ui/charts.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "platform/text/numtext.h"

namespace plat {

namespace {

constexpr int kLabelMargin = 44;   // room for the value scale's numbers

// Grid lines of a scale from low to high at multiples of step; at most 50.
std::vector<double> GridLines(double low, double high, double step) {
    std::vector<double> out;
    // The comparisons are negated so that a NaN step or end also yields no lines.
    if (!(step > 0) || !(high > low) || !std::isfinite(low) || !std::isfinite(high)) return out;
    // A scale that would need more than 50 lines gets none at all, not a crowded grid.
    if ((high - low) / step > 50) return out;
    // The 1e-9 slack keeps a quotient that rounding left a hair above a whole number from skipping
    // that multiple; the loop's slack likewise keeps the high end itself.
    double v = std::ceil(low / step - 1e-9) * step;
    for (; v <= high + step * 1e-9; v += step) out.push_back(v);
    return out;
}

QString ScaleText(double v, int decimals) {
    // Values within 1e-12 of zero, as repeated steps leave them, print as plain zero.
    if (std::fabs(v) < 1e-12) v = 0;
    return QString::fromStdString(FormatFixed(v, 15, std::clamp(decimals, 0, 6)));
}

}  // namespace

// ---- strip chart -------------------------------------------------------------------

StripChart::StripChart(QWidget* parent) : QWidget(parent), color_(QColor(Qt::green).rgb()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(10);
    items_.reserve(kSteppedTraceItems + 4);
}

void StripChart::Push(const ChartItem& item) {
    // When full, the item at index 1 goes so that index 0, the starting pen placement, stays;
    // erasing shifts every later item down by one.
    if (int(items_.size()) >= kMaxItems) items_.erase(items_.begin() + (items_.size() > 1 ? 1 : 0));
    items_.push_back(item);
}

void StripChart::Clear() {
    items_.clear();
    update();
}

void StripChart::MoveTo(double x, double y) {
    Push({ChartItem::Pen, 0, color_, x, y});
    update();
}

void StripChart::LineTo(double x, double y) {
    Push({ChartItem::Line, 0, color_, x, y});
    update();
}

void StripChart::MarkAt(double x, double y, int kind) {
    Push({ChartItem::Mark, uint8_t(kind), color_, x, y});
    update();
}

void StripChart::RemoveItem(int pos) {
    if (pos < 0 || pos >= int(items_.size())) return;
    items_.erase(items_.begin() + pos);
    update();
}

void StripChart::SetTimeScale(double low, double high) {
    timeLow_ = low;
    timeHigh_ = high;
    update();
}

void StripChart::ShiftTime(double delta) {
    SetTimeScale(timeLow_ + delta, timeHigh_ + delta);
}

void StripChart::SetValueScale(double low, double high, double grid, int decimals) {
    valueLow_ = low;
    valueHigh_ = high;
    valueGrid_ = grid;
    decimals_ = decimals;
    update();
}

void StripChart::SetNewestAtLeft(bool left) {
    newestAtLeft_ = left;
    update();
}

void StripChart::AddPoint(double v, double step, bool stepped, double stepWidth, QColor color) {
    // Both ends move down by step while stored items keep their x, so older points drift toward
    // the high end. Example: scale [-1, 0] with step 1 becomes [-2, -1], and a point put at -1 now
    // sits at the high end.
    ShiftTime(-step);
    const double L = timeLow_;
    color_ = color.rgb();
    if (stepped) {
        Push({ChartItem::Line, 0, color_, L + stepWidth, v});
        Push({ChartItem::Line, 0, color_, L, v});
        Push({ChartItem::Mark, kPointMark, color_, L, v});
        // Each removal shifts later items down, so the three calls take what were items 1, 3 and
        // 5; index 0 is never removed.
        if (int(items_.size()) > kSteppedTraceItems) {
            RemoveItem(1);
            RemoveItem(2);
            RemoveItem(3);
        }
    } else {
        Push({ChartItem::Line, 0, color_, L, v});
        Push({ChartItem::Mark, kPointMark, color_, L, v});
        if (int(items_.size()) > kLineTraceItems) {
            RemoveItem(1);
            RemoveItem(2);
        }
    }
    update();
}

QFont StripChart::ScaleFont() const {
    QFont f = font();
    f.setPixelSize(std::clamp(height() / 6, 8, 11));
    return f;
}

QRectF StripChart::PlotRect() const {
    // Room above and below for half a label: the labels of the scale's ends
    // are read whole.
    const int margin = std::max(6, (QFontMetrics(ScaleFont()).height() + 1) / 2);
    // The plot starts kLabelMargin pixels in, leaving room for the labels, and keeps at least one
    // pixel each way on a tiny widget.
    return QRectF(kLabelMargin, margin, std::max(1, width() - kLabelMargin - 2), std::max(1, height() - 2 * margin));
}

std::vector<StripChart::ScaleLabel> StripChart::ScaleLabels() const {
    std::vector<ScaleLabel> out;
    const double vSpan = valueHigh_ - valueLow_;
    if (!(vSpan > 0)) return out;
    const QRectF plot = PlotRect();
    const QFontMetrics fm(ScaleFont());
    const std::vector<double> lines = GridLines(valueLow_, valueHigh_, valueGrid_);
    if (lines.empty()) return out;
    // Every line labelled where the labels have the room, else every second,
    // third, ... line, counted from the low end.
    const double apart = lines.size() > 1 ? (lines[1] - lines[0]) / vSpan * plot.height() : plot.height();
    const int every = std::max(1, int(std::ceil(fm.height() / std::max(apart, 1e-9))));
    for (size_t i = 0; i < lines.size(); i += size_t(every)) {
        const double y = plot.bottom() - (lines[i] - valueLow_) / vSpan * plot.height();
        const QString t = ScaleText(lines[i], decimals_);
        const int w = fm.horizontalAdvance(t);
        // The box is centred on its line and right-aligned, ending 4 pixels left of the plot.
        out.push_back({t, QRect(kLabelMargin - 4 - w, int(std::lround(y - fm.height() / 2.0)), w, fm.height())});
    }
    return out;
}

void StripChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect all = rect();
    p.fillRect(all, Qt::black);
    const QRectF plot = PlotRect();
    const double tSpan = timeHigh_ - timeLow_;
    const double vSpan = valueHigh_ - valueLow_;
    // With an empty or reversed scale only the black background is drawn.
    if (!(tSpan > 0) || !(vSpan > 0)) return;
    // The low end of the time scale (the newest point) lies at the right edge,
    // or at the left edge when so set.
    auto px = [&](double x) {
        // Example: scale [-10, 0] on a 200-pixel plot puts x = -10 (the low end) at the right
        // edge, x = -5 100 pixels left of it and x = 0 at the left edge; newestAtLeft_ mirrors
        // this.
        const double along = (x - timeLow_) / tSpan * plot.width();
        return newestAtLeft_ ? plot.left() + along : plot.right() - along;
    };
    auto py = [&](double y) { return plot.bottom() - (y - valueLow_) / vSpan * plot.height(); };

    // Grid and value scale.
    QPen gridPen(QColor(0, 90, 0));
    gridPen.setStyle(Qt::DotLine);
    p.setPen(gridPen);
    p.setFont(ScaleFont());
    for (double v : GridLines(valueLow_, valueHigh_, valueGrid_)) {
        const double y = py(v);
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    p.setPen(QColor(200, 200, 200));
    for (const ScaleLabel& l : ScaleLabels()) p.drawText(l.Rect, Qt::AlignRight | Qt::AlignVCenter, l.Text);
    p.setPen(gridPen);
    // The time grid falls every 10 units on a span over 40, else every 2, and GridLines still caps
    // it at 50 lines.
    for (double t : GridLines(timeLow_, timeHigh_, tSpan > 40 ? 10.0 : 2.0)) {
        const double x = px(t);
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
    p.setPen(QColor(120, 120, 120));
    p.drawRect(plot);

    // Trace: runs of lines of one colour as one polyline, marks as small squares.
    p.setClipRect(plot.adjusted(-2, -2, 2, 2));
    // Before any Pen item the pen sits at the newest end at value 0, so a leading Line starts from
    // there.
    QPointF pen(px(timeLow_), py(0));
    QPolygonF run;
    QRgb runColor = 0;
    auto flush = [&] {
        if (run.size() > 1) {
            p.setPen(QPen(QColor::fromRgb(runColor), 1));
            p.drawPolyline(run);
        }
        run.clear();
    };
    for (const ChartItem& it : items_) {
        const QPointF pt(px(it.x), py(it.y));
        switch (it.kind) {
        case ChartItem::Pen:
            flush();
            pen = pt;
            break;
        case ChartItem::Line:
            // A first line, or a change of colour, flushes what was collected and starts the new
            // run at the current pen position so that the first segment is drawn too.
            if (run.isEmpty() || it.color != runColor) {
                flush();
                runColor = it.color;
                run << pen;
            }
            run << pt;
            pen = pt;
            break;
        case ChartItem::Mark:
            flush();
            // A 3 by 3 pixel square centred on the point; the next line continues from it.
            p.fillRect(QRectF(pt.x() - 1, pt.y() - 1, 3, 3), QColor::fromRgb(it.color));
            pen = pt;
            break;
        }
    }
    // The last run is drawn here, since no later item flushes it.
    flush();
}

void StripChart::mouseDoubleClickEvent(QMouseEvent* e) {
    e->accept();
    emit DoubleClicked();
}

// ---- controls -----------------------------------------------------------------------

bool StripChartControls::Widen(const std::vector<StripChart*>& charts) {
    // Levels run from 0 to kMaxLevel; each Widen takes kLevelSeconds off every chart's high end,
    // skipping null pointers while still changing the level.
    if (level_ > kMaxLevel - 1) return false;
    for (StripChart* c : charts)
        if (c) c->SetTimeHigh(c->TimeHigh() - kLevelSeconds);
    ++level_;
    return true;
}

bool StripChartControls::Narrow(const std::vector<StripChart*>& charts) {
    if (level_ <= 0) return false;
    for (StripChart* c : charts)
        if (c) c->SetTimeHigh(c->TimeHigh() + kLevelSeconds);
    --level_;
    return true;
}

// Example with H = 100: a chart 98 high (its normal height) zooms, one 196 high (already zoomed)
// is restored, and any other height is taken as a zoom request.
ChartZoom::Action ChartZoom::Decide(int graphHeight, int H, int c) {
    if (c < 2) return Action::None;
    if (graphHeight == H - 2) return Action::Zoom;
    if (graphHeight == 2 * H - 4) return Action::Restore;
    return Action::Zoom;
}

// ---- X-Y plot -----------------------------------------------------------------------

XYPlot::XYPlot(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void XYPlot::SetLeftAxis(double min, double max, double increment) {
    yMin_ = min;
    yMax_ = max;
    yInc_ = increment;
    update();
}

void XYPlot::SetBottomAxis(double min, double max, double increment) {
    xMin_ = min;
    xMax_ = max;
    xInc_ = increment;
    update();
}

void XYPlot::AddPoint(double x, double y) {
    // Binary search keeps points_ in ascending x, so paintEvent can join them in stored order.
    const auto at = std::upper_bound(points_.begin(), points_.end(), x,
                                     [](double v, const QPointF& q) { return v < q.x(); });
    points_.insert(at, QPointF(x, y));
    update();
}

void XYPlot::Clear() {
    points_.clear();
    update();
}

void XYPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QFont f = font();
    f.setPixelSize(10);
    p.setFont(f);
    const QFontMetrics fm(f);
    // The plot leaves kLabelMargin on the left for value labels, and one text line plus 6 pixels
    // below for the bottom-axis labels.
    const QRectF plot(kLabelMargin, 6, std::max(1, width() - kLabelMargin - 10),
                      std::max(1, height() - 6 - fm.height() - 6));
    const double xs = xMax_ - xMin_, ys = yMax_ - yMin_;
    if (!(xs > 0) || !(ys > 0)) return;
    auto px = [&](double x) { return plot.left() + (x - xMin_) / xs * plot.width(); };
    auto py = [&](double y) { return plot.bottom() - (y - yMin_) / ys * plot.height(); };

    p.setPen(QColor(220, 220, 220));
    for (double v : GridLines(yMin_, yMax_, yInc_)) p.drawLine(QPointF(plot.left(), py(v)), QPointF(plot.right(), py(v)));
    for (double v : GridLines(xMin_, xMax_, xInc_)) p.drawLine(QPointF(px(v), plot.top()), QPointF(px(v), plot.bottom()));
    p.setPen(Qt::black);
    p.drawRect(plot);
    for (double v : GridLines(yMin_, yMax_, yInc_))
        p.drawText(QRectF(0, py(v) - fm.height() / 2.0, kLabelMargin - 4, fm.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(FormatGeneral(v, 6)));
    // Each bottom label sits in a 60-pixel box centred on its grid line.
    for (double v : GridLines(xMin_, xMax_, xInc_))
        p.drawText(QRectF(px(v) - 30, plot.bottom() + 2, 60, fm.height()), Qt::AlignCenter,
                   QString::fromStdString(FormatGeneral(v, 6)));

    if (points_.empty()) return;
    p.setClipRect(plot);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPolygonF line;
    line.reserve(int(points_.size()));
    for (const QPointF& q : points_) line << QPointF(px(q.x()), py(q.y()));
    p.setPen(QPen(Qt::red, 1));
    p.drawPolyline(line);
    for (const QPointF& q : line) p.fillRect(QRectF(q.x() - 1.5, q.y() - 1.5, 3, 3), Qt::red);
}

}  // namespace plat
