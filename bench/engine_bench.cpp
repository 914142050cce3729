// Engine window benchmark (run by hand): one answer 61 01 decoded and shown,
// per iteration, on the list tab (every parameter, and preset 1) and on the
// chart tab (eight charts), with and without painting the changed controls;
// for type 8 (36 slots), type 4 (96 slots and the tolerance checks) and type
// 33 (70 slots, the ADC codes and the misfire and knock grids of one answer,
// also on the "Доп. параметры" tab).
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
const std::vector<uint8_t> kRecordJ51 = {0x61, 0x01, 0x41, 0x00, 0x03, 0x41, 0x00, 0x00, 0x00, 0x00, 0x82, 0x80, 0x05,
                                         0x16, 0x55, 0x20, 0x21, 0x80, 0x18, 0x00, 0xB4, 0x55, 0x40, 0x03, 0xE8, 0x03,
                                         0x50, 0x00, 0x58, 0x02, 0x32, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x55, 0x02};

// The live-data record of the controller in tests/support/scripts/engine_mp70.txt.
const std::vector<uint8_t> kRecordMP70 = {
    0x61, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x24, 0x96, 0xC0, 0x82, 0x00, 0x00, 0x00, 0x14,
    0x00, 0x4B, 0x28, 0x50, 0x80, 0x82, 0x50, 0x22, 0x24, 0x64, 0x80, 0x10, 0x00, 0x1A, 0x2E, 0x42, 0x04, 0x5A,
    0x80, 0x60, 0x00, 0x80, 0x80, 0x04, 0xD2, 0x00, 0x20, 0x64, 0x96, 0x8B, 0x24, 0x80, 0x28, 0x2A, 0x00, 0x03,
    0x00, 0x01, 0x28, 0x2A, 0x26, 0x29, 0x82, 0x83, 0x81, 0x82, 0x80, 0x00, 0x40, 0x00, 0x24, 0x00, 0x00, 0x0F,
    0x14, 0x3C, 0x80, 0x00, 0xC0, 0x00, 0x82, 0x7E, 0x80, 0x14, 0x64, 0x0C, 0x70};

// The answer 61 01 of the controller in tests/support/scripts/engine_me1797g.txt.
const std::vector<uint8_t> kRecordME17G = {
    0x61, 0x01, 0x0C, 0x80, 0x0C, 0x80, 0x00, 0x20, 0x00, 0xB8, 0x58, 0x68, 0x40, 0x0E, 0x0E, 0x0D, 0x0E, 0x0D,
    0xAC, 0x00, 0x5F, 0x00, 0x20, 0x00, 0x00, 0x00, 0x66, 0x01, 0x87, 0x03, 0x55, 0x01, 0xAB, 0x02, 0x80, 0x06,
    0x66, 0x80, 0x00, 0x08, 0x06, 0x80, 0x82, 0x8F, 0x2D, 0x32, 0x1F, 0x40, 0x76, 0x8C, 0x01, 0x1F, 0x00, 0x76,
    0x00, 0x3B, 0x00, 0xAA, 0x05, 0x63, 0x5A, 0x82, 0x9A, 0x78, 0x29, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0xFE, 0x00, 0xFC, 0x00,
    0x2E, 0x14, 0x2A, 0x3D, 0x30, 0x00, 0x28, 0x00, 0x3D, 0x70, 0x38, 0x52, 0x40, 0x00, 0x3A, 0x00, 0x00, 0x08,
    0x00, 0x00, 0x01, 0x74, 0x00, 0x00, 0x00, 0x00, 0x10,
};

// Timings of one measured loop, all in microseconds.
struct Stats {
    double mean, p99, max;
};

// Times each call f(i) for i = 0..n-1, sorts the times and takes the 99th percentile at index
// n*99/100: for n = 2000 that is index 1980, for n = 100 it is index 99, the largest. n must be at
// least 1, because the mean divides by n and the percentile reads the sorted vector.
template <typename F>
Stats Measure(int n, F&& f) {
    std::vector<double> us;
    us.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f(i);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // Sorting lets the percentile and the maximum be read by position, the maximum as the last
    // element.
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
    // Runs offscreen unless the environment already names a platform.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    plat::RegisterUiThread();
    // The first argument sets the iteration count, never below 100. A non-numeric argument gives
    // atoi 0 and so 100; with no argument the count is 2000.
    const int n = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;

    // The window is sized and shown so that the repaint runs below draw real, visible controls.
    karvel::TECU ecu;
    ecu.resize(1280, 800);
    ecu.show();
    for (const auto& [type, record] :
         {std::pair{8, kRecordJ51}, std::pair{4, kRecordMP70}, std::pair{33, kRecordME17G}}) {
        std::printf("type %d\n", type);
        // The window is reconfigured for each type, and pending events are handled before any
        // timing starts.
        ecu.ConfigureType(*karvel::EngineTypeFor(type), karvel::EngineGroupFor(type));
        QApplication::processEvents();

        // The answer is copied into the front of a zero-filled payload of kPayloadSize bytes, so
        // the record must fit. Bytes past it stay zero, and length passes only the record's own
        // size.
        uint8_t payload[karvel::kPayloadSize] = {};
        std::copy(record.begin(), record.end(), payload);
        const int length = int(record.size());
        auto decode = [&](int i) {
            // Byte 13 cycles through 0x10..0x2F (i % 32), so consecutive decodes see a changed
            // value rather than the same answer again.
            payload[13] = uint8_t(0x10 + i % 32);   // a value moves
            karvel::DispatchEngineAnswer(payload, length, type, ecu.ShownTab(), ecu.Tables, ecu);
        };

        ecu.PageControl2->setCurrentIndex(karvel::kTabList);
        ecu.ComboBox4->setCurrentIndex(9);
        ecu.Button6Click();   // every parameter in the list
        QApplication::processEvents();
        Print("list tab, every row: decode + RefreshView", Measure(n, decode));
        Print("list tab, every row: decode + RefreshView + paint", Measure(n, [&](int i) {
                  decode(i);
                  ecu.StringGrid1->viewport()->repaint();
              }));
        // Index 0 with ShowListSet shows the first preset instead of every parameter.
        ecu.ComboBox4->setCurrentIndex(0);
        ecu.ShowListSet();
        Print("list tab, preset 1: decode + RefreshView", Measure(n, decode));

        ecu.PageControl2->setCurrentIndex(karvel::kTabChart);
        ecu.ComboBox5->setCurrentIndex(9);
        ecu.ShowGraphSet();
        // Checks the first eight parameters to get eight charts, so the list needs at least eight
        // items.
        for (int i = 0; i < 8; ++i) ecu.CheckParamList1->item(i)->setCheckState(Qt::Checked);
        ecu.Tables.GraphStep = 0.2;
        QApplication::processEvents();
        Print("chart tab, 8 charts: decode + RefreshView", Measure(n, decode));
        // Painting runs are capped at 500 iterations, while the decode-only runs use the full
        // count.
        Print("chart tab, 8 charts: decode + RefreshView + paint", Measure(std::min(n, 500), [&](int i) {
                  decode(i);
                  for (plat::StripChart* g : ecu.Graph) g->repaint();
              }));
        ecu.Button10Click();
        // Only types whose entry has ExtraTab set get the extra-tab measurements.
        if (karvel::EngineTypeFor(type)->ExtraTab) {
            ecu.PageControl2->setCurrentIndex(karvel::kTabExtra);
            QApplication::processEvents();
            Print("extra tab: decode + grids", Measure(n, decode));
            Print("extra tab: decode + grids + paint", Measure(std::min(n, 500), [&](int i) {
                      decode(i);
                      ecu.StringGrid6->viewport()->repaint();
                      ecu.StringGrid7->viewport()->repaint();
                  }));
        }
    }
    return 0;
}
