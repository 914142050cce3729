#include "vexlor/Program.h"

#include <QApplication>

#include "platform/sys/sync.h"
#include "vexlor/Exchange.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit2.h"
#include "vexlor/Unit3.h"
#include "vexlor/Unit5.h"

namespace vexlor {

int RunProgram() {
    {
        Exchange exchange;
        TfmMain main(exchange);
        TForm2 settings;
        TForm3 about;
        TForm5 table(main.Samples);
        // The loop ends with the main window. (Qt's quit would first ask every
        // window to close and give up when one refuses, as the chart and table
        // windows do: they only hide.)
        QObject::connect(&main, &TfmMain::Closed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        main.show();
        QApplication::exec();
        exchange.ClosePort();
    }
    plat::Thread::WaitAllEnded(5000);
    return 0;
}

}  // namespace vexlor
