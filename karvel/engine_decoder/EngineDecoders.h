// The decoding blocks of the engine answer decoder as plain functions: answer
// payload (and type and tab) in, value texts, flags and grid rows out. No
// window, no thread; DispatchEngineAnswer binds them to the tables and steps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "karvel/engine_decoder/EngineView.h"

namespace karvel {

// ---- controller groups ----------------------------------------------------

// Every variant of every built controller group; EngineGroupFor looks the
// type up here.
const std::vector<EngineGroupConfig>& EngineGroupRegistry();
// Writes the slots of g whose value comes from the answer 61 lid; other slots
// are left alone.
void DecodeGroupParams(const EngineGroupConfig& g, uint8_t lid, const Payload& p, std::string* values);
// Writes the slots of one value table (outCount texts) from g's records of
// the answer 61 lid.
void DecodeGroupRecords(const EngineGroupConfig& g, ValueTable target, uint8_t lid, const Payload& p,
                        std::string* out, int outCount);
// After the parameters of the answer 61 lid: the group's tolerance marks.
void MarkGroupTolerance(const EngineGroupConfig& g, uint8_t lid, const Payload& p, const std::string* values,
                        int32_t* flags);

// ---- controller group of the types 1, 2, 7, 8, 9, 11 and 12 ----------------

bool IsGroupOneType(int ecuType);
bool IsGroupOneE2Type(int ecuType);   // 2, 8, 9, 12
// Answer 61 01 on the list, chart and extra tabs: writes the group's slots of
// values (kParamSlots texts); other slots are left alone.
void DecodeGroupOneParams(const Payload& p, int ecuType, std::string* values);
// Answer 61 03: ADC slots 0..5 (type 9: 0..6) of adc (kAdcSlots texts).
void DecodeGroupOneAdc(const Payload& p, int ecuType, std::string* adc);

// ---- actuator state answers (70 xx) -----------------------------------------

struct ActuatorState {
    bool HasLabel = false;
    std::string Label;
    bool HasValue = false;
    int32_t Value = 0;
};
ActuatorState DecodeActuatorAnswer(const Payload& p);

// ---- fault codes (58) --------------------------------------------------------

struct FaultEntry {
    uint8_t Hi, Lo;
    const char* Text;
};
// The fault table of a controller type (A or B); empty for non-engine codes.
const std::vector<FaultEntry>& FaultTableFor(int ecuType);
const std::vector<FaultEntry>& FaultTableA();
const std::vector<FaultEntry>& FaultTableB();
// Shown code and message of one trouble code for a type.
GridRow FaultRow(int ecuType, uint8_t hi, uint8_t lo);
// The rows of the fault grid for an answer 58; an empty answer gives the one
// row {"Ошибок нет", ""}.
std::vector<GridRow> DecodeFaultAnswer(const Payload& p, int ecuType);

// ---- identification and configuration ---------------------------------------

// 5A 80: rows 0..7 of StringGrid4.
std::vector<GridCell> DecodeEcuIdentification(const Payload& p, int ecuType);
// 61 A1 / A2 / A3: row 0, 1 or 2 of StringGrid5 (empty for other answers).
std::vector<GridCell> DecodeVehicleData(const Payload& p);
// 61 01 on the passport tab: rows 0..11 of StringGrid9, 12..14 for 2, 8, 9, 12.
std::vector<GridCell> DecodeEquipmentBits(const Payload& p, int ecuType);
// A text field of a device answer: at most `size` bytes from `from`, ending at
// the first zero byte, decoded as CP1251 with control characters escaped.
std::string DeviceField(const Payload& p, int from, int size);

}  // namespace karvel
