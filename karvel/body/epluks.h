// Kalina LUX body-electronics window: the unit's parameters and its security
// system, the outputs and the driver-door module with its picture, the
// configuration editor that writes back, the output tests, and the faults of
// the controller, of the door module and of the LIN bus.
//
// The buttons leave commands in Commands for EPLux_Thread (EPLUXThread.h);
// EPLuxAnswerCheck (AnswerEPLux.h) fills the controls through ShowAnswer and
// ShowConfiguration. The log is saved with F2.
#pragma once

#include <QPushButton>
#include <array>
#include <string>
#include <vector>

#include "karvel/body/AnswerEPLux.h"
#include "karvel/body/EPLUXThread.h"
#include "karvel/body/doorpanel.h"
#include "karvel/shell/unitwindow.h"

class QComboBox;
class QLabel;
class QScrollArea;

namespace plat {
class ValueListEditor;
}

namespace karvel {

class TEPLux : public TDiagnosisForm {
    Q_OBJECT
public:
    explicit TEPLux(QWidget* parent = nullptr);

    // ---- controls -------------------------------------------------------------------
    // Tab 0 "Параметры".
    QScrollArea* ScrollBox1 = nullptr;
    plat::StringGrid* StringGrid4 = nullptr;   // the unit's parameters
    plat::StringGrid* StringGrid5 = nullptr;   // the security system
    QLabel *Parametr1 = nullptr, *Parametr2 = nullptr;
    // Tab 1 "Конфигурация и ИМ".
    QScrollArea* ScrollBox2 = nullptr;
    plat::StringGrid* StringGrid2 = nullptr;   // the outputs
    plat::StringGrid* StringGrid3 = nullptr;   // the key fob's buttons
    TDoorPanel* Panel1 = nullptr;              // the door module; its hot spot mdv1 is the lock
    QComboBox* ComboBox6 = nullptr;
    QPushButton* Button13 = nullptr;
    plat::ValueListEditor* ValueListEditor1 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    // Tab 2 "Ошибки".
    QScrollArea* ScrollBox3 = nullptr;
    plat::StringGrid *StringGrid1 = nullptr, *StringGrid7 = nullptr, *StringGrid8 = nullptr;
    QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr,
                *Button5 = nullptr, *Button6 = nullptr;

    // An indicator picture over the door module.
    QLabel* Picture(LuxPicture p) const;
    plat::StringGrid* Grid(LuxGrid g) const;

    // ---- state ----------------------------------------------------------------------
    TCommandBox<LuxCommands> Commands;
    // Bits 0 to 7 of the configuration last read (user-interface thread).
    std::array<int32_t, 8> ConfigBits{};

    // ---- steps of the threads (user-interface thread) -----------------------------
    void ShowAnswer(const LuxView& view);
    // The configuration byte into ConfigBits and the editor; the write button
    // enabled again.
    void ShowConfiguration(uint8_t configuration);
    // The value texts of the configuration editor, row 0 first.
    std::vector<std::string> ConfigTexts() const;
    void ClearFaultGrids() override;
    void ShowSearching() override;

    // ---- handlers -------------------------------------------------------------------
    void mdv1Click();
    void Button13Click();
    void BitBtn1Click();
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void StartResets() override;
    void EndHook() override;
    void FormShow() override;

private:
    void BuildParamsTab();
    void BuildConfigTab();
    void BuildFaultsTab();
};

extern TEPLux* EPLux;

}  // namespace karvel
