// The registry of the controller groups, the slot-table builders their
// tables are written with, and the decoding of a group's answers through its
// rows.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "karvel/engine_decoder/EngineGroups.h"

namespace karvel {
namespace groups {

// By default the row is bound to answer 61 01, and Lid() can rebind it. Chartable follows
// scale.Has. All five scale values are copied: low, high, step, decimals and the stepped mark set
// by Stepped.
SlotRow P(int slot, const char* item, const char* name, Source src, Calc math, TextForm text, ScaleRow scale) {
    SlotRow r{slot, {}};
    r.Def.ListItem = item;
    r.Def.Name = name;
    r.Def.Chartable = scale.Has;
    std::copy(std::begin(scale.V), std::end(scale.V), r.Def.Scale);
    r.Def.Lid = 0x01;
    r.Def.Value = {src, math, text};
    return r;
}

// A Lid of 0 means DecodeGroupParams never writes this slot. The null item also means Finish never
// accepts it as a chart slot.
SlotRow ScaleOnly(int slot, ScaleRow scale) {
    SlotRow r = P(slot, nullptr, nullptr, NoBytes(), Do(), Const(""), scale);
    r.Def.Lid = 0;
    return r;
}

// Only the answer identifier changes. For example, Lid(0x07, P(...)) makes the slot decode from
// answer 61 07.
SlotRow Lid(uint8_t lid, SlotRow row) {
    row.Def.Lid = lid;
    return row;
}

// out grows to the highest slot + 1, and a repeated slot keeps the row from the later part.
// Example: parts with slots {0, 2} then {2} give three entries with slot 2 from the second part.
// If slot 1 were absent, this throws "slot 1 has no row".
std::vector<EngineParamDef> SlotTable(std::initializer_list<std::vector<SlotRow>> parts) {
    std::vector<EngineParamDef> out;
    std::vector<bool> placed;
    for (const auto& part : parts) {
        for (const SlotRow& r : part) {
            if (r.Slot < 0 || r.Slot >= kParamSlots) throw std::logic_error("slot out of range");
            if (size_t(r.Slot) >= out.size()) {
                out.resize(size_t(r.Slot) + 1);
                placed.resize(size_t(r.Slot) + 1, false);
            }
            out[size_t(r.Slot)] = r.Def;
            placed[size_t(r.Slot)] = true;
        }
    }
    for (size_t i = 0; i < placed.size(); ++i)
        if (!placed[i]) throw std::logic_error("slot " + std::to_string(i) + " has no row");
    return out;
}

// Returns an empty vector when last < first.
std::vector<int> SlotRange(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

// Removes every listed slot and keeps the others in order; listing a slot that is not present does
// nothing.
std::vector<int> Without(std::vector<int> slots, std::initializer_list<int> drop) {
    std::erase_if(slots, [&](int s) { return std::find(drop.begin(), drop.end(), s) != drop.end(); });
    return slots;
}

// The registry runs this once per variant. A bad table therefore throws std::logic_error on the
// first registry access, not while answers are being decoded.
EngineGroupConfig Finish(EngineGroupConfig g) {
    const int n = int(g.Params.size());
    // The items of CheckParamList are item i = slot i: the listed slots come first.
    bool listed = true;
    // listed records whether the previous slot had an item. Items at 0..32 and none at 33 pass,
    // but an item at 34 after that throws.
    for (const EngineParamDef& d : g.Params) {
        if (d.ListItem && !listed) throw std::logic_error("list items are not the first slots");
        listed = d.ListItem != nullptr;
    }
    // Chart slots must rise strictly, stay within the table, and each have both a list item and a
    // scale.
    for (size_t i = 0; i < g.ChartSlots.size(); ++i) {
        const int s = g.ChartSlots[i];
        if (s < 0 || s >= n || (i > 0 && s <= g.ChartSlots[i - 1]))
            throw std::logic_error("chart slots out of order");
        if (!g.Params[size_t(s)].ListItem || !g.Params[size_t(s)].Chartable)
            throw std::logic_error("a chart slot without item or scale");
    }
    if (g.Presets.size() != size_t(kPresetSets)) throw std::logic_error("nine presets");
    for (const auto& set : g.Presets)
        for (int s : set)
            if (s < 0 || s >= n) throw std::logic_error("preset slot out of range");
    return g;
}

}  // namespace groups

const std::vector<EngineGroupConfig>& EngineGroupRegistry() {
    // The table is built on the first call only. If a Finish check throws, the exception leaves
    // this call and the static stays uninitialised, so the next call builds it again.
    static const std::vector<EngineGroupConfig> all = [] {
        using Make = std::vector<EngineGroupConfig> (*)();
        const std::pair<EngineFamily, Make> families[] = {
            {EngineFamily::GroupOne, groups::GroupOneVariants}, {EngineFamily::MP70, groups::MP70Variants},
            {EngineFamily::M797, groups::M797Variants},         {EngineFamily::ME17, groups::ME17Variants},
            {EngineFamily::ME17G, groups::ME17GVariants},       {EngineFamily::M103, groups::M103Variants},
            {EngineFamily::M11, groups::M11Variants},
        };
        std::vector<EngineGroupConfig> v;
        // This order is the lookup order of EngineGroupFor.
        for (const auto& [family, make] : families) {
            for (EngineGroupConfig& g : make()) {
                g.Family = family;
                v.push_back(groups::Finish(std::move(g)));
            }
        }
        return v;
    }();
    return all;
}

// The first variant whose Types contains the type wins. The pointer refers into the static
// registry, and the result is null for any type not listed.
const EngineGroupConfig* EngineGroupFor(int ecuType) {
    for (const EngineGroupConfig& g : EngineGroupRegistry())
        if (std::find(g.Types.begin(), g.Types.end(), ecuType) != g.Types.end()) return &g;
    return nullptr;
}

EngineFamily EngineFamilyOf(int ecuType) {
    const EngineGroupConfig* g = EngineGroupFor(ecuType);
    return g ? g->Family : EngineFamily::None;
}

// A slot is written only if its Lid is nonzero and equals the answer's; other strings in values
// are left as they were.
void DecodeGroupParams(const EngineGroupConfig& g, uint8_t lid, const Payload& p, std::string* values) {
    const int n = std::min(int(g.Params.size()), kParamSlots);
    for (int i = 0; i < n; ++i) {
        const EngineParamDef& d = g.Params[size_t(i)];
        if (d.Lid != 0 && d.Lid == lid) values[i] = EvaluateRow(d.Value, p);
    }
}

// Every matching record applies in turn, starting at its First slot, so a later record overwrites
// an earlier one on shared slots. Slots outside 0..outCount - 1 are skipped.
void DecodeGroupRecords(const EngineGroupConfig& g, ValueTable target, uint8_t lid, const Payload& p,
                        std::string* out, int outCount) {
    for (const ValueRecord& r : g.Records) {
        if (r.Target != target || r.Lid != lid) continue;
        for (size_t i = 0; i < r.Rows.size(); ++i) {
            const int slot = r.First + int(i);
            if (slot >= 0 && slot < outCount) out[slot] = EvaluateRow(r.Rows[i], p);
        }
    }
}

// Tolerance marks are applied only for the answer identifier stored in the group's tolerance.
void MarkGroupTolerance(const EngineGroupConfig& g, uint8_t lid, const Payload& p, const std::string* values,
                        int32_t* flags) {
    if (g.Tolerance.Lid == lid) ApplyTolerance(g.Tolerance, p, values, kParamSlots, flags);
}

// Slots whose Name is null keep their earlier names, and slots that are not chartable keep their
// earlier scales. Each preset row stores its count in entry 0 and the slots after it, capped at 99
// so it fits 100 ints. Example: {18, 2, 3, 4, 14, 5, 0} becomes 7, 18, 2, 3, 4, 14, 5, 0, then
// zeros.
void ApplyEngineGroup(const EngineGroupConfig& g, TEngineTables& t) {
    const int n = int(g.Params.size()) < kParamSlots ? int(g.Params.size()) : kParamSlots;
    for (int i = 0; i < n; ++i) {
        const EngineParamDef& d = g.Params[size_t(i)];
        if (d.Name) t.ParamNames[i] = d.Name;
        if (d.Chartable)
            for (int k = 0; k < 5; ++k) t.ParamScales[i][k] = d.Scale[k];
    }
    for (int s = 0; s < kPresetSets; ++s) {
        for (int i = 0; i < 100; ++i) t.ParamSets[s][i] = 0;
        if (size_t(s) < g.Presets.size()) {
            const auto& set = g.Presets[size_t(s)];
            const int count = int(set.size()) < 99 ? int(set.size()) : 99;
            t.ParamSets[s][0] = count;
            for (int i = 0; i < count; ++i) t.ParamSets[s][i + 1] = set[size_t(i)];
        }
    }
    for (int i = 0; i < 100; ++i) {
        t.UserGraphSet[i] = 0;
        t.UserListSet[i] = 0;
    }
    for (int i = 0; i < kActuatorSlots; ++i)
        t.ActuatorLids[i] = size_t(i) < g.Actuators.size() ? g.Actuators[size_t(i)].Lid : 0;
    // The decoding blocks write these value tables under ValuesLock, so they are reset to "---"
    // under the same lock.
    std::lock_guard<std::mutex> lock(t.ValuesLock);
    for (auto& f : t.ToleranceFlags) f = 0;
    for (auto& v : t.AdcValues) v = "---";
    for (auto& v : t.MisfireValues) v = "---";
    for (auto& v : t.KnockValues) v = "---";
}

// If KnockGridFromMisfire is zero or more, both grids read MisfireValues. Example: a split of 4
// gives the misfire grid entries 0..3 and the knock grid the entries from 4 onward. With a null
// group or a split of -1, the misfire grid reads all of MisfireValues and the knock grid reads
// KnockValues. At most rows texts are returned.
std::vector<std::string> ExtraGridTexts(const EngineGroupConfig* g, ExtraGrid grid, const TEngineTables& t,
                                        int rows) {
    const int split = g ? g->KnockGridFromMisfire : -1;
    const std::string* from = t.MisfireValues;
    int first = 0, count = kMisfireSlots;
    if (grid == ExtraGrid::Misfire && split >= 0) {
        count = std::min(split, kMisfireSlots);
    } else if (grid == ExtraGrid::Knock) {
        if (split >= 0) {
            first = std::min(split, kMisfireSlots);
            count = kMisfireSlots - first;
        } else {
            from = t.KnockValues;
            count = kKnockSlots;
        }
    }
    std::vector<std::string> out;
    for (int r = 0; r < rows && r < count; ++r) out.push_back(from[first + r]);
    return out;
}

}  // namespace karvel
