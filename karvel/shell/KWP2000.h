// The KWP2000 research dialog: free requests to any K-line address and a scan
// of the address space.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace plat {
class ImageBox;
}

namespace karvel {

class TKWPForm : public QDialog {
    Q_OBJECT
public:
    explicit TKWPForm(QWidget* parent = nullptr);

    QLineEdit* Edit1;        // address
    QCheckBox* CheckBox2;    // "Инициализация устройства"
    QLineEdit* Edit2;        // request
    QCheckBox* CheckBox3;    // "Зациклить передачу запроса"
    QLineEdit* Edit3;        // stepped byte
    QPushButton *Button1, *Button2, *Button3;
    QPlainTextEdit* Memo1;
    plat::ImageBox* Background;

    void Button1Click();   // start the research
    void Button3Click();   // scan addresses
    void Button2Click();   // stop either

    // The text pane, line by line (user-interface thread only).
    void MemoAdd(const QString& line);
    void MemoSetLine(int index, const QString& line);
    void MemoClear();
    QStringList MemoLines() const;
    void ShowScanStart();
    // The start buttons while a research or scan runs (off) and after (on).
    void SetStartEnabled(bool on);

    void done(int r) override;

private:
    bool Busy() const;
    int lines_ = 0;
};

extern TKWPForm* KWPForm;

}  // namespace karvel
