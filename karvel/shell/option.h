// The settings dialog: its controls are the live settings of the K-line link;
// "option.cfg" keeps them between runs.
#pragma once

#include <QDialog>
#include <string>

#include "karvel/shell/linkstate.h"
#include "karvel/shell/optionfile.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace karvel {

class TOptionBox : public QDialog {
    Q_OBJECT
public:
    explicit TOptionBox(QWidget* parent = nullptr);

    QComboBox* ComboBox1;    // "AUTO", "COM1".."COM32"
    QComboBox* ComboBox2;    // "10400"
    // Each number edit carries its up-down: the edit's text is text(), the
    // up-down's position value().
    QSpinBox* Edit1;         // with UpDown1: InitCycle, 0..10
    QSpinBox* Edit2;         // with UpDown2: RequestInterval, 100..1000 step 10
    QSpinBox* Edit4;         // with UpDown3: P3Interval, 55..1000 step 5
    QSpinBox* Edit5;         // with UpDown4: ConnectAttempts, 1..100
    QLineEdit* Edit3;        // Tini
    QCheckBox *CheckBox1, *CheckBox2;           // "DTR", "RTS"
    QRadioButton *RadioButton1, *RadioButton2;  // method 1, method 2
    QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4, *Button6;
    QProgressBar *ProgressBar1, *ProgressBar2;

    int UpDown1Position() const;
    int UpDown2Position() const;
    int UpDown3Position() const;
    int UpDown4Position() const;

    // All ten settings into the controls (the main window's show after a
    // complete read of "option.cfg"). Values outside a control's range are
    // brought into it; a port index outside 0..32 selects "AUTO".
    void LoadControls(const ProgramOptions& o);
    // The controls as the link reads them.
    OptionControls ReadControls() const;

    void Button6Click();    // ОК
    void BitBtn1Click();    // Отмена
    void BitBtn2Click();    // wake-up time tuning
    void BitBtn3Click();    // adapter search
    void BitBtn4Click();    // defaults
    void ComboBox1Change();

    void done(int r) override;

    // Steps of the adapter search and the tuning, run on the user-interface
    // thread while the dialog is shown.
    void SelectPort(int index);                 // item of ComboBox1
    void ShowSearchStart(bool method2);
    void ShowSearchProgress();
    void ShowSearchEnd(bool method2);
    void ShowTuningStart();
    void ShowTuningProgress();
    void ShowTuningEnd();
    void SetTini(const std::string& text);      // Edit3

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

    // The tuning and the adapter search come with their threads; these are
    // their entry points and the stop step of Cancel and close.
    void StartTuning();
    // Starts a tuning once the one running has ended (given up at untilMs).
    void StartTuningWhenEnded(int64_t untilMs);
    static constexpr int kTuningEndWaitMs = 3000;
    void StartAdapterSearch();
    void StopBackgroundThreads(bool cancel);

private:
    void BuildLayout();
    // The controls that show and close reload from the remembered settings.
    void ReloadRemembered(const ProgramOptions& o);
    void SetMethod(int32_t initMethod);
    // False when Edit3 does not hold a whole number from kTiniMinMs to kTiniMaxMs.
    bool CopyControls(ProgramOptions* out) const;
    void PublishControls();
    ProgramOptions& Remembered();
    bool& RememberedValid();
};

extern TOptionBox* OptionBox;

}  // namespace karvel
