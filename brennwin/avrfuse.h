// AVR fuse and lock bits: the chip's line of "prgatmel.lst", the panel's check boxes (checked =
// bit programmed = 0) and reading and writing them through the programmer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace brenn {

class BrennCore;

struct AvrFuseLine {
    int Count = 0;                       // 1, 2 or 3 fuse bytes; 0: nothing taken
    std::array<int, 3> Bytes{0xFF, 0xFF, 0xFF};
    std::array<std::string, 21> Names{}; // captions of f0-f7, h0-h7, E0-E4
    int NameCount = 0;
};
bool ParseAvrFuseLine(const std::string& line, AvrFuseLine& out, std::string* reason = nullptr);
// Line `number` (from 1) of the file; reading stops at a line beginning with ';'.
bool ReadAvrFuseFile(const std::string& path, int number, AvrFuseLine& out,
                     const std::function<void(const std::string&)>& report = {});

struct AvrFusePanel {
    AvrFusePanel();
    // Boxes: 0-7 f0-f7, 8-15 h0-h7, 16-20 E0-E4; lock boxes LB1, LB2, BLB01, BLB02, BLB11, BLB12.
    std::array<bool, 21> Fuse{};
    std::array<bool, 21> FuseVisible{};
    std::array<std::string, 21> Captions{};
    std::array<bool, 6> Lock{};
    std::array<bool, 6> LockEnabled{true, true, true, true, true, true};
    int FuseByteCount = 1;
    std::string Value;                   // the value label

    // FuseShow: loads the chip's line into the core's FuseBytes and the captions, then FuseSetN.
    void Load(BrennCore& core);
    void FuseSetN(const BrennCore& core);
    // Bytes from the boxes at the positions FuseSetN shows them from (WrtFuse composing).
    void Compose(BrennCore& core) const;
};

void WrtFuse(BrennCore& core, AvrFusePanel& panel);
void ReadFuse(BrennCore& core, AvrFusePanel& panel);

}  // namespace brenn
