// The help window: our own help text beside the program, in the chosen language.
#pragma once

#include <QDialog>
#include <string>

class QTextBrowser;

namespace brenn {

// Path of the help text for a language ("brenn_help_ru.txt" or "brenn_help_en.txt").
std::string HelpFile(const std::string& folder, int language);

class THelpWindow : public QDialog {
    Q_OBJECT
public:
    THelpWindow(const std::string& folder, int language, QWidget* parent = nullptr);
    bool Loaded() const { return loaded_; }
    QTextBrowser* Text;
private:
    bool loaded_ = false;
};

}  // namespace brenn
