// ЭМУР power-steering window.
#pragma once

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TEMURForm : public TUnitWindow {
    Q_OBJECT
public:
    explicit TEMURForm(QWidget* parent = nullptr);
};

extern TEMURForm* EMURForm;

}  // namespace karvel
