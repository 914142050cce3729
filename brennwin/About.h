// TAboutBox: the About window, closed by its OK button.
#pragma once

#include <QDialog>

class QPushButton;

namespace brenn {

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    TAboutBox(int language, QWidget* parent = nullptr);
    QPushButton* OKButton;
};

}  // namespace brenn
