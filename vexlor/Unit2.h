// The settings dialog, and reading and writing "Config.ini".
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <string>

namespace vexlor {

// A colour edit: a button showing a Windows colour value (0x00BBGGRR).
class ColorEdit : public QPushButton {
    Q_OBJECT
public:
    explicit ColorEdit(QWidget* parent = nullptr);
    void SetSelectedColor(int32_t c);
    int32_t SelectedColor() const { return color_; }
private:
    int32_t color_ = 0;
};

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    QComboBox* ComboBox2;       // "Скорость порта"
    QSpinBox* SpinEdit1;        // request interval
    QSpinBox* SpinEdit2;        // refresh interval
    QSpinBox* SpinEdit3;        // CDX
    QSpinBox* SpinEdit4;        // CDY
    QDoubleSpinBox* T[5];       // T1 .. T5
    ColorEdit* RzColorEdit1;
    ColorEdit* RzColorEdit2;
    ColorEdit* RzColorEdit3;
    QPushButton* Button1;       // "ОК"
    QPushButton* Button2;       // "Отмена"

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

extern TForm2* Form2;

// Reads "Config.ini" (the defaults when it is missing) into the settings,
// the port record and the main window's port choice, and fills the dialog.
// A file that is there but cannot be read is told and left as it is.
void LoadConfig();
// Writes "Config.ini" from the current settings; false when it could not be
// written, which is reported in the main window's log pane (and *failure gets
// the text). A file refused when it was read is not written.
bool SaveConfig(std::string* failure = nullptr);
// What a save that failed left at the path: no settings file (nothing, or a
// device), the file that was there as it was, or one whose own bytes were
// written over part way.
enum class ConfigLeft { NoFile, Kept, MayBeDamaged };
// What the user is told when "Config.ini" at `path` is not read, for the
// system's error number `err`; when the settings could not be written, with
// what the save left there; when the dialog's "ОК" writes nothing into a file
// refused at its last read.
std::string ConfigLoadFailureText(const std::string& path, int err);
std::string ConfigSaveFailureText(const std::string& path, int err, ConfigLeft left);
std::string ConfigNotWrittenText(const std::string& path, int err);

}  // namespace vexlor
