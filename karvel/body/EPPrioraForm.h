// PRIORA body-electronics window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TEPPriora : public TUnitWindow {
    Q_OBJECT
public:
    explicit TEPPriora(QWidget* parent = nullptr);
};

extern TEPPriora* EPPriora;

}  // namespace karvel
