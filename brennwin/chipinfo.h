// The chip information panel (ShowWindow) and the chip-specific menu items (SetVisible) as
// texts and flags, computed from the state of the applied chip; the main window shows them.
#pragma once

#include <string>

namespace brenn {

class BrennCore;

struct ChipPanel {
    std::string LbFrm, LbRomStr, LbRomPgg_s, LbRomVcc_s, LbRomAlg_s, lbsize_b, lb_sum, lb_addr, le_addr,
        Ldisp_buf, LbsizeROM, Label2 = "x 8", LabelD, LabelC;
    // Tool buttons.
    bool wr_chip = false, cl_chip = false, setcfgw = false, ReadCfgw = false, CfgwBut = false, cmp_chip = false,
         Lock_bits = false, rd_chip = false, vr_null = false, rd_id = false;
};

struct ChipMenus {
    bool setX2 = false, SetCfg = false, ReadCfg = false, TestRAM = false, Flash1 = false, SetBit = false,
         ReadId = false, Set_BBL = false, Mode_SDP = false, Read_bbl = false;
};

std::string AreaSuffix(int algorithm, int subVariant, int deviceArea);
// The labels keep their texts for classes 7 and above: `previous` gives them.
ChipPanel ComputeChipPanel(const BrennCore& core, const ChipPanel& previous = {});
ChipMenus ComputeChipMenus(const BrennCore& core);

}  // namespace brenn
