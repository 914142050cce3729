// The trouble-code texts: 619 rows "P" + four digits + blank + description,
// sorted by code. 342 descriptions are Russian (every code up to P0362 and
// most of the maker's own P1 codes), 277 English (the generic codes from
// P0370 on and the P1 codes taken over from other makes' controllers).
#pragma once

#include <string>

namespace vexlor {

constexpr int kDtcCount = 619;
extern const char* const DtcTable[kDtcCount];

// Description of the row whose four code characters equal code4 ("0102"),
// nullptr when no row has them.
const char* DtcDescription(const std::string& code4);

}  // namespace vexlor
