#pragma once
// Small pieces every Win32 window of the program builds with: the designed face, controls made
// by their name's ID (win32/Controls.h), memo text from lines. UI thread only.

#include <windows.h>

#include <string>
#include <vector>

namespace win32 {

// The face the windows were laid out for (8 points, 96 dots per inch).
HFONT DesignedFont();

// Registers a top-level window class of the program whose messages go to procedure.
void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC procedure);

// The window procedure of a class whose windows belong to an object of type Form, which passes
// itself as CreateWindowEx's last argument, keeps its window in hwnd_ and takes every message in
// Handle(message, wParam, lParam). Messages before WM_NCCREATE and after Detach go to the
// system's default.
template <class Form>
LRESULT CALLBACK FormProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    form->hwnd_ = hwnd;
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

// The window no longer reaches its object; destroyed unless it has been already. hwnd becomes
// null.
void DetachAndDestroy(HWND& hwnd);

// A child control of parent at (x, y) with size w x h, its ID that of name, in the designed face.
HWND MakeControl(HWND parent, const char* windowClass, const char* text, DWORD style, int x, int y,
                 int w, int h, const char* name);

// The memo's lines, each followed by CR LF but the last, as an edit control shows them.
std::string JoinLines(const std::vector<std::string>& lines);

// The window's text as a string.
std::string TextOf(HWND window);

// UTF-8 (the texts' encoding) as UTF-16, for the wide calls, and back.
std::wstring WideOf(const std::string& utf8);
std::string Utf8Of(const std::wstring& wide);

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

// A message box modal to the whole program, over owner: MessageBoxA's answer. flags: the box's
// buttons (MB_OK or MB_RETRYCANCEL) and icon (MB_ICONERROR or none).
int ProgramModalBox(HWND owner, const char* text, const char* caption, UINT flags);

// The same box with details (UTF-8) that "Show Details..." shows below the text and "Hide
// Details..." hides again: the common controls' task dialog, with the same buttons and icon, its
// answer as MessageBoxA's. Where the system has no task dialog (the common controls before
// version 6), the box without its details.
int ProgramModalBox(HWND owner, const char* text, const char* caption, UINT flags,
                    const std::string& details);

// An enabled push button's click, as its BN_CLICKED; a disabled one reacts to nothing.
void PressIfEnabled(HWND parent, HWND button);

}  // namespace win32
