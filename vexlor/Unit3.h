// The About box.
#pragma once

#include <QWidget>

namespace vexlor {

class TForm3 : public QWidget {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;
protected:
    void closeEvent(QCloseEvent* e) override;
};

extern TForm3* Form3;

}  // namespace vexlor
