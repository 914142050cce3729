// The value-entry dialog of the engine window's actuator test: a physical
// value for the selected value actuator, checked against the actuator's range
// and converted into the raw byte the controller expects.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLineEdit;
class QPushButton;

namespace karvel {

struct ActuatorValueResult {
    enum class Kind { Ok, OutOfRange, UnknownLid, NotANumber };
    Kind kind = Kind::UnknownLid;
    int32_t raw = 0;          // Ok: the raw value, 0..255
    std::string message;      // OutOfRange: the range message; NotANumber: the conversion error
};

// Converts a typed value (with the system's decimal separator) for an
// actuator identifier. The top of every range maps to 255, the largest raw
// value the one-byte request carries.
ActuatorValueResult ConvertActuatorValue(uint8_t lid, const std::string& text);
// Whether the dialog knows the range of an actuator identifier.
bool ValueEntrySupports(uint8_t lid);

class TIMForm : public QDialog {
    Q_OBJECT
public:
    explicit TIMForm(QWidget* parent = nullptr);

    QLineEdit* Edit1;
    QPushButton* Button1;   // "Отмена"
    QPushButton* Button2;   // "ОК"

    void Button1Click();
    void Button2Click();
    // Key filter of Edit1: true when the key was dropped.
    bool Edit1KeyPress(QChar ch);

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

extern TIMForm* IMForm;

}  // namespace karvel
