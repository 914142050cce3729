// PIC configuration words, AVR fuses and identification against the simulated programmer:
// every PIC and AVR type of our table selects, gets its panel, and reads and writes its
// configuration with the command frames of the protocol, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "brennwin/avrfuse.h"
#include "brennwin/chipid.h"
#include "brennwin/picconf.h"
#include "tests/brennwin/engine_rig.h"

using namespace brenn;
using brenntest::EngineRig;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A command frame: [7][b1][b2][b3][start hi][start lo][b6][end hi][end lo][sum of 1..8].
Bytes F(int b1, int b2, int b3, int start, int b6, int end)
{
    Bytes f{7, static_cast<std::uint8_t>(b1), static_cast<std::uint8_t>(b2), static_cast<std::uint8_t>(b3),
            static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(b6),
            static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end)};
    std::uint8_t s = 0;
    for (std::size_t i = 1; i < f.size(); ++i) s = static_cast<std::uint8_t>(s + f[i]);
    f.push_back(s);
    return f;
}

// A data block as the host sends it: [n-1][data][sum].
Bytes Block(const Bytes& d)
{
    Bytes b{static_cast<std::uint8_t>(d.size() - 1)};
    std::uint8_t s = 0;
    for (std::uint8_t x : d) {
        b.push_back(x);
        s = static_cast<std::uint8_t>(s + x);
    }
    b.push_back(s);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::vector<int> TypesOfClass(const TypeTable& t, int cls)
{
    std::vector<int> v;
    for (int k = 1; k <= t.TypeCount; ++k)
        if (t.At(k).Class == cls) v.push_back(k);
    return v;
}

}  // namespace

TEST(PicConfigOnTheSim, EveryPic16TypeShowsItsPanelReadsAndWritesItsWords)
{
    EngineRig rig;
    const std::vector<int> pics = TypesOfClass(rig.core.types, 5);
    ASSERT_EQ(pics.size(), 15u);
    for (int k : pics) {
        const std::string name = Trim(rig.core.types.At(k).Name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(rig.Choose(name));
        rig.sim->EraseChip();  // a fresh chip in the socket
        // The panel: our types carry an adapter, so the prgpic16.lst line of the family.
        PicConfig cfg;
        PicShowConfig(rig.core, cfg);
        ASSERT_EQ(cfg.Kind, PicConfig::Panel::Pic16File);
        EXPECT_TRUE(cfg.ShowWordValue);
        EXPECT_EQ(cfg.ConfigWord, 0x3FFF);
        EXPECT_EQ(cfg.Lists[0].Label, "FOSC");
        EXPECT_EQ(cfg.Lists[0].Index, static_cast<int>(cfg.Lists[0].Items.size()) - 1);  // 3FFF: RC or ER
        int fields = 0;
        for (const auto& l : cfg.Lists) fields += l.Visible;
        EXPECT_GE(fields, 4);

        // Reading: one command for 8 words of the configuration area (area 2, sub-variant bit).
        auto knobs = rig.sim->GetKnobs();
        knobs.picDeviceId = static_cast<std::uint16_t>(0x0D00 + k);
        rig.sim->SetKnobs(knobs);
        rig.sim->ClearLog();
        PicCfgR(rig.core, cfg);
        EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{F(0x31, 0xDB, 0x06, 0, 0x06, 7)}));
        EXPECT_EQ(rig.Status(), "The device is read out in the buffer ");
        EXPECT_EQ(cfg.DeviceId, 0x0D00 + k);
        EXPECT_EQ(cfg.ConfigWord, 0x3FFF);
        EXPECT_EQ(cfg.IdBox, "FFFF");

        // Every field on its first option, the ID 12AB.
        int word = cfg.ConfigWord;
        for (auto& l : cfg.Lists) {
            if (!l.Visible) continue;
            l.Index = 0;
            word = (word & ~l.Mask) | (l.Values[0] & l.Mask);
        }
        cfg.IdBox = "12AB";
        rig.sim->ClearLog();
        PicCfgW(rig.core, cfg);
        EXPECT_EQ(rig.Status(), "The device is programmed");
        const Bytes frame = F(0x32, 0xDB, 0x06, 0, 0x06, 7);
        EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{frame}));
        const Bytes words{0x3F, 0xF1, 0x3F, 0xF2, 0x3F, 0xFA, 0x3F, 0xFB, 0x3F, 0xFF, 0x3F, 0xFF,
                          static_cast<std::uint8_t>((0x0D00 + k) >> 8), static_cast<std::uint8_t>(0x0D00 + k),
                          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
        // Frame, answer to the start reply, the block, answer to the block's reply.
        EXPECT_EQ(rig.sim->RawReceived(), Cat({frame, {0x55}, Block(words), {0x55}}));

        // Read back: the chip keeps 14 bits, the lists show what was written.
        PicConfig back;
        PicShowConfig(rig.core, back);
        PicCfgR(rig.core, back);
        EXPECT_EQ(back.ConfigWord, word & 0x3FFF);
        EXPECT_EQ(back.IdBox, "12AB");
        for (const auto& l : back.Lists)
            EXPECT_TRUE(!l.Visible || l.Index == 0) << l.Label;
    }
}

TEST(PicConfigOnTheSim, DataAreaOfEveryFamilyHasTheChipsEepromSize)
{
    EngineRig rig;
    struct Case { const char* type; int end; };
    const Case cases[] = {{"PIC16F84", 63}, {"PIC16F870", 63}, {"PIC16F873", 127}, {"PIC16F877", 255},
                          {"PIC16F628", 127}, {"PIC16F874A", 127}, {"PIC16F877A", 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(rig.Choose(c.type));
        rig.core.Code_Data(1);
        EXPECT_EQ(rig.core.EndAddress, c.end);
        EXPECT_EQ(rig.core.st.DataWidth, 8);
        rig.core.Code_Data(0);
        EXPECT_EQ(rig.core.st.DataWidth, 14);
        EXPECT_EQ(rig.core.EndAddress, rig.core.st.DeviceSize - 1);
    }
}

// A PIC18 type added to a copy of our table (ours has none): the PIC18 panel and its frames.
TEST(PicConfigOnTheSim, Pic18ReadsAndWritesItsFourteenBytes)
{
    brenntest::TempDir tables;
    for (const auto& e : std::filesystem::directory_iterator(BRENN_DATA_DIR))
        std::filesystem::copy_file(e.path(), tables.File(e.path().filename().string()));
    std::string lst = brenntest::ReadFile(tables.File("prgplus.lst"));
    if (lst.size() >= 2 && lst.substr(lst.size() - 2) != "\r\n") lst += "\r\n";
    lst += "5 43 32 0 0 0 16 1 1 1 0 0 0 1 1 0 16 0 0 0 0 0 0 0 0 0 PIC18F452      \r\n";
    brenntest::WriteFile(tables.File("prgplus.lst"), lst);
    EngineRig rig(true, tables.Path());
    ASSERT_TRUE(rig.core.TableLoaded);
    ASSERT_TRUE(rig.Choose("PIC18F452"));

    PicConfig cfg;
    PicShowConfig(rig.core, cfg);
    ASSERT_EQ(cfg.Kind, PicConfig::Panel::Pic18);
    EXPECT_EQ(cfg.Pic18Text(), "00270F0F000185000FC00FE00F40");
    auto box = [&](const std::string& caption) -> PicConfig::Box& {
        for (auto& b : cfg.Pic18Boxes)
            if (b.Caption == caption) return b;
        throw std::runtime_error(caption);
    };
    // 32 KB: the upper blocks can be protected; STVREN of the default bytes is on.
    EXPECT_TRUE(box("CP3").Enabled);
    EXPECT_TRUE(box("Stack o-/u-flow Reset").Checked);
    EXPECT_FALSE(box("LVP disabled").Checked);

    const Bytes chip{0x00, 0x22, 0x0E, 0x0F, 0x00, 0x01, 0x80, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    rig.sim->SetMemory(ProgrammerSim::kPic18Config, chip);
    rig.sim->ClearLog();
    Pic18CfgR(rig.core, cfg);
    // Addresses 0x300000 to 0x300013, bits 16-21 in bytes 3 and 6.
    EXPECT_EQ(rig.Frames(), (std::vector<Bytes>{F(0x31, 0xEB, 0x30, 0x0000, 0x30, 0x0013)}));
    EXPECT_EQ(rig.Status(), "The device is read out in the buffer ");
    EXPECT_EQ(cfg.Pic18Text(), "00220E0F000180000FC00FE00F40");
    EXPECT_FALSE(box("Stack o-/u-flow Reset").Checked);  // STVREN 0: no reset
    EXPECT_TRUE(box("LVP disabled").Checked);
    EXPECT_EQ(cfg.Fosc, 7 - 2);                           // HS oscillator
    EXPECT_EQ(cfg.Borv, 3 - 3);

    box("WDT disabled").Checked = true;
    box("Stack o-/u-flow Reset").Checked = true;
    cfg.Fosc = 6;  // XT
    rig.sim->ClearLog();
    Pic18CfgW(rig.core, cfg);
    EXPECT_EQ(rig.Status(), "The device is programmed");
    const Bytes frame = F(0x32, 0xEB, 0x30, 0x0000, 0x30, 0x0013);
    Bytes want = chip;
    want[1] = 0x21;   // XT
    want[3] = 0x0E;   // WDTEN 0
    want[6] = 0x81;   // STVREN 1
    EXPECT_EQ(rig.sim->RawReceived(), Cat({frame, {0x55}, Block(want), {0x55}}));
    EXPECT_EQ(rig.sim->Memory(ProgrammerSim::kPic18Config, 14), want);
    // The simulated chip took exactly the 14 bytes and answers the next command.
    rig.sim->ClearLog();
    Pic18CfgR(rig.core, cfg);
    EXPECT_EQ(cfg.Pic18Text(), "00210E0E000181000FC00FE00F40");
}

TEST(AvrFuseOnTheSim, EveryAvrTypeShowsItsBoxesReadsAndWritesFusesAndIsIdentified)
{
    EngineRig rig;
    const std::vector<int> avrs = TypesOfClass(rig.core.types, 6);
    ASSERT_EQ(avrs.size(), 16u);
    for (int k : avrs) {
        const ChipType& t = rig.core.types.At(k);
        const std::string name = Trim(t.Name);
        SCOPED_TRACE(name);
        ASSERT_TRUE(rig.Choose(name));
        const int alg = rig.core.st.Algorithm;
        const std::uint8_t b2 = static_cast<std::uint8_t>(0xC0 | alg);
        AvrFusePanel p;
        p.Load(rig.core);
        ASSERT_GE(p.FuseByteCount, 1);
        EXPECT_FALSE(p.Captions[0].empty());
        EXPECT_EQ(rig.core.st.FuseBytes[0], 0xFF);

        // Reading.
        const std::array<std::uint8_t, 4> chipFuses{0xFF, 0x5A, 0xA5, 0xF3};
        rig.sim->SetAvrFuses(chipFuses);
        auto knobs = rig.sim->GetKnobs();
        knobs.calibration = 0x9B;
        knobs.id = {0x1E, static_cast<std::uint8_t>(std::stoi(t.AvrSignature2, nullptr, 16)),
                    static_cast<std::uint8_t>(std::stoi(t.AvrSignature3, nullptr, 16))};
        rig.sim->SetKnobs(knobs);
        rig.sim->ClearLog();
        ReadFuse(rig.core, p);
        EXPECT_EQ(rig.Status(), "The device is read out in the buffer ");
        std::vector<Bytes> want;
        if (alg == 45) {
            want = {F(0x31, b2, 0x04, 0, 0x04, 0), F(0x31, b2, 0x14, 0, 0x14, 0)};
        } else {
            for (auto [arg, addr] : std::vector<std::pair<int, int>>{{0x58, 0}, {0x50, 0}, {0x58, 0x800}, {0x50, 0x800}, {0x38, 0}})
                want.push_back(F(0x37, b2, arg, addr, arg, addr));
        }
        EXPECT_EQ(rig.Frames(), want);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.core.st.FuseBytes[static_cast<std::size_t>(i)], chipFuses[static_cast<std::size_t>(i)]) << i;
        if (alg != 45) {
            EXPECT_EQ(rig.core.st.FuseBytes[4], 0x9B);
        }
        EXPECT_TRUE(p.Fuse[0]);   // 5A: bit 0 programmed
        EXPECT_FALSE(p.Fuse[1]);  // bit 1 not
        EXPECT_FALSE(p.Lock[0]);

        // Writing: f1 and LB1 programmed, f0 flipped.
        p.Fuse[0] = !p.Fuse[0];
        p.Fuse[1] = true;
        p.Lock[0] = true;
        const std::uint8_t low = static_cast<std::uint8_t>((0x5A ^ 0x01) & ~0x02);
        const std::uint8_t lock = 0xFE;
        rig.sim->ClearLog();
        WrtFuse(rig.core, p);
        EXPECT_EQ(rig.Status(), "Fuse bits is set ");
        want.clear();
        if (alg == 45) {
            want = {F(0x33, b2, 0x40, 0xC000, low, 0xC000), F(0x33, b2, 0x41, 0xC000, 0xA5, 0xC000),
                    F(0x33, b2, 0x42, 0xC000, 0xF3, 0xC000), F(0x33, b2, 0x20, 0xC000, lock, 0xC000)};
        } else {
            want = {F(0x33, b2, 0xAC, lock << 8, 0xE0, lock << 8), F(0x33, b2, 0xAC, low << 8, 0xA0, low << 8),
                    F(0x33, b2, 0xAC, 0xA5 << 8, 0xA8, 0xA5 << 8)};
            if (p.FuseByteCount == 3) want.push_back(F(0x33, b2, 0xAC, 0xF3 << 8, 0xA4, 0xF3 << 8));
        }
        EXPECT_EQ(rig.Frames(), want);
        const auto after = rig.sim->AvrFuses();
        EXPECT_EQ(after[0], lock);
        EXPECT_EQ(after[1], low);

        // Identification names the chip by its signature.
        rig.boxes.clear();
        rig.sim->ClearLog();
        ReadIdClick(rig.core);
        want.clear();
        for (int a = 0; a < 3; ++a) want.push_back(alg == 45 ? F(0x37, b2, 0x88, a, 0x88, a) : F(0x37, b2, 0x30, a, 0x30, a));
        EXPECT_EQ(rig.Frames(), want);
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(Trim(rig.boxes[0]), name);
    }
}

TEST(AvrFuseOnTheSim, CalibrationByteShowsForSmallHighVoltageChips)
{
    EngineRig rig;
    ASSERT_TRUE(rig.Choose("ATtiny13"));
    AvrFusePanel p;
    p.Load(rig.core);
    EXPECT_EQ(p.Value, "6AFF     Cal. byte FF");
    auto knobs = rig.sim->GetKnobs();
    knobs.calibration = 0x4C;
    rig.sim->SetKnobs(knobs);
    ReadFuse(rig.core, p);
    EXPECT_EQ(p.Value, "E1D9     Cal. byte 4C");  // the simulated chip's fuses
    // A new selection resets lock and fuses, not the calibration byte.
    ASSERT_TRUE(rig.Choose("ATtiny13"));
    EXPECT_EQ(rig.core.st.FuseBytes[1], 0xFF);
    EXPECT_EQ(rig.core.st.FuseBytes[4], 0x4C);
}

TEST(ChipIdOnTheSim, EpromIsNamedUnknownCodesAreShownAndLinkFaultsReported)
{
    EngineRig rig;
    rig.core.st.Language = 0;
    ASSERT_TRUE(rig.Choose("27C256"));
    auto knobs = rig.sim->GetKnobs();
    knobs.id = {0x01, 0x10};
    rig.sim->SetKnobs(knobs);
    ReadIdClick(rig.core);
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(Trim(rig.boxes[0]), "Am27C256");
    knobs.id = {0x12, 0x34};
    rig.sim->SetKnobs(knobs);
    ReadIdClick(rig.core);
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_EQ(rig.boxes[1], "Микросхема в базе не найдена.   Идентификационные коды:    12 34 ");
    knobs.lostAcks = 2;  // both attempts of the first command
    rig.sim->SetKnobs(knobs);
    ReadIdClick(rig.core);
    EXPECT_EQ(rig.boxes.size(), 2u);
    EXPECT_EQ(rig.Status(), "Ошибка обмена данными");
    // PIC types have no identification: nothing is sent.
    ASSERT_TRUE(rig.Choose("PIC16F84"));
    rig.sim->ClearLog();
    ReadIdClick(rig.core);
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(rig.Status(), "Отсутствует идентификационный код");
}

// The simulated programmer on its own (as on the pseudo-terminal, no hook into the program):
// its firmware knows which areas of a microcontroller travel as words.
TEST(SimulatedProgrammer, PicAreasOnTheirOwn)
{
    ProgrammerSim sim;
    auto answer = [&](const Bytes& frame) {
        sim.Feed(frame.data(), frame.size());
        Bytes out(4096);
        out.resize(sim.Take(out.data(), out.size()));
        if (out.size() > 1) sim.Feed(Bytes{0x55}.data(), 1);  // accept the data block
        return out;
    };
    EXPECT_EQ(answer(F(0x30, 0xDB, 0x04, 0, 0x04, 0)), Bytes{0x55});
    const Bytes cfg = answer(F(0x31, 0xDB, 0x06, 0, 0x06, 7));
    ASSERT_EQ(cfg.size(), 1u + 16 + 1);
    EXPECT_EQ(Bytes(cfg.begin() + 1, cfg.begin() + 17),
              (Bytes{0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF, 0x05, 0x60, 0x3F, 0xFF}));
    EXPECT_EQ(answer(F(0x31, 0xDB, 0x05, 0, 0x05, 63)).size(), 1u + 64 + 1);    // data EEPROM: bytes
    EXPECT_EQ(answer(F(0x31, 0xDB, 0x04, 0, 0x04, 1023)).size(), 1u + 2048 + 1);  // program memory: words
}
