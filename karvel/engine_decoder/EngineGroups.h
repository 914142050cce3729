// What the controller-group tables are written with: one row per slot with
// its list item, name, bytes, arithmetic, text and chart scale; and the makers
// of each group's variants, which the registry collects.
#pragma once

#include <initializer_list>
#include <vector>

#include "karvel/engine_decoder/EngineDecoders.h"

namespace karvel::groups {

struct ScaleRow {
    bool Has = false;
    double V[5] = {};
};
constexpr ScaleRow Sc(double lo, double hi, double step, double decimals) {
    return {true, {lo, hi, step, decimals, 0}};
}
constexpr ScaleRow Stepped(ScaleRow s) {
    s.V[4] = 1;
    return s;
}
constexpr ScaleRow FlagScale() { return Stepped(Sc(-0.1, 1.1, 1, 0)); }
constexpr ScaleRow NoScale() { return {}; }

struct SlotRow {
    int Slot;
    EngineParamDef Def;
};

// A slot decoded from the answer 61 01 (Lid sets another answer).
SlotRow P(int slot, const char* item, const char* name, Source src, Calc math, TextForm text, ScaleRow scale);
// A slot that only gets a chart scale: no item, no name, no value.
SlotRow ScaleOnly(int slot, ScaleRow scale);
SlotRow Lid(uint8_t lid, SlotRow row);

// The slot table: each row placed at its slot, a later row replacing an
// earlier one of the same slot (a type's rows over the rows it shares).
// Throws std::logic_error when a slot below the highest one has no row.
std::vector<EngineParamDef> SlotTable(std::initializer_list<std::vector<SlotRow>> parts);

// first .. last, both included.
std::vector<int> SlotRange(int first, int last);
std::vector<int> Without(std::vector<int> slots, std::initializer_list<int> drop);

// A value row of a record (ADC, misfire, knock).
constexpr ValueRow V(Source src, Calc math, TextForm text) { return {src, math, text}; }

// Checks the tables of a variant.
EngineGroupConfig Finish(EngineGroupConfig g);

// The variants of each group.
std::vector<EngineGroupConfig> GroupOneVariants();   // 1, 7, 11 | 2, 8, 12 | 9
std::vector<EngineGroupConfig> MP70Variants();       // 3 | 4
std::vector<EngineGroupConfig> M797Variants();       // 5 | 6, 13
std::vector<EngineGroupConfig> ME17Variants();       // 10, 14
std::vector<EngineGroupConfig> ME17GVariants();      // 33
std::vector<EngineGroupConfig> M103Variants();       // 29
std::vector<EngineGroupConfig> M11Variants();        // 30 | 31 | 32

}  // namespace karvel::groups
