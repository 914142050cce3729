// ЭМУР MANDO power-steering window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TEMUR2Form : public TUnitWindow {
    Q_OBJECT
public:
    explicit TEMUR2Form(QWidget* parent = nullptr);
};

extern TEMUR2Form* EMUR2Form;

}  // namespace karvel
