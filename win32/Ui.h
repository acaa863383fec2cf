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

// An enabled push button's click, as its BN_CLICKED; a disabled one reacts to nothing.
void PressIfEnabled(HWND parent, HWND button);

}  // namespace win32
