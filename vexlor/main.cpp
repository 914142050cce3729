// Entry of the program: the application object, the windows, the message loop.
#include <sys/resource.h>

#include <QApplication>
#include <exception>

#include "platform/sys/sync.h"
#include "platform/text/safefile.h"
#include "platform/ui/translations.h"
#include "vexlor/Exchange.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit2.h"
#include "vexlor/Unit3.h"
#include "vexlor/Unit5.h"

namespace {

// Exceptions that reach the message loop go to the main window's handler;
// the program goes on running.
class TVexlorApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* e) override {
        try {
            return QApplication::notify(receiver, e);
        } catch (...) {
            if (vexlor::fmMain) vexlor::fmMain->ApplicationEvents1Exception(std::current_exception());
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    plat::IgnoreFileSizeSignal();
    TVexlorApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexlor v1.17"));
    QApplication::setQuitOnLastWindowClosed(false);
    plat::RegisterUiThread();
    plat::InstallQtTranslations(plat::UiLanguage::Russian);
    // The exchange runs at a raised priority where the system allows it.
    setpriority(PRIO_PROCESS, 0, -10);

    {
        vexlor::Exchange exchange;
        vexlor::TfmMain main(exchange);
        vexlor::TForm2 settings;
        vexlor::TForm3 about;
        vexlor::TForm5 table(main.Samples);
        QObject::connect(&main, &vexlor::TfmMain::Closed, &app, &QApplication::quit, Qt::QueuedConnection);
        main.show();
        app.exec();
        exchange.ClosePort();
    }
    plat::Thread::WaitAllEnded(5000);
    return 0;
}
