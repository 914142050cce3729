// Entry of the program: the application object, the windows, the message loop.
#include <sys/resource.h>

#include <QApplication>
#include <exception>

#include "platform/sys/sync.h"
#include "platform/text/safefile.h"
#include "platform/ui/translations.h"
#include "vexlor/Program.h"
#include "vexlor/Unit1.h"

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

    return vexlor::RunProgram();
}
