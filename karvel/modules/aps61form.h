// АПС6.1 immobilizer window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TAPS61 : public TUnitWindow {
    Q_OBJECT
public:
    explicit TAPS61(QWidget* parent = nullptr);
};

extern TAPS61* APS61;

}  // namespace karvel
