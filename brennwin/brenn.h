// TForm1: the main window of the programmer front end: menus, tool bar, chip panel, buffer
// view, status bar, settings and the message log.
#pragma once

#include <QMainWindow>
#include <memory>
#include <string>

#include "brennwin/engine.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPrinter;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace plat {
class StatusBar;
}

namespace brenn {

class BufferView;
class TOperWindow;
class TViewL;
class TAboutBox;
class THelpWindow;

// File, text-entry and printer dialogs; tests replace them.
class BrennDialogs {
public:
    virtual ~BrennDialogs() = default;
    // Empty text: cancelled.
    virtual std::string OpenFileName(QWidget* parent);
    virtual std::string SaveFileName(QWidget* parent);
    // Text-entry box; false when cancelled.
    virtual bool InputText(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& text);
    // Print dialog; false when cancelled. from/to: the blocks to print (0-based).
    virtual bool SetupPrinter(QWidget* parent, QPrinter& printer, int maxPage, int& from, int& to);
};

// Prints blocks from..to of the buffer as the hex listing: per block a sheet with the line
// p x 16 (five hex digits) and 128 lines of 16 bytes.
void PrintBuffer(const ChipBuffer& buf, QPrinter& printer, int from, int to);

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    // tableDir: tables and help beside the program; startDir: settings and logs.
    TForm1(const std::string& tableDir, const std::string& startDir, std::shared_ptr<BrennDialogs> dialogs = {},
           bool openPort = true, QWidget* parent = nullptr);
    ~TForm1() override;

    BrennCore core;
    std::shared_ptr<BrennDialogs> dialogs;

    // Chip panel.
    QLabel *LbRomStr, *LbRomPgg_s, *LbRomVcc_s, *LbRomAlg_s, *lbsize_b, *lb_sum, *lb_addr, *le_addr, *Ldisp_buf,
        *LbsizeROM, *LbFrm, *Label2, *LabelD, *LabelC;
    QLabel *Label9, *Label10, *Label11, *Label4, *Label5, *Label7, *Label28, *Label1, *Label19, *Label3, *Label18;
    QComboBox* ComboBox9;   // device area
    QComboBox* ComboBox10;  // adapters (hidden)
    BufferView* View;
    QStackedWidget* Area;   // buffer panel / configuration panel
    QWidget* ConfigPanel;
    QPushButton* BufBut;   // "Буфер"
    QPushButton* CfgwBut;  // "Конфигурация"
    plat::StatusBar* StatusBar1;
    TOperWindow* OperWindow;
    TViewL* ViewL;
    TAboutBox* AboutBox;

    // Menu items and tool buttons by name.
    QAction *SetType, *SetAddr, *Prg_Vpp, *SetOfBuf, *N3, *N021, *N321, *COM_1, *COM_2, *COM_3, *COM_4;
    QAction *Spd9600, *Spd57600, *Spd115200, *Spd230400, *Spd460800, *N7, *N12, *Cprog, *N5, *PrintListSh,
        *PrintListAd, *Wr_log, *RegOtl, *Dthcb1, *N6, *Demo_mode, *Prg_exit;
    QAction *LoadFile, *SaveFile, *FileOffsetItem, *FmtBin, *FmtHex, *PrintItem;
    QAction *WriteRom, *ClearRom, *CompRom, *N11, *N121, *N1231, *TestRAM, *Mode_SDP, *L_BBL, *H_BBL, *setX2, *SetCfg;
    QAction *ReadRom, *ReadNull, *ReadId, *Flash1, *Read_bbl, *ReadCfg, *ViewBuf, *ViewLogItem, *HelpItem, *AboutItem;
    QMenu *SetBit, *Set_BBL;
    QToolButton *Chc_chip, *Ch_Sp, *ld_file, *sv_file, *pr_buf, *wr_chip, *cl_chip, *cmp_chip, *Lock_bits, *autoprg,
        *setcfgw, *rd_chip, *vr_null, *rd_id, *ReadCfgw, *view_bf, *hlp_pr;

    // Handlers.
    void SetTypeClick();
    void SetAddrClick();
    void SetOfBufClick();
    void FileOffsetClick();
    void LoadFileClick();
    void SaveFileClick();
    void PrintClick();
    void Ch_SpClick();
    void N6Click();
    void ModelClick(int model);
    void ComboBox9Change(int index);
    void ViewLogClick();
    void HelpClick();

    void ShowWindow();         // chip panel and tool buttons
    void SetVisible();         // chip-specific menu items
    void PicShow();
    void ShowMessageCh();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildUi();
    void BindCore();
    void SetBusy(bool busy);
    QWidget* BuildChipPanel();
    bool built_ = false;
    bool shuttingDown_ = false;  // closeEvent runs Shutdown
    THelpWindow* help_ = nullptr;
};

}  // namespace brenn
