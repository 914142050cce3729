#include "karvel/body/EPPrioraForm.h"

namespace karvel {

TEPPriora* EPPriora = nullptr;

TEPPriora::TEPPriora(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика электрпакета PRIOPA"), parent) {
    setObjectName("EPPriora");
}

}  // namespace karvel
