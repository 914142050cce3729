// BIN and Intel HEX images of the chip buffer.
//
// Loaders parse the whole file first and report a rejected file without touching the buffer;
// writers produce the files byte for byte as the program always wrote them (16-byte data
// records, CR LF, upper-case digits), with extended linear address records above 64 KB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "brennwin/chipbuffer.h"

namespace brenn {

enum class FileStatus { Ok, NotFound, Empty, TooLarge, BadFormat, CreateFailed, WriteFailed };

struct LoadResult {
    FileStatus Status = FileStatus::Ok;
    int Line = 0;                   // line of a rejected HEX record (1-based)
    std::vector<std::uint8_t> Image;  // bytes from buffer address 0
};

// The largest image the buffer takes (the biggest chip of the table holds 32 MB): positions
// of a HEX file may reach this far from its origin, a BIN file may hold this much.
constexpr std::size_t kMaxImage = 32u * 1024 * 1024;
// The largest HEX file read: four characters per byte of the largest image. A file that
// fills the whole buffer with records of 16 data bytes (45 characters with CR LF, 2.8 a
// byte) or of 8 (3.6 a byte) stays below it; a larger file is refused before it is read.
constexpr std::size_t kMaxHexText = 4 * kMaxImage;

// Reads a whole file of at most `limit` bytes into `out`: NotFound when it cannot be read,
// TooLarge (nothing read) when it is larger.
FileStatus ReadWholeFile(const std::string& path, std::size_t limit, std::string& out);

// Reads a BIN file, skipping `fileOffset` bytes. Empty status when nothing is left,
// TooLarge (nothing read) when more than kMaxImage bytes are left.
LoadResult ReadBinImage(const std::string& path, std::int64_t fileOffset);
// Parses Intel HEX text. Records 00 (data), 01 (end; reading goes on), 02 (segment x 16),
// 04 (linear x 0x10000); 03 and 05 are skipped. Positions count from the origin: the
// address base of the first extended address record when it comes before any data,
// otherwise 0. Length, hex digits, checksum and address of every record are checked.
LoadResult ParseHexImage(const std::string& text);
// TooLarge (nothing read) for a file of more than kMaxHexText bytes.
LoadResult ReadHexImage(const std::string& path);

// Puts an image into the buffer: blocks, LastBlockFill and UsedLength (an empty image gives
// an empty buffer of one 0xFF block and UsedLength 0).
void ImageToBuffer(const std::vector<std::uint8_t>& image, ChipBuffer& buf);

struct SaveOptions {
    bool SwapWords = false;          // 16-bit chips: words low byte first in the file
    std::int64_t SwapKeepFrom = -1;  // see ChipBuffer::SwapBytes
    bool PicDataRecords = false;     // last block in mode 1 (PIC data EEPROM as data,00 pairs)
    std::int64_t DataAreaAddress = 0x4200;
};

// The file is written beside an older one and replaces it only when whole: a save that
// fails (CreateFailed, WriteFailed) leaves the older file as it was and nothing beside it,
// unless it was written into the older file itself (a folder that takes no new file) and
// failed part way through its old bytes (plat::ReplaceFileContents).
FileStatus WriteBinFile(const std::string& path, const ChipBuffer& buf, const SaveOptions& opt);
FileStatus WriteHexFile(const std::string& path, const ChipBuffer& buf, const SaveOptions& opt);
// The bytes that WriteBinFile writes, and the HEX text that WriteHexFile writes.
std::string BinBytes(const ChipBuffer& buf, const SaveOptions& opt);
std::string HexText(const ChipBuffer& buf, const SaveOptions& opt);

}  // namespace brenn
