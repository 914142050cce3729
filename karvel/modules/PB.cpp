#include "karvel/modules/PB.h"

namespace karvel {

TPBForm* PBForm = nullptr;

TPBForm::TPBForm(QWidget* parent) : TUnitWindow(QStringLiteral(" Подушки безопасности"), parent) {
    setObjectName("PBForm");
}

}  // namespace karvel
