// Kalina LUX body-electronics window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TEPLux : public TUnitWindow {
    Q_OBJECT
public:
    explicit TEPLux(QWidget* parent = nullptr);
};

extern TEPLux* EPLux;

}  // namespace karvel
