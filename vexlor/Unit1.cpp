/*
 * Builds and runs the program's main window: a port row, four pages (value list, control panel,
 * raw command panel, chart panel) sharing one area left of a splitter, the log pane on its right,
 * and a status bar with two panels. Handlers turn clicks, slider releases and check changes into
 * requests queued on the Exchange, or into flags written to ex_.State() that the exchange reads.
 * The exchange calls back through the view methods at the end to add log lines, fill value rows,
 * set status text, show the link state and move the track bars. The constructor registers the
 * window as view and sample sink, and the destructor unregisters both before the chart windows are
 * deleted. Settings are loaded the first time the window is shown and saved on close and on each
 * port choice.
 */
#include "vexlor/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QValidator>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>

#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "vexlor/Commands.h"
#include "vexlor/Unit2.h"
#include "vexlor/Unit3.h"
#include "vexlor/Unit4.h"
#include "vexlor/Unit5.h"

namespace vexlor {

// Points at the one main window. The constructor sets it and the destructor clears it only if it
// still points here; AskText uses it as the parent of its Qt dialog.
TfmMain* fmMain = nullptr;

namespace {

// Caption of the main window and of every message box, and the prefix of the lines TellInBox
// writes to stderr.
const char* const kTitle = "Vexlor v1.17";

// Q and S convert between UTF-8 std::string and QString; every text that crosses to the exchange
// goes through them.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Windows colour values (0x00BBGGRR) of the captions.
const QColor kGreen(0x00, 0x80, 0x00);   // 0x008000
const QColor kBlue(0x00, 0x00, 0xFF);    // 0xFF0000
const QColor kMoneyGreen(0xC0, 0xDC, 0xC0);

// The static inside the function exists before its first use. It stays empty until
// SetTextInputDialog stores a function, and while empty AskText shows Qt's own dialog.
TextInputDialog& InputDialog() {
    static TextInputDialog f;
    return f;
}

// Width of a window whose title bar shows `title` whole: the text in the
// title bar's font (a bold one taken, to be safe) and room for the window's
// icon and its buttons.
int TitleBarWidth(const QWidget& w, const QString& title) {
    // The title bar font is looked up by widget class name and made bold, and its point size is
    // the larger of that font's and the widget's, times 1.2. For example, a title 200 pixels wide
    // in that font gives 360.
    QFont f = QApplication::font("QMdiSubWindowTitleBar");
    f.setBold(true);
    f.setPointSizeF(std::max(f.pointSizeF(), w.font().pointSizeF()) * 1.2);
    return QFontMetrics(f).horizontalAdvance(title) + 160;
}

// *text is both the value shown at first and, only when the user accepts, the answer; false on
// cancel leaves it untouched.
bool AskText(const std::string& caption, const std::string& prompt, std::string* text) {
    // Once a function was installed through SetTextInputDialog it answers instead, and nothing
    // else in this function runs.
    if (InputDialog()) return InputDialog()(caption, prompt, text);
    QInputDialog d(fmMain);
    d.setWindowTitle(Q(caption));
    d.setLabelText(Q(prompt));
    d.setTextValue(Q(*text));
    // Wide enough for the whole title beside the title bar's icon and buttons
    // (the dialog takes its size from its layout: the text field sets it).
    if (auto* field = d.findChild<QLineEdit*>()) {
        // The layout's left and right margins come off the field's width, so the dialog as a
        // whole, not only the field, reaches the title bar width.
        const QMargins m = d.layout() ? d.layout()->contentsMargins() : QMargins();
        field->setMinimumWidth(TitleBarWidth(d, Q(caption)) - m.left() - m.right());
    }
    plat::KeepAboveOwnWindows(&d);
    if (d.exec() != QDialog::Accepted) return false;
    *text = S(d.textValue());
    return true;
}

// Information box for input the user can correct; TellInBox uses the stop icon instead.
void Refuse(const std::string& text) { plat::MessageBox(kTitle, text, plat::MsgIcon::Information); }

// The hex field takes only hex digits (turned to upper case), as a whole:
// pasted text with anything else is refused.
class HexValidator : public QValidator {
public:
    using QValidator::QValidator;
    // The input is upper-cased in place before the check, so typed lower-case digits show
    // upper-case. Invalid, never Intermediate, makes the line edit reject the whole keystroke or
    // paste.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return HexFieldAccepts(S(input)) ? Acceptable : Invalid;
    }
};

// Push buttons built here never become auto-default, so a focused one does not take the Enter key
// as its own press.
QPushButton* Button(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setAutoDefault(false);
    return b;
}

// Checkable: the button stays down until clicked again, and its toggled signal carries the new
// state.
QToolButton* Toggle(const QString& caption, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(caption);
    b->setCheckable(true);
    b->setMinimumWidth(110);
    return b;
}

QGroupBox* Group(const QString& caption, QWidget* parent) { return new QGroupBox(caption, parent); }

}  // namespace

// Replaces the function AskText calls; storing an empty function brings back the Qt dialog.
void SetTextInputDialog(TextInputDialog f) { InputDialog() = std::move(f); }

// ---- small controls -------------------------------------------------------------------

BevelPanel::BevelPanel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {
    // A centred label with a 2-pixel panel frame, raised and with a black caption until set
    // otherwise.
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::Panel);
    setLineWidth(2);
    SetLowered(false);
    SetCaptionColor(Qt::black);
}

void BevelPanel::SetLowered(bool lowered) {
    lowered_ = lowered;
    // Lowered shows the frame sunken, which together with the shifted caption makes the panel look
    // pressed.
    setFrameShadow(lowered ? QFrame::Sunken : QFrame::Raised);
}

void BevelPanel::SetCaptionColor(const QColor& c) {
    // The colour goes into the palette's WindowText role, which QLabel draws its text with; color_
    // keeps a copy.
    color_ = c;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, c);
    setPalette(p);
}

void BevelPanel::mousePressEvent(QMouseEvent* e) {
    // Only the left button counts. down_ remembers the press, so a release that had no press
    // before it here emits nothing.
    if (e->button() != Qt::LeftButton) return;
    down_ = true;
    emit MouseDown();
}

void BevelPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !down_) return;
    down_ = false;
    emit MouseUp();
    // MouseUp follows every left press, while Clicked also needs the release inside the panel:
    // dragging out and letting go gives MouseUp alone.
    if (rect().contains(e->position().toPoint())) emit Clicked();
}

TrackBar::TrackBar(int min, int max, QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    // No keyboard focus and a page step of 1; Tag holds the value last sent or followed.
    setRange(min, max);
    setFocusPolicy(Qt::NoFocus);
    setPageStep(1);
    Tag = value();
}

void TrackBar::mousePressEvent(QMouseEvent* e) {
    held_ = true;
    // held_ is set and Tag re-read at the press, so TrackBarMouseUp compares the release position
    // with the value the bar had when grabbed.
    Tag = value();
    QSlider::mousePressEvent(e);
}

void TrackBar::mouseReleaseEvent(QMouseEvent* e) {
    // The base handler runs first so the value is final, and held_ is cleared before MouseUp so
    // its handlers see a bar no longer held.
    QSlider::mouseReleaseEvent(e);
    held_ = false;
    emit MouseUp();
}

// Keys and the wheel are ignored (passed on to the parent), so the value moves only by mouse and
// every change ends in a MouseUp that sends it.
void TrackBar::keyPressEvent(QKeyEvent* e) { e->ignore(); }
void TrackBar::wheelEvent(QWheelEvent* e) { e->ignore(); }

// A double click anywhere in the memo empties it.
void LogMemo::mouseDoubleClickEvent(QMouseEvent*) { clear(); }

// Two read-only columns, key and value, one selectable row at a time; rows_ maps each key to its
// row.
ValueList::ValueList(QWidget* parent) : QTableWidget(0, 2, parent) {
    setHorizontalHeaderLabels({QStringLiteral("Параметр"), QStringLiteral("Значение")});
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setStretchLastSection(true);
}

void ValueList::SetValue(const QString& key, const QString& value) {
    // A key already present only has column 1 rewritten. A new key is appended as a row and its
    // index stored in rows_; within this code rows are only appended or all removed, which keeps
    // those indices right.
    auto it = rows_.find(key);
    if (it != rows_.end()) {
        item(*it, 1)->setText(value);
        return;
    }
    const int r = rowCount();
    insertRow(r);
    setItem(r, 0, new QTableWidgetItem(key));
    setItem(r, 1, new QTableWidgetItem(value));
    rows_.insert(key, r);
}

QString ValueList::Value(const QString& key) const {
    auto it = rows_.find(key);
    // An unknown key gives an empty QString.
    return it == rows_.end() ? QString() : item(*it, 1)->text();
}

QString ValueList::KeyAt(int row) const {
    // An out-of-range row, such as the -1 of currentRow with nothing selected, or a row without an
    // item gives an empty QString.
    if (row < 0 || row >= rowCount() || !item(row, 0)) return QString();
    return item(row, 0)->text();
}

void ValueList::Clear() {
    // The rows and the key map are emptied together so they stay in step.
    setRowCount(0);
    rows_.clear();
}

void ValueList::SetDefaultColWidth(int w) { setColumnWidth(0, w); }

void ValueList::keyPressEvent(QKeyEvent* e) {
    // Return and Enter (the keypad's too) emit EnterPressed and are consumed; every other key
    // keeps the table's own handling.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        emit EnterPressed();
        return;
    }
    QTableWidget::keyPressEvent(e);
}

// ---- the window ------------------------------------------------------------------------

void DefaultChartBounds(Settings* s, int mainLeft, int mainTop) {
    // The charts cascade 20 pixels right and down per window from an offset of 200, 100 from the
    // main window; chart 3, for example, lands at mainLeft + 260, mainTop + 160. Every window also
    // gets the default size and -1 in child and parent.
    for (int i = 0; i < kChartWindows; ++i) {
        ChartBounds& b = s->charts[i];
        b.left = mainLeft + 200 + 20 * i;
        b.top = mainTop + 100 + 20 * i;
        b.width = kChartDefaultWidth;
        b.height = kChartDefaultHeight;
        b.child = -1;
        b.parent = -1;
    }
}

TfmMain::TfmMain(Exchange& exchange, QWidget* parent) : QWidget(parent), ex_(exchange) {
    // Set first, so code run during construction already finds the main window.
    fmMain = this;
    setWindowTitle(kTitle);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kMoneyGreen);
    setPalette(pal);
    setAutoFillBackground(true);
    resize(1200, 660);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 0);
    root->setSpacing(4);

    // Port row.
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Порт:"), this));
    ComboBox1 = new QComboBox(this);
    // Ninety-nine entries, COM1 to COM99: entry i holds COM(i+1), which ChosenPort relies on.
    for (int i = 1; i <= 99; ++i) ComboBox1->addItem(QStringLiteral("COM%1").arg(i));
    ComboBox1->setCurrentIndex(0);
    top->addWidget(ComboBox1);
    auto* linkBox = new QWidget(this);
    linkBox->setFixedSize(110, 26);
    auto* linkStack = new QStackedLayout(linkBox);
    // StackAll keeps both widgets in the same 110 by 26 box at once; SetLinkPanelVisible decides
    // which of the two is visible.
    linkStack->setStackingMode(QStackedLayout::StackAll);
    Panel5 = new BevelPanel(QStringLiteral("СВЯЗЬ"), linkBox);
    QFont bold = Panel5->font();
    bold.setBold(true);
    Panel5->setFont(bold);
    Panel5->SetCaptionColor(kGreen);
    Label2 = new QLabel(QStringLiteral("FAIL"), linkBox);
    Label2->setAlignment(Qt::AlignCenter);
    Label2->setFont(bold);
    Label2->setStyleSheet(QStringLiteral("color: red"));
    linkStack->addWidget(Label2);
    linkStack->addWidget(Panel5);
    // The link panel starts visible and the red FAIL hidden.
    Label2->hide();
    top->addWidget(linkBox);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setText(QStringLiteral("⚙"));
    SpeedButton1->setToolTip(QStringLiteral("Настройки порта"));
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setText(QStringLiteral("?"));
    SpeedButton2->setToolTip(QStringLiteral("О программе"));
    top->addWidget(SpeedButton1);
    top->addWidget(SpeedButton2);
    top->addStretch(1);
    root->addLayout(top);

    // Left part: tabs and their pages; right part: the log pane.
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(Splitter1);
    LeftPart = left;
    auto* leftLay = new QVBoxLayout(left);
    leftLay->setContentsMargins(0, 0, 0, 0);
    leftLay->setSpacing(0);
    TabControl1 = new QTabBar(left);
    for (int i = 0; i < kTabCount; ++i) TabControl1->addTab(Q(TabRequests(i).caption));
    TabControl1->setExpanding(false);
    leftLay->addWidget(TabControl1);
    ValueListEditor1 = new ValueList(left);
    Panel3 = BuildControlPanel();
    Panel6 = BuildCommandPanel();
    Panel7 = BuildChartPanel();
    // The four pages fill the same area with stretch 1 and all start hidden; further down the
    // constructor shows the value list for the first tab.
    for (QWidget* w : {static_cast<QWidget*>(ValueListEditor1), Panel3, Panel6, Panel7}) {
        w->setParent(left);
        leftLay->addWidget(w, 1);
        w->hide();
    }
    Panel1 = BuildLogPane();
    Panel1->setParent(Splitter1);
    // The log pane never gets narrower than 82 pixels, and neither side of the splitter can be
    // collapsed.
    Panel1->setMinimumWidth(82);
    Splitter1->addWidget(left);
    Splitter1->addWidget(Panel1);
    Splitter1->setCollapsible(0, false);
    Splitter1->setCollapsible(1, false);
    Splitter1->setStretchFactor(0, 1);   // the log pane keeps its width
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({820, 380});
    root->addWidget(Splitter1, 1);

    // Panel 0 holds the count of received bytes, panel 1 the bytes: the
    // first is as wide as its longest text, the second fills the row.
    const QString widest = QStringLiteral("Получено : %1 байт").arg(kRxBufferSize);
    // kRxBufferSize is the largest count the first panel must fit; the 16 pixels are added around
    // that text.
    StatusBar1 = new plat::StatusBar({fontMetrics().horizontalAdvance(widest) + 16, -1}, this);
    root->addWidget(StatusBar1);

    Timer1 = new QTimer(this);
    // Fires every second; Timer1Timer acts only while "GO !!!!" is down.
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TfmMain::Timer1Timer);
    Timer1->start();

    // Paths of "Config.ini" and "Log.txt" in the current directory.
    const std::string cwd = S(QDir::currentPath());
    ConfigPath = cwd + "/Config.ini";
    LogPath = cwd + "/Log.txt";
    // The traffic log path is passed on before anything can be written to it.
    ex_.SetTrafficLogPath(LogPath);
    // Default chart bounds come from the not yet shown window's position; LoadConfig, run at the
    // first show, may replace them.
    DefaultChartBounds(&Config, x(), y());

    // The sixteen chart windows, hidden until their item is checked.
    for (int i = 0; i < kChartWindows; ++i) {
        // The charts are made after BuildChartPanel, since UpdateWindowStyle reads CheckBox5,
        // which that panel creates.
        Charts[i] = new TForm4(*this, i);
        Charts[i]->setPalette(pal);
        const ChartBounds& b = Config.charts[i];
        Charts[i]->SetFrame({b.left, b.top, b.width, b.height});
        Charts[i]->UpdateWindowStyle(CheckBox5->isChecked());
    }
    // Set only once all sixteen charts exist, and cleared in the destructor before they are
    // deleted.
    chartsReady_ = true;
    // The exchange gets the sample sink only once the chart windows exist.
    ex_.SetSampleSink(this);

    // The tab "Комплектация" is shown; its requests are queued only when the
    // tab handler first runs (at the start of a session).
    TabControl1->setCurrentIndex(kTabEquipment);
    // TabTag already equals the shown tab, so the first TabControl1Change for it finds no change
    // and only queues that tab's requests.
    TabTag = kTabEquipment;
    ex_.State().shownTab = kTabEquipment;
    ValueListEditor1->show();
    ValueListEditor1->SetDefaultColWidth(TabRequests(kTabEquipment).columnWidth);
    for (int i = 0; i < kTabCount; ++i)
        TabControl1->setTabTextColor(i, i == kTabEquipment ? kBlue : kGreen);

    // Connected after the initial tab was set, so setting it did not run the handler.
    connect(TabControl1, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });
    // Every choice counts, the port already shown included: choosing a port
    // that failed to open offers it again.
    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(Panel5, &BevelPanel::MouseDown, this, [this] { ex_.LinkPanelPressed(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] {
        // Form2 may be null, in which case the button does nothing; otherwise this window is
        // disabled while the settings window is shown.
        if (!Form2) return;
        setEnabled(false);
        plat::KeepAboveOwnWindows(Form2);
        Form2->show();
    });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] {
        if (!Form3) return;
        setEnabled(false);
        plat::KeepAboveOwnWindows(Form3);
        Form3->show();
    });
    // Double-clicking a row and pressing Enter in the list both run the same write handler.
    connect(ValueListEditor1, &QTableWidget::cellDoubleClicked, this, [this] { ValueListEditor1DblClick(); });
    connect(ValueListEditor1, &ValueList::EnterPressed, this, [this] { ValueListEditor1DblClick(); });

    // The view is registered last, once every widget the exchange writes to exists.
    ex_.SetView(this);
    UpdateLimits();
    // Moving the splitter changes the log pane's width, which the minimum window width contains.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { UpdateLimits(); });
}

TfmMain::~TfmMain() {
    // Unregistering first keeps the exchange from calling into a window being taken apart; any
    // export is ended before the charts go.
    ex_.SetView(nullptr);
    ex_.SetSampleSink(nullptr);
    EndExport();
    chartsReady_ = false;
    // Each chart is deleted and its slot nulled.
    for (TForm4*& c : Charts) {
        delete c;
        c = nullptr;
    }
    // Cleared only if the global still points at this window.
    if (fmMain == this) fmMain = nullptr;
}

QWidget* TfmMain::BuildControlPanel() {
    auto* p = new QWidget(this);
    auto* grid = new QGridLayout(p);

    auto* reset = Group(QStringLiteral("Сброс ЭБУ"), p);
    // The injector buttons are named out of order: Button5, Button7, Button6 and Button8 are
    // injectors 1 to 4, and the connections further down pair each with its number.
    Button2 = Button(QStringLiteral("Сброс"), reset);
    (new QVBoxLayout(reset))->addWidget(Button2);
    auto* clear = Group(QStringLiteral("Сброс ошибок"), p);
    Button3 = Button(QStringLiteral("Сброс"), clear);
    (new QVBoxLayout(clear))->addWidget(Button3);
    auto* ret = Group(QStringLiteral("Вернуть управление"), p);
    Button4 = Button(QStringLiteral("Вернуть"), ret);
    (new QVBoxLayout(ret))->addWidget(Button4);
    grid->addWidget(reset, 0, 0);
    grid->addWidget(clear, 0, 1);
    grid->addWidget(ret, 0, 2);

    auto* inj = Group(QStringLiteral("Управление форсунками"), p);
    auto* injLay = new QHBoxLayout(inj);
    Button5 = Button(QStringLiteral("№1"), inj);
    Button7 = Button(QStringLiteral("№2"), inj);
    Button6 = Button(QStringLiteral("№3"), inj);
    Button8 = Button(QStringLiteral("№4"), inj);
    Button13 = Button(QStringLiteral("Выключить все"), inj);
    for (QPushButton* b : {Button5, Button7, Button6, Button8, Button13}) injLay->addWidget(b);
    grid->addWidget(inj, 1, 0, 1, 3);

    auto* coils = Group(QStringLiteral("Управление катушками зажигания"), p);
    auto* coilLay = new QHBoxLayout(coils);
    Button14 = Button(QStringLiteral("1-4 цилиндров"), coils);
    Button15 = Button(QStringLiteral("2-3 цилиндров"), coils);
    Button16 = Button(QStringLiteral("Выключить все"), coils);
    for (QPushButton* b : {Button14, Button15, Button16}) coilLay->addWidget(b);
    grid->addWidget(coils, 2, 0, 1, 3);

    auto* toggles = new QHBoxLayout;
    struct T {
        QToolButton** b;
        const char* group;
        const char* caption;
        uint8_t output;
    };
    // Each entry gives the group caption, the button caption and the output byte passed to
    // ToggleRequest along with the button's checked state.
    const T kToggles[] = {{&SpeedButton3, "Бензонасос", "Бензонасос", 0x09},
                          {&SpeedButton4, "Вентилятор", "Вентилятор", 0x0A},
                          {&SpeedButton5, "Кондиционер", "Кондиционер", 0x0B},
                          {&SpeedButton6, "Лампа Check", "Лампа Check", 0x0C}};
    for (const T& t : kToggles) {
        auto* g = Group(QString::fromUtf8(t.group), p);
        *t.b = Toggle(QString::fromUtf8(t.caption), g);
        (new QVBoxLayout(g))->addWidget(*t.b);
        toggles->addWidget(g);
        const uint8_t out = t.output;
        // out is copied into the lambda, since t belongs to the loop and is gone when the button
        // is toggled.
        connect(*t.b, &QToolButton::toggled, this, [this, out](bool down) { Queue(ToggleRequest(out, down)); });
    }
    grid->addLayout(toggles, 3, 0, 1, 3);

    auto* bars = Group(QString(), p);
    auto* barLay = new QGridLayout(bars);
    // The ranges are -48..48, 0..255 and 50..255. A new slider's value of 0 is clamped into each
    // range, giving 0, 0 and 50, the same values the three labels start with.
    RzTrackBar1 = new TrackBar(-48, 48, bars);
    RzTrackBar2 = new TrackBar(0, 255, bars);
    RzTrackBar3 = new TrackBar(50, 255, bars);
    // 50 here, the value the range 50..255 clamped the initial 0 to.
    RzTrackBar3->Tag = RzTrackBar3->value();
    Label9 = new QLabel(Q(CoLabelText(0)), bars);
    Label13 = new QLabel(Q(IdlePositionLabelText(0)), bars);
    Label11 = new QLabel(Q(IdleSpeedLabelText(50)), bars);
    barLay->addWidget(new QLabel(QStringLiteral("Корректировка уровня СО (храниться в EPROM) :"), bars), 0, 0, 1, 2);
    barLay->addWidget(RzTrackBar1, 1, 0);
    barLay->addWidget(Label9, 1, 1);
    barLay->addWidget(
        new QLabel(QStringLiteral("Желаемое положение регулятора холостого хода (храниться в ОЗУ) :"), bars), 2, 0, 1, 2);
    barLay->addWidget(RzTrackBar2, 3, 0);
    barLay->addWidget(Label13, 3, 1);
    barLay->addWidget(new QLabel(QStringLiteral("Желаемые обороты холостого хода (храняться в ОЗУ) :"), bars), 4, 0, 1, 2);
    barLay->addWidget(RzTrackBar3, 5, 0);
    barLay->addWidget(Label11, 5, 1);
    barLay->addWidget(
        new QLabel(QStringLiteral("(параметры которые храняться в ОЗУ будут сброшены во время вкл\\выкл зажигания)"), bars),
        6, 0, 1, 2);
    grid->addWidget(bars, 4, 0, 1, 3);
    // The empty row 5 takes the spare height, keeping the groups at the top.
    grid->setRowStretch(5, 1);

    connect(Button2, &QPushButton::clicked, this, [this] { Queue({0x11, 0x01}); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // Every request of the list is queued, in the list's order.
    connect(Button4, &QPushButton::clicked, this, [this] {
        for (const Bytes& r : ReturnControlRequests()) Queue(r);
    });
    connect(Button5, &QPushButton::clicked, this, [this] { Queue(InjectorOnRequest(1)); });
    connect(Button7, &QPushButton::clicked, this, [this] { Queue(InjectorOnRequest(2)); });
    connect(Button6, &QPushButton::clicked, this, [this] { Queue(InjectorOnRequest(3)); });
    connect(Button8, &QPushButton::clicked, this, [this] { Queue(InjectorOnRequest(4)); });
    connect(Button13, &QPushButton::clicked, this, [this] {
        for (const Bytes& r : InjectorsOffRequests()) Queue(r);
    });
    connect(Button14, &QPushButton::clicked, this, [this] { Queue(CoilOnRequest(1)); });
    connect(Button15, &QPushButton::clicked, this, [this] { Queue(CoilOnRequest(2)); });
    connect(Button16, &QPushButton::clicked, this, [this] {
        for (const Bytes& r : CoilsOffRequests()) Queue(r);
    });
    // The labels follow the bars as they move, while requests go out only on mouse release in
    // TrackBarMouseUp.
    connect(RzTrackBar1, &QSlider::valueChanged, this, [this](int v) { Label9->setText(Q(CoLabelText(v))); });
    connect(RzTrackBar2, &QSlider::valueChanged, this, [this](int v) { Label13->setText(Q(IdlePositionLabelText(v))); });
    connect(RzTrackBar3, &QSlider::valueChanged, this, [this](int v) { Label11->setText(Q(IdleSpeedLabelText(v))); });
    for (TrackBar* b : {RzTrackBar1, RzTrackBar2, RzTrackBar3})
        connect(b, &TrackBar::MouseUp, this, [this, b] { TrackBarMouseUp(b); });
    return p;
}

QWidget* TfmMain::BuildCommandPanel() {
    auto* p = new QWidget(this);
    auto* lay = new QVBoxLayout(p);
    lay->addWidget(new QLabel(QStringLiteral("Отправить на ЭБУ последовательность байт ($HEX)"), p));
    auto* row = new QHBoxLayout;
    Edit1 = new QLineEdit(p);
    // The length limit and the validator shape the text as it is typed; Button1Click still parses
    // it and rejects odd lengths.
    Edit1->setMaxLength(kHexFieldMax);
    Edit1->setValidator(new HexValidator(Edit1));
    Button1 = Button(QStringLiteral("Отправить"), p);
    row->addWidget(Edit1, 1);
    row->addWidget(Button1);
    lay->addLayout(row);
    lay->addWidget(new QLabel(
        QStringLiteral("Вводите латинские буквы A-F (при русской раскладке клавиатуры буквы не вводятся)"), p));
    CheckBox3 = new QCheckBox(
        QStringLiteral("Подробно (в окне лога справа, команды полуенные от ЭБУ будут отображаться с параметрами)"), p);
    lay->addWidget(CheckBox3);
    Memo2 = new QPlainTextEdit(p);
    Memo2->setReadOnly(true);
    Memo2->setPlainText(QStringLiteral(
        "Байты запроса вводятся без заголовка и контрольной суммы: их добавит программа.\n"
        "Примеры запросов:\n"
        "1A80 - идентификация ЭБУ\n"
        "2101 - текущие параметры двигателя\n"
        "2103 - коды АЦП и состояние портов\n"
        "1800FF00 - чтение кодов неисправностей\n"
        "140000 - стирание кодов неисправностей\n"
        "3E01 - поддержание связи\n"
        "300A0601 - включить вентилятор, 300A0600 - выключить\n"
        "300A00 - вернуть управление вентилятором ЭБУ"));
    lay->addWidget(Memo2, 1);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    // Enter in the field sends, just like the button.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Button1Click(); });
    // The detailed flag is read by the exchange through its state; it has an effect only while
    // CheckBox1 keeps this box enabled.
    connect(CheckBox3, &QCheckBox::toggled, this, [this](bool on) { ex_.State().detailed = on; });
    return p;
}

QWidget* TfmMain::BuildChartPanel() {
    auto* p = new QWidget(this);
    auto* lay = new QGridLayout(p);
    RzBitBtn2 = Button(QStringLiteral("GO !!!!"), p);
    // Checkable, so "GO !!!!" stays down while recording.
    RzBitBtn2->setCheckable(true);
    RzButton1 = Button(QStringLiteral("Очистить лог"), p);
    RzButton3 = Button(QStringLiteral("Просмотр таблицы"), p);
    RzButton5 = Button(QStringLiteral("Сохранить лог"), p);
    RzButton4 = Button(QStringLiteral("Загрузить лог"), p);
    RzBitBtn3 = Button(QStringLiteral("Выгрузить в Excel"), p);
    auto* buttons = new QVBoxLayout;
    for (QPushButton* b : {RzBitBtn2, RzButton1, RzButton3, RzButton5, RzButton4, RzBitBtn3}) buttons->addWidget(b);
    GroupBox7 = Group(QString(), p);
    auto* gl = new QGridLayout(GroupBox7);
    Panel8 = new QLabel(GroupBox7);
    Panel9 = new QLabel(GroupBox7);
    for (QLabel* l : {Panel8, Panel9}) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumWidth(120);
    }
    gl->addWidget(new QLabel(QStringLiteral("Общее время лога"), GroupBox7), 0, 0);
    gl->addWidget(Panel8, 0, 1);
    gl->addWidget(new QLabel(QStringLiteral("Средний путевой расход топлива"), GroupBox7), 1, 0);
    gl->addWidget(Panel9, 1, 1);
    buttons->addWidget(GroupBox7);
    buttons->addStretch(1);
    lay->addLayout(buttons, 0, 0);

    CheckListBox1 = new QListWidget(p);
    // One checkable item per ChartCaptions entry, in that order, all unchecked at first.
    for (const char* c : ChartCaptions) {
        auto* it = new QListWidgetItem(QString::fromUtf8(c), CheckListBox1);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(Qt::Unchecked);
    }
    RzButton2 = Button(QStringLiteral("Спрятать графики"), p);
    CheckBox5 = new QCheckBox(QStringLiteral("Всегда поверх"), p);
    // Checked by default; the constructor passes this state to each chart window's style.
    CheckBox5->setChecked(true);
    auto* right = new QVBoxLayout;
    right->addWidget(CheckListBox1, 1);
    right->addWidget(RzButton2);
    right->addWidget(CheckBox5);
    lay->addLayout(right, 0, 1);
    lay->setColumnStretch(1, 1);

    // The recorder reads the state of "GO !!!!"; so does the scheduler.
    connect(RzBitBtn2, &QPushButton::toggled, this, [this](bool down) {
        // goDown is written before RzBitBtn2Click runs, so the handler already finds the exchange
        // in the new state.
        ex_.State().goDown = down;
        RzBitBtn2Click();
    });
    connect(RzButton1, &QPushButton::clicked, this, [this] { RzButton1Click(); });
    connect(RzButton3, &QPushButton::clicked, this, [this] { RzButton3Click(); });
    connect(RzButton5, &QPushButton::clicked, this, [this] { RzButton5Click(); });
    connect(RzButton4, &QPushButton::clicked, this, [this] { RzButton4Click(); });
    connect(RzBitBtn3, &QPushButton::clicked, this, [this] { RzBitBtn3Click(); });
    connect(RzButton2, &QPushButton::clicked, this, [this] { RzButton2Click(); });
    connect(CheckBox5, &QCheckBox::toggled, this, [this] { CheckBox5Click(); });
    connect(CheckListBox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* it) {
        // While syncingChecks_ is set, check changes are not passed on to CheckListBox1ClickCheck.
        if (!syncingChecks_) CheckListBox1ClickCheck(CheckListBox1->row(it));
    });
    connect(CheckListBox1, &QListWidget::itemClicked, this, [this] { CheckListBox1MouseUp(); });
    return p;
}

QWidget* TfmMain::BuildLogPane() {
    auto* p = new QWidget(this);
    auto* lay = new QVBoxLayout(p);
    lay->setContentsMargins(2, 0, 0, 0);
    Memo1 = new LogMemo(p);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lay->addWidget(Memo1, 1);
    auto* row = new QHBoxLayout;
    CheckBox1 = new QCheckBox(QStringLiteral("Основной"), p);
    // The basic log is on by default, which also leaves CheckBox3 enabled.
    CheckBox1->setChecked(true);
    CheckBox2 = new QCheckBox(QStringLiteral("Состояние"), p);
    CheckBox4 = new QCheckBox(QStringLiteral("В файл"), p);
    row->addWidget(CheckBox1);
    row->addWidget(CheckBox2);
    row->addWidget(CheckBox4);
    lay->addLayout(row);
    auto* row2 = new QHBoxLayout;
    Panel4 = new BevelPanel(QStringLiteral("Отчистить"), p);
    Panel4->setMinimumHeight(24);
    RzBitBtn1 = Button(QStringLiteral("Закрыть"), p);
    row2->addWidget(Panel4, 1);
    row2->addWidget(RzBitBtn1);
    lay->addLayout(row2);

    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) {
        ex_.State().basic = on;
        // The detailed option can be used only while the basic log is on.
        CheckBox3->setEnabled(on);
    });
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) { ex_.State().status = on; });
    connect(CheckBox4, &QCheckBox::toggled, this, [this] { CheckBox4Click(); });
    connect(Panel4, &BevelPanel::MouseDown, this, [this] {
        // The leading space shifts the caption while the panel is pressed, as ShowLinkState does
        // with " СВЯЗЬ"; MouseUp puts both back.
        Panel4->SetLowered(true);
        Panel4->setText(QStringLiteral(" Отчистить"));
    });
    connect(Panel4, &BevelPanel::MouseUp, this, [this] {
        Panel4->SetLowered(false);
        Panel4->setText(QStringLiteral("Отчистить"));
    });
    // Clicked needs the release inside the panel, so dragging off cancels the clearing.
    connect(Panel4, &BevelPanel::Clicked, this, [this] { Memo1->clear(); });
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
    return p;
}

// The window is at least the log pane's width + 610 pixels wide and 590 high;
// the part left of the splitter keeps what is left of the 610 pixels.
void TfmMain::UpdateLimits() {
    // For example, with margins of 4 and 4 and a handle 5 pixels wide, extra is 13, so the left
    // part needs at least 597 pixels and the window at least the pane's width + 610. With the pane
    // closed extra is 8 and the window's minimum width is 610.
    const QMargins m = layout()->contentsMargins();
    const int extra = m.left() + m.right() + (logPaneClosed_ ? 0 : Splitter1->handleWidth());
    LeftPart->setMinimumWidth(610 - extra);
    const int pane = logPaneClosed_ ? 0 : Panel1->width();
    setMinimumSize(pane + 610, 590);
}

void TfmMain::resizeEvent(QResizeEvent* e) {
    // A resize can change the log pane's width, so the limits are worked out again.
    QWidget::resizeEvent(e);
    UpdateLimits();
}

// ---- handlers ---------------------------------------------------------------------------

void TfmMain::showEvent(QShowEvent* e) {
    // Runs at every show; FormShow does its work only once.
    QWidget::showEvent(e);
    FormShow();
    UpdateLimits();
}

void TfmMain::FormShow() {
    // shown_ keeps the config load, the clearing of the sample log and the dropped link to the
    // first show.
    if (shown_) return;
    shown_ = true;
    LoadConfig();
    ClearSampleLog();
    ex_.DropLink();
}

void TfmMain::TellInBox(const std::string& text) {
    // Written to stderr and flushed before the modal box opens.
    std::fprintf(stderr, "%s: %s\n", kTitle, text.c_str());
    std::fflush(stderr);
    plat::MessageBox(kTitle, text, plat::MsgIcon::Stop);
}

void TfmMain::TellOnceShown(const std::string& text) {
    // The zero-delay single shot shows the box once the event loop runs, for example after the
    // window is on screen; text is copied into the lambda.
    QTimer::singleShot(0, this, [text] { TellInBox(text); });
}

void TfmMain::closeEvent(QCloseEvent* e) {
    // The log pane goes with this window: the user is told where it is seen.
    std::string text;
    // Settings are saved first, while every widget still has its state; a failure is shown but the
    // close goes on.
    if (!SaveConfig(&text)) TellInBox(text);
    // The port and the traffic log are closed before the windows are hidden.
    ex_.ClosePort();
    ex_.Log().Close();
    // The program ends with this window: the others go with it, and an export
    // still being written is abandoned before the program ends.
    for (TForm4* c : Charts) c->hide();
    for (QWidget* w : std::initializer_list<QWidget*>{Form2, Form3, Form5})
        if (w) w->hide();
    hide();
    EndExport();
    QWidget::closeEvent(e);
    // Closed is emitted after the base handler, once everything above has been done.
    emit Closed();
}

void TfmMain::TabControl1Change() {
    const int index = TabControl1->currentIndex();
    // -1 means no current tab, and nothing is done.
    if (index < 0) return;
    // changed is true only for a tab other than TabTag; calls for the same tab, such as those from
    // Button3Click, the write handler or RunTabHandler, only queue its requests again.
    const bool changed = index != TabTag;
    if (changed) {
        TabTag = index;
        ex_.State().shownTab = index;
        Panel3->hide();
        Panel6->hide();
        Panel7->hide();
        ValueListEditor1->hide();
        if (index == kTabControl) Panel3->show();
        if (index == kTabCommands) Panel6->show();
        if (index == kTabCharts) Panel7->show();
        // Every tab up to the errors tab shows the value list, which relies on the tab order; its
        // rows are cleared so those of the previous tab do not stay.
        if (index <= kTabErrors) {
            ValueListEditor1->Clear();
            ValueListEditor1->show();
            ValueListEditor1->SetDefaultColWidth(TabRequests(index).columnWidth);
        }
        for (int i = 0; i < kTabCount; ++i) TabControl1->setTabTextColor(i, i == index ? kBlue : kGreen);
    }
    // The tab's requests are always queued, and changed tells the exchange whether the tab is new.
    ex_.QueueTabRequests(index, changed);
}

void TfmMain::ComboBox1Change() {
    // Any choice, the same port included, drops the link, shows the link panel instead of FAIL and
    // saves the settings with the chosen port.
    ex_.DropLink();
    SetLinkPanelVisible(true);
    SaveConfig();
}

void TfmMain::Button1Click() {
    Bytes request;
    // Empty text is ignored silently; odd length and bad characters each have their own message,
    // and only Ok queues the request.
    switch (ParseHexRequest(S(Edit1->text()), &request)) {
    case HexRequestResult::Empty: return;
    case HexRequestResult::OddLength: Refuse(kOddLengthMessage); return;
    case HexRequestResult::BadCharacters: Refuse(kBadHexMessage); return;
    case HexRequestResult::Ok: Queue(request); return;
    }
}

void TfmMain::Button3Click() {
    // Queued before the errors tab's requests, so the codes are read after this request.
    Queue({0x14, 0x00, 0x00});
    if (TabControl1->currentIndex() != kTabErrors)
        TabControl1->setCurrentIndex(kTabErrors);   // runs the tab handler
    else
        TabControl1Change();
}

void TfmMain::ValueListEditor1DblClick() {
    // Writes are offered only on the ECU tab with at least one row, and only for a row whose key
    // names a writable id.
    if (TabControl1->currentIndex() != kTabEcu || ValueListEditor1->rowCount() == 0) return;
    const QString key = ValueListEditor1->KeyAt(ValueListEditor1->currentRow());
    const WritableId* id = FindWritableId(S(key));
    if (!id) return;
    // Asked again until the text builds a request or the user cancels.
    for (;;) {
        std::string text = S(ValueListEditor1->Value(key));
        if (!AskText("Запись данных в ЭБУ", S(key), &text)) return;
        Bytes request;
        std::string error;
        if (!BuildWriteRequest(*id, text, &request, &error)) {
            Refuse(error);
            continue;   // asked again with the row's current value
        }
        Queue(request);
        // Running the tab handler again queues the tab's reads after the write.
        TabControl1Change();   // the written value is read back
        return;
    }
}

void TfmMain::TrackBarMouseUp(TrackBar* bar) {
    const int pos = bar->value();
    // For example, a bar grabbed at 10 and let go at 10 sends nothing; let go at 12 it queues the
    // bar's request with 12, sets Tag to 12 and then queues 21 01.
    if (pos == bar->Tag) return;
    if (bar == RzTrackBar1) Queue(CoTrackRequest(pos));
    if (bar == RzTrackBar2) Queue(IdlePositionTrackRequest(pos));
    if (bar == RzTrackBar3) Queue(IdleSpeedTrackRequest(pos));
    bar->Tag = pos;
    // 21 01 follows, so a fresh answer comes back after the change.
    Queue({0x21, 0x01});
}

void TfmMain::Timer1Timer() {
    if (!RzBitBtn2->isChecked()) return;
    // Keeping the system awake during a recording is left to the desktop's
    // own power settings here.
    const uint8_t gaveUp = ex_.ReconnectCount();
    // Four or more give-ups end the recording: unchecking "GO !!!!" runs its toggled handler
    // (goDown becomes false), and a beep follows.
    if (gaveUp >= 4) {
        RzBitBtn2->setChecked(false);
        Beep();
        return;
    }
    // A reconnect is tried only with the link down and at least one give-up counted.
    if (!ex_.LinkActive() && gaveUp > 0) {
        if (!ex_.Connect()) {
            // A port that cannot be opened counts as a give-up too, so the
            // attempts end after the same number of tries.
            ex_.AddReconnect();
            // The count is read again, since AddReconnect has just raised it.
            if (ex_.ReconnectCount() >= 4) {
                AddLogLine("ERROR: Порт COM" + std::to_string(ChosenPort()) +
                           " не открывается, повторные подключения прекращены");
                RzBitBtn2->setChecked(false);
                Beep();
            }
        }
    }
}

void TfmMain::CheckBox4Click() {
    // toFile is set before TrafficLogSwitch, which works from the new state.
    ex_.State().toFile = CheckBox4->isChecked();
    ex_.TrafficLogSwitch();
}

void TfmMain::RzBitBtn1Click() {
    // Closing the pane also turns the basic and the detailed log off.
    CheckBox1->setChecked(false);
    CheckBox3->setChecked(false);
    // With logPaneClosed_ set, UpdateLimits counts neither the pane's width nor the splitter
    // handle.
    logPaneClosed_ = true;
    Panel1->hide();
    UpdateLimits();
}

void TfmMain::ApplicationEvents1Exception(std::exception_ptr e) {
    // Rethrown only to sort by type: logic_error and bad_alloc add a log line, and anything else
    // is dropped.
    try {
        std::rethrow_exception(e);
    } catch (const std::logic_error&) {
        AddLogLine("ERR : Внутреняя ошибка приложения (EAccessViolation)");
    } catch (const std::bad_alloc&) {
        AddLogLine("ERR : Внутреняя ошибка приложения (EAccessViolation)");
    } catch (...) {
        // Dropped without a message.
    }
}

// ---- ExchangeView ---------------------------------------------------------------------------

void TfmMain::AddLogLine(const std::string& utf8) { Memo1->appendPlainText(Q(utf8)); }
// Empty when the memo's document holds no text.
bool TfmMain::LogPaneEmpty() const { return Memo1->document()->isEmpty(); }
void TfmMain::ClearLogPane() { Memo1->clear(); }
void TfmMain::SetRow(const std::string& key, const std::string& value) {
    // The row for key is updated in place or appended; see ValueList::SetValue.
    ValueListEditor1->SetValue(Q(key), Q(value));
}
void TfmMain::ClearRows() { ValueListEditor1->Clear(); }
// Panel 0 is the byte count and panel 1 the bytes, as laid out in the constructor.
void TfmMain::SetStatusText(int panel, const std::string& utf8) { StatusBar1->SetText(panel, Q(utf8)); }

void TfmMain::ShowLinkState(bool active) {
    // The colour is reset to green at each link change, so the blue of ShowSessionRunning lasts
    // until the next one.
    Panel5->SetCaptionColor(kGreen);
    Panel5->SetLowered(active);
    Panel5->setText(active ? QStringLiteral(" СВЯЗЬ") : QStringLiteral("СВЯЗЬ"));
}

void TfmMain::ShowSessionRunning() { Panel5->SetCaptionColor(kBlue); }

void TfmMain::SetLinkPanelVisible(bool visible) {
    // Exactly one of the link panel and the red FAIL label is visible at a time.
    Panel5->setVisible(visible);
    Label2->setVisible(!visible);
}

void TfmMain::Beep() {
    // BeepCount counts every beep given through this method.
    ++BeepCount;
    QApplication::beep();
}

// Runs the tab handler for the current tab, as the tab bar would.
void TfmMain::RunTabHandler() { TabControl1Change(); }

void TfmMain::FollowTrackBars(const TrackBarValues& v) {
    // A bar follows the controller unless the user holds or has moved it.
    auto follow = [](TrackBar* bar, int value) {
        // A bar the user holds, or has moved since it last followed or sent (value differs from
        // Tag), is left alone.
        if (bar->MouseHeld() || bar->value() != bar->Tag) return;
        bar->setValue(value);
        // Tag takes the value the slider actually holds, which may be clamped into its range.
        bar->Tag = bar->value();
    };
    follow(RzTrackBar1, v.co);
    follow(RzTrackBar2, v.idlePosition);
    follow(RzTrackBar3, v.idleSpeed);
}

// Entry 0 is COM1, so the port number is the index + 1.
int TfmMain::ChosenPort() const { return ComboBox1->currentIndex() + 1; }

}  // namespace vexlor
