// The engine-controller window: parameter list and ADC codes, eight strip
// charts and the X-Y plot, fault codes, identification, misfire and knock
// tables, actuator tests, and the diagnosis with its exchange thread.
#pragma once

#include <QPointer>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "karvel/engine/ECU_Thread.h"
#include "karvel/engine/EngineSchedule.h"
#include "karvel/engine/diagnosis.h"
#include "karvel/engine/layoutstore.h"
#include "karvel/engine_decoder/EngineTables.h"
#include "karvel/engine_decoder/EngineView.h"
#include "karvel/shell/unitwindow.h"
#include "platform/ui/painters.h"
#include "platform/ui/stripview.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QToolButton;
class QFrame;

namespace plat {
class StringGrid;
class StatusBar;
class StripChart;
class XYPlot;
class StripChartControls;
}  // namespace plat

namespace karvel {

struct EngineTypeInfo;
struct EngineGroupConfig;

// Number for a value text on the charts and the X-Y plot: the words of
// states are 1 or 0; any other text is read as a decimal number, and a text
// that is no number charts as 0.
double ChartValue(const std::string& text);

class TECU : public TDiagnosisForm, public EngineView {
    Q_OBJECT
public:
    // A parameter name too long for its column is drawn down to this part of
    // its size before it is cut.
    static constexpr double kNameMinScale = 0.7;

    explicit TECU(QWidget* parent = nullptr);
    ~TECU() override;

    // Whether the window's layout is kept in the layout file of the configured
    // controller type: switched on by choiceRUN, off by the main window's show.
    std::atomic<bool> LayoutStorageActive{false};
    // The layout file of the configured type (choiceRUN).
    std::string LayoutFileName;

    // Tables shared with the decoder, and the command fields.
    TEngineTables& Tables;
    TEngineCommandBox Commands;
    int32_t (&ListRowFlags)[kParamSlots] = listRowFlags_;
    int32_t GraphSlotFlags[kChartSlots] = {};
    int32_t GraphHeight = 0;
    int32_t GraphCount = 0;

    // ---- controls (the start, stop and save-log buttons, the page control,
    // the status bar and the recovery bar are the base's) ---------------------------
    QToolButton* SpeedButton7 = nullptr;
    QToolButton *SpeedButton4 = nullptr, *SpeedButton5 = nullptr, *SpeedButton6 = nullptr;   // pause, wider, narrower
    QLabel *ComboList9 = nullptr, *ComboList10 = nullptr;   // user sets as text (hidden)
    plat::PageControl* PageControl2 = nullptr;   // the base's PageControl
    QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr,
            *TabSheet5 = nullptr, *TabSheet6 = nullptr;
    QScrollArea *ScrollBox1 = nullptr, *ScrollBox2 = nullptr, *ScrollBox4 = nullptr, *ScrollBox5 = nullptr,
                *ScrollBox6 = nullptr, *ScrollBox7 = nullptr;
    plat::StripView* ScrollBox3 = nullptr;   // the eight strips
    plat::StringGrid *StringGrid1 = nullptr, *StringGrid2 = nullptr, *StringGrid3 = nullptr, *StringGrid4 = nullptr,
                     *StringGrid5 = nullptr, *StringGrid6 = nullptr, *StringGrid7 = nullptr, *StringGrid9 = nullptr;
    QLabel *StaticText11 = nullptr, *StaticText12 = nullptr, *StaticText15 = nullptr;
    QFrame *Shape9 = nullptr, *Shape10 = nullptr;
    QComboBox *ComboBox1 = nullptr, *ComboBox2 = nullptr, *ComboBox3 = nullptr, *ComboBox4 = nullptr,
              *ComboBox5 = nullptr, *ComboBox6 = nullptr;
    QListWidget *CheckParamList = nullptr, *CheckParamList1 = nullptr;
    QPushButton *Button1 = nullptr, *Button11 = nullptr, *Button13 = nullptr, *Button14 = nullptr,
                *Button6 = nullptr, *Button7 = nullptr, *Button10 = nullptr;
    QPushButton *Button2 = nullptr, *Button8 = nullptr, *Button12 = nullptr, *Button4 = nullptr;
    QPushButton *BitBtn1 = nullptr, *BitBtn2 = nullptr, *BitBtn3 = nullptr, *BitBtn4 = nullptr,
                *BitBtn5 = nullptr, *BitBtn6 = nullptr, *BitBtn7 = nullptr, *BitBtn8 = nullptr;
    QLabel *Label3 = nullptr, *Label4 = nullptr;
    plat::XYPlot* Chart1 = nullptr;
    std::array<QWidget*, 8> Panel{};
    std::array<QLabel*, 8> Parametr{};
    std::array<QLabel*, 8> ParText{};
    std::array<plat::StripChart*, 8> Graph{};
    QProgressBar* ProgressBar() const { return RecoveryBar; }

    // ---- configuration (choiceRUN) -------------------------------------------------
    // Configures the window for an engine type: tabs, caption, layout file,
    // the group's tables and item lists, grids. A type whose group has no
    // tables yet gets empty lists.
    void ConfigureType(const EngineTypeInfo& type, const EngineGroupConfig* group);
    // Identification grid titles for any code (also non-engine codes).
    void ConfigurePassport(int code);

    // ---- parameter lists and charts ----------------------------------------------------
    void ShowListSet();
    void ShowGraphSet();
    void LayoutGraphs();
    void SelectListActuator();
    void SelectGraphActuator();
    void SetPlotYAxis();
    void SetPlotXAxis();
    void ListSetEdit();
    void ChartSetEdit();
    void Button6Click();    // select all
    void Button7Click();    // clear the list set
    void Button10Click();   // clear the chart set
    void ZoomChart(int n);  // 1..8
    void SpeedButton4Click();   // pause
    void SpeedButton5Click();   // wider
    void SpeedButton6Click();   // narrower
    void TabChanged();

    // ---- diagnosis ---------------------------------------------------------------------
    void SpeedButton7Click();   // tolerance display

    // ---- commands ------------------------------------------------------------------------
    void FaultButton(int command);   // Button2 1, Button8 2, Button12 3, Button4 4
    // Actuator buttons of the list tab (chart = false) or of the chart tab.
    void ActuatorOn(bool chart);
    void ActuatorOff(bool chart);
    void ActuatorStep(bool chart, int delta);
    void ActuatorValueEntry(bool chart);
    void ActuatorState(bool chart);

    // The window's key map: true when the key is consumed.
    bool FormKeyDown(int key, Qt::KeyboardModifiers modifiers) override;
    void FormKeyUp(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) override;

    // ---- EngineView (user-interface thread) -------------------------------------------------
    void RefreshView() override;
    void ShowAdcValues() override;
    void ShowMisfireValues() override;
    void ShowKnockValues() override;
    void ShowFaultRows(const std::vector<GridRow>& rows) override;
    void ShowPassportCells(PassportGrid grid, const std::vector<GridCell>& cells) override;
    void ShowActuatorState(int tab, const std::string& text) override;

    // ---- DiagnosisWindow (user-interface thread) --------------------------------------------
    void ClearFaultGrids() override;

    // Layout file of the configured type: read before the show, written at close.
    // A file that is there but not read (a fifo, a folder) is told and not
    // written over, until a later show reads it.
    void LoadLayout();
    // Ok also when nothing is to be written (storage inactive, file not read);
    // *error (when given) says why it could not be written.
    plat::FileSaveStatus SaveLayout(int* error = nullptr);

    int ShownTab() const;

protected:
    TExchangeThread* MakeExchangeThread(DiagnosisSession& session) override;
    void StartResets() override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void FormShow() override;
    void FormClose() override;

private:
    void BuildLayout();
    void FormCreate();
    void SelectActuator(bool chart);
    bool IsValueItem(int item) const;
    // The button that the key S, D or F presses on the list or chart tab.
    QPushButton* KeyButton(int key, bool chart) const;
    void SetListChecks(QListWidget* list, const int32_t* set);
    void InstallDrawing();
    // The standard-error line of a layout file that could not be written, for
    // the system's error number `err`.
    void LayoutNotSavedLine(int err) const;
    // Columns of the grids and panels of the status bar wide enough for their texts.
    void FitTexts();
    void FitListWidths();
    // The ADC and identification grids as high as all their rows.
    void FitGridHeights();
    // The display font of the values in the value grids.
    QFont ValueFont() const;
    int EcuType() const;

    int32_t listRowFlags_[kParamSlots] = {};
    bool updatingLists_ = false;
    bool layoutWritten_ = true;
    bool gridFocus_[4] = {};   // StringGrid1, 2, 6, 7
};

extern TECU* ECU;

}  // namespace karvel
