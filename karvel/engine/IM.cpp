#include "karvel/engine/IM.h"

namespace karvel {

TIMForm* IMForm = nullptr;

TIMForm::TIMForm(QWidget* parent) : QDialog(parent) {
    setObjectName("IMForm");
    setWindowTitle(QStringLiteral("  Ввод значения "));
    setFixedSize(318, 49);
}

}  // namespace karvel
