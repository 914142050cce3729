/*
 * Draws and manages the chart windows. PaintChart renders one parameter of the sample log from a
 * first sample: frame, dotted time and value grids with labels, solid axes, the curve and,
 * optionally, the newest value. ChartBox calls it on every paint with its form's scroll position
 * and the main window's look. TForm4 turns Qt move, resize, state and wheel events into edits of
 * the main window's ChartDesk: it takes the desk, applies the ChartRules helper for the change,
 * and hands the result back through ApplyDesk. lastFrame_, expectedPos_ and the ApplyingDesk check
 * keep moves made by code from being treated as user moves.
 */
#include "vexlor/Unit4.h"

#include <QCloseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "platform/text/numtext.h"
#include "vexlor/Unit1.h"

namespace vexlor {

// Same byte order as the settings dialog's colours: 0x000000FF is red, and the top byte is
// ignored.
QColor WinColor(int32_t c) {
    const uint32_t u = uint32_t(c);
    return QColor(int(u & 0xFF), int((u >> 8) & 0xFF), int((u >> 16) & 0xFF));
}

void PaintChart(QPainter& p, int W, int H, int chart, const SampleLog& log, int first, const ChartLook& look,
                bool showNewest) {
    const int n = log.Count();
    // Draws nothing, not even the frame, when first is past the log's end, cdx is not positive or
    // chart is out of range; first equal to the count passes and draws the frame and value grid
    // only.
    if (first > n || look.cdx <= 0 || chart < 0 || chart >= kChartWindows) return;
    const int last = LastDrawnSample(first, W, look.cdx, n);
    // base is the y of the time axis, kPlotBottom pixels above the bottom edge.
    const int base = H - kPlotBottom;
    const QFontMetrics fm = p.fontMetrics();

    // Frame: the whole box in the background colour inside a line of the
    // axes colour.
    QPen pen(look.axes, 1, Qt::SolidLine);
    p.setPen(pen);
    p.setBrush(look.background);
    // W-1 and H-1 keep the one-pixel frame inside the box.
    p.drawRect(0, 0, W - 1, H - 1);
    p.setBrush(Qt::NoBrush);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);

    // Time grid: every fourth sample, numbered under the axis where the
    // numbers do not run into each other.
    const auto width = [&fm](const std::string& t) { return fm.horizontalAdvance(QString::fromStdString(t)); };
    if (n > 0) {
        for (int s = first; s <= last; ++s) {
            // Vertical lines fall only on sample numbers divisible by 4, so they stay tied to
            // samples while scrolling; e.g. first 10 and cdx 6 put lines at samples 12 and 16, at
            // x = kPlotLeft + 12 and kPlotLeft + 36.
            if (s % 4 != 0) continue;
            const int x = (s - first) * look.cdx + kPlotLeft;
            p.drawLine(x, base, x, 0);
        }
        // TimeAxisLabels gets the text-width measure so it can drop labels that would overlap.
        for (const AxisLabel& l : TimeAxisLabels(first, last, look.cdx, width))
            p.drawText(QRect(l.left, base, l.width + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop,
                       QString::number(l.sample));
    }

    // Value grid with its labels left of the axis.
    if (look.cdy > 0) {
        // One line for each full cdy step above the axis; e.g. base 200 and cdy 30 give six lines,
        // at y 170, 140, ..., 20.
        for (int k = 1; k <= base / look.cdy; ++k) {
            const int y = base - look.cdy * k;
            p.drawLine(kPlotLeft, y, W, y);
            const QString label = QString::fromStdString(ValueGridLabel(chart, k, look.cdy, H, width));
            const int tw = fm.horizontalAdvance(label);
            // The advance chart's labels start at x = 2; all others are centred in the kPlotLeft
            // margin.
            const int x = chart == kAdvanceChart ? 2 : (kPlotLeft - tw) / 2;
            p.drawText(QRect(x, y - 7, tw + 1, fm.height()), Qt::AlignLeft | Qt::AlignTop, label);
        }
    }

    // Axes.
    pen.setStyle(Qt::SolidLine);
    p.setPen(pen);
    p.drawLine(kPlotLeft, base, W, base);
    p.drawLine(kPlotLeft, base, kPlotLeft, 0);

    // Curve.
    if (n > 0 && last >= first) {
        // The curve is 2 pixels wide in the curve colour; the reserve covers the leading point
        // plus one point per sample.
        p.setPen(QPen(look.curve, 2, Qt::SolidLine));
        QPolygon line;
        line.reserve(last - first + 2);
        line << QPoint(kPlotLeft, ChartY(chart, log.At(first).raw[chart], H));
        for (int s = first; s <= last; ++s)
            line << QPoint((s - first) * look.cdx + kPlotLeft, ChartY(chart, log.At(s).raw[chart], H));
        p.drawPolyline(line);
    }

    // The newest value, large, at the top right.
    if (showNewest && n > 0) {
        // Charts below 15 show the value slot of the same number; every other chart shows slot 18.
        const int slot = chart < 15 ? chart : 18;
        const QString t = QString::fromStdString(FloatText(RoundToDigit(log.At(n - 1).values[slot], -2)));
        QFont f = p.font();
        // Written at 18 points, 5 pixels in from the top right corner; the font goes back to 8
        // points afterwards, the size the window sets.
        f.setPointSize(18);
        p.setFont(f);
        const QFontMetrics big(f);
        const int tw = big.horizontalAdvance(t);
        p.setPen(look.curve);
        p.drawText(QRect(W - 5 - tw, 5, tw + 1, big.height()), Qt::AlignLeft | Qt::AlignTop, t);
        f.setPointSize(8);
        p.setFont(f);
    }
}

// ---- ChartBox ------------------------------------------------------------------------------

ChartBox::ChartBox(TForm4* form, QWidget* parent) : QWidget(parent), Tag(form->Tag), form_(form) {
    setToolTip(QStringLiteral("Цена деления по оси Х - интервал обновления данных (см. настройки порта)"));
    // PaintChart fills the whole box, so Qt need not clear it before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ChartBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    // The log, look and newest-value flag come from the main window, and the first sample from the
    // form's scroll position.
    vexlor::PaintChart(p, width(), height(), Tag, form_->main_.Samples, form_->Scroll.position, form_->main_.Look(),
                       form_->main_.ShowNewestValue());
}

// ---- TForm4 --------------------------------------------------------------------------------

TForm4::TForm4(TfmMain& main, int index) : QWidget(nullptr, Qt::Window), Tag(index), main_(main) {
    setWindowTitle(QString::fromUtf8(ChartCaptions[index]));
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    setAutoFillBackground(true);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    PaintBox1 = new ChartBox(this, this);
    ScrollBar1 = new QScrollBar(Qt::Horizontal, this);
    ScrollBar1->setFixedHeight(12);
    // The bar starts disabled with an empty range until ApplyScroll sets it.
    ScrollBar1->setEnabled(false);
    ScrollBar1->setRange(0, 0);
    lay->addWidget(PaintBox1, 1);
    lay->addWidget(ScrollBar1);
    moveTimer_ = new QTimer(this);
    moveTimer_->setSingleShot(true);
    // Single-shot and restarted by each user move, so MoveFinished runs once, 300 ms after the
    // window stops moving.
    moveTimer_->setInterval(300);
    connect(moveTimer_, &QTimer::timeout, this, [this] { MoveFinished(); });
    connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int v) {
        // settingScroll_ is set while ApplyScroll updates the bar, so only user changes reach
        // ScrollBar1Scroll.
        if (settingScroll_) return;
        Scroll.position = v;
        ScrollBar1Scroll(v);
    });
}

// Docking links live in the main window's settings; a negative parent marks a head window, as
// MoveFinished and UpdateWindowStyle test.
int8_t TForm4::ChildIndex() const { return main_.Config.charts[Tag].child; }
int8_t TForm4::ParentIndex() const { return main_.Config.charts[Tag].parent; }

ChartRect TForm4::Frame() const {
    const QPoint p = pos();
    const QMargins& m = main_.ChartMargins;
    // The position, with the client size grown by the last noted border; e.g. client 400 x 200
    // with margins 8, 31, 8, 8 gives 416 x 239.
    return {p.x(), p.y(), width() + m.left() + m.right(), height() + m.top() + m.bottom()};
}

void TForm4::NoteMargins() {
    const QRect f = frameGeometry(), g = geometry();
    // A hidden window, or one whose frame still equals its client rect, tells nothing about the
    // border.
    if (!isVisible() || f == g) return;
    const QMargins m(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    if (m == main_.ChartMargins) return;
    // Before the charts are ready only the margins are stored.
    if (!main_.ChartsReady()) {
        main_.ChartMargins = m;
        return;
    }
    // Bounds given before the border was known were taken with the old one:
    // every window keeps the outer bounds it was given, its inner size now
    // less the border, so that saving and restoring keep its size.
    const ChartDesk d = main_.Desk();
    // The desk is taken before the margins change, so it holds the outer bounds as given;
    // ApplyDesk then sets client sizes with the new border.
    main_.ChartMargins = m;
    main_.ApplyDesk(d);
}

void TForm4::SetFrame(const ChartRect& r) {
    NoteMargins();
    // expectedPos_ marks this move as made by code, so moveEvent does not run the drag rules for
    // it.
    if (pos() != QPoint(r.left, r.top)) {
        expectedPos_ = QPoint(r.left, r.top);
        move(r.left, r.top);
    }
    const QMargins& m = main_.ChartMargins;
    // Client size is the outer size less the border, never below 1 x 1.
    const QSize client(std::max(1, r.width - m.left() - m.right()), std::max(1, r.height - m.top() - m.bottom()));
    if (size() != client) resize(client);
    lastFrame_ = r;
}

void TForm4::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    NoteMargins();
    FormShow();
}

void TForm4::FormShow() { FormResize(); }

void TForm4::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    NoteMargins();
    FormResize();
}

void TForm4::FormResize() {
    main_.ChartWidth = 5000;
    // Only a user resize of a shown window, after the charts are ready and outside ApplyDesk, lets
    // the rules resize its group; any other resize only records the frame.
    if (main_.ChartsReady() && isVisible() && !main_.ApplyingDesk()) {
        ChartDesk d = main_.Desk();
        ChartResized(d, Tag);
        main_.ApplyDesk(d);
    }
    lastFrame_ = Frame();
    main_.UpdateChartWidth();
    main_.UpdateChartScrollBars();
}

void TForm4::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    NoteMargins();
    const QPoint p = pos();
    // Moves by code (before ready, while hidden, during ApplyDesk, or to expectedPos_) only record
    // the frame; reaching expectedPos_ clears it, so a later user move to the same spot counts.
    if (!main_.ChartsReady() || !isVisible() || main_.ApplyingDesk() || p == expectedPos_) {
        if (p == expectedPos_) expectedPos_ = QPoint(INT32_MIN, INT32_MIN);
        lastFrame_ = Frame();
        return;
    }
    ChartDesk d = main_.Desk();
    // The rules see the window's previous position with its current size, and the new position as
    // arguments.
    ChartRect old = lastFrame_;
    old.width = Frame().width;
    old.height = Frame().height;
    d.frame[Tag] = old;
    // A move of the active window is taken as a user drag; only then is MoveFinished scheduled.
    const bool drag = isActiveWindow();
    if (ChartMoved(d, Tag, p.x(), p.y(), drag)) main_.ApplyDesk(d);
    lastFrame_ = d.frame[Tag];
    if (drag) moveTimer_->start();
}

// After the user has moved a window: a docked window takes its parent's
// width, and the border icons follow its place in the group.
void TForm4::MoveFinished() {
    if (!main_.ChartsReady()) return;
    ChartDesk d = main_.Desk();
    const int p = ParentIndex();
    // A docked window takes its parent's width from the desk; a head window keeps its own, and the
    // desk is applied either way.
    if (p >= 0) d.frame[Tag].width = d.frame[p].width;
    main_.ApplyDesk(d);
}

void TForm4::closeEvent(QCloseEvent* e) {
    // The window is not destroyed: its group is hidden.
    e->ignore();
    // Ignoring the close keeps the window alive; the main window handles hiding its group.
    main_.ChartClosed(Tag);
}

void TForm4::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && !changingState_ && (windowState() & Qt::WindowMaximized)) {
        // Maximising stacks the group over the screen; maximising again
        // restores it.
        changingState_ = true;
        // The maximised state is removed at once, with changingState_ set so the state change this
        // causes is not handled again; the group then toggles between maximised and restored.
        setWindowState(windowState() & ~Qt::WindowMaximized);
        changingState_ = false;
        if (groupMaximized_)
            RestoreGroup();
        else
            MaximizeGroup();
    } else if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // Activating one window raises its whole group.
        FormActivate();
    }
}

void TForm4::FormActivate() {
    // The other windows of the group come to the top, without the focus.
    for (int w : GroupOf(main_.Config.charts, Tag))
        if (w != Tag && main_.Charts[w]->isVisible()) main_.Charts[w]->raise();
}

void TForm4::MaximizeGroup() {
    ChartDesk d = main_.Desk();
    // The chain is taken before the desk is maximised; each window in it is numbered from 1 in
    // chain order.
    const std::vector<int> chain = ChainFrom(d.b, Tag);
    vexlor::MaximizeGroup(d, Tag);
    for (size_t k = 0; k < chain.size(); ++k) main_.Charts[chain[k]]->GroupOrder = uint8_t(k + 1);
    main_.ApplyDesk(d);
    groupMaximized_ = true;
    // While maximised, ChartWidth is this paint box's width, clamped to fit uint16_t.
    main_.ChartWidth = uint16_t(std::clamp(PaintBox1->width(), 0, 65535));
    main_.UpdateChartScrollBars();
}

void TForm4::RestoreGroup() {
    ChartDesk d = main_.Desk();
    vexlor::RestoreGroup(d, Tag);
    main_.ApplyDesk(d);
    groupMaximized_ = false;
    // After restoring, UpdateChartWidth sets the width again.
    main_.UpdateChartWidth();
    main_.UpdateChartScrollBars();
}

void TForm4::wheelEvent(QWheelEvent* e) {
    const int dy = e->angleDelta().y();
    // Wheel up scrolls by +4 and down by -4; a zero vertical delta does nothing, and the event is
    // accepted either way.
    if (dy > 0) ScrollChartBy(4);
    if (dy < 0) ScrollChartBy(-4);
    e->accept();
}

void TForm4::ScrollChartBy(int step) {
    // With scrolling disabled the wheel does nothing.
    if (!Scroll.enabled) return;
    Scroll.position = WheelPosition(Scroll, step);
    ApplyScroll();
    ScrollBar1Scroll(Scroll.position);
}

void TForm4::ScrollBar1Scroll(int position) {
    // The last argument is true only while the window is neither maximised nor minimised.
    main_.ChartScrolled(Tag, position, !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)));
}

void TForm4::ApplyScroll() {
    // settingScroll_ makes the valueChanged handler ignore these updates, so setting the bar does
    // not feed back into ScrollBar1Scroll.
    settingScroll_ = true;
    // A disabled bar gets an empty range; the page step is at least 1.
    ScrollBar1->setRange(0, Scroll.enabled ? Scroll.Last() : 0);
    ScrollBar1->setPageStep(std::max(1, Scroll.page));
    ScrollBar1->setValue(Scroll.position);
    ScrollBar1->setEnabled(Scroll.enabled);
    settingScroll_ = false;
}

void TForm4::PaintChart(int mode) {
    // Mode 0 skips the repaint while the newest sample is scrolled out of view.
    if (mode == 0 && !NewestInView(Scroll.position, PaintBox1->width(), main_.Config.cdx, main_.Samples.Count()))
        return;
    // update() schedules a paint instead of drawing now.
    PaintBox1->update();
}

void TForm4::UpdateWindowStyle(bool stayOnTop) {
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // Only a head window gets the system menu, maximise and close buttons.
    if (ParentIndex() < 0) f |= Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;
    if (stayOnTop) f |= Qt::WindowStaysOnTopHint;
    // setWindowFlags hides the window, so it is skipped when nothing changes; otherwise the bounds
    // and visibility are restored afterwards.
    if (f == windowFlags()) return;
    const bool visible = isVisible();
    const ChartRect r = Frame();
    setWindowFlags(f);
    SetFrame(r);
    if (visible) show();
}

}  // namespace vexlor
