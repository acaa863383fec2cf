#pragma once
// The program's message loop, with the dialog manager's keys for every window of the program:
// Tab and Shift+Tab between the controls, Enter for the default (or focused) button, Esc for
// Cancel, Alt with an underlined letter. UI thread only.

namespace win32 {

// Runs until the main window has gone (WM_QUIT); the quit code.
int RunMessageLoop();

}  // namespace win32
