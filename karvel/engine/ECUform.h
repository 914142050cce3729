// The engine-controller window.
#pragma once

#include <atomic>

#include "karvel/shell/unitwindow.h"

namespace karvel {

class TECU : public TUnitWindow {
    Q_OBJECT
public:
    explicit TECU(QWidget* parent = nullptr);

    // Whether the window's layout is kept in the layout file of the configured
    // controller type: switched on by choiceRUN, off by the main window's show.
    std::atomic<bool> LayoutStorageActive{false};
};

extern TECU* ECU;

}  // namespace karvel
