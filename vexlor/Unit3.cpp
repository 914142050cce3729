/*
 * Builds the About box: a painted gauge picture, a read-only description, a version label and an
 * OK button in a fixed 340 by 330 window. Form3 points at the live instance; OK, Esc and the title
 * bar all close it, and each close re-enables the main window.
 */
#include "vexlor/Unit3.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include "vexlor/Unit1.h"

namespace vexlor {

// Set by the constructor and cleared by the destructor only while it still points at that
// instance.
TForm3* Form3 = nullptr;

namespace {

// A small drawn picture: a gauge.
QPixmap Picture() {
    // On a transparent 96 x 96 pixmap: an 80-pixel dial centred at (48,48), a needle from the
    // centre up to the right, and a 10-pixel hub over its root.
    QPixmap pm(96, 96);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0x80, 0), 4));
    p.setBrush(QColor(0xC0, 0xDC, 0xC0));
    p.drawEllipse(8, 8, 80, 80);
    p.setPen(QPen(Qt::blue, 4));
    p.drawLine(48, 48, 74, 28);
    p.setBrush(Qt::blue);
    p.drawEllipse(43, 43, 10, 10);
    return pm;
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    Form3 = this;
    setWindowTitle(QStringLiteral("О программе"));
    auto* lay = new QVBoxLayout(this);
    auto* image = new QLabel(this);
    image->setPixmap(Picture());
    image->setAlignment(Qt::AlignCenter);
    lay->addWidget(image);
    auto* memo = new QPlainTextEdit(this);
    memo->setReadOnly(true);
    memo->setPlainText(QStringLiteral(
        "Программа обмена данными с контроллером двигателя по протоколу KWP2000 через "
        "K-line адаптер: идентификация, текущие параметры, признаки, коды АЦП, коды "
        "неисправностей, управление исполнительными механизмами, запись лога."));
    memo->setFixedHeight(120);   // the whole description without scrolling
    lay->addWidget(memo);
    auto* name = new QLabel(QStringLiteral("Vexlor v1.17"), this);
    name->setAlignment(Qt::AlignCenter);
    lay->addWidget(name);
    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, [this] { close(); });
    lay->addWidget(Button1, 0, Qt::AlignHCenter);
    // Fixed at 340 x 330 so the window cannot be resized.
    setFixedSize(340, 330);
}

TForm3::~TForm3() {
    // Cleared only while it still points here, so a newer box that has taken Form3 keeps it.
    if (Form3 == this) Form3 = nullptr;
}

void TForm3::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm3::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    if (fmMain) fmMain->setEnabled(true);
}

}  // namespace vexlor
