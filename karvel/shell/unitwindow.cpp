/*
 * Implements the frame of the diagnosis windows and the TDiagnosisForm base. The constructor
 * builds the tool bar, page control and status bar, and creates a DiagnosisSession that receives
 * the window itself. The three buttons, the F1, Esc and save keys, and the close all act through
 * that session. Key events of the whole application pass through eventFilter, which gives
 * FormKeyDown and FormKeyUp the first look and then delivers any key they do not consume itself.
 * Closing while a diagnosis runs takes two steps: closeEvent stops the session and refuses the
 * close, and DiagnosisEnded later polls until the session and its threads are gone, then closes
 * again.
 */
#include "karvel/shell/unitwindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "karvel/shell/main.h"
#include "platform/sys/timing.h"
#include "platform/ui/painters.h"
#include "platform/ui/widgets.h"

namespace karvel {

// ---- frame -----------------------------------------------------------------------------

TUnitWindow::TUnitWindow(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    resize(800, 560);
    auto* layout = new QVBoxLayout(this);
    // The placeholder shows the caption without its leading blanks; TDiagnosisForm deletes it
    // before building its own controls.
    Placeholder = new QLabel(caption.trimmed(), this);
    Placeholder->setObjectName("Placeholder");
    Placeholder->setAlignment(Qt::AlignCenter);
    layout->addWidget(Placeholder);
}

void TUnitWindow::Show() {
    show();
    raise();
    activateWindow();
}

void TUnitWindow::setVisible(bool visible) {
    QWidget::setVisible(visible);
    // Stores what isVisible() reports after the change rather than the argument. The release order
    // pairs with the acquire load in Visible, so other threads read the window's actual state.
    visible_.store(isVisible(), std::memory_order_release);
}

void TUnitWindow::closeEvent(QCloseEvent* e) {
    // The close is always accepted here, so a refusal has to happen in a derived closeEvent before
    // this one runs, as it does in TDiagnosisForm.
    FormClose();
    e->accept();
    if (MainForm) MainForm->show();
}

// ---- diagnosis window ------------------------------------------------------------------

TDiagnosisForm::TDiagnosisForm(const QString& caption, DiagnosisSetup diagnosis, UnitFormSetup form,
                               QWidget* parent)
    : TUnitWindow(caption, parent), form_(std::move(form)) {
    // The session is handed this window. The destructor resets the session explicitly before the
    // window's other members are destroyed.
    session_ = std::make_unique<DiagnosisSession>(std::move(diagnosis), this);
    if (MainForm) {
        // Without MainForm, or with a scale that is not positive, the scale stays 1 and
        // Scaled(200) gives 200.
        scale_ = MainForm->DesignScaleX > 0 ? MainForm->DesignScaleX : 1.0f;
        displayFont_ = MainForm->DisplayFontFamily;
    }
    // Only the placeholder goes. The frame's QVBoxLayout stays as the root, which is why the
    // static_cast below holds.
    delete Placeholder;
    Placeholder = nullptr;
    auto* root = static_cast<QVBoxLayout*>(layout());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, plat::WindowGrey());
    setPalette(pal);

    ToolBar1 = new QWidget(this);
    ToolBar1->setObjectName("ToolBar1");
    toolRow_ = new QHBoxLayout(ToolBar1);
    toolRow_->setContentsMargins(2, 2, 2, 2);
    SpeedButton1 = plat::TextToolButton("SpeedButton1", QStringLiteral("Начать диагностику (F1)"), ToolBar1);
    SpeedButton2 = plat::TextToolButton("SpeedButton2", QStringLiteral("Закончить (ESC)"), ToolBar1);
    // Stop stays disabled until SetDiagnosisButtons(true) reports a running diagnosis.
    SpeedButton2->setEnabled(false);
    SpeedButton3 = plat::TextToolButton("SpeedButton3", QStringLiteral("Сохранить лог (Alt+S)"), ToolBar1);
    for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3}) toolRow_->addWidget(b);
    root->addWidget(ToolBar1);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    // The stretch must be added last, because AddToolWidget inserts before the layout's last item.
    toolRow_->addStretch(1);

    PageControl = new plat::PageControl(this);
    PageControl->setObjectName(form_.PageControlName);
    PageControl->Tabs()->SetTabWidth(Scaled(form_.TabWidth));
    root->addWidget(PageControl, 1);
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        // The index is stored before PageControlChange runs, so both the handler and the exchange
        // thread read the new tab.
        visibleTab_.store(index, std::memory_order_release);
        PageControlChange();
    });

    std::vector<int> widths;
    for (int w : form_.StatusWidths) widths.push_back(Scaled(w));
    // For example, {200, 200, 500, 50} at scale 1 becomes {200, 200, 500, -1}; the designed 50 of
    // the last panel is not used.
    if (!widths.empty()) widths.back() = -1;   // the last panel takes the rest of the bar
    StatusBar1 = new plat::StatusBar(widths, this);
    StatusBar1->setObjectName("StatusBar1");
    root->addWidget(StatusBar1);
    if (form_.RecoveryBar) {
        // The bar sits on panel 2 with a range of 0 to 100. Every later use of RecoveryBar checks
        // for null, since a setup without RecoveryBar leaves it unset.
        RecoveryBar = StatusBar1->AddProgress(2, 0, 100);
        if (RecoveryBar) RecoveryBar->setObjectName("RecoveryBar");
    }

    setWindowState(Qt::WindowMaximized);
    // The filter sits on the application and so sees the key events of every window; eventFilter
    // keeps only those of this one.
    if (form_.Keys) qApp->installEventFilter(this);
    // A diagnosis still running at the end of the run is aborted.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { session_->Abort(); });
}

TDiagnosisForm::~TDiagnosisForm() {
    // The filter is removed first, so that no key reaches the window while it is being torn down.
    if (form_.Keys) qApp->removeEventFilter(this);
    session_.reset();   // aborts and waits for the threads
}

int TDiagnosisForm::Scaled(int designed) const {
    return plat::ScaledSize(designed, scale_);
}

QScrollArea* TDiagnosisForm::AddTab(const QString& title, QWidget* inner, const char* sheetName,
                                    const char* boxName) {
    auto* sheet = new QWidget;
    sheet->setObjectName(sheetName);
    auto* l = new QVBoxLayout(sheet);
    l->setContentsMargins(0, 0, 0, 0);
    auto* box = new QScrollArea(sheet);
    box->setObjectName(boxName);
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setWidget(inner);
    l->addWidget(box);
    PageControl->addTab(sheet, title);
    return box;
}

void TDiagnosisForm::AddToolWidget(QWidget* w) {
    // Inserted at count() - 1, the stretch's index. With three buttons and the stretch, the first
    // unit widget goes to index 3 and the stretch moves to 4.
    toolRow_->insertWidget(toolRow_->count() - 1, w);   // before the closing stretch
}

QAbstractScrollArea* TDiagnosisForm::TabScrollBox(int tab) const {
    QWidget* page = PageControl->widget(tab);
    // Looks only for a QScrollArea that is a direct child of the page, as AddTab builds it. A page
    // built another way, or an index with no page, gives null, which ScrollBy ignores.
    return page ? page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// ---- buttons -------------------------------------------------------------------------

void TDiagnosisForm::SpeedButton1Click() {
    // Refuses while the exchange runs and while the button is disabled, so neither a click nor F1
    // starts a second exchange.
    if (session_->ExchangeRunning() || !SpeedButton1->isEnabled()) return;
    // StartResets runs first, on this thread, before the factory below creates the exchange
    // thread.
    StartResets();
    session_->Start([this](DiagnosisSession& s) { return MakeExchangeThread(s); });
}

void TDiagnosisForm::SpeedButton2Click() {
    session_->Stop();
}

void TDiagnosisForm::SpeedButton3Click() {
    session_->SaveLog();
}

// ---- window steps ------------------------------------------------------------------------

void TDiagnosisForm::SetStatus(int panel, const std::string& text) {
    StatusBar1->SetText(panel, QString::fromStdString(text));
}

void TDiagnosisForm::SetDiagnosisButtons(bool running) {
    SpeedButton2->setEnabled(running);
    // The two buttons are always opposite: Start is enabled exactly when Stop is not.
    SpeedButton1->setEnabled(!running);
}

void TDiagnosisForm::ShowRecoveryProgress(bool shown, int position) {
    if (!RecoveryBar) return;
    // The position is set before the bar is shown, so the bar does not appear showing an old
    // value.
    RecoveryBar->setValue(position);
    RecoveryBar->setVisible(shown);
}

void TDiagnosisForm::DiagnosisEnded() {
    EndHook();
    // Without a pending close, the end hook is all that runs.
    if (!closeWhenEnded_) return;
    // Closed once the decoder has gone too and both threads have ended, so
    // that the main window shown by the close finds the link idle.
    auto* timer = new QTimer(this);
    // Polls every 10 ms. The 3000 ms deadline applies only to the thread count; while the session
    // still runs, the timer keeps polling with no limit.
    timer->setInterval(10);
    const int64_t deadline = plat::NowMs() + 3000;
    connect(timer, &QTimer::timeout, this, [this, timer, deadline] {
        if (session_->Running()) return;
        // For example, for a diagnosis that ended at t = 0: if threads are still counted at t =
        // 3000, the window closes anyway.
        if (DiagnosisThreadsRunning() != 0 && plat::NowMs() < deadline) return;
        timer->deleteLater();
        // Checked again, since the flag may have been cleared while the timer waited. close() then
        // reaches closeEvent with the session idle, and the close goes through.
        if (closeWhenEnded_) close();
    });
    timer->start();
}

void TDiagnosisForm::FormShow() {
    if (RecoveryBar) RecoveryBar->hide();
    // Stores the current tab the way the tab-change handler does, because showing the window emits
    // no currentChanged.
    visibleTab_.store(PageControl->currentIndex(), std::memory_order_release);
    PageControlChange();
}

void TDiagnosisForm::FormClose() {
    // Only panels 0 and 1 are emptied; any later panels keep their text.
    for (int p = 0; p < 2; ++p) StatusBar1->SetText(p, QString());
    if (RecoveryBar) RecoveryBar->hide();
}

void TDiagnosisForm::showEvent(QShowEvent* e) {
    TUnitWindow::showEvent(e);
    // Spontaneous shows, such as a restore by the window system, skip FormShow; only shows that
    // the program makes run it.
    if (!e->spontaneous()) FormShow();
}

void TDiagnosisForm::closeEvent(QCloseEvent* e) {
    // A running diagnosis is stopped first; the window closes once it has ended.
    if (session_->Running()) {
        // The flag makes DiagnosisEnded close the window once the session and its threads are
        // gone.
        closeWhenEnded_ = true;
        session_->Stop();
        e->ignore();
        return;
    }
    // Cleared so that the end of a later diagnosis does not close the window again.
    closeWhenEnded_ = false;
    TUnitWindow::closeEvent(e);
}

// ---- building helpers ------------------------------------------------------------------

QLabel* TDiagnosisForm::Heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    // A lighter grey (150) than HeaderStrip's 128, with a fixed 20-pixel minimum height instead of
    // one derived from the font.
    p.setColor(QPalette::Window, QColor(150, 150, 150));
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setMinimumHeight(20);
    return l;
}

int TDiagnosisForm::KeyDigit(int key, Qt::KeyboardModifiers modifiers) {
    // Keypad digits give -1, so Ctrl with a keypad digit switches no tab.
    if (modifiers & Qt::KeypadModifier) return -1;
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return key - Qt::Key_0;
    // Indexed by digit: each entry is the symbol Shift gives on that digit key in a US layout. For
    // example, Shift+3 reports Key_NumberSign, which is found at index 3.
    static const int kShifted[] = {Qt::Key_ParenRight, Qt::Key_Exclam,  Qt::Key_At,          Qt::Key_NumberSign,
                                   Qt::Key_Dollar,     Qt::Key_Percent, Qt::Key_AsciiCircum, Qt::Key_Ampersand,
                                   Qt::Key_Asterisk,   Qt::Key_ParenLeft};
    for (int d = 0; d < 10; ++d)
        if (key == kShifted[d]) return d;
    return -1;
}

// ---- grids -------------------------------------------------------------------------------

void TDiagnosisForm::ShowTitleRows(plat::StringGrid* grid, const std::vector<std::string>& titles) {
    // The row count follows titles, so rows beyond them are dropped, and every value cell starts
    // again at "---".
    grid->SetRowCount(int(titles.size()));
    for (int r = 0; r < int(titles.size()); ++r) {
        grid->SetCell(0, r, QString::fromStdString(titles[size_t(r)]));
        grid->SetCell(1, r, QStringLiteral("---"));
    }
}

void TDiagnosisForm::ClearGrid(plat::StringGrid* grid) {
    grid->ClearCells();
    // One empty row remains rather than none.
    grid->SetRowCount(1);
}

void TDiagnosisForm::ShowFaultLines(plat::StringGrid* grid, const std::vector<FaultLine>& lines) {
    // An empty answer keeps one row and clears it. Otherwise each line fills both columns of its
    // own row; for example, 3 lines give 3 rows.
    grid->SetRowCount(std::max<int>(1, int(lines.size())));
    if (lines.empty()) grid->ClearCells();
    for (int r = 0; r < int(lines.size()); ++r) {
        grid->SetCell(0, r, QString::fromStdString(lines[size_t(r)].Code));
        grid->SetCell(1, r, QString::fromStdString(lines[size_t(r)].Text));
    }
}

// ---- keys ---------------------------------------------------------------------------------

bool TDiagnosisForm::eventFilter(QObject* watched, QEvent* e) {
    const bool press = e->type() == QEvent::KeyPress;
    if (!press && e->type() != QEvent::KeyRelease) return false;
    // dispatching_ lets the copy sent again below pass through this filter untouched; keys for
    // widgets of other windows pass too.
    if (dispatching_ || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (w->window() != this) return false;
    // The handler sees the key at its first receiver: any control of the
    // window with key preview, else only the window itself (none of its
    // controls having the focus). A key it does not consume is then handed to
    // that receiver and its parents at once, past this filter, so that it is
    // seen once, whatever the addresses of the key events.
    auto* k = static_cast<QKeyEvent*>(e);
    if (form_.KeyPreview || w == this) {
        if (press) {
            if (FormKeyDown(k->key(), k->modifiers())) return true;
        } else if (!k->isAutoRepeat()) {
            FormKeyUp(k->key(), k->modifiers());
        }
    }
    dispatching_ = true;
    // The handler or the receiving control may destroy the window, so the flag is reset only
    // through a guarded pointer.
    QPointer<TDiagnosisForm> self(this);
    // sendEvent runs the application's filters again, which this filter skips while dispatching_
    // is set.
    QCoreApplication::sendEvent(w, e);
    if (self) self->dispatching_ = false;
    // Delivered, parents included: it goes no further from here.
    e->accept();
    // Returning true stops Qt's own delivery, which sendEvent has already done.
    return true;
}

bool TDiagnosisForm::DiagnosisKey(int key, Qt::KeyboardModifiers modifiers) {
    // Only Shift, Ctrl and Alt count, so keypad or meta bits do not prevent a match.
    const Qt::KeyboardModifiers m = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (m == Qt::AltModifier && key == Qt::Key_S && form_.SaveLogKey == UnitFormSetup::SaveKey::AltS) {
        SpeedButton3Click();
        return true;
    }
    if (m != Qt::NoModifier) return false;
    switch (key) {
    case Qt::Key_F1:
        // F1 is consumed even while Start is disabled; it just does nothing then.
        if (SpeedButton1->isEnabled()) SpeedButton1Click();
        return true;
    case Qt::Key_Escape:
        SpeedButton2Click();
        return true;
    case Qt::Key_F2:
        // F2 is the save key only in F2 setups; otherwise it is not claimed here.
        if (form_.SaveLogKey != UnitFormSetup::SaveKey::F2) return false;
        SpeedButton3Click();
        return true;
    default:
        return false;
    }
}

bool TDiagnosisForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool shift = modifiers & Qt::ShiftModifier, ctrl = modifiers & Qt::ControlModifier,
               alt = modifiers & Qt::AltModifier;
    if (alt && !ctrl && !shift) {
        // Scrolls the current tab's box; a unit may override TabScrollBox to pick another one.
        QAbstractScrollArea* box = TabScrollBox(PageControl->currentIndex());
        switch (key) {
        case Qt::Key_Left: ScrollBy(box, -1, 0); break;
        case Qt::Key_Right: ScrollBy(box, 1, 0); break;
        case Qt::Key_Up: ScrollBy(box, 0, -1); break;
        case Qt::Key_Down: ScrollBy(box, 0, 1); break;
        case Qt::Key_F4: return false;   // left to the system: closes the window
        // Other Alt keys go to DiagnosisKey, where only Alt+S acts, and they are consumed either
        // way.
        default: DiagnosisKey(key, modifiers); break;
        }
        return true;
    }
    if (ctrl && !alt && !shift) {
        const int digit = KeyDigit(key, modifiers);
        // Digit 0 and tabs beyond count are ignored. For example, Ctrl+2 with four visible tabs
        // selects index 1.
        if (digit >= 1 && digit <= PageControl->count() && PageControl->isTabVisible(digit - 1))
            PageControl->setCurrentIndex(digit - 1);
        return true;
    }
    // Any other mix of modifiers is consumed without being handled.
    if (shift || ctrl || alt) return true;
    DiagnosisKey(key, modifiers);
    // Space and Tab still reach the controls, so buttons can be pressed and the focus moved. Every
    // other plain key is consumed, whether or not DiagnosisKey used it.
    return key != Qt::Key_Space && key != Qt::Key_Tab && key != Qt::Key_Backtab;
}

void TDiagnosisForm::FormKeyUp(int, Qt::KeyboardModifiers) {}

void TDiagnosisForm::PressButton(QAbstractButton* button) {
    if (!button) return;
    // pressed_ is a QPointer. If the click deletes the button or calls ReleasePressed, the check
    // below finds null and does nothing.
    button->setDown(true);
    pressed_ = button;
    button->click();
    // The click releases the button; it stays shown pressed until the key is.
    if (pressed_) pressed_->setDown(true);
}

void TDiagnosisForm::ReleasePressed(QWidget* focusTo) {
    // Touches no button when none is pressed or the pressed one has been deleted.
    if (pressed_) pressed_->setDown(false);
    pressed_ = nullptr;
    if (focusTo) focusTo->setFocus();
}

void TDiagnosisForm::ScrollBy(QAbstractScrollArea* area, int dx, int dy) {
    if (!area) return;
    // Only the sign matters: each call scrolls one single step, so dx = -5 scrolls as far as -1.
    if (dx)
        area->horizontalScrollBar()->triggerAction(dx < 0 ? QAbstractSlider::SliderSingleStepSub
                                                          : QAbstractSlider::SliderSingleStepAdd);
    if (dy)
        area->verticalScrollBar()->triggerAction(dy < 0 ? QAbstractSlider::SliderSingleStepSub
                                                        : QAbstractSlider::SliderSingleStepAdd);
}

}  // namespace karvel
