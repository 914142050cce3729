// The main window under the offscreen platform: both languages, the buffer view and its
// editor, printing, the help text, and commands disabled while an operation runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <optional>
#include <set>

#include "brennwin/Prgsch.h"
#include "brennwin/brenn.h"
#include "brennwin/bufops.h"
#include "brennwin/bufview.h"
#include "brennwin/brenncfg.h"
#include "brennwin/cfgpanel.h"
#include "brennwin/formunits.h"
#include "brennwin/helpwin.h"
#include "brennwin/operwin.h"
#include "brennwin/prgvpp.h"
#include "brennwin/simprog.h"
#include "platform/text/cp1251.h"
#include "platform/text/safefile.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"
#include "tests/brennwin/event_loop.h"
#include "tests/brennwin/pty_rig.h"
#include "tests/brennwin/testutil.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "tests/support/stuck_path.h"
#include "tests/support/command_output.h"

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

// Counts the close events that a window gets (the window manager's and the program's own).
class CloseCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Close) ++count;
        return false;
    }
};

struct WindowRig {
    brenntest::TempDir dir;
    std::shared_ptr<ProgrammerSim> sim = std::make_shared<ProgrammerSim>();
    std::shared_ptr<TestDialogs> dialogs = std::make_shared<TestDialogs>();
    std::vector<std::string> boxes;
    std::vector<plat::MsgButtons> buttons;
    plat::MsgAnswer answer = plat::MsgAnswer::Yes;
    std::unique_ptr<TForm1> form;

    // chip: the chip brenn.cfg names (a type index, or 1000 + a catalogue entry); config: the
    // whole file instead; tables: the folder of the chip tables; line: the programmer on a
    // pseudo-terminal instead of the one in process; layout (when given) lays out the folder
    // instead, before the window reads it.
    explicit WindowRig(int language, int chip = 9, const std::string& config = {},
                       const std::string& tables = BRENN_DATA_DIR, brenntest::PtyPort* line = nullptr,
                       const std::function<void(brenntest::TempDir&)>& layout = {})
    {
        if (layout)
            layout(dir);
        else if (!config.empty())
            brenntest::WriteFile(dir.File("brenn.cfg"), config);
        else if (language >= 0)
            brenntest::WriteFile(dir.File("brenn.cfg"), "1 " + std::to_string(chip) + " 1 0 " + std::to_string(language) + "\r\n" +
                                                            plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n");
        if (line)
            sim = line->pty.SimPtr();
        else
            plat::SetSerialFactory([this]() { return std::make_unique<SimPort>(sim); });
        plat::SetMessageHandler([this](const std::string&, const std::string& t, plat::MsgIcon, plat::MsgButtons b) {
            boxes.push_back(t);
            buttons.push_back(b);
            return answer;
        });
        dialogs->pdf = dir.File("print.pdf");
        form = std::make_unique<TForm1>(tables, dir.Path(), dialogs);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Chooses a chip by its type name, as the class list does.
    void Choose(const std::string& name)
    {
        ChosenType c;
        for (int k = 1; k <= form->core.types.TypeCount; ++k)
            if (form->core.types.At(k).Name.rfind(name + " ", 0) == 0) c.TypeIndex = k;
        ASSERT_TRUE(form->core.ApplyChoice(c)) << name;
    }
    // Runs `step` on the modal dialog that the key opens, then waits until the key's command ended.
    // Both windows are made active as the window manager does it.
    template <typename Dialog>
    bool OnModal(QKeyCombination key, const std::function<void(Dialog&)>& step)
    {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitFor([this] { return form->isActiveWindow(); }));
        bool ran = false;
        QTimer::singleShot(0, [&]() {
            auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!d) return;
            ran = true;
            d->activateWindow();
            EXPECT_TRUE(QTest::qWaitFor([d] { return d->isActiveWindow(); }));
            step(*d);
        });
        QTest::keyClick(form.get(), key.key(), key.keyboardModifiers());
        return ran;
    }
    std::vector<int> Operations() const
    {
        std::vector<int> v;
        for (const auto& c : sim->Commands()) v.push_back(c.frame[1] & 0x0F);
        return v;
    }
    // Clicks a menu item as a user does: its menu in the menu bar, the submenus on the way,
    // then the item.
    void ClickMenuItem(QAction* item)
    {
        std::vector<QMenu*> chain;
        const std::function<bool(QMenu*)> leadsTo = [&](QMenu* m) {
            chain.push_back(m);
            for (QAction* a : m->actions())
                if (a == item || (a->menu() && leadsTo(a->menu()))) return true;
            chain.pop_back();
            return false;
        };
        QMenuBar* bar = form->menuBar();
        for (QAction* a : bar->actions())
            if (a->menu() && leadsTo(a->menu())) break;
        ASSERT_FALSE(chain.empty());
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(chain.front()->menuAction()).center());
        for (std::size_t i = 0; i < chain.size(); ++i) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return chain[i]->isVisible(); }));
            QAction* next = i + 1 < chain.size() ? chain[i + 1]->menuAction() : item;
            QTest::mouseClick(chain[i], Qt::LeftButton, {}, chain[i]->actionGeometry(next).center());
        }
    }
    ~WindowRig()
    {
        form.reset();
        plat::SetSerialFactory({});
        plat::SetMessageHandler({});
    }
};

// The index of a chip type in the shipped table, as brenn.cfg names it.
int TypeIndexOf(const std::string& name)
{
    TypeTable t;
    if (LoadTypeFile(std::string(BRENN_DATA_DIR) + "/prgplus.lst", t).Status != TypeFileStatus::Ok) return -1;
    for (int k = 1; k <= t.TypeCount; ++k)
        if (t.At(k).Name.rfind(name + " ", 0) == 0) return k;
    return -1;
}

// The parameters dialog (Ctrl+P) shows the steps of the automatic run: the boxes of those the
// chip has no mode for greyed out, some of them still checked, so that the user cannot clear
// them; its OK keeps the steps as they were.
void GreyedStepsStayChecked(WindowRig& r, const std::array<int, 7>& steps)
{
    ASSERT_EQ(r.form->core.AutoSteps, steps);
    int greyedButChecked = 0;
    ASSERT_TRUE(r.OnModal<TForm2>(Qt::CTRL | Qt::Key_P, [&](TForm2& d) {
        for (QCheckBox* b : {d.Chstir, d.ChNull, d.ChWrite, d.Chcomp, d.ChSecr})
            greyedButChecked += !b->isEnabled() && b->isChecked();
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
    }));
    EXPECT_GT(greyedButChecked, 0);
    EXPECT_EQ(r.form->core.AutoSteps, steps);
    r.form->activateWindow();  // back to the main window, as the window manager does
    EXPECT_TRUE(QTest::qWaitForWindowActive(r.form.get()));
}

}  // namespace

TEST(MainWindow, StartsInBothLanguages)
{
    struct Case { int language; const char* menu; const char* status0; const char* shot; };
    for (const Case& c : {Case{0, "Установить", "БРЕННПро+", "brenn_ru.png"}, Case{1, "Set", "Brenn Pro+", "brenn_en.png"}}) {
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
        EXPECT_TRUE(r.form->grab().save(QString::fromStdString(r.dir.File(c.shot))));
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
    const std::string text = testsupport::CommandOutput("pdftotext -layout " + r.dir.File("print.pdf") + " - 2>/dev/null");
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

// A BIN or HEX file saved over an older one that cannot be written whole (the disk fills,
// here a file size limit) leaves the older file as it was and nothing beside it; the status
// line tells the user.
TEST(MainWindow, FileSaveThatFailsKeepsTheOlderFile)
{
    for (const bool bin : {true, false}) {
        SCOPED_TRACE(bin ? "BIN" : "HEX");
        WindowRig r(0);
        const auto data = brenntest::RandomBytes(4096, 21);
        brenntest::WriteFile(r.dir.File("in.bin"), std::string(data.begin(), data.end()));
        r.form->FmtBin->trigger();
        r.dialogs->openName = r.dir.File("in.bin");
        QTest::keyClick(r.form.get(), Qt::Key_F3);
        ASSERT_EQ(r.form->core.buf.UsedLength, 4096);
        if (!bin) r.form->FmtHex->trigger();
        const std::string path = r.dir.File(bin ? "chip.bin" : "chip.hex");
        const std::string older(1500, 'o');
        brenntest::WriteFile(path, older);
        const std::set<std::string> before = testsupport::FolderNames(r.dir.Path());
        r.dialogs->saveName = path;
        {
            testsupport::FileSizeLimit limit(2000);
            ASSERT_TRUE(limit.Active());
            QTest::keyClick(r.form.get(), Qt::Key_F4);
        }
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "Ошибка при записи файла " + path);
        EXPECT_TRUE(brenntest::ReadFile(path) == older) << "the older file was cut";
        EXPECT_EQ(testsupport::FolderNames(r.dir.Path()), before);
        // With room the same save goes through.
        QTest::keyClick(r.form.get(), Qt::Key_F4);
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "Файл " + path + " сохранен");
        EXPECT_TRUE(brenntest::ReadFile(path) == (bin ? std::string(data.begin(), data.end())
                                                      : HexText(r.form->core.buf, {})));
    }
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

TEST(MainWindow, HiddenCommandsWorkFromTheKeyboard)
{
    WindowRig r(0);
    TForm1& f = *r.form;
    const std::filesystem::path dir(r.dir.Path());
    struct Case {
        QKeyCombination key;
        QAction* item;
        std::function<void()> check;
    };
    const Case cases[] = {
        {Qt::CTRL | Qt::Key_N, f.PrintListSh, [&] { EXPECT_TRUE(std::filesystem::exists(dir / "shlist.lst")); }},
        {Qt::CTRL | Qt::Key_K, f.PrintListAd, [&] { EXPECT_TRUE(std::filesystem::exists(dir / "Brennpro+.lst")); }},
        {Qt::CTRL | Qt::Key_Z, f.Dthcb1, [&] { EXPECT_EQ(f.StatusBar1->Text(3).left(11).toStdString(), "Версия 5.10"); }},
        {Qt::CTRL | Qt::Key_G, f.Wr_log, [&] {
             EXPECT_EQ(f.core.LogToFile, 1);
             EXPECT_TRUE(std::filesystem::exists(dir / "brenn.log"));
         }},
        {Qt::CTRL | Qt::Key_O, f.RegOtl, [&] { EXPECT_EQ(f.core.DebugMode, 1); }},
        {Qt::CTRL | Qt::Key_R, f.N12, [&] {
             EXPECT_EQ(r.Operations(), std::vector<int>{OpSwitchFirmware});
             EXPECT_EQ(f.StatusBar1->Text(3).toStdString(), "0");
         }},
        {Qt::CTRL | Qt::Key_U, f.N7, [&] { EXPECT_EQ(f.StatusBar1->Text(3).toStdString(), "Замена прошивки выполнена"); }},
        {Qt::CTRL | Qt::Key_A, f.N5, [&] {  // the test sequence reads first
             ASSERT_FALSE(r.Operations().empty());
             EXPECT_EQ(r.Operations().front(), OpRead);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // No menu holds the item, and yet its key works on the window.
        for (QObject* o : c.item->associatedObjects()) EXPECT_EQ(qobject_cast<QMenu*>(o), nullptr);
        r.sim->ClearLog();
        f.core.ShowMessageS("");
        QApplication::processEvents();  // as between two keys of the user
        // Keys go where the user's keys go: to the widget with the focus (at first the buffer
        // view's hex pane), else to the window.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &f, c.key.key(), c.key.keyboardModifiers());
        c.check();
    }
}

// Every file the program makes anew gets 0666 less the user's file-mode mask, as a new file
// of any other program does (0664 under 002): the chip lists (Ctrl+N, Ctrl+K), brenn.log
// (Ctrl+G) and a saved BIN (F4).
TEST(MainWindow, NewFilesGetTheModeTheUsersMaskAllows)
{
    const char* files[] = {"shlist.lst", "shadapt.lst", "Brenn02.lst", "Brenn32.lst", "Brennpro+.lst", "brenn.log",
                           "chip.bin"};
    for (const mode_t mask : {mode_t{002}, mode_t{027}}) {
        SCOPED_TRACE(mask);
        WindowRig r(0);
        TForm1& f = *r.form;
        const auto img = brenntest::RandomBytes(2048, 5);
        brenntest::WriteFile(r.dir.File("a.bin"), std::string(img.begin(), img.end()));
        r.dialogs->openName = r.dir.File("a.bin");
        r.dialogs->saveName = r.dir.File("chip.bin");
        const mode_t saved = ::umask(mask);
        for (const QKeyCombination key : {QKeyCombination(Qt::Key_F3), Qt::CTRL | Qt::Key_N, Qt::CTRL | Qt::Key_K,
                                          Qt::CTRL | Qt::Key_G, QKeyCombination(Qt::Key_F4)}) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : &f, key.key(), key.keyboardModifiers());
        }
        ::umask(saved);
        for (const char* name : files) {
            struct stat st {};
            ASSERT_EQ(::stat(r.dir.File(name).c_str(), &st), 0) << name;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << name << ": " << std::oct << (st.st_mode & 07777);
        }
    }
}

// "brenn.log" (Ctrl+G, then a message to log) and the chip lists (Ctrl+N,
// Ctrl+K) meet a fifo nobody reads, or a terminal whose output its user
// stopped with Ctrl+S: the window goes on, each within seconds, and closes
// after. The fifo is refused at once; the terminal is waited for once, no
// longer than a save waits for a device, and given up. Either is told once in
// the status bar (and the message log), and stays as it was.
TEST(MainWindow, ALogOrListThatTakesNothingNeverHoldsTheWindow)
{
    struct Case {
        const char* file;
        std::vector<QKeyCombination> keys;
    };
    const Case cases[] = {
        {"brenn.log", {Qt::CTRL | Qt::Key_G, Qt::CTRL | Qt::Key_Z}},
        {"shlist.lst", {Qt::CTRL | Qt::Key_N}},
        {"shadapt.lst", {Qt::CTRL | Qt::Key_K}},
    };
    const int limit = plat::kDeviceWriteLimitMs + 20000;
    for (const Case& c : cases) {
        for (const auto kind : {testsupport::StuckPath::Fifo, testsupport::StuckPath::StoppedTerminal}) {
            WindowRig r(0);
            TForm1& f = *r.form;
            const std::string path = r.dir.File(c.file);
            testsupport::StuckPath stuck(kind, path, limit + 10000);
            SCOPED_TRACE(std::string(c.file) + " is " + stuck.Name());
            ASSERT_TRUE(stuck.Ok());
            QElapsedTimer took;
            took.start();
            for (const QKeyCombination key : c.keys) {
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus ? focus : &f, key.key(), key.keyboardModifiers());
            }
            f.close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, limit)) << "the window did not close";
            EXPECT_FALSE(stuck.Released()) << "the program waited on the file";
            EXPECT_LT(took.elapsed(), limit);
            const std::string told = "Файл " + path + " не записан: " +
                                     (kind == testsupport::StuckPath::Fifo ? "это не обычный файл"
                                                                           : "устройство не принимает данные");
            EXPECT_EQ(std::count(f.core.MessageLog.begin(), f.core.MessageLog.end(), told), 1);
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_EQ(S_ISFIFO(st.st_mode), kind == testsupport::StuckPath::Fifo);
            EXPECT_EQ(S_ISLNK(st.st_mode), kind == testsupport::StuckPath::StoppedTerminal);
        }
    }
}

TEST(MainWindow, ChipDialogMovedByArrowKeysAppliesWhatItShows)
{
    // A class or maker clicked, then the next one chosen with the Down key: the device list
    // follows, and OK applies the device that it shows.
    struct Case {
        const char* first;  // item clicked
        bool makers;        // in the maker list (else the class list)
    };
    for (const Case& c : {Case{"AMD", true}, Case{"EPROM", false}}) {
        SCOPED_TRACE(c.first);
        WindowRig r(0);
        std::string shown, group;
        const bool ran = r.OnModal<TForm3>(Qt::CTRL | Qt::Key_T, [&](TForm3& d) {
            QListWidget* list = c.makers ? d.ListBox3 : d.ListBox1;
            const auto items = list->findItems(QString::fromUtf8(c.first), Qt::MatchStartsWith);
            ASSERT_FALSE(items.isEmpty());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items[0]).center());
            const QString before = d.ListBox2->item(0)->text();
            QTest::keyClick(list, Qt::Key_Down);
            group = list->currentItem()->text().trimmed().toStdString();
            shown = d.ListBox2->currentItem()->text().toStdString();
            EXPECT_NE(d.ListBox2->item(0)->text(), before);
            for (QPushButton* b : d.findChildren<QPushButton*>())
                if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
        });
        ASSERT_TRUE(ran);
        const BrennCore& core = r.form->core;
        EXPECT_EQ(core.st.CatalogueMode, c.makers ? 1 : 0);
        if (c.makers) {
            EXPECT_EQ(core.st.ChipName, shown);
            EXPECT_EQ(core.catalogue.MakerName(core.catalogue.Entry(core.st.CatalogueRow).Maker).substr(0, group.size()), group);
        } else {
            EXPECT_EQ(core.st.ChipName.substr(0, 12), shown.substr(0, 12));
            EXPECT_EQ(std::string(DeviceClassCaption(core.st.ChipClass)), group);
        }
    }
}

// Catalogue entry of a chip of a maker, as the built-in catalogue numbers them.
static int CatalogueEntryOf(const std::string& maker, const std::string& chip)
{
    brenntest::TempDir dir;
    BrennCore core;
    core.TableDir = BRENN_DATA_DIR;
    core.StartDirectory = dir.Path();
    core.LoadTypeTable();
    for (int e = 1; e <= core.catalogue.EntryCount(); ++e)
        if (core.catalogue.MakerName(core.catalogue.Entry(e).Maker).rfind(maker + " ", 0) == 0 &&
            core.catalogue.Entry(e).ChipName.rfind(chip, 0) == 0)
            return e;
    return -1;
}

TEST(MainWindow, ChipDialogAppliesWhatItShowsWhateverKeysMovedTheFocus)
{
    // Keys on the shown dialog, from a chip chosen by maker and from one chosen by class. The
    // focus moving into a list picks nothing there; a pick (arrow key) refills the device
    // list; Enter applies what the lists show, Escape nothing, and the next showing shows
    // the user's last selection again.
    const int amic = CatalogueEntryOf("AMIC", "A29L004U");
    ASSERT_GT(amic, 0);
    const Qt::Key tab = Qt::Key_Tab, back = Qt::Key_Backtab, down = Qt::Key_Down, up = Qt::Key_Up;
    struct Path {
        const char* name;
        std::vector<Qt::Key> keys;  // then Enter (or Escape)
        bool escape;
        bool same;                  // the chip applied stays the one applied before
                                    // (and, closed with Enter, the dialog shows it still)
    };
    const std::vector<Path> paths = {
        {"tab x3", {tab, tab, tab}, false, true},
        {"tab round", {tab, tab, tab, tab, tab, tab, tab}, false, true},
        {"back x3", {back, back, back}, false, true},
        {"tab x3 down", {tab, tab, tab, down}, false, false},
        {"tab x2 down", {tab, tab, down}, false, false},
        {"tab down up", {tab, down, up}, false, false},
        {"back x2 down", {back, back, down}, false, false},
        {"tab x3 down escape", {tab, tab, tab, down}, true, true},
    };
    struct Start {
        int chip;  // in brenn.cfg
        const char* group;
        const char* device;
    };
    for (const Start& start : {Start{1000 + amic, "AMIC", "A29L004U"}, Start{9, nullptr, nullptr}}) {
        for (const Path& p : paths) {
            SCOPED_TRACE(std::string(p.name) + " from " + std::to_string(start.chip));
            WindowRig r(0, start.chip);
            const ProgrammerState before = r.form->core.st;
            // What the dialog shows: the selected class or maker, and the current device.
            auto shows = [](TForm3& d) {
                QListWidget* group = d.ListBox3->selectedItems().isEmpty() ? d.ListBox1 : d.ListBox3;
                const QString g = group->selectedItems().isEmpty() ? QString() : group->selectedItems()[0]->text().trimmed();
                const QString dev = d.ListBox2->currentItem() ? d.ListBox2->currentItem()->text() : QString();
                return std::pair{g.toStdString(), dev.toStdString()};
            };
            std::pair<std::string, std::string> first, last;
            bool byMaker = false;
            ASSERT_TRUE(r.OnModal<TForm3>(Qt::CTRL | Qt::Key_T, [&](TForm3& d) {
                const std::unique_ptr<TForm3, void (*)(TForm3*)> close(&d, [](TForm3* w) {
                    if (w->isVisible()) {
                        ADD_FAILURE() << "the dialog stayed open";
                        w->reject();
                    }
                });
                first = shows(d);
                if (start.group) {
                    EXPECT_EQ(first.first, start.group);
                    EXPECT_EQ(first.second.substr(0, 8), start.device);
                }
                for (Qt::Key k : p.keys) QTest::keyClick(QApplication::focusWidget(), k);
                last = shows(d);
                byMaker = !d.ListBox3->selectedItems().isEmpty();
                QTest::keyClick(QApplication::focusWidget(), p.escape ? Qt::Key_Escape : Qt::Key_Return);
            }));
            const ProgrammerState& st = r.form->core.st;
            if (p.same) {
                if (!p.escape) {
                    EXPECT_EQ(last, first);
                }
                EXPECT_EQ(st.CurrentType, before.CurrentType);
                EXPECT_EQ(st.CatalogueMode, before.CatalogueMode);
                EXPECT_EQ(st.CatalogueRow, before.CatalogueRow);
                EXPECT_EQ(st.VppCode, before.VppCode);
            }
            if (!p.escape) {
                const BrennCore& core = r.form->core;
                EXPECT_EQ(st.CatalogueMode, byMaker ? 1 : 0);
                if (byMaker) {
                    EXPECT_EQ(core.catalogue.MakerName(core.catalogue.Entry(st.CatalogueRow).Maker).substr(0, last.first.size()), last.first);
                    EXPECT_EQ(st.ChipName, last.second);
                } else {
                    EXPECT_EQ(std::string(DeviceClassCaption(st.ChipClass)), last.first);
                    EXPECT_EQ(st.ChipName.substr(0, 12), last.second.substr(0, 12));
                }
            } else {
                // Shown again as the user left it.
                std::pair<std::string, std::string> again;
                ASSERT_TRUE(r.OnModal<TForm3>(Qt::CTRL | Qt::Key_T, [&](TForm3& d) {
                    again = shows(d);
                    d.reject();
                }));
                EXPECT_EQ(again, last);
            }
        }
    }
}

TEST(MainWindow, ChipDialogOkAppliesOnlyWhatIsShownSelected)
{
    // Another device is picked, then unselected by Ctrl+click or Ctrl+Space: no highlight is
    // left, and OK (clicked or Enter) applies nothing: no select command, the chip stays.
    // Selected again, it is applied.
    enum class Unselect { CtrlClick, CtrlSpace };
    struct Case {
        const char* name;
        Unselect how;
        bool okByKey;
        bool reselect;
    };
    for (const Case& c : {Case{"ctrl+click, OK clicked", Unselect::CtrlClick, false, false},
                          Case{"ctrl+space, Enter", Unselect::CtrlSpace, true, false},
                          Case{"ctrl+click twice", Unselect::CtrlClick, false, true}}) {
        SCOPED_TRACE(c.name);
        WindowRig r(0);
        const int before = r.form->core.st.CurrentType;
        std::string picked, adapter;
        r.sim->ClearLog();
        ASSERT_TRUE(r.OnModal<TForm3>(Qt::CTRL | Qt::Key_T, [&](TForm3& d) {
            QListWidget* list = d.ListBox2;
            QListWidgetItem* item = list->item(list->currentRow() == 0 ? 1 : 0);
            picked = item->text().toStdString();
            const QPoint at = list->visualItemRect(item).center();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            ASSERT_TRUE(item->isSelected());
            auto toggle = [&] {
                if (c.how == Unselect::CtrlClick)
                    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
                else
                    QTest::keyClick(list, Qt::Key_Space, Qt::ControlModifier);
            };
            toggle();
            EXPECT_TRUE(list->selectedItems().isEmpty());
            adapter = d.Label5->text().toStdString();
            if (c.reselect) toggle();
            if (c.okByKey) {
                QTest::keyClick(list, Qt::Key_Return);
            } else {
                for (QPushButton* b : d.findChildren<QPushButton*>())
                    if (b->text() == "OK") QTest::mouseClick(b, Qt::LeftButton);
            }
            EXPECT_FALSE(d.isVisible());
        }));
        EXPECT_EQ(adapter, "");  // nothing selected, no adapters shown
        const ProgrammerState& st = r.form->core.st;
        if (c.reselect) {
            EXPECT_EQ(r.Operations(), std::vector<int>{OpSelectType});
            EXPECT_EQ(st.ChipName.substr(0, 12), picked.substr(0, 12));
        } else {
            EXPECT_TRUE(r.sim->Commands().empty());
            EXPECT_EQ(st.CurrentType, before);
            EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "");
        }
    }
}

TEST(MainWindow, ConfigurationPanelIsDisabledWhileAReadFillsIt)
{
    // "Считать конфигурацию" from the tool bar with the panel shown: while the answer is on
    // its way the lists, the ID box and the fuse boxes take no input; afterwards they do.
    struct Case {
        const char* chip;
        std::function<QWidget*(TCfgPanel&)> field;
    };
    const Case cases[] = {
        {"PIC16F84", [](TCfgPanel& p) -> QWidget* { return p.IdBox; }},
        {"PIC16F84", [](TCfgPanel& p) -> QWidget* { return p.PicList[0]; }},
        {"ATmega8", [](TCfgPanel& p) -> QWidget* { return p.FuseBox[0]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip);
        WindowRig r(0);
        r.Choose(c.chip);
        TCfgPanel& panel = *TChipUnits::Of(*r.form).Panel;
        QWidget* field = c.field(panel);
        QTest::mouseClick(r.form->CfgwBut, Qt::LeftButton);
        ASSERT_TRUE(field->isVisible());
        ASSERT_TRUE(field->isEnabled());
        auto k = r.sim->GetKnobs();
        k.replyDelayMs = 200;
        r.sim->SetKnobs(k);
        bool enabledDuring = true, seen = false, changed = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!r.form->core.Busy()) return;
            poll.stop();
            seen = true;
            enabledDuring = field->isEnabled();
            if (auto* box = qobject_cast<QLineEdit*>(field)) {
                QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(box, "12");
                changed = box->text() == "12";
            } else if (auto* box = qobject_cast<QCheckBox*>(field)) {
                const bool was = box->isChecked();
                QTest::mouseClick(box, Qt::LeftButton);
                changed = box->isChecked() != was;
            }
        });
        poll.start();
        QTest::mouseClick(r.form->ReadCfgw, Qt::LeftButton);
        poll.stop();
        EXPECT_TRUE(seen);
        EXPECT_FALSE(enabledDuring);
        EXPECT_FALSE(changed);
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString().rfind("Ждите", 0), std::string::npos);
        EXPECT_TRUE(field->isEnabled());
    }
}

TEST(MainWindow, AnEndedOperationLeavesNoWaitingText)
{
    // A chip table whose PIC16F84 checks every programmed block: writing the configuration
    // finds the device ID word read back different (it cannot be written), shows the
    // mismatch, and the status line no longer says to wait.
    brenntest::TempDir tables;
    for (const auto& f : std::filesystem::directory_iterator(BRENN_DATA_DIR))
        std::filesystem::copy(f.path(), tables.File(f.path().filename().string()));
    std::string table = brenntest::ReadFile(tables.File("prgplus.lst"));
    const std::size_t at = table.find("0 0 0 1 0 PIC16F84 ");
    ASSERT_NE(at, std::string::npos);
    table.replace(at, 5, "1 0 0");  // the verify-each-block column
    brenntest::WriteFile(tables.File("prgplus.lst"), table);
    WindowRig r(0, 9, {}, tables.Path());
    r.Choose("PIC16F84");
    QTest::mouseClick(r.form->CfgwBut, Qt::LeftButton);
    QTest::mouseClick(r.form->setcfgw, Qt::LeftButton);
    ASSERT_EQ(r.boxes.size(), 1u);
    EXPECT_EQ(r.boxes[0].rfind("Ошибка записи по адресу : 00000C", 0), 0u) << r.boxes[0];
    EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "");
}

TEST(MainWindow, RefusedSettingsFileIsNotWrittenOverAtExit)
{
    // A brenn.cfg that is there but no settings file (far too large to be one, a fifo,
    // itself or at the end of a link, a folder) is never waited for: the user is told why
    // at start, the defaults apply, and the path is still as it was when the program ends.
    const std::string big = "1 9 1 0 0\r\n" + std::string(kMaxConfigFile, ' ');
    struct Case {
        const char* name;
        std::function<void(brenntest::TempDir&)> layout;
        const char* reason;
    };
    const Case cases[] = {
        {"far too large", [&](brenntest::TempDir& d) { brenntest::WriteFile(d.File("brenn.cfg"), big); },
         "the file is too large"},
        {"a fifo", [](brenntest::TempDir& d) { ASSERT_EQ(::mkfifo(d.File("brenn.cfg").c_str(), 0644), 0); },
         "it is not a regular file"},
        {"a link to a fifo",
         [](brenntest::TempDir& d) {
             ASSERT_EQ(::mkfifo(d.File("pipe").c_str(), 0644), 0);
             std::filesystem::create_symlink("pipe", d.File("brenn.cfg"));
         },
         "it is not a regular file"},
        {"a folder", [](brenntest::TempDir& d) { std::filesystem::create_directory(d.File("brenn.cfg")); },
         "it is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig r(0, 9, {}, BRENN_DATA_DIR, nullptr, c.layout);
        const std::string path = r.dir.File("brenn.cfg");
        const auto kind = std::filesystem::symlink_status(path).type();
        EXPECT_EQ(r.form->core.st.CurrentType, 1);  // the defaults
        const std::string told =
            "The settings are not read from the file " + path + ": " + c.reason + "; the file is left as it is";
        EXPECT_EQ(r.boxes, std::vector<std::string>{told});
        r.form->FmtHex->trigger();
        r.form->close();
        EXPECT_FALSE(r.form->isVisible());
        EXPECT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
        if (kind == std::filesystem::file_type::regular) {
            EXPECT_EQ(brenntest::ReadFile(path), big);
        }
    }
}

TEST(MainWindow, MismatchBoxStandsInFrontOfTheProgressWindow)
{
    // A compare that finds a difference waits on its box while the progress window, which
    // stays on top, is still shown: the box must stay on top as well, else the progress
    // window covers it.
    struct Case {
        int language;
        const char* text;
    };
    for (const Case& c : {Case{0, "Не сравнение по адресу : 000002 Записано : 12 Должно быть : FF"},
                          Case{1, "Not compare to the address: 000002 it Is written down: 12 Should be: FF"}}) {
        SCOPED_TRACE(c.language);
        WindowRig r(c.language);
        r.Choose("27C256");
        r.sim->SetMemory(2, {0x12});
        plat::SetMessageHandler({});  // the real box
        bool seen = false, progressShown = false, onTop = false;
        QString text;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                poll.stop();
                seen = true;
                text = box->text();
                progressShown = r.form->OperWindow->isVisible();
                onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
                return;
            }
        });
        poll.start();
        QTest::keyClick(r.form.get(), Qt::Key_F6);
        ASSERT_TRUE(seen);
        EXPECT_EQ(text.toStdString(), c.text);
        EXPECT_TRUE(r.form->OperWindow->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(progressShown);
        EXPECT_TRUE(onTop);
        EXPECT_EQ(r.form->core.st.Result, ResProgramError);
    }
}

TEST(MainWindow, EscapeInTheProgressWindowCancels)
{
    WindowRig r(0);
    r.Choose("27C512");
    auto k = r.sim->GetKnobs();
    k.replyDelayMs = 30;  // 32 blocks of about 30 ms each
    r.sim->SetKnobs(k);
    bool visible = false;
    QTimer::singleShot(150, [&]() {
        visible = r.form->OperWindow->isVisible();
        QTest::keyClick(r.form->OperWindow->BitBtn1, Qt::Key_Escape);  // the Cancel button has the focus
    });
    r.sim->ClearLog();
    QTest::keyClick(r.form.get(), Qt::Key_F7);
    EXPECT_TRUE(visible);
    EXPECT_EQ(r.form->core.st.Result, ResCancelled);
    EXPECT_LT(r.sim->Commands().size(), 32u);
    EXPECT_EQ(r.form->core.buf.UsedLength, 0);  // a cancelled read empties the buffer
    EXPECT_FALSE(r.form->OperWindow->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), r.form.get());  // the keys go to the main window again
}

TEST(MainWindow, EraseRunsToItsEndAndTheReadsAfterItWork)
{
    // A slow erase has no progress window and no Cancel: Escape does not end it. The window
    // is served meanwhile, the status line says to wait, and the two reads started at once
    // after it both work.
    WindowRig r(0);
    r.Choose("W78E51");  // 90 reply attempts of half a second each
    const auto img = brenntest::RandomBytes(4096, 8);
    auto k = r.sim->GetKnobs();
    k.eraseDelayMs = 1500;
    r.sim->SetKnobs(k);
    QElapsedTimer t;
    qint64 servedAt = -1;
    bool progressShown = true, eraseEnabled = true;
    std::string waiting;
    // Once a while into the erase (only while it runs, however late the machine serves it).
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (t.elapsed() < 300 || !r.form->core.Busy()) return;
        poll.stop();
        servedAt = t.elapsed();
        progressShown = r.form->OperWindow->isVisible();
        eraseEnabled = r.form->ClearRom->isEnabled() || r.form->cl_chip->isEnabled();
        waiting = r.form->StatusBar1->Text(3).toStdString();
        QTest::keyClick(r.form.get(), Qt::Key_Escape);
    });
    t.start();
    poll.start();
    QTest::keyClick(r.form.get(), Qt::Key_F4, Qt::ControlModifier);
    poll.stop();
    EXPECT_GE(t.elapsed(), 1500);
    EXPECT_GE(servedAt, 300);  // served during the wait
    EXPECT_FALSE(progressShown);
    EXPECT_FALSE(eraseEnabled);
    EXPECT_EQ(waiting, "Ждите ... ");
    EXPECT_EQ(r.form->core.st.Result, ResOk);
    EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "Стирание завершено ");
    EXPECT_TRUE(r.form->isVisible());
    r.sim->SetMemory(0, img);
    for (int read = 1; read <= 2; ++read) {
        SCOPED_TRACE(read);
        QTest::keyClick(r.form.get(), Qt::Key_F7);
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), "Информация считана в буфер");
        EXPECT_EQ(r.form->core.buf.At(4095), img[4095]);
    }
}

TEST(MainWindow, CloseDuringAnOperationIsDoneWhenItEnds)
{
    // The window system's close (the window manager's close button) while an operation runs:
    // the user is told that the program closes, the operation ends (an erase runs to its end,
    // and so does an automatic run with all its steps; a read, which changes no chip, ends
    // after its block as on Cancel), and then the program ends: the window goes and the
    // settings are written.
    struct Case {
        const char* name;
        int language;
        const char* chip;
        std::function<void(TForm1&)> start;  // as the user starts it
        int eraseDelayMs;   // the simulated programmer's erase
        int replyDelayMs;   // and its wait before every reply and block (a read: 32 blocks)
        qint64 minMs;       // the operation cannot end sooner
        int result;
        const char* notice;
    };
    const char* ru = "Программа закроется по окончании операции";
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](TForm1& f) { QTest::keyClick(&f, k, m); };
    };
    const Case cases[] = {
        {"slow erase", 0, "W78E51", key(Qt::Key_F4, Qt::ControlModifier), 1500, 0, 1500, ResOk, ru},
        {"read", 1, "27C512", key(Qt::Key_F7), 0, 30, 0, ResCancelled, "The program will close when the operation ends"},
        {"slow erase of an automatic run", 0, "W78E51",
         [](TForm1& f) { QTest::mouseClick(f.autoprg, Qt::LeftButton); }, 1500, 0, 1500, ResOk, ru},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig r(c.language);
        r.Choose(c.chip);
        r.form->core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
        const auto img = brenntest::RandomBytes(4096, 3);
        brenntest::WriteFile(r.dir.File("a.bin"), std::string(img.begin(), img.end()));
        r.dialogs->openName = r.dir.File("a.bin");
        QTest::keyClick(r.form.get(), Qt::Key_F3);
        const std::string cfg = r.dir.File("brenn.cfg");
        std::filesystem::remove(cfg);
        auto knobs = r.sim->GetKnobs();
        knobs.eraseDelayMs = c.eraseDelayMs;
        knobs.replyDelayMs = c.replyDelayMs;
        r.sim->SetKnobs(knobs);
        QElapsedTimer t;
        bool closeSent = false, stillShown = false;
        std::string notice;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!r.form->core.Busy() || (c.minMs > 0 && t.elapsed() < 300)) return;
            poll.stop();
            closeSent = true;
            r.form->windowHandle()->close();  // as the window manager's close request comes
            stillShown = r.form->isVisible();
            notice = r.form->StatusBar1->Text(3).toStdString();
        });
        r.sim->ClearLog();
        t.start();
        poll.start();
        c.start(*r.form);
        const qint64 took = t.elapsed();
        poll.stop();
        ASSERT_TRUE(closeSent);
        EXPECT_TRUE(stillShown);  // not while the operation runs
        EXPECT_EQ(notice, c.notice);
        EXPECT_GE(took, c.minMs);
        EXPECT_EQ(r.form->core.st.Result, c.result);
        if (c.result == ResCancelled) {
            EXPECT_LT(r.sim->Commands().size(), 32u);
        }
        // No window of the program is left: the program ends.
        EXPECT_TRUE(QTest::qWaitFor([] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible()) return false;
            return true;
        }, 5000));
        EXPECT_TRUE(std::filesystem::exists(cfg));
    }
}

TEST(MainWindow, CloseDuringARunThatChangesTheChipEndsTheProgramOnlyWhenTheRunEndsWell)
{
    // The window manager's close while a 64 KB image goes to the chip, the programmer on its
    // line (bytes take their time both ways at 460800 Bd): by F5, and by the automatic run
    // (an erase of seconds, blank check, program, verify) closed during its erase. The run
    // goes on to its end, its result shown and logged. Ended well, the program ends by itself
    // with exit code 0 (the event loop returns, as the program returns it), the chip holding
    // the whole image. Failed (the programmer lost, its simulator ended, or a byte that does
    // not program), the program stays open with the failure on the status line, the closing
    // notice gone, until a later close ends it.
    struct Case {
        const char* name;
        const char* chip;
        std::function<void(TForm1&)> start;  // as the user starts it
        int eraseDelayMs;
        // By the commands the programmer got: when the window is closed, and when the
        // programmer is lost (never when empty).
        std::function<bool(const std::vector<int>&)> closeWhen;
        std::function<bool(const std::vector<int>&)> loseWhen;
        bool failByte;       // a byte in the image's second half does not program
        int imagePasses;     // times the image crosses the line when the run ends well
        const char* result;  // the status line at the end
        std::size_t boxes;
        bool ends;  // the program ends with the run
    };
    const auto count = [](const std::vector<int>& ops, int op) { return std::count(ops.begin(), ops.end(), op); };
    const auto programmed = [&](int blocks) {
        return [&count, blocks](const std::vector<int>& ops) { return count(ops, OpProgram) >= blocks; };
    };
    const auto erasing = [&](const std::vector<int>& ops) { return count(ops, OpErase) > 0; };
    const auto f5 = [](TForm1& f) { QTest::keyClick(&f, Qt::Key_F5); };
    const auto automatic = [](TForm1& f) { QTest::mouseClick(f.autoprg, Qt::LeftButton); };
    const char* lost = "Ошибка обмена данными";
    const Case cases[] = {
        {"F5", "27C512", f5, 0, programmed(5), {}, false, 1, "Микросхема запрограммирована", 0, true},  // 8 KB on the chip
        {"F5, programmer lost", "27C512", f5, 0, programmed(5), programmed(10), false, 1, lost, 0, false},
        {"F5, a byte fails", "27C512", f5, 0, programmed(5), {}, true, 1, "Ошибка программирования", 1, false},
        {"automatic run", "W78E516", automatic, 2500, erasing, {}, false, 2, "Микросхема запрограммирована верно", 0, true},
        {"automatic run, programmer lost while programming", "W78E516", automatic, 2500, erasing, programmed(5), false, 2,
         lost, 0, false},
    };
    const char* notice = "Программа закроется по окончании операции";
    const int baud = 460800;
    const auto img = brenntest::RandomBytes(65536, 45);
    std::int64_t failByte = 40000;  // a byte with bit 0 clear: the simulated chip leaves it set
    while (img[static_cast<std::size_t>(failByte)] & 1) ++failByte;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        brenntest::PtyPort line;
        line.LineTime();
        WindowRig r(0, 9, "1 9 1 8 0\r\n" + plat::Utf8ToCp1251("БреннПро+") + "\r\n0 0 1 1 0 0 0\r\n", BRENN_DATA_DIR,
                    &line);
        ASSERT_EQ(r.form->StatusBar1->Text(2).toStdString(), std::to_string(baud));
        r.Choose(c.chip);
        r.form->core.AutoSteps = {1, 1, 1, 1, 0, 0, 0};
        brenntest::WriteFile(r.dir.File("a.bin"), std::string(img.begin(), img.end()));
        r.dialogs->openName = r.dir.File("a.bin");
        QTest::keyClick(r.form.get(), Qt::Key_F3);
        ASSERT_EQ(r.form->core.buf.UsedLength, 65536);
        QTest::keyClick(r.form.get(), Qt::Key_G, Qt::ControlModifier);  // brenn.log on
        r.sim->SetMemory(0, std::vector<std::uint8_t>(65536, 0x00));     // the erase clears it
        if (c.eraseDelayMs == 0) r.sim->EraseChip();
        auto knobs = r.sim->GetKnobs();
        knobs.eraseDelayMs = c.eraseDelayMs;
        if (c.failByte) knobs.failByte = failByte;
        r.sim->SetKnobs(knobs);
        const auto onChip = [&] {
            const auto m = r.sim->Memory(0, img.size());
            return std::inner_product(m.begin(), m.end(), img.begin(), 0, std::plus<>(), std::equal_to<>());
        };
        CloseCounter closes;
        r.form->installEventFilter(&closes);
        int ourCloses = 0;
        const auto closeAsTheWindowManager = [&] {
            ++ourCloses;
            r.form->windowHandle()->close();
        };
        QElapsedTimer t;
        qint64 closedAt = -1, lostAt = -1, runEndedAt = -1, closedAgainAt = -1;
        int onChipAtClose = -1;
        bool stillShown = false, shownAfterTheRun = false;
        std::string shown, shownAfter;
        std::set<std::string> shownInBlockLoops;  // after the close, while the progress window is up
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (closedAt < 0) {
                if (!r.form->core.Busy() || !c.closeWhen(r.Operations())) return;
                closedAt = t.elapsed();
                onChipAtClose = onChip();
                closeAsTheWindowManager();
                stillShown = r.form->isVisible();
                shown = r.form->StatusBar1->Text(3).toStdString();
                return;
            }
            if (lostAt < 0 && c.loseWhen && c.loseWhen(r.Operations())) {
                lostAt = t.elapsed();
                line.pty.Stop();  // its simulator ends: the programmer answers no more
            }
            if (r.form->OperWindow->isVisible()) shownInBlockLoops.insert(r.form->StatusBar1->Text(3).toStdString());
            if (runEndedAt >= 0 || r.form->core.Busy()) return;
            runEndedAt = t.elapsed();
            // A program that closes has closed its window by then (it may still be shutting
            // down); one that stays open is closed again.
            QTimer::singleShot(300, r.form.get(), [&] {
                if (closes.count > ourCloses) return;
                shownAfterTheRun = r.form->isVisible();
                shownAfter = r.form->StatusBar1->Text(3).toStdString();
                closedAgainAt = t.elapsed();
                closeAsTheWindowManager();
            });
        });
        r.sim->ClearLog();
        QTimer::singleShot(0, r.form.get(), [&] {
            t.start();
            poll.start();
            c.start(*r.form);
        });
        const int rc = brenntest::RunUntilTheProgramEnds(60000);
        const qint64 took = t.elapsed();
        poll.stop();
        std::printf("[ figures  ] %s: closed at %lld ms with %d of 65536 bytes on the chip, programmer lost at %lld ms, "
                    "run ended at %lld ms, closed again at %lld ms, ended at %lld ms\n",
                    c.name, static_cast<long long>(closedAt), onChipAtClose, static_cast<long long>(lostAt),
                    static_cast<long long>(runEndedAt), static_cast<long long>(closedAgainAt), static_cast<long long>(took));
        EXPECT_EQ(rc, 0);
        ASSERT_GE(closedAt, 0);
        EXPECT_TRUE(stillShown);  // not while the run goes on
        EXPECT_EQ(shown, notice);
        EXPECT_EQ(shownInBlockLoops, std::set<std::string>{notice});
        EXPECT_LT(onChipAtClose, 65536 - 4096);
        EXPECT_FALSE(r.form->isVisible());
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), c.result);
        if (c.ends) {
            EXPECT_EQ(closes.count - ourCloses, 1);  // it closed by itself
            EXPECT_EQ(closedAgainAt, -1);
            EXPECT_GE(took, c.eraseDelayMs + c.imagePasses * 65536LL * 10 * 1000 / baud);
            EXPECT_EQ(onChip(), 65536);
            EXPECT_EQ(r.form->core.st.Result, ResOk);
        } else {
            EXPECT_EQ(closes.count - ourCloses, 0);  // never by itself
            EXPECT_GE(closedAgainAt, 0);           // it was still there to be closed again
            EXPECT_TRUE(shownAfterTheRun);
            EXPECT_EQ(shownAfter, c.result);
            EXPECT_GE(closedAgainAt - runEndedAt, 300);
            EXPECT_LT(onChip(), 65536);
            EXPECT_NE(r.form->core.st.Result, ResOk);
        }
        EXPECT_EQ(c.loseWhen != nullptr, lostAt >= 0);
        // brenn.log tells the close and then how the run ended.
        const std::string log = plat::Cp1251ToUtf8(brenntest::ReadFile(r.dir.File("brenn.log")));
        const std::string tail = std::string(c.result) + "\r\n";
        const auto at = log.find(notice);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_TRUE(log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0) << log;
        EXPECT_EQ(r.boxes.size(), c.boxes);
    }
}

TEST(MainWindow, ProgressWindowHasNoBorderIconsAndItsCloseIsACloseOfTheProgram)
{
    // No title bar of the window manager's, so none of its buttons either; the caption is
    // shown in the window. A close request (the window manager's close key) is a close of the
    // program asked during the run, as one of the main window: the window stays, the read
    // (it changes no chip) ends after its block, and then the program ends.
    for (int language : {0, 1}) {
        SCOPED_TRACE(language);
        WindowRig r(language);
        const Qt::WindowFlags f = r.form->OperWindow->windowFlags();
        EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_TRUE(f.testFlag(Qt::CustomizeWindowHint));  // no default buttons added
        for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                    Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint,
                                    Qt::WindowContextHelpButtonHint})
            EXPECT_FALSE(f.testFlag(hint)) << hint;
        r.Choose("27C512");
        auto k = r.sim->GetKnobs();
        k.replyDelayMs = 30;  // 32 blocks of about 30 ms each
        r.sim->SetKnobs(k);
        std::string caption, shown;
        bool closed = true;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!r.form->OperWindow->isVisible()) return;
            poll.stop();
            caption = r.form->OperWindow->Caption->text().toStdString();
            r.form->OperWindow->windowHandle()->close();  // as the window manager's close request comes
            closed = !r.form->OperWindow->isVisible();
            shown = r.form->StatusBar1->Text(3).toStdString();
        });
        r.sim->ClearLog();
        poll.start();
        QTest::keyClick(r.form.get(), Qt::Key_F7);
        poll.stop();
        EXPECT_EQ(caption, language == 0 ? "Выполняется \"Чтение\"" : "\"Read\" is active");
        EXPECT_FALSE(closed);  // the operation closes it when it has ended
        EXPECT_EQ(shown, language == 0 ? "Программа закроется по окончании операции"
                                       : "The program will close when the operation ends");
        EXPECT_EQ(r.form->core.st.Result, ResCancelled);
        EXPECT_LT(r.sim->Commands().size(), 32u);
        EXPECT_FALSE(r.form->OperWindow->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !r.form->isVisible(); }, 5000));  // the program ends
    }
}

TEST(MainWindow, ACloseOfAnyWindowOfARunEndsTheProgramOnlyWhenAllOfTheRunWasDone)
{
    // Every window that a run changing the chip shows, closed as the window system delivers a
    // close (the window manager's close key or button, a close from a task bar or a tool), and
    // the main window's "Выход": the main window, the progress window (a close, not a Cancel:
    // only "Прервать" cancels) and a message box (its close answers it). The run goes on to
    // its end. With all of it done the program ends, the chip holding the image. Anything the
    // run could not do (the programmer lost, a byte or a lock write that did not take, one
    // failed pass of ten, a chip that differs) keeps the program open with that on the status
    // line and at the end of brenn.log, not the success of a later pass or step; a later close
    // ends it. A step the chip has no mode for is none of these: the test sequence's erase on
    // an EPROM, or an erase or lock-bit step of "Авто" that brenn.cfg gave at start, whose box
    // the parameters dialog greys out for this chip but keeps checked, only shows that it is
    // not supported, and the program ends when all that the chip can do ended well.
    struct Row {
        const char* name;
        const char* chip;
        std::array<int, 7> steps;  // of the automatic run
        std::function<void(WindowRig&)> start;
        // Closed in turn while the run goes on: 'm' the main window, 'x' its "Выход", 'p' the
        // progress window, 'b' a message box.
        const char* closes;
        // 'l' the programmer answers no more once every close is in; 'L' it answers nothing
        // from the start, on a pseudo-terminal (each command is waited for as on a line); 'f'
        // a byte does not program in the first pass; 'u' the first lock or fuse write does not
        // take; 'd' the chip holds a byte that differs from the image.
        char fault;
        int replyDelayMs, eraseDelayMs;
        bool ends;
        const char* status;
        bool image;  // the image is on the chip at the end
        // The program starts with the row's chip and steps in brenn.cfg, steps that this chip
        // has no mode for among them, and the user looks at them in the parameters dialog.
        bool stepsFromCfg = false;
    };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](WindowRig& r) { QTest::keyClick(r.form.get(), k, m); };
    };
    const auto click = [](QToolButton* TForm1::*b) {
        return [b](WindowRig& r) { QTest::mouseClick((*r.form).*b, Qt::LeftButton); };
    };
    const auto menu = [](QAction* TForm1::*a) { return [a](WindowRig& r) { r.ClickMenuItem((*r.form).*a); }; };
    const auto f5 = key(Qt::Key_F5);
    const auto automatic = click(&TForm1::autoprg);
    const auto tenTimes = key(Qt::Key_Q, Qt::ControlModifier);
    const std::array<int, 7> pv{0, 0, 1, 1, 0, 0, 0}, all{1, 1, 1, 1, 0, 0, 0};
    const char* lost = "Ошибка обмена данными";
    const char* programmed = "Микросхема запрограммирована";
    const char* verified = "Микросхема запрограммирована верно";
    const char* badByte = "Ошибка программирования";
    const Row rows[] = {
        {"F5, progress window closed twice", "27C512", pv, f5, "pp", 0, 2, 0, true, programmed, true},
        {"F5, progress window closed, programmer lost", "27C512", pv, f5, "p", 'l', 2, 0, false, lost, false},
        {"F5, progress window closed, a byte fails, its box closed", "27C512", pv, f5, "pb", 'f', 2, 0, false, badByte,
         false},
        {"F5, a byte fails, its box closed (no close of the program)", "27C512", pv, f5, "b", 'f', 2, 0, false, badByte,
         false},
        {"F5, \"Выход\"", "27C512", pv, f5, "x", 0, 2, 0, true, programmed, true},
        {"automatic run, progress window closed", "W27C512", all, automatic, "p", 0, 2, 0, true, verified, true},
        {"automatic run, main window closed during the erase", "W27C512", all, automatic, "m", 0, 2, 300, true,
         verified, true},
        {"automatic run, erase and lock bits greyed out but checked, progress window closed", "27C512",
         {1, 0, 1, 1, 1, 0, 0}, automatic, "p", 0, 2, 0, true, "Отсутствует бит секретности", true, true},
        {"automatic run, erase greyed out but checked, main window closed", "27C512", {1, 1, 1, 1, 0, 0, 0},
         automatic, "m", 0, 2, 0, true, verified, true, true},
        {"automatic run, lock bits greyed out but checked, progress window closed", "W27C512", {1, 1, 1, 1, 1, 0, 0},
         automatic, "p", 0, 2, 0, true, "Отсутствует бит секретности", true, true},
        {"automatic run, erase greyed out but checked, progress window closed, programmer lost", "27C512",
         {1, 0, 1, 1, 0, 0, 0}, automatic, "p", 'l', 2, 0, false, lost, false, true},
        {"automatic run, progress window closed, differences, their box closed", "W27C512", {0, 0, 0, 1, 0, 0, 0},
         automatic, "pb", 'd', 2, 0, false, "Микросхема содержит отличия от оригинала", false},
        {"program ten times, progress window closed", "27C512", pv, tenTimes, "p", 0, 1, 0, true, programmed, true},
        {"program ten times, the first pass fails", "27C512", pv, tenTimes, "p", 'f', 1, 0, false, badByte, true},
        {"test sequence, progress window closed", "W27C512", pv, key(Qt::Key_A, Qt::ControlModifier), "p", 0, 1, 0,
         true, verified, true},
        {"test sequence on an EPROM (no erase), progress window closed", "27C64", pv,
         key(Qt::Key_A, Qt::ControlModifier), "p", 0, 2, 0, true, verified, false},
        {"test sequence on an EPROM, progress window of its read closed, programmer lost", "27C64", pv,
         key(Qt::Key_A, Qt::ControlModifier), "p", 'l', 2, 0, false, "Ошибка обмена данными66", false},
        {"firmware change, progress window closed", "W27C512", pv, key(Qt::Key_U, Qt::ControlModifier), "p", 0, 2, 0,
         true, "Замена прошивки выполнена", true},
        {"firmware change, progress window closed, programmer lost", "W27C512", pv, key(Qt::Key_U, Qt::ControlModifier),
         "p", 'l', 2, 0, false, lost, false},
        {"erase, main window closed", "W27C512", pv, key(Qt::Key_F4, Qt::ControlModifier), "m", 0, 0, 300, true,
         "Стирание завершено ", false},
        {"erase, programmer lost", "W27C512", pv, key(Qt::Key_F4, Qt::ControlModifier), "m", 'L', 0, 0, false, lost,
         false},
        {"lock bits, main window closed", "W78E516", pv, click(&TForm1::Lock_bits), "m", 0, 100, 0, true,
         "Бит защиты/X2 установлен", false},
        {"lock bit 1 from the menu, the write does not take, \"Выход\"", "W78E516", pv, menu(&TForm1::N11), "x", 'u',
         100, 0, false, badByte, false},
        {"SDP off from the menu, programmer lost", "28C256B", pv, menu(&TForm1::Mode_SDP), "m", 'L', 0, 0, false, lost,
         false},
        {"boot block lockout from the menu, programmer lost", "29C512", pv, menu(&TForm1::L_BBL), "m", 'L', 0, 0, false,
         lost, false},
        {"fuses, main window closed", "AT90S8515", pv, click(&TForm1::setcfgw), "m", 0, 100, 0, true,
         "Биты конфигурации установлены", false},
        {"fuses, the first fuse write does not take", "AT90S8515", pv, click(&TForm1::setcfgw), "m", 'u', 100, 0, false,
         badByte, false},
    };
    const char* notice = "Программа закроется по окончании операции";
    const auto img = brenntest::RandomBytes(8192, 61);
    std::int64_t failByte = 5000;  // in the third block; a byte with bit 0 clear: the simulated chip leaves it set
    while (img[static_cast<std::size_t>(failByte)] & 1) ++failByte;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<brenntest::PtyPort> line;
        if (row.fault == 'L') line.emplace();
        std::string cfg;
        if (row.stepsFromCfg) {
            std::string steps;
            for (int step : row.steps) steps += std::to_string(step) + " ";
            steps.pop_back();
            cfg = brenntest::Cfg("1 " + std::to_string(TypeIndexOf(row.chip)) + " 1 0 0", "БреннПро+", steps);
        }
        WindowRig r(0, 9, cfg, BRENN_DATA_DIR, line ? &*line : nullptr);
        if (row.stepsFromCfg) {
            ASSERT_EQ(r.form->core.CurrentChipType()->Name.rfind(std::string(row.chip) + " ", 0), 0u);
            ASSERT_NO_FATAL_FAILURE(GreyedStepsStayChecked(r, row.steps));
        } else {
            r.Choose(row.chip);
            r.form->core.AutoSteps = row.steps;
        }
        brenntest::WriteFile(r.dir.File("a.bin"), std::string(img.begin(), img.end()));
        r.dialogs->openName = r.dir.File("a.bin");
        QTest::keyClick(r.form.get(), Qt::Key_F3);
        ASSERT_EQ(r.form->core.buf.UsedLength, 8192);
        QTest::keyClick(r.form.get(), Qt::Key_G, Qt::ControlModifier);  // brenn.log on
        const std::string cfgPath = r.dir.File("brenn.cfg");
        std::filesystem::remove(cfgPath);
        if (row.fault == 'd') {
            r.sim->SetMemory(0, img);
            r.sim->SetMemory(3000, {static_cast<std::uint8_t>(img[3000] ^ 0xFF)});
        }
        // The test sequence reads first: the image, where the sequence erases it; an EPROM,
        // which it cannot erase, goes in blank.
        if (std::string(row.name).rfind("test sequence", 0) == 0 && r.form->core.st.CanErase == 1)
            r.sim->SetMemory(0, img);
        auto knobs = r.sim->GetKnobs();
        knobs.replyDelayMs = row.replyDelayMs;
        knobs.eraseDelayMs = row.eraseDelayMs;
        if (row.fault == 'f') knobs.failByte = failByte;
        if (row.fault == 'u') knobs.failedLockWrites = 1;
        if (row.fault == 'L') knobs.lostAcks = 1 << 30;
        r.sim->SetKnobs(knobs);
        const bool realBoxes = std::string(row.closes).find('b') != std::string::npos;
        // A byte fails in the first pass only: the box of its failure comes before the next.
        const auto firstPassOnly = [&] {
            auto k = r.sim->GetKnobs();
            k.failByte = -1;
            r.sim->SetKnobs(k);
        };
        if (realBoxes) {
            plat::SetMessageHandler({});
        } else {
            plat::SetMessageHandler([&](const std::string&, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
                r.boxes.push_back(t);
                firstPassOnly();
                return plat::MsgAnswer::Ok;
            });
        }
        std::size_t next = 0;
        bool progressStayed = true, lostSet = false;
        std::string shown;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (next < std::strlen(row.closes) && r.form->core.Busy()) {
                const char w = row.closes[next];
                QWidget* target = nullptr;
                if (w == 'm' || w == 'x') target = r.form.get();
                if (w == 'p' && r.form->OperWindow->isVisible()) target = r.form->OperWindow;
                if (w == 'b')
                    for (QWidget* t : QApplication::topLevelWidgets())
                        if (qobject_cast<QMessageBox*>(t) && t->isVisible()) target = t;
                if (!target) return;
                ++next;
                if (w == 'x') {
                    r.ClickMenuItem(r.form->Prg_exit);
                } else {
                    if (w == 'b') firstPassOnly();
                    target->windowHandle()->close();  // as the window system delivers a close
                }
                if (w == 'p') progressStayed = progressStayed && r.form->OperWindow->isVisible();
                if (next == 1) shown = r.form->StatusBar1->Text(3).toStdString();
            }
            if (next == std::strlen(row.closes) && row.fault == 'l' && !lostSet) {
                lostSet = true;
                auto k = r.sim->GetKnobs();
                k.lostAcks = 1 << 30;
                r.sim->SetKnobs(k);
            }
        });
        r.sim->ClearLog();
        poll.start();
        row.start(r);
        poll.stop();
        EXPECT_EQ(next, std::strlen(row.closes));  // every close came while the run went on
        EXPECT_TRUE(progressStayed);               // a close is no Cancel
        if (row.closes[0] != 'b') {
            EXPECT_EQ(shown, notice);
        }
        EXPECT_FALSE(r.form->core.Busy());
        EXPECT_NE(r.form->core.st.Result, ResCancelled);
        if (row.ends) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !r.form->isVisible(); }, 5000));  // the program ends
            EXPECT_TRUE(std::filesystem::exists(cfgPath));
        } else {
            QTest::qWait(300);
            EXPECT_TRUE(r.form->isVisible());  // it stays to show what went wrong
            EXPECT_FALSE(r.form->core.CloseRequested());
        }
        EXPECT_EQ(r.form->StatusBar1->Text(3).toStdString(), row.status);
        const std::string log = plat::Cp1251ToUtf8(brenntest::ReadFile(r.dir.File("brenn.log")));
        const std::string tail = std::string(row.status) + "\r\n";
        EXPECT_TRUE(log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0) << log;
        if (row.image) {
            EXPECT_EQ(r.sim->Memory(0, img.size()), img);
        }
        if (!row.ends) {
            r.form->windowHandle()->close();  // a later close ends it
            EXPECT_FALSE(r.form->isVisible());
            EXPECT_TRUE(std::filesystem::exists(cfgPath));
        }
    }
}

TEST(MainWindow, SlowBlockKeepsTheWindowServedAndNothingElseStarts)
{
    WindowRig r(0);
    r.Choose("27C256");
    auto k = r.sim->GetKnobs();
    k.lineBaud = 9600;  // a block of 2 KB takes 2.1 s on the line
    r.sim->SetKnobs(k);
    QElapsedTimer t;
    qint64 servedAt = -1;
    bool blockUnderWay = false;
    QTimer::singleShot(200, [&]() {
        servedAt = t.elapsed();
        blockUnderWay = r.sim->Pending() > 0;
        // Another read or blank check, from the keys, the tool bar or another unit: all
        // refused while the block is exchanged.
        QTest::keyClick(r.form.get(), Qt::Key_F7);
        QTest::keyClick(r.form.get(), Qt::Key_F8);
        QTest::mouseClick(r.form->rd_chip, Qt::LeftButton);
        r.form->core.ReadNullClick();
        QTest::mouseClick(r.form->OperWindow->BitBtn1, Qt::LeftButton);
    });
    r.sim->ClearLog();
    t.start();
    QTest::keyClick(r.form.get(), Qt::Key_F7);
    const qint64 took = t.elapsed();
    EXPECT_GE(servedAt, 200);
    EXPECT_TRUE(blockUnderWay);  // served during the block, not after it
    EXPECT_GE(took, 2000);       // the Cancel ends the read after its block
    EXPECT_EQ(r.form->core.st.Result, ResCancelled);
    EXPECT_EQ(r.Operations(), std::vector<int>{OpRead});
    EXPECT_EQ(r.form->core.buf.UsedLength, 0);
    EXPECT_TRUE(r.form->isVisible());
    EXPECT_TRUE(r.boxes.empty());
}

TEST(MainWindow, SettingsThatCannotBeSavedKeepTheOldFileAndAreReported)
{
    // Both also for root: a file size limit breaks the write off half way; a settings file
    // that is a link below a file, where no file can be created, keeps the new one from being
    // created. The box says why.
    struct Case {
        const char* name;
        bool sizeLimit;
        const char* box;
        const char* reason;
    };
    for (const Case& c : {Case{"write fails half way", true, "Ошибка при записи файла ",
                               "файл больше, чем система разрешает записать"},
                          Case{"new file cannot be created", false, "Ошибка при создании файла ", "папка не найдена"}}) {
        SCOPED_TRACE(c.name);
        WindowRig r(0);
        const std::string path = r.dir.File("brenn.cfg");
        if (!c.sizeLimit) {
            std::filesystem::remove(path);
            brenntest::WriteFile(r.dir.File("plain"), "a file, no folder");
            std::filesystem::create_symlink(r.dir.File("plain") + "/brenn.cfg", path);
        }
        const std::string before = brenntest::ReadFile(path);
        r.form->FmtHex->trigger();  // a setting that changes the file
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (c.sizeLimit) {
                limit.emplace(8);
                ASSERT_TRUE(limit->Active());
            }
            r.form->close();
        }
        EXPECT_EQ(brenntest::ReadFile(path), before);
        ASSERT_EQ(r.boxes.size(), 1u);
        EXPECT_EQ(r.boxes[0], c.box + path + ": " + c.reason);
    }
}

TEST(MainWindow, BufferOperationsReachTheWholeBuffer)
{
    WindowRig r(0);
    const auto data = brenntest::RandomBytes(0x180000, 15);  // 1.5 MB
    brenntest::WriteFile(r.dir.File("big.bin"), std::string(data.begin(), data.end()));
    r.dialogs->openName = r.dir.File("big.bin");
    QTest::keyClick(r.form.get(), Qt::Key_F3);
    ASSERT_EQ(r.form->core.buf.UsedLength, 0x180000);
    std::string end;
    ASSERT_TRUE(r.OnModal<TEditFrm>(Qt::Key_F2, [&](TEditFrm& d) {
        end = d.E_ea->text().toStdString();
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == "XOR") QTest::mouseClick(b, Qt::LeftButton);
    }));
    EXPECT_EQ(end, "17FFFF");
    for (std::int64_t a : {0x0, 0x7FFFF, 0x80000, 0x17FFFF})
        EXPECT_EQ(r.form->core.buf.At(a), static_cast<std::uint8_t>(~data[static_cast<std::size_t>(a)])) << a;
}

TEST(MainWindow, SwapKeepsThePicDataEeprom)
{
    WindowRig r(0);
    r.Choose("PIC16F84");
    r.form->core.AutoSteps[StepData] = 1;
    // Program memory, configuration words and 16 cells of data EEPROM behind them.
    const auto data = brenntest::RandomBytes(0x4210, 5);
    brenntest::WriteFile(r.dir.File("pic.bin"), std::string(data.begin(), data.end()));
    r.dialogs->openName = r.dir.File("pic.bin");
    QTest::keyClick(r.form.get(), Qt::Key_F3);
    ASSERT_EQ(r.form->core.buf.UsedLength, 0x4210);
    ASSERT_TRUE(r.OnModal<TEditFrm>(Qt::Key_F2, [](TEditFrm& d) {
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == "SWAP") QTest::mouseClick(b, Qt::LeftButton);
    }));
    // The words below the data area go back to the file's order; the EEPROM stays as loaded.
    std::vector<std::uint8_t> now(data.size());
    for (std::size_t i = 0; i < now.size(); ++i) now[i] = r.form->core.buf.At(static_cast<std::int64_t>(i));
    EXPECT_EQ(now, data);
}

TEST(MainWindow, OverwriteQuestionOffersCancel)
{
    struct Case {
        plat::MsgAnswer answer;
        bool written;
    };
    for (const Case& c : {Case{plat::MsgAnswer::Yes, true}, Case{plat::MsgAnswer::No, false},
                          Case{plat::MsgAnswer::Cancel, false}}) {
        WindowRig r(0);
        brenntest::WriteFile(r.dir.File("old.bin"), "old");
        r.dialogs->saveName = r.dir.File("old.bin");
        r.answer = c.answer;
        QTest::keyClick(r.form.get(), Qt::Key_F4);
        ASSERT_EQ(r.buttons.size(), 1u);
        EXPECT_EQ(r.buttons[0], plat::MsgButtons::YesNoCancel);
        EXPECT_EQ(brenntest::ReadFile(r.dir.File("old.bin")).size(), c.written ? 256u : 3u);
    }
}

TEST(MainWindow, ToolButtonsSpeakTheChosenLanguage)
{
    for (int language : {0, 1}) {
        WindowRig r(language);
        TForm1& f = *r.form;
        for (QToolButton* b : f.findChildren<QToolButton*>()) {
            if (b->toolTip().isEmpty()) continue;  // the tool bar's own buttons
            const QString text = b->text();
            SCOPED_TRACE(text.toStdString());
            bool cyrillic = false, latin = false;
            for (QChar ch : text) {
                cyrillic = cyrillic || ch.script() == QChar::Script_Cyrillic;
                latin = latin || ch.script() == QChar::Script_Latin;
            }
            if (b == f.rd_id) continue;  // "ID" in both
            EXPECT_EQ(cyrillic, language == 0);
            EXPECT_EQ(latin, language == 1);
        }
        EXPECT_EQ(f.Chc_chip->toolTip().toStdString(), language == 0 ? "Выбор микросхемы" : "Select Device");
        EXPECT_EQ(f.Lock_bits->toolTip().toStdString(), language == 0 ? "Установка бита секретности" : "Lock Bits");
        EXPECT_EQ(f.autoprg->toolTip().toStdString(), "Автопрограммирование");
    }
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
