// Engine window benchmark (run by hand): one answer 61 01 of the controller
// group of type 8 decoded and shown, per iteration, on the list tab (all 36
// parameters, and preset 1) and on the chart tab (eight charts), with and
// without painting the changed controls.
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QTabWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine_decoder/EngineView.h"
#include "platform/sys/sync.h"
#include "platform/ui/charts.h"
#include "platform/ui/widgets.h"

namespace {

// The live-data record of the engine controller in tests/support/scripts/engine_j51e2.txt.
const uint8_t kRecord[] = {0x61, 0x01, 0x41, 0x00, 0x03, 0x41, 0x00, 0x00, 0x00, 0x00, 0x82, 0x80, 0x05,
                           0x16, 0x55, 0x20, 0x21, 0x80, 0x18, 0x00, 0xB4, 0x55, 0x40, 0x03, 0xE8, 0x03,
                           0x50, 0x00, 0x58, 0x02, 0x32, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x55, 0x02};

struct Stats {
    double mean, p99, max;
};

template <typename F>
Stats Measure(int n, F&& f) {
    std::vector<double> us;
    us.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f(i);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    return {sum / n, us[size_t(n * 99 / 100)], us.back()};
}

void Print(const char* what, const Stats& s) {
    std::printf("%-52s mean %8.1f us   p99 %8.1f us   max %8.1f us\n", what, s.mean, s.p99, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;

    karvel::TECU ecu;
    const int type = 8;
    ecu.ConfigureType(*karvel::EngineTypeFor(type), karvel::EngineGroupFor(type));
    ecu.resize(1280, 800);
    ecu.show();
    QApplication::processEvents();

    uint8_t payload[karvel::kPayloadSize] = {};
    std::copy(std::begin(kRecord), std::end(kRecord), payload);
    const int length = int(sizeof kRecord);
    auto decode = [&](int i) {
        payload[13] = uint8_t(0x10 + i % 32);   // engine speed moves
        karvel::DispatchEngineAnswer(payload, length, type, ecu.ShownTab(), ecu.Tables, ecu);
    };

    ecu.PageControl2->setCurrentIndex(karvel::kTabList);
    ecu.ComboBox4->setCurrentIndex(9);
    ecu.Button6Click();   // every parameter in the list
    QApplication::processEvents();
    Print("list tab, 36 rows: decode + RefreshView", Measure(n, decode));
    Print("list tab, 36 rows: decode + RefreshView + paint", Measure(n, [&](int i) {
              decode(i);
              ecu.StringGrid1->viewport()->repaint();
          }));
    ecu.ComboBox4->setCurrentIndex(0);
    ecu.ShowListSet();
    Print("list tab, preset 1: decode + RefreshView", Measure(n, decode));

    ecu.PageControl2->setCurrentIndex(karvel::kTabChart);
    ecu.ComboBox5->setCurrentIndex(9);
    ecu.ShowGraphSet();
    for (int i = 0; i < 8; ++i) ecu.CheckParamList1->item(i)->setCheckState(Qt::Checked);
    ecu.Tables.GraphStep = 0.2;
    QApplication::processEvents();
    Print("chart tab, 8 charts: decode + RefreshView", Measure(n, decode));
    Print("chart tab, 8 charts: decode + RefreshView + paint", Measure(std::min(n, 500), [&](int i) {
              decode(i);
              for (plat::StripChart* g : ecu.Graph) g->repaint();
          }));
    return 0;
}
