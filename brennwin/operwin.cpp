// Progress window of block operations.
#include "brennwin/operwin.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "brennwin/prgcom.h"

namespace brenn {

// Language 1 gives English texts and any other value gives Russian. The widgets are children of
// this dialog or its frame, so Qt deletes them with it. The bar's range of 16384 is the unit of
// ShowFor's step.
TOperWindow::TOperWindow(ProgrammerState& st, QWidget* parent) : QDialog(parent), st_(st)
{
    const bool en = st.Language == 1;
    setWindowTitle(QString::fromUtf8(en ? "Operation Progress" : "Текущая операция"));
    // No border icons: without a title bar of the window manager's, none can appear.
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    setModal(false);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
    frame->setLineWidth(2);
    Caption = new QLabel(windowTitle(), frame);
    Caption->setAlignment(Qt::AlignCenter);
    Caption->setAutoFillBackground(true);
    Caption->setBackgroundRole(QPalette::Highlight);
    Caption->setForegroundRole(QPalette::HighlightedText);
    Caption->setMargin(3);
    QFont cf = Caption->font();
    cf.setBold(true);
    Caption->setFont(cf);
    Label1 = new QLabel("00:00", frame);
    QFont f = Label1->font();
    f.setPixelSize(16);
    Label1->setFont(f);
    ProgressBar1 = new QProgressBar(frame);
    ProgressBar1->setRange(0, 16384);
    ProgressBar1->setTextVisible(false);
    BitBtn1 = new QPushButton(QString::fromUtf8(en ? "Cancel" : "Прервать"), frame);
    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* l = new QVBoxLayout(frame);
    l->addWidget(Caption);
    l->addWidget(Label1, 0, Qt::AlignHCenter);
    l->addWidget(ProgressBar1);
    l->addWidget(BitBtn1, 0, Qt::AlignHCenter);
    resize(360, 140);
    // Cancel only sets CancelRequested in the shared state. The window stays open until Finish.
    connect(BitBtn1, &QPushButton::clicked, this, [this]() { st_.CancelRequested = 1; });
    connect(Timer1, &QTimer::timeout, this, [this]() { Timer1Timer(); });
}

void TOperWindow::FormShow(const std::string& name)
{
    // The cancel flag, clock, bar and caption are reset before each operation, so a Cancel left
    // over from the previous run does not end the new one.
    st_.CancelRequested = 0;
    elapsed_.start();
    Label1->setText("00:00");
    ProgressBar1->setValue(0);
    const std::string caption = st_.Language == 1 ? "\"" + name + "\" is active" : "Выполняется \"" + name + "\"";
    setWindowTitle(QString::fromUtf8(caption));
    Caption->setText(windowTitle());
    BitBtn1->setFocus();
}

void TOperWindow::ShowFor(const std::string& name, int step)
{
    step_ = step;
    FormShow(name);
    // The window is centred on its parent before it is shown.
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    show();
    // The timer refreshes the elapsed time once a second until Finish stops it.
    Timer1->start();
}

void TOperWindow::Step()
{
    // Capped at 16384, so extra steps cannot push past the bar's range.
    ProgressBar1->setValue(std::min(ProgressBar1->value() + step_, 16384));
}

void TOperWindow::Finish()
{
    Timer1->stop();
    // Read before hide(), because hiding the window changes whether it is active.
    const bool wasActive = isActiveWindow();
    hide();
    // The keys go back to the main window at once.
    if (wasActive && parentWidget() && parentWidget()->isVisible()) parentWidget()->activateWindow();
}

void TOperWindow::reject() { st_.CancelRequested = 1; }

void TOperWindow::closeEvent(QCloseEvent* e)
{
    // Timer1 runs only between ShowFor and Finish, so it marks an operation in progress.
    if (isVisible() && Timer1->isActive()) {
        e->ignore();
        if (parentWidget()) parentWidget()->close();
        return;
    }
    QDialog::closeEvent(e);
}

void TOperWindow::Timer1Timer()
{
    const qint64 s = elapsed_.elapsed() / 1000;
    // Minutes wrap at 100 to keep two digits: 6005 s gives 100 % 100 = 0 minutes and 5 seconds,
    // shown as "00:05".
    Label1->setText(QString::asprintf("%02lld:%02lld", (s / 60) % 100, s % 60));
}

}  // namespace brenn
