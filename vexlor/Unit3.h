// The About box.
#pragma once

#include <QPushButton>
#include <QWidget>

namespace vexlor {

class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;
    QPushButton* Button1;   // "ОК": closes the box, as Esc does
protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};

extern TForm3* Form3;

}  // namespace vexlor
