// The engine answer decoder's dispatch: which decoding block runs for an
// answer, by the shown tab, the service id, the local identifier and the
// controller type, and which user-interface step follows it; and the link
// flags that every answer may set.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/shell/Comportfunc.h"
#include "platform/text/cp1251.h"

namespace karvel {
namespace {

enum class Step { None, Refresh, Adc, Misfire, MisfireKnock, Knock };

using Block = void (*)(const Payload&, int ecuType, int tab, TEngineTables&, EngineView&);
// Whether a controller group has rows for the answer 61 lid.
using Reads = bool (*)(const EngineGroupConfig&, uint8_t lid);

struct Route {
    uint8_t Sid;
    int Lid;                           // -1: any identifier
    std::initializer_list<int> Tabs;
    Reads ByGroup;                     // the types whose group reads the answer; nullptr: every engine type
    Block Decode;                      // nullptr: no block, only the step
    Step Then;
    bool ThenForAnyType;               // the step follows whenever SID, LID and tab match
};

bool In(std::initializer_list<int> set, int v) {
    return std::find(set.begin(), set.end(), v) != set.end();
}

bool ParamsRead(const EngineGroupConfig& g, uint8_t lid) {
    return std::any_of(g.Params.begin(), g.Params.end(), [lid](const EngineParamDef& d) { return d.Lid == lid; });
}

bool RecordsRead(const EngineGroupConfig& g, uint8_t lid, std::initializer_list<ValueTable> tables) {
    return std::any_of(g.Records.begin(), g.Records.end(), [&](const ValueRecord& r) {
        return r.Lid == lid && std::find(tables.begin(), tables.end(), r.Target) != tables.end();
    });
}
bool AdcRead(const EngineGroupConfig& g, uint8_t lid) { return RecordsRead(g, lid, {ValueTable::Adc}); }
bool MisfireKnockRead(const EngineGroupConfig& g, uint8_t lid) {
    return RecordsRead(g, lid, {ValueTable::Misfire, ValueTable::Knock});
}

// The parameters of a controller group's answer 61 xx from its rows, then
// its tolerance marks.
void GroupParams(const Payload& p, int type, int, TEngineTables& t, EngineView&) {
    const EngineGroupConfig* g = EngineGroupFor(type);
    if (!g) return;
    std::lock_guard<std::mutex> lock(t.ValuesLock);
    DecodeGroupParams(*g, p[1], p, t.ParamValues);
    MarkGroupTolerance(*g, p[1], p, t.ParamValues, t.ToleranceFlags);
}

void AdcCodes(const Payload& p, int type, int, TEngineTables& t, EngineView&) {
    const EngineGroupConfig* g = EngineGroupFor(type);
    if (!g) return;
    std::lock_guard<std::mutex> lock(t.ValuesLock);
    DecodeGroupRecords(*g, ValueTable::Adc, p[1], p, t.AdcValues, kAdcSlots);
}

// The misfire and knock data of a controller group's answer 61 xx.
void MisfireKnock(const Payload& p, int type, int, TEngineTables& t, EngineView&) {
    const EngineGroupConfig* g = EngineGroupFor(type);
    if (!g) return;
    std::lock_guard<std::mutex> lock(t.ValuesLock);
    DecodeGroupRecords(*g, ValueTable::Misfire, p[1], p, t.MisfireValues, kMisfireSlots);
    DecodeGroupRecords(*g, ValueTable::Knock, p[1], p, t.KnockValues, kKnockSlots);
}

void ActuatorAnswer(const Payload& p, int, int tab, TEngineTables& t, EngineView& view) {
    const ActuatorState s = DecodeActuatorAnswer(p);
    if (s.HasValue) (tab == kTabList ? t.ListActuatorValue : t.GraphActuatorValue) = s.Value;
    if (s.HasLabel) view.ShowActuatorState(tab, s.Label);
}

void FaultCodes(const Payload& p, int type, int, TEngineTables&, EngineView& view) {
    view.ShowFaultRows(DecodeFaultAnswer(p, type));
}

void Identification(const Payload& p, int type, int, TEngineTables&, EngineView& view) {
    view.ShowPassportCells(kGridEcuPassport, DecodeEcuIdentification(p, type));
}

void VehicleData(const Payload& p, int, int, TEngineTables&, EngineView& view) {
    view.ShowPassportCells(kGridCarPassport, DecodeVehicleData(p));
}

void EquipmentBits(const Payload& p, int type, int, TEngineTables&, EngineView& view) {
    view.ShowPassportCells(kGridEquipment, DecodeEquipmentBits(p, type));
}

constexpr int kAnyLid = -1;

// In the order in which the rows are tried; more than one may run for one
// answer. Every block reads the rows of the type's group for the answer's
// identifier; a group block runs for the types whose group has rows for it.
const Route kRoutes[] = {
    {0x61, 0x01, {0, 1, 4}, ParamsRead, GroupParams, Step::Refresh, false},
    {0x61, 0x07, {0, 1, 4}, ParamsRead, GroupParams, Step::Refresh, false},
    {0x61, 0x08, {0, 1, 4}, ParamsRead, GroupParams, Step::Refresh, true},
    {0x61, 0xE0, {0, 1, 4}, ParamsRead, GroupParams, Step::Refresh, true},
    {0x61, 0x01, {0, 1, 4}, AdcRead, AdcCodes, Step::Adc, true},
    {0x61, 0xE2, {0, 1, 4}, AdcRead, AdcCodes, Step::Adc, true},
    {0x61, 0x03, {0, 1, 4}, AdcRead, AdcCodes, Step::Adc, true},
    {0x61, 0x01, {0, 1, 4}, MisfireKnockRead, MisfireKnock, Step::MisfireKnock, false},
    {0x61, 0x02, {0, 1, 4}, MisfireKnockRead, MisfireKnock, Step::Misfire, true},
    {0x61, 0x04, {0, 1, 4}, MisfireKnockRead, MisfireKnock, Step::Misfire, true},
    {0x61, 0x07, {0, 1, 4}, MisfireKnockRead, MisfireKnock, Step::Knock, true},
    {0x70, kAnyLid, {0, 1}, nullptr, ActuatorAnswer, Step::None, false},
    {0x58, kAnyLid, {2}, nullptr, FaultCodes, Step::None, false},
    {0x5A, 0x80, {3}, nullptr, Identification, Step::None, false},
    {0x61, 0xA1, {3}, nullptr, VehicleData, Step::None, false},
    {0x61, 0xA2, {3}, nullptr, VehicleData, Step::None, false},
    {0x61, 0xA3, {3}, nullptr, VehicleData, Step::None, false},
    {0x61, 0x01, {3}, nullptr, EquipmentBits, Step::None, false},
};

void RunStep(Step s, EngineView& view) {
    switch (s) {
    case Step::None: break;
    case Step::Refresh: view.RefreshView(); break;
    case Step::Adc: view.ShowAdcValues(); break;
    case Step::Misfire: view.ShowMisfireValues(); break;
    case Step::Knock: view.ShowKnockValues(); break;
    case Step::MisfireKnock:
        view.ShowMisfireValues();
        view.ShowKnockValues();
        break;
    }
}

bool IsEngineType(int t) { return (t >= 1 && t <= 14) || (t >= 29 && t <= 33); }

}  // namespace

void DispatchEngineAnswer(const uint8_t* payload, int length, int ecuType, int shownTab,
                          TEngineTables& tables, EngineView& view) {
    const Payload p(payload, length);
    if (p.Length() == 0) return;
    for (const Route& r : kRoutes) {
        if (p[0] != r.Sid || (r.Lid != kAnyLid && p[1] != r.Lid) || !In(r.Tabs, shownTab)) continue;
        const EngineGroupConfig* g = r.ByGroup ? EngineGroupFor(ecuType) : nullptr;
        const bool typeMatches = IsEngineType(ecuType) && (!r.ByGroup || (g && r.ByGroup(*g, p[1])));
        if (typeMatches && r.Decode) r.Decode(p, ecuType, shownTab, tables, view);
        if (typeMatches || r.ThenForAnyType) RunStep(r.Then, view);
    }
}

void ApplyEngineLinkFlags(const uint8_t* payload, int length) {
    ApplyEngineLinkFlags(payload, length, COMPort);
}

void ApplyEngineLinkFlags(const uint8_t* payload, int length, TCOMPortFunc& port) {
    const Payload p(payload, length);
    if (p.Length() == 0) return;
    switch (p[0]) {
    case 0x7F:
        if (p[1] == 0x27) port.SecurityState = 0;
        if (p[1] == 0x83) port.TimingState = 0;
        break;
    case 0x67:
        if (p[1] == 0x01) {
            const uint8_t seed[4] = {p[2], p[3], p[4], p[5]};
            int32_t rounds = -1;
            const uint32_t key = ComputeSecurityKey(seed, port.SecurityRounds.load(),
                                                    EngineSecurity(), &rounds);
            port.SecurityRounds = rounds;
            port.SecurityKey = int32_t(key);
        } else if (p[1] == 0x02) {
            port.SecurityState = 1;
        }
        break;
    case 0xC3:
        if (p[1] == 0x03) port.TimingState = 1;
        break;
    default: break;
    }
}

bool AnswerHasLogText(const uint8_t* payload, int length) {
    const Payload p(payload, length);
    if (p.Length() == 0) return false;
    return p[0] == 0x5A || (p[0] == 0x61 && (p[1] == 0xA1 || p[1] == 0xA2 || p[1] == 0xA3));
}

std::string AnswerLogText(const uint8_t* payload, int length) {
    if (!AnswerHasLogText(payload, length)) return {};
    const Payload p(payload, length);
    if (p.Length() <= 2) return {};
    const char* from = reinterpret_cast<const char*>(payload) + 2;
    return std::string(from, strnlen(from, size_t(p.Length() - 2)));
}

}  // namespace karvel
