// The units in the main window (offscreen): chip selection through the menu, the chip panel,
// the configuration panels of a PIC and an AVR with their reading and writing, identification,
// parameters, buffer operations and the supported-chip lists, all through the window's
// commands and against the simulated programmer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <filesystem>

#include "brennwin/Prgsch.h"
#include "brennwin/brenn.h"
#include "brennwin/bufops.h"
#include "brennwin/bufview.h"
#include "brennwin/cfgpanel.h"
#include "brennwin/formunits.h"
#include "brennwin/prgvpp.h"
#include "brennwin/simprog.h"
#include "platform/text/cp1251.h"
#include "platform/ui/msgbox.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;

namespace {

struct UnitsRig {
    brenntest::TempDir dir;
    std::shared_ptr<ProgrammerSim> sim = std::make_shared<ProgrammerSim>();
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> form;
    TChipUnits* units = nullptr;

    explicit UnitsRig(int chip = 9)
    {
        brenntest::WriteFile(dir.File("brenn.cfg"), "1 " + std::to_string(chip) + " 1 0 0\r\n" + plat::Utf8ToCp1251("Бренн-02") +
                                                        "\r\n0 0 1 1 0 0 0\r\n");
        plat::SetSerialFactory([this]() { return std::make_unique<SimPort>(sim); });
        plat::SetMessageHandler([this](const std::string&, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
            boxes.push_back(t);
            return plat::MsgAnswer::Yes;
        });
        form = std::make_unique<TForm1>(BRENN_DATA_DIR, dir.Path());
        form->resize(1100, 620);
        form->show();
        units = &TChipUnits::Of(*form);
        QApplication::processEvents();
    }
    ~UnitsRig()
    {
        form.reset();
        plat::SetSerialFactory({});
        plat::SetMessageHandler({});
    }

    // Ctrl+T with the dialog answered: maker by name, chip by name.
    void Select(const std::string& maker, const std::string& chip)
    {
        units->RunModal = [&](QDialog& d) {
            auto& f3 = dynamic_cast<TForm3&>(d);
            const auto m = f3.ListBox3->findItems(QString::fromStdString(maker), Qt::MatchStartsWith);
            EXPECT_FALSE(m.isEmpty()) << maker;
            if (m.isEmpty()) return false;
            f3.ListBox3->setCurrentItem(m.front());
            f3.ListBox3Click();
            const auto c = f3.ListBox2->findItems(QString::fromStdString(chip), Qt::MatchStartsWith);
            EXPECT_FALSE(c.isEmpty()) << chip;
            if (c.isEmpty()) return false;
            f3.ListBox2->setCurrentItem(c.front());
            f3.ListBox2Click();
            return true;
        };
        form->SetType->trigger();
        units->RunModal = {};
    }

    std::string Status() const { return form->core.StatusText[3]; }
    std::vector<int> Operations() const
    {
        std::vector<int> v;
        for (const auto& c : sim->Commands()) v.push_back(c.frame[1] & 0x0F);
        return v;
    }
    TCfgPanel& Panel() const { return *units->Panel; }
};

}  // namespace

TEST(UnitsInTheWindow, PicSelectedShowsItsPanelWritesAndReadsTheConfiguration)
{
    UnitsRig r;
    r.Select("Microchip", "PIC16F877A");
    TForm1& f = *r.form;
    EXPECT_EQ(f.LbRomStr->text().toStdString(), "PIC16F877A  /CODE");
    EXPECT_EQ(f.LbsizeROM->text().toStdString(), "8K x 14");
    EXPECT_EQ(f.LbRomAlg_s->text().toStdString(), "Serial Ix2 C");
    EXPECT_TRUE(f.setcfgw->isEnabled());
    EXPECT_TRUE(f.ReadCfgw->isEnabled());
    EXPECT_FALSE(f.rd_id->isEnabled());
    EXPECT_TRUE(f.CfgwBut->isEnabled());
    EXPECT_TRUE(f.SetCfg->isVisible());
    EXPECT_TRUE(f.ComboBox9->isVisible());
    EXPECT_EQ(f.ComboBox10->count(), 2);  // adapters of the chip (the box itself stays hidden)

    f.CfgwBut->click();
    EXPECT_EQ(f.Area->currentWidget(), f.ConfigPanel);
    TCfgPanel& p = r.Panel();
    EXPECT_TRUE(p.Pic16Panel->isVisible());
    EXPECT_FALSE(p.FusePanel->isVisible());
    EXPECT_EQ(p.PicLabel[0]->text().toStdString(), "FOSC");
    EXPECT_EQ(p.PicList[0]->currentText().toStdString(), "RC oscillator");
    EXPECT_EQ(p.PicLabel[6]->text().toStdString(), "WRT");
    EXPECT_EQ(p.CfgwValue->text().toStdString(), "3FFF");

    // The user's choices: HS, watchdog off, ID 12AB; "Записать конфигурацию".
    p.PicList[0]->setCurrentIndex(2);
    p.PicList[1]->setCurrentIndex(0);
    p.IdBox->setText("12AB");
    r.sim->ClearLog();
    f.setcfgw->click();
    EXPECT_EQ(r.Status(), "Микросхема запрограммирована");
    EXPECT_EQ(r.Operations(), std::vector<int>{OpProgram});
    EXPECT_EQ(p.CfgwValue->text().toStdString(), "3FFA");
    EXPECT_TRUE(f.grab().save(QString::fromStdString(r.dir.File("pic.png"))));

    // Another chip and back: the panel starts from the file's word; reading shows the chip's.
    r.Select("Microchip", "PIC16F84A");
    EXPECT_EQ(p.CfgwValue->text().toStdString(), "3FFF");
    r.Select("Microchip", "PIC16F877A");
    f.ReadCfg->trigger();
    EXPECT_EQ(r.Status(), "Информация считана в буфер");
    EXPECT_EQ(p.CfgwValue->text().toStdString(), "3FFA");
    EXPECT_EQ(p.PicList[0]->currentText().toStdString(), "HS oscillator");
    EXPECT_EQ(p.IdBox->text().toStdString(), "12AB");
    EXPECT_TRUE(r.boxes.empty()) << r.boxes.front();

    // Reading the chip with the configuration step: the words land at 0x4000.
    f.core.AutoSteps[StepConfig] = 1;
    f.ShowWindow();
    EXPECT_EQ(f.LabelC->text().toStdString(), "+ CFGW");
    r.sim->ClearLog();
    f.ReadRom->trigger();
    EXPECT_EQ(r.Operations().back(), OpRead);
    EXPECT_EQ(r.sim->Commands().back().frame[3], 0x06);  // area 2 of the last read
    EXPECT_EQ(f.core.buf.At(0x400C), 0x05);              // device ID 0560
    EXPECT_EQ(f.core.buf.At(0x400D), 0x60);
    EXPECT_EQ(f.core.buf.At(0x400E), 0x3F);
    EXPECT_EQ(f.core.buf.At(0x400F), 0xFA);
    EXPECT_EQ(f.core.buf.UsedLength, 0x4010);

    // A memory chip: no configuration, the area goes back to the buffer.
    f.CfgwBut->click();
    r.Select("AMD", "Am27C256");
    EXPECT_FALSE(f.CfgwBut->isEnabled());
    EXPECT_EQ(f.Area->currentWidget(), f.View);
    EXPECT_FALSE(f.setcfgw->isEnabled());
}

TEST(UnitsInTheWindow, AvrSelectedShowsFuseBoxesReadsWritesAndIsIdentified)
{
    UnitsRig r;
    r.Select("Atmel", "ATmega8 ");
    TForm1& f = *r.form;
    EXPECT_EQ(f.LbRomStr->text().toStdString(), "ATmega8     /CODE");
    EXPECT_EQ(f.LbRomAlg_s->text().toStdString(), "Serial SPI");
    EXPECT_TRUE(f.rd_id->isEnabled());
    f.CfgwBut->click();
    TCfgPanel& p = r.Panel();
    EXPECT_TRUE(p.FusePanel->isVisible());
    EXPECT_TRUE(p.LockPanel->isVisible());
    EXPECT_FALSE(p.Pic16Panel->isVisible());
    EXPECT_EQ(p.FuseBox[0]->text().toStdString(), "CKSEL0");
    EXPECT_EQ(p.FuseBox[15]->text().toStdString(), "RSTDISBL");
    EXPECT_FALSE(p.FuseBox[16]->isVisible());  // two fuse bytes: no extended boxes
    EXPECT_EQ(p.FuseValue->text().toStdString(), "E1D9");
    EXPECT_TRUE(p.FuseBox[1]->isChecked());    // E1: CKSEL1 programmed
    EXPECT_FALSE(p.FuseBox[0]->isChecked());

    // The chip holds other fuses; "Считать конфигурацию".
    r.sim->SetAvrFuses({0xFC, 0x3F, 0xC9, 0xFF});
    f.ReadCfgw->click();
    EXPECT_EQ(r.Status(), "Биты конфигурации считаны");
    EXPECT_EQ(p.FuseValue->text().toStdString(), "3FC9");
    EXPECT_TRUE(p.LockBox[0]->isChecked());
    EXPECT_TRUE(p.LockBox[1]->isChecked());
    EXPECT_FALSE(p.LockBox[2]->isChecked());
    EXPECT_TRUE(p.FuseBox[13]->isChecked());   // h5 SPIEN programmed (C9)
    EXPECT_FALSE(p.FuseBox[14]->isChecked());  // h6 WDTON not

    // Boxes changed by the user, then written.
    p.FuseBox[7]->setChecked(true);            // BODLEVEL
    p.LockBox[0]->setChecked(false);
    f.setcfgw->click();
    EXPECT_EQ(r.Status(), "Биты конфигурации установлены");
    const auto fuses = r.sim->AvrFuses();
    EXPECT_EQ(fuses[1], 0x3F);                 // bit 7 was programmed already
    EXPECT_EQ(fuses[0], 0xFD);
    EXPECT_EQ(fuses[2], 0xC9);
    EXPECT_EQ(p.FuseValue->text().toStdString(), "3FC9");
    EXPECT_TRUE(f.grab().save(QString::fromStdString(r.dir.File("avr.png"))));

    // "Чтение идентификатора" (Ctrl+F3) names the chip by its signature.
    auto k = r.sim->GetKnobs();
    k.id = {0x1E, 0x93, 0x07};
    r.sim->SetKnobs(k);
    r.boxes.clear();
    f.ReadId->trigger();
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "ATmega8     ");
    EXPECT_EQ(p.FuseValue->text().toStdString(), "E1D9");  // the panel is shown anew
}

TEST(UnitsInTheWindow, ParametersBufferOperationsAndChipLists)
{
    UnitsRig r;
    TForm1& f = *r.form;
    r.Select("Microchip", "PIC16F84A");
    // Ctrl+P: the data-area step on.
    r.units->RunModal = [](QDialog& d) {
        auto& f2 = dynamic_cast<TForm2&>(d);
        EXPECT_TRUE(f2.ChData->isEnabled());
        EXPECT_EQ(f2.disp_data->text().toStdString(), "004200");
        EXPECT_EQ(f2.disp_cfgw->text().toStdString(), "004000");
        f2.ChData->setChecked(true);
        f2.OKClick();
        return true;
    };
    f.Prg_Vpp->trigger();
    EXPECT_EQ(f.core.AutoSteps[StepData], 1);
    EXPECT_EQ(f.LabelD->text().toStdString(), "+ DATA");
    EXPECT_EQ(r.Status(), "Изменение режима программирования не предусмотрено");

    // F2: XOR FF over the whole buffer, then the view shows the page again.
    EXPECT_EQ(f.View->HexPane()->toPlainText().left(5).toStdString(), "FF FF");
    r.units->RunModal = [](QDialog& d) {
        auto& e = dynamic_cast<TEditFrm&>(d);
        EXPECT_EQ(e.E_data->text().toStdString(), "FF");
        EXPECT_EQ(e.E_ea->text().toStdString(), "000FF");
        e.E_data->setText("5A");
        e.Change_buf(3);
        return true;
    };
    f.ViewBuf->trigger();
    EXPECT_EQ(f.core.buf.At(0), 0xA5);
    EXPECT_EQ(f.core.buf.At(0xFF), 0xA5);
    EXPECT_EQ(f.View->HexPane()->toPlainText().left(5).toStdString(), "A5 A5");
    r.units->RunModal = {};

    // Ctrl+N and Ctrl+K write the lists into the current folder.
    f.PrintListSh->trigger();
    f.PrintListAd->trigger();
    for (const char* name : {"shlist.lst", "shadapt.lst", "Brenn02.lst", "Brenn32.lst", "Brennpro+.lst"})
        EXPECT_TRUE(std::filesystem::exists(r.dir.File(name))) << name;
    const std::string sh = brenntest::ReadFile(r.dir.File("shlist.lst"));
    EXPECT_NE(sh.find("PIC16F877A"), std::string::npos);
}

TEST(UnitsInTheWindow, StartsWithThePanelOfTheConfiguredChip)
{
    TypeTable t;
    ASSERT_EQ(LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", t).Status, TypeFileStatus::Ok);
    int tiny = 0;
    for (int k = 1; k <= t.TypeCount; ++k)
        if (t.At(k).Name.rfind("ATtiny2313 ", 0) == 0) tiny = k;
    ASSERT_GT(tiny, 0);
    UnitsRig r(tiny);
    EXPECT_EQ(r.form->LbRomStr->text().toStdString(), "ATtiny2313     /CODE");
    EXPECT_TRUE(r.form->CfgwBut->isEnabled());
    EXPECT_EQ(r.Panel().FuseValue->text().toStdString(), "64DFFF");
    EXPECT_EQ(r.Panel().FuseBox[16]->text().toStdString(), "SELFPRGEN");
    EXPECT_FALSE(r.Panel().LockBox[2]->isEnabled());  // algorithm 52: no boot lock bits
    EXPECT_TRUE(r.Panel().LockBox[1]->isEnabled());
}
