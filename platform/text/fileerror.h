// Why a file operation failed, in words of the user's language.
#pragma once

#include <string>

namespace plat {

// The reason for the system's error number `err` of a failed read (writing
// false) or write of a file, in Russian or English.
std::string FileErrorText(int err, bool writing, bool english = false);

}  // namespace plat
