#include "karvel/shell/about.h"

namespace karvel {

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName("AboutBox");
    setWindowTitle(QStringLiteral("О программе"));
    setFixedSize(382, 221);
}

}  // namespace karvel
