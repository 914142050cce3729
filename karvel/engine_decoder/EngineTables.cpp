#include "karvel/engine_decoder/EngineTables.h"

namespace karvel {

void TEngineTables::ResetValues() {
    std::lock_guard<std::mutex> g(ValuesLock);
    for (auto& v : ParamValues) v = "---";
    for (auto& f : ToleranceFlags) f = 0;
    for (auto& v : MisfireValues) v = "---";
    for (auto& v : KnockValues) v = "---";
    for (auto& v : AdcValues) v = "---";
}

TEngineTables& EngineTables() {
    static TEngineTables tables;
    return tables;
}

}  // namespace karvel
