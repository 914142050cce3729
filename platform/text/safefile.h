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

// Writes `bytes` into a temporary file of this call's own, created beside the file and
// never through a link that lies there, and renames it over the file only when all of it
// is written and flushed. When `path` is a symbolic link, the link stays and the file it
// names gets the new contents. An existing file keeps its permission bits; a new one gets
// those that the process's file-mode mask allows. On any failure the temporary file is
// removed and whatever stood at `path` stays exactly as it was.
FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes);

// A write past the process's file-size limit then fails as a full disk does (the save
// reports CannotWrite) instead of ending the program with SIGXFSZ. Called once at start.
void IgnoreFileSizeSignal();

}  // namespace plat
