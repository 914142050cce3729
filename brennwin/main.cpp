// Brennwin: the front end of the Brenn chip programmers.
#include <QApplication>
#include <QDir>

#include "brennwin/brenn.h"
#include "platform/sys/sync.h"
#include "platform/text/logwriter.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    brenn::TForm1 form(plat::ProgramFolder(), QDir::currentPath().toStdString());
    form.show();
    return app.exec();
}
