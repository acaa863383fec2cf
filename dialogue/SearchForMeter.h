#pragma once
// The search window: one per serial port and search. It runs the whole dialogue with the meter on
// its port, from the greeting and identification through the model choice and the method data
// download to writing the meter type, and tells its owner by signals when the meter is found and
// when the window has closed.
//
// UI thread only, every member: construction, StartSearch, the buttons, the timers' expiries and
// the reply handlers that the channel calls from its message dispatch. The window is created
// hidden, shows itself only once a meter has been identified, and is hidden when it closes; it is
// not started again. How long it lives is told in docs/ARCHITECTURE.md ("Lifetime").
//
// The window holds no rule of the dialogue: engine::Dialogue (engine/Dialogue.h) does, in its
// state and step tables. The window turns its timers' expiries, the channel's replies and notices,
// its buttons and keys and the boxes' answers into the dialogue's events, and carries out the
// actions the dialogue returns (Carry): sending, arming a guard, asking a box, painting the
// progress, ending. What the dialogue knows (the lines taken, the time, the model, a manual
// choice) is the engine's (Dialogue().Known()); the controls and timers carry their objectNames.

#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/Devices.h"
#include "engine/Dialogue.h"
#include "ports/PortResult.h"
#include "ports/SerialPorts.h"
#include "record/DownloadRecording.h"

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;
class TCommWin;
class TProgressMemo;
struct TReply;

namespace platform {
class UiTimer;
}

// How long the window waits, in milliseconds (engine/Dialogue.h).
using TSearchTiming = engine::Timing;

// What ended the search on a port, as the window reports it when it closes.
struct TPortOutcome {
  std::string text;               // "<device>: <what>" ("/dev/ttyS0: not present (ENOENT)")
  platform::PortMapping mapping;  // what the port stood for
  platform::PortResult open;      // what its open came to; success: it opened, or never tried
};

// The model last chosen by hand for a meter on each port (COM1 at index 0).
using TChosenKinds = engine::ChosenKinds;

class TSearchForMeterForm : public QWidget {
  Q_OBJECT

 public:
  // Where the dialogue stands (engine::State).
  using TState = engine::State;

  // A top-level window owned by owner; objectName "SearchForMeterForm", hidden. chosenKinds is the
  // owner's per-port memory of chosen models, which outlives the window; without one the window
  // keeps a memory of its own.
  explicit TSearchForMeterForm(QWidget* owner, const TSearchTiming& timing = TSearchTiming(),
                               TChosenKinds* chosenKinds = nullptr);
  ~TSearchForMeterForm() override;

  // Opens the port (1..4) and greets the device. Returns once "Hallo\r" is out, or once the window
  // has ended again (port not opened, receiver not started), having reported the port done.
  void StartSearch(int port);

  // Fills the memo with the found meter and its port, sets ButtonStart's caption, shows the window.
  void ShowFoundMeter();
  // Fills the memo with the download's progress, at once.
  void ShowProgress();

  // The one way a search window ends, whatever asks: sends abort (none: nullptr) to the meter,
  // runs FormClose, hides the window and, with Qt::WA_DeleteOnClose, hands it to deleteLater. The
  // close box and the end of the program (Qt's close()) come here with the abort of the state's
  // row. A window that has ended already stays as it is and reports nothing again.
  void EndSearch(const char* abort);
  // The program ends: the window closes as by its close box, and the download record says that
  // the program's end ended it.
  void EndForProgramEnd();

  TState State() const { return dialogue_.CurrentState(); }
  // The meter's reply to "MAID\r" that opened the window, up to a NUL byte.
  const std::string& Identification() const { return dialogue_.Known().identification; }
  // The meter has taken the chosen model's ID (its reply to the ID command was no refusal, and
  // no refusal came behind it).
  bool IdWritten() const { return dialogue_.Known().idWritten; }
  // What Cancel, the close box and the end of the program send in the current state; nullptr for
  // nothing.
  const char* CurrentAbort() const { return dialogue_.CurrentAbort(); }
  // A reply came while the step's time-out box is open, and Retry will judge it as the answer.
  bool LateAnswerKept() const { return dialogue_.Known().lateAnswerKept; }
  const engine::Dialogue& Dialogue() const { return dialogue_; }

  // Timer expiries.
  void SearchTimeoutTimerTimer();
  void TransmittTimeoutTimerTimer();
  void TimerDownloadTimeTimer();
  void SetMaidTimeoutTimerTimer();

  // Buttons.
  void ButtonStartClick();
  void ButtonCancelClick();

  // Window events.
  void FormCreate();
  void FormClose();

 signals:
  // The reply to "MAID\r" has identified a meter on port.
  void MeterFound(int port);
  // The window has closed; outcome says what ended its search.
  void PortDone(int port, const TPortOutcome& outcome);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void WireKeys();
  void CreateTimers();
  void PressDefaultButton();

  // The one road of every event: into the dialogue, and its actions carried out in order. An
  // action answered by an event (a box, the model dialog, Reopen) is the last one, and its
  // answer is fed in from inside it.
  void Feed(engine::Event event);
  void Carry(const engine::Actions& actions);
  void CarryOut(const engine::Action& action);
  platform::UiTimer* TimerOf(engine::Guard guard) const;
  void OnChannelReply(TCommWin* sender, const TReply& reply);
  void OnChannelGone(TCommWin* sender);
  void OnQuietLine();
  void GuardExpired(platform::UiTimer* timer);

  // Shows a modal box; 0 when the window was closed (or destroyed) while it was open, and the
  // caller then touches nothing more.
  int Ask(const char* text, const char* caption, unsigned flags, const std::string& details = {});
  void AskAndFeed(const engine::Action& action);
  void ChooseModel();
  // Disables ButtonStart without handing its focus on to ButtonCancel.
  void DisableStart();
  bool Closed() const { return State() == TState::Closed; }
  // The end the dialogue has decided: FormClose, hidden, handed to deleteLater.
  void Close();
  // For the protocol trace and the record: the lines taken, the time, and how it ended.
  void DownloadEnded(const engine::Action& action);
  download_record::RecordFacts RecordFacts() const;
  // Keeps what ended the search on this port, "<device>: <what>" (only <what> for a port without
  // a device), for the owner's report when the window closes.
  void NoteOutcome(const std::string& what);

  // The controls and timers, each found by its objectName.
  QPlainTextEdit* Memo;
  QPushButton* ButtonStart;
  QPushButton* ButtonCancel;
  platform::UiTimer* SearchTimeoutTimer;
  platform::UiTimer* TransmittTimeoutTimer;
  platform::UiTimer* TimerDownloadTime;
  platform::UiTimer* SetMaidTimeoutTimer;

  std::int32_t Port = 0;
  TCommWin* Channel = nullptr;  // owned (objectName "CommWin"); from StartSearch until the close
  // The dialogue's facts after each event (engine::Facts: Dialogue().Known()).
  std::int32_t ElapsedSeconds = 0;
  std::int32_t LineIndex = 0;
  bool ManualChoice = false;
  MeterKind Kind = 0;

  const TSearchTiming timing_;
  TChosenKinds ownChosenKinds_{};
  TChosenKinds* chosenKinds_;
  TProgressMemo* progress_ = nullptr;

  engine::Dialogue dialogue_;
  download_record::DownloadRecording Recording;  // the download record of this window's download
  bool programEnding_ = false;  // the close that comes is the program's end
  QString foundNote_;           // below the found line: what a second identification changed
  TPortOutcome outcome_;
};


