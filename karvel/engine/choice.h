// The unit chooser: holds the code of the unit chosen for diagnosis and turns
// it into the shown diagnosis window.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>

namespace karvel {

class TChoiceECUBox : public QDialog {
    Q_OBJECT
public:
    explicit TChoiceECUBox(QWidget* parent = nullptr);

    // Code of the unit chosen for diagnosis: 0 none, 1..14 and 29..33 engine
    // controllers, 15/16 immobilizers, 17..19 body modules, 24/25 power
    // steering, 26 airbag unit. Read by the diagnosis threads.
    std::atomic<int32_t> EcuType{0};

    // Shows the window of the unit EcuType names and hides the main window;
    // any other code shows nothing.
    void choiceRUN();

    static bool IsEngineType(int32_t code);

    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;
};

extern TChoiceECUBox* ChoiceECUBox;

}  // namespace karvel
