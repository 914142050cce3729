/*
 * Keeps the replaceable dialog function and the desktop programs in function-local statics.
 * AskFileName hands the request to the set function when there is one, else runs a non-native Qt
 * dialog kept above the program's windows. OpenWithDesktop starts the lookup process owned by
 * `context`, with a single-shot timer that kills it at the limit. When the lookup ends, the opener
 * is started detached, or `noProgram` and then `done` run.
 */
#include "vexlor/FileDialogs.h"

#include <QFileDialog>
#include <QProcess>
#include <QTimer>

#include "platform/ui/msgbox.h"

namespace vexlor {

namespace {

FileDialog& Dialog() {
    static FileDialog f;
    return f;
}

DesktopPrograms& Programs() {
    static DesktopPrograms p;
    return p;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kLookupLimitMs = 3000;

}  // namespace

void SetFileDialog(FileDialog f) { Dialog() = std::move(f); }

bool AskFileName(QWidget* parent, const FileDialogRequest& r, std::string* path) {
    if (Dialog()) return Dialog()(r, path);
    // Qt's own dialog, so that it can come up in front of the windows that stay on top.
    QFileDialog d(parent, Q(r.title), r.save ? Q(r.fileName) : QString(), Q(r.filter));
    d.setOption(QFileDialog::DontUseNativeDialog);
    d.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    d.setFileMode(r.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    plat::KeepAboveOwnWindows(&d);
    // Cancelled or with no file chosen, false is returned and *path is not touched.
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return false;
    *path = d.selectedFiles().first().toStdString();
    return !path->empty();
}

void SetDesktopPrograms(const DesktopPrograms& p) { Programs() = p; }

void OpenWithDesktop(QObject* context, const std::string& path, const std::string& mimeType,
                     std::function<void()> noProgram, std::function<void()> done) {
    // Copied now, so a later SetDesktopPrograms does not change an opening already under way.
    const DesktopPrograms programs = Programs();
    const QString file = Q(path);
    auto none = [noProgram, done] {
        if (noProgram) noProgram();
        if (done) done();
    };
    // The programs and their arguments are passed as lists, never through a shell.
    auto open = [programs, file, none, done] {
        if (!QProcess::startDetached(Q(programs.open), {file}))
            none();
        else if (done)
            done();
    };
    auto* lookup = new QProcess(context);
    // Owned by the lookup, so the timer is deleted along with it.
    auto* limit = new QTimer(lookup);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, lookup, [lookup] { lookup->kill(); });
    QObject::connect(lookup, &QProcess::finished, lookup,
                     [lookup, open, none](int code, QProcess::ExitStatus status) {
                         lookup->deleteLater();
                         // Only a clean exit with code 0 and empty output means no program is set.
                         // A lookup killed at the limit, or one that exited non-zero, leads to the
                         // opener being started.
                         const bool noneSet = status == QProcess::NormalExit && code == 0 &&
                                              lookup->readAllStandardOutput().trimmed().isEmpty();
                         // A lookup that could not answer does not keep the file from opening.
                         if (noneSet)
                             none();
                         else
                             open();
                     });
    QObject::connect(lookup, &QProcess::errorOccurred, lookup, [lookup, open](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;   // the others end in finished
        // A lookup that never started gets no finished signal, so it is deleted and the opener is
        // started here.
        lookup->deleteLater();
        open();
    });
    lookup->start(Q(programs.lookup), {QStringLiteral("query"), QStringLiteral("default"), Q(mimeType)});
    limit->start(kLookupLimitMs);
}

}  // namespace vexlor
