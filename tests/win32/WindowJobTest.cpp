// The whole job through the Win32 windows, as a person does it, against quendral-meter on a
// pseudo-terminal that Wine maps to COM1 (run-wine-window-tests sets that up and starts the meter).
//
// The windows run in this process on its main thread, in the program's own message loop. A driver
// thread finds them by class name and their controls by name (win32/Controls.h), presses buttons
// by posting BM_CLICK, reads texts by WM_GETTEXT and answers the message boxes, found as the
// #32770 dialogs of the UI thread, by pressing their buttons. Each wait is for a condition, with
// a limit. What the meter received is read back from its record file.
//
// Usage: quendral-win32-job-test SCENARIO DATAFILE RECORD [SCREENSHOT_FOLDER]
//   download  a model meter: search, identification, download with one line refused and Retry,
//             the success box; the main window refuses to close while the search runs
//   model     a generic meter: the model dialog, the chosen model's download, its ID refused
//             once and written on Retry in the other command form
//   escape    Esc on the window of a download whose meter has gone silent: the abort, once
//   session-end  the system's session ends during the download: the abort, once, and the end
//   unplug    the meter's terminal closed during the download: the gone-device box, Cancel
//   crash     a crash during the download: the download record's line its filter writes
//   none      no meter on any port (searched by Enter): "No meter found" with the error icon, buttons back
// With SCREENSHOT_FOLDER, the screen is photographed into it as found-meter.bmp (the main window
// and the found meter's) and select-meter.bmp (the model dialog).
// Exit status 0 when every check held; each failed check is printed.

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/Devices.h"
#include "record/DownloadRecord.h"
#include "record/RecordFile.h"
#include "system/FileServices.h"
#include "texts/Texts.h"
#include "tools/quendral-meter/RecordFormat.h"
#include "win32/Controls.h"
#include "win32/CrashRecords.h"
#include "win32/MainWindow.h"
#include "win32/MessageLoop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int failures = 0;
DWORD uiThread = 0;
win32::TMainForm* theForm = nullptr;  // the UI thread's; read only through OnUi

void Fail(const std::string& what) {
  ++failures;
  std::printf("FAILED: %s\n", what.c_str());
  std::fflush(stdout);
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

void CheckEqual(const std::string& got, const std::string& expected, const std::string& what) {
  if (got != expected) Fail(what + ": got \"" + got + "\", expected \"" + expected + "\"");
}

// Waits until condition holds, limit at most; false when it never did.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string Text(HWND window) {
  char text[4096] = {};
  DWORD_PTR got = 0;
  // Sent to the UI thread, which answers it from whatever loop it is in.
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                      SMTO_NORMAL, 5000, &got);
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.push_back(line);
      line.clear();
      ++i;
    } else {
      line += text[i];
    }
  }
  lines.push_back(line);
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " | ") + line;
  return text;
}

// The visible top-level windows of the UI thread with this class.
std::vector<HWND> WindowsOfClass(const char* windowClass) {
  struct Search {
    const char* windowClass;
    std::vector<HWND> found;
  } search{windowClass, {}};
  EnumThreadWindows(
      uiThread,
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        if (std::strcmp(name, s->windowClass) == 0 && IsWindowVisible(window))
          s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitWindow(const char* windowClass, const std::string& what) {
  HWND found = nullptr;
  if (!WaitFor([&] {
        const std::vector<HWND> windows = WindowsOfClass(windowClass);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
      })) {
    Fail(what + ": no visible " + windowClass);
  }
  return found;
}

HWND Control(HWND window, const char* name) {
  HWND control = GetDlgItem(window, win32::ControlId(name));
  if (control == nullptr) Fail(std::string("no control ") + name);
  return control;
}

void Click(HWND window, const char* name) {
  PostMessageA(Control(window, name), BM_CLICK, 0, 0);
}

// A message box of the UI thread: its caption, its text, whether it shows an icon.
struct Box {
  HWND window = nullptr;
  std::string caption;
  std::string text;
  bool icon = false;
};

Box ReadBox(HWND window) {
  Box box;
  box.window = window;
  box.caption = Text(window);
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    if (_stricmp(name, "Static") != 0 || !IsWindowVisible(child)) continue;
    if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      // The box keeps its icon control when it shows none; an icon is one with an image.
      DWORD_PTR icon = 0;
      SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &icon);
      box.icon = box.icon || icon != 0;
    } else if (box.text.empty()) {
      box.text = Text(child);
    }
  }
  return box;
}

Box WaitBox(const std::string& what) {
  HWND window = WaitWindow("#32770", what);
  return window ? ReadBox(window) : Box{};
}

// The box's child windows of a class, in the box's order.
std::vector<HWND> BoxChildren(HWND box, const char* windowClass) {
  std::vector<HWND> found;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    if (_stricmp(name, windowClass) == 0) found.push_back(child);
  }
  return found;
}

// Every child of the box, its class and text, for a failure to show.
std::string Described(HWND box) {
  std::string text;
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    char name[32] = {};
    GetClassNameA(child, name, sizeof name);
    text += std::string(" [") + name + (IsWindowVisible(child) ? "" : " hidden") + " \"" +
            Text(child) + "\"]";
  }
  return text;
}

// The box's button with this caption; nullptr when it has none.
HWND ButtonCaptioned(HWND box, const std::string& caption) {
  for (HWND button : BoxChildren(box, "Button"))
    if (Text(button) == caption) return button;
  return nullptr;
}

// The box's details as "Show Details..." shows them: pressed, the text that shows then and not
// before; "Hide Details..." hides it again. Empty when the box has no such button.
std::string ShowDetails(HWND box) {
  HWND button = ButtonCaptioned(box, "Show Details...");
  if (button == nullptr) {
    Fail("the box has no \"Show Details...\":" + Described(box));
    return {};
  }
  std::vector<HWND> hidden;
  for (HWND child : BoxChildren(box, "Static"))
    if (!IsWindowVisible(child)) hidden.push_back(child);
  PostMessageA(button, BM_CLICK, 0, 0);
  std::string details;
  Check(WaitFor([&] {
          for (HWND child : BoxChildren(box, "Static")) {
            const bool before =
                std::find(hidden.begin(), hidden.end(), child) == hidden.end();
            if (!before && IsWindowVisible(child)) {
              details = Text(child);
              return true;
            }
          }
          return false;
        }),
        "\"Show Details...\" shows the details:" + Described(box));
  Check(WaitFor([&] { return Text(button) == "Hide Details..."; }),
        "the button then says \"Hide Details...\": " + Text(button));
  PostMessageA(button, BM_CLICK, 0, 0);
  Check(WaitFor([&] { return Text(button) == "Show Details..."; }),
        "\"Hide Details...\" turns back: " + Text(button));
  return details;
}

// Presses the box's button with this ID, as a person does, and waits until the box is gone.
void Press(const Box& box, int button, const std::string& what) {
  HWND control = GetDlgItem(box.window, button);
  if (control == nullptr) {
    Fail(what + ": the box has no button " + std::to_string(button));
    return;
  }
  PostMessageA(control, BM_CLICK, 0, 0);
  if (!WaitFor([&] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }))
    Fail(what + ": the box did not go");
}

// The search window's progress bar as a person sees it: its text (UTF-8), where its fill stands
// in its range, whether it shows.
struct Bar {
  std::string text;
  DWORD_PTR position = 0;
  DWORD_PTR range = 0;
  bool visible = false;
};

Bar ReadBar(HWND search) {
  Bar bar;
  HWND control = Control(search, "ProgressBarDownload");
  if (control == nullptr) return bar;
  char name[32] = {};
  GetClassNameA(control, name, sizeof name);
  CheckEqual(name, PROGRESS_CLASSA, "ProgressBarDownload's class");
  wchar_t text[256] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 5000,
                      &got);
  bar.text = win32::Utf8Of(text);
  SendMessageTimeoutW(control, PBM_GETPOS, 0, 0, SMTO_NORMAL, 5000, &bar.position);
  SendMessageTimeoutW(control, PBM_GETRANGE, FALSE, 0, SMTO_NORMAL, 5000, &bar.range);
  bar.visible = IsWindowVisible(control) != FALSE;
  return bar;
}

void CheckBar(HWND search, const std::string& text, std::size_t taken, std::size_t count,
              const std::string& what) {
  const Bar bar = ReadBar(search);
  CheckEqual(bar.text, text, what + ": the bar's text");
  Check(bar.position == taken && bar.range == count,
        what + ": the bar stands at " + std::to_string(bar.position) + " of " +
            std::to_string(bar.range) + ", expected " + std::to_string(taken) + " of " +
            std::to_string(count));
  Check(bar.visible, what + ": the bar shows");
}

// Runs work on the UI thread and returns once it has run there.
HWND uiRunner = nullptr;
constexpr UINT WM_RUN = WM_APP + 7;

void OnUi(const std::function<void()>& work) {
  SendMessageA(uiRunner, WM_RUN, 0, reinterpret_cast<LPARAM>(&work));
}

LRESULT CALLBACK RunnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_RUN) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

quendral_meter::MeterRecordData ReadMeterRecord(const std::string& path) {
  quendral_meter::MeterRecordData record;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  if (!quendral_meter::ParseRecord(text.str(), record)) Fail("meter record unreadable: " + path);
  return record;
}

// The method data file's lines, each with its CR, as the meter must take them.
std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> lines;
  std::string all = text.str();
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = all.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(all.substr(at, end - at + 1));
    at = end + 2;
  }
  return lines;
}

bool SearchOver(HWND main) {
  return IsWindowEnabled(Control(main, "ButtonSearchForDevice")) &&
         IsWindowEnabled(Control(main, "ButtonCancel"));
}

// "Search meter" on the main window, and the shown search window with its memo.
HWND Search(HWND main) {
  Check(IsWindowEnabled(Control(main, "ButtonSearchForDevice")), "Search meter enabled at start");
  Click(main, "ButtonSearchForDevice");
  return WaitWindow(win32::SearchFormClass, "a found meter's window");
}

void SaveScreen(const std::string& path) {
  // Every window painted first, on the UI thread.
  OnUi([] {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
          RedrawWindow(window, nullptr, nullptr,
                       RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW | RDW_ALLCHILDREN);
          return TRUE;
        },
        0);
  });
  HDC screen = GetDC(nullptr);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
            DIB_RGB_COLORS);
  BITMAPFILEHEADER head{};
  head.bfType = 0x4D42;
  head.bfOffBits = sizeof head + sizeof info;
  head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(&head), sizeof head);
  file.write(reinterpret_cast<const char*>(&info), sizeof info);
  file.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
}

struct Setting {
  std::string scenario;
  std::string dataFile;
  std::string record;
  std::string screenshots;  // a folder for the photographs; empty: none
};

// Where a control lies in its window's client area, and its size, as designed at 96 dots per inch.
struct Placed {
  const char* name;
  int x, y, w, h;
};

template <std::size_t N>
void CheckLayout(HWND window, const Placed (&controls)[N], const std::string& what) {
  for (const Placed& placed : controls) {
    RECT r{};
    GetWindowRect(Control(window, placed.name), &r);
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
    const std::string got = std::to_string(r.left) + "," + std::to_string(r.top) + " " +
                            std::to_string(r.right - r.left) + "x" +
                            std::to_string(r.bottom - r.top);
    const std::string expected = std::to_string(placed.x) + "," + std::to_string(placed.y) + " " +
                                 std::to_string(placed.w) + "x" + std::to_string(placed.h);
    CheckEqual(got, expected, what + " " + placed.name);
  }
}

// The window's outer size, or its client size.
std::string SizeOf(HWND window, bool client) {
  RECT r{};
  if (client) {
    GetClientRect(window, &r);
  } else {
    GetWindowRect(window, &r);
  }
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// The controls a Tab reaches from first on, in order, by name.
std::string TabOrder(HWND window, const char* first, int steps) {
  std::string order;
  HWND at = Control(window, first);
  for (int i = 0; i < steps && at != nullptr; ++i) {
    const char* name = win32::NameOf(win32::Controls, GetDlgCtrlID(at));
    order += (order.empty() ? "" : " ") + std::string(name ? name : "?");
    at = GetNextDlgTabItem(window, at, FALSE);
  }
  return order;
}

void CheckStartUp(HWND main) {
  const Placed layout[] = {{"MemoMethodData", 24, 48, 209, 129},
                           {"Memo1", 24, 192, 209, 185},
                           {"ButtonSearchForDevice", 32, 388, 89, 25},
                           {"ButtonCancel", 144, 388, 89, 25}};
  CheckLayout(main, layout, "main window");
  CheckEqual(SizeOf(main, false), "266x453", "main window's outer size");
  CheckEqual(TabOrder(main, "ButtonSearchForDevice", 5),
             "ButtonSearchForDevice ButtonCancel Memo1 MemoMethodData ButtonSearchForDevice",
             "main window's tab order");
  CheckEqual(Text(main), "Quendral", "main window caption");
  const std::vector<std::string> data = Lines(Text(Control(main, "MemoMethodData")));
  Check(data.size() == 9 && data[0] == "Method data:" && data[1].empty() && data[5].empty(),
        "method data lists nine lines: " + Joined(data));
  const std::vector<std::string> instructions = Lines(Text(Control(main, "Memo1")));
  Check(instructions.size() == 13 && instructions[5] == "the connected meter and ",
        "instructions: " + Joined(instructions));
  CheckEqual(Text(Control(main, "LabelVersion")), "Version 1.06 (25. 02. 2000)", "version label");
}

// The download record's lines (the file QUENDRAL_RECORD names, which run-wine-window-tests sets
// per scenario), each by the header's column names, once the record writer has written every
// record it was given.
using RecordFields = std::map<std::string, std::string>;
std::vector<RecordFields> DownloadRecords() {
  download_record::RecordWriter::Instance().Drain();
  std::vector<RecordFields> records;
  const char* path = std::getenv("QUENDRAL_RECORD");
  if (path == nullptr || *path == '\0') {
    Fail("QUENDRAL_RECORD names no download record");
    return records;
  }
  std::string content;
  int error = 0;
  if (!download_record::ReadRecordFile(path, content, &error)) return records;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    if (end == std::string::npos) {
      Fail("the download record ends in a torn line");
      break;
    }
    const std::vector<std::string> fields =
        download_record::SplitLine(std::string_view(content).substr(at, end - at));
    at = end + 1;
    if (names.empty()) {
      names = fields;
      CheckEqual(Joined(names), Joined(download_record::FieldNames()),
                 "the download record's header");
      continue;
    }
    if (fields.size() != names.size()) {
      Fail("a download record's line has " + std::to_string(fields.size()) + " fields");
      continue;
    }
    RecordFields record;
    for (std::size_t i = 0; i < names.size(); ++i) record[names[i]] = fields[i];
    records.push_back(record);
  }
  return records;
}

// The one download record of the scenario's download on COM1; how it ended begins with `result`
// (the whole of it when `whole`).
RecordFields CheckOneDownloadRecord(const std::string& result, bool whole) {
  const std::vector<RecordFields> records = DownloadRecords();
  if (records.size() != 1) {
    Fail("one download record, not " + std::to_string(records.size()));
    return {};
  }
  RecordFields record = records[0];
  CheckEqual(record["port"], "COM1", "the record's port");
  CheckEqual(record["device"], "COM1", "the record's device");
  const std::string& ended = record["result"];
  Check(whole ? ended == result : ended.rfind(result, 0) == 0,
        "the record says how the download ended: " + ended);
  Check(record["ended"].size() == 25 && record["ended"][10] == 'T',
        "the record's local time with its offset: " + record["ended"]);
  Check(!record["identification"].empty(), "the record keeps the meter's identification");
  return record;
}

void ScenarioDownload(const Setting& setting, HWND main) {
  CheckStartUp(main);
  HWND search = Search(main);
  if (search == nullptr) return;
  Check(!IsWindowEnabled(Control(main, "ButtonSearchForDevice")) &&
            !IsWindowEnabled(Control(main, "ButtonCancel")),
        "both main buttons disabled while the found meter's window is open");
  // The close box is refused while the search runs.
  SendMessageA(main, WM_CLOSE, 0, 0);
  Check(IsWindow(main) && IsWindowVisible(main), "the main window stays open during a search");

  const std::vector<std::string> memo = Lines(Text(Control(search, "Memo")));
  const std::vector<std::string> expected{"Varidon K3 found at COM 1", "",
                                          "Press \"Start\" button",    "to download method data",
                                          "",                          "Press \"Cancel\" button",
                                          "to cancel program"};
  CheckEqual(Joined(memo), Joined(expected), "found meter's memo");
  CheckEqual(Text(Control(search, "ButtonStart")), "Start", "Start's caption");
  CheckEqual(Text(Control(search, "ButtonCancel")), "Cancel", "Cancel's caption");
  CheckEqual(Text(search), "Quendral", "found meter's window caption");
  const Placed layout[] = {{"Memo", 16, 8, 201, 113},
                           {"ButtonStart", 16, 142, 89, 25},
                           {"ButtonCancel", 128, 142, 89, 25}};
  CheckLayout(search, layout, "found meter's window");
  CheckEqual(SizeOf(search, true), "237x183", "found meter's window's client size");
  Check((GetWindowLongA(search, GWL_STYLE) & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0 &&
            (GetWindowLongA(search, GWL_STYLE) & WS_MINIMIZEBOX) != 0,
        "found meter's window: fixed frame, a minimize box, no maximize box");
  if (!setting.screenshots.empty()) SaveScreen(setting.screenshots + "\\found-meter.bmp");

  const std::vector<std::string> lines = FileLines(setting.dataFile);
  Check(lines.size() > 3, "the data file has lines");
  Check(!ReadBar(search).visible, "no progress bar before the download");
  Click(search, "ButtonStart");
  // The meter refuses the third line once.
  Box refused = WaitBox("the refusal of line 3");
  CheckEqual(refused.caption, "Error", "refusal box caption");
  std::string third = lines.size() > 2 ? lines[2] : "";
  if (!third.empty() && third.back() == '\r') third.pop_back();
  CheckEqual(refused.text, "error downloading data: \"" + third + "\"", "refusal box text");
  Check(!refused.icon, "the refusal box has no icon");
  Check(GetDlgItem(refused.window, IDCANCEL) != nullptr, "the refusal box has Cancel");
  Check(!IsWindowEnabled(Control(search, "ButtonStart")), "Start disabled during the download");
  Check(!IsWindowEnabled(main) && !IsWindowEnabled(search),
        "the box is modal to the whole program: neither window takes input");
  // Behind "Show Details...": the port, the line of which file, what went out and what came back.
  std::vector<std::string> details{""};
  for (const char c : ShowDetails(refused.window)) {
    if (c == '\n') {
      details.emplace_back();
    } else {
      details.back() += c;
    }
  }
  const std::string file = setting.dataFile.substr(setting.dataFile.find_last_of("\\/") + 1);
  const std::string lineOf = "line 3 of " + std::to_string(lines.size()) + " of ";
  Check(details.size() == 4 && details[0].rfind("COM1: ", 0) == 0 &&
            details[1].rfind(lineOf, 0) == 0 &&
            details[1].find(file + ", version " + std::to_string(DataVersion(5))) !=
                std::string::npos &&
            details[2] == "sent: \"" + third + "\\r\"" && details[3].rfind("reply: \"", 0) == 0,
        "the refusal's details: " + Joined(details));
  // Two lines taken while the third awaits its answer; too few for a time left.
  CheckBar(search, "2 of " + std::to_string(lines.size()) + " taken", 2, lines.size(),
           "during the refusal");
  Press(refused, IDRETRY, "Retry on the refusal");

  Box done = WaitBox("the success box");
  CheckEqual(done.caption, "Quendral", "success box caption");
  CheckEqual(done.text, "Data successfully downloaded", "success box text");
  Check(!done.icon, "the success box has no icon");
  const std::vector<std::string> progress = Lines(Text(Control(search, "Memo")));
  const std::string count = std::to_string(lines.size());
  Check(progress.size() == 5 && progress[2] == "Downloading data..." &&
            progress[4].rfind(count + " / " + count + "  (00:", 0) == 0,
        "progress after the last line: " + Joined(progress));
  // Every line taken: the count alone, the fill full.
  CheckBar(search, count + " of " + count + " taken", lines.size(), lines.size(),
           "after the last line");
  Press(done, IDOK, "OK on the success box");

  Check(WaitFor([&] { return !IsWindowVisible(search) && SearchOver(main); }),
        "the window closes and the main buttons come back");
  Check(IsWindowEnabled(main), "the main window takes input again once the boxes are gone");
  Check(!ReadBar(search).visible, "the bar goes with the window");
  const quendral_meter::MeterRecordData record = ReadMeterRecord(setting.record);
  std::vector<std::string> taken = lines;
  taken.insert(taken.begin() + 3, lines[2]);  // the refused line again, after Retry
  Check(record.methodLines.size() == lines.size(),
        "the meter took every line once: " + std::to_string(record.methodLines.size()) + " of " +
            count);
  const std::vector<std::string> commands(record.commands.begin() + std::min<std::size_t>(3, record.commands.size()),
                                          record.commands.end());
  CheckEqual(Joined(commands), Joined(taken), "the lines sent, the refused one twice, nothing else");
  CheckEqual(record.commands.size() >= 3 ? record.commands[0] + record.commands[1] + record.commands[2] : "",
             "Hallo\rMAID\rCLOC\r", "the identification");
  Check(record.downloadsEnded == 0, "no abort was sent");

  RecordFields kept = CheckOneDownloadRecord("done", true);
  CheckEqual(kept["lines_taken"], count, "the record's lines taken");
  CheckEqual(kept["lines_in_file"], count, "the record's lines in the file");
  CheckEqual(kept["file"], file, "the record's method data file");
  CheckEqual(kept["meter_id"], "none", "no meter ID written for a meter that knows its model");
}

void ScenarioModel(const Setting& setting, HWND main) {
  HWND search = Search(main);
  if (search == nullptr) return;
  const std::vector<std::string> memo = Lines(Text(Control(search, "Memo")));
  Check(memo.size() == 7 && memo[0] == "Photometer II found at COM 1" &&
            memo[2] == "Press \"Select meter\" button" && memo[3] == "to select meter",
        "generic meter's memo: " + Joined(memo));
  CheckEqual(Text(Control(search, "ButtonStart")), "Select meter", "Start's caption");

  Click(search, "ButtonStart");
  HWND dialog = WaitWindow(win32::SelectDialogClass, "the model dialog");
  if (dialog == nullptr) return;
  CheckEqual(Text(dialog), "Select meter", "model dialog caption");
  const char* radios[] = {"RadioButton1", "RadioButton2", "RadioButton3",
                          "RadioButton4", "RadioButton5", "RadioButton6"};
  const char* captions[] = {"&Varidon K3", "Vari&don K11", "Varidon &Omrex",
                            "VUXA &20",    "VUXA &50",     "VUXA &300"};
  for (int i = 0; i < 6; ++i) {
    CheckEqual(Text(Control(dialog, radios[i])), captions[i], std::string(radios[i]) + " caption");
    Check(SendMessageA(Control(dialog, radios[i]), BM_GETCHECK, 0, 0) == BST_UNCHECKED,
          std::string(radios[i]) + " unchecked at first use");
  }
  CheckEqual(Text(Control(dialog, "GroupBox1")), "photo meter", "group caption");
  // The radio buttons lie in the group frame at 32 from its left, 16 + their top in it.
  const Placed layout[] = {{"GroupBox1", 16, 16, 241, 169},    {"RadioButton1", 48, 40, 185, 17},
                           {"RadioButton3", 48, 82, 185, 17},  {"RadioButton4", 48, 110, 185, 17},
                           {"RadioButton6", 48, 152, 185, 17}, {"OkButton", 32, 206, 89, 25},
                           {"CancelButton", 152, 206, 89, 25}};
  CheckLayout(dialog, layout, "model dialog");
  CheckEqual(SizeOf(dialog, false), "287x275", "model dialog's outer size");
  // Where Tab goes back into a group of which no button is checked is the dialog manager's.
  CheckEqual(TabOrder(dialog, "RadioButton1", 3), "RadioButton1 OkButton CancelButton",
             "model dialog's tab order (the six are one group)");
  if (!setting.screenshots.empty()) SaveScreen(setting.screenshots + "\\select-meter.bmp");
  Click(dialog, "RadioButton5");
  Check(WaitFor([&] {
          return SendMessageA(Control(dialog, "RadioButton5"), BM_GETCHECK, 0, 0) == BST_CHECKED;
        }),
        "RadioButton5 checked by its click");
  Click(dialog, "OkButton");
  Check(WaitFor([&] { return !IsWindow(dialog); }), "OK ends the model dialog");

  Check(WaitFor([&] { return Text(Control(search, "ButtonStart")) == "Start"; }),
        "Start's caption after the choice");
  const std::vector<std::string> chosen = Lines(Text(Control(search, "Memo")));
  Check(!chosen.empty() && chosen[0] == "VUXA 50 found at COM 1",
        "memo names the chosen model: " + Joined(chosen));
  MeterKind remembered = 0;
  OnUi([&] { remembered = theForm->LastChosenKind[0]; });
  Check(remembered == MeterVuxa50, "COM1 remembers the chosen model: " + std::to_string(remembered));
  OnUi([&] {
    for (std::size_t port = 1; port < 4; ++port) remembered |= theForm->LastChosenKind[port];
  });
  Check(remembered == MeterVuxa50, "the other ports remember no model");

  Click(search, "ButtonStart");
  // The meter refuses the first ID command; Retry sends the other form.
  Box refused = WaitBox("the refused meter ID");
  CheckEqual(refused.text, "error writing photo meter type", "ID refusal text");
  CheckEqual(refused.caption, "Error", "ID refusal caption");
  Press(refused, IDRETRY, "Retry on the ID refusal");
  Box done = WaitBox("the success box");
  CheckEqual(done.text, "Data successfully downloaded", "success box text");
  Press(done, IDOK, "OK on the success box");
  Check(WaitFor([&] { return !IsWindowVisible(search) && SearchOver(main); }),
        "the window closes and the main buttons come back");

  const quendral_meter::MeterRecordData record = ReadMeterRecord(setting.record);
  const std::string id = MeterIdOf(MeterVuxa50);
  CheckEqual(record.id, id, "the meter holds the chosen model's ID");
  const std::vector<std::string> lines = FileLines(setting.dataFile);
  Check(record.methodLines.size() == lines.size(),
        "the chosen model's file went out whole: " + std::to_string(record.methodLines.size()) +
            " of " + std::to_string(lines.size()));
  const std::vector<std::string> tail(
      record.commands.end() - std::min<std::ptrdiff_t>(4, record.commands.size()),
      record.commands.end());
  CheckEqual(Joined(tail),
             Joined({"Hallo\r", "%!?SET_MAID " + id + "\r", "MAID " + id + "\r", "CLOC\r"}),
             "the meter type written: greeting, refused form, other form, CLOC");

  RecordFields kept = CheckOneDownloadRecord("done, meter ID written", true);
  CheckEqual(kept["meter_id"], id, "the record's meter ID");
  CheckEqual(kept["lines_taken"], std::to_string(lines.size()), "the record's lines taken");
}

// Searches, presses Start, and waits until the third method-data line is out (the meter of these
// scenarios answers nothing from then on); the found meter's window.
HWND StartAndAwaitThirdLine(const Setting& setting, HWND main) {
  HWND search = Search(main);
  if (search == nullptr) return nullptr;
  Click(search, "ButtonStart");
  const std::vector<std::string> lines = FileLines(setting.dataFile);
  const std::string third = "3 / " + std::to_string(lines.size()) + "  (";
  Check(WaitFor([&] {
          const std::vector<std::string> memo = Lines(Text(Control(search, "Memo")));
          return memo.size() == 5 && memo[4].rfind(third, 0) == 0;
        }),
        "the third line goes out");
  return search;
}

// The meter heard the abort once, and last.
void CheckAbortedOnce(const Setting& setting) {
  const quendral_meter::MeterRecordData record = ReadMeterRecord(setting.record);
  Check(!record.commands.empty() && record.commands.back() == "%!?PRF_ENDE\r",
        "the abort is the last thing the meter heard");
  Check(record.downloadsEnded == 1, "the abort went out once: " +
                                        std::to_string(record.downloadsEnded));
}

// Esc on the found meter's window while a line awaits its reply: Cancel, which aborts the download.
void ScenarioEscape(const Setting& setting, HWND main) {
  HWND search = StartAndAwaitThirdLine(setting, main);
  if (search == nullptr) return;
  // Keys come through the program's message loop as a person's do.
  PostMessageA(Control(search, "ButtonCancel"), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  PostMessageA(Control(search, "ButtonCancel"), WM_KEYUP, VK_ESCAPE, 0xC0010001);
  Check(WaitFor([&] { return !IsWindowVisible(search) && SearchOver(main); }),
        "Esc ends the download's window and the main buttons come back");
  Check(WindowsOfClass("#32770").empty(), "no box after Esc");
  CheckAbortedOnce(setting);
  CheckEqual(CheckOneDownloadRecord("cancelled at line 3", true)["lines_taken"], "2",
             "the record's lines taken");
}

// The system's session ends while a line awaits its reply: the download is given up with the
// meter as Cancel does, and the program ends without a box.
void ScenarioSessionEnd(const Setting& setting, HWND main) {
  HWND search = StartAndAwaitThirdLine(setting, main);
  if (search == nullptr) return;
  DWORD_PTR result = 0;
  SendMessageTimeoutA(main, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &result);
  Check(result == TRUE, "the program lets the session end");
  SendMessageTimeoutA(main, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &result);
  Check(WaitFor([&] { return !IsWindow(main); }), "the main window goes");
  Check(WindowsOfClass("#32770").empty(), "no box at the program's end");
  CheckAbortedOnce(setting);
  CheckOneDownloadRecord("program ended at line 3", true);
}

// The cable pulled while a line awaits its reply: the gone-device box at once, and its Cancel
// ends the window.
void ScenarioUnplug(const Setting& setting, HWND main) {
  HWND search = Search(main);
  if (search == nullptr) return;
  Click(search, "ButtonStart");
  // The meter closes its terminal when the third method-data line comes.
  Box gone = WaitBox("the gone device's box");
  Check(gone.text.rfind("The meter on COM1 is no longer connected (", 0) == 0,
        "the gone device's box text: " + gone.text);
  Check(gone.text.find("Plug it back in and press Retry") != std::string::npos,
        "the box says what to do: " + gone.text);
  CheckEqual(gone.caption, "Error", "the gone device's box caption");
  Check(gone.icon, "the gone device's box shows the error icon");
  Press(gone, IDCANCEL, "Cancel on the gone device's box");
  Check(WaitFor([&] { return !IsWindowVisible(search) && SearchOver(main); }),
        "Cancel ends the window and the main buttons come back");
  const quendral_meter::MeterRecordData record = ReadMeterRecord(setting.record);
  Check(record.methodLines.size() == 2, "the meter took two lines before it went: " +
                                            std::to_string(record.methodLines.size()));
  CheckOneDownloadRecord("no reply to line 3: the device has gone away, then cancelled", true);
}

// A crash during the download: the filter of an exception nothing handled writes the download's
// prepared line, which says so, at the line awaiting its reply. The process then ends as a crash
// ends it, before any of the window's own code could write the record the ordinary way.
void ScenarioCrash(const Setting& setting, HWND main) {
  HWND search = StartAndAwaitThirdLine(setting, main);
  if (search == nullptr) return;
  EXCEPTION_RECORD what{};
  what.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context{};
  EXCEPTION_POINTERS crash{&what, &context};
  Check(win32::WriteCrashRecords(&crash) == EXCEPTION_CONTINUE_SEARCH,
        "the crash is left to the system");
  RecordFields kept =
      CheckOneDownloadRecord("program crashed (exception 0xC0000005) at line 3", true);
  CheckEqual(kept["lines_taken"], "2", "the crash's record: lines taken");
  CheckEqual(kept["meter_id"], "none", "the crash's record: no meter ID");
  std::printf("%s %s\n", setting.scenario.c_str(), failures == 0 ? "passed" : "FAILED");
  std::fflush(stdout);
  ExitProcess(failures == 0 ? 0 : 1);
}

void ScenarioNone(HWND main) {
  Check(IsWindowEnabled(Control(main, "ButtonSearchForDevice")), "Search meter enabled at start");
  // Enter presses the default button, through the program's message loop as a person's key.
  PostMessageA(Control(main, "ButtonSearchForDevice"), WM_KEYDOWN, VK_RETURN, 0x001C0001);
  Box none = WaitBox("No meter found");
  CheckEqual(none.text, "No meter found", "box text");
  CheckEqual(none.caption, "Error", "box caption");
  Check(none.icon, "the box shows the error icon");
  Check(!IsWindowEnabled(Control(main, "ButtonCancel")), "Cancel disabled while the box is up");
  Press(none, IDOK, "OK on No meter found");
  Check(WaitFor([&] { return SearchOver(main); }), "both buttons back after the box");
  Check(WindowsOfClass(win32::SearchFormClass).empty(), "no search window was shown");
  Check(DownloadRecords().empty(), "no download, no download record");
}

void Drive(const Setting& setting, HWND main) {
  if (setting.scenario == "download") {
    ScenarioDownload(setting, main);
  } else if (setting.scenario == "model") {
    ScenarioModel(setting, main);
  } else if (setting.scenario == "escape") {
    ScenarioEscape(setting, main);
  } else if (setting.scenario == "session-end") {
    ScenarioSessionEnd(setting, main);
  } else if (setting.scenario == "unplug") {
    ScenarioUnplug(setting, main);
  } else if (setting.scenario == "crash") {
    ScenarioCrash(setting, main);
  } else if (setting.scenario == "none") {
    ScenarioNone(main);
  } else {
    Fail("no scenario " + setting.scenario);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s SCENARIO DATAFILE RECORD [SCREENSHOT_FOLDER]\n", argv[0]);
    return 2;
  }
  const Setting setting{argv[1], argv[2], argv[3], argc > 4 ? argv[4] : ""};
  // The data folder as the program takes it: the folder of its one argument.
  const char* programLine[] = {argv[0], argv[2]};
  platform::SetCommandLine(2, programLine);
  uiThread = GetCurrentThreadId();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  win32::TMainForm::RegisterClasses(instance);
  WNDCLASSA runner{};
  runner.lpfnWndProc = RunnerProc;
  runner.hInstance = instance;
  runner.lpszClassName = "QuendralTestRunner";
  RegisterClassA(&runner);
  uiRunner = CreateWindowExA(0, "QuendralTestRunner", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance, nullptr);

  auto form = std::make_unique<win32::TMainForm>();
  form->Show();
  theForm = form.get();
  HWND main = form->Window();
  std::thread driver([&] {
    Drive(setting, main);
    // The program ends as a person ends it: Cancel on the main window.
    if (!IsWindow(main)) {
      // It has ended already.
    } else if (SearchOver(main)) {
      PostMessageA(Control(main, "ButtonCancel"), BM_CLICK, 0, 0);
    } else {
      Fail("the search never ended; the test ends the process");
      std::fflush(stdout);
      ExitProcess(1);
    }
  });
  win32::RunMessageLoop();
  driver.join();
  form.reset();
  std::printf("%s %s\n", setting.scenario.c_str(), failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
