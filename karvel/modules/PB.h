// Airbag-unit window: the unit's status and counters, the four firing-circuit
// resistances, a diagram of the fitted airbags and belts with the system lock
// and the passenger airbag switch, the faults with their possible causes, the
// unit's passport and the vehicle data. The system lock and the passenger
// airbag are switched only after the guard box has been ticked.
#pragma once

#include <QLabel>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine/pattern/commandbox.h"
#include "karvel/shell/unitwindow.h"

class QCheckBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace karvel {

// What the buttons leave for the exchange thread (0: nothing).
struct PBCommands {
    // 1 system lock on, 2 system lock off, 3 passenger airbag on, 4 off.
    int32_t OutputCommand = 0;
    // 1 clear the faults, 2 reset the unit.
    int32_t FaultCommand = 0;
};

class TPBForm : public TDiagnosisForm {
    Q_OBJECT
public:
    explicit TPBForm(QWidget* parent = nullptr);

    TCommandBox<PBCommands> Commands;
    // Written by the decoder, shown by ShowAnswer.
    TValueTexts ValueTexts;

    // ---- controls ----------------------------------------------------------------------
    QScrollArea *ScrollBox1, *ScrollBox2, *ScrollBox3;
    plat::StringGrid *StringGrid1, *StringGrid2, *StringGrid3, *StringGrid4;
    QLabel *Parametr1, *Parametr2, *Parametr3, *Parametr4;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    QFrame *Shape6, *Shape7, *Shape9, *Shape10, *Shape11, *Shape12, *Shape13, *Shape14;
    QCheckBox* CheckBox1;
    QLabel *StaticText3, *StaticText4;
    QLineEdit *Edit1, *Edit2;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6;

    // ---- steps of the decoder (user-interface thread) ------------------------------------
    // The value texts of the visible tab.
    void ShowAnswer();
    // The rows of a fault answer.
    void ShowFaults(const std::vector<FaultLine>& lines);
    void ClearFaultGrids() override;

    // ---- handlers ----------------------------------------------------------------------
    void CheckBox1Click();
    void OutputButton(int command);   // Button3 1, Button4 2, Button5 3, Button6 4
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    void FormKeyUp(int key, Qt::KeyboardModifiers modifiers) override;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void StartResets() override;
    void FormShow() override;
    // Closing keeps the status texts; the recovery bar is hidden.
    void FormClose() override;

private:
    void BuildLayout();
    void FormCreate();
    // The warning and the output controls usable or not.
    void EnableOutputs(bool on);
    // The lock row (true) or the passenger row selected: its caption bold.
    void SelectRow(bool lockRow);
    bool LockRowSelected() const;
};

extern TPBForm* PBForm;

}  // namespace karvel
