// TViewL: the message log viewer.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QListWidget;

namespace brenn {

class TViewL : public QDialog {
    Q_OBJECT
public:
    TViewL(int language, QWidget* parent = nullptr);
    // Fills the list with every log line and selects the last one.
    void ShowLines(const std::vector<std::string>& lines);
    QListWidget* ListBox1;
};

}  // namespace brenn
