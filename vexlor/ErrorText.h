// Why a file operation failed, in words of the program's language.
#pragma once

#include <string>

namespace vexlor {

// The reason for the system's error number `err` of a failed read (writing
// false) or write of a file.
std::string FileErrorText(int err, bool writing);

}  // namespace vexlor
