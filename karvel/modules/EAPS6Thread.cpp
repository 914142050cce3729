/*
 * Holds the setup and request path shared by the immobilizer threads, then the АПС6 tables and
 * thread steps. ImmoDiagnosisSetup fills the setup that both immobilizer diagnoses use.
 * TImmoThread::Request puts the bytes into the request buffer and hands their count to Sent, which
 * marks a lost link only for the main target. The АПС6 thread reads its identification once. Each
 * cycle then runs the switch-on and switch-off commands, the selected state item, the fault status
 * and the status flags.
 */
#include "karvel/modules/EAPS6Thread.h"

namespace karvel {

DiagnosisSetup ImmoDiagnosisSetup(const char* logName, std::vector<uint8_t> sources, const char* initLine) {
    DiagnosisSetup s;
    s.LogName = logName;
    // The target is always kImmoAddress, whatever sources are passed.
    s.Target = [] { return kImmoAddress; };
    s.Sources = std::move(sources);
    s.InitLine = initLine;
    // The "Ответ:" line: length + 4 bytes of the frame, then the characters
    // of every answer, then an empty line.
    s.AnswerLineWholeFrame = false;
    s.AnswerText = DiagnosisSetup::EveryAnswerText;
    s.AnswerLineEnd = "\n\n";
    // An answer is decoded once: an exchange that brings none never shows
    // the previous one again.
    s.ClearAnswerBuffer = true;
    s.SaveRefusal = "Сохранение лога в режиме диагностики невозможно.\nСначала завершите диагностику.";
    return s;
}

bool TImmoThread::Request(const std::vector<uint8_t>& bytes, uint8_t target) {
    SetRequest(bytes.data(), int(bytes.size()));
    // The count sent is the number of request bytes; for example, {0x21, 0x94} sends 2.
    return Sent(target, int(bytes.size()));
}

void TImmoThread::SendPlain(uint8_t target, int count) {
    Sent(target, count);
}

bool TImmoThread::Sent(uint8_t target, int count) {
    const bool answered = SendAndWaitImmo(target, count);
    // A second unit that is not fitted is no lost link.
    if (!answered && target == Target()) Status(1, kImmoNoAnswerText);
    return answered;
}

// ---- АПС6 ------------------------------------------------------------------------------

const std::vector<APS6Actuator>& APS6Actuators() {
    // Each On request ends 06 01 and each Off request ends 06 00, except the buzzer: its On ends
    // 06 03 and its Off is the three bytes 30 57 00.
    static const std::vector<APS6Actuator> k = {
        {"Реле стеклоподъемников", {0x30, 0x52, 0x06, 0x01}, {0x30, 0x52, 0x06, 0x00}},
        {"Реле переключения K/W-линии", {0x30, 0x53, 0x06, 0x01}, {0x30, 0x53, 0x06, 0x00}},
        {"Зуммер", {0x30, 0x57, 0x06, 0x03}, {0x30, 0x57, 0x00}},
        {"Индикатор", {0x30, 0x61, 0x06, 0x01}, {0x30, 0x61, 0x06, 0x00}},
        {"Плафон", {0x30, 0x75, 0x06, 0x01}, {0x30, 0x75, 0x06, 0x00}},
        {"Задние противотуманные фары", {0x30, 0x70, 0x06, 0x01}, {0x30, 0x70, 0x06, 0x00}},
        {"Задержка плафона", {0x30, 0xA1, 0x06, 0x01}, {0x30, 0xA1, 0x06, 0x00}},
        {"Тестовый режим базовой станции", {0x30, 0xA3, 0x06, 0x01}, {0x30, 0xA3, 0x06, 0x00}},
    };
    return k;
}

const std::vector<APS6StateItem>& APS6States() {
    // When its item is selected, a lid is asked each cycle as 30 lid 01.
    static const std::vector<APS6StateItem> k = {
        {"Зажигание", 0x66},
        {"Сигнал на К-линии", 0x62},
        {"Состояние водительской двери", 0x65},
        {"Состояние правой передней двери", 0x64},
        {"Габаритные огни", 0x67},
        {"Ближний свет", 0x51},
        {"Задние противотуманные фары", 0x50},
        {"Задний ход", 0x54},
    };
    return k;
}

DiagnosisSetup APS6Setup() {
    return ImmoDiagnosisSetup("LOG\\aps6.log", {kImmoAddress}, "\nИнициализация АПС6 завершилась удачно\n\n");
}

TAnswerCheck* APS6_Thread::MakeDecoder() {
    return new APS6AnswerCheck(Session(), c_.Show);
}

bool APS6_Thread::OpeningRequests() {
    // The identification, once; a stop ends the diagnosis here without [82].
    static constexpr uint8_t kLids[] = {0x53, 0x54, 0x55, 0x70, 0x71, 0x72, 0x93};
    for (const uint8_t lid : kLids) {
        Request({0x21, lid});
        if (Terminated()) return false;
    }
    Request({0x21, 0x94});   // the serial number
    return true;
}

bool APS6_Thread::Cycle() {
    const auto& actuators = APS6Actuators();
    const int on = c_.Commands.Take(&APS6Commands::SwitchOnCommand);
    // Values 1 to 8 switch actuators[on - 1] on. Value 9 (kAPS6ClearFaults) is outside that range,
    // so it only clears the faults.
    if (on >= 1 && on <= int(actuators.size())) Request(actuators[size_t(on - 1)].On);
    if (on == kAPS6ClearFaults) {
        // The grids are emptied before 14 00 is sent, so old rows are gone before the next fault
        // answer arrives.
        ClearFaultGrids();
        Request({0x14, 0x00});
    }
    const int off = c_.Commands.Take(&APS6Commands::SwitchOffCommand);
    // The switch-off command is taken separately, so an on and an off command can both run in one
    // cycle.
    if (off >= 1 && off <= int(actuators.size())) Request(actuators[size_t(off - 1)].Off);

    const auto& states = APS6States();
    // StateItem is atomic because the window sets it while the thread reads it. A value of -1, or
    // any index past the table, skips the state request; item 0 sends 30 66 01.
    const int item = c_.StateItem.load();
    if (item >= 0 && item < int(states.size())) Request({0x30, states[size_t(item)].Lid, 0x01});
    Request({0x18, 0x00});   // the fault status
    Request({0x21, 0x23});   // the status flags
    return true;
}

}  // namespace karvel
