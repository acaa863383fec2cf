#pragma once
// Whether the program has a display to show its windows on, found out before the application
// object is made: without one, Qt's window system plugin gives up and aborts the process.
//
// Main thread, before the application object exists (DisplayStartGuard while it is being made).

#include <string>

namespace platform {

// False when the windows would go to X11 or Wayland (the platform that QT_QPA_PLATFORM or a
// -platform argument names, else the default) and neither DISPLAY nor WAYLAND_DISPLAY is set;
// `why` then says so in words.
bool DisplayNamed(int argc, const char* const* argv, std::string& why);

// The one line the program writes on standard error (and to the trace) when it has no display,
// e.g. "quendral: no display to show the window on: DISPLAY and WAYLAND_DISPLAY are not set (...)".
std::string NoDisplayLine(const std::string& why);

// While it lives, Qt's messages are held back; when Qt gives up for want of a display (the one
// named cannot be reached), NoDisplayLine is written and the process exits with exitCode at once
// instead of aborting. Release() (or the destructor) passes the messages held back on to
// standard error and puts the handler before it back.
class DisplayStartGuard {
 public:
  explicit DisplayStartGuard(int exitCode);
  ~DisplayStartGuard();
  DisplayStartGuard(const DisplayStartGuard&) = delete;
  DisplayStartGuard& operator=(const DisplayStartGuard&) = delete;
  void Release();

 private:
  bool active_ = false;
};

}  // namespace platform
