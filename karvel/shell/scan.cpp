/*
 * Runs the address scan thread. For each address from first_ up to 0xFF, it shows the address on a
 * fixed pane line and sends startCommunication. When a unit connects, it lists the address and
 * ends the session with StopCommunication. Stops and lost links use the shared ResearchThreadBase
 * helpers.
 */
#include "karvel/shell/scan.h"

#include <QString>
#include <cstdio>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/KWP2000.h"

namespace karvel {

ThreadSlot<ScanAddr> ScanAddrth;

std::string ScanAddressText(uint8_t address) {
    char buf[4];
    // Four bytes hold two hex digits and the terminator: 0x0A gives "A", and 0xC0 gives "C0".
    std::snprintf(buf, sizeof buf, "%X", unsigned(address));
    return buf;
}

void ScanAddr::Execute() {
    SlotRelease<ScanAddr> release(ScanAddrth, this);
    Guarded([this] { Run(); });
    Finish();
}

void ScanAddr::Run() {
    TCOMPortFunc& c = COMPort;
    if (!OpenPort()) return;
    if (!Synchronize([] {
            if (KWPForm) KWPForm->ShowScanStart();
        }))
        throw Stopped{};
    // An int counter lets the loop end after 0xFF, where a uint8_t would wrap to 0.
    for (int address = first_; address <= 0xFF; ++address) {
        const QString line =
            QString::fromStdString("Сканируется адрес: " + ScanAddressText(uint8_t(address)));
        if (!Synchronize([&line] {
                if (KWPForm) KWPForm->MemoSetLine(3, line);
            }))
            throw Stopped{};
        c.StartCommunication(uint8_t(address), Stop());
        AfterConnect();
        if (c.EchoOk == 0) return;   // no adapter: the scan ends without its closing lines
        if (c.Connected == 1) {
            AddLine("Обнаружено устройство по адресу: " + ScanAddressText(uint8_t(address)));
            StopCommunication(uint8_t(address));
        }
        // Cancellation is checked once per address, after any session there was closed.
        if (Cancelled()) break;
    }
    AddLine("");
    AddLine("Сканирование адресного пространства завершено");
}

}  // namespace karvel
