// The engine window's exchange schedule without thread or window: the
// requests of each tab and controller type, the actuator and fault commands,
// the security access of the types 31 and 32, the timing change of the types
// 3 and 4, and the three sends with their pacing.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "karvel/engine/pattern/commandbox.h"
#include "karvel/engine_decoder/EngineTables.h"

namespace karvel {

// The command fields of the engine window. The window's buttons change them
// and the exchange thread takes them, both through the command box's lock, so
// a command given while the thread takes the fields is never lost: it waits
// for the next cycle.
struct TEngineCommands {
    int32_t FaultCommand = 0;          // 1 [14 00 00], 2 [14 FF 00], 3 [11 01], 4 [11 90]
    int32_t ActuatorPending = 0;       // actuator work waits for the thread
    int32_t ActuatorCommand = 0;       // 1 on, 2 off, 3 set value
    int32_t ActuatorActive = 0;        // an actuator is under the tester's control
    int32_t ReturnControlPending = 0;
    int32_t ReportStatePending = 0;
    uint8_t ListCommandLid = 0, GraphCommandLid = 0;
    uint8_t ListSelectedLid = 0, GraphSelectedLid = 0;
    // Item indexes of the actuator combo boxes (ComboBox1, ComboBox6); -1 none.
    int32_t ListActuatorItem = 0, GraphActuatorItem = 0;

    // Gives an actuator command (ActuatorCommand) from the list tab or, chart,
    // from the chart tab: that tab's selected actuator becomes the commanded
    // one and the other tab's command is dropped.
    void CommandActuator(int32_t command, bool chart) {
        ActuatorPending = 1;
        ActuatorCommand = command;
        ActuatorActive = 1;
        if (chart) {
            GraphCommandLid = GraphSelectedLid;
            ListCommandLid = 0;
        } else {
            ListCommandLid = ListSelectedLid;
            GraphCommandLid = 0;
        }
    }
};

using TEngineCommandBox = TCommandBox<TEngineCommands>;

// What the schedule needs of its exchange thread. The request is in
// COMPort.RequestData when Exchange is called.
class EngineLink {
public:
    virtual ~EngineLink() = default;
    // Sends count bytes of RequestData and waits for the exchange. True when
    // answered; *ms the exchange time then.
    virtual bool Exchange(int count, int64_t* ms) = 0;
    virtual void Sleep(int ms) = 0;
    virtual void Status(int panel, const std::string& text) = 0;
    virtual void Log(const std::string& text) = 0;
    // Empties the fault grid (before a clear-faults request).
    virtual void ClearFaultGrids() = 0;
    // The refused-key box " Не удалось соединиться с ЭБУ ..." ("ОШИБКА (031)").
    virtual void SecurityRefusedBox() = 0;
    // The user asked the diagnosis to stop: the key exchange and the timing
    // change go no further than the request in flight (which has its grace).
    virtual bool Stopping() const { return false; }
};

class EngineSchedule {
public:
    EngineSchedule(EngineLink& link, TEngineCommandBox& commands, TEngineTables& tables);

    enum class Result { Go, SecurityRefused, Stopped };
    // One cycle after the link check. SecurityRefused: the key was refused 11
    // times; "Неверный ключ" is shown and the box was raised; the diagnosis
    // ends without [82]. Stopped: a stop ended the key exchange or the timing
    // change; nothing is said of the key or the timing.
    Result Cycle(int ecuType, int tab, int requestInterval);

    // The three sends of one request in RequestData.
    // more: not the cycle's last request. Status "Данные получены", log
    // "Время обмена: " ms "\n\n"; the cycle's last request is paced.
    bool SendAndPace(bool more) { return SendPaced(more, false); }
    // As SendAndPace with "\n", and GraphStep on the last request.
    bool SendAndPaceChart(bool more) { return SendPaced(more, true); }
    // Log "Время обмена: " ms "\n", paced on its own.
    bool SendAndWait(int count);

    int64_t CycleTotal() const { return total_; }
    void SetRequestInterval(int ms) { interval_ = ms; }
    void SeedRandom(uint32_t seed) { random_.seed(seed); }

    // Target address of a controller type (0x10 for a code that is none).
    static uint8_t TargetOf(int ecuType);
    // The parameter answers of one list or chart cycle, each refreshing the view.
    static int RefreshesPerCycle(int ecuType);

private:
    void Request(std::initializer_list<uint8_t> bytes);
    // The requests of the type's parameter answers, the last one paced.
    void RequestValues(int ecuType, bool chart);
    // Takes the pending actuator fields as one record and sends what they ask.
    void ActuatorWork(int ecuType, int tab, bool returnOnly);
    bool Security(int ecuType);
    void Timing();
    bool SendPaced(bool more, bool chart);

    EngineLink& link_;
    TEngineCommandBox& commands_;
    TEngineTables& tables_;
    int64_t total_ = 0;
    int interval_ = 200;
    std::minstd_rand random_;
};

}  // namespace karvel
