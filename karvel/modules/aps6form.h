// АПС6 immobilizer window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TAPS6 : public TUnitWindow {
    Q_OBJECT
public:
    explicit TAPS6(QWidget* parent = nullptr);
};

extern TAPS6* APS6;

}  // namespace karvel
