// The run of the program: its windows, the message loop until the main window
// closes, and the end of its threads.
#pragma once

namespace vexlor {

// Creates the windows in the program's order, shows the main window and runs
// the message loop until the main window is closed, whatever other windows
// are shown then; returns the exit code. The application object exists.
int RunProgram();

}  // namespace vexlor
