// Dialogs offscreen: selection, parameters, buffer operations; chip panel texts.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>

#include "brennwin/Prgsch.h"
#include "brennwin/bufops.h"
#include "brennwin/chipinfo.h"
#include "brennwin/prgvpp.h"
#include "tests/brennwin/engine_rig.h"

using namespace brenn;

// ListBox3 lists makers and ListBox2 lists the maker's chips; choosing both fills the chip's
// details into the dialog.
TEST(Dialogs, SelectionByMakerAppliesTheCatalogueChip)
{
    brenntest::EngineRig rig;
    AdapterTable ad;
    ad.Read(std::string(BRENN_DATA_DIR) + "/prgadapt.lst");
    TForm3 dlg(rig.core, ad);
    dlg.ListBox3->setCurrentRow(0);  // ACTRANS
    dlg.ListBox3->currentItem()->setSelected(true);
    dlg.ListBox3Click();
    dlg.ListBox2->setCurrentRow(0);  // AC39LV512, flag 3
    dlg.ListBox2Click();
    EXPECT_FALSE(dlg.Label5->text().isEmpty());
    // SetTypeClick takes the dialog's outcome from the callback, and true accepts the chosen chip
    // into the core.
    ASSERT_TRUE(SetTypeClick(rig.core, dlg, [](TForm3&) { return true; }));
    // The catalogue flag 3 shows as low voltage here and as Vcc=3.00V in the panel. 64 * 1024
    // bytes is shown as "64K x 8".
    EXPECT_EQ(rig.core.st.LowVoltage, 1);
    EXPECT_EQ(rig.core.st.DeviceSize, 64 * 1024);
    // The dialog is rendered offscreen, and the picture must save into the rig's directory.
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString(rig.dir.File("select.png"))));
    const ChipPanel p = ComputeChipPanel(rig.core);
    EXPECT_EQ(p.LbRomVcc_s, ", Vcc=3.00V");
    EXPECT_EQ(p.LbsizeROM, "64K x 8");
}

TEST(Dialogs, ParametersDialogStoresSteps)
{
    brenntest::EngineRig rig;
    TForm2 dlg(rig.core);
    // The write step is unchecked before OK, so the zero below shows that OKClick copied the box
    // into AutoSteps.
    Prg_VppClick(rig.core, dlg, [&rig](TForm2& d) {
        d.ChWrite->setChecked(false);
        EXPECT_TRUE(d.grab().save(QString::fromStdString(rig.dir.File("params.png"))));
        d.OKClick();
        return true;
    });
    EXPECT_EQ(rig.core.AutoSteps[StepProgram], 0);
}

TEST(Dialogs, BufferOperations)
{
    brenntest::EngineRig rig;
    std::vector<std::uint8_t> img(4096);
    // Each cell holds the low byte of its address, so an untouched cell such as 0x20 still reads
    // 0x20.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<std::uint8_t>(i);
    rig.core.buf.Assign(img.data(), img.size());
    rig.core.buf.UsedLength = 4096;
    TEditFrm dlg(rig.core);
    dlg.FormShow();
    // The end address is UsedLength - 1 = 0xFFF, shown as five hex digits.
    EXPECT_EQ(dlg.E_ea->text(), "00FFF");
    EXPECT_TRUE(dlg.grab().save(QString::fromStdString(rig.dir.File("bufops.png"))));
    std::vector<std::string> msgs;
    BufOpsState s{0x0F, 0, 4095};
    // CorrData parses the value and the address range 0x10..0x1F into s against the 4096-byte
    // length; ChangeBuf in mode 1 then writes 0x0F up to 0x1F and stops before 0x20.
    CorrData(s, "0F", "00010", "0001F", 4096, [&](const std::string& m) { msgs.push_back(m); });
    ChangeBuf(rig.core, s, 1);
    EXPECT_TRUE(msgs.empty());
    EXPECT_EQ(rig.core.buf.At(0x1F), 0x0F);
    EXPECT_EQ(rig.core.buf.At(0x20), 0x20);
    // "G1" is not hex, so the only message is the bad-data warning.
    CorrData(s, "G1", "0", "10", 4096, [&](const std::string& m) { msgs.push_back(m); });
    EXPECT_EQ(msgs, (std::vector<std::string>{"Некорректные данные"}));
}
