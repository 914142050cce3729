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

// The first list of a command that was not written whole: its path and the system's error
// number (a fifo nobody reads, a terminal that takes nothing, a full disk).
struct ListFailure {
    std::string path;
    int err = 0;
};

// Writes "shlist.lst" into dir. False when the file cannot be created or not all of it was
// written (*failure, when given, says which and why).
bool WriteShList(const std::string& dir, const Catalogue& cat, ListFailure* failure = nullptr);
// Writes "shadapt.lst" and the three model lists into dir. False when one cannot be created
// (the command stops there) or not all of one was written.
bool WriteAdapterLists(const std::string& dir, const Catalogue& cat, const TypeTable& types,
                       const AdapterTable& adapters, ListFailure* failure = nullptr);

}  // namespace brenn
