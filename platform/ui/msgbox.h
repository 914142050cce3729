// Message boxes with fixed captions and icons, callable from any thread:
// shown on the UI thread (the caller waits until the user closed it).
// Tests replace the handler to record caption and text and answer at once.
#pragma once

#include <functional>
#include <string>

#include "platform/sys/sync.h"

namespace plat {

enum class MsgIcon { Stop, Information, Exclamation, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

using MessageHandler = std::function<MsgAnswer(const std::string& caption, const std::string& text,
                                               MsgIcon icon, MsgButtons buttons)>;

// System-modal box without owner window. Called on the UI thread it is modal
// and returns the answer. From a worker it is shown on the UI thread in front
// of every window but leaves them all usable (a modal dialog open now does not
// block it either); the worker waits for the answer, and a stop request ends
// the wait and closes the box (answer Cancel).
MsgAnswer MessageBox(const std::string& caption, const std::string& text,
                     MsgIcon icon = MsgIcon::Stop, MsgButtons buttons = MsgButtons::Ok,
                     const StopToken* stop = nullptr);
// Without a handler and without a QApplication the message goes to stderr and
// the answer is that of closing the box (Ok, Cancel or No).
// Empty handler restores the Qt box.
void SetMessageHandler(MessageHandler h);

}  // namespace plat
