// About window.
#include "brennwin/About.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brenn {

// Language 1 picks the English texts; any other value picks the Russian ones.
TAboutBox::TAboutBox(int language, QWidget* parent) : QDialog(parent)
{
    const bool en = language == 1;
    setWindowTitle(QString::fromUtf8(en ? "About" : "О программе"));
    auto* l = new QVBoxLayout(this);
    auto* name = new QLabel("Brennwin", this);
    QFont f = name->font();
    // The program name is shown bold and six points larger than the label's default font.
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    name->setFont(f);
    l->addWidget(name, 0, Qt::AlignHCenter);
    l->addWidget(new QLabel(QString::fromUtf8(en ? "Front end of the Brenn chip programmers" : "Программа для программаторов Бренн"), this), 0,
                 Qt::AlignHCenter);
    OKButton = new QPushButton("OK", this);
    l->addWidget(OKButton, 0, Qt::AlignHCenter);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::close);
}

}  // namespace brenn
