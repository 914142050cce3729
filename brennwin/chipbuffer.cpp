// Chip buffer blocks, checksum and byte order.
#include "brennwin/chipbuffer.h"

#include <algorithm>
#include <cstring>

namespace brenn {

ChipBuffer::ChipBuffer()
{
    // The scratch blocks start as 0xFF, like every appended block. blocks_ starts empty, so
    // BlockCount stays 0 until InitMem, ResetEmpty, Assign or AppendBlock.
    scratch1_.fill(0xFF);
    scratch2_.fill(0xFF);
}

std::uint8_t* ChipBuffer::BlockData(int index)
{
    if (index == -1) return scratch1_.data();
    if (index == -2) return scratch2_.data();
    if (index < 0 || index >= BlockCount()) return nullptr;
    // Each block is allocated separately, so a returned pointer stays valid while blocks_ grows,
    // until that block is removed.
    return blocks_[static_cast<std::size_t>(index)]->data();
}

const std::uint8_t* ChipBuffer::BlockData(int index) const
{
    return const_cast<ChipBuffer*>(this)->BlockData(index);
}

std::uint8_t* ChipBuffer::AppendBlock()
{
    auto b = std::make_unique<Block>();
    b->fill(0xFF);
    blocks_.push_back(std::move(b));
    return blocks_.back()->data();
}

void ChipBuffer::DropFront(int n)
{
    // A negative n drops nothing; an n above the count drops every block.
    n = std::clamp(n, 0, BlockCount());
    blocks_.erase(blocks_.begin(), blocks_.begin() + n);
}

void ChipBuffer::Assign(const std::uint8_t* data, std::size_t n)
{
    blocks_.clear();
    // n = 0 leaves no blocks at all, unlike InitMem. For example, n = 5000 gives three blocks, the
    // last holding 904 bytes followed by 0xFF. UsedLength, LastBlockFill and Checksum are not
    // touched.
    blocks_.reserve(n / kBlockSize + 1);
    for (std::size_t pos = 0; pos < n; pos += kBlockSize) {
        std::uint8_t* b = AppendBlock();
        std::memcpy(b, data + pos, std::min<std::size_t>(kBlockSize, n - pos));
    }
}

std::uint8_t ChipBuffer::At(std::int64_t addr) const
{
    // The bound is the block count times 2048, not UsedLength, so bytes past UsedLength in the
    // last block are still reachable.
    if (addr < 0 || addr >= static_cast<std::int64_t>(BlockCount()) * kBlockSize) return 0xFF;
    return (*blocks_[static_cast<std::size_t>(addr / kBlockSize)])[static_cast<std::size_t>(addr % kBlockSize)];
}

bool ChipBuffer::Set(std::int64_t addr, std::uint8_t v)
{
    if (addr < 0 || addr >= static_cast<std::int64_t>(BlockCount()) * kBlockSize) return false;
    (*blocks_[static_cast<std::size_t>(addr / kBlockSize)])[static_cast<std::size_t>(addr % kBlockSize)] = v;
    return true;
}

void ChipBuffer::InitMem()
{
    blocks_.clear();
    AppendBlock();
    UsedLength = 256;
    LastBlockFill = 256;
}

void ChipBuffer::ResetEmpty()
{
    blocks_.clear();
    AppendBlock();
    UsedLength = 0;
    LastBlockFill = 0;
    Checksum = 0;
}

std::uint16_t ChipBuffer::CountSum(int mode, int dataWidth) const
{
    std::uint32_t sum = 0;
    const int n = BlockCount();
    for (int k = 0; k < n; ++k) {
        const Block& b = *blocks_[static_cast<std::size_t>(k)];
        int count = kBlockSize;
        if (k == n - 1) {
            // For example, LastBlockFill 1500 on a 16-bit chip in mode 0 gives 3000, which is
            // clamped to 2048. The sum runs in 32 bits and only its low 16 bits are returned.
            count = (dataWidth == 8 || mode == 1) ? LastBlockFill : 2 * LastBlockFill;
            count = std::clamp(count, 0, kBlockSize);
        }
        for (int i = 0; i < count; ++i) sum += b[static_cast<std::size_t>(i)];
    }
    return static_cast<std::uint16_t>(sum);
}

void ChipBuffer::SwapBytes(std::int64_t keepFrom)
{
    const int n = BlockCount();
    for (int k = 0; k < n; ++k) {
        Block& b = *blocks_[static_cast<std::size_t>(k)];
        std::int64_t limit = kBlockSize;
        if (k == n - 1 && keepFrom >= 0) {
            // Example with three blocks and keepFrom 4200: limit = 4200 - 4096 = 104, so bytes 0
            // to 103 are swapped. If keepFrom is at or below the block's start, nothing in it is
            // swapped. An odd limit leaves the last byte alone.
            limit = keepFrom - static_cast<std::int64_t>(k) * kBlockSize;
            if (limit <= 0) continue;
            limit = std::min<std::int64_t>(limit, kBlockSize);
        }
        for (std::int64_t i = 0; i + 1 < limit; i += 2) std::swap(b[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i + 1)]);
    }
}

int ChipBuffer::ViewEnd() const
{
    // UsedLength 300 gives 511, 512 gives 511, and 0 gives -1.
    if (UsedLength % 256 != 0) return (UsedLength / 256 + 1) * 256 - 1;
    return UsedLength - 1;
}

}  // namespace brenn
