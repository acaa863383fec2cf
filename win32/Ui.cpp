/*
 * Supplies what the windows share: the font, window classes, controls, text conversion and boxes
 * that block the whole program. The boxes rest on ProgramModal, which disables the thread's other
 * top-level windows when constructed and enables those same windows when destroyed, so its scope
 * must enclose the modal call. MakeControl derives a control's ID from its name, by which it can
 * be found again.
 */
#include "win32/Ui.h"

#include <commctrl.h>

#include "texts/Texts.h"
#include "win32/Controls.h"

namespace win32 {

// Made on the first call and shared from then on, so callers must not delete it.
HFONT DesignedFont() {
  static HFONT font = [] {
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      // A negative height asks for character height, not cell height: 8 * 96 / 72 = 10.67, rounded
      // to 11.
      metrics.lfMessageFont.lfHeight = -11;  // 8 points at 96 dots per inch
      return CreateFontIndirectA(&metrics.lfMessageFont);
    }
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

void RegisterWindowClass(HINSTANCE instance, const char* name, WNDPROC procedure) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  RegisterClassExA(&windowClass);
}

// The user data is cleared first, so a procedure that looks up its object there finds null during
// destruction. IsWindow covers a window already destroyed with its owner; the null left in hwnd
// makes a second call do nothing.
void DetachAndDestroy(HWND& hwnd) {
  if (hwnd == nullptr) return;
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
  if (IsWindow(hwnd)) DestroyWindow(hwnd);
  hwnd = nullptr;
}

HWND MakeControl(HWND parent, const char* windowClass, const char* text, DWORD style, int x, int y,
                 int w, int h, const char* name) {
  const auto id = static_cast<INT_PTR>(ControlId(name));
  HWND control = CreateWindowExA(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h,
                                 parent, reinterpret_cast<HMENU>(id), GetModuleHandleA(nullptr),
                                 nullptr);
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(DesignedFont()), FALSE);
  return control;
}

// Multiline edit controls break lines at CR LF. It goes between lines only, so an empty entry
// shows as a blank line and the text ends without a break.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

std::string TextOf(HWND window) {
  const int length = GetWindowTextLengthA(window);
  // One more than the length, for the terminator GetWindowTextA writes; the resize below drops it
  // again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

std::wstring WideOf(const std::string& utf8) {
  // MultiByteToWideChar fails on a size of 0, so empty input returns early. As the size is
  // explicit, length counts no terminator: a two-byte é gives 1.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

ProgramModal::ProgramModal(HWND owner) : owner_(owner) {
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* self = reinterpret_cast<ProgramModal*>(data);
        // Windows already disabled are not listed, so a nested ProgramModal leaves them to the
        // outer one. The owner is left out because the modal call disables and re-enables it
        // itself.
        if (window != self->owner_ && IsWindowEnabled(window)) self->disabled_.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(this));
  for (HWND window : disabled_) EnableWindow(window, FALSE);
}

// A listed window may have been destroyed while the modal loop ran.
ProgramModal::~ProgramModal() {
  for (HWND window : disabled_)
    if (IsWindow(window)) EnableWindow(window, TRUE);
}

int ProgramModalBox(HWND owner, const char* text, const char* caption, UINT flags) {
  ProgramModal modal(owner);
  return MessageBoxA(owner, text, caption, flags);
}

int ProgramModalBox(HWND owner, const char* text, const char* caption, UINT flags,
                    const std::string& details) {
  using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  // Looked up rather than imported: without version 6 the program still starts.
  HMODULE controls = GetModuleHandleA("comctl32.dll");
  const auto taskDialog = reinterpret_cast<TaskDialogFunction>(
      controls ? reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")) : nullptr);
  if (details.empty() || taskDialog == nullptr) return ProgramModalBox(owner, text, caption, flags);
  // config keeps bare pointers into these strings, so they must live until the task dialog
  // returns.
  const std::wstring wideText = WideOf(text), wideCaption = WideOf(caption);
  const std::wstring wideDetails = WideOf(details);
  const std::wstring show = WideOf(texts::ShowDetailsButton);
  const std::wstring hide = WideOf(texts::HideDetailsButton);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = (flags & MB_TYPEMASK) == MB_RETRYCANCEL
                               ? TDCBF_RETRY_BUTTON | TDCBF_CANCEL_BUTTON
                               : TDCBF_OK_BUTTON;
  config.pszWindowTitle = wideCaption.c_str();
  if ((flags & MB_ICONMASK) == MB_ICONERROR) config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = wideText.c_str();
  config.pszExpandedInformation = wideDetails.c_str();
  config.pszExpandedControlText = hide.c_str();
  config.pszCollapsedControlText = show.c_str();
  int answer = 0;
  {
    // This scope ends before the fallback below, which sets up a ProgramModal of its own.
    ProgramModal modal(owner);
    if (SUCCEEDED(taskDialog(&config, &answer, nullptr, nullptr))) return answer;
  }
  return ProgramModalBox(owner, text, caption, flags);
}

// Sends the parent the notification a click would cause, and returns once the parent has handled
// it.
void PressIfEnabled(HWND parent, HWND button) {
  if (button == nullptr || !IsWindowEnabled(button)) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

}  // namespace win32
