// Kalina NORMA body-electronics window: states, security, actuator test,
// faults and the radio channel's buffer of the unit at 0xA0. The window
// answers no key.
#pragma once

#include <QWidget>
#include <vector>

#include "karvel/body/AnswerEPNorma.h"
#include "karvel/body/EPNORMAThread.h"
#include "karvel/engine/pattern/commandbox.h"
#include "karvel/shell/unitwindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace plat {
class StringGrid;
}

namespace karvel {

class TEPNormaForm : public TDiagnosisForm {
    Q_OBJECT
public:
    explicit TEPNormaForm(QWidget* parent = nullptr);

    TCommandBox<NormaCommands> Commands;
    TValueTexts ValueTexts{kNormaTexts};

    // ---- controls ---------------------------------------------------------------------
    QScrollArea *ScrollBox1, *ScrollBox2;
    plat::StringGrid *StringGrid1, *StringGrid2, *StringGrid3, *StringGrid4, *StringGrid5;
    QLabel *Parametr1, *Parametr2, *Parametr3, *Parametr4;
    QComboBox* ComboBox6;
    QPushButton *Button14, *Button13, *Button1, *Button2;

    // ---- steps of the decoder and the thread (user-interface thread) ----------------------
    // The value texts into the controls of the visible tab.
    void ShowAnswer();
    void ShowFaults(const std::vector<FaultLine>& lines);
    void ClearFaultGrids() override;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void StartResets() override;
    void FormShow() override;

private:
    void BuildLayout();
};

extern TEPNormaForm* EPNormaForm;

}  // namespace karvel
