/*
 * Builds the settings dialog and moves settings between its widgets, the main window's Config
 * record, the port record and the config file. OK copies every widget into the port record and
 * Config, then runs the main window's port-change handler, which by its comment drops the link and
 * saves. LoadConfig reads the file into a copy of Config, taking defaults when the file does not
 * exist. It records in fmMain->ConfigRefused whether a file that is there could not be read, then
 * pushes the result into the port record, the main window's port box and, while Form2 exists, the
 * dialog. SaveConfig writes nothing while ConfigRefused is set. The dialog reloads the stored
 * settings each time it is shown, so edits dropped by Cancel do not come back.
 */
#include "vexlor/Unit2.h"

#include <QCloseEvent>
#include <QColorDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "platform/text/fileerror.h"
#include "platform/ui/msgbox.h"
#include "vexlor/ComUnit.h"
#include "vexlor/Unit1.h"

namespace vexlor {

// Set by the constructor and cleared by the destructor only while it still points at that
// instance; LoadConfig skips the dialog's widgets while it is null.
TForm2* Form2 = nullptr;

namespace {

// Unpacks a 0x00BBGGRR value with the low byte as red, so 0x0000FF gives pure red; bits above 23
// are dropped.
QColor ToQColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
// Inverse of ToQColor; alpha is not stored, so the top byte of the result is always zero.
int32_t FromQColor(const QColor& q) { return int32_t(q.red() | (q.green() << 8) | (q.blue() << 16)); }

// A spin box owned by parent, with the given bounds and arrow step.
QSpinBox* Spin(int min, int max, int step, QWidget* parent) {
    auto* s = new QSpinBox(parent);
    s->setRange(min, max);
    s->setSingleStep(step);
    return s;
}

// Spin edits whose value changes only by their arrows.
void ArrowsOnly(QSpinBox* s) { s->findChild<QLineEdit*>()->setReadOnly(true); }

}  // namespace

ColorEdit::ColorEdit(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    setMinimumWidth(90);
    // Opens a modal Qt (non-native) colour dialog seeded with the current colour; only an
    // accepted, valid pick replaces it, so Cancel leaves color_ unchanged.
    connect(this, &QPushButton::clicked, this, [this] {
        QColorDialog d(ToQColor(color_), this);
        d.setOption(QColorDialog::DontUseNativeDialog);
        plat::KeepAboveOwnWindows(&d);
        if (d.exec() == QDialog::Accepted && d.selectedColor().isValid()) SetSelectedColor(FromQColor(d.selectedColor()));
    });
    // Starts at 0, which ToQColor shows as black, until LoadConfig sets the stored colour.
    SetSelectedColor(0);
}

void ColorEdit::SetSelectedColor(int32_t c) {
    color_ = c;
    const QColor q = ToQColor(c);
    // The button is painted in the colour through a style sheet using its #rrggbb name, e.g.
    // 0x0000FF becomes #ff0000; the text is cleared so only the colour shows.
    setStyleSheet(QStringLiteral("background-color: %1").arg(q.name()));
    setText(QString());
}

// Registers itself in Form2 at once so LoadConfig can reach the widgets; the fixed-size hint and
// the setFixedSize at the end keep the window from being resized.
TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    Form2 = this;
    setWindowTitle(QStringLiteral("Настройки программы"));
    auto* root = new QVBoxLayout(this);

    auto* form = new QFormLayout;
    ComboBox2 = new QComboBox(this);
    for (int b : BaudList) ComboBox2->addItem(QString::number(b));
    // An index into BaudList; LoadConfig replaces it with the stored baud index on every show.
    ComboBox2->setCurrentIndex(kDefaultBaudIndex);
    form->addRow(QStringLiteral("Скорость порта"), ComboBox2);
    // Both intervals run from 10 to 2000 ms in steps of 10; only the request interval is made
    // arrows-only.
    SpinEdit1 = Spin(10, 2000, 10, this);
    ArrowsOnly(SpinEdit1);
    form->addRow(QStringLiteral("Интервал между запросами (мсек)"), SpinEdit1);
    SpinEdit2 = Spin(10, 2000, 10, this);
    form->addRow(QStringLiteral("Интервал обновления данных (мсек)"), SpinEdit2);
    root->addLayout(form);

    auto* times = new QGroupBox(QStringLiteral(" Таймауты порта (мсек): "), this);
    auto* tf = new QFormLayout(times);
    static const char* const kNames[5] = {"ReadIntervalTimeout", "ReadTotalTimeoutMultiplier",
                                          "ReadTotalTimeoutConstant", "WriteTotalTimeoutMultiplierr",
                                          "WriteTotalTimeoutConstant"};
    for (int i = 0; i < 5; ++i) {
        T[i] = new QDoubleSpinBox(times);
        T[i]->setDecimals(0);
        // Each timeout is a zero-decimal double spin box because its range reaches 4294967295, the
        // largest 32-bit unsigned value, which an int spin box cannot hold.
        T[i]->setRange(0, 4294967295.0);
        T[i]->setSingleStep(10);
        tf->addRow(QString::fromUtf8(kNames[i]), T[i]);
    }
    root->addWidget(times);

    auto* chart = new QFormLayout;
    // Pixels per X division (4 to 30) and per Y division (10 to 60); Button1Click stores both as
    // uint8_t, which these ranges fit.
    SpinEdit3 = Spin(4, 30, 1, this);
    ArrowsOnly(SpinEdit3);
    chart->addRow(QStringLiteral("Цена делени по оси Х (пиксел)"), SpinEdit3);
    SpinEdit4 = Spin(10, 60, 1, this);
    ArrowsOnly(SpinEdit4);
    chart->addRow(QStringLiteral("Цена делени по оси Y (пиксел)"), SpinEdit4);
    // Background, axes and curve colours, stored as Config.color[0], [1] and [2] in that order.
    RzColorEdit1 = new ColorEdit(this);
    RzColorEdit2 = new ColorEdit(this);
    RzColorEdit3 = new ColorEdit(this);
    chart->addRow(QStringLiteral("Цвет фона"), RzColorEdit1);
    chart->addRow(QStringLiteral("Цвет осей"), RzColorEdit2);
    chart->addRow(QStringLiteral("Цвет графика"), RzColorEdit3);
    root->addLayout(chart);

    auto* buttons = new QHBoxLayout;
    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button1->setAutoDefault(false);
    Button2->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    root->addLayout(buttons);
    // OK applies and saves, then closes; Cancel only closes.
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    adjustSize();
    // Sizes the window to its layout once, then fixes it at that size.
    setFixedSize(sizeHint());
}

void TForm2::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Centres the window on its screen, then reloads the stored settings into the widgets, so
    // every show starts from saved values rather than edits left by a cancelled visit.
    if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    LoadConfig();
}

TForm2::~TForm2() {
    // Cleared only while it still points here, so a newer dialog that has already taken Form2
    // keeps it.
    if (Form2 == this) Form2 = nullptr;
}

void TForm2::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    // Re-enables the main window however the dialog is closed: OK, Cancel, Esc or the title bar.
    if (fmMain) fmMain->setEnabled(true);
}

void TForm2::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Esc acts as Cancel: nothing is applied.
        Button2Click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void TForm2::Button1Click() {
    // Without the main window nothing is applied, but the dialog still closes.
    if (fmMain) {
        PortLink& link = fmMain->Ex().Link();
        // The double timeout values convert to the port record's fields; the combo index is
        // narrowed to uint8_t.
        link.T1 = T[0]->value();
        link.T2 = T[1]->value();
        link.T3 = T[2]->value();
        link.T4 = T[3]->value();
        link.T5 = T[4]->value();
        link.BaudIndex = uint8_t(ComboBox2->currentIndex());
        link.DelayQuery = SpinEdit1->value();
        link.RefreshTime = uint32_t(SpinEdit2->value());
        Settings& s = fmMain->Config;
        s.cdx = uint8_t(SpinEdit3->value());
        s.cdy = uint8_t(SpinEdit4->value());
        s.color[0] = RzColorEdit1->SelectedColor();
        s.color[1] = RzColorEdit2->SelectedColor();
        s.color[2] = RzColorEdit3->SelectedColor();
        // As if a port was chosen: the link drops and the settings are saved.
        fmMain->ComboBox1Change();
        // A file refused at its last read is left as it is; the user, who asked
        // for the settings to be written, is told that they were not and why.
        if (fmMain->ConfigRefused)
            TfmMain::TellInBox(ConfigNotWrittenText(fmMain->ConfigPath, fmMain->ConfigRefused));
    }
    // Closes after OK whether or not the save succeeded.
    close();
}

void TForm2::Button2Click() { close(); }

// ---- Config.ini ----------------------------------------------------------------------------

void LoadConfig() {
    // Without the main window there is nothing to load into.
    if (!fmMain) return;
    Settings s = fmMain->Config;
    int err = 0;
    // Only a missing file (ENOENT) gives defaults; they replace every setting except the chart
    // window records, which keep their current state.
    if (!LoadConfigFile(fmMain->ConfigPath, &s, nullptr, &err) && err == ENOENT) {
        Settings d;
        for (int i = 0; i < kChartWindows; ++i) d.charts[i] = s.charts[i];   // as created
        s = d;
    }
    // A file that is there but not read (a fifo, a folder, one that may not be
    // read) keeps the settings in effect and is left as it is: no save of this
    // run writes it until it is read. The user is told once, when it is first
    // found so, after the window has come up.
    const bool refused = err != 0 && err != ENOENT;
    // The user is told only on entering the refused state; a later load that fails while
    // ConfigRefused is already non-zero stays silent.
    if (refused && !fmMain->ConfigRefused) fmMain->TellOnceShown(ConfigLoadFailureText(fmMain->ConfigPath, err));
    // Holds the error number, or 0 after a successful read or a missing file; SaveConfig and OK
    // test it.
    fmMain->ConfigRefused = refused ? err : 0;
    fmMain->Config = s;
    fmMain->ApplyChartBounds();
    PortLink& link = fmMain->Ex().Link();
    // The loaded settings go into the port record; the baud index is narrowed to uint8_t.
    link.BaudIndex = uint8_t(s.baudIndex);
    link.RefreshTime = s.refreshTime;
    link.DelayQuery = s.delayQuery;
    link.T1 = s.T[0];
    link.T2 = s.T[1];
    link.T3 = s.T[2];
    link.T4 = s.T[3];
    link.T5 = s.T[4];
    {
        // Blocks ComboBox1's signals so that selecting the stored port emits no change signal
        // while loading.
        const QSignalBlocker block(fmMain->ComboBox1);
        fmMain->ComboBox1->setCurrentIndex(s.port);
    }
    // Without the dialog only the main window's state is updated.
    if (!Form2) return;
    Form2->RzColorEdit1->SetSelectedColor(s.color[0]);
    Form2->RzColorEdit2->SetSelectedColor(s.color[1]);
    Form2->RzColorEdit3->SetSelectedColor(s.color[2]);
    for (int i = 0; i < 5; ++i) Form2->T[i]->setValue(s.T[i]);
    Form2->ComboBox2->setCurrentIndex(s.baudIndex);
    Form2->SpinEdit1->setValue(s.delayQuery);
    Form2->SpinEdit2->setValue(int(s.refreshTime));
    Form2->SpinEdit3->setValue(s.cdx);
    Form2->SpinEdit4->setValue(s.cdy);
}

// Message for a file that exists but could not be read: the path, the system error text, and that
// the file stays as it is.
std::string ConfigLoadFailureText(const std::string& path, int err) {
    return "Не удалось прочитать файл " + path + ": " + plat::FileErrorText(err, false) +
           "; настройки из него не взяты, файл останется как есть";
}

// Kept and MayBeDamaged each add a clause about what remains at the path; NoFile adds nothing.
std::string ConfigSaveFailureText(const std::string& path, int err, ConfigLeft left) {
    return "Не удалось сохранить файл " + path + ": " + plat::FileErrorText(err, true) +
           (left == ConfigLeft::Kept           ? "; в нём остались прежние настройки"
            : left == ConfigLeft::MayBeDamaged ? "; файл может быть повреждён"
                                               : "");
}

// Message for OK while the file is refused: nothing was written, and why.
std::string ConfigNotWrittenText(const std::string& path, int err) {
    return "Настройки не записаны: файл " + path + " не удалось прочитать (" + plat::FileErrorText(err, false) +
           "), он останется как есть";
}

bool SaveConfig(std::string* failure) {
    // Returns false only without a main window or when the write fails; a refused file counts as
    // success, since the user was already told.
    if (!fmMain) return false;
    if (fmMain->ConfigRefused) return true;   // left as it is, as the user was told
    Settings& s = fmMain->Config;
    const PortLink& link = fmMain->Ex().Link();
    // Before writing, the port fields of Config are refreshed from the main window's port box and
    // the port record; chart and colour fields go out as Config holds them.
    s.port = fmMain->ComboBox1->currentIndex();
    s.baudIndex = link.BaudIndex;
    s.refreshTime = link.RefreshTime;
    s.delayQuery = link.DelayQuery;
    s.T[0] = link.T1;
    s.T[1] = link.T2;
    s.T[2] = link.T3;
    s.T[3] = link.T4;
    s.T[4] = link.T5;
    // A failed save keeps a file that was there as it was, unless it failed
    // while writing over the file's own bytes; a device or no file at all keeps
    // no settings.
    struct stat st {};
    // Checked before the save: only a regular file that existed beforehand can be reported as
    // kept, while a missing path or a device gives NoFile.
    const bool file = ::stat(fmMain->ConfigPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    int err = 0;
    const plat::FileSaveStatus saved = SaveConfigFile(fmMain->ConfigPath, s, &err);
    if (saved == plat::FileSaveStatus::Ok) return true;
    // Damaged takes precedence over the stat result; any other failure gives Kept for a regular
    // file and NoFile otherwise.
    const ConfigLeft left = saved == plat::FileSaveStatus::Damaged ? ConfigLeft::MayBeDamaged
                            : file                                 ? ConfigLeft::Kept
                                                                   : ConfigLeft::NoFile;
    const std::string text = ConfigSaveFailureText(fmMain->ConfigPath, err, left);
    // The failure always goes to the log pane, and into *failure only when the caller passes a
    // pointer.
    fmMain->AddLogLine("ERROR: " + text);
    if (failure) *failure = text;
    return false;
}

}  // namespace vexlor
