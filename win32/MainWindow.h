#pragma once
// The Win32 main window: the start-up check of the six method data files with the list of their
// versions, and the search for a meter on all four ports at once. The search's rules are
// engine::PortSearch's; the window carries out what it answers.
//
// UI thread only, every member. It owns the search windows (four new ones per search, hidden
// once closed, until the main window goes) and what outlives a search: the per-port memory of
// the models chosen by hand and the timing the search windows are given. While a search runs
// both buttons are disabled, and that keeps the window from closing.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Dialogue.h"
#include "engine/PortSearch.h"
#include "win32/SearchWindow.h"
#include "win32/Ui.h"

namespace win32 {

class TMainForm {
 public:
  // Makes the window with its controls and runs FormCreate; shown by Show.
  explicit TMainForm(const engine::Timing& timing = engine::Timing());
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Centred on the screen the first time.
  void Show();
  HWND Window() const { return hwnd_; }

  void FormCreate();
  // 0 all six data files located and verified, 1 not all located, 2 located but not all sound.
  std::uint8_t CheckDataFiles() const;
  void ButtonSearchForDeviceClick();
  void ButtonCancelClick();
  // The close box, the system menu, Alt+F4 and Cancel: refused while a search runs.
  void FormClose();

  // The program ends from outside (the system's session ends), whatever runs: every open search
  // window closes as its state's row says for the program's end, which ends a download or the
  // meter type with the meter as Cancel does; then this window goes, which is not refused now,
  // and no "No meter found" box comes any more.
  void EndProgram();
  bool Ending() const { return ending_; }

  void MarkMeterFound(int port);
  void MarkPortDone(int port, const std::string& outcome);
  bool AllPortsDone() const { return search_.AllDone(); }
  bool AnyMeterFound() const { return search_.AnyFound(); }

  engine::ChosenKinds LastChosenKind{};
  engine::Timing SearchTiming;
  const std::vector<std::unique_ptr<TSearchForMeterForm>>& SearchWindows() const {
    return searchWindows_;
  }

  // Registers the classes of every window of the program.
  static void RegisterClasses(HINSTANCE instance);

 private:
  template <class Form>
  friend LRESULT CALLBACK FormProcedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  HWND Control(const char* name) const;
  void AppendLine(const std::string& line);
  void SetSearching(bool searching);

  HWND hwnd_ = nullptr;
  bool ending_ = false;
  engine::PortSearch search_;
  std::vector<std::string> methodData_;
  std::vector<std::unique_ptr<TSearchForMeterForm>> searchWindows_;
};

}  // namespace win32
