// PRIORA body-electronics window: states, security, door panel, actuator
// tests and configuration, faults and passport of the unit at 0x41.
#pragma once

#include <QWidget>
#include <array>
#include <atomic>
#include <optional>
#include <vector>

#include "karvel/body/AnswerEPP.h"
#include "karvel/body/doorpanel.h"
#include "karvel/body/EPPThread.h"
#include "karvel/engine/pattern/commandbox.h"
#include "karvel/shell/unitwindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

namespace plat {
class StringGrid;
class ValueListEditor;
}  // namespace plat

namespace karvel {

class TEPPriora : public TDiagnosisForm {
    Q_OBJECT
public:
    explicit TEPPriora(QWidget* parent = nullptr);

    TCommandBox<PrioraCommands> Commands;
    TValueTexts ValueTexts{kPrioraTexts};
    // 1: the next whole status answer loads the configuration editor.
    std::atomic<int> ConfigReadPending{0};

    // ---- controls ---------------------------------------------------------------------
    QScrollArea *ScrollBox1, *ScrollBox2, *ScrollBox3, *ScrollBox4;
    plat::StringGrid *StringGrid1, *StringGrid2, *StringGrid3, *StringGrid4, *StringGrid5, *StringGrid6;
    QLabel *Parametr1, *Parametr2, *Parametr3, *Parametr4;
    TDoorPanel* Panel1;
    QComboBox* ComboBox6;
    QPushButton *Button14, *Button13, *Button1, *Button2, *BitBtn1;
    plat::ValueListEditor* ValueListEditor1;

    // ---- steps of the decoder and the thread (user-interface thread) ----------------------
    // The value texts into the controls of the visible tab; a whole status
    // answer also loads the configuration editor when a read is pending.
    void ShowAnswer(bool wholeStatus);
    void ShowFaults(const std::vector<FaultLine>& lines);
    // The byte to write for the editor's rows: none unless this diagnosis has
    // loaded the editor from the unit and every row holds one of its texts.
    std::optional<uint8_t> ConfigToWrite() const;
    void ClearFaultGrids() override;

    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    void FormKeyUp(int key, Qt::KeyboardModifiers modifiers) override;

    // Button handlers.
    void BitBtn1Click();
    void Button14Click();
    void Button13Click();

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void StartResets() override;
    void FormShow() override;

private:
    void BuildLayout();
    void ShowDoorPanel();
    bool configLoaded_ = false;
};

extern TEPPriora* EPPriora;

}  // namespace karvel
