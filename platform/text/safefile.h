#pragma once
// Replacing a file the user keeps without ever leaving it empty or half written.

#include <string>
#include <string_view>

namespace plat {

enum class FileSaveStatus {
    Ok,
    CannotCreate,   // the new file could not be created beside the old one (or links never end)
    CannotWrite,    // writing, flushing or renaming failed, or no regular file is there; the old file is kept
};

// Writes `bytes` into a temporary file of this call's own, created beside the file and
// never through a link that lies there, and renames it over the file only when all of it
// is written and flushed. When `path` is a symbolic link, the link stays and the file it
// names gets the new contents. An existing file keeps its owner and permission bits (the
// new contents are never readable by anyone the old bits kept out); a new one gets those
// that the process's file-mode mask allows. Only a regular file is ever replaced: a
// character device (a settings file linked to the null device) takes the bytes written
// into it; any other kind of file, and links that never end, fail. On any failure the
// temporary file is removed and whatever stood at `path` stays exactly as it was.
// *error (when given) gets the system's error number of a failure, 0 on success: ELOOP
// for links that never end, EISDIR for a folder, ENXIO for another file that is no
// regular file (a fifo, a socket, a block device).
FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes, int* error = nullptr);

// A write past the process's file-size limit then fails as a full disk does (the save
// reports CannotWrite) instead of ending the program with SIGXFSZ. Called once at start.
void IgnoreFileSizeSignal();

}  // namespace plat
