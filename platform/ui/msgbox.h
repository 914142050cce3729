// Message boxes with fixed captions and icons, callable from any thread:
// shown on the UI thread (the caller waits until the user closed it).
// Tests replace the handler to record caption and text and answer at once.
#pragma once

#include <functional>
#include <string>

#include "platform/sys/sync.h"

class QWidget;

namespace plat {

enum class MsgIcon { Stop, Information, Exclamation, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

using MessageHandler = std::function<MsgAnswer(const std::string& caption, const std::string& text,
                                               MsgIcon icon, MsgButtons buttons)>;

// System-modal box without owner window: a title with a close button, no way to
// minimise it. Called on the UI thread it is modal and returns the answer, in
// front of windows that stay on top. From a worker it is shown on the UI thread
// in front of every window but leaves them all usable (no modal dialog blocks
// it) and belongs to none of them, so that no window or dialog that closes takes
// it along; the worker waits for the answer, and a stop request ends the wait
// and closes the box (answer Cancel).
MsgAnswer MessageBox(const std::string& caption, const std::string& text,
                     MsgIcon icon = MsgIcon::Stop, MsgButtons buttons = MsgButtons::Ok,
                     const StopToken* stop = nullptr);
// Gives a window that is about to be shown (or exec'd) the stay-on-top style
// exactly when another shown window of the program has it, so that a dialog
// comes up in front of such windows instead of hidden under them. Message
// boxes get it by themselves.
void KeepAboveOwnWindows(QWidget* dialog);
// Without a handler and without a QApplication the message goes to stderr and
// the answer is that of closing the box (Ok, Cancel or No).
// Empty handler restores the Qt box.
void SetMessageHandler(MessageHandler h);

}  // namespace plat
