// Entry of the program: the application object, the windows, the message loop.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/sys/sync.h"
#include "platform/text/logwriter.h"
#include "platform/text/safefile.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/translations.h"

namespace {

void ShowException(const char* what) {
    plat::MessageBox("Karvel1.3.5", what ? what : "", plat::MsgIcon::Stop);
}

// Shows an exception of any window handler in a message box and goes on running.
class TKarvelApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (const std::exception& ex) {
            ShowException(ex.what());
        } catch (...) {
            ShowException("");
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    plat::IgnoreFileSizeSignal();
    TKarvelApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Karvel1.3.5"));
    QApplication::setQuitOnLastWindowClosed(false);
    plat::RegisterUiThread();
    plat::InstallQtTranslations(plat::UiLanguage::Russian);
    karvel::SetProgramFolder(plat::ProgramFolder());

    try {
        karvel::CreateWindows();
        QObject::connect(karvel::MainForm, &karvel::TMainForm::Closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        karvel::MainForm->show();
        app.exec();
    } catch (const std::exception& ex) {
        ShowException(ex.what());
    } catch (...) {
        ShowException("");
    }

    // Workers end on their own once asked; wait for them (running their
    // pending window steps) before the windows and the link go away. One
    // that still runs would use them after they are gone: leave without
    // tearing anything down.
    if (!karvel::EndLinkThreads(10000)) {
        std::fprintf(stderr, "karvel: a worker thread did not end; leaving at once\n");
        std::fflush(stderr);
        std::_Exit(0);
    }
    karvel::DestroyWindows();
    return 0;
}
