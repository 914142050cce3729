// The engine window, its chooser and value-entry dialog, and whole diagnoses
// against the simulated adapter (COM4 on a pseudo-terminal).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "karvel/engine/ECUform.h"
#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/IM.h"
#include "karvel/engine/choice.h"
#include "karvel/engine/diagnosis.h"
#include "karvel/engine/layoutstore.h"
#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"
#include "platform/text/safefile.h"
#include "platform/ui/charts.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/widgets.h"
#include "tests/karvel/engine/sim_fixture.h"
#include "tests/karvel/engine/window_env.h"
#include "tests/karvel/test_support.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "tests/support/kline/kline_sim.h"
#include "tests/support/stuck_path.h"

namespace fs = std::filesystem;
using namespace karvel;

namespace {

struct Box {
    std::string caption, text;
};

struct Shared {
    fs::path folder;
    std::mutex mx;
    std::vector<Box> boxes;
    std::string saveTarget;   // what the save dialog answers
};
Shared* gShared = nullptr;

std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> g(gShared->mx);
    return gShared->boxes;
}
void ClearBoxes() {
    std::lock_guard<std::mutex> g(gShared->mx);
    gShared->boxes.clear();
}

class EngineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gShared = new Shared;
        gShared->folder = karveltest::NewProgramFolder("karvel_engine_", {"INI", "LOG"});
        karveltest::CopyProgramFiles(gShared->folder, true, false);
        SetProgramFolder(gShared->folder.string());
        plat::SetDecimalSeparator(',');
        plat::SetMessageHandler([](const std::string& c, const std::string& t, plat::MsgIcon, plat::MsgButtons) {
            std::lock_guard<std::mutex> g(gShared->mx);
            gShared->boxes.push_back({c, t});
            return plat::MsgAnswer::Ok;
        });
        SetSaveFileChooser([](const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&) { return gShared->saveTarget; });
        CreateWindows();
    }
    void TearDown() override {
        DestroyWindows();
        plat::SetMessageHandler({});
        SetSaveFileChooser({});
        plat::SetDecimalSeparator(0);
        fs::remove_all(gShared->folder);
        delete gShared;
        gShared = nullptr;
    }
};
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using karveltest::Text;
using karveltest::WaitFor;

class EngineWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SetProgramFolder(gShared->folder.string());
        Options().Set(karveltest::SimLinkOptions(100));
        ClearBoxes();
        for (const auto& e : fs::directory_iterator(gShared->folder / "INI"))
            if (e.path().extension() == ".ini") fs::remove(e.path());
    }
    void TearDown() override {
        karveltest::StopAndClose(ECU);
        ECU->LayoutStorageActive = false;
    }
    // Runs choiceRUN for a type as the chooser does.
    static void Choose(int code) {
        ChoiceECUBox->EcuType = code;
        ChoiceECUBox->choiceRUN();
    }
    static void Tab(int i) {
        ECU->PageControl2->setCurrentIndex(i);
    }
    static void SetValues(const std::vector<std::pair<int, std::string>>& v) {
        std::lock_guard<std::mutex> g(ECU->Tables.ValuesLock);
        for (const auto& [i, t] : v) ECU->Tables.ParamValues[i] = t;
    }
};

}  // namespace

// ---- saving the log ---------------------------------------------------------------------

// Alt+S with no diagnosis running opens the save dialog in the LOG folder,
// offering log files, with "*.log" in its file-name field. Enter on that
// pattern saves nothing and leaves the dialog open; a name typed then gets
// the copy of the log.
TEST_F(EngineWindow, SaveLogDialogStartsWithLogFiles) {
    Choose(9);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
    const fs::path log = gShared->folder / "LOG";
    WriteFile(log / "ECU.log", "log bytes\r\n");
    const SaveFileChooser answer = GetSaveFileChooser();
    SetSaveFileChooser({});   // the dialog itself
    QString title, name, folder;
    QStringList filters;
    int shown = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        auto* e = d->findChild<QLineEdit*>("fileNameEdit");
        if (!e) return d->reject();
        if (++shown == 1) {
            title = d->windowTitle();
            name = e->text();
            folder = d->directory().absolutePath();
            filters = d->nameFilters();
            QTest::keyClick(e, Qt::Key_Return);
        } else {
            poll.stop();
            e->clear();
            QTest::keyClicks(e, "copy");
            QTest::keyClick(e, Qt::Key_Return);
        }
    });
    poll.start();
    QTest::keyClick(ECU, Qt::Key_S, Qt::AltModifier);
    poll.stop();
    SetSaveFileChooser(answer);
    EXPECT_EQ(Text(title), "Запись лога");
    EXPECT_EQ(Text(name), "*.log");
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(fs::exists(log / "*.log"));
    EXPECT_EQ(ReadFile(log / "copy.log"), "log bytes\r\n");
    EXPECT_EQ(fs::path(folder.toStdString()), fs::canonical(gShared->folder / "LOG"));
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(Text(filters.front().simplified()), "лог-файлы (*.log)");
}

// A copy of the log that cannot be written whole (the disk fills, here a file size
// limit) or whose log cannot be read to its end (here a folder in its place) keeps an
// older file as it was, leaves nothing beside it and, as every failed copy, shows no
// box.
TEST_F(EngineWindow, SaveLogThatFailsKeepsTheOlderFile) {
    Choose(9);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
    const fs::path folder = gShared->folder / "LOG";
    const std::string log(20000, 'l');
    const std::string older(2000, 'o');
    WriteFile(folder / "kept.log", older);
    gShared->saveTarget = (folder / "kept.log").string();
    struct Case {
        const char* name;
        size_t limit;        // a file size limit, 0 none
        bool unreadable;     // a folder at the log's name
    } cases[] = {
        {"the disk fills", 8000, false},
        {"the log cannot be read", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "ECU.log");
        if (c.unreadable)
            fs::create_directory(folder / "ECU.log");
        else
            WriteFile(folder / "ECU.log", log);
        const std::set<std::string> before = testsupport::FolderNames(folder);
        ClearBoxes();
        {
            std::optional<testsupport::FileSizeLimit> limit;
            if (c.limit > 0) {
                ASSERT_TRUE(limit.emplace(c.limit).Active());
            }
            QTest::keyClick(ECU, Qt::Key_S, Qt::AltModifier);
        }
        EXPECT_TRUE(ReadFile(folder / "kept.log") == older) << "the older file was replaced";
        EXPECT_EQ(testsupport::FolderNames(folder), before);
        EXPECT_EQ(Boxes().size(), 0u);
    }
    // With room and a log the same save goes through.
    fs::remove_all(folder / "ECU.log");
    WriteFile(folder / "ECU.log", log);
    QTest::keyClick(ECU, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(ReadFile(folder / "kept.log") == log);
    gShared->saveTarget.clear();
}

// ---- configuration by type -----------------------------------------------------------

TEST_F(EngineWindow, ChoiceRunConfiguresEachType) {
    struct Case {
        int code;
        const char* caption;
        bool extraTab, carPassport, equipment;
        int equipmentRows, listItems, chartItems, actuators, adcRows;
    } cases[] = {
        {1, " Диагностика ЭБУ Bosch M154 R83", false, true, true, 13, 34, 33, 10, 6},
        {8, " Диагностика ЭБУ Январь 5.1 E2", false, true, true, 16, 36, 35, 13, 6},
        {9, " Диагностика ЭБУ Январь 7.2 E2", false, true, true, 16, 38, 36, 13, 7},
        {3, " Диагностика ЭБУ Bosch MP7.0 EURO2", false, false, false, -1, 34, 34, 12, 6},
        {5, " Диагностика ЭБУ Bosch M7.9.7 E2", false, true, false, -1, 59, 52, 17, 11},
        {10, " Диагностика ЭБУ Bosch ME17.9.7", true, true, false, -1, 67, 65, 15, 13},
        {1, " Диагностика ЭБУ Bosch M154 R83", false, true, true, 13, 34, 33, 10, 6},
        {31, " Диагностика ЭБУ Микас 11MT (EURO3, мех. дроссель)", true, true, false, -1, 46, 44, 13, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Marks of an earlier type never carry over.
        ECU->Tables.ToleranceFlags[3] = 1;
        Choose(c.code);
        EXPECT_TRUE(ECU->isVisible());
        EXPECT_FALSE(MainForm->isVisible());
        EXPECT_EQ(Text(ECU->windowTitle()), c.caption);
        EXPECT_EQ(ECU->PageControl2->isTabVisible(4), c.extraTab);
        EXPECT_FALSE(ECU->PageControl2->isTabVisible(5));
        EXPECT_EQ(!ECU->StringGrid5->isHidden(), c.carPassport);
        EXPECT_EQ(!ECU->StaticText11->isHidden(), c.carPassport);
        EXPECT_EQ(!ECU->StringGrid9->isHidden(), c.equipment);
        EXPECT_EQ(!ECU->StaticText12->isHidden(), c.equipment);
        if (c.equipmentRows > 0) {
            EXPECT_EQ(ECU->StringGrid9->RowCount(), c.equipmentRows);
        }
        EXPECT_EQ(ECU->CheckParamList->count(), c.listItems);
        EXPECT_EQ(ECU->CheckParamList1->count(), c.chartItems);
        EXPECT_EQ(ECU->ComboBox2->count(), c.chartItems);
        EXPECT_EQ(ECU->ComboBox1->count(), c.actuators);
        EXPECT_EQ(ECU->ComboBox6->count(), c.actuators);
        EXPECT_EQ(ECU->StringGrid2->RowCount(), c.adcRows);
        EXPECT_EQ(ECU->Tables.ToleranceFlags[3], 0);
        EXPECT_EQ(ECU->LayoutFileName,
                  plat::JoinPath(gShared->folder.string() + "/", EngineTypeFor(c.code)->LayoutFile));
        if (c.listItems > 0) {
            // The X-Y plot starts with engine speed against ignition advance.
            EXPECT_EQ(ECU->ComboBox2->currentIndex(), 3);
            EXPECT_EQ(ECU->ComboBox3->currentIndex(), 8);
            EXPECT_EQ(Text(ECU->StringGrid4->Cell(1, 0)), "---");
            EXPECT_EQ(Text(ECU->StringGrid2->Cell(1, 0)), "---");
        }
        ECU->close();
        EXPECT_FALSE(ECU->isVisible());
        EXPECT_TRUE(MainForm->isVisible());
    }
    // Codes of no engine type leave the engine window hidden.
    Choose(0);
    EXPECT_FALSE(ECU->isVisible());
    EXPECT_TRUE(MainForm->isVisible());
}

TEST_F(EngineWindow, ChooserButtonsSetTheirBoxesChoice) {
    ChoiceECUBox->Radio("M154R83")->setChecked(true);
    ChoiceECUBox->Radio("ME1797G")->setChecked(true);
    ChoiceECUBox->Button1Click();
    EXPECT_EQ(ChoiceECUBox->EcuType.load(), 1);
    EXPECT_TRUE(ECU->isVisible());
    ECU->close();
    ChoiceECUBox->Button2Click();
    EXPECT_EQ(ChoiceECUBox->EcuType.load(), 33);
    ECU->close();
    ChoiceECUBox->Radio("J51E2")->setChecked(true);
    ChoiceECUBox->Button1Click();
    EXPECT_EQ(ChoiceECUBox->EcuType.load(), 8);
    EXPECT_FALSE(ChoiceECUBox->Radio("RadioButton6")->isEnabled());
    ChoiceECUBox->Radio("M154R83")->setChecked(true);
}

// ---- parameter sets and the layout file ----------------------------------------------------

TEST_F(EngineWindow, UserSetsThroughTheLayoutFile) {
    const fs::path ini = gShared->folder / "INI" / "j51e2.ini";
    WriteFile(ini, "[ECU]\r\nComboList9.Caption=3,5,7,2,\r\nComboList10.Caption=2,7,2,\r\nComboBox5.ItemIndex=9\r\n"
                   "ComboBox4.ItemIndex=9\r\nPageControl2.TabIndex=1\r\nComboBox6.ItemIndex=11\r\n");
    ECU->ScrollBox3->setMinimumHeight(302);
    Choose(8);
    QApplication::processEvents();
    EXPECT_EQ(ECU->ShownTab(), 1);
    EXPECT_EQ(ECU->ComboBox5->currentIndex(), 9);
    EXPECT_EQ(ECU->Tables.UserGraphSet[0], 3);
    EXPECT_EQ(ECU->Tables.UserGraphSet[1], 5);
    EXPECT_EQ(ECU->Tables.UserGraphSet[3], 2);
    EXPECT_EQ(ECU->GraphCount, 3);
    EXPECT_EQ(Text(ECU->ParText[0]->text()), ECU->Tables.ParamNames[5]);
    EXPECT_EQ(Text(ECU->ParText[2]->text()), ECU->Tables.ParamNames[2]);
    EXPECT_TRUE(ECU->Panel[3]->isHidden());
    EXPECT_EQ(ECU->GraphHeight, (ECU->ScrollBox3->height() - 2) / 3);
    EXPECT_EQ(ECU->Panel[0]->height(), ECU->GraphHeight);
    EXPECT_EQ(ECU->Tables.UserListSet[0], 2);
    EXPECT_EQ(ECU->StringGrid1->RowCount(), 2);
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(0, 0)), ECU->Tables.ParamNames[7]);
    // Item 11 of type 8 is the idle air control: a value actuator.
    EXPECT_FALSE(ECU->BitBtn6->isHidden());
    EXPECT_TRUE(ECU->Button14->isHidden());
    EXPECT_EQ(ECU->Commands.Get().GraphSelectedLid, 0x41);
    // Every chart's time scale spans 110 request intervals.
    EXPECT_DOUBLE_EQ(ECU->Graph[0]->TimeLow(), -11.0);
    EXPECT_DOUBLE_EQ(ECU->Graph[0]->TimeHigh(), 0.0);

    // Closing writes the layout back; it reads the same again.
    ECU->close();
    TIniPropertyStorage back;
    ASSERT_EQ(back.Load(ini.string()), plat::FileLoadStatus::Ok);
    EXPECT_EQ(back.Text("ComboList9.Caption").value_or("?"), "3,5,7,2,");
    EXPECT_EQ(back.Int("ComboBox5.ItemIndex", -1, 9).value_or(-2), 9);
    EXPECT_EQ(back.Int("PageControl2.TabIndex", 0, 5).value_or(-2), 1);
    const std::string bytes = ReadFile(ini);
    EXPECT_NE(bytes.find("\r\n"), std::string::npos);
    ECU->ScrollBox3->setMinimumHeight(0);
}

using karveltest::StderrOf;

// A layout that cannot be written when the window closes (Alt+Esc) is told as
// a settings file that cannot be written is; the file keeps what it held.
TEST_F(EngineWindow, FailedLayoutSaveIsTold) {
    const fs::path folder = gShared->folder / "INI", kept = gShared->folder / "INI.kept";
    const fs::path ini = folder / "m154r83.ini";
    struct Case {
        const char* what;
        std::function<void()> spoil, mend;
        const char* text;
        const char* reason;
    };
    std::unique_ptr<testsupport::FileSizeLimit> limit;
    const auto writable = [&](fs::perm_options how) {
        for (const fs::path& p : {ini, folder}) fs::permissions(p, fs::perms::owner_write, how);
    };
    const std::vector<Case> cases = {
        {"no INI folder",
         [&] {
             fs::rename(folder, kept);
             WriteFile(folder, "");
         },
         [&] {
             fs::remove(folder);
             fs::rename(kept, folder);
         },
         " Невозможно создать файл\n ", "папка не найдена"},
        {"disk full", [&] { limit = std::make_unique<testsupport::FileSizeLimit>(0); }, [&] { limit.reset(); },
         " Невозможно сохранить данные в файл\n ", "файл больше, чем система разрешает записать"},
        {"file and INI folder read-only", [&] { writable(fs::perm_options::remove); },
         [&] { writable(fs::perm_options::add); }, " Невозможно сохранить данные в файл\n ", "нет прав на запись"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "file and INI folder read-only" && ::geteuid() == 0) continue;   // root writes anyway
        WriteFile(ini, "[ECU]\r\nComboBox4.ItemIndex=3\r\n");
        Choose(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
        ECU->ComboBox4->setCurrentIndex(5);
        ClearBoxes();
        c.spoil();
        const std::string err = StderrOf([] { QTest::keyClick(ECU, Qt::Key_Escape, Qt::AltModifier); });
        c.mend();
        EXPECT_FALSE(ECU->isVisible());
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "ОШИБКА");
        EXPECT_EQ(boxes[0].text, c.text + ECU->LayoutFileName + ": " + c.reason);
        // Standard error says it as the box does, not only at the end of the run.
        EXPECT_NE(err.find("karvel: " + ECU->LayoutFileName + " не сохранён: " + c.reason + "\n"), std::string::npos)
            << err;
        EXPECT_EQ(ReadFile(ini), "[ECU]\r\nComboBox4.ItemIndex=3\r\n");
    }
    // Written again once it can be: no box, no line.
    Choose(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
    ClearBoxes();
    EXPECT_EQ(StderrOf([] { QTest::keyClick(ECU, Qt::Key_Escape, Qt::AltModifier); }).find("не сохранён"),
              std::string::npos);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_NE(ReadFile(ini).find("ComboBox4.ItemIndex="), std::string::npos);
}

// A layout file that is no file (a fifo, itself or at the end of a link, a
// folder) is never waited for: the engine window comes up with its own layout,
// the user is told why once (a box after the show, a line on standard error),
// and the close leaves the path as it is, without a word. A layout file that
// can be read again is read and written as before.
TEST_F(EngineWindow, LayoutFileThatIsNoFileIsToldAndLeftAsItIs) {
    const fs::path ini = gShared->folder / "INI" / "m154r83.ini", pipe = gShared->folder / "INI" / "pipe";
    const auto kind = [](const fs::path& p) { return fs::symlink_status(p).type(); };
    for (const karveltest::NotAFile& c : karveltest::NotAFileCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.setup(ini));
        const auto before = kind(ini);
        ClearBoxes();
        const std::string err = StderrOf([] {
            Choose(1);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
            QCoreApplication::processEvents();
        });
        ASSERT_EQ(ECU->LayoutFileName, ini.string());
        EXPECT_EQ(ECU->ComboBox4->currentIndex(), 0);   // its own layout
        auto boxes = Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "ОШИБКА");
        EXPECT_EQ(boxes[0].text, " Невозможно прочитать файл\n " + ini.string() + ": " + c.reason +
                                     "\n Настройки из него не взяты");
        EXPECT_NE(err.find("karvel: " + ini.string() + " не прочитан: " + c.reason + "\n"), std::string::npos) << err;
        ECU->ComboBox4->setCurrentIndex(5);
        QTest::keyClick(ECU, Qt::Key_Escape, Qt::AltModifier);
        EXPECT_FALSE(ECU->isVisible());
        // Once told, a second show says nothing more; no close writes it over.
        Choose(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
        QCoreApplication::processEvents();
        ECU->close();
        EXPECT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(kind(ini), before);
        EXPECT_EQ(testsupport::FolderNames(gShared->folder / "INI").count("m154r83.ini"), 1u);

        // Once it is a file again, it is read and written.
        fs::remove(ini);
        fs::remove(pipe);
        WriteFile(ini, "[ECU]\r\nComboBox4.ItemIndex=3\r\n");
        Choose(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
        EXPECT_EQ(ECU->ComboBox4->currentIndex(), 3);
        ECU->ComboBox4->setCurrentIndex(6);
        ECU->close();
        EXPECT_NE(ReadFile(ini).find("ComboBox4.ItemIndex=6\r\n"), std::string::npos);
        EXPECT_EQ(Boxes().size(), 1u);
        fs::remove(ini);
    }
}

TEST_F(EngineWindow, BadLayoutEntriesAreTreatedAsEmpty) {
    const fs::path ini = gShared->folder / "INI" / "j51e2.ini";
    struct Case {
        const char* name;
        std::string lines;
    } cases[] = {
        {"count without its entries", "ComboList9.Caption=3,5,7,\r\n"},
        {"no numbers", "ComboList9.Caption=a,b,\r\n"},
        {"nine charts", "ComboList9.Caption=9,1,2,3,4,5,6,7,8,9,\r\n"},
        {"index past the items", "ComboList9.Caption=2,5,500,\r\n"},
        {"negative", "ComboList9.Caption=1,-4,\r\n"},
        {"huge count", "ComboList9.Caption=99999999999,\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(ini, "[ECU]\r\nComboBox5.ItemIndex=9\r\nComboBox4.ItemIndex=77\r\nComboBox1.ItemIndex=-5\r\n"
                       "PageControl2.TabIndex=4\r\n" + c.lines);
        Choose(8);
        EXPECT_EQ(ECU->ComboBox5->currentIndex(), 9);
        EXPECT_EQ(ECU->ComboBox4->currentIndex(), 0);   // out of range: choiceRUN's item 0 stays
        EXPECT_EQ(ECU->ComboBox1->currentIndex(), 0);
        EXPECT_NE(ECU->ShownTab(), 4);                   // the extra tab is hidden for type 8
        EXPECT_EQ(ECU->Tables.UserGraphSet[0], 0);
        EXPECT_EQ(ECU->GraphCount, 0);
        EXPECT_TRUE(ECU->ComboList9->text().isEmpty());
        ECU->close();
    }
}

TEST_F(EngineWindow, EditingTheUserSets) {
    Choose(8);
    Tab(0);
    ECU->ComboBox4->setCurrentIndex(9);
    ECU->ShowListSet();
    EXPECT_TRUE(ECU->CheckParamList->isEnabled());
    for (int i : {5, 7, 2}) ECU->CheckParamList->item(i)->setCheckState(Qt::Checked);
    EXPECT_EQ(Text(ECU->ComboList10->text()), "3,5,7,2,");
    EXPECT_EQ(ECU->StringGrid1->RowCount(), 3);
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(0, 1)), ECU->Tables.ParamNames[7]);
    ECU->CheckParamList->item(5)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(Text(ECU->ComboList10->text()), "2,7,2,");
    ECU->Button6Click();
    EXPECT_EQ(ECU->Tables.UserListSet[0], ECU->CheckParamList->count());
    ECU->Button7Click();
    EXPECT_TRUE(ECU->ComboList10->text().isEmpty());
    EXPECT_TRUE(ECU->StringGrid1->isHidden());
    // A preset cannot be edited.
    ECU->ComboBox4->setCurrentIndex(1);
    ECU->ShowListSet();
    EXPECT_FALSE(ECU->CheckParamList->isEnabled());
    EXPECT_FALSE(ECU->Button6->isEnabled());

    // The chart set takes eight parameters; the ninth is refused with a box.
    Tab(1);
    ECU->ComboBox5->setCurrentIndex(9);
    ECU->ShowGraphSet();
    for (int i = 0; i < 9; ++i) ECU->CheckParamList1->item(i)->setCheckState(Qt::Checked);
    EXPECT_EQ(ECU->Tables.UserGraphSet[0], 8);
    EXPECT_EQ(ECU->GraphCount, 8);
    EXPECT_EQ(ECU->CheckParamList1->item(8)->checkState(), Qt::Unchecked);
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ВНИМАНИЕ!");
    EXPECT_EQ(boxes[0].text, " Выбрано максимально возможное количество графиков");
    ECU->Button10Click();
    EXPECT_EQ(ECU->GraphCount, 0);
    EXPECT_TRUE(ECU->ComboList9->text().isEmpty());
}

// ---- refresh and charts -------------------------------------------------------------------

TEST_F(EngineWindow, ChartValueOfTexts) {
    const struct {
        const char* text;
        double v;
    } cases[] = {{"да", 1},    {"вкл.", 1}, {"Осн.", 1},  {"1", 1},       {"---", 0},   {"", 0},
                 {"выкл.", 0}, {"Альт.", 0}, {"14,70", 14.7}, {"-8,0", -8}, {"880", 880},
                 // Not a number (a checksum): charted as 0, the refresh goes on.
                 {"1A2B", 0},  {"INF", 0},  {"NAN", 0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ChartValue(c.text), c.v) << c.text;
}

TEST_F(EngineWindow, RefreshWritesTheShownSetAndMovesTheCharts) {
    ECU->ScrollBox3->setMinimumHeight(402);
    Choose(8);
    Tab(0);
    ECU->ComboBox4->setCurrentIndex(1);   // preset 2: 21, 16, 5, 8, 15, 6, 3
    ECU->ShowListSet();
    SetValues({{21, "да"}, {16, "8,0"}, {5, "32"}, {3, "880"}, {8, "12,0"}});
    ECU->Tables.ToleranceFlags[5] = 1;
    ECU->RefreshView();
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 0)), "да");
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 1)), "8,0");
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 2)), "32");
    EXPECT_EQ(ECU->ListRowFlags[2], 1);
    EXPECT_EQ(ECU->ListRowFlags[1], 0);
    ASSERT_EQ(ECU->Chart1->Count(), 1);
    EXPECT_DOUBLE_EQ(ECU->Chart1->Point(0).x(), 12.0);
    EXPECT_DOUBLE_EQ(ECU->Chart1->Point(0).y(), 880.0);
    // A new axis parameter empties the plot.
    ECU->ComboBox2->setCurrentIndex(5);
    ECU->SetPlotYAxis();
    EXPECT_EQ(ECU->Chart1->Count(), 0);

    // Chart tab: preset 1 of type 8 charts 21, 2, 3, 4, 17, 5, 0.
    Tab(1);
    ECU->ComboBox5->setCurrentIndex(0);
    ECU->ShowGraphSet();
    ASSERT_EQ(ECU->GraphCount, 7);
    ECU->Tables.GraphStep = 0.2;
    ECU->RefreshView();
    plat::StripChart* g3 = ECU->Graph[2];   // slot 3: engine speed
    EXPECT_DOUBLE_EQ(g3->TimeLow(), -11.2);
    EXPECT_EQ(g3->ItemCount(), 3);
    EXPECT_DOUBLE_EQ(g3->Item(1).y, 880);
    EXPECT_EQ(Text(ECU->Parametr[2]->text()), "880");
    // Slot 6 charts parameter 5, out of tolerance: red only with the display pressed.
    EXPECT_EQ(ECU->Parametr[5]->palette().color(QPalette::WindowText), QColor(Qt::green));
    ECU->SpeedButton7->setChecked(true);
    ECU->SpeedButton7Click();
    ECU->RefreshView();
    EXPECT_EQ(ECU->Parametr[5]->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(QColor::fromRgb(ECU->Graph[5]->Item(ECU->Graph[5]->ItemCount() - 1).color), QColor(Qt::red));
    ECU->SpeedButton7->setChecked(false);
    ECU->SpeedButton7Click();
    // Paused: nothing moves, the labels keep their texts.
    ECU->SpeedButton4Click();
    SetValues({{3, "1000"}});
    ECU->RefreshView();
    EXPECT_DOUBLE_EQ(g3->TimeLow(), -11.4);
    EXPECT_EQ(Text(ECU->Parametr[2]->text()), "880");
    ECU->SpeedButton4Click();
    ECU->RefreshView();
    EXPECT_EQ(Text(ECU->Parametr[2]->text()), "1000");

    // Zoom: seven charts, 400 / 7 = 57 high panels.
    const int H = ECU->GraphHeight, c = ECU->GraphCount;
    ASSERT_GT(H, 10);
    ECU->ZoomChart(2);
    EXPECT_EQ(ECU->Graph[1]->height(), 2 * H - 4);
    EXPECT_EQ(ECU->Panel[1]->height(), 2 * H);
    EXPECT_EQ(ECU->Graph[0]->height(), ((H - 2) * c - (2 * H - 4)) / (c - 1));
    ECU->ZoomChart(3);   // another chart takes the zoom
    EXPECT_EQ(ECU->Graph[2]->height(), 2 * H - 4);
    ECU->ZoomChart(3);   // the zoomed one again: equal layout
    EXPECT_EQ(ECU->Graph[2]->height(), H - 2);
    // One chart in use: the zoom does nothing.
    ECU->ComboBox5->setCurrentIndex(9);
    ECU->ShowGraphSet();
    ECU->CheckParamList1->item(3)->setCheckState(Qt::Checked);
    ASSERT_EQ(ECU->GraphCount, 1);
    const int before = ECU->Graph[0]->height();
    ECU->ZoomChart(1);
    EXPECT_EQ(ECU->Graph[0]->height(), before);
    ECU->Button10Click();
    ECU->ScrollBox3->setMinimumHeight(0);
}

// How far one refresh moves the charts, for every type: the whole cycle time,
// or half of it where a chart cycle brings two parameter answers (31, 32).
TEST_F(EngineWindow, EachRefreshMovesTheChartsByItsShareOfTheCycle) {
    for (const EngineTypeInfo& t : EngineTypes()) {
        SCOPED_TRACE(t.Code);
        Choose(t.Code);
        Tab(1);
        ECU->ComboBox5->setCurrentIndex(0);
        ECU->ShowGraphSet();
        ASSERT_GT(ECU->GraphCount, 0);
        ECU->Tables.GraphStep = 0.2;
        const double before = ECU->Graph[0]->TimeLow();
        ECU->RefreshView();
        EXPECT_NEAR(before - ECU->Graph[0]->TimeLow(), t.Code == 31 || t.Code == 32 ? 0.1 : 0.2, 1e-9);
        ECU->close();
    }
}

// ---- keys and commands -----------------------------------------------------------------------

TEST_F(EngineWindow, KeysOfTheWindow) {
    Choose(8);
    Tab(0);
    // Digits choose the presets; 0 the user set.
    ECU->FormKeyDown(Qt::Key_3, Qt::NoModifier);
    EXPECT_EQ(ECU->ComboBox4->currentIndex(), 2);
    ECU->FormKeyDown(Qt::Key_0, Qt::NoModifier);
    EXPECT_EQ(ECU->ComboBox4->currentIndex(), 9);
    // Ctrl+5 without the extra tab does nothing; Ctrl+2 shows the chart tab.
    ECU->FormKeyDown(Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(ECU->ShownTab(), 0);
    ECU->FormKeyDown(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(ECU->ShownTab(), 1);
    EXPECT_FALSE(ECU->SpeedButton5->isHidden());
    // Shift keys are swallowed; Alt+F4 is left to the system.
    EXPECT_TRUE(ECU->FormKeyDown(Qt::Key_A, Qt::ShiftModifier));
    EXPECT_FALSE(ECU->FormKeyDown(Qt::Key_F4, Qt::AltModifier));
    // "+" widens the charts, "-" narrows them.
    const double high = ECU->Graph[0]->TimeHigh();
    ECU->FormKeyDown(Qt::Key_Plus, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(ECU->Graph[0]->TimeHigh(), high - 2);
    ECU->FormKeyDown(Qt::Key_Minus, Qt::NoModifier);
    EXPECT_DOUBLE_EQ(ECU->Graph[0]->TimeHigh(), high);
    // D steps a value actuator of the chart tab up, once per press.
    ECU->ComboBox6->setCurrentIndex(11);
    ECU->SelectGraphActuator();
    ECU->Tables.GraphActuatorValue = 254;
    ECU->FormKeyDown(Qt::Key_D, Qt::NoModifier);
    ECU->FormKeyUp(Qt::Key_D);
    EXPECT_EQ(ECU->Tables.GraphActuatorValue.load(), 255);
    TEngineCommands c = ECU->Commands.Get();
    EXPECT_EQ(c.ActuatorCommand, 3);
    EXPECT_EQ(c.GraphCommandLid, 0x41);
    EXPECT_EQ(c.ListCommandLid, 0);
    EXPECT_EQ(c.ActuatorActive, 1);
    // With an on/off actuator D switches it on.
    ECU->ComboBox6->setCurrentIndex(7);
    ECU->SelectGraphActuator();
    ECU->FormKeyDown(Qt::Key_D, Qt::NoModifier);
    ECU->FormKeyUp(Qt::Key_D);
    EXPECT_EQ(ECU->Commands.Get().ActuatorCommand, 1);
    EXPECT_EQ(ECU->Commands.Get().GraphCommandLid, 0x0A);
    // Leaving the tab returns control of the commanded actuator.
    ECU->FormKeyDown(Qt::Key_3, Qt::ControlModifier);
    EXPECT_EQ(ECU->Commands.Get().ReturnControlPending, 1);
    // Alt+Esc closes the window.
    ECU->FormKeyDown(Qt::Key_Escape, Qt::AltModifier);
    EXPECT_FALSE(ECU->isVisible());
    EXPECT_TRUE(MainForm->isVisible());
}

// + and - (buttons and the keys D and S) stop at the ends of the byte the
// request carries instead of wrapping round to the other end.
TEST_F(EngineWindow, PlusAndMinusStopAtTheEnds) {
    Choose(8);
    struct Tab {
        int index;
        QComboBox* actuators;
        QPushButton *plus, *minus;
        std::atomic<int32_t>& value;
    } tabs[] = {{0, ECU->ComboBox1, ECU->BitBtn1, ECU->BitBtn2, ECU->Tables.ListActuatorValue},
                {1, ECU->ComboBox6, ECU->BitBtn6, ECU->BitBtn5, ECU->Tables.GraphActuatorValue}};
    for (Tab& t : tabs) {
        SCOPED_TRACE(t.index);
        QTest::keyClick(ECU, Qt::Key(Qt::Key_1 + t.index), Qt::ControlModifier);
        ASSERT_EQ(ECU->ShownTab(), t.index);
        t.actuators->setCurrentIndex(11);   // the idle air control: a value
        emit t.actuators->activated(11);
        ASSERT_TRUE(t.plus->isVisible());
        t.value = 254;
        for (int i = 0; i < 3; ++i) QTest::mouseClick(t.plus, Qt::LeftButton);
        EXPECT_EQ(t.value.load(), 255);
        QTest::keyClick(ECU, Qt::Key_D);
        EXPECT_EQ(t.value.load(), 255);
        EXPECT_EQ(ECU->Commands.Get().ActuatorCommand, 3);
        t.value = 1;
        for (int i = 0; i < 3; ++i) QTest::mouseClick(t.minus, Qt::LeftButton);
        EXPECT_EQ(t.value.load(), 0);
        QTest::keyClick(ECU, Qt::Key_S);
        EXPECT_EQ(t.value.load(), 0);
        QTest::mouseClick(t.plus, Qt::LeftButton);
        EXPECT_EQ(t.value.load(), 1);
    }
}

// ---- value-entry dialog ----------------------------------------------------------------------

TEST(ValueEntry, RangesAndRawValues) {
    plat::SetDecimalSeparator(',');
    using K = ActuatorValueResult::Kind;
    const struct {
        uint8_t lid;
        const char* text;
        K kind;
        int raw;
    } cases[] = {
        {0x42, "805", K::Ok, 80},     {0x43, "100", K::Ok, 255},   {0x43, "50", K::Ok, 128},
        {0xC0, "0", K::Ok, 0},        {0x61, "-0,5", K::Ok, 0},    {0x61, "0,1", K::Ok, 153},
        {0x61, "0,5", K::Ok, 255},    {0x41, "256", K::Ok, 255},   {0x41, "255", K::Ok, 255},
        {0x42, "2560", K::Ok, 255},   {0x41, "300", K::OutOfRange, 0}, {0x61, "0,6", K::OutOfRange, 0},
        {0x43, "-1", K::OutOfRange, 0}, {0x44, "5", K::UnknownLid, 0}, {0x41, "-", K::NotANumber, 0},
        {0x41, "1-2", K::NotANumber, 0}, {0x41, "1,2,3", K::NotANumber, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.lid) << " " << c.text);
        const auto r = ConvertActuatorValue(c.lid, c.text);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == K::Ok) {
            EXPECT_EQ(r.raw, c.raw);
        }
    }
    EXPECT_EQ(ConvertActuatorValue(0x41, "300").message,
              " Введенное значение выходит \n за допустимый диапазон значений \n (0 - 256) \n");
}

TEST_F(EngineWindow, ValueEntryDialogCommandsTheValue) {
    Choose(8);
    Tab(0);
    ECU->ComboBox1->setCurrentIndex(12);   // idle speed, 0x42
    ECU->SelectListActuator();
    EXPECT_FALSE(ECU->BitBtn3->isHidden());
    IMForm->show();
    // Typing: a decimal point becomes the separator once; letters are refused.
    QTest::keyClicks(IMForm->Edit1, "8x0.5.");
    EXPECT_EQ(Text(IMForm->Edit1->text()), "80,5");
    IMForm->Edit1->setText("3000");
    IMForm->Button2Click();
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "ОШИБКА ВВОДА");
    EXPECT_TRUE(IMForm->Edit1->text().isEmpty());
    EXPECT_TRUE(IMForm->isVisible());
    EXPECT_EQ(ECU->Commands.Get().ActuatorCommand, 0);
    IMForm->Edit1->setText("805");
    IMForm->Button2Click();
    EXPECT_FALSE(IMForm->isVisible());
    EXPECT_EQ(ECU->Tables.ListActuatorValue.load(), 80);
    const TEngineCommands c = ECU->Commands.Get();
    EXPECT_EQ(c.ActuatorCommand, 3);
    EXPECT_EQ(c.ListCommandLid, 0x42);
    EXPECT_EQ(c.GraphCommandLid, 0);
    EXPECT_EQ(c.ActuatorPending, 1);
    // OK with an empty edit does nothing.
    IMForm->show();
    IMForm->Button2Click();
    EXPECT_TRUE(IMForm->isVisible());
    IMForm->Button1Click();
    EXPECT_FALSE(IMForm->isVisible());
}

// ---- the answer decoder's front end ---------------------------------------------------------------

namespace {
class RecordingCheck : public TAnswerCheck {
public:
    using TAnswerCheck::TAnswerCheck;
    std::vector<uint8_t> payload;
    int length = -1;
    std::vector<std::string> status;

protected:
    void Status(int panel, const std::string& text) override { status.push_back(std::to_string(panel) + text); }
    void Decode(const TAnswer& a) override {
        payload.assign(a.Data, a.Data + 8);
        length = a.Length;
    }
};

void PutAnswer(const std::vector<uint8_t>& bytes) {
    std::memset(COMPort.AnswerBuffer, 0, kAnswerBufferSize);
    std::memcpy(COMPort.AnswerBuffer, bytes.data(), bytes.size());
    COMPort.AnswerLength = int(bytes.size());
}
}  // namespace

TEST(AnswerFrontEnd, AcceptsLogsAndBoundsEveryAnswer) {
    const fs::path log = fs::temp_directory_path() / ("karvel_front_" + std::to_string(::getpid()) + ".log");
    DiagnosisSession session(EngineDiagnosisSetup([] { return 8; }), nullptr);
    BuildRequestFrame(COMPort.RequestFrame, kRequestFrameSize, 0x10, std::vector<uint8_t>{0x21, 0x01}.data(), 2);
    ASSERT_TRUE(LogFile().Create(log.string()));
    RecordingCheck check(session);
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool accepted;
        int length;
        uint8_t first;
    } cases[] = {
        {"plain", {0x82, 0xF1, 0x10, 0x7E, 0x01, 0x02}, true, 2, 0x7E},
        {"from 0x11", {0x82, 0xF1, 0x11, 0x7E, 0x01, 0x03}, true, 2, 0x7E},
        {"pending ahead", {0x83, 0xF1, 0x10, 0x7F, 0x21, 0x78, 0x9C, 0x82, 0xF1, 0x10, 0xC1, 0x01, 0x45}, true, 2, 0xC1},
        {"foreign source", {0x82, 0xF1, 0xC0, 0x7E, 0x01, 0x32}, false, -1, 0},
        {"not to the tester", {0x82, 0x10, 0xF1, 0x7E, 0x01, 0x02}, false, -1, 0},
        {"no address byte", {0x02, 0xF1, 0x10, 0x7E, 0x01}, false, -1, 0},
        // A length past the bytes received: the frame was cut short, its
        // missing bytes are no values the unit sent.
        {"short frame", {0xBF, 0xF1, 0x10, 0x61, 0x01, 0x05}, false, -1, 0},
        {"long form, short", {0x80, 0xF1, 0x10, 0x05, 0x61, 0x01, 0x00}, false, -1, 0},
        {"long form", {0x80, 0xF1, 0x10, 0x02, 0x50, 0x01, 0x00}, true, 2, 0x50},
        {"lone pending", {0x83, 0xF1, 0x10, 0x7F, 0x21, 0x78, 0x9C}, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check.length = -1;
        PutAnswer(c.frame);
        EXPECT_EQ(check.TakeAnswer(), c.accepted);
        EXPECT_EQ(check.length, c.length);
        if (c.accepted) {
            EXPECT_EQ(check.payload[0], c.first);
            EXPECT_EQ(COMPort.AnswerBuffer[0], 0);   // cleared after logging
        }
    }
    EXPECT_FALSE(check.status.empty());
    EXPECT_EQ(check.status.front().substr(0, 1), "2");
    // The identification's text part: the bytes as sent, control characters too.
    PutAnswer({0x86, 0xF1, 0x10, 0x5A, 0x80, 'A', 0x01, 0xC0, 0x00, 0x7B});
    EXPECT_TRUE(check.TakeAnswer());
    LogFile().Close();
    const std::string bytes = ReadFile(log);
    fs::remove(log);
    EXPECT_NE(bytes.find(plat::Utf8ToCp1251("Запрос:\t82 10 f1 21 01 a5 \r\n")), std::string::npos);
    EXPECT_NE(bytes.find(plat::Utf8ToCp1251("Ответ:\t82 f1 10 7e 01 02 \r\n")), std::string::npos);
    // A frame cut short is no answer: neither logged nor decoded.
    EXPECT_EQ(bytes.find("bf f1 10"), std::string::npos);
    EXPECT_NE(bytes.find(plat::Utf8ToCp1251("Ответ:\t86 f1 10 5a 80 41 01 c0 00 7b \tA\x01А\r\n")),
              std::string::npos);
    EXPECT_EQ(bytes.find("c0 7e"), std::string::npos);   // the foreign answer is not logged
}

// ---- whole diagnoses against the simulated adapter -----------------------------------------------

namespace {

class EngineSim : public EngineWindow {
protected:
    void SetUp() override {
        EngineWindow::SetUp();
        sim_ = std::make_unique<kline::KLineSim>();
        sim_->LoadScriptFile(std::string(KLINE_SCRIPTS) + "/engine_j51e2.txt");
        ports_ = gShared->folder / "comports";
        fs::create_directories(ports_);
        sim_->MapAs(ports_.string(), "COM4");
        setenv("COMPORT_DIR", ports_.c_str(), 1);
        COMPort.WakeupOffset = 0;
    }
    void TearDown() override {
        EngineWindow::TearDown();
        sim_.reset();
        unsetenv("COMPORT_DIR");
    }
    bool Sent(const std::vector<uint8_t>& data) const {
        for (const auto& a : sim_->Received())
            if (a.kind == kline::Arrival::Kind::Frame && a.bytes.size() >= data.size() + 4 &&
                std::equal(data.begin(), data.end(), a.bytes.begin() + 3))
                return true;
        return false;
    }
    int CountSent(const std::vector<uint8_t>& data) const {
        int n = 0;
        for (const auto& a : sim_->Received())
            if (a.kind == kline::Arrival::Kind::Frame && a.bytes.size() == data.size() + 4 &&
                std::equal(data.begin(), data.end(), a.bytes.begin() + 3))
                ++n;
        return n;
    }
    std::string Panel(int p) const { return Text(ECU->StatusBar1->Text(p)); }
    std::string Log() const { return plat::Cp1251ToUtf8(ReadFile(gShared->folder / "LOG" / "ECU.log")); }
    static void Shot(const char* name) {
        if (const char* dir = std::getenv("KARVEL_SCREENSHOTS")) {
            ECU->resize(1280, 800);
            QApplication::processEvents();
            ECU->grab().save(QString::fromStdString(std::string(dir) + "/" + name));
        }
    }
    std::unique_ptr<kline::KLineSim> sim_;
    fs::path ports_;
};

}  // namespace

TEST_F(EngineSim, DiagnosisOfEveryTabEndsWithStopCommunication) {
    Choose(8);
    Tab(0);
    ECU->FormKeyDown(Qt::Key_F1, Qt::NoModifier);
    ASSERT_TRUE(ECU->DiagnosisRunning());
    EXPECT_TRUE(WaitFor([] { return !ECU->SpeedButton1->isEnabled() && ECU->SpeedButton2->isEnabled(); }));
    // List tab: preset 1 of type 8 is 21, 2, 3, 4, 17, 5, 0.
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; })) << Panel(1);
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 0)), "да");
    EXPECT_EQ(Text(ECU->StringGrid1->Cell(1, 6)), "90");
    EXPECT_TRUE(WaitFor([] { return Text(ECU->StringGrid2->Cell(1, 0)) != "---"; }));
    EXPECT_TRUE(WaitFor([this] { return Panel(3).rfind("Интервал: ", 0) == 0; }));
    // Alt+S while the diagnosis runs: only the box.
    ClearBoxes();
    ECU->FormKeyDown(Qt::Key_S, Qt::AltModifier);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "ВНИМАНИЕ!");
    Shot("engine_list.png");

    // Chart tab.
    Tab(1);
    EXPECT_TRUE(WaitFor([] { return ECU->Graph[2]->ItemCount() > 6 && Text(ECU->Parametr[2]->text()) == "880"; }));
    Shot("engine_charts.png");
    // Fault tab: codes with their texts.
    Tab(2);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid3->Cell(0, 1)) == "P0300"; }));
    EXPECT_EQ(Text(ECU->StringGrid3->Cell(0, 0)), "P0102");
    EXPECT_EQ(Text(ECU->StringGrid3->Cell(1, 0)), "Низкий уровень сигнала с датчика расхода воздуха");
    Shot("engine_faults.png");
    // Clearing all faults empties the grid before [14 FF 00].
    ECU->Button8->click();
    EXPECT_TRUE(WaitFor([this] { return Sent({0x14, 0xFF, 0x00}); }));
    // Passport tab.
    Tab(3);
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid9->Cell(1, 12)) == "да"; }));
    EXPECT_EQ(Text(ECU->StringGrid4->Cell(1, 0)), "LADA 2110 J5 E2");
    EXPECT_EQ(Text(ECU->StringGrid4->Cell(1, 7)), "ROM05A");
    EXPECT_TRUE(WaitFor([] { return Text(ECU->StringGrid5->Cell(1, 2)) == "12.05.2007"; }));
    EXPECT_EQ(Text(ECU->StringGrid9->Cell(1, 0)), "да");
    EXPECT_EQ(Text(ECU->StringGrid9->Cell(1, 1)), "нет");
    Shot("engine_passport.png");

    // Esc: [82], then the end.
    ECU->FormKeyDown(Qt::Key_Escape, Qt::NoModifier);
    ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 10000));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_TRUE(ECU->SpeedButton1->isEnabled());
    EXPECT_FALSE(ECU->SpeedButton2->isEnabled());
    const auto got = sim_->Received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().bytes, (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x82, 0x04}));

    // The log, byte for byte where the lines are fixed.
    const std::string bytes = ReadFile(gShared->folder / "LOG" / "ECU.log");
    const std::string head = plat::Utf8ToCp1251("Интервал между запросами тестера: 100\tИнтервал Р3: 5\r\n\r\n");
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    for (const char* line : {"Запрос:\t82 10 f1 21 01 a5 \r\nОтвет:\t",
                             "Запрос:\t84 10 f1 18 00 ff 00 9c \r\nОтвет:\t88 f1 10 58 02 01 02 e0 03 00 e0 ",
                             "Запрос:\t81 10 f1 82 04 \r\nОтвет:\t81 f1 10 c2 44 \r\nВремя обмена: ",
                             "\tLADA 2110 J5 E2"}) {
        EXPECT_NE(bytes.find(plat::Utf8ToCp1251(line)), std::string::npos) << line;
    }
    // Every line ends with CR LF.
    for (size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        ASSERT_GT(i, 0u);
        ASSERT_EQ(bytes[i - 1], '\r') << "at " << i;
    }
    // Alt+S saves it.
    gShared->saveTarget = (gShared->folder / "saved.log").string();
    ClearBoxes();
    ECU->FormKeyDown(Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(ReadFile(gShared->saveTarget), bytes);
}

// "LOG\ECU.log" is a fifo nobody reads, or a terminal whose output its user
// stopped with Ctrl+S: F1 starts the diagnosis, which runs without its log,
// Esc stops it and the window closes, all within seconds. The fifo is refused
// at once; the terminal is waited for once, no longer than a save waits for a
// device, and told once on standard error. The path stays as it was.
TEST_F(EngineSim, ALogThatTakesNothingNeverHoldsTheDiagnosis) {
    const fs::path log = gShared->folder / "LOG" / "ECU.log";
    const int limit = plat::kDeviceWriteLimitMs + 20000;
    for (const auto kind : {testsupport::StuckPath::Fifo, testsupport::StuckPath::StoppedTerminal}) {
        fs::remove(log);
        testsupport::StuckPath stuck(kind, log.string(), limit + 10000);
        SCOPED_TRACE(stuck.Name());
        ASSERT_TRUE(stuck.Ok());
        Choose(8);
        Tab(0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ECU));
        sim_->Clear();
        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        QTest::keyClick(ECU, Qt::Key_F1);
        EXPECT_TRUE(WaitFor([this] { return CountSent({0x21, 0x01}) >= 1; }, limit)) << "the diagnosis did not go on";
        QTest::keyClick(ECU, Qt::Key_Escape);
        EXPECT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, limit)) << "Esc did not stop it";
        ECU->close();
        EXPECT_TRUE(WaitFor([] { return !ECU->isVisible(); }, limit)) << "the window did not close";
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(stuck.Released()) << "the program waited on its log";
        EXPECT_LT(took, std::chrono::milliseconds(limit));
        const std::string told = log.string() + " записан не весь: устройство не принимает данные";
        size_t n = 0;
        for (size_t at = err.find(told); at != std::string::npos; at = err.find(told, at + 1)) ++n;
        EXPECT_EQ(n, kind == testsupport::StuckPath::Fifo ? 0u : 1u) << err;
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_EQ(S_ISFIFO(st.st_mode), kind == testsupport::StuckPath::Fifo);
        EXPECT_EQ(S_ISLNK(st.st_mode), kind == testsupport::StuckPath::StoppedTerminal);
    }
    fs::remove(log);
}

// Keys sent to the shown window work at every press, not only the first:
// F1 starts, Esc stops with [82] on the line, Alt+S saves the log.
TEST_F(EngineSim, KeysWorkAtEveryPress) {
    Choose(8);
    Tab(0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim_->Clear();
        QTest::keyClick(ECU, Qt::Key_F1);
        ASSERT_TRUE(WaitFor([] { return ECU->DiagnosisRunning(); }, 2000));
        ASSERT_TRUE(WaitFor([this] { return CountSent({0x21, 0x01}) >= 1; }));
        QTest::keyClick(ECU, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 10000));
        EXPECT_EQ(CountSent({0x82}), 1);
        EXPECT_EQ(Panel(1), "Диагностика закончена");
        gShared->saveTarget = (gShared->folder / ("keys" + std::to_string(round) + ".log")).string();
        ClearBoxes();
        QTest::keyClick(ECU, Qt::Key_S, Qt::AltModifier);
        EXPECT_TRUE(Boxes().empty());
        EXPECT_EQ(ReadFile(gShared->saveTarget), ReadFile(gShared->folder / "LOG" / "ECU.log"));
    }
}

// A stop pressed while the unit is being woken up is noticed once the wake-up
// is over: the unit that woke gets [82], and no cycle runs.
TEST_F(EngineSim, StopDuringTheWakeUpStillEndsTheSession) {
    sim_->LoadScriptText("unit 10\ndelay 400\n81 -> C1 EF 8F\n82 -> C2\n* -> 7F ?? 11\n");
    Choose(8);
    Tab(0);
    QTest::keyClick(ECU, Qt::Key_F1);
    ASSERT_TRUE(WaitFor([this] { return CountSent({0x81}) >= 1; }, 5000));
    QTest::keyClick(ECU, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 10000));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    EXPECT_EQ(CountSent({0x82}), 1);
    EXPECT_EQ(CountSent({0x21, 0x01}), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("Инициализация завершилась удачно"), std::string::npos);
    EXPECT_EQ(log.find("Не удалось установить связь с ЭБУ"), std::string::npos);
}

TEST_F(EngineSim, LinkLossRecoversThroughTheWakeUpLoop) {
    Choose(8);
    Tab(0);
    ECU->SpeedButton1Click();
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; }));
    auto k = sim_->GetKnobs();
    k.noAnswer = true;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([] { return ECU->ProgressBar() && ECU->ProgressBar()->isVisible(); }, 15000));
    EXPECT_EQ(Panel(1), "Обрыв связи. Восстановление ...");
    EXPECT_GE(CountSent({0x3E, 0x01}), 3);
    ASSERT_TRUE(WaitFor([this] { return CountSent({0x81}) >= 2; }, 10000));
    k.noAnswer = false;
    sim_->SetKnobs(k);
    ASSERT_TRUE(WaitFor([] { return ECU->ProgressBar() && !ECU->ProgressBar()->isVisible(); }, 15000));
    ASSERT_TRUE(WaitFor([this] { return Panel(1) == "Данные получены"; }, 5000));
    ECU->SpeedButton2Click();
    ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 10000));
    EXPECT_EQ(Panel(1), "Диагностика закончена");
    const std::string log = Log();
    EXPECT_NE(log.find("\r\nОБРЫВ СВЯЗИ\r\nНет ответа ЭБУ\r\n\r\n"), std::string::npos);
    EXPECT_EQ(log.find("Нет эха адаптера"), std::string::npos);
}

TEST_F(EngineSim, ClosingDuringADiagnosisStopsItFirst) {
    Choose(8);
    Tab(0);
    ECU->SpeedButton1Click();
    ASSERT_TRUE(WaitFor([] { return Text(ECU->StringGrid1->Cell(1, 2)) == "880"; }));
    ECU->close();
    // Still open: the diagnosis ends first, with [82], and the window then closes.
    EXPECT_TRUE(ECU->isVisible());
    EXPECT_FALSE(MainForm->isVisible());
    ASSERT_TRUE(WaitFor([] { return !ECU->isVisible(); }, 10000));
    EXPECT_FALSE(ECU->DiagnosisRunning());
    EXPECT_EQ(DiagnosisThreadsRunning(), 0);
    EXPECT_TRUE(MainForm->isVisible());
    EXPECT_TRUE(Sent({0x82}));
    // The recovery bar stays with the window, hidden.
    ASSERT_NE(ECU->ProgressBar(), nullptr);
    EXPECT_TRUE(ECU->ProgressBar()->isHidden());
}

TEST_F(EngineSim, RefusedKeyEndsWithItsText) {
    sim_->LoadScriptText("unit 10\ndelay 2\n81 -> C1 EF 8F\n82 -> C2\n27 01 -> 67 01 12 34 56 78\n"
                         "27 02 -> 7F 27 35\n* -> 7F ?? 11\n");
    Choose(31);
    ECU->SpeedButton1Click();
    ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 20000));
    EXPECT_EQ(Panel(1), "Неверный ключ");
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "ОШИБКА (031)");
    EXPECT_EQ(boxes[0].text, " Не удалось соединиться с ЭБУ \n \n Причина: - неверный ключ");
    EXPECT_EQ(CountSent({0x82}), 0);
    EXPECT_EQ(CountSent({0x27, 0x02}), 0);   // sent with the key bytes: never only two bytes
    int keys = 0;
    for (const auto& a : sim_->Received())
        if (a.kind == kline::Arrival::Kind::Frame && a.bytes.size() > 4 && a.bytes[3] == 0x27) ++keys;
    EXPECT_EQ(keys, 22);
}

TEST_F(EngineSim, UnitThatNeverAnswers) {
    sim_->LoadScriptText("unit 11\n81 -> C1 EF 8F\n");
    auto opt = Options().Get();
    opt.attemptsText = "1";
    opt.initCycleText = "0";
    Options().Set(opt);
    Choose(8);
    ECU->SpeedButton1Click();
    ASSERT_TRUE(WaitFor([] { return !ECU->DiagnosisRunning(); }, 60000));
    EXPECT_EQ(Panel(1), "Соединение установить не удалось");
    EXPECT_NE(Log().find("\r\nНе удалось установить связь с ЭБУ\r\n\r\n"), std::string::npos);
}

TEST_F(EngineWindow, FaultRowsAndOfferedValueEntry) {
    Choose(8);
    // A shorter answer leaves no old rows behind; the empty answer is one row.
    ECU->ShowFaultRows({{"P0102", "a"}, {"P0300", "b"}, {"1234", "c"}});
    EXPECT_EQ(ECU->StringGrid3->RowCount(), 3);
    ECU->ShowFaultRows({{"Ошибок нет", ""}});
    EXPECT_EQ(ECU->StringGrid3->RowCount(), 1);
    EXPECT_EQ(Text(ECU->StringGrid3->Cell(0, 0)), "Ошибок нет");
    EXPECT_TRUE(ECU->StringGrid3->Cell(1, 0).isEmpty());
    ECU->ClearFaultGrids();
    EXPECT_TRUE(ECU->StringGrid3->Cell(0, 0).isEmpty());

    // The value entry is offered only for actuators whose range it knows;
    // + and - stay for every value actuator.
    Tab(0);
    ECU->ComboBox1->setCurrentIndex(11);   // 0x41
    ECU->SelectListActuator();
    EXPECT_FALSE(ECU->BitBtn3->isHidden());
    ECU->Tables.ActuatorLids[11] = 0x44;   // as the octane corrector of other groups
    ECU->SelectListActuator();
    EXPECT_TRUE(ECU->BitBtn3->isHidden());
    EXPECT_FALSE(ECU->BitBtn1->isHidden());
    EXPECT_TRUE(ECU->Button1->isHidden());
    ECU->FormKeyDown(Qt::Key_F, Qt::NoModifier);   // the key does not open the dialog either
    ECU->FormKeyUp(Qt::Key_F);
    EXPECT_FALSE(IMForm->isVisible());
    ECU->Tables.ActuatorLids[11] = 0x41;
}

// ---- the pattern for another unit window ---------------------------------------------------------

namespace {

// A unit window as the body and module windows use the pattern: its own log,
// address, init and no-link lines, one request per cycle.
struct RecordingWindow : DiagnosisWindow {
    std::vector<std::string> panel1;
    std::string panel[4];
    bool running = false;
    int ended = 0;
    void SetStatus(int p, const std::string& t) override {
        panel[p] = t;
        if (p == 1) panel1.push_back(t);
    }
    void SetDiagnosisButtons(bool r) override { running = r; }
    void ClearFaultGrids() override {}
    void ShowRecoveryProgress(bool, int) override {}
    void DiagnosisEnded() override { ++ended; }
};

class UnitDecoder : public TAnswerCheck {
public:
    UnitDecoder(DiagnosisSession& s, std::atomic<int>* decoded) : TAnswerCheck(s), decoded_(decoded) {}

protected:
    void Decode(const TAnswer&) override { ++*decoded_; }

private:
    std::atomic<int>* decoded_;
};

class UnitThread : public TExchangeThread {
public:
    UnitThread(DiagnosisSession& s, std::atomic<int>* decoded) : TExchangeThread(s), decoded_(decoded) {}

protected:
    TAnswerCheck* MakeDecoder() override { return new UnitDecoder(Session(), decoded_); }
    bool Cycle() override {
        SetRequest({0x21, 0x01});
        SendAndWait(Target(), 2);
        return true;
    }

private:
    std::atomic<int>* decoded_;
};

}  // namespace

TEST_F(EngineSim, PatternServesAnotherUnit) {
    RecordingWindow w;
    DiagnosisSetup setup;
    setup.LogName = "LOG\\pb.log";
    setup.Target = [] { return uint8_t(0x2C); };
    setup.Sources = {0x2C};
    setup.InitLine = "\nИнициализация завершилась удачно\n\n";
    setup.NoLinkLine = "\nНе удалось установить связь с блоком\n\n";
    sim_->LoadScriptText("unit 2C\ndelay 2\n81 -> C1 EF 8F\n82 -> C2\n21 01 -> 61 01 05\n");
    std::atomic<int> decoded{0};
    {
        DiagnosisSession session(setup, &w);
        ASSERT_TRUE(session.Start([&](DiagnosisSession& s) { return new UnitThread(s, &decoded); }));
        EXPECT_FALSE(session.Start([&](DiagnosisSession& s) { return new UnitThread(s, &decoded); }));
        ASSERT_TRUE(WaitFor([&] { return decoded >= 3; }));
        EXPECT_TRUE(w.running);
        EXPECT_EQ(w.panel[1], "Данные получены");
        // Saving the log is refused while the diagnosis runs.
        ClearBoxes();
        EXPECT_FALSE(session.SaveLog());
        EXPECT_EQ(Boxes().size(), 1u);
        session.Stop();
        ASSERT_TRUE(WaitFor([&] { return !session.Running(); }));
        EXPECT_FALSE(w.running);
        EXPECT_EQ(w.ended, 1);
        EXPECT_EQ(w.panel[1], "Диагностика закончена");
        // "LOG/pb.log" is the same file as "LOG\pb.log".
        gShared->saveTarget = (gShared->folder / "pb-copy.log").string();
        EXPECT_TRUE(session.SaveLog());
    }
    const std::string bytes = ReadFile(gShared->folder / "LOG" / "pb.log");
    EXPECT_EQ(ReadFile(gShared->saveTarget), bytes);
    EXPECT_NE(bytes.find(plat::Utf8ToCp1251("\r\nИнициализация завершилась удачно\r\n\r\nЗапрос:\t82 2c f1 21 01 c1 \r\n"
                                            "Ответ:\t83 f1 2c 61 01 05 07 \r\nВремя обмена: ")),
              std::string::npos);
    EXPECT_EQ(CountSent({0x82}), 1);
    EXPECT_TRUE(WaitFor([] { return DiagnosisThreadsRunning() == 0; }, 3000));
}
