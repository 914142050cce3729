/*
 * Builds the settings dialog and keeps its controls and the remembered settings in step. Every
 * control change is copied at once through PublishControls into Options(), the copy the link
 * threads read, so the live link settings follow the controls even before OK. OK checks Tini,
 * copies the controls into Remembered() and saves "option.cfg"; show and done reload the controls
 * from Remembered() when it is valid, so edits not confirmed by OK do not outlast a close. The
 * tuning and the adapter search run on their own threads, at most one at a time, and reach the
 * dialog through the Show*, SelectPort and SetTini steps.
 */
#include "karvel/shell/option.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <climits>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/formparts.h"
#include "karvel/shell/intparam.h"
#include "karvel/shell/main.h"
#include "karvel/shell/scanPort.h"
#include "platform/sys/timing.h"
#include "platform/text/logwriter.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"

namespace karvel {

TOptionBox* OptionBox = nullptr;

namespace {

// Index 0 of ComboBox1 is "AUTO" and index i (1..32) is "COMi"; ReloadRemembered treats any index
// outside 0..32 as "AUTO".
constexpr int kPortItems = 33;   // "AUTO" and COM1..COM32

// Spin box in fixed geometry; setRange comes before setValue, so a start value outside min..max is
// brought into range.
QSpinBox* UpDownEdit(QWidget* parent, const char* name, int min, int max, int step, int value,
                     const QRect& r) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(min, max);
    s->setSingleStep(step);
    s->setValue(value);
    s->setGeometry(r);
    return s;
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text, const QRect& r) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(r);
    return b;
}

// Remembered settings when no main window exists.
ProgramOptions gOwnOptions = NothingRemembered();
// Used by Remembered() and RememberedValid() only while MainForm is null.
bool gOwnValid = false;

}  // namespace

TOptionBox::TOptionBox(QWidget* parent) : QDialog(parent) {
    setObjectName("OptionBox");
    setWindowTitle(QStringLiteral(" Настройка параметров"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(393, 303);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);
    BuildLayout();
    // Publishes once after the layout, so the link threads see the starting values of the controls
    // before any change signal fires.
    PublishControls();
}

void TOptionBox::BuildLayout() {
    HeadingBar(this, QStringLiteral("   Параметры COM-порта "), 4, 385);
    TextLabel(this, QStringLiteral("Порт:"), QRect(10, 30, 40, 22));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->addItem(QStringLiteral("AUTO"));
    // Runs for i = 1..32, which with "AUTO" makes the 33 items.
    for (int i = 1; i < kPortItems; ++i) ComboBox1->addItem(QStringLiteral("COM%1").arg(i));
    ComboBox1->setGeometry(52, 30, 90, 22);
    TextLabel(this, QStringLiteral("Скорость передачи данных:"), QRect(10, 58, 182, 22));
    ComboBox2 = new QComboBox(this);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->addItem(QStringLiteral("10400"));
    ComboBox2->setGeometry(194, 58, 80, 22);

    CheckBox1 = new QCheckBox(QStringLiteral("DTR"), this);
    CheckBox1->setObjectName("CheckBox1");
    CheckBox1->setGeometry(170, 30, 60, 22);
    CheckBox2 = new QCheckBox(QStringLiteral("RTS"), this);
    CheckBox2->setObjectName("CheckBox2");
    CheckBox2->setGeometry(236, 30, 60, 22);
    BitBtn3 = Button(this, "BitBtn3", QStringLiteral("Найти адаптер"), QRect(282, 56, 104, 26));
    ProgressBar2 = new QProgressBar(this);
    ProgressBar2->setObjectName("ProgressBar2");
    ProgressBar2->setRange(0, 31);
    // Each progress bar sits exactly over its button and is shown in its place while the search or
    // tuning runs.
    ProgressBar2->setGeometry(BitBtn3->geometry());
    ProgressBar2->hide();

    HeadingBar(this, QStringLiteral("   Параметры инициализации и протокола связи "), 90, 385);
    RadioButton1 = new QRadioButton(QStringLiteral("Метод 1 (рекомендуемый)"), this);
    RadioButton1->setObjectName("RadioButton1");
    RadioButton1->setGeometry(10, 114, 200, 22);
    RadioButton1->setChecked(true);
    RadioButton2 = new QRadioButton(QStringLiteral("Метод 2"), this);
    RadioButton2->setObjectName("RadioButton2");
    RadioButton2->setGeometry(10, 138, 200, 22);
    TextLabel(this, QStringLiteral("TiniL/TiniH "), QRect(10, 166, 80, 22));
    Edit3 = new QLineEdit(QStringLiteral("25"), this);
    Edit3->setObjectName("Edit3");
    Edit3->setGeometry(92, 166, 60, 22);
    Edit3->setFocusPolicy(Qt::ClickFocus);   // skipped by Tab
    BitBtn2 = Button(this, "BitBtn2", QStringLiteral("Подстройка инициализации"),
                     QRect(10, 198, 200, 26));
    // Off because method 1 is checked first; the radio toggles below keep it enabled only under
    // method 2.
    BitBtn2->setEnabled(false);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName("ProgressBar1");
    ProgressBar1->setRange(0, 21);
    ProgressBar1->setGeometry(BitBtn2->geometry());
    ProgressBar1->hide();

    auto rightLabel = [this](const QString& text, int y, int lines) {
        auto* l = TextLabel(this, text, QRect(214, y, 114, 15 * lines));
        l->setWordWrap(true);
    };
    rightLabel(QStringLiteral("Цикл инициализации:"), 110, 2);
    Edit1 = UpDownEdit(this, "Edit1", 0, 10, 1, 1, QRect(330, 114, 56, 22));
    rightLabel(QStringLiteral("Количество попыток соединения:"), 144, 3);
    Edit5 = UpDownEdit(this, "Edit5", 1, 100, 1, 3, QRect(330, 156, 56, 22));
    rightLabel(QStringLiteral("Интервал между запросами тестера (мс):"), 192, 3);
    Edit2 = UpDownEdit(this, "Edit2", 100, 1000, 10, 200, QRect(330, 204, 56, 22));
    rightLabel(QStringLiteral("Интервал P3 (мс):"), 239, 1);
    Edit4 = UpDownEdit(this, "Edit4", 55, 1000, 5, 55, QRect(330, 236, 56, 22));

    BitBtn4 = Button(this, "BitBtn4", QStringLiteral("Настройки по умолчанию"),
                     QRect(10, 266, 176, 28));
    BitBtn1 = Button(this, "BitBtn1", QStringLiteral("Отмена"), QRect(206, 266, 86, 28));
    Button6 = Button(this, "Button6", QStringLiteral("ОК"), QRect(300, 266, 86, 28));
    Button6->setDefault(true);   // Enter confirms; Esc cancels (keyPressEvent)

    connect(Button6, &QPushButton::clicked, this, &TOptionBox::Button6Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TOptionBox::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TOptionBox::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TOptionBox::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &TOptionBox::BitBtn4Click);
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, &TOptionBox::ComboBox1Change);
    connect(RadioButton1, &QRadioButton::toggled, this, [this](bool on) {
        if (on) BitBtn2->setEnabled(false);
    });
    connect(RadioButton2, &QRadioButton::toggled, this, [this](bool on) {
        if (on) BitBtn2->setEnabled(true);
    });

    // Every change of a control reaches the copy that the link threads read.
    const auto publish = [this] { PublishControls(); };
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, publish);
    connect(ComboBox2, &QComboBox::currentIndexChanged, this, publish);
    // Both signals are wired because ReadControls copies both the text and the value, and the text
    // can change while typing without the value changing.
    for (QSpinBox* s : {Edit1, Edit2, Edit4, Edit5}) {
        connect(s, &QSpinBox::valueChanged, this, publish);
        connect(s, &QSpinBox::textChanged, this, publish);
    }
    connect(Edit3, &QLineEdit::textChanged, this, publish);
    for (QCheckBox* c : {CheckBox1, CheckBox2}) connect(c, &QCheckBox::toggled, this, publish);
    for (QRadioButton* r : {RadioButton1, RadioButton2})
        connect(r, &QRadioButton::toggled, this, publish);

    // Sets the starting enable state: with "AUTO" (index 0) Edit1 and Edit5 are disabled.
    ComboBox1Change();
}

int TOptionBox::UpDown1Position() const { return Edit1->value(); }
int TOptionBox::UpDown2Position() const { return Edit2->value(); }
int TOptionBox::UpDown3Position() const { return Edit4->value(); }
int TOptionBox::UpDown4Position() const { return Edit5->value(); }

ProgramOptions& TOptionBox::Remembered() {
    // The main window's copy when it exists, so its remembered settings and the dialog's share one
    // object.
    return MainForm ? MainForm->ProgramOptions : gOwnOptions;
}

bool& TOptionBox::RememberedValid() {
    return MainForm ? MainForm->SettingsRemembered : gOwnValid;
}

// Fills both the position and the displayed text of each spin box, plus the Tini text as typed,
// without checking them.
OptionControls TOptionBox::ReadControls() const {
    OptionControls c;
    c.portIndex = ComboBox1->currentIndex();
    c.portText = ComboBox1->currentText().toStdString();
    c.baudIndex = ComboBox2->currentIndex();
    c.baudText = ComboBox2->currentText().toStdString();
    c.initCyclePos = Edit1->value();
    c.initCycleText = Edit1->text().toStdString();
    c.requestIntervalPos = Edit2->value();
    c.requestIntervalText = Edit2->text().toStdString();
    c.p3Pos = Edit4->value();
    c.p3Text = Edit4->text().toStdString();
    c.tiniText = Edit3->text().toStdString();
    c.dtr = CheckBox1->isChecked();
    c.rts = CheckBox2->isChecked();
    c.method1 = RadioButton1->isChecked();
    c.attemptsPos = Edit5->value();
    c.attemptsText = Edit5->text().toStdString();
    return c;
}

void TOptionBox::PublishControls() {
    Options().Set(ReadControls());
}

// Only 1 selects method 1; any other value, such as 0 or 2, selects method 2 and enables the
// tuning button.
void TOptionBox::SetMethod(int32_t initMethod) {
    if (initMethod == 1) {
        RadioButton1->setChecked(true);
        BitBtn2->setEnabled(false);
    } else {
        RadioButton2->setChecked(true);
        BitBtn2->setEnabled(true);
    }
}

// Leaves DTR, RTS and the method as they are. Example: PortSetting 40 selects index 0 ("AUTO");
// PortSetting 3 selects "COM3".
void TOptionBox::ReloadRemembered(const ProgramOptions& o) {
    ComboBox1->setCurrentIndex(o.PortSetting >= 0 && o.PortSetting < kPortItems ? o.PortSetting : 0);
    ComboBox2->setCurrentIndex(0);   // the list has the one item "10400"
    Edit1->setValue(o.InitCycle);    // spin boxes bring the value into their range
    Edit2->setValue(o.RequestInterval);
    Edit4->setValue(o.P3Interval);
    // Tini has no control range of its own: a file's value is brought into
    // the range that the link accepts.
    Edit3->setText(QString::number(ClampTini(o.Tini)));
    Edit5->setValue(o.ConnectAttempts);
}

void TOptionBox::LoadControls(const ProgramOptions& o) {
    ReloadRemembered(o);
    // Only the value 1 checks a box; 0, 2 or -1 leave it unchecked.
    CheckBox1->setChecked(o.DtrOn == 1);
    CheckBox2->setChecked(o.RtsOn == 1);
    SetMethod(o.InitMethod);
}

bool TOptionBox::CopyControls(ProgramOptions* out) const {
    long long tini = 0;
    // Tini is checked before anything is written, so on a false return *out is untouched.
    if (!plat::StrToIntChecked(Edit3->text().toStdString(), &tini) || tini < kTiniMinMs ||
        tini > kTiniMaxMs)
        return false;
    out->PortSetting = ComboBox1->currentIndex();
    out->BaudSetting = ComboBox2->currentIndex();
    out->InitCycle = Edit1->value();
    out->RequestInterval = Edit2->value();
    out->P3Interval = Edit4->value();
    out->Tini = static_cast<int32_t>(tini);
    out->DtrOn = CheckBox1->isChecked() ? 1 : 0;
    out->RtsOn = CheckBox2->isChecked() ? 1 : 0;
    // Method 2 is stored as 0, which SetMethod reads back as method 2.
    out->InitMethod = RadioButton1->isChecked() ? 1 : 0;
    out->ConnectAttempts = Edit5->value();
    return true;
}

void TOptionBox::ComboBox1Change() {
    const bool com = ComboBox1->currentIndex() != 0;
    Edit1->setEnabled(com);
    Edit5->setEnabled(com);
}

void TOptionBox::Button6Click() {
    ProgramOptions o;
    // On bad Tini the dialog stays open, focus goes to Edit3 and the remembered settings keep
    // their old values.
    if (!CopyControls(&o)) {
        plat::MessageBox("ОШИБКА ВВОДА",
                         " Значение TiniL/TiniH должно быть целым числом \n от " +
                             std::to_string(kTiniMinMs) + " до " + std::to_string(kTiniMaxMs) +
                             " (миллисекунды)",
                         plat::MsgIcon::Stop);
        Edit3->setFocus();
        return;
    }
    // Remembered before saving, so the in-memory settings take the new values even when the file
    // cannot be written.
    Remembered() = o;
    const std::string path = plat::JoinPath(ProgramFolder(), kOptionFileName);
    int err = 0;
    switch (SaveOptionFile(path, o, &err)) {
    case OptionSaveStatus::CannotCreate:
        // With no file created the settings count as not remembered, so a later show or close does
        // not reload the controls from them.
        RememberedValid() = false;
        plat::MessageBox("ОШИБКА", SettingsFileFailureText(" Невозможно создать файл", path, err, true),
                         plat::MsgIcon::Stop);
        return;
    case OptionSaveStatus::CannotWrite:
    case OptionSaveStatus::Damaged:
        // The values were remembered in memory, so they stay valid; the dialog still stays open so
        // the user sees the failure.
        RememberedValid() = true;
        plat::MessageBox("ОШИБКА", SettingsFileFailureText(" Невозможно сохранить данные в файл", path, err, true),
                         plat::MsgIcon::Stop);
        return;
    case OptionSaveStatus::Ok:
        RememberedValid() = true;
        accept();
        return;
    }
}

void TOptionBox::BitBtn1Click() {
    // Cancel also closes the port after a stopped search; reject then reaches done, which runs the
    // stop step a second time without cancel.
    StopBackgroundThreads(true);
    reject();
}

void TOptionBox::BitBtn2Click() {
    StartTuning();
}

void TOptionBox::BitBtn3Click() {
    StartAdapterSearch();
}

void TOptionBox::BitBtn4Click() {
    ComboBox1->setCurrentIndex(0);
    ComboBox2->setCurrentIndex(0);
    CheckBox1->setChecked(false);
    CheckBox2->setChecked(false);
    SetMethod(1);
    Edit1->setValue(1);
    Edit2->setValue(200);
    Edit4->setValue(55);
    Edit5->setValue(3);
    Edit3->setText(QStringLiteral("24"));
    // Stores the defaults as remembered settings without saving the file or closing the dialog.
    // The return is not checked; on a false return Remembered() stays as it was, and
    // RememberedValid() is not changed here.
    CopyControls(&Remembered());
    // The defaults select "AUTO", so these match what ComboBox1Change would set.
    Edit1->setEnabled(false);
    Edit5->setEnabled(false);
}

// Only one of the tuning and the search uses the port at a time. A tuning
// that only waits for its closing box is over: the box goes, and the new
// tuning starts as soon as the old one has ended.
void TOptionBox::StartTuning() {
    // A running search blocks the tuning; the click is then ignored.
    if (ScanPortth.Running()) return;
    bool boxEnded = false;
    // Run under the slot's With, so the thread object is reached only through it; boxEnded is true
    // when a tuning was only waiting on its closing box.
    InitParamth.With([&](InitParam_Thread& t) { boxEnded = t.EndClosingBox(); });
    if (boxEnded) {
        StartTuningWhenEnded(plat::NowMs() + kTuningEndWaitMs);
        return;
    }
    // A tuning that is still working is left alone and the click is ignored.
    if (InitParamth.Running()) return;
    StartInSlot(InitParamth);
}

void TOptionBox::StartTuningWhenEnded(int64_t untilMs) {
    // Stops polling once the dialog is hidden or a search has started.
    if (!isVisible() || ScanPortth.Running()) return;
    if (!InitParamth.Running()) {
        StartInSlot(InitParamth);
        return;
    }
    // Polls every 10 ms; with kTuningEndWaitMs of 3000 that is about 300 tries, after which the
    // request is dropped with no message.
    if (plat::NowMs() < untilMs)
        QTimer::singleShot(10, this, [this, untilMs] { StartTuningWhenEnded(untilMs); });
}

void TOptionBox::StartAdapterSearch() {
    if (InitParamth.Running() || ScanPortth.Running()) return;
    // Link events are reset before each search so none left from an earlier run reach the new one.
    LinkEvents().ResetAll();
    StartInSlot(ScanPortth);
}

void TOptionBox::StopBackgroundThreads(bool cancel) {
    // The tuning's closing box goes with the dialog.
    InitParamth.With([](InitParam_Thread& t) { t.EndClosingBox(); });
    // A stopped tuning always closes an open port; the controls it disabled are restored and its
    // button is put back in place of ProgressBar1.
    if (InitParamth.Terminate()) {
        if (COMPort.PortOpen()) COMPort.CloseCOMPort();
        Button6->setEnabled(true);
        BitBtn2->setEnabled(RadioButton2->isChecked());
        BitBtn3->setEnabled(true);
        BitBtn2->show();
        ProgressBar1->hide();
    }
    if (ScanPortth.Terminate()) {
        // After a search the port is closed only on cancel; through done (cancel false) an open
        // port stays open.
        if (cancel && COMPort.PortOpen()) COMPort.CloseCOMPort();
        Button6->setEnabled(true);
        BitBtn2->setEnabled(RadioButton2->isChecked());
        BitBtn3->setEnabled(true);
        BitBtn3->show();
        ProgressBar2->hide();
    }
}

void TOptionBox::SelectPort(int index) {
    ComboBox1->setCurrentIndex(index);
}

// method2 says whether the tuning button is disabled here and re-enabled at the end; the range is
// reset to 0..32 so each ShowSearchProgress call adds one step.
void TOptionBox::ShowSearchStart(bool method2) {
    Button6->setEnabled(false);
    BitBtn3->setEnabled(false);
    BitBtn3->hide();
    if (method2) BitBtn2->setEnabled(false);
    ProgressBar2->setRange(0, 32);
    ProgressBar2->setValue(0);
    ProgressBar2->show();
}

void TOptionBox::ShowSearchProgress() {
    ProgressBar2->setValue(ProgressBar2->value() + 1);
}

void TOptionBox::ShowSearchEnd(bool method2) {
    Button6->setEnabled(true);
    BitBtn3->setEnabled(true);
    BitBtn3->show();
    // Re-enabled only while method 2 is still checked, as the radio toggles would have it.
    if (method2) BitBtn2->setEnabled(RadioButton2->isChecked());
    ProgressBar2->hide();
}

void TOptionBox::ShowTuningStart() {
    Button6->setEnabled(false);
    BitBtn2->setEnabled(false);
    BitBtn2->hide();
    BitBtn3->setEnabled(false);
    // Reset at each start so a tuning run fills the bar in 21 ShowTuningProgress steps from zero.
    ProgressBar1->setRange(0, 21);
    ProgressBar1->setValue(0);
    ProgressBar1->show();
}

void TOptionBox::ShowTuningProgress() {
    ProgressBar1->setValue(ProgressBar1->value() + 1);
}

void TOptionBox::ShowTuningEnd() {
    Button6->setEnabled(true);
    BitBtn2->setEnabled(RadioButton2->isChecked());
    BitBtn2->show();
    BitBtn3->setEnabled(true);
    ProgressBar1->hide();
}

void TOptionBox::SetTini(const std::string& text) {
    Edit3->setText(QString::fromStdString(text));
}

void TOptionBox::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A spontaneous show, such as coming back from being minimised, keeps the user's unconfirmed
    // edits.
    if (e->spontaneous()) return;
    if (RememberedValid()) ReloadRemembered(Remembered());
    // The method is set from Remembered() even when it is not valid, and ComboBox1Change runs
    // again because setCurrentIndex does not signal when the index is unchanged.
    SetMethod(Remembered().InitMethod);
    ComboBox1Change();
}

void TOptionBox::keyPressEvent(QKeyEvent* e) {
    // Esc with a modifier is passed on to QDialog unchanged.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        BitBtn1Click();
        return;
    }
    QDialog::keyPressEvent(e);
}

// Every way of closing (OK, Cancel, Esc, the close button) passes through here: background threads
// stop, and the controls go back to the remembered values so unconfirmed edits are dropped.
void TOptionBox::done(int r) {
    StopBackgroundThreads(false);
    if (RememberedValid()) ReloadRemembered(Remembered());
    QDialog::done(r);
}

}  // namespace karvel
