// Brennwin: the front end of the Brenn chip programmers.
#include <QApplication>
#include <QDir>

#include "brennwin/brenn.h"
#include "platform/sys/sync.h"
#include "platform/text/logwriter.h"
#include "platform/text/safefile.h"
#include "platform/ui/translations.h"

int main(int argc, char** argv)
{
    plat::IgnoreFileSizeSignal();
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    brenn::TForm1 form(plat::ProgramFolder(), QDir::currentPath().toStdString());
    // Qt's dialogs follow the language read from brenn.cfg, as the program's own texts do.
    plat::InstallQtTranslations(form.core.st.Language == 0 ? plat::UiLanguage::Russian : plat::UiLanguage::English);
    form.show();
    return app.exec();
}
