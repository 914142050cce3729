/*
 * Holds the parts shared by the power-steering windows. TSteeringCharts wraps the strip view.
 * TSteeringForm builds the parameter and fault tabs and routes keys and resizes. The thread half
 * sends chart requests and runs the fault tab. SendChart stores the step of each answered exchange
 * in Charts. RefreshView later maps strip k through StripValueIndex into a value-text snapshot and
 * plots it with that step. The fault buttons leave commands that FaultTab takes in the thread.
 */
#include "karvel/modules/EMURSteering.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "karvel/engine_decoder/EngineRows.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/unitparts.h"
#include "platform/text/numtext.h"
#include "platform/ui/charts.h"
#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"
#include "platform/ui/widgets.h"

namespace karvel {

// ---- strips ---------------------------------------------------------------------------

TSteeringCharts::TSteeringCharts(plat::StripView* view) : view_(view) {
    view_->SetNewestAtLeft(true);
    // At first every strip counts as shown, until ShowStrips or the window sets a smaller number.
    StripCount = view_->Count();
}

int TSteeringCharts::Count() const {
    return view_->Count();
}

void TSteeringCharts::Reset(int requestInterval) {
    // The view is reset with the interval position times 0.11; for example, position 50 gives 5.5.
    view_->Reset(requestInterval * 11 * 0.01);
}

void TSteeringCharts::SetStrip(int k, const SteeringStrip& strip, bool caption) {
    // An index outside the view is ignored.
    if (k < 0 || k >= Count()) return;
    plat::StripChart* c = view_->Chart(k);
    c->SetValueScale(strip.Low, strip.High, strip.Grid, strip.Decimals);
    c->MoveTo(c->TimeLow(), 0);
    if (caption) {
        const QString text = QString::fromUtf8(strip.Caption);
        view_->Caption(k)->setText(text);
        view_->Panel(k)->setToolTip(text);
    }
}

void TSteeringCharts::ShowStrips(const std::vector<SteeringStrip>& strips) {
    // At most Count() strips are shown and extra entries are ignored; 5 strips in a 7-strip view
    // hide panels 5 and 6.
    const int shown = std::min<int>(int(strips.size()), Count());
    for (int k = 0; k < Count(); ++k) {
        // Every chart is cleared, including the ones that will be hidden.
        view_->Chart(k)->Clear();
        if (k < shown) SetStrip(k, strips[size_t(k)], true);
        view_->Panel(k)->setVisible(k < shown);
    }
    StripCount = shown;
    Relayout(view_->height());
}

void TSteeringCharts::Relayout(int boxHeight) {
    // With no strip shown, the height is left as it was, so there is no division by zero.
    if (StripCount <= 0) return;
    // Two pixels are kept aside; a 702-pixel box with 7 strips gives 100 each.
    StripHeight = (boxHeight - 2) / StripCount;
    LayoutGraphs();
}

void TSteeringCharts::LayoutGraphs() {
    view_->LayoutStrips(StripHeight);
}

void TSteeringCharts::Enlarge(int k) {
    view_->Enlarge(k, StripHeight, StripCount);
}

void TSteeringCharts::ToggleChartHeight(int k) {
    if (k < 0 || k >= Count()) return;
    plat::StripChart* c = view_->Chart(k);
    // A chart at the plain height goes tall; a chart at any other height goes back to plain.
    c->setFixedHeight(c->maximumHeight() == kPlainChartHeight ? kTallChartHeight : kPlainChartHeight);
}

bool TSteeringCharts::Refresh(const std::vector<double>& values, const std::vector<QString>& texts) {
    // While paused, nothing is drawn and false tells the caller so.
    if (view_->Paused()) return false;
    // The step of the last answered exchange, always forward in time.
    const double step = std::fabs(GraphStep());
    for (int k = 0; k < Count(); ++k) {
        // A strip with no value is plotted at 0 with an empty text.
        const double v = k < int(values.size()) ? values[size_t(k)] : 0;
        const QString text = k < int(texts.size()) ? texts[size_t(k)] : QString();
        view_->ShowPoint(k, v, text, step, false, 0, Qt::green);
    }
    return true;
}

double TSteeringCharts::ChartValue(const std::string& text) {
    long double v = 0;
    // "---" and text that does not parse plot as 0; "12.5" plots as 12.5.
    if (text == "---" || !plat::StrToFloatAny(text, &v)) return 0;
    return double(v);
}

// ---- window -------------------------------------------------------------------------

namespace {

// The button moves from the strip view into the side frame and stays hidden until
// PageControlChange shows it on tab 0.
QToolButton* Placed(QToolButton* b, QWidget* parent) {
    b->setParent(parent);
    b->hide();
    return b;
}

}  // namespace

TSteeringForm::TSteeringForm(const QString& caption, DiagnosisSetup setup, int strips, int values,
                             std::vector<int> stripKeyTabs, QWidget* parent)
    : TDiagnosisForm(caption, std::move(setup), [] {
          UnitFormSetup f;
          f.RecoveryBar = true;
          return f;
      }(), parent),
      Charts(ScrollBox3 = new plat::StripView(strips)),
      ValueTexts(values, "---"),
      stripKeyTabs_(std::move(stripKeyTabs)) {
    ScrollBox3->setObjectName("ScrollBox3");
    QFont crystal(DisplayFont().isEmpty() ? font().family() : DisplayFont());
    crystal.setPointSize(Scaled(20));
    ScrollBox3->SetValueFont(crystal);
    // The view reports a zero-based strip, while GraphDblClick takes a one-based one and subtracts
    // 1 again.
    connect(ScrollBox3, &plat::StripView::StripDoubleClicked, this, [this](int k) { GraphDblClick(k + 1); });

    // Tab "Параметры": the strips, and the column of labels and strip buttons.
    {
        auto* inner = new QWidget;
        auto* h = new QHBoxLayout(inner);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(ScrollBox3, 1);
        auto* side = new QWidget(inner);
        side->setObjectName("SidePanel");
        side->setFixedWidth(Scaled(250));
        side_ = new QVBoxLayout(side);
        side_->setContentsMargins(4, 2, 4, 2);
        auto* frame = new QFrame(side);
        frame->setObjectName("ChartButtons");
        frame->setFrameShape(QFrame::StyledPanel);
        auto* fl = new QHBoxLayout(frame);
        SpeedButton4 = Placed(ScrollBox3->PauseButton(), frame);
        SpeedButton6 = Placed(ScrollBox3->NarrowerButton(), frame);
        SpeedButton5 = Placed(ScrollBox3->WiderButton(), frame);
        for (QToolButton* b : {SpeedButton4, SpeedButton6, SpeedButton5}) fl->addWidget(b);
        side_->addWidget(frame);
        side_->addStretch(1);
        h->addWidget(side);
        AddTab(QStringLiteral("Параметры"), inner, "TabSheet1", "ScrollBox2");
    }

    // Tab "Ошибки": the fault list and its two commands.
    {
        auto* inner = new QWidget;
        auto* v = new QVBoxLayout(inner);
        v->addWidget(Heading(QStringLiteral("  Ошибки ЭМУР"), inner));
        StringGrid1 = FaultGrid(*this, "StringGrid1", inner);
        StringGrid1->setShowGrid(false);
        v->addWidget(StringGrid1, 1);
        auto* buttons = new QHBoxLayout;
        Button1 = new QPushButton(QStringLiteral("Сброс ошибок"), inner);
        Button1->setObjectName("Button1");
        Button2 = new QPushButton(QStringLiteral("Сброс контроллера"), inner);
        Button2->setObjectName("Button2");
        buttons->addWidget(Button1);
        buttons->addWidget(Button2);
        buttons->addStretch(1);
        v->addLayout(buttons);
        AddTab(QStringLiteral("Ошибки"), inner, "TabSheet2", "ScrollBox4");
        // Button1 leaves command 1 and Button2 leaves command 2; the thread takes them through
        // FaultTab.
        connect(Button1, &QPushButton::clicked, this, [this] { Commands.Set(&SteeringCommands::FaultCommand, 1); });
        connect(Button2, &QPushButton::clicked, this, [this] { Commands.Set(&SteeringCommands::FaultCommand, 2); });
    }
}

plat::StringGrid* TSteeringForm::TextGrid(const char* name, int rows, bool boldCodes, QWidget* parent) {
    auto* g = new plat::StringGrid(2, rows, parent);
    g->setObjectName(name);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    // The text column takes the rest of the width; the grid is grey throughout.
    g->horizontalHeader()->setStretchLastSection(true);
    QPalette p = g->palette();
    p.setColor(QPalette::Base, plat::WindowGrey());
    g->setPalette(p);
    plat::InstallTextGridPainter(g, {9, boldCodes}, {9, !boldCodes}, DesignScale());
    return g;
}

void TSteeringForm::AddSideWidget(QWidget* w) {
    w->setParent(side_->parentWidget());
    // The last two layout items are the button frame and the stretch, so each widget goes just
    // above them, in the order it was added.
    side_->insertWidget(side_->count() - 2, w);   // above the strip buttons
}

QLabel* TSteeringForm::AddValueLabel(const char* name, const char* captionName, const QString& caption) {
    auto* text = new QLabel(caption);
    text->setObjectName(captionName);
    text->setWordWrap(true);
    AddSideWidget(text);
    auto* value = new QLabel(QStringLiteral("---"));
    value->setObjectName(name);
    value->setAutoFillBackground(true);
    value->setAlignment(Qt::AlignCenter);
    QPalette p = value->palette();
    p.setColor(QPalette::Window, Qt::black);
    p.setColor(QPalette::WindowText, QColor(Qt::green));
    value->setPalette(p);
    QFont crystal(DisplayFont().isEmpty() ? font().family() : DisplayFont());
    crystal.setPointSize(Scaled(20));
    value->setFont(crystal);
    AddSideWidget(value);
    return value;
}

void TSteeringForm::SpeedButton4Click() {
    ScrollBox3->TogglePause();
}

void TSteeringForm::SpeedButton5Click() {
    ScrollBox3->Widen();
}

void TSteeringForm::SpeedButton6Click() {
    ScrollBox3->Narrow();
}

void TSteeringForm::GraphDblClick(int k) {
    Charts.Enlarge(k - 1);
}

void TSteeringForm::RefreshView() {
    // The view is only refreshed on tab 0 and while not paused.
    if (PageControl->currentIndex() != 0 || Charts.View()->Paused()) return;
    // The side labels and the strips are both read from this one snapshot.
    const std::vector<std::string> texts = ValueTexts.Snapshot();
    // An index outside the snapshot gives an empty string.
    const auto text = [&texts](int i) { return i >= 0 && i < int(texts.size()) ? texts[size_t(i)] : std::string(); };
    ShowSideLabels(texts);
    std::vector<double> values;
    std::vector<QString> shown;
    for (int k = 0; k < Charts.Count(); ++k) {
        // For the ЭМУР window, strip 0 reads value text 4.
        values.push_back(TSteeringCharts::ChartValue(text(StripValueIndex(k))));
        shown.push_back(QString::fromStdString(text(StripValueIndex(k))));
    }
    Charts.Refresh(values, shown);
}

void TSteeringForm::ShowFaults(const std::vector<FaultLine>& lines) {
    ShowFaultLines(StringGrid1, lines);
}

void TSteeringForm::ClearFaultGrids() {
    ClearGrid(StringGrid1);
}

void TSteeringForm::FormShow() {
    TDiagnosisForm::FormShow();
    // A command left from the last session is dropped before the new charts start.
    Commands.Reset();
    Charts.Reset(Options().Get().requestIntervalPos);
    ShowScales();
    ClearGrid(StringGrid1);
}

void TSteeringForm::PageControlChange() {
    const bool first = PageControl->currentIndex() == 0;
    for (QToolButton* b : {SpeedButton4, SpeedButton5, SpeedButton6}) b->setVisible(first);
}

bool TSteeringForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == ScrollBox3 && e->type() == QEvent::Resize) {
        Charts.Relayout(ScrollBox3->height());
        // Returning false lets the strip view still handle its own resize.
        return false;
    }
    return TDiagnosisForm::eventFilter(watched, e);
}

bool TSteeringForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier,
               alt = modifiers & Qt::AltModifier;
    const int tab = PageControl->currentIndex();
    // Ctrl+Shift with digit d toggles strip d - 1 on tab 0; the combination is consumed on every
    // tab.
    if (ctrl && shift && !alt) {
        const int d = KeyDigit(key, modifiers);
        if (tab == 0 && d >= 1 && d <= Charts.Count()) Charts.ToggleChartHeight(d - 1);
        return true;
    }
    if (shift && alt && !ctrl) {
        // Shift+Alt Up or Down scrolls the strips only on the tabs given to the constructor.
        const bool own = std::find(stripKeyTabs_.begin(), stripKeyTabs_.end(), tab) != stripKeyTabs_.end();
        if (own && (key == Qt::Key_Up || key == Qt::Key_Down)) ScrollBy(ScrollBox3, 0, key == Qt::Key_Up ? -1 : 1);
        return true;
    }
    // Pause, plus or equals, and minus act only on tab 0, but these keys are consumed on any tab.
    if (!shift && !ctrl && !alt) {
        switch (key) {
        case Qt::Key_Pause:
            if (tab == 0) SpeedButton4Click();
            return true;
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            if (tab == 0) SpeedButton5Click();
            return true;
        case Qt::Key_Minus:
            if (tab == 0) SpeedButton6Click();
            return true;
        default:
            break;
        }
    }
    return TDiagnosisForm::FormKeyDown(key, modifiers);
}

// ---- thread -------------------------------------------------------------------------

DiagnosisSetup SteeringSetup(std::string logName, uint8_t address) {
    // The base setup is changed in three places: the ЭМУР initialisation line, link recovery, and
    // an answer line without the whole frame.
    DiagnosisSetup s = UnitSetup(std::move(logName), address);
    s.InitLine = "\nИнициализация ЭМУР завершилась удачно\n\n";
    s.LinkRecovery = true;
    s.AnswerLineWholeFrame = false;
    return s;
}

bool TSteeringThread::SendChart() {
    int64_t n = 0;
    // A failed exchange stores no step and returns false.
    if (!SendAndWaitChart(Target(), &n)) return false;
    w_->Charts.StoreGraphStep(n);
    return true;
}

void TSteeringThread::FaultTab(const std::vector<uint8_t>& listRequest) {
    // The list request is paired with the clear request 14 FF 00; the window's fault command is
    // taken again on each call.
    FaultTabStep({listRequest}, {0x14, 0xFF, 0x00},
                 [this] { return w_->Commands.Take(&SteeringCommands::FaultCommand); });
}

std::vector<FaultLine> SteeringFaultLines(const TAnswer& a, const FaultTable& table) {
    FaultListForm form;
    // Each fault entry in the answer is three bytes long.
    form.EntrySize = 3;
    return FaultLines(a.Data, a.Length, form, &table);
}

}  // namespace karvel
