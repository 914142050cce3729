// The configuration panel of the main window (the area shown by "Конфигурация"): the PIC16
// lists with the "ID" box, the PIC18 lists and check boxes, and the AVR fuse and lock boxes.
// It draws the models of picconf and avrfuse and hands the user's choices back to them.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace brenn {

struct PicConfig;
struct AvrFusePanel;

class TCfgPanel : public QWidget {
    Q_OBJECT
public:
    explicit TCfgPanel(QWidget* parent = nullptr);

    // Hides the PIC16, PIC18, fuse and lock panels (first step of the panel choice).
    void HideAll();
    // Model to widgets: the panel of cfg.Kind becomes visible. debugWord: show ConfigWord.
    void ShowPic(const PicConfig& cfg, bool debugWord);
    // Widgets to model: list indices, the "ID" box, the PIC18 boxes and lists.
    void TakePic(PicConfig& cfg) const;
    void ShowAvr(const AvrFusePanel& p);
    void TakeAvr(AvrFusePanel& p) const;

    // PIC16: lists 1 to 8 and the ninth, the "ID" box, "Cfgw" with its value, the debug label.
    QWidget* Pic16Panel = nullptr;
    std::array<QLabel*, 9> PicLabel{};
    std::array<QComboBox*, 9> PicList{};
    QLabel* IdLabel = nullptr;
    QLineEdit* IdBox = nullptr;
    QLabel* CfgwCaption = nullptr;
    QLabel* CfgwValue = nullptr;
    QLabel* DebugWord = nullptr;
    // PIC18.
    QWidget* Pic18Panel = nullptr;
    QComboBox* Fosc = nullptr;
    QComboBox* Borv = nullptr;
    QComboBox* Wdtps = nullptr;
    std::vector<QCheckBox*> Pic18Box;
    QLabel* Pic18Bytes = nullptr;
    // AVR: "f0" to "f7", "h0" to "h7", "E0" to "E4"; "LB1", "LB2", "BLB01", "BLB02", "BLB11", "BLB12".
    QGroupBox* FusePanel = nullptr;
    QLabel* FuseValue = nullptr;
    std::array<QCheckBox*, 21> FuseBox{};
    QGroupBox* LockPanel = nullptr;
    std::array<QCheckBox*, 6> LockBox{};
};

}  // namespace brenn
