// Help window.
#include "brennwin/helpwin.h"

#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "platform/text/logwriter.h"

namespace brenn {

// Language 1 selects the English help file, and any other value selects the Russian one.
std::string HelpFile(const std::string& folder, int language)
{
    return plat::JoinPath(folder, language == 1 ? "brenn_help_en.txt" : "brenn_help_ru.txt");
}

// The file is read as UTF-8 text. If it cannot be opened, the browser shows the path that was
// looked for, and loaded_ is not set.
THelpWindow::THelpWindow(const std::string& folder, int language, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(language == 1 ? "Help" : "Справка"));
    Text = new QTextBrowser(this);
    auto* l = new QVBoxLayout(this);
    l->addWidget(Text);
    QFile f(QString::fromStdString(HelpFile(folder, language)));
    if (f.open(QIODevice::ReadOnly)) {
        Text->setPlainText(QString::fromUtf8(f.readAll()));
        loaded_ = true;
    } else {
        Text->setPlainText(QString::fromUtf8(language == 1 ? "The help text was not found: " : "Не найден файл справки: ") +
                           f.fileName());
    }
    resize(640, 480);
}

}  // namespace brenn
