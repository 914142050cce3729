#include "karvel/modules/aps61form.h"

namespace karvel {

TAPS61* APS61 = nullptr;

TAPS61::TAPS61(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика АПС 6.1"), parent) {
    setObjectName("APS61");
}

}  // namespace karvel
