// Programming parameters dialog TForm2: Vpp, Vcc and algorithm variant of the current chip
// type, and the steps of automatic programming.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QButtonGroup;
class QGroupBox;

namespace brenn {

class BrennCore;

class TForm2 : public QDialog {
    Q_OBJECT
public:
    TForm2(BrennCore& core, QWidget* parent = nullptr);
    void FormCreate();
    void FormShow();
    void FormActivate();
    void Set_check();
    void OKClick();
    void CancelClick();
    int RadioIndex(int group) const;
    void SetRadioIndex(int group, int index);

    // Dialog values (the three radio groups).
    int VppIndex = 0, VccIndex = 0, AlgIndex = 0;
    QGroupBox* RadioGroup1 = nullptr;
    QGroupBox* RadioGroup2 = nullptr;
    QGroupBox* RadioGroup3 = nullptr;
    std::array<QButtonGroup*, 3> Groups{};
    QCheckBox *Chstir = nullptr, *ChNull = nullptr, *ChWrite = nullptr, *Chcomp = nullptr, *ChSecr = nullptr,
              *ChData = nullptr, *ChCfgw = nullptr;
    std::array<QCheckBox*, 8> SA{};
    QLineEdit* disp_data = nullptr;
    QLineEdit* disp_cfgw = nullptr;

private:
    BrennCore& core_;
};

// Prg_VppClick of the main window: opens the dialog (`run` shows it; tests replace it) and
// applies it. `refresh` refreshes the chip panel.
void Prg_VppClick(BrennCore& core, TForm2& dlg, const std::function<bool(TForm2&)>& run = {},
                  const std::function<void()>& refresh = {});

}  // namespace brenn
