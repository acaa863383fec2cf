#pragma once
// Modal message boxes with Win32-style flags and results, as the dialogue windows put their
// questions to the user.
//
// UI thread only. MessageBox() runs a nested event loop until the user answers: timers, posted
// replies and other windows' events go on being handled meanwhile, so the caller's state may have
// changed by the time it returns.

#include <string>

class QWidget;

namespace platform {

constexpr int IDOK = 1, IDCANCEL = 2, IDRETRY = 4;
constexpr unsigned MB_OK = 0x0, MB_RETRYCANCEL = 0x5, MB_ICONERROR = 0x10;

// Shows an application-modal box (objectName "MessageBox") with the text as plain text and the
// caption as its title, both (and the details) read as ShownText reads bytes. The box opens
// inside the screen (KeepOnScreen). Buttons: MB_OK one OK; MB_RETRYCANCEL Retry (the default) and
// Cancel. MB_ICONERROR adds the critical icon; without it the box has no icon.
// Returns IDOK, IDRETRY or IDCANCEL. Esc and the close box give IDCANCEL for a Retry/Cancel box
// and IDOK for an OK-only box, whose only answer is OK.
int MessageBox(const char* text, const char* caption, unsigned flags);

// The same box over the window owner (centred on it, and going with it): a box that a window puts
// to the user sits over that window. With details, the box has a "Show Details..." button that
// shows them below the text, each line wrapped within the box where it is wider than the box can
// grow; opening them leaves Enter with the default button. With informative text, the box says it
// below its text, a line each, in plain sight. A box whose owner is destroyed while it waits is
// gone with it and counts as answered by Esc.
int MessageBox(QWidget* owner, const char* text, const char* caption, unsigned flags,
               const std::string& details = {}, const std::string& informative = {});

}  // namespace platform
