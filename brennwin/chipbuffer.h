// The chip buffer: the in-memory image of a chip in 2048-byte blocks, with its used length,
// checksum and the two scratch blocks that single transfers pass through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace brenn {

class ChipBuffer {
public:
    static constexpr int kBlockSize = 2048;
    using Block = std::array<std::uint8_t, kBlockSize>;

    ChipBuffer();

    int BlockCount() const { return static_cast<int>(blocks_.size()); }
    // Block k (0-based); -1 and -2 are the scratch blocks. nullptr for any other index.
    std::uint8_t* BlockData(int index);
    const std::uint8_t* BlockData(int index) const;

    // Appends a block filled with 0xFF; returns its data.
    std::uint8_t* AppendBlock();
    void ClearBlocks() { blocks_.clear(); }
    // Removes the first n blocks (n limited to the block count).
    void DropFront(int n);
    // Replaces the blocks by the bytes given (the last block padded with 0xFF).
    void Assign(const std::uint8_t* data, std::size_t n);

    // Byte at a buffer address; 0xFF beyond the blocks.
    std::uint8_t At(std::int64_t addr) const;
    // Writes a byte inside the blocks; false beyond them.
    bool Set(std::int64_t addr, std::uint8_t v);

    // The one-block buffer of a fresh start: one block of 0xFF, UsedLength 256.
    void InitMem();
    // An emptied buffer after a failed read: one block of 0xFF, UsedLength 0, Checksum 0.
    void ResetEmpty();

    // Wrap-around byte sum: whole blocks but the last, of which LastBlockFill bytes
    // (dataWidth 8 or mode 1) or twice that (mode 0, a chip read of a 16-bit chip).
    std::uint16_t CountSum(int mode, int dataWidth) const;
    // Exchanges the two bytes of every word of every block; when keepFrom >= 0 the last
    // block is swapped only below buffer address keepFrom.
    void SwapBytes(std::int64_t keepFrom = -1);
    // Last address the view can reach: UsedLength rounded up to a multiple of 256, minus 1.
    int ViewEnd() const;

    std::int32_t UsedLength = 0;
    std::int32_t LastBlockFill = 0;
    std::uint16_t Checksum = 0;

private:
    std::vector<std::unique_ptr<Block>> blocks_;
    Block scratch1_{};
    Block scratch2_{};
};

}  // namespace brenn
