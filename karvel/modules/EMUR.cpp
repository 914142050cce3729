#include "karvel/modules/EMUR.h"

namespace karvel {

TEMURForm* EMURForm = nullptr;

TEMURForm::TEMURForm(QWidget* parent) : TUnitWindow(QStringLiteral("Диагностика усилителя руля (Калуга/Махачкала/ДААЗ)"), parent) {
    setObjectName("EMURForm");
}

}  // namespace karvel
