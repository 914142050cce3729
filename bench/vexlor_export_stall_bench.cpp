// Vexlor: how long the main window goes without processing its messages while
// an export of a long sample log starts and runs (run by hand):
//   vexlor_export_stall_bench [samples]      (default 200,000)
// The windows are made as at start-up (offscreen unless QT_QPA_PLATFORM says
// otherwise), two chart windows are shown, the log is filled, and "Выгрузить в
// Excel" is clicked from inside the message loop. A timer of 1 ms counts the
// loop's turns; printed: the longest gap between two turns from the click until
// the workbook was written and handed to the opener (a stand-in program), the
// time the click itself took, and the total time. A responsive window keeps the
// longest gap well under 100 ms. For comparison the longest gap of the idle
// loop in the three seconds before the click is printed too (a busy machine
// makes gaps of its own).
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/sys/sync.h"
#include "platform/ui/msgbox.h"
#include "vexlor/Exchange.h"
#include "vexlor/FileDialogs.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit5.h"

using Clock = std::chrono::steady_clock;
using namespace vexlor;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

EngineSample Sample(int i) {
    EngineSample s;
    for (int k = 0; k < kSampleSlots; ++k) s.values[k] = (i % 977) * (k + 1) * 0.01371L + k;
    s.values[0] = -40 + (i % 160) * 0.75L;
    s.flags = "01000000001000001";
    s.flags[size_t(i % 17)] = '1';
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    // The raised priority the program asks for at start, where the system allows it.
    setpriority(PRIO_PROCESS, 0, -10);
    char dir[] = "/tmp/vexlor_stall_XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    setenv("TMPDIR", dir, 1);
    std::string boxes;
    plat::SetMessageHandler([&](const std::string&, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
        boxes += t + "\n";
        return plat::MsgAnswer::Ok;
    });
    // The desktop's lookup answers at once with a program, and the opener does nothing.
    SetDesktopPrograms({"/bin/echo", "/bin/true"});

    int rc = 0;
    {
        Exchange exchange;
        TfmMain main(exchange);
        TForm5 table(main.Samples);
        main.show();
        main.TabControl1->setCurrentIndex(kTabCharts);
        main.CheckListBox1->item(0)->setCheckState(Qt::Checked);
        main.CheckListBox1->item(2)->setCheckState(Qt::Checked);
        for (int i = 0; i < count; ++i) main.Samples.Record(Sample(i), int64_t(i) * 100);
        main.UpdateChartScrollBars();
        QCoreApplication::processEvents();

        Clock::time_point last{}, clickAt{};
        Clock::duration longest{}, click{}, longestAt{}, idle{};
        bool longestWritten = false;
        int turns = 0;
        bool clicked = false;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            if (!clicked && last != Clock::time_point{}) idle = std::max(idle, now - last);
            if (clicked) {
                if (now - last > longest) {
                    longest = now - last;
                    longestAt = last - clickAt;
                    longestWritten = !main.LastExportPath.empty();
                }
                ++turns;
            }
            last = now;
            if (clicked && !main.LastExportPath.empty() && plat::Thread::Running() == 0) {
                // Written and handed on; the opener's start is a few more turns.
                static int after = 0;
                if (++after == 20) QCoreApplication::exit(0);
            }
        });
        // Three seconds of the idle loop first: the machine's own share of the gaps.
        QTimer::singleShot(3000, [&] {
            clickAt = Clock::now();
            main.RzBitBtn3->click();
            click = Clock::now() - clickAt;
            clicked = true;
        });
        tick.start(1);
        QApplication::exec();
        const double total = Ms(Clock::now() - clickAt);
        std::printf("samples %d: longest stall %.1f ms (%.2f s after the click, %s), the click itself %.1f ms, "
                    "%d turns, total %.2f s\n",
                    count, Ms(std::max(longest, click)), Ms(longestAt) / 1000,
                    longestWritten ? "after the workbook was written" : "while it was written", Ms(click), turns,
                    total / 1000);
        std::printf("the idle loop in the 3 s before the click: longest gap %.1f ms\n", Ms(idle));
        if (!boxes.empty()) std::printf("boxes:\n%s", boxes.c_str());
        rc = Ms(std::max(longest, click)) < 100 ? 0 : 2;
    }
    plat::Thread::WaitAllEnded(60000);
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return rc;
}
