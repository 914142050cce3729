// Answer decoder of the ЭМУР power-steering units (address 0x30 or 0x60).
//
// Three kinds of hardware answer the live-data request 21 01 with records of
// their own; the first live-data answer of a diagnosis tells which one is on
// the line, and its record layout serves the rest of the diagnosis:
//
//   variant 0   32 data bytes              seven strips
//   variant 1   33 data bytes, byte 7 0    five strips
//   variant 2   33 data bytes, byte 7 not 0  six strips
//   variant 3   anything else: live data is not decoded
//
// A live-data answer gives value texts 0 to 14 (5 to 14 read by the strips,
// 13 and 14 the checksums of the passport), the equipment bits and the mode
// bits; the passport answer 5A 80 value texts 15 to 20; the fault list 58 the
// fault grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvel/engine/diagnosis.h"
#include "karvel/engine/pattern/faulttable.h"
#include "karvel/modules/EMURSteering.h"

namespace karvel {

class TEMURForm;

constexpr int kEmurNoVariant = 3;

// The hardware variant that a live-data answer 61 01 shows.
int EmurVariantOf(const TAnswer& a);

// Strips of a variant, top to bottom; the others are hidden. Empty for
// variant 3.
const std::vector<SteeringStrip>& EmurStrips(int variant);

// One decoded live-data answer.
struct EmurLive {
    std::vector<std::string> Texts;   // value texts 0 to 14
    uint8_t Equipment = 0, Status = 0;
};
// Nothing for variant 3.
std::optional<EmurLive> DecodeEmurLive(int variant, const TAnswer& a);

// Value texts 15 to 20 of a passport answer 5A 80.
std::vector<std::string> EmurPassport(const TAnswer& a);
constexpr int kEmurPassportFirst = 15;

// Column 1 of the equipment grid for the equipment bits, rows 0 to 5; no text
// leaves the cell as it is.
std::vector<std::optional<std::string>> EmurEquipment(uint8_t bits);

// The mode indications of the first tab, one for each of bits 0 to 5 of the
// mode bits; an alarm is shown red, the others green.
struct EmurMode {
    const char* Name;
    const char* Caption;
    bool Alarm;
};
extern const EmurMode kEmurModes[6];

extern const FaultTable kEmurFaults;

class EMURAnswerCheck : public TAnswerCheck {
public:
    EMURAnswerCheck(DiagnosisSession& session, TEMURForm* window) : TAnswerCheck(session), w_(window) {}

protected:
    void Decode(const TAnswer& a) override;

private:
    TEMURForm* w_;
    // Set by the first live-data answer of the diagnosis.
    bool firstAnswer_ = true;
    int variant_ = kEmurNoVariant;
};

}  // namespace karvel
