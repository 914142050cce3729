// TOperWindow: the progress window of block operations, with the elapsed time and Cancel.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <string>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace brenn {

struct ProgrammerState;

class TOperWindow : public QDialog {
    Q_OBJECT
public:
    TOperWindow(ProgrammerState& st, QWidget* parent = nullptr);
    // Shown (not modal) before a block loop; the bar steps by `step` of 16384.
    void ShowFor(const std::string& operationName, int step);
    void Step();
    void Finish();

    // The caption, shown in the window itself: the window has no title bar, so that no window
    // manager gives it buttons (minimise, maximise, close) that it does not have.
    QLabel* Caption;
    QLabel* Label1;
    QProgressBar* ProgressBar1;
    QPushButton* BitBtn1;
    QTimer* Timer1;

protected:
    // Escape is the Cancel button's key: the operation ends after its block and closes the
    // window itself.
    void reject() override;
    // A close request while an operation runs (the window manager's close key, a close from a
    // task bar or a tool) is a close of the program asked during the run, as a close of the
    // main window: the window stays, and the main window takes the close. Only the Cancel
    // button cancels.
    void closeEvent(QCloseEvent* e) override;

private:
    void FormShow(const std::string& operationName);
    void Timer1Timer();
    ProgrammerState& st_;
    QElapsedTimer elapsed_;
    int step_ = 0;
};

}  // namespace brenn
