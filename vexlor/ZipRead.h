// Reading a finished zip file back, member by member, to know that it is whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vexlor {

enum class ZipReadResult {
    Whole,        // every member read to its end, sizes and checksums as recorded
    Broken,       // the file is cut, a record is damaged, or a member differs from its record
    ReadFailed,   // the file could not be opened or read: see *err
    Stopped,      // `piece` asked to stop
};

// Hands the bytes of one member to the caller as they are unpacked, in order, in
// pieces of any length, then an empty piece once the member was found whole (the
// only piece of an empty member); false stops the reading.
using ZipPiece = std::function<bool(const std::string& member, std::string_view piece)>;

// Reads every member that the central directory lists (stored or deflated), each
// from its local header, and checks it against the size and CRC-32 recorded for
// it. *err: the system's error number of a failed read.
ZipReadResult ReadZipMembers(const std::string& path, const ZipPiece& piece, int* err);

}  // namespace vexlor
