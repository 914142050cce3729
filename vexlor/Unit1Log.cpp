// The main window's tab "Графики\Логи": recording the sample log, its files,
// the export to a spreadsheet, and the chart windows' list and groups.
#include <stdlib.h>

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "platform/sys/sync.h"
#include "platform/sys/timing.h"
#include "platform/ui/msgbox.h"
#include "vexlor/Export.h"
#include "vexlor/FileDialogs.h"
#include "vexlor/Unit1.h"
#include "vexlor/Unit4.h"
#include "vexlor/Unit5.h"

namespace vexlor {

namespace {

const char* const kTitle = "Vexlor v1.17";
const char* const kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Tell(const std::string& text) { plat::MessageBox(kTitle, text, plat::MsgIcon::Information); }
void Fail(const std::string& text) { plat::MessageBox(kTitle, text, plat::MsgIcon::Stop); }

int64_t Now() { return plat::NowMs(); }

std::string FileNameOnly(const std::string& path) { return QFileInfo(Q(path)).fileName().toStdString(); }

std::string DefaultName(const std::string& firmware, const char* extension) {
    const QDate d = QDate::currentDate();
    return DefaultLogFileName(d.day(), d.month(), d.year(), firmware, extension);
}

// Writes a copy of the log into a workbook off the window's thread (the copy
// shares the log's blocks: taking it costs the window nothing); the result is
// handed to the window's thread. A stop request abandons the workbook.
class ExportThread : public plat::Thread {
public:
    using Done = std::function<void(ExportResult result, const std::string& error)>;
    ExportThread(const SampleLog& log, std::string path, Done done)
        : log_(log), path_(std::move(path)), done_(std::move(done)) {
        FreeOnTerminate = false;
    }

protected:
    void Execute() override {
        std::string error;
        const ExportResult result = WriteSampleLogXlsx(path_, log_, &error, Stop());
        plat::PostToUi([done = done_, result, error] { done(result, error); });
    }

private:
    const SampleLog log_;
    const std::string path_;
    const Done done_;
};

}  // namespace

// ---- sample log ------------------------------------------------------------------------------

void TfmMain::ClearSampleLog() {
    for (TForm4* c : Charts) {
        c->Scroll = ChartScroll{};
        c->ApplyScroll();
    }
    Samples.Clear(Now());
    Panel8->clear();
    Panel9->clear();
    GroupBox7->setTitle(QString());
}

void TfmMain::ShowAverageConsumption() {
    if (Samples.Empty()) return;
    Panel9->setText(Q(AverageConsumptionText(Samples)));
}

QString TfmMain::LogFileCaption() const { return GroupBox7->title(); }

void TfmMain::RzButton1Click() {
    ClearSampleLog();
    ChartRepaint(1);
    if (Form5) Form5->FormShow();
}

void TfmMain::RzButton3Click() {
    if (!Form5) return;
    Form5->show();
    Form5->raise();
}

void TfmMain::RzBitBtn2Click() {
    // The time while "GO !!!!" is up is not counted.
    if (RzBitBtn2->isChecked()) Samples.SetSampleClock(Now());
}

void TfmMain::OnConnected() { Samples.SetSampleClock(Now()); }

void TfmMain::OnEngineSample(const EngineSample& sample) {
    Samples.Record(sample, Now());
    Panel8->setText(Q(LogTimeText(Samples.At(Samples.Count() - 1).timeMs)));
    ShowAverageConsumption();
    UpdateChartScrollBars();
    ChartRepaint(0);
    if (Form5) Form5->FormShow();
}

void TfmMain::ChartRepaint(int mode) {
    for (int i = 0; i < kChartWindows; ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked) Charts[i]->PaintChart(mode);
}

void TfmMain::RzButton5Click() {
    if (RzBitBtn2->isChecked()) {
        Tell("Пока нажата кнопка GO сохранить данные нельзя!");
        return;
    }
    if (Samples.Empty()) {
        Tell("Нет данных для сохранения!");
        return;
    }
    FileDialogRequest r;
    r.save = true;
    r.title = "Сохранение файла с данными";
    r.fileName = DefaultName(ex_.FirmwareText(), ".txt");
    r.filter = "*.txt";
    std::string path;
    if (!AskFileName(this, r, &path)) return;
    std::string error;
    if (!SaveSampleLogFile(path, Samples, &error)) {
        Fail(error);
        return;   // the caption keeps naming the last file that was written
    }
    GroupBox7->setTitle(Q(FileNameOnly(path)));
}

void TfmMain::RzButton4Click() {
    if (RzBitBtn2->isChecked()) {
        Tell("Пока нажата кнопка GO загрузить данные нельзя!");
        return;
    }
    FileDialogRequest r;
    r.title = "Открытие файла данных";
    r.filter = "*.txt";
    std::string path;
    if (!AskFileName(this, r, &path)) return;
    // The file is read before anything is cleared: an unreadable file leaves
    // the log as it was.
    SampleLog loaded;
    const LoadResult res = LoadSampleLogFile(path, &loaded, Now());
    if (!res.opened) {
        Fail(res.error);
        return;
    }
    ClearSampleLog();
    Samples = std::move(loaded);
    GroupBox7->setTitle(Q(FileNameOnly(path)));
    AfterLoad();
    if (res.badLine) Fail(res.error);
}

// What follows a load, also when a bad line stopped it: the totals, the
// chart windows at the first sample, the table.
void TfmMain::AfterLoad() {
    if (!Samples.Empty()) Panel8->setText(Q(LogTimeText(Samples.At(Samples.Count() - 1).timeMs)));
    UpdateChartScrollBars();
    for (int i = 0; i < kChartWindows; ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked) {
            Charts[i]->Scroll.position = 0;
            Charts[i]->ApplyScroll();
            Charts[i]->ScrollBar1Scroll(0);
            break;
        }
    ChartRepaint(1);
    if (Form5) Form5->FormShow();
    ShowAverageConsumption();
}

void TfmMain::RzBitBtn3Click() {
    // One export at a time, until its workbook is in the opener's hands.
    if (RzBitBtn2->isChecked() || exporting_) return;
    // The workbook goes into a folder of its own under the temporary folder
    // (made private, so no other user can put a file in its place).
    if (ExportFolder.empty() || !QFileInfo(Q(ExportFolder)).isDir()) {
        std::string tmpl = QDir::tempPath().toStdString() + "/vexlor-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            Fail("Не удалось создать папку для выгрузки в " + QDir::tempPath().toStdString());
            return;
        }
        ExportFolder = tmpl;
    }
    const std::string path = ExportFolder + "/" + DefaultName(ex_.FirmwareText(), ".xlsx");
    // The window goes on while the workbook is written and opened.
    exporting_ = true;
    QPointer<TfmMain> self(this);
    exportThread_ = std::make_unique<ExportThread>(
        Samples, path, [self, path](ExportResult result, const std::string& error) {
            if (self) self->ExportWritten(path, result, error);
        });
    exportThread_->Start();
}

void TfmMain::ExportWritten(const std::string& path, ExportResult result, const std::string& error) {
    // Closing the program took the thread over (EndExport): nothing more to do.
    if (!exportThread_) return;
    exportThread_->WaitFor();   // it has handed its result over: ends at once
    exportThread_.reset();
    if (result != ExportResult::Written) {
        exporting_ = false;
        if (result == ExportResult::Failed) Fail(error);
        return;
    }
    LastExportPath = path;
    QPointer<TfmMain> self(this);
    OpenWithDesktop(
        this, path, kXlsxType,
        [path] {
            Tell("Данные выгружены в файл " + path +
                 "\nПрограмма для открытия файлов Excel не найдена: откройте файл вручную.");
        },
        [self] {
            if (self) self->exporting_ = false;
        });
}

void TfmMain::EndExport() {
    if (!exportThread_) return;
    // The workbook is abandoned (its temporary file removed) and the thread
    // ends before the program does; its result is dropped.
    std::unique_ptr<plat::Thread> thread = std::move(exportThread_);
    thread->Terminate();
    thread->WaitFor();
}

// ---- chart windows ---------------------------------------------------------------------------

ChartLook TfmMain::Look() const {
    ChartLook l;
    l.cdx = Config.cdx;
    l.cdy = Config.cdy;
    l.background = WinColor(Config.color[0]);
    l.axes = WinColor(Config.color[1]);
    l.curve = WinColor(Config.color[2]);
    return l;
}

bool TfmMain::ShowNewestValue() const { return ex_.LinkActive() && RzBitBtn2->isChecked(); }

ChartDesk TfmMain::Desk() const {
    ChartDesk d;
    for (int i = 0; i < kChartWindows; ++i) {
        d.b[i] = Config.charts[i];
        d.frame[i] = Charts[i]->Frame();
        d.shown[i] = Charts[i]->isVisible();
    }
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s) {
        d.screenWidth = s->geometry().width();
        d.screenHeight = s->geometry().height();
    }
    return d;
}

void TfmMain::ApplyDesk(const ChartDesk& d) {
    ++applyingDesk_;
    for (int i = 0; i < kChartWindows; ++i) Config.charts[i] = d.b[i];
    for (int i = 0; i < kChartWindows; ++i) {
        if (!(Charts[i]->Frame() == d.frame[i])) Charts[i]->SetFrame(d.frame[i]);
        Charts[i]->UpdateWindowStyle(CheckBox5->isChecked());
    }
    for (int i = 0; i < kChartWindows; ++i)
        if (Charts[i]->isVisible() && Config.charts[i].child >= 0) Charts[Config.charts[i].child]->raise();
    --applyingDesk_;
}

void TfmMain::ApplyChartBounds() {
    // Links from the file are checked: self-links and loops are cut.
    CutLinkLoops(Config.charts);
    ChartDesk d = Desk();
    for (int i = 0; i < kChartWindows; ++i) {
        const ChartBounds& b = Config.charts[i];
        d.frame[i] = {b.left, b.top, b.width, b.height};
    }
    // Bounds from the file are fitted to the screen before any window takes them.
    FitChartFrames(d);
    ApplyDesk(d);
    // The windows' bounds as they now are become their saved bounds.
    for (int i = 0; i < kChartWindows; ++i) {
        const ChartRect f = Charts[i]->Frame();
        ChartBounds& b = Config.charts[i];
        b.left = f.left;
        b.top = f.top;
        b.width = f.width;
        b.height = f.height;
    }
}

void TfmMain::FitChartWindows() {
    ChartDesk d = Desk();
    vexlor::FitChartWindows(d);
    ApplyDesk(d);
}

void TfmMain::UpdateChartWidth() {
    int w = ChartWidth;
    for (TForm4* c : Charts)
        if (c->isVisible()) w = std::min(w, c->PaintBox1->width());
    ChartWidth = uint16_t(std::clamp(w, 0, 65535));
}

void TfmMain::UpdateChartScrollBars() {
    const int points = ChartPoints(ChartWidth, Config.cdx);
    for (TForm4* c : Charts) {
        if (!c->isVisible()) continue;
        FollowLog(c->Scroll, Samples.Count(), points);
        c->ApplyScroll();
    }
}

void TfmMain::ChartScrolled(int index, int position, bool normalState) {
    if (!CheckBox5->isChecked() && normalState)
        for (TForm4* c : Charts)
            if (c->isVisible()) c->activateWindow();
    for (TForm4* c : Charts) {
        if (!c->isVisible()) continue;
        c->Scroll.position = position;
        c->ApplyScroll();
        c->PaintChart(1);
    }
}

void TfmMain::CheckListBox1ClickCheck(int item) {
    if (item < 0 || item >= kChartWindows) return;
    FitChartWindows();
    const bool show = CheckListBox1->item(item)->checkState() == Qt::Checked;
    syncingChecks_ = true;
    for (int w : GroupOf(Config.charts, item)) {
        Charts[w]->setVisible(show);
        CheckListBox1->item(w)->setCheckState(show ? Qt::Checked : Qt::Unchecked);
    }
    syncingChecks_ = false;
    Charts[item]->FormResize();
    if (show) {
        for (int i = 0; i < kChartWindows; ++i) {
            if (i == item || !Charts[i]->isVisible()) continue;
            if (Charts[i]->Scroll.position > 0) {
                Charts[item]->Scroll.position = Charts[i]->Scroll.position;
                Charts[item]->ApplyScroll();
                Charts[item]->PaintChart(1);
            }
            break;
        }
    }
}

void TfmMain::CheckListBox1MouseUp() {
    const int sel = CheckListBox1->currentRow();
    if (!CheckBox5->isChecked())
        for (int i = 0; i < kChartWindows; ++i)
            if (i != sel && Charts[i]->isVisible()) Charts[i]->activateWindow();
    if (sel >= 0 && sel < kChartWindows && Charts[sel]->isVisible()) {
        Charts[sel]->raise();
        Charts[sel]->activateWindow();
    }
}

void TfmMain::RzButton2Click() {
    syncingChecks_ = true;
    for (int i = 0; i < kChartWindows; ++i) {
        CheckListBox1->item(i)->setCheckState(Qt::Unchecked);
        Charts[i]->hide();
    }
    syncingChecks_ = false;
    UpdateChartWidth();
}

void TfmMain::CheckBox5Click() {
    for (TForm4* c : Charts) c->UpdateWindowStyle(CheckBox5->isChecked());
}

void TfmMain::ChartClosed(int index) {
    syncingChecks_ = true;
    for (int w : GroupOf(Config.charts, index)) {
        Charts[w]->hide();
        CheckListBox1->item(w)->setCheckState(Qt::Unchecked);
    }
    syncingChecks_ = false;
    Charts[index]->FormResize();
}

}  // namespace vexlor
