#pragma once
// Small pieces every Win32 window of the program builds with: the designed face, controls made
// by their name's ID (win32/Controls.h), memo text from lines. UI thread only.

#include <windows.h>

#include <string>
#include <vector>

namespace win32 {

// The face the windows were laid out for (8 points, 96 dots per inch).
HFONT DesignedFont();

// A child control of parent at (x, y) with size w x h, its ID that of name, in the designed face.
HWND MakeControl(HWND parent, const char* windowClass, const char* text, DWORD style, int x, int y,
                 int w, int h, const char* name);

// The memo's lines, each followed by CR LF but the last, as an edit control shows them.
std::string JoinLines(const std::vector<std::string>& lines);

// The window's text as a string.
std::string TextOf(HWND window);

// While it lives, every other top-level window of the UI thread is disabled, so that a box or
// dialog over owner is modal to the whole program, as the system's task-modal boxes are; the
// windows it disabled are enabled again when it goes. The owner is left to the box or dialog.
class ProgramModal {
 public:
  explicit ProgramModal(HWND owner);
  ~ProgramModal();
  ProgramModal(const ProgramModal&) = delete;
  ProgramModal& operator=(const ProgramModal&) = delete;

 private:
  HWND owner_;
  std::vector<HWND> disabled_;
};

// A message box modal to the whole program, over owner: MessageBoxA's answer.
int ProgramModalBox(HWND owner, const char* text, const char* caption, UINT flags);

// An enabled push button's click, as its BN_CLICKED; a disabled one reacts to nothing.
void PressIfEnabled(HWND parent, HWND button);

}  // namespace win32
