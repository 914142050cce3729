#include "karvel/body/epnorma.h"

namespace karvel {

TEPNormaForm* EPNormaForm = nullptr;

TEPNormaForm::TEPNormaForm(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика электрпакета KALINA NORMA"), parent) {
    setObjectName("EPNormaForm");
}

}  // namespace karvel
