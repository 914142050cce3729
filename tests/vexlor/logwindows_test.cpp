// The tab "Графики\Логи" with its windows, without a peer: the buttons of the
// sample log (save, load, clear, export) with the file dialogs answered by the
// test, the table window, and the chart windows' list, groups and painting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QPaintEngine>
#include <QTest>
#include <QTimer>
#include <QTextItem>
#include <QWindow>
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/sys/sync.h"
#include "platform/text/numtext.h"
#include "platform/ui/msgbox.h"
#include "vexlor/FileDialogs.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit2.h"
#include "vexlor/Unit3.h"
#include "vexlor/Unit4.h"
#include "vexlor/Unit5.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "window_fixture.h"

using namespace vexlor;
using vexlortest::WindowFixture;

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A sample whose values change with i.
EngineSample Sample(int i) {
    EngineSample s;
    for (int k = 0; k < kSampleSlots; ++k) s.values[k] = k * 3 + (i % 11) * 1.25L;
    s.values[0] = 20 + i * 0.5L;              // coolant temperature
    s.values[2] = 800 + (i % 20) * 150;       // engine speed
    s.values[11] = 8 + (i % 5);               // fuel per distance
    s.values[12] = 13.2L + (i % 3) * 0.1L;    // board voltage
    s.values[13] = -10 + i % 30;              // advance
    s.flags = "01000000001000001";
    s.flags[size_t(i % 17)] = '1';
    return s;
}

class LogWindowsTest : public WindowFixture {
protected:
    LogWindowsTest() : WindowFixture("logwin") {}

    void SetUp() override {
        WindowFixture::SetUp();
        if (HasFatalFailure()) return;
        setenv("TMPDIR", dir_.c_str(), 1);
        SetFileDialog([this](const FileDialogRequest& r, std::string* path) {
            requests_.push_back(r);
            if (nextPath_.empty()) return false;
            *path = nextPath_;
            return true;
        });
        // The desktop's programs are scripts here: the lookup tells its
        // question, waits while there is no file "gate" and answers with the
        // file "answer"; the opener writes down the file it was given. What
        // they write down appears whole (renamed into place), however late a
        // busy machine runs them, and the count before the question.
        WriteScript("lookup", "echo x >> '" + dir_ + "/lookup.count'\n"
                              "echo \"$*\" > '" + dir_ + "/lookup.part' && mv '" + dir_ + "/lookup.part' '" +
                                  dir_ + "/lookup.args'\n"
                              "while [ ! -e '" + dir_ + "/gate' ]; do sleep 0.02; done\n"
                              "cat '" + dir_ + "/answer'\n");
        WriteScript("open", "cp \"$1\" '" + dir_ + "/opened.copy'\n"
                            "printf '%s' \"$1\" > '" + dir_ + "/opened.part' && mv '" + dir_ + "/opened.part' '" +
                                dir_ + "/opened'\n");
        std::ofstream(dir_ + "/answer") << "calc.desktop\n";
        std::ofstream(dir_ + "/gate") << "";
        SetDesktopPrograms({dir_ + "/lookup", dir_ + "/open"});
        CreateWindows();
        form5_ = std::make_unique<TForm5>(main_->Samples);
        main_->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        SetFileDialog(nullptr);
        SetDesktopPrograms({});
        form5_.reset();
        DestroyWindows();
        unsetenv("TMPDIR");
        WindowFixture::TearDown();
    }

    // Samples recorded while "GO !!!!" is down.
    void Record(int n, int from = 0) {
        main_->RzBitBtn2->setChecked(true);
        for (int i = from; i < from + n; ++i) main_->OnEngineSample(Sample(i));
        main_->RzBitBtn2->setChecked(false);
    }
    void Check(int item, bool on) {
        main_->CheckListBox1->item(item)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        QCoreApplication::processEvents();
    }
    // The program started anew in the same folder: the windows closed (which
    // saves "Config.ini"), the file replaced by `config` when given, and the
    // windows made again.
    void Restart(const std::string& config = "") {
        main_->close();
        if (!config.empty()) std::ofstream(main_->ConfigPath, std::ios::binary) << config;
        form5_.reset();
        DestroyWindows();
        CreateWindows();
        form5_ = std::make_unique<TForm5>(main_->Samples);
        main_->show();
        QCoreApplication::processEvents();
    }
    void WriteScript(const std::string& name, const std::string& body) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
    }
    // "Выгрузить в Excel" clicked while the desktop's lookup takes its time; returns
    // once the workbook was written and the lookup asked.
    void ExportUntilTheDesktopLooksUp() {
        main_->TabControl1->setCurrentIndex(kTabCharts);
        std::remove((dir_ + "/gate").c_str());
        QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/lookup.args"); }, 10000));
    }
    // Files in the folder of exported workbooks, hidden ones included.
    std::vector<std::string> ExportedFiles() const {
        std::vector<std::string> names;
        if (main_->ExportFolder.empty()) return names;
        for (const auto& e : std::filesystem::directory_iterator(main_->ExportFolder))
            names.push_back(e.path().filename());
        return names;
    }
    // A log of n samples, as recorded, without the windows following each one.
    void Fill(int n) {
        for (int i = 0; i < n; ++i) main_->Samples.Record(Sample(i), int64_t(i) * 100);
    }
    std::string Box(size_t i) const { return i < boxes_.size() ? boxes_[i].substr(boxes_[i].find('|') + 1) : "<none>"; }

    std::string nextPath_;
    std::vector<FileDialogRequest> requests_;
    std::unique_ptr<TForm5> form5_;
};

}  // namespace

TEST_F(LogWindowsTest, RefusalsWhileRecordingAndForAnEmptyLog) {
    nextPath_ = dir_ + "/never.txt";
    struct Case {
        const char* name;
        bool goDown;
        QPushButton* TfmMain::*button;
        const char* box;   // nullptr: nothing shown
    } cases[] = {
        {"save while GO is down", true, &TfmMain::RzButton5, "Пока нажата кнопка GO сохранить данные нельзя!"},
        {"load while GO is down", true, &TfmMain::RzButton4, "Пока нажата кнопка GO загрузить данные нельзя!"},
        {"export while GO is down", true, &TfmMain::RzBitBtn3, nullptr},
        {"save of an empty log", false, &TfmMain::RzButton5, "Нет данных для сохранения!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        main_->RzBitBtn2->setChecked(c.goDown);
        (main_.get()->*c.button)->click();
        main_->RzBitBtn2->setChecked(false);
        if (c.box) {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0], std::string("Vexlor v1.17|") + c.box);
        } else {
            EXPECT_TRUE(boxes_.empty());
        }
    }
    EXPECT_TRUE(requests_.empty());
    EXPECT_FALSE(Exists(dir_ + "/lookup.args"));
    EXPECT_FALSE(Exists(nextPath_));
}

TEST_F(LogWindowsTest, SaveClearAndLoadThroughTheButtons) {
    Record(7);
    EXPECT_EQ(main_->Panel9->text().toStdString(), AverageConsumptionText(main_->Samples));
    const SampleLog recorded = main_->Samples;

    nextPath_ = dir_ + "/drive.txt";
    main_->RzButton5->click();
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_TRUE(requests_[0].save);
    EXPECT_EQ(requests_[0].title, "Сохранение файла с данными");
    EXPECT_EQ(requests_[0].filter, "*.txt");
    EXPECT_EQ(requests_[0].fileName.rfind("Лог (", 0), 0u) << requests_[0].fileName;
    EXPECT_TRUE(Exists(nextPath_));
    EXPECT_EQ(main_->LogFileCaption(), QStringLiteral("drive.txt"));

    main_->RzButton1->click();   // "Очистить лог"
    EXPECT_EQ(main_->Samples.Count(), 0);
    EXPECT_EQ(form5_->RowCount(), 1);
    EXPECT_TRUE(main_->Panel8->text().isEmpty());
    EXPECT_TRUE(main_->Panel9->text().isEmpty());
    EXPECT_TRUE(main_->LogFileCaption().isEmpty());

    // Read back under the other decimal separator.
    plat::SetDecimalSeparator('.');
    main_->RzButton4->click();
    ASSERT_EQ(requests_.size(), 2u);
    EXPECT_FALSE(requests_[1].save);
    EXPECT_EQ(requests_[1].title, "Открытие файла данных");
    EXPECT_TRUE(boxes_.empty()) << Box(0);
    ASSERT_EQ(main_->Samples.Count(), recorded.Count());
    for (int i = 0; i < recorded.Count(); ++i) {
        for (int k = 0; k < kSampleSlots; ++k)
            EXPECT_EQ(FloatText(main_->Samples.ColumnValue(i, k)), FloatText(recorded.ColumnValue(i, k)));
        EXPECT_EQ(main_->Samples.At(i).flags, recorded.At(i).flags);
        EXPECT_EQ(main_->Samples.At(i).timeMs, recorded.At(i).timeMs);
    }
    EXPECT_EQ(main_->LogFileCaption(), QStringLiteral("drive.txt"));
    EXPECT_EQ(form5_->RowCount(), 8);
    EXPECT_EQ(form5_->SelectedRow(), 7);
    EXPECT_EQ(main_->Panel8->text().toStdString(), LogTimeText(recorded.At(6).timeMs));
    EXPECT_EQ(main_->Panel9->text().toStdString(), AverageConsumptionText(recorded));

    // A cancelled dialog changes nothing.
    nextPath_.clear();
    main_->RzButton4->click();
    EXPECT_EQ(main_->Samples.Count(), 7);
}

TEST_F(LogWindowsTest, FailedSaveAndLoadAreReported) {
    Record(3);
    nextPath_ = dir_ + "/first.txt";
    main_->RzButton5->click();
    ASSERT_EQ(main_->LogFileCaption(), QStringLiteral("first.txt"));

    // A save that fails names no file it did not write.
    nextPath_ = dir_ + "/missing/second.txt";
    main_->RzButton5->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Box(0), "Не удалось записать файл " + nextPath_ + ": папка не найдена");
    EXPECT_EQ(main_->LogFileCaption(), QStringLiteral("first.txt"));

    // An unreadable file leaves the log as it was.
    nextPath_ = dir_ + "/nothing.txt";
    main_->RzButton4->click();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(Box(1), "Не удалось прочитать файл " + nextPath_ + ": файл не найден");
    EXPECT_EQ(main_->Samples.Count(), 3);

    // A bad line stops the load with its number; what was read is consistent.
    std::string text;
    {
        std::ifstream f(dir_ + "/first.txt", std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        text = s.str();
    }
    const size_t third = text.find("\r\n", text.find("\r\n", text.find("\r\n") + 2) + 2) + 2;
    text.insert(third, "1\t2\t3\r\n");   // line 4: three fields
    std::ofstream(dir_ + "/bad.txt", std::ios::binary) << text;
    Check(0, true);
    nextPath_ = dir_ + "/bad.txt";
    main_->RzButton4->click();
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_NE(Box(2).find("строке 4"), std::string::npos) << Box(2);
    EXPECT_EQ(main_->Samples.Count(), 2);
    EXPECT_EQ(form5_->RowCount(), 3);
    EXPECT_EQ(main_->Panel8->text().toStdString(), LogTimeText(main_->Samples.At(1).timeMs));
    EXPECT_EQ(main_->Panel9->text().toStdString(), AverageConsumptionText(main_->Samples));
    EXPECT_EQ(main_->LogFileCaption(), QStringLiteral("bad.txt"));
    EXPECT_FALSE(main_->Charts[0]->Scroll.enabled);
    EXPECT_EQ(main_->Charts[0]->Scroll.position, 0);
}

// "Сохранить лог" over an older file that cannot be written whole (the disk fills,
// here a file size limit) keeps the older file as it was and leaves nothing beside
// it; the box says why.
TEST_F(LogWindowsTest, SaveThatFailsKeepsTheOlderFile) {
    Record(3);
    nextPath_ = dir_ + "/log.txt";
    QTest::mouseClick(main_->RzButton5, Qt::LeftButton);
    const std::string older = vexlortest::ReadFile(nextPath_);
    ASSERT_FALSE(older.empty());
    Record(300, 3);
    const std::set<std::string> before = testsupport::FolderNames(dir_);
    {
        testsupport::FileSizeLimit limit(older.size() + 4000);
        ASSERT_TRUE(limit.Active());
        QTest::mouseClick(main_->RzButton5, Qt::LeftButton);
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Box(0), "Не удалось записать файл " + nextPath_ + ": файл больше, чем система разрешает записать");
    EXPECT_TRUE(vexlortest::ReadFile(nextPath_) == older) << "the older file was cut";
    EXPECT_EQ(testsupport::FolderNames(dir_), before);
    // With room the same save goes through.
    QTest::mouseClick(main_->RzButton5, Qt::LeftButton);
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(vexlortest::ReadFile(nextPath_) == SampleLogFileText(main_->Samples));
}

TEST_F(LogWindowsTest, ExportOpensTheWorkbookWithoutWaitingForTheDesktop) {
    Record(4);
    ASSERT_NO_FATAL_FAILURE(ExportUntilTheDesktopLooksUp());
    const std::string path = main_->LastExportPath;
    EXPECT_EQ(path.rfind(dir_ + "/vexlor-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".xlsx");
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(vexlortest::ReadFile(dir_ + "/lookup.args"),
              "query default application/vnd.openxmlformats-officedocument.spreadsheetml.sheet\n");
    // The click came back while the lookup still waits, and the window goes on.
    QTest::mouseClick(main_->RzButton3, Qt::LeftButton);   // "Просмотр таблицы"
    EXPECT_TRUE(form5_->isVisible());
    EXPECT_FALSE(Exists(dir_ + "/opened"));
    std::ofstream(dir_ + "/gate") << "";
    ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/opened"); }, 10000));
    EXPECT_EQ(vexlortest::ReadFile(dir_ + "/opened"), path);
    EXPECT_TRUE(boxes_.empty());
}

// Clicks while the workbook is being handed to the desktop start nothing: the
// opener gets the whole workbook, and the next export waits until it has.
TEST_F(LogWindowsTest, ExportIsOneAtATimeUntilItsOpenerHasTheWorkbook) {
    Fill(2000);
    ASSERT_NO_FATAL_FAILURE(ExportUntilTheDesktopLooksUp());
    const std::string path = main_->LastExportPath;
    const std::string written = vexlortest::ReadFile(path);
    for (int i = 0; i < 3; ++i) QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
    EXPECT_FALSE(WaitFor([&] { return vexlortest::ReadFile(dir_ + "/lookup.count") != "x\n"; }, 1000))
        << "another export was started";
    EXPECT_EQ(plat::Thread::Running(), 0);
    std::ofstream(dir_ + "/gate") << "";
    ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/opened"); }, 10000));
    EXPECT_EQ(vexlortest::ReadFile(dir_ + "/opened"), path);
    EXPECT_TRUE(vexlortest::ReadFile(dir_ + "/opened.copy") == written) << "the opener got another file";
    EXPECT_EQ(ExportedFiles().size(), 1u);
    // Now the next click exports again.
    std::remove((dir_ + "/opened").c_str());
    QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return Exists(dir_ + "/opened"); }, 10000));
    EXPECT_EQ(vexlortest::ReadFile(dir_ + "/lookup.count"), "x\nx\n");
    EXPECT_TRUE(boxes_.empty());
}

// Closing the program while a long export is written ends the writer before
// the close is done, and the abandoned workbook leaves no file.
TEST_F(LogWindowsTest, ClosingDuringAnExportEndsTheWriterAndLeavesNoFile) {
    Fill(100000);
    main_->TabControl1->setCurrentIndex(kTabCharts);
    QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
    ASSERT_EQ(plat::Thread::Running(), 1);   // writing
    main_->windowHandle()->close();
    EXPECT_FALSE(main_->isVisible());
    EXPECT_EQ(plat::Thread::Running(), 0) << "the writer still runs after the close";
    plat::Thread::WaitAllEnded(30000);
    QCoreApplication::processEvents();
    EXPECT_EQ(ExportedFiles(), std::vector<std::string>{});
    EXPECT_FALSE(Exists(dir_ + "/lookup.args"));
    EXPECT_TRUE(boxes_.empty());
}

// A workbook that cannot be written whole (a full disk, here a file size limit) is
// not handed over and leaves no file, and the box says why in the program's
// language: the disk fills while the rows are written (for good, or for a moment
// in which one write fails), or only while the library puts the sheet together as
// the workbook is closed.
TEST_F(LogWindowsTest, FailedExportLeavesNoFileAndSaysWhy) {
    using testsupport::FileSizeLimit;
    Fill(3000);
    main_->TabControl1->setCurrentIndex(kTabCharts);
    const std::string name = DefaultLogFileName(QDate::currentDate().day(), QDate::currentDate().month(),
                                                QDate::currentDate().year(), ex_->FirmwareText(), ".xlsx");
    const size_t sheetCut = vexlortest::SheetCutLimit(main_->Samples, dir_ + "/scratch.xlsx");
    ASSERT_GT(sheetCut, 20000u);
    struct Case {
        const char* name;
        size_t limit;
        FileSizeLimit::Kind kind;
        const char* reason;
    } cases[] = {
        {"while the rows are written", 20000, FileSizeLimit::UntilDestroyed,
         "файл больше, чем система разрешает записать"},
        {"for a moment while the rows are written", 20000, FileSizeLimit::ForAMoment,
         "файл больше, чем система разрешает записать"},
        {"while the sheet is put together", sheetCut, FileSizeLimit::UntilDestroyed,
         "книга записана не полностью (вероятно, на диске нет места)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        {
            FileSizeLimit limit(c.limit, c.kind);
            ASSERT_TRUE(limit.Active());
            QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
            ASSERT_TRUE(WaitFor([&] { return !boxes_.empty() || Exists(dir_ + "/lookup.args"); }, 20000));
        }
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(Box(0), "Не удалось выгрузить данные в файл " + main_->ExportFolder + "/" + name + ": " + c.reason);
        EXPECT_EQ(ExportedFiles(), std::vector<std::string>{});
        EXPECT_FALSE(Exists(dir_ + "/lookup.args"));
    }
    // The next export, with room on the disk, is written and opened.
    QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/opened"); }, 20000));
    EXPECT_EQ(ExportedFiles(), std::vector<std::string>{name});
}

TEST_F(LogWindowsTest, ExportWithoutAProgramForWorkbooksTellsWhereTheFileLies) {
    Record(4);
    main_->TabControl1->setCurrentIndex(kTabCharts);
    struct Case {
        const char* name;
        const char* answer;   // of the lookup; nullptr: there is no lookup program
        const char* opener;   // the opener's name in dir_
        bool opened;
    } cases[] = {
        {"no program for the type", "", "open", false},
        {"no lookup program", nullptr, "open", true},
        {"no opener", "calc.desktop\n", "missing-open", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        std::remove((dir_ + "/opened").c_str());
        if (c.answer) std::ofstream(dir_ + "/answer") << c.answer;
        SetDesktopPrograms({dir_ + (c.answer ? "/lookup" : "/missing-lookup"), dir_ + "/" + c.opener});
        main_->LastExportPath.clear();
        QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !main_->LastExportPath.empty(); }, 10000));
        const std::string path = main_->LastExportPath;
        EXPECT_TRUE(Exists(path));
        if (c.opened) {
            ASSERT_TRUE(WaitFor([&] { return Exists(dir_ + "/opened"); }, 10000));
            EXPECT_EQ(vexlortest::ReadFile(dir_ + "/opened"), path);
            EXPECT_TRUE(boxes_.empty());
        } else {
            ASSERT_TRUE(WaitFor([&] { return !boxes_.empty(); }, 10000));
            EXPECT_NE(Box(0).find(path), std::string::npos) << Box(0);
            EXPECT_FALSE(Exists(dir_ + "/opened"));
        }
    }
}

TEST_F(LogWindowsTest, DialogsComeUpInFrontOfTheWindowsThatStayOnTop) {
    Record(3);
    ex_->SetLinkPanel(true);
    main_->TabControl1->setCurrentIndex(kTabCharts);
    TForm3 about;
    Check(0, true);
    QTest::mouseClick(main_->RzButton3, Qt::LeftButton);   // "Просмотр таблицы"
    ASSERT_TRUE(main_->CheckBox5->isChecked());
    ASSERT_TRUE(main_->Charts[0]->isVisible() && (main_->Charts[0]->windowFlags() & Qt::WindowStaysOnTopHint));
    ASSERT_TRUE(form5_->isVisible() && (form5_->windowFlags() & Qt::WindowStaysOnTopHint));
    // Real dialogs and boxes: each one that comes up is looked at and closed.
    SetFileDialog(nullptr);
    plat::SetMessageHandler(nullptr);
    std::ofstream(dir_ + "/answer") << "";   // no program for workbooks

    struct Case {
        const char* name;
        std::function<void()> open;
        QWidget* window;   // a window that is not modal; nullptr: the modal one that comes up
    } cases[] = {
        {"settings", [&] { QTest::mouseClick(main_->SpeedButton1, Qt::LeftButton); }, form2_.get()},
        {"colour of the settings", [&] { QTest::mouseClick(form2_->RzColorEdit1, Qt::LeftButton); }, nullptr},
        {"about", [&] {
             QTest::mouseClick(form2_->Button2, Qt::LeftButton);
             QTest::mouseClick(main_->SpeedButton2, Qt::LeftButton);
         }, &about},
        {"save dialog", [&] {
             about.close();
             QTest::mouseClick(main_->RzButton5, Qt::LeftButton);
         }, nullptr},
        {"load dialog", [&] { QTest::mouseClick(main_->RzButton4, Qt::LeftButton); }, nullptr},
        {"refusal while recording", [&] {
             main_->RzBitBtn2->setChecked(true);
             QTest::mouseClick(main_->RzButton5, Qt::LeftButton);
             main_->RzBitBtn2->setChecked(false);
         }, nullptr},
        {"export without a program", [&] { QTest::mouseClick(main_->RzBitBtn3, Qt::LeftButton); }, nullptr},
        {"write of a field", [&] {
             main_->TabControl1->setCurrentIndex(kTabEcu);
             main_->SetRow("VIN   (ИЗМЕНИТЬ)", "XTA21120050123456");
             main_->ValueListEditor1->setCurrentCell(0, 0);
             QTest::keyClick(main_->ValueListEditor1, Qt::Key_Return);
         }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool seen = false, onTop = false;
        QString kind;   // the class of the window that came up
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || seen) return;
            seen = true;
            kind = w->metaObject()->className();
            onTop = w->windowFlags() & Qt::WindowStaysOnTopHint;
            if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
        });
        if (!c.window) look.start();
        c.open();
        if (c.window) {
            ASSERT_TRUE(c.window->isVisible());
            kind = c.window->metaObject()->className();
            onTop = c.window->windowFlags() & Qt::WindowStaysOnTopHint;
        } else {
            ASSERT_TRUE(WaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 10000))
                << "no dialog came up";
        }
        EXPECT_TRUE(onTop) << kind.toStdString();
    }
}

TEST_F(LogWindowsTest, ChartBoundsSurviveSavingTheSettingsDialogAndARestart) {
    Settings s;
    s.charts[0] = {40, 60, 300, 200, -1, -1};
    s.charts[1] = {360, 60, 300, 200, -1, -1};
    Restart(ConfigText(s));
    Check(0, true);
    Check(1, true);
    // The bounds of the file are the windows' outer bounds.
    EXPECT_EQ(main_->Charts[0]->Frame(), (ChartRect{40, 60, 300, 200}));
    EXPECT_EQ(main_->Charts[1]->Frame(), (ChartRect{360, 60, 300, 200}));
    // The user moves window 1; the settings are saved.
    main_->Charts[1]->move(380, 300);
    QCoreApplication::processEvents();
    ChoosePort(1);
    const ChartRect frame[2] = {main_->Charts[0]->Frame(), main_->Charts[1]->Frame()};
    const QSize inner[2] = {main_->Charts[0]->size(), main_->Charts[1]->size()};
    EXPECT_EQ(frame[1], (ChartRect{380, 300, 300, 200}));

    auto same = [&](const char* when) {
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(main_->Charts[i]->Frame(), frame[i]) << when << ", window " << i;
            EXPECT_EQ(main_->Charts[i]->size(), inner[i]) << when << ", window " << i;
        }
    };
    QTest::mouseClick(main_->SpeedButton1, Qt::LeftButton);   // the settings dialog reads the file again
    same("settings dialog");
    QTest::mouseClick(form2_->Button2, Qt::LeftButton);
    Restart();
    Check(0, true);
    Check(1, true);
    same("restart");
}

// "Config.ini" holding chart windows larger than the screen or far beyond
// it: the user goes to "Графики\Логи" and ticks them; each opens within the
// screen, and the bounds written back are the fitted ones.
TEST_F(LogWindowsTest, ChartBoundsFromTheFileAreFittedToTheScreen) {
    constexpr int32_t kHuge = 2000000000;
    Settings s;
    s.charts[0] = {40, 60, kHuge, kHuge, -1, -1};
    s.charts[5] = {kHuge, kHuge, 300, 200, -1, -1};
    s.charts[9] = {-kHuge, -kHuge, 300, 200, -1, -1};
    s.charts[12] = {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, -1, -1};
    Restart(ConfigText(s));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTabBar* tabs = main_->TabControl1;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(kTabCharts).center());
    ASSERT_EQ(tabs->currentIndex(), kTabCharts);
    QListWidget* list = main_->CheckListBox1;
    const int items[] = {0, 5, 9, 12};
    for (int i : items) {
        // A click on the item's check box.
        QStyleOptionViewItem opt;
        opt.initFrom(list->viewport());
        opt.rect = list->visualItemRect(list->item(i));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        QCoreApplication::processEvents();
        TForm4* w = main_->Charts[i];
        ASSERT_TRUE(w->isVisible()) << i;
        const QRect g = w->frameGeometry();
        EXPECT_TRUE(screen.contains(g)) << i << ": " << g.x() << ", " << g.y() << ", " << g.width() << " x "
                                        << g.height();
    }
    ChartRect frames[kChartWindows];
    for (int i : items) frames[i] = main_->Charts[i]->Frame();
    EXPECT_EQ(frames[0], (ChartRect{0, 0, screen.width(), screen.height()}));
    main_->close();   // saves "Config.ini"
    Settings back;
    ASSERT_TRUE(LoadConfigFile(main_->ConfigPath, &back));
    for (int i : items) {
        const ChartBounds& b = back.charts[i];
        EXPECT_TRUE(screen.contains(QRect(b.left, b.top, b.width, b.height))) << i;
        EXPECT_EQ((ChartRect{b.left, b.top, b.width, b.height}), frames[i]) << i;
    }
}

// Chart sizes in the file that cannot show a window (0 or below, or too small
// for its title bar and plot) are refused when read: the window opens at the
// default size, and that is what is written back. A size that shows the
// window is kept, also the smallest one.
TEST_F(LogWindowsTest, ChartSizesTooSmallFromTheFileTakeTheDefaultSize) {
    struct Case {
        int window;
        std::string width, height;   // as the file gives them
        int32_t wantWidth, wantHeight;
    } cases[] = {
        {1, "0", "0", kChartDefaultWidth, kChartDefaultHeight},
        {2, "-500", "-500", kChartDefaultWidth, kChartDefaultHeight},
        {3, "-2147483648", "-2147483648", kChartDefaultWidth, kChartDefaultHeight},
        {4, "1", "1", kChartDefaultWidth, kChartDefaultHeight},
        {6, "99", "79", kChartDefaultWidth, kChartDefaultHeight},
        {7, "400", "0", 400, kChartDefaultHeight},
        {8, "-1", "180", kChartDefaultWidth, 180},
        {10, "", "zz", kChartDefaultWidth, kChartDefaultHeight},
        {11, "100", "80", 100, 80},
        {14, "300", "200", 300, 200},
    };
    std::string config = ConfigText(Settings());
    for (const Case& c : cases) {
        const std::string w(1, char(0x30 + c.window));
        config += w + "FormLeft = " + std::to_string(20 + 10 * c.window) + "\r\n" + w + "FormTop = " +
                  std::to_string(30 + 10 * c.window) + "\r\n" + w + "FormWidth = " + c.width + "\r\n" + w +
                  "FormHeight = " + c.height + "\r\n";
    }
    Restart(config);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTabBar* tabs = main_->TabControl1;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(kTabCharts).center());
    ASSERT_EQ(tabs->currentIndex(), kTabCharts);
    QListWidget* list = main_->CheckListBox1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window);
        QStyleOptionViewItem opt;
        opt.initFrom(list->viewport());
        opt.rect = list->visualItemRect(list->item(c.window));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        const QRect box = list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
        QCoreApplication::processEvents();
        TForm4* w = main_->Charts[c.window];
        ASSERT_TRUE(w->isVisible());
        const ChartRect f = w->Frame();
        EXPECT_EQ(f, (ChartRect{20 + 10 * c.window, 30 + 10 * c.window, c.wantWidth, c.wantHeight}))
            << f.left << ", " << f.top << ", " << f.width << " x " << f.height;
        EXPECT_TRUE(screen.contains(w->frameGeometry()));
        // The plot and its scroll bar are there to see.
        EXPECT_GT(w->PaintBox1->height(), kPlotBottom);
        EXPECT_GT(w->PaintBox1->width(), kPlotLeft);
        EXPECT_TRUE(w->ScrollBar1->isVisible());
    }
    main_->close();   // saves "Config.ini"
    Settings back;
    std::vector<std::string> rejected;
    ASSERT_TRUE(LoadConfigFile(main_->ConfigPath, &back, &rejected));
    EXPECT_TRUE(rejected.empty()) << rejected[0];
    for (const Case& c : cases) {
        EXPECT_EQ(back.charts[c.window].width, c.wantWidth) << c.window;
        EXPECT_EQ(back.charts[c.window].height, c.wantHeight) << c.window;
    }
}

TEST_F(LogWindowsTest, TableWindowListsTheLog) {
    EXPECT_EQ(form5_->RowCount(), 1);
    EXPECT_EQ(form5_->CellText(3, 0), QStringLiteral("Частота вращения двигателя"));
    Record(3);
    form5_->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form5_->windowTitle(), QStringLiteral("Сводная таблица"));
    EXPECT_EQ(form5_->RowCount(), 4);
    EXPECT_EQ(form5_->SelectedRow(), 3);
    const SampleLog& log = main_->Samples;
    EXPECT_EQ(form5_->CellText(0, 0), QStringLiteral("Температура охлаждающей жидкости"));
    EXPECT_EQ(form5_->CellText(0, 2).toStdString(), FloatText(log.ColumnValue(1, 0)));
    EXPECT_EQ(form5_->CellText(10, 1), QStringLiteral("13,2"));
    EXPECT_EQ(form5_->CellText(19, 1), QStringLiteral("1"));
    EXPECT_EQ(form5_->CellText(20, 1), QStringLiteral("1"));
    EXPECT_EQ(form5_->CellText(36, 3).toStdString(), LogTimeText(log.At(2).timeMs));
    EXPECT_EQ(form5_->HintAt(5, 2), QString::fromUtf8(LogColumnNames[5]));
    EXPECT_EQ(form5_->HintAt(0, 2), QString());
    EXPECT_EQ(form5_->HintAt(5, 0), QString());
    EXPECT_EQ(form5_->DrawGrid1->columnWidth(0), 40);
    EXPECT_EQ(form5_->DrawGrid1->columnWidth(19), 20);
    EXPECT_EQ(form5_->DrawGrid1->columnWidth(36), 70);
    form5_->grab().save(QString::fromStdString(dir_ + "/vexlor_table.png"));
    form5_->close();
    EXPECT_FALSE(form5_->isVisible());
    Record(1, 3);
    EXPECT_EQ(form5_->RowCount(), 5);
}

TEST_F(LogWindowsTest, ChartListShowsAndHidesGroups) {
    // Windows 0, 1, 2 docked under one another (as "Config.ini" would hold them).
    const ChartBounds bounds[3] = {{20, 20, 560, 180, 1, -1}, {20, 200, 560, 180, 2, 0}, {20, 380, 560, 180, -1, 1}};
    for (int i = 0; i < 3; ++i) main_->Config.charts[i] = bounds[i];
    main_->Config.charts[7].child = 7;   // a self-link from the file is cut
    main_->ApplyChartBounds();
    EXPECT_EQ(main_->Config.charts[7].child, -1);

    Check(4, true);
    EXPECT_TRUE(main_->Charts[4]->isVisible());
    Check(4, false);
    EXPECT_FALSE(main_->Charts[4]->isVisible());

    Check(1, true);   // the whole group comes up
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(main_->Charts[i]->isVisible()) << i;
        EXPECT_EQ(main_->CheckListBox1->item(i)->checkState(), Qt::Checked) << i;
    }
    EXPECT_EQ(main_->Charts[1]->Frame().top, main_->Charts[0]->Frame().Bottom());
    // A docked window has no border icons; the head has them.
    EXPECT_FALSE(main_->Charts[1]->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(main_->Charts[0]->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(main_->Charts[0]->windowFlags() & Qt::WindowStaysOnTopHint);
    main_->CheckBox5->setChecked(false);
    EXPECT_FALSE(main_->Charts[0]->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(main_->Charts[1]->isVisible());

    // Recording: the scroll bars follow and all shown windows scroll together.
    const int points = ChartPoints(main_->ChartWidth, main_->Config.cdx);
    EXPECT_EQ(main_->ChartWidth, main_->Charts[0]->PaintBox1->width());
    Record(points + 10);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(main_->Charts[i]->Scroll.enabled) << i;
        EXPECT_EQ(main_->Charts[i]->Scroll.position, main_->Charts[i]->Scroll.Last()) << i;
    }
    main_->Charts[1]->ScrollBar1->setValue(5);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(main_->Charts[i]->Scroll.position, 5) << i;
    main_->Charts[2]->ScrollChartBy(-4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(main_->Charts[i]->Scroll.position, 1) << i;
    main_->Charts[2]->ScrollChartBy(100);
    EXPECT_EQ(main_->Charts[0]->Scroll.position, main_->Charts[0]->Scroll.max - main_->Charts[0]->Scroll.page);

    // Maximising the head stacks the three over the screen; restoring returns them.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ChartBounds saved[3];
    for (int i = 0; i < 3; ++i) saved[i] = main_->Config.charts[i];
    main_->Charts[0]->MaximizeGroup();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(main_->Charts[i]->Frame(), (ChartRect{0, i * (screen.height() / 3), screen.width(), screen.height() / 3}))
            << i;
    }
    main_->Charts[0]->RestoreGroup();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(main_->Charts[i]->Frame(), (ChartRect{saved[i].left, saved[i].top, saved[i].width, saved[i].height}));
        EXPECT_EQ(main_->Config.charts[i], saved[i]);
    }
    EXPECT_EQ(main_->Charts[1]->Frame().top, main_->Charts[0]->Frame().Bottom());

    // Closing any window of the group hides it all.
    main_->Charts[2]->close();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(main_->Charts[i]->isVisible()) << i;
        EXPECT_EQ(main_->CheckListBox1->item(i)->checkState(), Qt::Unchecked) << i;
    }
    // "Спрятать графики" hides every window.
    Check(1, true);
    Check(9, true);
    main_->RzButton2->click();
    for (int i = 0; i < kChartWindows; ++i) EXPECT_FALSE(main_->Charts[i]->isVisible()) << i;
    EXPECT_EQ(main_->CheckListBox1->item(9)->checkState(), Qt::Unchecked);

    // The links and bounds reach "Config.ini".
    SaveConfig();
    Settings back;
    ASSERT_TRUE(LoadConfigFile(main_->ConfigPath, &back));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(back.charts[i], saved[i]) << i;
}

TEST_F(LogWindowsTest, PaintingDrawsFrameGridAndCurve) {
    ChartLook look;
    const int W = 300, H = 215;   // chart 13: one pixel per raw unit
    auto paint = [&](const SampleLog& log, bool newest) {
        QImage img(W, H, QImage::Format_RGB32);
        img.fill(Qt::green);
        QPainter p(&img);
        p.setFont(QFont(QStringLiteral("Tahoma"), 8));
        PaintChart(p, W, H, 13, log, 0, look, newest);
        return img;
    };
    auto reddish = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 80 && qBlue(c) < 80; };

    // An empty log: frame, grid and axes only.
    const QImage empty = paint(SampleLog(), false);
    EXPECT_EQ(empty.pixel(0, 0), qRgb(0, 0, 0));               // frame
    EXPECT_EQ(empty.pixel(150, H - 15), qRgb(0, 0, 0));        // time axis
    EXPECT_EQ(empty.pixel(27, 50), qRgb(0, 0, 0));             // value axis
    EXPECT_EQ(empty.pixel(200, 100 + 3), qRgb(255, 255, 255)); // background
    int red = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) red += reddish(empty.pixel(x, y));
    EXPECT_EQ(red, 0);

    // Advance 0 degrees (raw 100) lies at y = 100: the curve runs there.
    SampleLog log;
    log.Clear(0);
    EngineSample s;
    s.flags = std::string(17, '0');
    for (int i = 0; i < 40; ++i) log.Record(s, i);
    const QImage curve = paint(log, false);
    EXPECT_TRUE(reddish(curve.pixel(100, 100)));
    EXPECT_TRUE(reddish(curve.pixel(200, 100)));
    EXPECT_FALSE(reddish(curve.pixel(270, 100)));   // sample 39 ends at x = 261
    EXPECT_FALSE(reddish(curve.pixel(100, 60)));
    // While recording on a link the newest value stands at the top right.
    const QImage withValue = paint(log, true);
    int topRight = 0;
    for (int y = 5; y < 40; ++y)
        for (int x = W - 60; x < W - 5; ++x) topRight += reddish(withValue.pixel(x, y));
    EXPECT_GT(topRight, 10);
}

namespace {

// A paint device that keeps every text drawn on it with its place.
class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QPointF at;   // left end of the base line
        QString text;
        QFont font;
    };
    std::vector<Text> texts;

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return 300;
        case PdmHeight: return 215;
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmNumColors: return INT_MAX;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextRecorder* r) : r_(r) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            r_->texts.push_back({painter()->transform().map(p), item.text(), item.font()});
        }
        Type type() const override { return User; }
    private:
        TextRecorder* r_;
    };
    mutable Engine engine_{this};
};

}  // namespace

// With four-digit sample numbers the numbers under the time axis are wider
// than the grid's spacing: those that would run into their neighbour are left
// out; where they fit, every grid line keeps its number.
TEST_F(LogWindowsTest, TimeAxisNumbersNeverRunIntoEachOther) {
    SampleLog log;
    log.Clear(0);
    EngineSample s;
    s.flags = std::string(17, '0');
    for (int i = 0; i < 1100; ++i) log.Record(s, i);
    const int W = 300, H = 215;
    struct Case {
        int first, cdx;
        bool all;   // every fourth sample numbered
    } cases[] = {{0, 6, true}, {1000, 6, false}, {1000, 4, false}, {2, 30, true}};
    for (const Case& c : cases) {
        TextRecorder rec;
        {
            QPainter p(&rec);
            p.setFont(QFont(QStringLiteral("Tahoma"), 8));
            ChartLook look;
            look.cdx = c.cdx;
            PaintChart(p, W, H, 2, log, c.first, look, false);
        }
        std::vector<std::pair<int, int>> spans;   // [left, right) of the numbers under the axis
        int numbers = 0;
        for (const auto& t : rec.texts) {
            if (t.at.y() < H - 15) continue;   // a label of the value grid
            const int w = QFontMetrics(t.font).horizontalAdvance(t.text);
            spans.emplace_back(int(t.at.x()), int(t.at.x()) + w);
            ++numbers;
        }
        ASSERT_GT(numbers, 2) << c.first << "/" << c.cdx;
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_LE(spans[i - 1].second, spans[i].first)
                << "numbers at " << spans[i - 1].first << " and " << spans[i].first << " (first " << c.first
                << ", cdx " << c.cdx << ")";
        const int last = std::min(W / c.cdx + c.first, log.Count() - 1);
        const int grid = last / 4 - (c.first + 3) / 4 + 1;
        if (c.all) {
            EXPECT_EQ(numbers, grid) << c.first << "/" << c.cdx;
        } else {
            EXPECT_LT(numbers, grid) << c.first << "/" << c.cdx;
        }
    }
}

// A picture of a group of three docked chart windows over a recording.
TEST_F(LogWindowsTest, DockedGroupScreenshot) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const int h = (screen.height() - 40) / 3;
    const int items[3] = {2, 0, 12};   // engine speed, coolant, board voltage
    for (int k = 0; k < 3; ++k) {
        ChartBounds& b = main_->Config.charts[items[k]];
        b = {20, 20 + k * h, screen.width() - 40, h, int8_t(k < 2 ? items[k + 1] : -1), int8_t(k > 0 ? items[k - 1] : -1)};
    }
    main_->ApplyChartBounds();
    Check(2, true);
    Record(120);
    QCoreApplication::processEvents();
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(main_->Charts[items[k]]->isVisible());

    QImage shot(screen.size(), QImage::Format_RGB32);
    shot.fill(QColor(0x30, 0x50, 0x70));
    QPainter p(&shot);
    for (int k = 0; k < 3; ++k) {
        TForm4* w = main_->Charts[items[k]];
        const ChartRect f = w->Frame();
        p.drawImage(QPoint(f.left, f.top), w->grab().toImage());
        // The window's caption, as the desktop would draw it in its title bar.
        QRect title(f.left + f.width / 2 - 150, f.top + 2, 300, 16);
        p.fillRect(title, QColor(0xE0, 0xE0, 0xE0));
        p.setPen(Qt::black);
        p.drawText(title, Qt::AlignCenter, w->windowTitle());
    }
    p.end();
    EXPECT_TRUE(shot.save(QString::fromStdString(dir_ + "/vexlor_charts_docked.png")));
    EXPECT_EQ(main_->Charts[0]->Frame().top, main_->Charts[2]->Frame().Bottom());
    EXPECT_EQ(main_->Charts[12]->Frame().top, main_->Charts[0]->Frame().Bottom());
}
