/*
 * Holds the fixed table of engine-controller types, built once and looked up by code. TypeTable
 * lists each type's constants in field order, then fills ValueItems from the type's group config.
 * EngineTypes caches the result in a function-local static, and EngineTypeFor searches it.
 */
#include "karvel/engine/EngineTypes.h"

#include "karvel/engine_decoder/EngineView.h"

namespace karvel {

namespace {

std::vector<EngineTypeInfo> TypeTable() {
    // Nineteen entries with codes 1 to 14 and 29 to 33. Types 3 and 4 alone have address 0x11, no
    // extra tab and no car passport. Only types 1, 2, 7, 8, 9, 11 and 12 have titled equipment
    // rows.
    std::vector<EngineTypeInfo> types = {
        {1, "M154R83", " Диагностика ЭБУ Bosch M154 R83", "INI/m154r83.ini", 0x10, false, true, 12},
        {2, "M154E2", " Диагностика ЭБУ Bosch M154 E2", "INI/m154e2.ini", 0x10, false, true, 15},
        {3, "MP70E2", " Диагностика ЭБУ Bosch MP7.0 EURO2", "INI/mp70e2.ini", 0x11, false, false, 0},
        {4, "MP70E3", " Диагностика ЭБУ Bosch MP7.0 EURO3", "INI/mp70e3.ini", 0x11, false, false, 0},
        {5, "M797E2", " Диагностика ЭБУ Bosch M7.9.7 E2", "INI/m797e2.ini", 0x10, false, true, 0},
        {6, "M797E3", " Диагностика ЭБУ Bosch M7.9.7 E3(E4)", "INI/m797e3.ini", 0x10, false, true, 0},
        {7, "J51R83", " Диагностика ЭБУ Январь 5.1 R83", "INI/j51r83.ini", 0x10, false, true, 12},
        {8, "J51E2", " Диагностика ЭБУ Январь 5.1 E2", "INI/j51e2.ini", 0x10, false, true, 15},
        {9, "J72E2", " Диагностика ЭБУ Январь 7.2 E2", "INI/j72e2.ini", 0x10, false, true, 15},
        {10, "ME1797", " Диагностика ЭБУ Bosch ME17.9.7", "INI/me1797.ini", 0x10, true, true, 0},
        {11, "VS51R83", " Диагностика ЭБУ Ителма VS5.1 R83", "INI/ivs51r83.ini", 0x10, false, true, 12},
        {12, "VS51E2", " Диагностика ЭБУ Ителма VS5.1 E2", "INI/ivs51e2.ini", 0x10, false, true, 15},
        {13, "M73E3", " Диагностика ЭБУ Ителма/Автел M73 E3", "INI/m73e3.ini", 0x10, false, true, 0},
        {14, "M74", " Диагностика ЭБУ M74 (Ителма)", "INI/m74.ini", 0x10, true, true, 0},
        {29, "M103", " Диагностика ЭБУ Bosch Mikas 10.3", "INI/m103.ini", 0x10, false, true, 0},
        {30, "M11E2", " Диагностика ЭБУ Микас 11Е2, VS8", "INI/m11e2.ini", 0x10, true, true, 0},
        {31, "M11MT", " Диагностика ЭБУ Микас 11MT (EURO3, мех. дроссель)", "INI/m11mt.ini", 0x10, true, true, 0},
        {32, "M11ET", " Диагностика ЭБУ Микас 11ET (EURO3, электр. дроссель)", "INI/m11et.ini", 0x10, true, true, 0},
        {33, "ME1797G", " Диагностика ЭБУ Bosch ME17.9.7 GAZ/UAZ", "INI/me1797g.ini", 0x10, true, true, 0},
    };
    // The items that take a value are those of the type's actuator rows.
    for (EngineTypeInfo& t : types) {
        // A type without a group config keeps an empty ValueItems; otherwise each actuator row
        // with TakesValue adds its index, so rows 2 and 5 give {2, 5}.
        const EngineGroupConfig* g = EngineGroupFor(t.Code);
        if (!g) continue;
        for (size_t i = 0; i < g->Actuators.size(); ++i)
            if (g->Actuators[i].TakesValue) t.ValueItems.push_back(int(i));
    }
    return types;
}

}  // namespace

const std::vector<EngineTypeInfo>& EngineTypes() {
    // Built on the first call only; the vector never changes afterwards, so references to it and
    // the pointers EngineTypeFor returns stay valid to the end of the program.
    static const std::vector<EngineTypeInfo> types = TypeTable();
    return types;
}

const EngineTypeInfo* EngineTypeFor(int code) {
    // A linear search over the nineteen entries; a code between the ranges, such as 15, gives
    // nullptr.
    for (const EngineTypeInfo& t : EngineTypes())
        if (t.Code == code) return &t;
    return nullptr;
}

}  // namespace karvel
