#pragma once
// The Win32 model dialog: the user assigns one of the six models (kinds 5..10) to a generic or
// unknown meter. A modal dialog of class TSelectMeterDialog, run by the system's dialog manager,
// so Enter, Esc, Tab, the arrows and Alt with a model's underlined letter work as in any dialog.
//
// UI thread only. SetSelectedKind before ShowModal presets it; GetSelectedKind after it tells
// what was checked when OK was pressed. While it is shown, both act on its radio buttons.

#include <windows.h>

#include "devices/Devices.h"

namespace win32 {

class TSelectMeterDialog {
 public:
  static constexpr int ResultOk = 1;
  static constexpr int ResultCancel = 2;

  // Checks the radio button of kind (5..10); any other kind leaves all six unchecked.
  void SetSelectedKind(MeterKind kind);
  // The first checked model, MeterUnknown (1) when none is.
  MeterKind GetSelectedKind() const;
  // Shows the dialog modally over owner: ResultOk from OK (or Enter), ResultCancel from Cancel,
  // Esc and the close box.
  int ShowModal(HWND owner);

  static void RegisterClass(HINSTANCE instance);

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void Check(MeterKind kind);
  MeterKind Checked() const;

  HWND dialog_ = nullptr;
  MeterKind kind_ = 0;  // the preset until shown, the choice after OK
};

}  // namespace win32
