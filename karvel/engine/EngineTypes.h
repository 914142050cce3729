// The per-type values of the nineteen engine-controller types: radio,
// window caption, layout file, K-line address, tabs and grids, and the
// actuator items that take a value instead of on/off.
#pragma once

#include <cstdint>
#include <vector>

namespace karvel {

struct EngineTypeInfo {
    int Code;
    const char* Radio;          // radio button of the chooser
    const char* Caption;        // window caption
    const char* LayoutFile;     // relative to the program folder
    uint8_t Address;            // K-line target
    bool ExtraTab;              // "Доп. параметры" shown
    bool CarPassport;           // StringGrid5 with its heading shown
    int EquipmentRows;          // titled rows of StringGrid9 (0: hidden)
    std::vector<int> ValueItems = {};   // actuator items with +, - and value entry (from the
                                        // actuator rows of the type's group)
};

// The entry of an engine type; nullptr for any other code.
const EngineTypeInfo* EngineTypeFor(int code);
const std::vector<EngineTypeInfo>& EngineTypes();

}  // namespace karvel
