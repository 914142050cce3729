// The file dialogs of the sample log (behind a replaceable function: tests
// answer them at once) and the desktop's opener of exported files.
#pragma once

#include <functional>
#include <string>

class QObject;
class QWidget;

namespace vexlor {

struct FileDialogRequest {
    bool save = false;        // save dialog (with overwrite prompt), else open (file must exist)
    std::string title;        // UTF-8
    std::string fileName;     // proposed name (save)
    std::string filter;       // "*.txt"
};
// Returns false when cancelled; *path receives the chosen file.
using FileDialog = std::function<bool(const FileDialogRequest& request, std::string* path)>;
void SetFileDialog(FileDialog f);   // empty: Qt's dialogs
bool AskFileName(QWidget* parent, const FileDialogRequest& request, std::string* path);

// The desktop's programs behind OpenWithDesktop: `lookup query default TYPE`
// prints the default program for a type (nothing when none is set), `open FILE`
// opens a file with it. Tests put programs of their own in their place.
struct DesktopPrograms {
    std::string lookup = "xdg-mime";
    std::string open = "xdg-open";
};
void SetDesktopPrograms(const DesktopPrograms& p);   // default-constructed: the desktop's

// Opens a file with the desktop's default program for its type without
// waiting for anything: the lookup runs as a process of its own (given up
// after a few seconds), and the opener is started detached once the lookup
// ended. `noProgram` runs later on the UI thread when the desktop has no
// program for the type or the opener could not be started; `done` runs on the
// UI thread after that, or once the opener was started: from then on the file
// is in the opener's hands. Nothing runs once `context` is gone.
void OpenWithDesktop(QObject* context, const std::string& path, const std::string& mimeType,
                     std::function<void()> noProgram, std::function<void()> done = {});

}  // namespace vexlor
