#include "karvel/engine/ECUform.h"

namespace karvel {

TECU* ECU = nullptr;

TECU::TECU(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика ЭБУ"), parent) {
    setObjectName("ECU");
}

}  // namespace karvel
