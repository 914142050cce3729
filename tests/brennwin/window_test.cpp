// The main window under the offscreen platform: both languages, the buffer view and its
// editor, printing, the help text, and commands disabled while an operation runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>

#include "brennwin/brenn.h"
#include "brennwin/bufview.h"
#include "brennwin/helpwin.h"
#include "brennwin/operwin.h"
#include "brennwin/simprog.h"
#include <QPlainTextEdit>
#include "platform/text/cp1251.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"
#include "tests/brennwin/testutil.h"

using namespace brenn;

namespace {

class TestDialogs : public BrennDialogs {
public:
    std::string openName, saveName;
    std::string pdf;
    std::vector<std::string> inputs;
    bool SetupPrinter(QWidget*, QPrinter& printer, int, int& from, int& to) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        from = 0;
        to = 0;
        return true;
    }
    std::string OpenFileName(QWidget*) override { return openName; }
    std::string SaveFileName(QWidget*) override { return saveName; }
    bool InputText(QWidget*, const std::string&, const std::string&, std::string& text) override
    {
        if (inputs.empty()) return false;
        text = inputs.front();
        inputs.erase(inputs.begin());
        return true;
    }
};

struct WindowRig {
    brenntest::TempDir dir;
    std::shared_ptr<ProgrammerSim> sim = std::make_shared<ProgrammerSim>();
    std::shared_ptr<TestDialogs> dialogs = std::make_shared<TestDialogs>();
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> form;

    explicit WindowRig(int language)
    {
        if (language >= 0)
            brenntest::WriteFile(dir.File("brenn.cfg"), "1 9 1 0 " + std::to_string(language) + "\r\n" +
                                                            plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
        plat::SetSerialFactory([this]() { return std::make_unique<SimPort>(sim); });
        plat::SetMessageHandler([this](const std::string&, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
            boxes.push_back(t);
            return plat::MsgAnswer::Yes;
        });
        dialogs->pdf = dir.File("print.pdf");
        form = std::make_unique<TForm1>(BRENN_DATA_DIR, dir.Path(), dialogs);
        form->show();
        QApplication::processEvents();
    }
    ~WindowRig()
    {
        form.reset();
        plat::SetSerialFactory({});
        plat::SetMessageHandler({});
    }
};

std::string Shell(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) out.append(b, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(MainWindow, StartsInBothLanguages)
{
    struct Case { int language; const char* menu; const char* status0; const char* shot; };
    for (const Case& c : {Case{0, "Установить", "БРЕННПро+", "/tmp/brenn_ru.png"},
                          Case{1, "Set", "Brenn Pro+", "/tmp/brenn_en.png"}}) {
        WindowRig r(c.language);
        ASSERT_TRUE(r.form->core.TableLoaded);
        EXPECT_EQ(r.form->menuBar()->actions().at(0)->text().toStdString(), c.menu);
        EXPECT_EQ(r.form->StatusBar1->Text(0).toStdString(), c.status0);
        EXPECT_EQ(r.form->StatusBar1->Text(1).toStdString(), "Com1");
        EXPECT_EQ(r.form->StatusBar1->Text(2).toStdString(), "9600");
        EXPECT_EQ(r.form->LbRomStr->text().toStdString(), "27C256         ");
        EXPECT_EQ(r.form->LbsizeROM->text().toStdString(), "32K x 8");
        EXPECT_EQ(r.form->lbsize_b->text().toStdString(), "000100");
        EXPECT_EQ(r.form->View->HexPane()->toPlainText().split('\n').size(), 16);
        EXPECT_TRUE(r.form->grab().save(c.shot));
        THelpWindow help(BRENN_DATA_DIR, c.language);
        EXPECT_TRUE(help.Loaded());
        EXPECT_TRUE(r.boxes.empty());
    }
}

TEST(MainWindow, LanguageSwitchAppliesAtTheNextStart)
{
    brenntest::TempDir keep;
    {
        WindowRig r(1);
        r.form->N6Click();
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0], "At change language it is necessary restart the program");
        r.form->close();
        EXPECT_EQ(brenntest::ReadFile(r.dir.File("brenn.cfg")).substr(0, 11), "1 9 1 0 0\r\n");
    }
}

TEST(MainWindow, LoadSavePrintThroughTheWindow)
{
    WindowRig r(0);
    const auto data = brenntest::RandomBytes(4096, 12);
    brenntest::WriteFile(r.dir.File("in.bin"), std::string(data.begin(), data.end()));
    r.dialogs->openName = r.dir.File("in.bin");
    r.form->LoadFileClick();
    EXPECT_EQ(r.form->lbsize_b->text().toStdString(), "001000");
    r.dialogs->saveName = r.dir.File("in.bin");
    r.form->SaveFileClick();  // asks before overwriting
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0], "OK to overwrite " + r.dir.File("in.bin"));
    EXPECT_EQ(brenntest::ReadFile(r.dir.File("in.bin")), std::string(data.begin(), data.end()));
    r.form->PrintClick();
    const std::string text = Shell("pdftotext -layout " + r.dir.File("print.pdf") + " - 2>/dev/null");
    std::string first = "00    ";
    for (int i = 0; i < 16; ++i) first += HexStr(data[static_cast<std::size_t>(i)], 2);
    EXPECT_NE(text.find("00000"), std::string::npos);
    EXPECT_NE(text.find(first), std::string::npos) << text.substr(0, 300);
    std::string last = "7F    ";
    for (int i = 0; i < 16; ++i) last += HexStr(data[static_cast<std::size_t>(2032 + i)], 2);
    EXPECT_NE(text.find(last), std::string::npos) << text.substr(text.size() > 400 ? text.size() - 400 : 0);
    // Buffer offset of 0xFFF removes one block.
    r.dialogs->inputs = {"zz", "FFF"};
    r.form->SetOfBufClick();
    EXPECT_EQ(r.form->Ldisp_buf->text().toStdString(), "000800");
    EXPECT_EQ(r.form->core.buf.UsedLength, 2048);
}

TEST(MainWindow, AddressDialogAsksUntilValid)
{
    WindowRig r(0);
    r.dialogs->inputs = {"8000", "100", "50", "7FFF"};  // start too big, then 100; end below start, then 7FFF
    r.form->SetAddrClick();
    EXPECT_EQ(r.form->core.StartAddress, 0x100);
    EXPECT_EQ(r.form->core.EndAddress, 0x7FFF);
    EXPECT_EQ(r.form->lb_addr->text().toStdString(), "000100");
    r.dialogs->inputs = {"200"};  // end cancelled: the old start comes back
    r.form->SetAddrClick();
    EXPECT_EQ(r.form->core.StartAddress, 0x100);
}

TEST(MainWindow, CommandsAreDisabledWhileAnOperationRunsAndCancelStopsIt)
{
    WindowRig r(0);
    r.form->core.Demo_modeClick();
    ChosenType c;
    for (int k = 1; k <= r.form->core.types.TypeCount; ++k)
        if (r.form->core.types.At(k).Name.rfind("27C040 ", 0) == 0) c.TypeIndex = k;
    ASSERT_TRUE(r.form->core.ApplyChoice(c));
    bool seen = false;
    QTimer::singleShot(0, [&]() {
        seen = true;
        EXPECT_FALSE(r.form->ReadRom->isEnabled());
        EXPECT_FALSE(r.form->rd_chip->isEnabled());
        EXPECT_FALSE(r.form->SetType->isEnabled());
        EXPECT_TRUE(r.form->OperWindow->isVisible());
        r.form->OperWindow->BitBtn1->click();
    });
    r.form->ReadRom->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(r.form->core.st.Result, ResCancelled);
    EXPECT_EQ(r.form->core.buf.UsedLength, 0);
    EXPECT_TRUE(r.form->ReadRom->isEnabled());
    EXPECT_FALSE(r.form->OperWindow->isVisible());
}

// ---- buffer view editor ----

namespace {
struct ViewRig {
    BrennCore core;
    HexViewModel m{core};
    explicit ViewRig(int size)
    {
        std::vector<std::uint8_t> d(static_cast<std::size_t>(size), 0);
        core.buf.Assign(d.data(), d.size());
        core.buf.UsedLength = size;
        m.FillStr(1);
    }
};
}  // namespace

TEST(BufferEditor, ByteViewTyping)
{
    ViewRig v(0x900);
    EXPECT_EQ(v.m.PageCount(), 9);
    EXPECT_EQ(v.m.HexLines()[0].size(), 47u);
    v.m.HexType('1');
    v.m.HexType('2');
    EXPECT_EQ(v.core.buf.At(0), 0x12);
    EXPECT_EQ(v.m.Hex.col, 3);
    v.m.Hex.col = 2;  // the blank between two bytes
    EXPECT_FALSE(v.m.HexType('7'));
    EXPECT_EQ(v.core.buf.At(1), 0x00);
    v.m.Hex = {0, 0};
    v.m.HexType('0');
    v.m.HexType('d');
    EXPECT_EQ(v.m.HexLines()[0].substr(0, 2), "0D");
    EXPECT_EQ(v.m.CharLines()[0][0], ' ');
    v.m.HexKey(HexViewModel::Key::CtrlPageDown);
    EXPECT_EQ(v.m.Page(), 9);
    v.m.HexKey(HexViewModel::Key::PageDown);
    EXPECT_EQ(v.m.Page(), 9);
    v.m.Hex = {15, 45};
    v.m.HexType('A');
    v.m.HexType('B');  // last digit of the last page: the caret stays after it
    EXPECT_EQ(v.m.Page(), 9);
    EXPECT_EQ(v.m.Hex.col, 47);
    v.m.HexKey(HexViewModel::Key::CtrlPageUp);
    v.m.Hex = {15, 45};
    v.m.HexType('C');
    v.m.HexType('D');
    EXPECT_EQ(v.m.Page(), 2);
    EXPECT_EQ(v.m.Hex.line, 0);
    EXPECT_EQ(v.m.Hex.col, 0);
    v.m.HexKey(HexViewModel::Key::Left);
    EXPECT_EQ(v.m.Page(), 1);
    EXPECT_EQ(v.m.Hex.line, 15);
    EXPECT_EQ(v.core.buf.UsedLength, 0x900);  // editing changes neither length nor checksum
}

TEST(BufferEditor, WordViewAndCharacterPane)
{
    ViewRig v(0x100);
    v.m.WordView = true;
    v.m.FillStr(1);
    EXPECT_EQ(v.m.HexLines()[0].size(), 47u);
    EXPECT_EQ(v.m.ColumnHeader(), "0000  0001  0002  0003  0004  0005  0006  0007  ");
    EXPECT_EQ(v.m.RowLabels()[1], "00008");
    for (char c : {'1', '2', '3', '4'}) v.m.HexType(c);
    EXPECT_EQ(v.core.buf.At(0), 0x12);
    EXPECT_EQ(v.core.buf.At(1), 0x34);
    EXPECT_EQ(v.m.Hex.col, 6);
    v.m.Chr = {0, 3};
    v.m.CharType('a');
    EXPECT_EQ(v.core.buf.At(3), 0x61);
    EXPECT_EQ(v.m.HexLines()[0].substr(8, 2), "61");
    v.m.WordView = false;
    v.m.FillStr(1);
    EXPECT_EQ(v.m.RowLabels()[1], "000010");
    EXPECT_EQ(v.m.HexLines()[0].substr(9, 2), "61");
    v.m.CharKey(HexViewModel::Key::PageUp);
    EXPECT_EQ(v.m.Page(), 1);
}
