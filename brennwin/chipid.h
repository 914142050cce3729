// Chip identification: the plan of reads by class and algorithm, the reads, and the look-up
// of the identification bytes in the catalogue.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "brennwin/catalogue.h"

namespace brenn {

class BrennCore;
struct ProgrammerState;

struct IdRead {
    int Address = 0;
    std::uint8_t AvrArg = 0;
    bool UseAvrArg = false;
};

// Reads for the current chip (1 to 7).
std::vector<IdRead> IdReadPlan(const ProgrammerState& st);
// "XX " per byte as FindIdInBase builds it for algorithm alg and n reads.
std::string IdText(int algorithm, const std::array<std::uint8_t, 8>& id, int n);
// First catalogue entry whose IDs equal the text, or 0.
int FindIdInBase(const Catalogue& cat, int algorithm, const std::array<std::uint8_t, 8>& id, int n);
// The "read ID" command (button rd_id, menu ReadId).
void ReadIdClick(BrennCore& core);

}  // namespace brenn
