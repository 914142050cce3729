/*
 * Derives the texts and enabled flags of the chip information panel and the menus from
 * ProgrammerState, the buffer and the caption tables. ComputeChipPanel starts from the previous
 * panel, so any field it does not set keeps its old value. ComputeChipMenus builds its flags fresh
 * each time.
 */
#include "brennwin/chipinfo.h"

#include <initializer_list>

#include "brennwin/algset.h"
#include "brennwin/engine.h"

namespace brenn {

std::string AreaSuffix(int alg, int sub, int area)
{
    const char* a0 = nullptr;
    const char* a1 = nullptr;
    // For example, algorithm 32 with area 1 gives "/LDROM", and algorithm 27 qualifies only with
    // sub 1. Other algorithms, and area values other than 0 or 1, give an empty text.
    if ((alg == 27 && sub == 1) || alg == 43 || In(alg, {26, 28, 39, 41, 42, 45, 52, 55})) a0 = "/CODE", a1 = "/DATA";
    else if (alg == 32) a0 = "/CODE", a1 = "/LDROM";
    else if (alg == 54) a0 = "/CODE", a1 = "/BOOT";
    else if (alg == 44 && sub == 1) a0 = "/CODE", a1 = "/SB&BV";
    if (area == 0 && a0) return a0;
    if (area == 1 && a1) return a1;
    return {};
}

ChipPanel ComputeChipPanel(const BrennCore& core, const ChipPanel& previous)
{
    const ProgrammerState& st = core.st;
    const CaptionTables& cap = core.captions;
    ChipPanel p = previous;
    const int alg = st.Algorithm;
    p.LbFrm = core.FileFormat == 1 ? "BIN" : "HEX";
    p.LbRomStr = st.ChipName + AreaSuffix(alg, st.SubVariant, st.DeviceArea);
    switch (st.ChipClass) {
    case 0:
    case 1:
    case 2:
        // The codes index the caption tables; a code outside a table gives an empty text.
        p.LbRomPgg_s = CaptionAt(cap.VppTexts, st.VppCode);
        // The listed algorithms, or the LowVoltage flag, force 3.00 V.
        p.LbRomVcc_s = (In(alg, {33, 34, 48, 49, 50, 51, 53, 57}) || st.LowVoltage == 1) ? ", Vcc=3.00V"
                                                                                          : CaptionAt(cap.VccTexts, st.VccCode);
        p.LbRomAlg_s = CaptionAt(cap.PulseTexts, st.PulseCode);
        if (alg == 37 || (alg == 47 && st.AlgOption3 == 1) || alg == 58) p.LbRomAlg_s += " /Fast";
        break;
    case 3:
    case 4:
        p.LbRomPgg_s = "Vpp=      ";
        p.LbRomVcc_s = st.LowVoltage == 1 ? ", Vcc=3.00V" : ", Vcc=5.00V";
        // Class 4 shows "Serial Ix2 C" for algorithm 21 and "Serial SPI" otherwise; class 3 shows
        // nothing.
        p.LbRomAlg_s = st.ChipClass == 4 ? (alg == 21 ? "Serial Ix2 C" : "Serial SPI") : "";
        break;
    case 5:
        p.LbRomPgg_s = "Vpp=12.50V";
        p.LbRomVcc_s = ", Vcc=5.00V";
        p.LbRomAlg_s = "Serial Ix2 C";
        break;
    case 6:
        p.LbRomPgg_s = "Vpp=      ";
        p.LbRomVcc_s = ", Vcc=5.00V";
        p.LbRomAlg_s = alg == 45 ? "Data Polling" : alg == 55 ? "High-Voltage SPI" : "Serial SPI";
        break;
    // Other classes keep the previous voltage and algorithm texts.
    default:
        break;
    }
    p.lbsize_b = HexStr(core.buf.UsedLength, 6);
    p.lb_sum = HexStr(core.buf.Checksum, 4);
    p.lb_addr = HexStr(core.StartAddress, 6);
    p.le_addr = HexStr(core.EndAddress, 6);
    p.Ldisp_buf = HexStr(core.BufferOffset, 6);
    // For example, algorithm 57 with AlgOption3 1 and DeviceSize 540672 shows "1024 x 528", and
    // 32768 bytes 8 bits wide shows "32K x 8".
    if (st.DeviceSize < 1024) {
        p.LbsizeROM = std::to_string(st.DeviceSize) + " x " + std::to_string(st.DataWidth);
    } else if (alg == 57) {
        const int page = st.AlgOption3 == 1 ? 528 : 264;
        p.LbsizeROM = std::to_string(st.DeviceSize / page) + " x " + std::to_string(page);
    } else {
        p.LbsizeROM = std::to_string(st.DeviceSize / 1024) + "K x " + std::to_string(st.DataWidth);
    }
    p.Label2 = "x 8";
    // The configuration-word buttons follow the algorithm, not a capability flag.
    const bool cfg = In(alg, {26, 27, 41, 42, 43, 45, 52, 55});
    p.wr_chip = st.CanProgram == 1;
    p.cl_chip = st.CanErase == 1;
    p.setcfgw = p.ReadCfgw = p.CfgwBut = cfg;
    p.cmp_chip = st.CanVerify == 1;
    p.Lock_bits = st.CanLockBits == 1;
    p.rd_chip = st.CanRead == 1;
    p.vr_null = st.CanBlankCheck == 1;
    p.rd_id = st.CanReadId == 1;
    // Names the extra steps that AutoSteps adds to the automatic run.
    p.LabelD = core.AutoSteps[StepData] ? (alg == 32 ? "+ LDROM" : "+ DATA") : "";
    p.LabelC = core.AutoSteps[StepConfig] ? (st.ChipClass == 5 ? "+ CFGW" : "+ Fuse Bits") : "";
    return p;
}

ChipMenus ComputeChipMenus(const BrennCore& core)
{
    const ProgrammerState& st = core.st;
    const int alg = st.Algorithm;
    ChipMenus m;
    m.setX2 = alg == 44 || alg == 54 || (alg == 32 && st.SubVariant == 0);
    m.SetCfg = m.ReadCfg = In(alg, {27, 43, 45});
    m.TestRAM = st.ChipClass == 3;
    m.Flash1 = st.ChipClass == 9;
    m.SetBit = st.ChipClass == 1;
    m.ReadId = st.CanReadId == 1;
    m.Set_BBL = alg == 16;
    // Mode_SDP and Read_bbl are set for algorithms 15 and 16; Set_BBL only for 16.
    m.Mode_SDP = m.Read_bbl = alg == 15 || alg == 16;
    return m;
}

}  // namespace brenn
