#pragma once
// The search window: one per serial port and search. It runs the whole dialogue with the meter on
// its port, from the greeting and identification through the model choice and the method data
// download to writing the meter type, and reports to the main window when the meter is found and
// when the window closes.
//
// UI thread only, every member: construction, StartSearch, the buttons, the timers' expiries and
// the reply handlers that the channel calls from its message dispatch. The window is created
// hidden by the main window (its owner), shows itself only once a meter has been identified, and
// is hidden when it closes; it is not started again.
//
// Lifetime: a window with Qt::WA_DeleteOnClose (every window of the main window's search) is
// destroyed once it has closed, whichever way it closed (Close() or close()): after FormClose has
// reported its port done, it is handed to deleteLater, so it goes once control is back in an
// event loop, never from under the handler, timer expiry or reply delivery that closed it. A
// window closed while its own box or model dialog is open goes inside that box's loop, taking the
// box along (answered as by Esc): Ask and ChooseModel find it gone and touch nothing more, and a
// closed window touches nothing of its channel after the delivery it closed in. Every callback
// bound to the window (OnReply, OnDeviceGone, AfterQuietLine) lives in the channel, which goes
// when the window closes. A window without the attribute stays, closed and hidden, until its
// owner goes.
//
// Every step of the dialogue keeps one order: disarm the guard timer, read the reply if the step
// judges it, ClearReply, install the next reply handler, Send, arm the guard timer. Message boxes
// run nested event loops, so after each one the window checks whether it has been closed meanwhile.
// A Retry after a step's guard has run out resends only once the line has been quiet for a while
// (the channel's AfterQuietLine), so that the meter's late answer to the first send is thrown away
// instead of being judged as the answer to the resend; the guards of the meter-type stage first
// give a late meter a grace period before the user is asked at all.

#include <QWidget>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "devices/Devices.h"

class QCloseEvent;
class QPaintEvent;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class TCommWin;

namespace platform {
class UiTimer;
}

class TSearchForMeterForm : public QWidget {
  Q_OBJECT

 public:
  // Where the dialogue stands; which reply handler is installed and which timers are armed
  // follow from it.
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
    Closed
  };

  // A top-level window owned by owner (the main window); objectName "SearchForMeterForm", hidden.
  explicit TSearchForMeterForm(QWidget* owner);
  ~TSearchForMeterForm() override;

  // Opens the port (1..4) and greets the device. Returns once "Hallo\r" is out, or once the window
  // has closed again (port not opened, receiver not started), having reported the port done.
  void StartSearch(int port);

  // Fills the memo with the found meter and its port, sets ButtonStart's caption, shows the window.
  void ShowFoundMeter();
  // Fills the memo with the download's progress, at once. A line sent shows its progress within
  // 100 ms (ShowProgressSoon), and before anything else paints the memo.
  void ShowProgress();

  // Closes the window as the handlers do: FormClose, then hide; with Qt::WA_DeleteOnClose, then
  // deleteLater. A window that is already closed stays as it is and reports nothing again. A
  // close request from outside (the title-bar close box, close()) first ends what the window has
  // begun with the meter, as Cancel does there.
  void Close();

  TState State() const { return state_; }

  // Reply handlers, installed one at a time in the channel's OnReply.
  void OnHalloReply(TCommWin* sender);
  void OnMaidReply(TCommWin* sender);
  void OnClocReply(TCommWin* sender);
  void OnDownloadReply(TCommWin* sender);
  void OnTypeHalloReply(TCommWin* sender);
  void OnSetMaidReply(TCommWin* sender);
  void OnTypeClocReply(TCommWin* sender);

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
  // Single shot, 100 ms: brings the memo up to the line that is out (see ShowProgressSoon).
  QTimer* ProgressPaintTimer = nullptr;

  std::int32_t Port = 0;
  TCommWin* Channel = nullptr;  // owned; exists from StartSearch until the window closes
  std::int32_t ElapsedSeconds = 0;
  std::int32_t LineIndex = 0;
  bool ManualChoice = false;
  MeterKind Kind = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  using Handler = void (TSearchForMeterForm::*)(TCommWin*);

  void CreateControls();
  void WireKeys();
  void CreateTimers();
  void PressDefaultButton();
  // Puts handler, bound to this window, into the channel's OnReply.
  void Install(Handler handler);
  // Shows a modal box; 0 when the window was closed (or destroyed) while it was open, and the
  // caller then touches nothing more.
  int Ask(const char* text, const char* caption, unsigned flags);
  void ChooseModel();
  // Disables ButtonStart without handing its focus on to ButtonCancel.
  void DisableStart();
  void StartDownload();
  // ClearReply, (install OnDownloadReply,) send line LineIndex, show progress, arm its guard.
  void SendLine(bool installHandler);
  void FinishDownload();
  // One step of the identification: the next command, its handler, and the 2000 ms guard.
  void SendSearchStep(Handler handler, const char* command, TState step);
  // Enters one step of writing the meter type: its handler, its command, its guard interval.
  void SendTypeStep(TState step, int intervalMs);
  // Puts a refused or unanswered meter-type step to the user. True for Retry; otherwise the
  // exchange ends with "CLOC\r" and the window closes (or had closed while the box was open).
  bool RetryTypeStep();
  // The channel's device went away: the step awaiting a reply times out at once.
  void OnChannelGone(TCommWin* sender);
  // True when the channel's device is there: it never went away, or it opened again just now.
  bool DeviceBack();
  // Sends the command that abandons the exchange; to a device that went away only if it opens
  // again.
  void SendAbort(const char* command);
  bool Closed() const { return state_ == TState::Closed; }
  // For the protocol trace, once per download: the lines taken, the time, and how it ended.
  void TraceDownloadEnd(const std::string& result);
  // Keeps what ended the search on this port, "<device>: <what>" (only <what> for a port without
  // a device), for the main window's report when the window closes.
  void NoteOutcome(const std::string& what);
  // ShowProgress for a line just sent: at once the first time, otherwise when the refresh is due,
  // at the next paint of the memo, or before a box or the end of the download, whichever comes
  // first.
  void ShowProgressSoon();
  // Shows the progress that ShowProgressSoon left for later, if any.
  void ShowPendingProgress();
  // The same from inside a paint of the memo, before the memo paints itself.
  void ShowPendingProgressInPaint(const QPaintEvent& paint);
  // The progress lines for line lineIndex being out.
  void ShowProgressOf(std::int32_t lineIndex);
  // Puts text in place of the memo's last line, leaving the lines above it untouched.
  void ReplaceLastMemoLine(const QString& text);

  TState state_ = TState::Starting;
  std::string outcome_;
  std::chrono::steady_clock::time_point downloadStartedAt_{};
  bool downloadTraced_ = true;  // no download under way whose end is still to be traced
  // What closing the window sends to end the exchange it has begun with the meter:
  // "%!?PRF_ENDE\r" during the download, "CLOC\r" while the meter type is written; none before
  // "Start" and once the exchange has ended.
  const char* AbandonCommand = nullptr;
  void SetAbandonCommand(const char* command);
  // The memo holds the progress lines of ShowProgress, the last of them shownProgress_.
  static constexpr int ProgressLineCount = 5;
  bool progressShown_ = false;
  QString shownProgress_;
  bool progressPending_ = false;  // ShowProgressSoon left pendingLine_ for later
  std::int32_t pendingLine_ = 0;
  // The meter-ID command last sent, so that a Retry after a silent meter repeats it as it was.
  static constexpr std::size_t TypeCommandSize = 64;
  char TypeCommand[TypeCommandSize] = {};
  // The guard of the meter-type step under way, and whether it has expired once already and the
  // step is now in its grace period.
  int TypeStepIntervalMs = 0;
  bool TypeStepInGrace = false;
};

// The model last chosen by hand for a meter on each port (COM1 at index 0), for the whole run.
// No model in any entry at start.
extern MeterKind LastChosenKind[4];

// The last progress line: "<lineNumber> / <count>  (mm:ss)", minutes with at least two digits and
// no upper bound.
std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds);

// Formats a box text that quotes one method-data line, "<prefix>\"<line>\"", into buffer of size
// bytes. The line is taken as text, never as a format. A line too long for the buffer is cut and
// marked with "..." before the closing quote. Never writes beyond size; size must be at least
// the prefix plus 6.
void FormatLineBoxText(const char* prefix, const char* line, char* buffer, std::size_t size);
