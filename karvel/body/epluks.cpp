#include "karvel/body/epluks.h"

namespace karvel {

TEPLux* EPLux = nullptr;

TEPLux::TEPLux(QWidget* parent) : TUnitWindow(QStringLiteral(" Диагностика электропакета КАЛИНА ЛЮКС"), parent) {
    setObjectName("EPLux");
}

}  // namespace karvel
