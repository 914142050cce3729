/*
 * Builds a scrolling column of count strips, each a framed panel holding a fixed-width side (bold
 * number, black value label with green text, wrapping caption) and a StripChart; strips_ keeps
 * their pointers in index order for every later per-strip call. The pause, widen and narrow
 * buttons are created without a parent; their clicks go to controls_, which holds the pause and
 * time-span state, and the view keeps the pause button's check state in step with it. Heights are
 * set by LayoutStrips and Enlarge, which leaves the choice of zoom to ChartZoom.
 */
#include "platform/ui/stripview.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/widgets.h"

namespace plat {

StripView::StripView(int count, QWidget* parent) : QScrollArea(parent) {
    // The column widget follows the viewport's width; only vertical scrolling results.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* column = new QWidget;
    column->setObjectName("StripColumn");
    auto* cv = new QVBoxLayout(column);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    // A negative count gives no strips. Indices k start at 0, while numbers and object names start
    // at 1.
    for (int k = 0; k < std::max(count, 0); ++k) {
        Strip s;
        s.panel = new QFrame(column);
        s.panel->setObjectName(QStringLiteral("Panel%1").arg(k + 1));
        s.panel->setFrameShape(QFrame::StyledPanel);
        auto* ph = new QHBoxLayout(s.panel);
        ph->setContentsMargins(1, 1, 1, 1);
        ph->setSpacing(2);
        s.side = new QWidget(s.panel);
        s.side->setFixedWidth(210);
        auto* sv = new QVBoxLayout(s.side);
        sv->setContentsMargins(2, 0, 2, 0);
        sv->setSpacing(0);
        auto* top = new QHBoxLayout;
        s.number = new QLabel(QString::number(k + 1), s.side);
        QFont bold = s.number->font();
        bold.setBold(true);
        s.number->setFont(bold);
        top->addWidget(s.number);
        s.value = new QLabel(QStringLiteral("---"), s.side);
        s.value->setObjectName(QStringLiteral("Parametr%1").arg(k + 1));
        s.value->setAutoFillBackground(true);
        QPalette p = s.value->palette();
        p.setColor(QPalette::Window, Qt::black);
        p.setColor(QPalette::WindowText, QColor(Qt::green));
        s.value->setPalette(p);
        s.value->setAlignment(Qt::AlignCenter);
        top->addWidget(s.value, 1);
        sv->addLayout(top);
        s.caption = new QLabel(s.side);
        s.caption->setObjectName(QStringLiteral("ParText%1").arg(k + 1));
        s.caption->setWordWrap(true);
        sv->addWidget(s.caption);
        sv->addStretch(1);
        ph->addWidget(s.side);
        s.chart = new StripChart(s.panel);
        s.chart->setObjectName(QStringLiteral("Graph%1").arg(k + 1));
        ph->addWidget(s.chart, 1, Qt::AlignTop);
        cv->addWidget(s.panel);
        // k is captured by value, so each chart reports its own strip index.
        connect(s.chart, &StripChart::DoubleClicked, this, [this, k] { emit StripDoubleClicked(k); });
        strips_.push_back(s);
    }
    // The trailing stretch keeps the strips packed at the top when they are shorter than the view.
    cv->addStretch(1);
    setWidget(column);

    pause_ = TextToolButton("SpeedButton4", QStringLiteral("Пауза  "));
    pause_->setCheckable(true);
    wider_ = TextToolButton("SpeedButton5", QStringLiteral("Шире  "));
    narrower_ = TextToolButton("SpeedButton6", QStringLiteral("Уже  "));
    // The click has toggled the button already; the pause follows it.
    connect(pause_, &QToolButton::clicked, this, [this] { TogglePause(); });
    connect(wider_, &QToolButton::clicked, this, [this] { Widen(); });
    connect(narrower_, &QToolButton::clicked, this, [this] { Narrow(); });
}

StripView::~StripView() {
    // Buttons the window never placed belong to nobody else.
    for (QToolButton* b : {pause_.data(), wider_.data(), narrower_.data()})
        if (b && !b->parent()) delete b;
}

// Built fresh on each call; Widen and Narrow hand it to controls_.
std::vector<StripChart*> StripView::Charts() const {
    std::vector<StripChart*> out;
    for (const Strip& s : strips_) out.push_back(s.chart);
    return out;
}

void StripView::SetValueFont(const QFont& f) {
    for (const Strip& s : strips_) s.value->setFont(f);
}

void StripView::SetSideWidth(int px) {
    // Widths below 1 are clamped to 1.
    for (const Strip& s : strips_) s.side->setFixedWidth(std::max(px, 1));
}

void StripView::SetNewestAtLeft(bool left) {
    for (const Strip& s : strips_) s.chart->SetNewestAtLeft(left);
}

void StripView::LayoutStrips(int h) {
    for (const Strip& s : strips_) {
        // The chart is two pixels shorter than its panel, for the panel's 1-pixel margins above
        // and below.
        s.chart->setFixedHeight(std::max(0, h - 2));
        s.panel->setFixedHeight(std::max(0, h));
    }
}

void StripView::Enlarge(int k, int h, int n) {
    if (k < 0 || k >= Count()) return;
    // ChartZoom decides from strip k's present chart height: None leaves every strip as it is,
    // Restore gives all strips height h again, and Zoom enlarges strip k and shrinks the others.
    switch (ChartZoom::Decide(Chart(k)->height(), h, n)) {
    case ChartZoom::Action::None:
        return;
    case ChartZoom::Action::Restore:
        LayoutStrips(h);
        return;
    case ChartZoom::Action::Zoom:
        break;
    }
    for (int m = 0; m < Count(); ++m) {
        const Strip& s = strips_[size_t(m)];
        if (m == k) {
            s.chart->setFixedHeight(ChartZoom::ZoomedGraph(h));
            s.panel->setFixedHeight(ChartZoom::ZoomedPanel(h));
        } else {
            s.chart->setFixedHeight(std::max(0, ChartZoom::OtherGraph(h, n)));
            s.panel->setFixedHeight(std::max(0, ChartZoom::OtherPanel(h, n)));
        }
    }
}

bool StripView::TogglePause() {
    const bool paused = controls_.TogglePause();
    // The button follows the state kept by controls_, so a click and a direct call end the same
    // way.
    if (pause_) pause_->setChecked(paused);
    return paused;
}

bool StripView::Widen() {
    return controls_.Widen(Charts());
}

bool StripView::Narrow() {
    return controls_.Narrow(Charts());
}

void StripView::Reset(double span) {
    controls_.Reset();
    if (pause_) pause_->setChecked(false);
    for (const Strip& s : strips_) {
        s.chart->Clear();
        // Every chart is emptied and shows the time from -span up to 0.
        s.chart->SetTimeScale(-span, 0);
    }
}

void StripView::ShowPoint(int k, double v, const QString& text, double step, bool stepped, double stepWidth,
                          const QColor& color) {
    // An index out of range is ignored, here and in SetValueText.
    if (k < 0 || k >= Count()) return;
    Chart(k)->AddPoint(v, step, stepped, stepWidth, color);
    SetValueText(k, text, color);
}

void StripView::SetValueText(int k, const QString& text, const QColor& color) {
    if (k < 0 || k >= Count()) return;
    QLabel* l = Value(k);
    // Only the text colour changes; the black background set at construction stays.
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    l->setText(text);
}

}  // namespace plat
