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
// The dialogue is one state machine. The state (TState) is the one source of truth: its row in
// the state table says which guard timer is armed, what Start does, what Cancel, the close box
// and the end of the program send, and what a device that went away means; buttons and timers
// are set from it (EnterState), never read back. Each command awaiting a reply is a step, a value
// in the step table: its state, reply handler, guard and grace, box texts and the abort its box's
// Cancel sends. A reply handler judges its reply and goes on to the next step or calls
// StepFailed, the one failure path; EndSearch is the one way to end.

#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/Devices.h"
#include "dialogue/DownloadRecording.h"
#include "platform/SerialPorts.h"
#include "serial/CommWin.h"

class QCloseEvent;
class QPlainTextEdit;
class QPushButton;
class TProgressMemo;

namespace platform {
class UiTimer;
}

// How long the window waits, in milliseconds. The defaults are the product's; tests give short
// ones where the path, not its length, is under test.
struct TSearchTiming {
  int SearchMs = 2000;         // each step of the identification
  int LineMs = 20000;          // each method-data line
  int TypeStepMs = 1000;       // "Hallo\r" and "CLOC\r" of writing the meter type
  int TypeIdMs = 5000;         // the meter-ID command
  // A meter that passed the identification answers within SearchMs; the meter-type stage's own
  // guards are shorter than that, so on their own they would put to the user a meter that is
  // merely as slow as one already accepted, and its late reply would then meet the resend. So an
  // expired guard of this stage first waits this much longer with its handler still in place.
  int TypeGraceMs = 2000;
  int QuietLineMs = 1000;      // before a resend: no byte for this long...
  int QuietLineLimitMs = 5000;  // ...or this long on a line that never falls quiet
  // How often the progress line catches up while lines go out faster than that: ten times a
  // second, as fast as a changing count can be read. Each catch-up lays out and paints the memo,
  // which takes the UI thread about as long as a hundred lines' replies on an unpaced line.
  int ProgressRefreshMs = 100;
};

// What ended the search on a port, as the window reports it when it closes.
struct TPortOutcome {
  std::string text;               // "<device>: <what>" ("/dev/ttyS0: not present (ENOENT)")
  platform::PortMapping mapping;  // what the port stood for
  int openError = 0;              // errno of the failed open; 0: it opened, or had no device
};

// The model last chosen by hand for a meter on each port (COM1 at index 0). No model (0) in any
// entry at start.
using TChosenKinds = std::array<MeterKind, 4>;

class TSearchForMeterForm : public QWidget {
  Q_OBJECT

 public:
  // Where the dialogue stands. WaitSameMeter: a device opened again is asked who it is before
  // the interrupted stage goes on (or before it is told that the exchange is abandoned).
  // WaitQuietEnd: every reply is in, and the line must stay quiet before success is said.
  // Restarting: the replies were out of step, the abort has gone out, and the download starts
  // again from its first line once the line is quiet. Done: the exchange has ended well and the
  // success box is up.
  enum class TState {
    Starting,
    WaitHallo,
    WaitMaid,
    WaitCloc,
    Found,
    Downloading,
    WaitTypeHallo,
    WaitSetMaid,
    WaitTypeCloc,
    WaitSameMeter,
    WaitQuietEnd,
    Restarting,
    Done,
    Closed
  };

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

  TState State() const { return state_; }
  // The meter's reply to "MAID\r" that opened the window, as it came.
  const std::string& Identification() const { return identification_; }
  // The meter has taken the chosen model's ID (its reply to the ID command was no refusal, and
  // no refusal came behind it).
  bool IdWritten() const { return idWritten_; }
  // What Cancel, the close box and the end of the program send in the current state; nullptr for
  // nothing.
  const char* CurrentAbort() const;
  // A reply came while the step's time-out box is open, and Retry will judge it as the answer.
  bool LateAnswerKept() const { return lateAnswerKept_; }

  // Reply handlers, installed one at a time in the channel's OnReply; each judges the reply it is
  // given.
  void OnHalloReply(TCommWin* sender, const TReply& reply);
  void OnMaidReply(TCommWin* sender, const TReply& reply);
  void OnClocReply(TCommWin* sender, const TReply& reply);
  void OnDownloadReply(TCommWin* sender, const TReply& reply);
  void OnTypeHalloReply(TCommWin* sender, const TReply& reply);
  void OnSetMaidReply(TCommWin* sender, const TReply& reply);
  void OnTypeClocReply(TCommWin* sender, const TReply& reply);
  void OnRecheckHalloReply(TCommWin* sender, const TReply& reply);
  void OnRecheckMaidReply(TCommWin* sender, const TReply& reply);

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

  QPlainTextEdit* Memo;
  QPushButton* ButtonStart;
  QPushButton* ButtonCancel;
  platform::UiTimer* SearchTimeoutTimer;
  platform::UiTimer* TransmittTimeoutTimer;
  platform::UiTimer* TimerDownloadTime;
  platform::UiTimer* SetMaidTimeoutTimer;

  std::int32_t Port = 0;
  TCommWin* Channel = nullptr;  // owned; exists from StartSearch until the window closes
  std::int32_t ElapsedSeconds = 0;
  std::int32_t LineIndex = 0;
  bool ManualChoice = false;
  MeterKind Kind = 0;

 signals:
  // The reply to "MAID\r" has identified a meter on port.
  void MeterFound(int port);
  // The window has closed; outcome says what ended its search.
  void PortDone(int port, const TPortOutcome& outcome);

 protected:
  void closeEvent(QCloseEvent* event) override;

 public:
  using Handler = void (TSearchForMeterForm::*)(TCommWin*, const TReply&);
  // The commands that await a reply. SetMaid and MaidId are the two forms of the meter-ID command.
  // RecheckHallo and RecheckMaid ask a device opened again who it is.
  enum class TStepId {
    Hallo,
    Maid,
    Cloc,
    Line,
    TypeHallo,
    SetMaid,
    MaidId,
    TypeCloc,
    RecheckHallo,
    RecheckMaid
  };
  // Why a step failed. OutOfStep: the meter sent more replies than it was sent commands, so
  // what was judged since the line was last quiet is in doubt.
  enum class TWhy { Refused, Unanswered, DeviceGone, OutOfStep };

 private:
  void CreateControls();
  void WireKeys();
  void CreateTimers();
  void PressDefaultButton();

  // The state machine (see the tables in SearchForMeter.cpp).
  void EnterState(TState state);
  // Sends step id's command under its guard, in the one order: ClearReply, install the handler,
  // Send, arm the guard.
  void SendStep(TStepId id);
  // True while a step's command is out and its reply awaited by handler.
  bool Awaits(Handler handler) const;
  // The reply has come, or waiting for it has ended: the guard is disarmed.
  void Disarm();
  // Puts handler, bound to this window, into the channel's OnReply; Uninstall empties it.
  void Install(Handler handler);
  // Every reply comes here first: one begun before its command could reach the meter is judged
  // by the state's row, any other goes to handler.
  void Received(Handler handler, TCommWin* sender, const TReply& reply);
  // Hands reply to handler to be judged, keeping its bytes for the box of a refusal.
  void Judge(Handler handler, TCommWin* sender, const TReply& reply);
  void Uninstall();
  // The one failure path of every step: traces and notes it once, asks the user (unless the step
  // has no box), reopens a gone device, then resends after a quiet line, or ends with the step's
  // abort.
  void StepFailed(TWhy why);
  void GuardExpired();
  void OnChannelGone(TCommWin* sender);
  // Installed while a step's time-out box is open, and after Retry until the line is quiet:
  // keeps the first reply that comes, which after Retry is judged at once.
  void OnLateAnswer(TCommWin* sender, const TReply& reply);
  // Installed while a refusal's box is open, and after Retry until the line is quiet: a reply
  // then answers nothing, so the replies are out of step.
  void OnReplyAfterRefusal(TCommWin* sender, const TReply& reply);
  // The kept late answer is judged as the step's answer.
  void JudgeLateAnswer();
  // While the found window waits for Start nothing is asked: a reply puts the identification
  // in doubt, and the meter is identified again after a quiet line.
  void OnUnaskedReply(TCommWin* sender, const TReply& reply);
  // Before success the line must stay quiet after the last reply; a reply meanwhile means the
  // replies were out of step.
  void AwaitQuietEnd();
  void OnQuietEndReply(TCommWin* sender, const TReply& reply);
  void QuietEndReached();
  // The replies were out of step: the download cannot be trusted. The user may have it sent
  // again from its first line, after the abort and a quiet line.
  void OutOfStepFailed(const std::string& failure);
  // Cancel in a box while the device is gone: once it is back, the meter on it is asked who it
  // is, and only the same meter is sent abort.
  void ProveBeforeAbort(const char* abort);
  // The last method-data line is in.
  void FinishDownload();
  // The exchange has ended well: the success box, then the end.
  void Succeed();

  // Shows a modal box; 0 when the window was closed (or destroyed) while it was open, and the
  // caller then touches nothing more.
  int Ask(const char* text, const char* caption, unsigned flags, const std::string& details = {});
  // What the box of the failed step shows behind "Show Details...": where the step stands and
  // what the meter said to it (a refusal) or how long it was silent.
  std::string StepFailureDetails(TWhy why) const;
  void ChooseModel();
  void StartDownload();
  // Disables ButtonStart without handing its focus on to ButtonCancel.
  void DisableStart();
  // Sends the command that abandons the exchange, but only to a meter shown to be the same since
  // its device was last opened: never to a device that went away meanwhile.
  void SendAbort(const char* command);
  bool Closed() const { return state_ == TState::Closed; }
  // Runs once per download, when it ends, whatever ended it: for the protocol trace, the lines
  // taken, the time, and how it ended.
  void TraceDownloadEnd(const std::string& result);
  // The reply refuses the ID the window wrote.
  static bool IdRefused(const TReply& reply);
  // Keeps what ended the search on this port, "<device>: <what>" (only <what> for a port without
  // a device), for the owner's report when the window closes.
  void NoteOutcome(const std::string& what);
  // The text step id sends.
  const char* CommandOf(TStepId id) const;
  // What the trace and the outcome call the step ("MAID", "line 3").
  std::string StepName(TStepId id) const;

  const TSearchTiming timing_;
  TChosenKinds ownChosenKinds_{};
  TChosenKinds* chosenKinds_;
  TProgressMemo* progress_ = nullptr;

  TState state_ = TState::Starting;
  DownloadRecording Recording;  // the download record of this window's download
  TStepId step_ = TStepId::Hallo;  // the step last sent
  Handler installed_ = nullptr;    // what OnReply calls
  bool awaiting_ = false;          // its reply is awaited under its guard
  bool inGrace_ = false;           // its guard has run out once and its grace runs now
  TStepId resume_ = TStepId::Line;  // what goes on once the meter proves to be the same
  const char* resumeAbort_ = nullptr;  // or, not null: the abort it is then sent, and the end
  std::string identification_;      // the reply to "MAID\r" that opened the window
  bool idWritten_ = false;          // the meter has taken the chosen model's ID
  bool lateAnswerKept_ = false;    // lateAnswer_ came under the step's time-out box
  TReply lateAnswer_;
  bool replyAfterRefusal_ = false;  // a reply came under a refusal's box
  // The model the last identification gave, and the one before it (0: none).
  MeterKind identifiedKind_ = 0;
  MeterKind earlierKind_ = 0;
  std::string judgedReply_;        // the reply last judged, as it came, for a refusal's box
  TPortOutcome outcome_;
  bool downloadTraced_ = true;  // no download under way whose end is still to be traced
  // The meter-ID command last formed, so that a Retry after a silent meter repeats it as it was.
  static constexpr std::size_t TypeCommandSize = 64;
  char TypeCommand[TypeCommandSize] = {};
};

// Formats a box text that quotes one command, "<prefix>\"<line>\"", into buffer of size bytes,
// the line without the CR and LF that end it. The line is taken as text, never as a format. A
// line too long for the buffer is cut and marked with "..." before the closing quote. Never
// writes beyond size; size must be at least the prefix plus 6.
void FormatLineBoxText(const char* prefix, const char* line, char* buffer, std::size_t size);
