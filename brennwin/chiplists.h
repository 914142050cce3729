// Supported-chip lists: "shlist.lst" (chips by maker) and "shadapt.lst" with the lists per
// programmer model ("Brenn02.lst", "Brenn32.lst", "Brennpro+.lst").
#pragma once

#include <array>
#include <string>

#include "brennwin/adapters.h"
#include "brennwin/catalogue.h"

namespace brenn {

// Support marks "+"/" " for the models 02, Pro+ and 32 of one type.
// Returns false for a ModelSupport of 5 and above (the caller keeps the marks before).
bool SupportMarks(const ChipType& t, std::array<std::string, 3>& marks);

// Writes "shlist.lst" into dir. False when the file cannot be created.
bool WriteShList(const std::string& dir, const Catalogue& cat);
// Writes "shadapt.lst" and the three model lists into dir. False when one cannot be created.
bool WriteAdapterLists(const std::string& dir, const Catalogue& cat, const TypeTable& types,
                       const AdapterTable& adapters);

}  // namespace brenn
