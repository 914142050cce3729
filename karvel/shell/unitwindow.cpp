#include "karvel/shell/unitwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "karvel/shell/main.h"

namespace karvel {

TUnitWindow::TUnitWindow(const QString& caption, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(caption);
    resize(800, 560);
    auto* layout = new QVBoxLayout(this);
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
    visible_.store(isVisible(), std::memory_order_release);
}

void TUnitWindow::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
    if (MainForm) MainForm->show();
}

}  // namespace karvel
