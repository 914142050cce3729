#include "karvel/modules/EMUR2.h"

namespace karvel {

TEMUR2Form* EMUR2Form = nullptr;

TEMUR2Form::TEMUR2Form(QWidget* parent) : TUnitWindow(QStringLiteral("Диагностика ЭМУР Mando (Корея)"), parent) {
    setObjectName("EMUR2Form");
}

}  // namespace karvel
