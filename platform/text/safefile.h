#pragma once
// Reading and replacing a file the user keeps (settings, layouts): a read never
// waits, a save never leaves the file empty or half written.

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

enum class FileLoadStatus {
    Ok,           // all of it read
    Missing,      // nothing lies at the path (nor at the end of its links)
    TooLarge,     // more than the limit lies there; the first `limit` bytes are read
    NotAFile,     // a folder, a fifo, a socket or a block device: not read
    CannotRead,   // no right to read it, links that never end, an input-output error
};

// Reads the file at `path` (links followed) into *bytes, at most `limit` bytes.
// Only a regular file or a character device is read; what else lies there is
// never read, and no open or read waits for anyone (a fifo without a writer, a
// terminal nobody types into: a device gives what it has at once). *error (when
// given) gets the system's error number, 0 when all was read: ENOENT when
// Missing, EFBIG when TooLarge, EISDIR for a folder and ENXIO for another file
// that is no regular file (as ReplaceFileContents gives them).
FileLoadStatus ReadFileContents(const std::string& path, size_t limit, std::string* bytes, int* error = nullptr);

enum class FileSaveStatus {
    Ok,
    CannotCreate,   // the new file could not be created beside the old one (or links never end)
    CannotWrite,    // writing, flushing or renaming failed, the user may not write the file, or no
                    // regular file is there; an old file is kept as it was, no byte of it written over
    Damaged,        // writing over the old file's own bytes failed part way (an input-output error):
                    // the file may hold some new and some old bytes
};

// The longest a save waits, in all, for a device that takes nothing (a terminal whose
// output is stopped): milliseconds.
constexpr int kDeviceWriteLimitMs = 5000;

// Writes `bytes` into a temporary file of this call's own, created beside the file and
// never through a link that lies there, and renames it over the file only when all of it
// is written and flushed. When `path` is a symbolic link, the link stays and the file it
// names gets the new contents.
//
// The file's own permissions hold as they would for a write into it: a file the user may
// not write is never replaced (CannotWrite, EACCES). Where the folder takes no new file,
// the file is another user's that this user may write (it stays that user's), or its
// access ACL cannot be carried over to a new file, the new contents are written into the
// file itself. No old byte is written over before the room for all of the new contents is
// held: the process's file-size limit allows it; what goes past the old end is reserved
// where the file system can reserve room, else written first; and the old bytes lie in
// blocks of the file's own on a file system that writes a block over its old place
// (ext2, ext3, ext4, xfs, tmpfs, vfat, exfat). Where the file system may copy a block it
// writes (btrfs, a block shared with a copy on xfs, a hole, a network disk, one that
// cannot say), the disk's free room must hold all of the new contents and a margin for the
// file system's own records (RoomNeeded), else the save fails with ENOSPC. A save that
// finds no room so leaves the old bytes and the file's times exactly. Only an error while
// the old bytes are being written over leaves the file cut: Damaged, and its times are
// those of the write.
//
// An existing file keeps its owner, group, access ACL and permission bits; a replaced
// file gets no ACL from the folder that the old file did not have, and an ACL is never
// carried over to another group (the file is written into then). Where it cannot keep its
// group, the group and the other bits are both cut to what both allowed, so that the new
// contents are never readable by anyone the old bits kept out. A new file gets the bits
// that the process's file-mode mask allows.
//
// Only a regular file is ever replaced: a character device (a settings file linked to the
// null device) takes the bytes written into it, opened without waiting; one that takes
// none for kDeviceWriteLimitMs fails (CannotWrite, ETIMEDOUT; what it took stays taken).
// Any other kind of file, and links that never end, fail. On any other failure the
// temporary file is removed and whatever stood at `path` stays exactly as it was.
// *error (when given) gets the system's error number of a failure, 0 on success: ELOOP
// for links that never end, EISDIR for a folder, ENXIO for another file that is no
// regular file (a fifo, a socket, a block device).
FileSaveStatus ReplaceFileContents(const std::string& path, std::string_view bytes, int* error = nullptr);

// The free room an in-place save of `size` bytes needs where the file system may copy
// the blocks it writes: the bytes, and a margin for the file system's records and the
// rounding of its blocks.
unsigned long long RoomNeeded(size_t size);

// Waits until what was written into the file or folder at `path` is on the disk (after a
// rename, its folder's entry with it): 0, or the system's error number.
int FlushToDisk(const std::string& path);

// A write past the process's file-size limit then fails as a full disk does (the save
// reports CannotWrite) instead of ending the program with SIGXFSZ. Called once at start.
void IgnoreFileSizeSignal();

}  // namespace plat
