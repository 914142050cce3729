// Requests of the command buttons and track bars of the tab "Управление",
// the hex request field of the tab "Команды", and the track bars' labels.
#pragma once

#include <string>
#include <vector>

#include "vexlor/Decoders.h"

namespace vexlor {

// "Вернуть": 30 xx 00 for the thirteen controlled outputs, in order.
std::vector<Bytes> ReturnControlRequests();
// Injector n (1 to 4) on: 30 0n 06 01; all injectors off: 30 0n 06 00.
Bytes InjectorOnRequest(int n);
std::vector<Bytes> InjectorsOffRequests();
// Ignition coils: 1-4 (30 05 06 01), 2-3 (30 06 06 01), all off.
Bytes CoilOnRequest(int pair);   // 1: cylinders 1-4, 2: cylinders 2-3
std::vector<Bytes> CoilsOffRequests();
// Toggles: fuel pump 09, fan 0A, air conditioner 0B, check lamp 0C.
Bytes ToggleRequest(uint8_t output, bool down);

// Track bars: CO correction (30 61 08 p), idle regulator (30 41 07 p), idle
// speed (30 42 07 p); p is the position as a two's-complement byte.
Bytes CoTrackRequest(int position);
Bytes IdlePositionTrackRequest(int position);
Bytes IdleSpeedTrackRequest(int position);

// Labels of the track bars.
std::string CoLabelText(int position);          // "+0.01953125 (5)"
std::string IdlePositionLabelText(int position);   // "40 шаг."
std::string IdleSpeedLabelText(int position);      // "850 об\мин"

// The hex request field: at most 59 characters, hex digits only (upper or
// lower case). HexFieldAccepts tells whether a whole text may stand in the field.
constexpr int kHexFieldMax = 59;
bool HexFieldAccepts(const std::string& text);

enum class HexRequestResult { Empty, OddLength, BadCharacters, Ok };
HexRequestResult ParseHexRequest(const std::string& text, Bytes* request);
// Value of a digit string in a base (16 here); "00" gives 0.
uint8_t HexToInt(const std::string& digits, int base);

extern const char* const kOddLengthMessage;
extern const char* const kBadHexMessage;

}  // namespace vexlor
