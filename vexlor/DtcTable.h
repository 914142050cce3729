// The trouble-code texts: 619 rows "P" + four digits + blank + description,
// sorted by code.
#pragma once

#include <string>

namespace vexlor {

constexpr int kDtcCount = 619;
extern const char* const DtcTable[kDtcCount];

// Description of the row whose four code characters equal code4 ("0102"),
// nullptr when no row has them.
const char* DtcDescription(const std::string& code4);

}  // namespace vexlor
