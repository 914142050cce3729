#include "karvel/modules/aps6form.h"

namespace karvel {

TAPS6* APS6 = nullptr;

TAPS6::TAPS6(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика АПС6"), parent) {
    setObjectName("APS6");
}

}  // namespace karvel
