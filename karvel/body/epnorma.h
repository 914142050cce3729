// Kalina NORMA body-electronics window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TEPNormaForm : public TUnitWindow {
    Q_OBJECT
public:
    explicit TEPNormaForm(QWidget* parent = nullptr);
};

extern TEPNormaForm* EPNormaForm;

}  // namespace karvel
