#pragma once
// Replacing a settings file without ever leaving it empty or half written.

#include <string>
#include <string_view>

namespace plat {

enum class FileSaveStatus {
    Ok,
    CannotCreate,   // the new file could not be created beside the old one
    CannotWrite,    // writing, flushing or renaming failed; the old file is kept
};

// Writes `bytes` into a new file beside `path` ("<path>.new") and renames it over `path` only
// when all of it is written and flushed. On any failure the new file is removed and whatever
// stood at `path` stays exactly as it was.
FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace plat
