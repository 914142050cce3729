#include "vexlor/FileDialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QProcess>
#include <QUrl>

namespace vexlor {

namespace {

FileDialog& Dialog() {
    static FileDialog f;
    return f;
}

FileOpener& Opener() {
    static FileOpener f;
    return f;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The desktop's default program for a type, "" when none is set or the
// question cannot be asked. The program and its arguments are passed as a
// list, never through a shell.
QString DefaultProgramFor(const std::string& mimeType, bool* asked) {
    QProcess p;
    p.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), Q(mimeType)});
    *asked = p.waitForStarted(2000) && p.waitForFinished(3000) && p.exitStatus() == QProcess::NormalExit;
    if (!*asked) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

}  // namespace

void SetFileDialog(FileDialog f) { Dialog() = std::move(f); }

bool AskFileName(QWidget* parent, const FileDialogRequest& r, std::string* path) {
    if (Dialog()) return Dialog()(r, path);
    const QString name = r.save ? QFileDialog::getSaveFileName(parent, Q(r.title), Q(r.fileName), Q(r.filter))
                                : QFileDialog::getOpenFileName(parent, Q(r.title), QString(), Q(r.filter));
    if (name.isEmpty()) return false;
    *path = name.toStdString();
    return true;
}

void SetFileOpener(FileOpener f) { Opener() = std::move(f); }

bool OpenWithDesktop(const std::string& path, const std::string& mimeType) {
    if (Opener()) return Opener()(path, mimeType);
    bool asked = false;
    const QString program = DefaultProgramFor(mimeType, &asked);
    if (asked && program.isEmpty()) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
}

}  // namespace vexlor
