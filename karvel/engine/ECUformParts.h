// What the engine window's source files share: text conversion and the size
// of the user's list set.
#pragma once

#include <QString>
#include <string>

#include "karvel/engine_decoder/EngineTables.h"

namespace karvel::ecuform {

inline QString U(const char* s) {
    return QString::fromUtf8(s ? s : "");
}
inline QString U(const std::string& s) {
    return QString::fromStdString(s);
}

// The user's list set holds every slot but its count's.
constexpr int kUserListMax = kParamSlots - 1;

}  // namespace karvel::ecuform
