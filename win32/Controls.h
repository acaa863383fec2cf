#pragma once
// The names of the Win32 windows, their controls and their timers, in one table each: a control's
// ID is its name's row, so the program and its tests find `ButtonSearchForDevice` (or any other)
// by name, and a window by its class name (`TMainForm`, `TSearchForMeterForm`,
// `TSelectMeterDialog`). The two messages that a channel's receive thread posts to its search
// window are here too.
//
// Plain constants and look-ups: any thread.

#include <windows.h>

#include <cstddef>

namespace win32 {

// Window classes.
constexpr const char* MainFormClass = "TMainForm";
constexpr const char* SearchFormClass = "TSearchForMeterForm";
constexpr const char* SelectDialogClass = "TSelectMeterDialog";

// The receive thread's posts to the search window. wParam: the channel's receiver generation (a
// post of a receiver that has been replaced is dropped); lParam: the port.
constexpr UINT WM_COMM_REPLY = 0x8190;        // WM_APP + 400: a reply is framed
constexpr UINT WM_COMM_DEVICE_GONE = 0x8191;  // the port's device went away

struct ControlName {
  const char* name;
  int id;
};

// Every control of every window, by name. A name used by two windows (`ButtonCancel`) has one
// ID. OkButton and CancelButton are the model dialog's IDOK and IDCANCEL, so that Enter and Esc
// end it as the dialog manager does.
constexpr ControlName Controls[] = {
    {"ButtonSearchForDevice", 101},
    {"ButtonCancel", 102},
    {"Memo1", 103},
    {"MemoMethodData", 104},
    {"LabelVersion", 105},
    {"Memo", 201},
    {"ButtonStart", 202},
    {"ProgressBarDownload", 203},
    {"GroupBox1", 301},
    {"RadioButton1", 311},
    {"RadioButton2", 312},
    {"RadioButton3", 313},
    {"RadioButton4", 314},
    {"RadioButton5", 315},
    {"RadioButton6", 316},
    {"OkButton", IDOK},
    {"CancelButton", IDCANCEL},
};

// The search window's timers, by name: SetTimer's IDs.
constexpr ControlName Timers[] = {
    {"SearchTimeoutTimer", 1},
    {"TransmittTimeoutTimer", 2},
    {"TimerDownloadTime", 3},
    {"SetMaidTimeoutTimer", 4},
    {"QuietLineTimer", 5},
};

// The ID of a name in a table; 0 for a name it does not hold.
template <std::size_t N>
constexpr int IdOf(const ControlName (&table)[N], const char* name) {
  for (const ControlName& row : table) {
    const char* a = row.name;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return row.id;
  }
  return 0;
}

// The name of an ID in a table; nullptr for an ID it does not hold.
template <std::size_t N>
constexpr const char* NameOf(const ControlName (&table)[N], int id) {
  for (const ControlName& row : table)
    if (row.id == id) return row.name;
  return nullptr;
}

// Each name has one ID and each ID one name, or a look-up by either would find the wrong control.
template <std::size_t N>
constexpr bool OneToOne(const ControlName (&table)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = i + 1; j < N; ++j)
      if (table[i].id == table[j].id || IdOf(table, table[j].name) != table[j].id) return false;
  return true;
}
static_assert(OneToOne(Controls), "a control name or ID used twice");
static_assert(OneToOne(Timers), "a timer name or ID used twice");

constexpr int ControlId(const char* name) { return IdOf(Controls, name); }
constexpr int TimerId(const char* name) { return IdOf(Timers, name); }

}  // namespace win32
