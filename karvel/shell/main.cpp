/*
 * The main window. It builds the tool bar, the vehicle and engine rows, and six equipment rows,
 * each with a yes and a no mark, a result label, a detail label and a go-to button. An
 * application-wide event filter routes this window's key presses to the tool buttons and the
 * double clicks of five result labels to their handlers. The start button launches the
 * identification worker in DefineECUth. The go-to buttons open the unit window named by their
 * row's label text. CreateWindows, EndLinkThreads and DestroyWindows, called in that order, bound
 * the life of every window and worker thread.
 */
#include "karvel/shell/main.h"

#include "karvel/engine/diagnosis.h"
#include "karvel/shell/scanPort.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <sys/stat.h>

#include "karvel/body/EPPrioraForm.h"
#include "karvel/body/epluks.h"
#include "karvel/body/epnorma.h"
#include "karvel/engine/ECUform.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "karvel/modules/EMUR.h"
#include "karvel/modules/EMUR2.h"
#include "karvel/modules/PB.h"
#include "karvel/modules/aps61form.h"
#include "karvel/modules/aps6form.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/KWP2000.h"
#include "karvel/shell/about.h"
#include "karvel/shell/defineECU_Thread.h"
#include "karvel/shell/formparts.h"
#include "karvel/shell/identify_rules.h"
#include "karvel/shell/intparam.h"
#include "karvel/shell/research.h"
#include "karvel/shell/scan.h"
#include "karvel/shell/scanPort.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/option.h"
#include "platform/sys/timing.h"
#include "platform/text/fileerror.h"
#include "platform/text/logwriter.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"

#include <algorithm>
#include <set>

namespace karvel {

// Set by CreateWindows and reset to null by DestroyWindows.
TMainForm* MainForm = nullptr;

namespace {

// The window's fixed client size; the background image and the status bar are sized from it.
constexpr int kClientWidth = 756;
constexpr int kClientHeight = 494;

// A key of a tool button acts only while its button is shown and enabled.
bool Acts(const QToolButton* b) {
    return b->isEnabled() && !b->isHidden();
}

// The buttons never take focus, so the keyboard stays with the window's key preview in
// FormKeyDown.
QToolButton* ToolButton(QWidget* parent, const char* name, const QString& text,
                        const QString& hint, const QRect& r) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(text);
    if (!hint.isEmpty()) b->setToolTip(hint);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setGeometry(r);
    return b;
}

// A 16x16 mark image loaded from the program folder; it starts hidden.
plat::ImageBox* Mark(QWidget* parent, const char* name, const std::string& file, int x, int y) {
    auto* m = new plat::ImageBox(parent);
    m->setObjectName(name);
    m->setGeometry(x, y, 16, 16);
    m->LoadFile(plat::JoinPath(ProgramFolder(), file));
    m->hide();
    return m;
}

}  // namespace

// CustomizeWindowHint keeps only the listed decorations: a title, the system menu and a close
// button, with no minimize or maximize button.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral(" Karvel 1.3.5 - Диагностика автомобилей российского производства"));
    setFixedSize(kClientWidth, kClientHeight);
    BuildLayout();
    // Runs after BuildLayout because it disables the go-to buttons that BuildLayout creates.
    FormCreate();
    // Key preview and the double clicks of the result labels.
    qApp->installEventFilter(this);
}

TMainForm::~TMainForm() {
    // qApp outlives this window, so the filter is removed here to stop events reaching a deleted
    // object.
    qApp->removeEventFilter(this);
    // The font is only removed when it was actually added; a failed load leaves fontId_ negative.
    if (fontId_ >= 0) QFontDatabase::removeApplicationFont(fontId_);
}

void TMainForm::BuildLayout() {
    Background = new plat::ImageBox(this);
    Background->setObjectName("Background");
    Background->setGeometry(0, 0, kClientWidth, kClientHeight);
    Background->LoadFile(plat::JoinPath(ProgramFolder(), "pictures/main.jpg"));
    // Lowered so that every widget created after it is drawn on top.
    Background->lower();

    // Tool bar.
    SpeedButton1 = ToolButton(this, "SpeedButton1", QStringLiteral("Определение комплектации"),
                              QStringLiteral("Определение комплектации автомобиля"),
                              QRect(4, 4, 186, 32));
    // Shares SpeedButton1's rectangle and starts hidden; the two buttons take the same place.
    SpeedButton6 = ToolButton(this, "SpeedButton6", QStringLiteral("Отменить опр. комплектации"),
                              QStringLiteral("Отменить процесс определения комплектации автомобиля"),
                              SpeedButton1->geometry());
    SpeedButton6->hide();
    SpeedButton2 = ToolButton(this, "SpeedButton2", QStringLiteral("Выбор блока"),
                              QStringLiteral("Выбор блока для диагностики"), QRect(192, 4, 120, 32));
    SpeedButton5 = ToolButton(this, "SpeedButton5", QStringLiteral("Реверсинг протокола"), {},
                              QRect(314, 4, 160, 32));
    SpeedButton3 = ToolButton(this, "SpeedButton3", QStringLiteral("Настройки"),
                              QStringLiteral("Настройки программы"), QRect(476, 4, 110, 32));
    SpeedButton4 = ToolButton(this, "SpeedButton4", QStringLiteral("О программе"),
                              QStringLiteral("Информация о программе"), QRect(588, 4, 120, 32));
    // Each tool button at least as wide as its text, so that no caption is
    // cut; the cancel button takes the start button's place and shares its
    // rectangle.
    {
        int x = 4;
        auto place = [&x](QToolButton* b, int width) {
            // Each button gets at least its size hint as width, and the next one starts 2 px to
            // its right. For example, SpeedButton1 at x 4 with width 186 puts SpeedButton2 at 192,
            // the designed place, unless a caption's hint is wider.
            b->setGeometry(x, 4, std::max(width, b->sizeHint().width()), 32);
            x += b->width() + 2;
        };
        // The start button is also made wide enough for the cancel caption, since the cancel
        // button takes its exact rectangle on the next line.
        place(SpeedButton1, std::max(SpeedButton1->width(), SpeedButton6->sizeHint().width()));
        SpeedButton6->setGeometry(SpeedButton1->geometry());
        for (QToolButton* b : {SpeedButton2, SpeedButton5, SpeedButton3, SpeedButton4})
            place(b, b->width());
    }
    connect(SpeedButton1, &QToolButton::clicked, this, &TMainForm::SpeedButton1Click);
    connect(SpeedButton6, &QToolButton::clicked, this, &TMainForm::SpeedButton6Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &TMainForm::SpeedButton2Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &TMainForm::SpeedButton5Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &TMainForm::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &TMainForm::SpeedButton4Click);

    QFont bold = font();
    bold.setBold(true);

    // Vehicle.
    HeadingBar(this, QStringLiteral("   Автомобиль "), 42, kClientWidth - 8);
    RadioButton1 = new QRadioButton(QStringLiteral("ВАЗ"), this);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(600, 66, 60, 20);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("ГАЗ"), this);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setGeometry(670, 66, 60, 20);
    Label9 = TextLabel(this, {}, QRect(12, 66, 250, 20), "Label9");
    Label9->setFont(bold);
    TextLabel(this, QStringLiteral("Модель:"), QRect(270, 66, 60, 20));
    Label16 = TextLabel(this, {}, QRect(332, 66, 250, 20), "Label16");

    // Engine controller.
    HeadingBar(this, QStringLiteral("   Блок управления  двигателем"), 92, kClientWidth - 8);
    TextLabel(this, QStringLiteral("Контроллер:"), QRect(12, 116, 120, 20));
    Label11 = TextLabel(this, {}, QRect(134, 116, 224, 20), "Label11");
    TextLabel(this, QStringLiteral("Заводской номер:"), QRect(362, 116, 120, 20));
    Label12 = TextLabel(this, {}, QRect(484, 116, 228, 20), "Label12");
    TextLabel(this, QStringLiteral("Версия прошивки:"), QRect(12, 140, 120, 20));
    Label14 = TextLabel(this, {}, QRect(134, 140, 224, 20), "Label14");
    auto* goText = TextLabel(this, QStringLiteral("Переход к диагностике блока ----------"),
                             QRect(362, 140, 350, 20));
    goText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QIcon goIcon = style()->standardIcon(QStyle::SP_ArrowRight);
    auto goButton = [&](const char* name, int y) {
        // The 24 px button starts 2 px above the 20 px label row so it sits centred on it.
        auto* b = ToolButton(this, name, {}, {}, QRect(718, y - 2, 24, 24));
        b->setIcon(goIcon);
        return b;
    };
    SpeedButton7 = goButton("SpeedButton7", 140);

    // Additional equipment: caption, marks, result, detail caption, detail, go-to.
    HeadingBar(this, QStringLiteral("   Дополнительное оборудование"), 166, kClientWidth - 8);
    struct Row {
        const char* caption;
        const char* yes;
        const char* no;
        QLabel** result;
        const char* resultName;
        const char* detailCaption;
        QLabel** detail;
        const char* detailName;
        plat::ImageBox** yesBox;
        plat::ImageBox** noBox;
        QToolButton** go;
        const char* goName;
    };
    // The rows in screen order; the yes and no marks of a row share one spot.
    const Row rows[] = {
        {"Иммобилайзер:", "YesIMMO", "NoIMMO", &Label17, "Label17", "Состояние иммо:", &Label29,
         "Label29", &YesIMMO, &NoIMMO, &SpeedButton13, "SpeedButton13"},
        {"Электропакет:", "YesEL", "NoEL", &Label18, "Label18", "Идентификатор:", &Label30,
         "Label30", &YesEL, &NoEL, &SpeedButton8, "SpeedButton8"},
        {"САУО/САУКУ:", "YesSAUO", "NoSAUO", &Label19, "Label19", "Заводской номер:", &Label31,
         "Label31", &YesSAUO, &NoSAUO, &SpeedButton9, "SpeedButton9"},
        {"Усилитель руля:", "YesEUR", "NoEUR", &Label20, "Label20", "Заводской номер:", &Label32,
         "Label32", &YesEUR, &NoEUR, &SpeedButton10, "SpeedButton10"},
        {"Система ABS:", "YesABS", "NoABS", &Label21, "Label21", "Заводской номер:", &Label33,
         "Label33", &YesABS, &NoABS, &SpeedButton11, "SpeedButton11"},
        {"Система НПБ:", "YesPB", "NoPB", &Label22, "Label22", "Заводской номер:", &Label34,
         "Label34", &YesPB, &NoPB, &SpeedButton12, "SpeedButton12"},
    };
    // Rows 30 px apart, so the six rows sit at y 192, 222, 252, 282, 312 and 342.
    int y = 192;
    for (const Row& r : rows) {
        TextLabel(this, QString::fromUtf8(r.caption), QRect(12, y, 120, 20));
        *r.yesBox = Mark(this, r.yes, "pictures/yes.jpg", 134, y + 2);
        *r.noBox = Mark(this, r.no, "pictures/no.jpg", 134, y + 2);
        *r.result = TextLabel(this, {}, QRect(156, y, 202, 20), r.resultName);
        TextLabel(this, QString::fromUtf8(r.detailCaption), QRect(362, y, 120, 20));
        *r.detail = TextLabel(this, {}, QRect(484, y, 228, 20), r.detailName);
        *r.go = goButton(r.goName, y);
        y += 30;
    }
    connect(SpeedButton7, &QToolButton::clicked, this, &TMainForm::SpeedButton7Click);
    connect(SpeedButton13, &QToolButton::clicked, this, &TMainForm::SpeedButton13Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &TMainForm::SpeedButton8Click);
    connect(SpeedButton10, &QToolButton::clicked, this, &TMainForm::SpeedButton10Click);
    connect(SpeedButton12, &QToolButton::clicked, this, &TMainForm::SpeedButton12Click);

    // The wait text and the progress bar (range 0 to 31) start hidden.
    Label10 = TextLabel(this,
                        QStringLiteral("Подождите! Процесс определения ЭБУ и дополнительного "
                                       "оборудования  займет некоторое время"),
                        QRect(12, 378, 732, 20), "Label10");
    Label10->setFont(bold);
    Label10->hide();
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setGeometry(12, 402, 732, 18);
    ProgressBar1->setRange(0, 31);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();

    StatusBar1 = new plat::StatusBar({180, 300, 57}, this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setGeometry(0, kClientHeight - 22, kClientWidth, 22);
}

void TMainForm::FormCreate() {
    // The link events live for the whole run; make sure they exist now.
    LinkEvents();

    // With no screen, or one reporting zero width, ScreenWidth keeps its earlier value.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int w = screen->geometry().width();
        if (w > 0) ScreenWidth = float(w);
    }
    // For example, a 1280 px wide screen gives 1024 / 1280 = 0.8.
    DesignScaleX = 1024.0f / ScreenWidth;

    // All seven go-to buttons start disabled; nothing has been identified yet.
    for (QToolButton* b : {SpeedButton7, SpeedButton8, SpeedButton9, SpeedButton10, SpeedButton11,
                           SpeedButton12, SpeedButton13})
        b->setEnabled(false);

    // The display font of the big value labels, from beside the program.
    const std::string font = plat::JoinPath(ProgramFolder(), "INI/Crystal.ttf");
    // When the font file cannot be added, DisplayFontFamily stays as it was.
    fontId_ = QFontDatabase::addApplicationFont(QString::fromStdString(font));
    if (fontId_ >= 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(fontId_);
        if (!families.isEmpty()) DisplayFontFamily = families.front();
    }
}

void TMainForm::setVisible(bool visible) {
    // Centres only on the change from hidden to shown, so a call to show an already visible window
    // does not move it.
    if (visible && !isVisible()) {
        if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
            // Before the first show the frame is the client area alone.
            const QRect area = s->geometry();
            const QSize frame = frameGeometry().size();
            // For example, a 1920x1080 screen and a 756x494 frame give the position (582, 293).
            move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
        }
    }
    QWidget::setVisible(visible);
}

void TMainForm::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous shows come from the window system, such as a restore after minimizing; only
    // shows the program makes itself run FormShow again.
    if (!e->spontaneous()) FormShow();
}

void TMainForm::FormShow() {
    // Never pull the events from under a diagnosis that is still ending.
    if (DiagnosisThreadsRunning() == 0) LinkEvents().ResetAll();
    // A new show of the main window starts with no wake-up tuning marked as running.
    COMPort.InitTuning = 0;
    for (const char* folder : {"INI", "LOG"}) {
        const std::string path = plat::JoinPath(ProgramFolder(), folder);
        struct stat st {};
        // Creates the INI and LOG folders beside the program when they do not exist.
        if (::stat(path.c_str(), &st) != 0) ::mkdir(path.c_str(), 0777);   // failure not reported
    }
    LoadSettings();
}

namespace {
// Paths whose read was refused and already reported; it lives for the whole run.
std::set<std::string>& RefusedSettingsFiles() {
    static std::set<std::string> refused;
    return refused;
}
}  // namespace

// Reports a refused settings file once, until a later read of the same path succeeds and erases
// it, so reopening the window does not repeat the box. The box is queued with singleShot(0) so it
// opens after the current handler returns, and with the window as context so it is dropped if the
// window is gone.
void NoteSettingsFileRead(QWidget* window, const std::string& path, bool refused, int err) {
    if (!refused) {
        RefusedSettingsFiles().erase(path);
        return;
    }
    if (!RefusedSettingsFiles().insert(path).second) return;   // told already
    std::fprintf(stderr, "karvel: %s не прочитан: %s\n", path.c_str(), plat::FileErrorText(err, false).c_str());
    std::fflush(stderr);
    const std::string text =
        SettingsFileFailureText(" Невозможно прочитать файл", path, err, false) + "\n Настройки из него не взяты";
    QTimer::singleShot(0, window, [text] { plat::MessageBox("ОШИБКА", text, plat::MsgIcon::Stop); });
}

bool SettingsFileRefused(const std::string& path) { return RefusedSettingsFiles().count(path) != 0; }

void TMainForm::LoadSettings() {
    const std::string path = plat::JoinPath(ProgramFolder(), kOptionFileName);
    const OptionLoadResult r = LoadOptionFile(path);
    NoteSettingsFileRead(this, path, r.status == OptionLoadStatus::Refused, r.error);
    // A good file replaces ProgramOptions and refills an existing dialog. A refused or missing
    // file leaves nothing remembered. A short file also clears SettingsRemembered but, unlike the
    // other two, leaves ECU's LayoutStorageActive untouched.
    switch (r.status) {
    case OptionLoadStatus::Ok:
        ProgramOptions = r.values;
        SettingsRemembered = true;
        if (OptionBox) OptionBox->LoadControls(ProgramOptions);
        if (ECU) ECU->LayoutStorageActive = false;
        break;
    case OptionLoadStatus::Refused:
    case OptionLoadStatus::Missing:
        // Nothing remembered: the settings dialog keeps what its controls hold.
        SettingsRemembered = false;
        if (ECU) ECU->LayoutStorageActive = false;
        break;
    case OptionLoadStatus::Short:
        // A cut file is not taken in part: the remembered values stay as they are.
        SettingsRemembered = false;
        break;
    }
}

void TMainForm::closeEvent(QCloseEvent* e) {
    // The program ends: a running identification stops at once.
    DefineECUth.With([](Define_ECU& t) { t.Abort(); });
    e->accept();
    emit Closed();
}

void TMainForm::keyPressEvent(QKeyEvent* e) {
    // Alt+F4 passes the key preview: it closes the window.
    if (e->key() == Qt::Key_F4 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
    // Non-widget objects pass through untouched.
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (e->type() == QEvent::KeyPress) {
        // Keys of other top-level windows, such as the dialogs, are not previewed here.
        if (w->window() != this) return false;
        auto* k = static_cast<QKeyEvent*>(e);
        // FormKeyDown returns true for every key except Alt+F4, so each other key press in this
        // window is consumed and never reaches a child widget.
        return FormKeyDown(k->key(), k->modifiers());
    }
    if (e->type() == QEvent::MouseButtonDblClick) {
        // Only these five labels react to a double click; the event is consumed only for them.
        if (w == Label11) Label11DblClick();
        else if (w == Label17) Label17DblClick();
        else if (w == Label18) Label18DblClick();
        else if (w == Label20) Label20DblClick();
        else if (w == Label22) Label22DblClick();
        else return false;
        return true;
    }
    return false;
}

bool TMainForm::FormKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Any modified key is swallowed unhandled, except Alt+F4, which is let through to
    // keyPressEvent.
    if (held) return !(held == Qt::AltModifier && key == Qt::Key_F4);
    switch (key) {
    case Qt::Key_F1:
        if (Acts(SpeedButton1)) SpeedButton1Click();
        break;
    case Qt::Key_Escape:
        if (Acts(SpeedButton6)) SpeedButton6Click();
        break;
    case Qt::Key_F2:
        if (Acts(SpeedButton2)) SpeedButton2Click();
        break;
    case Qt::Key_F3:
        if (Acts(SpeedButton5)) SpeedButton5Click();
        break;
    case Qt::Key_F4:
        if (Acts(SpeedButton3)) SpeedButton3Click();
        break;
    case Qt::Key_F5:
        if (Acts(SpeedButton4)) SpeedButton4Click();
        break;
    default:
        break;
    }
    return true;
}

// ---- tool bar ----------------------------------------------------------------

void TMainForm::SpeedButton1Click() {
    StartIdentification();
}

void TMainForm::SpeedButton6Click() {
    CancelIdentification();
}

void TMainForm::StartIdentification() {
    // One identification at a time; while it runs the chooser, the settings
    // and the research tool stay away from the port.
    if (DefineECUth.Running() || Researchth.Running() || ScanAddrth.Running() ||
        ScanPortth.Running() || InitParamth.Running())
        return;
    // The chooser, settings and research buttons are disabled before the worker starts; nothing in
    // this file enables them again.
    SpeedButton2->setEnabled(false);
    SpeedButton3->setEnabled(false);
    SpeedButton5->setEnabled(false);
    StartInSlot(DefineECUth);
}

void TMainForm::CancelIdentification() {
    // Only asks the worker to cancel; it stops at its own pace, unlike Abort in closeEvent.
    DefineECUth.With([](Define_ECU& t) { t.RequestCancel(); });
}

void TMainForm::SpeedButton2Click() {
    if (ChoiceECUBox) ChoiceECUBox->exec();
}

void TMainForm::SpeedButton5Click() {
    if (KWPForm) KWPForm->exec();
}

void TMainForm::SpeedButton3Click() {
    if (OptionBox) OptionBox->exec();
}

void TMainForm::SpeedButton4Click() {
    if (AboutBox) AboutBox->exec();
}

// ---- go-to buttons and result labels ---------------------------------------------

int TMainForm::EngineTypeOfText(const QString& text) {
    return karvel::EngineTypeOfText(text.toStdString());
}

void TMainForm::SpeedButton7Click() {
    // A code of 0 means the label text is in no row of the table, so nothing opens.
    const int code = EngineTypeOfText(Label11->text());
    if (code == 0 || !ChoiceECUBox) return;
    ChoiceECUBox->EcuType = code;
    ChoiceECUBox->choiceRUN();
}

namespace {
// A missing unit window does nothing and the main window stays. Otherwise the unit is shown first
// and the main window is then hidden.
void ShowInstead(TUnitWindow* unit, QWidget* main) {
    if (!unit) return;
    unit->Show();
    main->hide();
}
}  // namespace

void TMainForm::SpeedButton13Click() {
    const QString text = Label17->text();
    // Only these exact texts open a window; any other immobilizer text does nothing.
    if (text == QStringLiteral("АПС6.1")) ShowInstead(APS61, this);
    else if (text == QStringLiteral("АПС6(4)")) ShowInstead(APS6, this);
}

void TMainForm::SpeedButton8Click() {
    const QString text = Label18->text();
    if (text == QStringLiteral("Калина ЛЮКС")) ShowInstead(EPLux, this);
    else if (text == QStringLiteral("Калина НОРМА")) ShowInstead(EPNormaForm, this);
    else if (text == QStringLiteral("PRIORA")) ShowInstead(EPPriora, this);
}

void TMainForm::SpeedButton10Click() {
    const QString text = Label20->text();
    if (text == QStringLiteral("ЭМУР MANDO (Корея)")) ShowInstead(EMUR2Form, this);
    else if (!text.isEmpty() || !YesEUR->isHidden()) ShowInstead(EMURForm, this);
}

void TMainForm::SpeedButton12Click() {
    // Opens the airbag window when the row has a result text or its yes mark is shown.
    if (!Label22->text().isEmpty() || !YesPB->isHidden()) ShowInstead(PBForm, this);
}

// ---- start-up ----------------------------------------------------------------

void CreateWindows(const std::function<void(QWidget*)>& created) {
    // Diagnoses with the port setting "AUTO" find the adapter through the
    // shell's search.
    SetAdapterSearch([](const plat::StopToken* stop, const plat::StopToken* endTries) {
        // Installed before any window exists, so a diagnosis started from any window already finds
        // the search.
        RunAdapterSearch(stop, endTries);
    });
    // The created callback is optional; each window is handed to it as soon as it exists.
    auto made = [&](QWidget* w) {
        if (created) created(w);
    };
    // The main window is made first because the dialogs below take it as parent. IMForm comes
    // after ECU, which it is given.
    made(MainForm = new TMainForm);
    made(OptionBox = new TOptionBox(MainForm));
    made(ChoiceECUBox = new TChoiceECUBox(MainForm));
    made(ECU = new TECU);
    made(AboutBox = new TAboutBox(MainForm));
    made(KWPForm = new TKWPForm(MainForm));
    made(EPLux = new TEPLux);
    made(APS61 = new TAPS61);
    made(APS6 = new TAPS6);
    made(EMUR2Form = new TEMUR2Form);
    made(EMURForm = new TEMURForm);
    made(PBForm = new TPBForm);
    made(IMForm = new TIMForm(ECU));   // opened from the engine window
    made(EPPriora = new TEPPriora);
    made(EPNormaForm = new TEPNormaForm);
}

bool EndLinkThreads(int timeoutMs) {
    // Every worker is asked to end first, then all are waited for together under one deadline.
    DefineECUth.With([](Define_ECU& t) { t.Abort(); });
    ScanPortth.Terminate();
    InitParamth.With([](InitParam_Thread& t) { t.Abort(); });
    Researchth.Terminate();
    ScanAddrth.Terminate();
    // One deadline covers both waits. With timeoutMs 10000 and a loop that took 3000 ms,
    // WaitAllEnded gets 7000; past the deadline it gets 0.
    const int64_t end = plat::NowMs() + timeoutMs;
    auto requesters = [] {
        return DefineECUth.Running() || ScanPortth.Running() || InitParamth.Running() ||
               Researchth.Running() || ScanAddrth.Running() || DiagnosisThreadsRunning() != 0;
    };
    while (requesters() && plat::NowMs() < end) {
        // Runs the pending window steps, so that a worker blocked on a Synchronize call can go on
        // and finish.
        plat::DrainUiQueue();
        plat::SleepMs(2);
    }
    // No requester is left (or one hangs): the port thread goes now.
    COMPort.CloseCOMPort();
    return plat::Thread::WaitAllEnded(static_cast<int>(std::max<int64_t>(0, end - plat::NowMs())));
}

namespace {
template <typename T>
void Destroy(T*& w) {
    // The pointer is set to null so that later tests such as "if (OptionBox)" see the window as
    // gone.
    delete w;
    w = nullptr;
}
}  // namespace

void DestroyWindows() {
    // Reverse order of creation. MainForm goes last: deleting it first would make Qt delete its
    // child dialogs, and the later Destroy calls would delete them a second time.
    Destroy(EPNormaForm);
    Destroy(EPPriora);
    Destroy(IMForm);
    Destroy(PBForm);
    Destroy(EMURForm);
    Destroy(EMUR2Form);
    Destroy(APS6);
    Destroy(APS61);
    Destroy(EPLux);
    Destroy(KWPForm);
    Destroy(AboutBox);
    Destroy(ECU);
    Destroy(ChoiceECUBox);
    Destroy(OptionBox);
    Destroy(MainForm);
}

}  // namespace karvel
