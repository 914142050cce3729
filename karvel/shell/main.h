// The main window: tool bar, identification result area with the go-to
// buttons of the unit windows, the remembered settings and the start-up of
// all windows.
#pragma once

#include <QWidget>
#include <functional>

#include "karvel/shell/optionfile.h"

class QLabel;
class QProgressBar;
class QRadioButton;
class QToolButton;

namespace plat {
class ImageBox;
class StatusBar;
}  // namespace plat

namespace karvel {

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Layout scale read by the unit windows: ScreenWidth in pixels, taken once
    // at creation, and DesignScaleX = 1024 / ScreenWidth.
    float ScreenWidth = 1024.0f;
    float DesignScaleX = 1.0f;

    // The remembered settings of "option.cfg" and whether they are valid
    // (read from the file at the last show, or created by OK).
    karvel::ProgramOptions ProgramOptions = karvel::NothingRemembered();
    bool SettingsRemembered = false;

    // Family of the display font registered from "INI/Crystal.ttf" beside the
    // program; empty when the file was missing or unreadable.
    QString DisplayFontFamily;

    // Tool bar.
    QToolButton *SpeedButton1, *SpeedButton2, *SpeedButton3, *SpeedButton4, *SpeedButton5,
        *SpeedButton6;
    // Go-to buttons of the result rows.
    QToolButton *SpeedButton7, *SpeedButton8, *SpeedButton9, *SpeedButton10, *SpeedButton11,
        *SpeedButton12, *SpeedButton13;
    QRadioButton *RadioButton1, *RadioButton2;   // "ВАЗ", "ГАЗ"
    // Result and detail labels.
    QLabel *Label9, *Label11, *Label12, *Label14, *Label16;
    QLabel *Label17, *Label18, *Label19, *Label20, *Label21, *Label22;
    QLabel *Label29, *Label30, *Label31, *Label32, *Label33, *Label34;
    QLabel* Label10;   // "Подождите! ..." while an identification runs
    QProgressBar* ProgressBar1;
    // Found / absent marks.
    plat::ImageBox *YesIMMO, *NoIMMO, *YesEL, *NoEL, *YesSAUO, *NoSAUO, *YesEUR, *NoEUR, *YesABS,
        *NoABS, *YesPB, *NoPB;
    plat::ImageBox* Background;
    plat::StatusBar* StatusBar1;

    // Engine go-to table: EcuType of a result text of Label11, 0 when none.
    static int EngineTypeOfText(const QString& text);

    // Tool buttons.
    void SpeedButton1Click();   // identification
    void SpeedButton6Click();   // cancel identification
    void SpeedButton2Click();   // unit chooser
    void SpeedButton5Click();   // research dialog
    void SpeedButton3Click();   // settings
    void SpeedButton4Click();   // About box
    // Go-to buttons and double clicks on result labels.
    void SpeedButton7Click();
    void Label11DblClick() { SpeedButton7Click(); }
    void SpeedButton13Click();
    void Label17DblClick() { SpeedButton13Click(); }
    void SpeedButton8Click();
    void Label18DblClick() { SpeedButton8Click(); }
    void SpeedButton10Click();
    void Label20DblClick() { SpeedButton10Click(); }
    void SpeedButton12Click();
    void Label22DblClick() { SpeedButton12Click(); }

    // Key preview: returns true when the key is swallowed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers);

    // Reads "option.cfg" beside the program into ProgramOptions and, when all
    // ten values were read, into the settings dialog's controls.
    void LoadSettings();

    // Placed in the middle of the screen each time it is shown.
    void setVisible(bool visible) override;

signals:
    // The main window was closed: the program ends.
    void Closed();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

    // The identification comes with its own thread; these are its entry points.
    void StartIdentification();
    void CancelIdentification();

private:
    void FormCreate();
    void FormShow();
    void BuildLayout();
    int fontId_ = -1;
};

extern TMainForm* MainForm;

// Creates the windows once, in the program's order, each held by its global
// pointer; `created` (optional) is called with each new window.
void CreateWindows(const std::function<void(QWidget*)>& created = {});
// Destroys them in the reverse order and clears the pointers.
void DestroyWindows();

// The outcome of a read of a settings file (option.cfg, a window's layout) by
// `window`: `refused` when it is there but was not read (`err` says why). The
// user is told of a refused file when it is first found so: a line on standard
// error at once, and a box once the window has come up.
void NoteSettingsFileRead(QWidget* window, const std::string& path, bool refused, int err);
// Whether the file was refused at its last read: a save that comes without the
// user's asking leaves it as it is.
bool SettingsFileRefused(const std::string& path);

// Program exit, before the windows and the link go away: asks every thread
// that uses the link to end at once, waits for them (running their window
// steps meanwhile), then closes the port, which ends the port thread. False
// when a thread still runs after timeoutMs.
bool EndLinkThreads(int timeoutMs);

}  // namespace karvel
