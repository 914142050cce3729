// The main window of Vexlor: port choice and the "СВЯЗЬ" panel, the tabs that
// decide which requests are sent, the value list, the commands, the hex
// request field, the chart and log panel and the log pane.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/widgets.h"
#include "vexlor/ChartRules.h"
#include "vexlor/Config.h"
#include "vexlor/Exchange.h"
#include "vexlor/Export.h"
#include "vexlor/SampleLog.h"

namespace vexlor {

class TForm4;
struct ChartLook;

// A panel with a caption and a bevel (raised or lowered) that reports mouse
// presses; the "СВЯЗЬ" and "Отчистить" panels.
class BevelPanel : public QLabel {
    Q_OBJECT
public:
    explicit BevelPanel(const QString& caption, QWidget* parent = nullptr);
    void SetLowered(bool lowered);
    bool Lowered() const { return lowered_; }
    void SetCaptionColor(const QColor& c);
    QColor CaptionColor() const { return color_; }
signals:
    void MouseDown();
    void MouseUp();
    void Clicked();
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
private:
    bool lowered_ = false;
    bool down_ = false;
    QColor color_;
};

// A track bar that stores its position in Tag when the mouse is pressed on
// it and tells when the mouse is released; keys and the wheel do nothing.
class TrackBar : public QSlider {
    Q_OBJECT
public:
    TrackBar(int min, int max, QWidget* parent = nullptr);
    int Tag = 0;
    bool MouseHeld() const { return held_; }
signals:
    void MouseUp();
protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
private:
    bool held_ = false;
};

// The log pane's memo: a double click empties it.
class LogMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    using QPlainTextEdit::QPlainTextEdit;
protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

// The value list: rows addressed by their key.
class ValueList : public QTableWidget {
    Q_OBJECT
public:
    explicit ValueList(QWidget* parent = nullptr);
    void SetValue(const QString& key, const QString& value);
    QString Value(const QString& key) const;   // "" when absent
    bool HasKey(const QString& key) const { return rows_.contains(key); }
    QString KeyAt(int row) const;
    void Clear();
    int DefaultColWidth() const { return columnWidth(0); }
    void SetDefaultColWidth(int w);
signals:
    void EnterPressed();
protected:
    void keyPressEvent(QKeyEvent* e) override;
private:
    QHash<QString, int> rows_;
};

// The input dialog of the write of an identification field; tests replace it.
// Returns false when cancelled.
using TextInputDialog =
    std::function<bool(const std::string& caption, const std::string& prompt, std::string* text)>;
void SetTextInputDialog(TextInputDialog f);   // empty: the Qt dialog

class TfmMain : public QWidget, public ExchangeView, public SampleSink {
    Q_OBJECT
public:
    explicit TfmMain(Exchange& exchange, QWidget* parent = nullptr);
    ~TfmMain() override;

    Exchange& Ex() { return ex_; }

    // Settings kept in "Config.ini" (the link's own live in Exchange::Link()).
    Settings Config;
    std::string ConfigPath;   // current directory + "/Config.ini"
    int ConfigRefused = 0;    // there at the last read but not read (why: an error number): not written over
    std::string LogPath;      // current directory + "/Log.txt"

    // Controls.
    QComboBox* ComboBox1;
    BevelPanel* Panel5;       // "СВЯЗЬ"
    QLabel* Label2;           // "FAIL"
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QTabBar* TabControl1;
    int TabTag = -1;          // TabControl1's Tag: the tab whose panel is shown
    ValueList* ValueListEditor1;
    QWidget* Panel3;          // "Управление"
    QWidget* Panel6;          // "Команды"
    QWidget* Panel7;          // "Графики\Логи"
    QSplitter* Splitter1;
    QWidget* LeftPart;        // tabs and their pages, left of the splitter
    QWidget* Panel1;          // log pane
    LogMemo* Memo1;
    QCheckBox* CheckBox1;     // "Основной"
    QCheckBox* CheckBox2;     // "Состояние"
    QCheckBox* CheckBox3;     // "Подробно ..."
    QCheckBox* CheckBox4;     // "В файл"
    BevelPanel* Panel4;       // "Отчистить"
    QPushButton* RzBitBtn1;   // "Закрыть"
    plat::StatusBar* StatusBar1;
    QTimer* Timer1;
    // "Управление"
    QPushButton *Button2, *Button3, *Button4;
    QPushButton *Button5, *Button6, *Button7, *Button8, *Button13;
    QPushButton *Button14, *Button15, *Button16;
    QToolButton *SpeedButton3, *SpeedButton4, *SpeedButton5, *SpeedButton6;
    TrackBar *RzTrackBar1, *RzTrackBar2, *RzTrackBar3;
    QLabel *Label9, *Label13, *Label11;
    // "Команды"
    QLineEdit* Edit1;
    QPushButton* Button1;
    QPlainTextEdit* Memo2;
    // "Графики\Логи" (the sample log and charts hook in here)
    QPushButton *RzButton1, *RzButton2, *RzButton3, *RzButton4, *RzButton5;
    QPushButton* RzBitBtn2;   // "GO !!!!"
    QPushButton* RzBitBtn3;   // "Выгрузить в Excel"
    QListWidget* CheckListBox1;
    QCheckBox* CheckBox5;     // "Всегда поверх"
    QGroupBox* GroupBox7;
    QLabel* Panel8;           // "Общее время лога"
    QLabel* Panel9;           // "Средний путевой расход топлива"

    // The sample log, the sixteen chart windows and the narrowest paint box
    // among the shown ones.
    SampleLog Samples;
    TForm4* Charts[kChartWindows] = {};
    uint16_t ChartWidth = 5000;
    // The chart windows' border, as the first one shown reported it (none
    // before): their outer bounds are their inner size plus this border.
    QMargins ChartMargins;

    // What the user must see even where the log pane is gone or cleared: a
    // line on standard error and a box, now or once the window has come up.
    static void TellInBox(const std::string& text);
    void TellOnceShown(const std::string& text);

    // Handlers.
    void FormShow();
    void TabControl1Change();
    void ComboBox1Change();
    void Button1Click();
    void Button3Click();
    void ValueListEditor1DblClick();
    void Timer1Timer();
    void CheckBox4Click();
    void RzBitBtn1Click();
    void TrackBarMouseUp(TrackBar* bar);
    // An exception that reached the message loop.
    void ApplicationEvents1Exception(std::exception_ptr e);

    // Sample log (tab "Графики\Логи").
    void ClearSampleLog();
    void ShowAverageConsumption();
    void RzButton1Click();    // "Очистить лог"
    void RzButton3Click();    // "Просмотр таблицы"
    void RzButton5Click();    // "Сохранить лог"
    void RzButton4Click();    // "Загрузить лог"
    void RzBitBtn3Click();    // "Выгрузить в Excel"
    // The workbook of an export was written (or not): it is opened.
    void ExportWritten(const std::string& path, ExportResult result, const std::string& error);
    // A running export is stopped and its thread waited for (the program ends).
    void EndExport();
    void RzBitBtn2Click();    // "GO !!!!" pressed or released
    // Name of the last saved or loaded file (the group box's caption).
    QString LogFileCaption() const;

    // Chart windows.
    void CheckListBox1ClickCheck(int item);
    void CheckListBox1MouseUp();
    void RzButton2Click();    // "Спрятать графики"
    void CheckBox5Click();    // "Всегда поверх"
    void UpdateChartScrollBars();
    void FitChartWindows();
    void UpdateChartWidth();
    // Every shown window scrolls to the position of window `index`.
    void ChartScrolled(int index, int position, bool normalState);
    // Window `index` was closed: its group is hidden.
    void ChartClosed(int index);
    // The windows' places after a LoadConfig: moved to their bounds, links checked.
    void ApplyChartBounds();
    // What the chart rules see, and applying what they computed.
    ChartDesk Desk() const;
    void ApplyDesk(const ChartDesk& d);
    bool ChartsReady() const { return chartsReady_; }
    bool ApplyingDesk() const { return applyingDesk_ > 0; }
    ChartLook Look() const;
    bool ShowNewestValue() const;
    // Folder of exported workbooks ("" until the first export) and the last
    // workbook written.
    std::string ExportFolder;
    std::string LastExportPath;

    // SampleSink
    void OnEngineSample(const EngineSample& sample) override;
    void OnConnected() override;

    // ExchangeView
    void AddLogLine(const std::string& utf8) override;
    bool LogPaneEmpty() const override;
    void ClearLogPane() override;
    void SetRow(const std::string& key, const std::string& value) override;
    void ClearRows() override;
    void SetStatusText(int panel, const std::string& utf8) override;
    void ShowLinkState(bool active) override;
    void ShowSessionRunning() override;
    void SetLinkPanelVisible(bool visible) override;
    void Beep() override;
    void RunTabHandler() override;
    void FollowTrackBars(const TrackBarValues& v) override;
    int ChosenPort() const override;

    int BeepCount = 0;

signals:
    void Closed();

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QWidget* BuildControlPanel();
    QWidget* BuildCommandPanel();
    QWidget* BuildChartPanel();
    QWidget* BuildLogPane();
    void Queue(const Bytes& r) { ex_.QueueRequest(r); }
    void UpdateLimits();
    void ChartRepaint(int mode);
    void AfterLoad();

    Exchange& ex_;
    bool chartsReady_ = false;
    int applyingDesk_ = 0;
    bool syncingChecks_ = false;
    bool shown_ = false;
    bool logPaneClosed_ = false;
    bool exporting_ = false;   // a workbook is being written or handed to its opener
    std::unique_ptr<plat::Thread> exportThread_;
};

extern TfmMain* fmMain;

// Chart window bounds as the main window creates them.
void DefaultChartBounds(Settings* s, int mainLeft, int mainTop);

}  // namespace vexlor
