// The diagnosis windows of the program.
//
// TUnitWindow is the frame of every diagnosis window: a top-level window that
// lives for the whole run, is shown non-modally in place of the main window
// and shows the main window again when it closes.
//
// TDiagnosisForm is the base of every unit window that runs a diagnosis (the
// engine window and the body, immobilizer, steering and airbag windows). It
// holds what each of them has once:
//   - the tool bar with the start, stop and save-log buttons (SpeedButton1 to
//     SpeedButton3) and their steps, on the unit's DiagnosisSession;
//   - the page control with the grey owner-drawn tabs (PageControl), and the
//     visible tab as a value the exchange thread may read (VisibleTab);
//   - the status bar of three or four panels (StatusBar1) and, for units with
//     link recovery, RecoveryBar over panel 2, made with the window and kept
//     until the window is destroyed, so that a late step of the recovery never
//     reaches a freed bar;
//   - the layout scale of the screen (Scaled, DesignScale) and the grid
//     helpers (text grid painter, title rows, fault rows);
//   - the keys: every key of the window passes FormKeyDown / FormKeyUp once
//     (before its controls when the unit previews keys); the default map is
//     the one most unit windows share, a unit overrides it for its own keys;
//   - closing: a window closed while its diagnosis runs stops the diagnosis
//     and closes once it has ended.
//
// A unit window is put together like this:
//
//   class TPBForm : public TDiagnosisForm {
//       TPBForm() : TDiagnosisForm(" Подушки безопасности", PBSetup(), {.RecoveryBar = true}) {
//           AddTab("Параметры", inner, ...);            // its pages and controls
//       }
//       TExchangeThread* MakeExchangeThread(DiagnosisSession& s) override { return new PBThread(s, ...); }
//       void StartResets() override { ... }           // fields the start button clears
//       void ClearFaultGrids() override { ClearGrid(StringGrid1); }
//       void FormShow() override { TDiagnosisForm::FormShow(); ... }
//   };
//
// Its thread and decoder derive TExchangeThread and TAnswerCheck
// (karvel/engine/diagnosis.h); its commands live in a TCommandBox
// (karvel/engine/pattern/commandbox.h), its fault rows come from FaultLines
// (karvel/engine/pattern/faulttable.h).
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"

class QAbstractButton;
class QAbstractScrollArea;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QScrollArea;
class QToolButton;

namespace plat {
class PageControl;
class StatusBar;
class StringGrid;
}  // namespace plat

namespace karvel {

class TUnitWindow : public QWidget {
    Q_OBJECT
public:
    TUnitWindow(const QString& caption, QWidget* parent = nullptr);

    // Shows the window non-modally and brings it to the front.
    void Show();
    // True while the window is shown; safe to read from any thread.
    bool Visible() const { return visible_.load(std::memory_order_acquire); }

    void setVisible(bool visible) override;

protected:
    // Runs before the window closes; derived windows stop their diagnosis here.
    virtual void FormClose() {}
    void closeEvent(QCloseEvent* e) override;

    // The caption shown by a window whose controls are not built yet.
    QLabel* Placeholder = nullptr;

private:
    std::atomic<bool> visible_{false};
};

// How a unit window's frame looks and which keys it answers.
struct UnitFormSetup {
    enum class SaveKey { AltS, F2, None };

    // Designed widths of the status panels: four (200, 200, 500, 50), or three
    // for the immobilizers (200, 200, 50). The last panel takes the rest of
    // the bar.
    std::vector<int> StatusWidths = {200, 200, 500, 50};
    // The recovery's progress bar over status panel 2.
    bool RecoveryBar = false;
    // Designed width of a tab.
    int TabWidth = 145;
    // The key that saves the log (Kalina LUX: F2).
    SaveKey SaveLogKey = SaveKey::AltS;
    // false: the window answers no key at all (Kalina NORMA).
    bool Keys = true;
    // false: keys reach FormKeyDown only while none of the window's controls
    // has the focus (PRIORA); true: the window sees every key first.
    bool KeyPreview = true;
    // Object name of the page control.
    const char* PageControlName = "PageControl";
};

class TDiagnosisForm : public TUnitWindow, public DiagnosisWindow {
    Q_OBJECT
public:
    TDiagnosisForm(const QString& caption, DiagnosisSetup diagnosis, UnitFormSetup form,
                   QWidget* parent = nullptr);
    ~TDiagnosisForm() override;

    // ---- controls ------------------------------------------------------------------
    QWidget* ToolBar1 = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton2 = nullptr, *SpeedButton3 = nullptr;
    plat::PageControl* PageControl = nullptr;
    plat::StatusBar* StatusBar1 = nullptr;
    // Made with the window when the setup asks for it; null otherwise.
    QProgressBar* RecoveryBar = nullptr;

    DiagnosisSession& Session() { return *session_; }
    // Exchange thread or decoder alive.
    bool DiagnosisRunning() const { return session_->Running(); }
    // Index of the visible tab; safe to read from any thread.
    int VisibleTab() const { return visibleTab_.load(std::memory_order_acquire); }
    const UnitFormSetup& FormSetup() const { return form_; }

    // The screen's layout scale: a designed size divided by it and truncated
    // (at least 1).
    float DesignScale() const { return scale_; }
    int Scaled(int designed) const;
    // The family of the display font "Crystal" (empty when not registered).
    QString DisplayFont() const { return displayFont_; }

    // ---- the three buttons (also F1, Esc and the save key) ---------------------------
    // Start: nothing while a diagnosis runs; else StartResets and the unit's
    // exchange thread started.
    void SpeedButton1Click();
    // Stop: asks the running exchange thread to end.
    void SpeedButton2Click();
    // Save log: refused with a box while a diagnosis runs, else the log copied
    // to the file the user chooses.
    void SpeedButton3Click();

    // ---- keys ------------------------------------------------------------------------
    // Every key pressed in the window, once. True: consumed (the controls do
    // not get it). The default is the map most unit windows share:
    //   Alt alone: the arrows scroll the visible tab's scroll box one line,
    //     Alt+S saves the log (save key Alt+S); every key but F4 is consumed;
    //   Ctrl alone: 1 to 9 show that tab when it is there and visible;
    //     consumed;
    //   any other modifiers: consumed;
    //   none: F1 starts (only while the start button is enabled), Esc stops,
    //     F2 saves (save key F2); every key but Space and Tab is consumed.
    virtual bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // Every key released in the window, once (not for automatic repeats).
    virtual void FormKeyUp(int key, Qt::KeyboardModifiers modifiers);

    // ---- DiagnosisWindow (user-interface thread) -------------------------------------
    void SetStatus(int panel, const std::string& text) override;
    void SetDiagnosisButtons(bool running) override;
    void ShowRecoveryProgress(bool shown, int position) override;
    // The end hook: EndHook, then a close that waited for the end goes on.
    void DiagnosisEnded() override;

    // ---- building helpers --------------------------------------------------------------
    // A heading strip over a group of controls: bold white text on grey.
    static QLabel* Heading(const QString& text, QWidget* parent);
    // The digit of a main-keyboard key, also when Shift has turned it into its
    // symbol (US layout); -1 for other keys and the keypad's.
    static int KeyDigit(int key, Qt::KeyboardModifiers modifiers);

    // ---- grid helpers ------------------------------------------------------------------
    // Column 0 the titles, column 1 "---", one row each.
    static void ShowTitleRows(plat::StringGrid* grid, const std::vector<std::string>& titles);
    // Every row emptied, then one row left (ClearFaultGrids of the units).
    static void ClearGrid(plat::StringGrid* grid);
    // The rows of a fault answer: one row each (at least one), both columns
    // written, so nothing of an earlier answer stays.
    static void ShowFaultLines(plat::StringGrid* grid, const std::vector<FaultLine>& lines);

protected:
    // ---- what a unit supplies ------------------------------------------------------
    // The unit's exchange thread for a new diagnosis (created, not started).
    virtual TExchangeThread* MakeExchangeThread(DiagnosisSession& session) = 0;
    // The start button's resets of the unit's command fields and displays, run
    // before the thread starts.
    virtual void StartResets() {}
    // Last step of every diagnosis (the unit's end hook).
    virtual void EndHook() {}
    // The show step; a unit's override calls this one first (it hides
    // RecoveryBar and shows the tab's buttons through PageControlChange).
    virtual void FormShow();
    // The close step (the diagnosis has ended): status panels 0 and 1 emptied.
    void FormClose() override;
    // The visible tab changed (also by Ctrl+digit).
    virtual void PageControlChange() {}
    // The scroll box that the Alt+arrow keys move on a tab: by default the
    // scroll box that AddTab put on the tab's page.
    virtual QAbstractScrollArea* TabScrollBox(int tab) const;

    // ---- building ------------------------------------------------------------------
    // A page whose contents lie in a scroll box: returns the scroll box.
    QScrollArea* AddTab(const QString& title, QWidget* inner, const char* sheetName, const char* boxName);
    // Adds a unit's own control to the tool bar, after those added before.
    void AddToolWidget(QWidget* w);

    // ---- key helpers ---------------------------------------------------------------
    // F1, Esc and the save key without other modifiers (and Alt+S): runs the
    // button's step. True when the key was one of them.
    bool DiagnosisKey(int key, Qt::KeyboardModifiers modifiers);
    // A key press of a button: shown pressed and its click runs (once per
    // press and per automatic repeat). ReleasePressed shows it released again
    // and gives the focus to focusTo.
    void PressButton(QAbstractButton* button);
    void ReleasePressed(QWidget* focusTo = nullptr);
    static void ScrollBy(QAbstractScrollArea* area, int dx, int dy);

    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    UnitFormSetup form_;
    std::unique_ptr<DiagnosisSession> session_;
    std::atomic<int> visibleTab_{0};
    QHBoxLayout* toolRow_ = nullptr;
    float scale_ = 1.0f;
    QString displayFont_;
    bool closeWhenEnded_ = false;
    // A key on its way to the window's controls, seen by the filter no more.
    bool dispatching_ = false;
    QPointer<QAbstractButton> pressed_;
};

}  // namespace karvel
