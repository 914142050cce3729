// BIN and Intel HEX files.
#include "brennwin/hexfile.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/text/safefile.h"

namespace brenn {

namespace {

// Value of one hex digit in either case, or -1 for any other character, so callers can reject a
// record.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two characters, high digit first, give 0..255: "3F" gives 3*16+15 = 63. Both p[0] and p[1] are
// read, so the caller must make sure both exist; ParseHexImage does this with its length check. On
// failure v is left as it was.
bool HexByte(const char* p, int& v)
{
    const int h = HexDigit(p[0]), l = HexDigit(p[1]);
    if (h < 0 || l < 0) return false;
    v = h * 16 + l;
    return true;
}

// Bytes of block k to save, swapped when the file holds words low byte first.
void BlockForSave(const ChipBuffer& buf, int k, const SaveOptions& opt, ChipBuffer::Block& out)
{
    // The block is copied first, so any swapping changes only the copy and the buffer itself stays
    // as it is.
    std::memcpy(out.data(), buf.BlockData(k), ChipBuffer::kBlockSize);
    if (!opt.SwapWords) return;
    std::int64_t limit = ChipBuffer::kBlockSize;
    // Only the last block can stop swapping part way: bytes from SwapKeepFrom on keep their order.
    // If SwapKeepFrom lies 10 bytes into the last block, limit is 10 and pairs 0/1 to 8/9 are
    // swapped. A limit of 0 or less swaps nothing.
    if (k == buf.BlockCount() - 1 && opt.SwapKeepFrom >= 0) {
        limit = opt.SwapKeepFrom - static_cast<std::int64_t>(k) * ChipBuffer::kBlockSize;
        if (limit <= 0) return;
        limit = std::min<std::int64_t>(limit, ChipBuffer::kBlockSize);
    }
    // The test i + 1 < limit leaves the last byte of an odd limit in place: a limit of 5 swaps 0/1
    // and 2/3 but leaves byte 4.
    for (std::int64_t i = 0; i + 1 < limit; i += 2) std::swap(out[static_cast<std::size_t>(i)], out[static_cast<std::size_t>(i + 1)]);
}

// The file is written beside the older one and takes its place only when whole (or,
// where it cannot, into the older file once the room for all of it is held).
FileStatus SaveWhole(const std::string& path, const std::string& bytes)
{
    // CannotWrite and Damaged both fall through to WriteFailed.
    switch (plat::ReplaceFileContents(path, bytes)) {
    case plat::FileSaveStatus::Ok: return FileStatus::Ok;
    case plat::FileSaveStatus::CannotCreate: return FileStatus::CreateFailed;
    case plat::FileSaveStatus::CannotWrite:
    case plat::FileSaveStatus::Damaged: break;
    }
    return FileStatus::WriteFailed;
}

const char kHex[] = "0123456789ABCDEF";

// Appends the low byte of v as two upper-case digits, high nibble first.
void PutByte(std::string& s, unsigned v)
{
    s.push_back(kHex[(v >> 4) & 0xF]);
    s.push_back(kHex[v & 0xF]);
}

// Writes one record: ':', count, 16-bit address high byte first, type, data, checksum and CR LF.
// The checksum is the two's complement of the byte sum. For an end record the sum is 0+0+0+1 = 1,
// so the checksum is FF, giving ":00000001FF". n must fit in one byte.
void PutRecord(std::string& s, unsigned type, unsigned addr, const std::uint8_t* data, unsigned n)
{
    s.push_back(':');
    PutByte(s, n);
    PutByte(s, (addr >> 8) & 0xFF);
    PutByte(s, addr & 0xFF);
    PutByte(s, type);
    unsigned sum = n + ((addr >> 8) & 0xFF) + (addr & 0xFF) + type;
    for (unsigned i = 0; i < n; ++i) {
        PutByte(s, data[i]);
        sum += data[i];
    }
    // The final & 0xFF turns a sum whose low byte is 0 into checksum 00 rather than 0x100.
    PutByte(s, (0x100 - (sum & 0xFF)) & 0xFF);
    s += "\r\n";
}

// One 16-byte data record at the running address; above 64 KB an extended linear address
// record goes first whenever the upper address part changes.
void PutData(std::string& s, std::uint64_t& addr, unsigned& upper, const std::uint8_t* data)
{
    // up holds address bits 16 and above. HexText starts upper at 0, so no type 04 record appears
    // below 64 KB. At addr 0x10000, up is 1 and ":020000040001F9" is written (2+4+1 = 7, checksum
    // 0x100-7 = F9).
    const unsigned up = static_cast<unsigned>(addr >> 16);
    if (up != upper) {
        const std::uint8_t v[2] = {static_cast<std::uint8_t>(up >> 8), static_cast<std::uint8_t>(up)};
        PutRecord(s, 4, 0, v, 2);
        upper = up;
    }
    PutRecord(s, 0, static_cast<unsigned>(addr & 0xFFFF), data, 16);
    // addr always moves on by 16, so every record starts right after the previous one, across
    // block boundaries too.
    addr += 16;
}

}  // namespace

// The size is found by seeking to the end, so an oversized file is refused before anything is
// allocated or read. A hard stream error during the read is reported as NotFound.
FileStatus ReadWholeFile(const std::string& path, std::size_t limit, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return FileStatus::NotFound;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    // tellg gives -1 when the size cannot be found, for example on a stream that cannot seek.
    if (size < 0) return FileStatus::NotFound;
    if (static_cast<std::uint64_t>(size) > limit) return FileStatus::TooLarge;
    f.seekg(0, std::ios::beg);
    out.resize(static_cast<std::size_t>(size));
    if (size > 0) f.read(out.data(), size);
    return f.bad() ? FileStatus::NotFound : FileStatus::Ok;
}

// A negative offset counts as 0. A 100-byte file read at offset 30 gives the 70 bytes from
// position 30; an offset of 100 or more gives Empty.
LoadResult ReadBinImage(const std::string& path, std::int64_t fileOffset)
{
    LoadResult r;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        r.Status = FileStatus::NotFound;
        return r;
    }
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size < 0) {
        r.Status = FileStatus::NotFound;
        return r;
    }
    const std::int64_t skip = std::max<std::int64_t>(fileOffset, 0);
    if (skip >= size) {
        r.Status = FileStatus::Empty;
        return r;
    }
    const std::int64_t left = size - skip;
    if (static_cast<std::uint64_t>(left) > kMaxImage) {
        r.Status = FileStatus::TooLarge;
        return r;
    }
    r.Image.resize(static_cast<std::size_t>(left));
    f.seekg(skip, std::ios::beg);
    f.read(reinterpret_cast<char*>(r.Image.data()), static_cast<std::streamsize>(left));
    r.Image.resize(static_cast<std::size_t>(std::max<std::streamsize>(f.gcount(), 0)));  // a file cut meanwhile
    // Otherwise Status stays Ok, even when fewer bytes came than the size promised.
    if (r.Image.empty()) r.Status = FileStatus::Empty;
    return r;
}

LoadResult ParseHexImage(const std::string& text)
{
    LoadResult r;
    std::vector<std::uint8_t>& img = r.Image;
    std::size_t used = 0;          // highest position + 1
    bool originSet = false;
    std::int64_t origin = 0;
    std::int64_t base = 0;          // address base of the extended records
    bool anyLine = false;
    int lineNo = 0;
    std::size_t p = 0;
    const std::size_t n = text.size();
    // Each rejection returns a fresh result, so a partly built image is dropped: Image is empty
    // and Line holds the 1-based line number.
    auto fail = [&](int line) {
        LoadResult bad;
        bad.Status = FileStatus::BadFormat;
        bad.Line = line;
        return bad;
    };
    while (p < n) {
        std::size_t e = text.find('\n', p);
        // Both LF and CR LF files parse because trailing CR, blanks and tabs are stripped. A blank
        // line inside the text is rejected, but text ending in a newline adds no extra line.
        const std::size_t next = e == std::string::npos ? n : e + 1;
        if (e == std::string::npos) e = n;
        std::size_t end = e;
        while (end > p && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
        ++lineNo;
        const char* s = text.data() + p;
        const std::size_t len = end - p;
        p = next;
        anyLine = true;
        if (len == 0 || s[0] != ':') return fail(lineNo);
        int cnt, ah, al, type;
        // 11 characters are ':', four header bytes (8 digits) and the checksum (2 digits). Each of
        // these reads stays within the line once len >= 11 is known.
        if (len < 11 || !HexByte(s + 1, cnt) || !HexByte(s + 3, ah) || !HexByte(s + 5, al) || !HexByte(s + 7, type))
            return fail(lineNo);
        // The length must match the count exactly: a record with 16 data bytes is 11+32 = 43
        // characters.
        if (len != static_cast<std::size_t>(11 + 2 * cnt)) return fail(lineNo);
        unsigned sum = static_cast<unsigned>(cnt + ah + al + type);
        std::uint8_t data[256];
        // The loop reads cnt data bytes and then, at i == cnt, the checksum. The sum of all bytes
        // including the checksum must end in 00. data holds at most 255 bytes because cnt is one
        // byte.
        for (int i = 0; i <= cnt; ++i) {
            int v;
            if (!HexByte(s + 9 + 2 * i, v)) return fail(lineNo);
            sum += static_cast<unsigned>(v);
            if (i < cnt) data[i] = static_cast<std::uint8_t>(v);
        }
        if ((sum & 0xFF) != 0) return fail(lineNo);
        const int addr = ah * 256 + al;
        switch (type) {
        case 0: {
            // An empty data record is skipped and does not fix the origin.
            if (cnt == 0) break;
            // A record may not run past the 64 KB window of its base: address 0xFFF8 with 16 bytes
            // is refused.
            if (addr + cnt > 0x10000) return fail(lineNo);
            // Data seen before any extended record fixes the origin at 0, so a later extended
            // record cannot move below it (see the base < origin check).
            if (!originSet) {
                origin = 0;
                originSet = true;
            }
            // If the first record is type 04 with 0x0800, base and origin are both 0x08000000, and
            // data at address 0x0010 goes to image position 0x10.
            const std::int64_t pos = base + addr - origin;
            if (pos < 0 || static_cast<std::uint64_t>(pos) + static_cast<std::uint64_t>(cnt) > kMaxImage) return fail(lineNo);
            const std::size_t up = static_cast<std::size_t>(pos) + static_cast<std::size_t>(cnt);
            if (img.size() < up) {
                // Capacity grows at least twofold, to no less than 64 KB and no more than
                // kMaxImage, so many small records do not reallocate each time. Gaps are filled
                // with 0xFF.
                if (img.capacity() < up) img.reserve(std::min(std::max({up, img.capacity() * 2, std::size_t{64 * 1024}}), kMaxImage));
                img.resize(up, 0xFF);
            }
            std::memcpy(img.data() + pos, data, static_cast<std::size_t>(cnt));
            used = std::max(used, up);
            break;
        }
        case 2:
        case 4: {
            // An extended record must carry exactly two bytes, high byte first, at address 0.
            if (cnt != 2 || addr != 0) return fail(lineNo);
            const std::int64_t v = data[0] * 256 + data[1];
            // With type 02 and 0x1000 the base is 0x10000; with type 04 and 0x0001 it is also
            // 0x10000.
            base = type == 2 ? v * 16 : v * 0x10000;
            if (!originSet) {
                origin = base;
                originSet = true;
            }
            if (base < origin) return fail(lineNo);
            break;
        }
        // End and start-address records are accepted and ignored. Reading goes on after 01, so
        // records that follow the end record still load.
        case 1:
        case 3:
        case 5:
            break;
        default:
            return fail(lineNo);
        }
    }
    if (!anyLine) return fail(1);
    // The image is never empty: a file of extended records or empty data records alone gives one
    // 0xFF byte.
    img.resize(std::max<std::size_t>(used, 1), 0xFF);
    return r;
}

// The text is capped at kMaxHexText. A read failure comes back as its status with an empty image.
LoadResult ReadHexImage(const std::string& path)
{
    std::string text;
    const FileStatus s = ReadWholeFile(path, kMaxHexText, text);
    if (s != FileStatus::Ok) {
        LoadResult r;
        r.Status = s;
        return r;
    }
    return ParseHexImage(text);
}

void ImageToBuffer(const std::vector<std::uint8_t>& image, ChipBuffer& buf)
{
    // An empty image gives an empty buffer, which keeps an image of zero bytes apart from a
    // one-byte image.
    if (image.empty()) {
        buf.ResetEmpty();
        return;
    }
    buf.Assign(image.data(), image.size());
    // LastBlockFill is the part of the image past the full blocks: the image size minus
    // (BlockCount - 1) whole blocks.
    buf.LastBlockFill = static_cast<std::int32_t>(image.size() - static_cast<std::size_t>(buf.BlockCount() - 1) * ChipBuffer::kBlockSize);
    buf.UsedLength = static_cast<std::int32_t>(image.size());
}

// Only UsedLength bytes are written. Every block but the last is written whole, the last up to
// UsedLength, and blocks past UsedLength are skipped because their count clamps to 0.
std::string BinBytes(const ChipBuffer& buf, const SaveOptions& opt)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(std::max(buf.UsedLength, 0)));
    ChipBuffer::Block b;
    const int nb = buf.BlockCount();
    for (int k = 0; k < nb; ++k) {
        std::int64_t count = ChipBuffer::kBlockSize;
        if (k == nb - 1) count = buf.UsedLength - static_cast<std::int64_t>(nb - 1) * ChipBuffer::kBlockSize;
        count = std::clamp<std::int64_t>(count, 0, ChipBuffer::kBlockSize);
        if (count == 0) continue;
        BlockForSave(buf, k, opt, b);
        bytes.append(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(count));
    }
    return bytes;
}

// Each block is written as 128 records of 16 bytes. The reserve allows 45 characters per record
// (43 plus CR LF) and room for the end record.
std::string HexText(const ChipBuffer& buf, const SaveOptions& opt)
{
    std::string s;
    const int nb = buf.BlockCount();
    s.reserve(static_cast<std::size_t>(nb) * 128 * 45 + 64);
    std::uint64_t addr = 0;
    unsigned upper = 0;
    ChipBuffer::Block b;
    for (int k = 0; k < nb; ++k) {
        BlockForSave(buf, k, opt, b);
        const std::int64_t blockStart = static_cast<std::int64_t>(k) * ChipBuffer::kBlockSize;
        // In PIC mode the last block writes its records below the data area as they are, then
        // writes each EEPROM cell of the image as a data,00 word pair.
        if (k == nb - 1 && opt.PicDataRecords) {
            // below is the number of whole 16-byte records between the block start and the data
            // area, clamped to one block. With DataAreaAddress 0x4200 and blockStart 0x4000 it is
            // 0x200/16 = 32.
            std::int64_t below = (opt.DataAreaAddress - blockStart) / 16;
            below = std::clamp<std::int64_t>(below, 0, 128);
            for (std::int64_t r = 0; r < below; ++r) PutData(s, addr, upper, b.data() + r * 16);
            // Every EEPROM cell of the image is written: a last group of fewer than 8 cells
            // gets a whole record, its unused cells 0xFF (an erased cell).
            const std::int64_t records = std::max<std::int64_t>(0, (buf.UsedLength - opt.DataAreaAddress + 7) / 8);
            // Each record holds 8 cells in 16 bytes, so in the file the data area takes twice its
            // length in the buffer. The addresses continue from the running addr. With UsedLength
            // 0x4210 and DataAreaAddress 0x4200 there are 16 cells, so (16+7)/8 = 2 records.
            for (std::int64_t r = 0; r < records; ++r) {
                std::uint8_t pair[16];
                for (int i = 0; i < 8; ++i) {
                    const std::int64_t pos = opt.DataAreaAddress - blockStart + r * 8 + i;
                    // Each cell is a 14-bit word, low byte first as in standard PIC HEX files.
                    const bool inImage = opt.DataAreaAddress + r * 8 + i < buf.UsedLength;
                    // A cell past UsedLength or outside this block is written as 0xFF.
                    pair[2 * i] = inImage && pos >= 0 && pos < ChipBuffer::kBlockSize ? b[static_cast<std::size_t>(pos)] : 0xFF;
                    pair[2 * i + 1] = 0x00;
                }
                PutData(s, addr, upper, pair);
            }
        } else {
            // Every other block is written whole, even past UsedLength.
            for (int r = 0; r < 128; ++r) PutData(s, addr, upper, b.data() + r * 16);
        }
    }
    s += ":00000001FF\r\n";
    return s;
}

// The whole content is built in memory before SaveWhole touches the file.
FileStatus WriteBinFile(const std::string& path, const ChipBuffer& buf, const SaveOptions& opt)
{
    return SaveWhole(path, BinBytes(buf, opt));
}

FileStatus WriteHexFile(const std::string& path, const ChipBuffer& buf, const SaveOptions& opt)
{
    return SaveWhole(path, HexText(buf, opt));
}

}  // namespace brenn
