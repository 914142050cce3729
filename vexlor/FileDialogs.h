// The file dialogs of the sample log and the desktop's opener of exported
// files, behind small replaceable functions (tests answer them at once).
#pragma once

#include <functional>
#include <string>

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

// Opens a file with the desktop's default program for its type. False when
// there is no such program or it could not be started.
using FileOpener = std::function<bool(const std::string& path, const std::string& mimeType)>;
void SetFileOpener(FileOpener f);   // empty: the desktop's opener
bool OpenWithDesktop(const std::string& path, const std::string& mimeType);

}  // namespace vexlor
