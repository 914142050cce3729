// Airbag-unit window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TPBForm : public TUnitWindow {
    Q_OBJECT
public:
    explicit TPBForm(QWidget* parent = nullptr);
};

extern TPBForm* PBForm;

}  // namespace karvel
