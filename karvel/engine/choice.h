// The unit chooser: holds the code of the unit chosen for diagnosis and turns
// it into the shown diagnosis window.
#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <vector>

class QRadioButton;
class QPushButton;
class QGroupBox;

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
    // for an engine type the engine window is configured first. Any other
    // code shows nothing.
    void choiceRUN();

    static bool IsEngineType(int32_t code);

    // "Диагностика" (box 1) and "Диагностика " (box 2).
    void Button1Click();
    void Button2Click();
    QRadioButton* Radio(const char* name) const;

    QGroupBox *GroupBox1, *GroupBox2;
    QPushButton *Button1, *Button2;

    void done(int r) override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    struct Choice {
        QRadioButton* radio;
        int code;   // 0: disabled radio
    };
    std::vector<Choice> box1_, box2_;
    void Choose(const std::vector<Choice>& box, const std::vector<const char*>& order);
};

extern TChoiceECUBox* ChoiceECUBox;

}  // namespace karvel
