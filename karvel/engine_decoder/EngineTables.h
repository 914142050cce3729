// The engine window's configuration and value tables, kept apart from the
// window so that the decoders fill them without any widget. The window (TECU)
// owns one instance, EngineTables(); the decoder thread writes the value
// tables under ValuesLock and the user-interface thread reads copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace karvel {

constexpr int kParamSlots = 300;
constexpr int kPresetSets = 9;
constexpr int kMisfireSlots = 50;
constexpr int kKnockSlots = 20;
constexpr int kAdcSlots = 30;
constexpr int kActuatorSlots = 30;
constexpr int kChartSlots = 8;

struct TEngineTables {
    // ---- configuration, written by choiceRUN on the UI thread ------------
    const char* ParamNames[kParamSlots] = {};     // UTF-8 constants, not owned
    // Nine preset sets followed by the user's chart set (set number 9).
    // Entry [0] is the count n, [1..n] parameter slots in display order.
    int32_t ChartSets[kPresetSets + 1][kParamSlots] = {};
    int32_t (&ParamSets)[kPresetSets + 1][kParamSlots] = ChartSets;
    int32_t* UserGraphSet = ChartSets[kPresetSets];
    int32_t UserListSet[kParamSlots] = {};
    // [0] low, [1] high end of the scale, [2] grid step, [3] decimals,
    // [4] trace style (exactly 1.0: stepped).
    double ParamScales[kParamSlots][5] = {};
    uint8_t ActuatorLids[kActuatorSlots] = {};

    // ---- values, written by the decoder under ValuesLock -------------------
    mutable std::mutex ValuesLock;
    std::string ParamValues[kParamSlots];
    int32_t ToleranceFlags[kParamSlots] = {};
    std::string MisfireValues[kMisfireSlots];
    std::string KnockValues[kKnockSlots];
    std::string AdcValues[kAdcSlots];

    // ---- shared with the exchange thread ------------------------------------
    std::atomic<int32_t> ListActuatorValue{0}, GraphActuatorValue{0};
    std::atomic<int32_t> ShownTab{0};          // tab index of PageControl2
    std::atomic<double> GraphStep{0};

    // All value texts back to "---", flags cleared.
    void ResetValues();
};

TEngineTables& EngineTables();

}  // namespace karvel
