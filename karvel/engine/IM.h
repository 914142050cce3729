// The value-entry dialog of the engine window's actuator test.
#pragma once

#include <QDialog>

namespace karvel {

class TIMForm : public QDialog {
    Q_OBJECT
public:
    explicit TIMForm(QWidget* parent = nullptr);
};

extern TIMForm* IMForm;

}  // namespace karvel
