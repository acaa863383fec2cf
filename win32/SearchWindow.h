#pragma once
// The Win32 search window: one per serial port and search. Like the Qt window it holds no rule of
// the dialogue: engine::Dialogue decides, and the window turns its timers' expiries, the channel's
// posted replies and gone notices, its buttons and keys, the boxes' answers and the model dialog
// into the dialogue's events, and carries out the actions that come back (Carry).
//
// UI thread only, every member. The window is created hidden and owned by the main window, shows
// itself once a meter is identified, and is hidden when it closes; it is not started again and
// lives, hidden, until its owner goes. It tells its owner by the two callbacks it is given, never
// through a global.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "devices/Devices.h"
#include "engine/Dialogue.h"
#include "record/DownloadRecording.h"
#include "win32/CommChannel.h"
#include "win32/Ui.h"

namespace win32 {

class TSearchForMeterForm {
 public:
  struct Owner {
    HWND window = nullptr;
    std::function<void(int port)> meterFound;
    std::function<void(int port, const std::string& outcome)> portDone;
    engine::ChosenKinds* chosenKinds = nullptr;  // the owner's per-port memory, outlives the window
    engine::Timing timing;
  };

  explicit TSearchForMeterForm(Owner owner);
  ~TSearchForMeterForm();
  TSearchForMeterForm(const TSearchForMeterForm&) = delete;
  TSearchForMeterForm& operator=(const TSearchForMeterForm&) = delete;

  // Opens COM<port> and greets the device. Returns once "Hallo\r" is out, or once the window has
  // closed again (port not opened, receiver not started), having reported the port done.
  void StartSearch(int port);

  // The program ends (the session of the system ends): the window closes as its row says for the
  // program's end, sending the abort of its state.
  void EndForProgramEnd();

  HWND Window() const { return hwnd_; }
  engine::State State() const { return dialogue_.CurrentState(); }
  bool Closed() const { return State() == engine::State::Closed; }

  // The dialogue's facts after each event.
  std::int32_t Port = 0;
  std::int32_t ElapsedSeconds = 0;
  std::int32_t LineIndex = 0;
  bool ManualChoice = false;
  MeterKind Kind = 0;

  static void RegisterClass(HINSTANCE instance);

 private:
  template <class Form>
  friend LRESULT CALLBACK FormProcedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  HWND Control(const char* name) const;

  void Feed(engine::Event event);
  void Carry(const engine::Actions& actions);
  void CarryOut(const engine::Action& action);
  void AskAndFeed(const engine::Action& action);
  void ChooseModel();
  void OnTimer(UINT_PTR id);
  void OnCommand(int id);
  void GuardExpired(UINT_PTR id);
  void ShowFoundMeter(const std::string& note);
  void ShowProgress(std::int32_t index, std::int32_t count, std::int32_t seconds);
  // The bar `ProgressBarDownload` below the memo: range the lines, position the lines taken, its
  // text FormatBarText's, which it draws over its fill. Shown from the first line out until the
  // window closes.
  void ShowBar(std::int32_t taken);
  void DisableStart();
  void SetMemo(const std::string& text);
  void FormClose();
  // The download's facts for its record: the engine's, with what the channel's port knows.
  download_record::RecordFacts RecordFacts() const;

  Owner owner_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<TCommWin> Channel;  // from StartSearch until the window closes
  engine::Dialogue dialogue_;
  download_record::DownloadRecording Recording;  // the download record of this window's download
  bool listening_ = false;  // a reply is handed to the dialogue
  std::string outcome_;
  std::string progressHeader_;
  std::int32_t progressSeconds_ = 0;
  std::int32_t barCount_ = 0;
  std::chrono::steady_clock::time_point barStarted_{};
  engine::ChosenKinds ownChosenKinds_{};
};

}  // namespace win32
