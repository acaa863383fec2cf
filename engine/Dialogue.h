#pragma once
// The dialogue with one meter on one port, as plain C++: no toolkit, no thread, no clock, no port.
//
// Events go in (a reply framed, a guard run out, the line quiet, a box answered, a button, the
// program's end, the device gone or opened again), each with the time it happened; actions come
// out (send these bytes, arm this guard for N ms, ask this box, show this progress, end with this
// outcome). The search window carries the actions out against its channel, timers and boxes; the
// simulator (sim/) carries them out against a simulated meter in virtual time. Every rule of the
// dialogue lives here, in the state table, the step table and the handlers of this class.
//
// An action that is answered by an event (a box, the model dialog, opening the device again, the
// wait for a quiet line) is always the last of the actions one event returns; until its answer
// comes, the dialogue stands in the matching Pending value, and whatever else happens meanwhile
// (a reply under a box, a pulled cable, the program's end) is a row of its own.
//
// One thread: whoever owns the dialogue calls it, and never from inside an action it is carrying
// out, except for the answer to that action.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/Devices.h"

namespace engine {

// How long the dialogue waits, in milliseconds. The defaults are the product's; tests give short
// ones where the path, not its length, is under test.
struct Timing {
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

// The model last chosen by hand for a meter on each port (COM1 at index 0). No model (0) in any
// entry at start.
using ChosenKinds = std::array<MeterKind, 4>;

// Where the dialogue stands. WaitSameMeter: a device opened again is asked who it is before the
// interrupted stage goes on. WaitQuietEnd: every reply is in, and the line must stay quiet before
// success may be claimed. Done: the exchange has ended well and the success box is up.
enum class State {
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
  Done,
  Closed
};
constexpr std::size_t StateCount = static_cast<std::size_t>(State::Closed) + 1;

// What the dialogue waits for within its state: a reply under its guard, the guard's grace, the
// user's answer to a box or to the model dialog, the device opened again, a quiet line.
enum class Pending { Nothing, Reply, Grace, Box, ModelDialog, Reopen, QuietLine };
constexpr std::size_t PendingCount = static_cast<std::size_t>(Pending::QuietLine) + 1;

// The commands that await a reply. SetMaid and MaidId are the two forms of the meter-ID command.
// RecheckHallo and RecheckMaid ask a device opened again who it is.
enum class StepId {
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

// Why a step failed.
enum class Why { Refused, Unanswered, DeviceGone };

// The three guard timers; a state's row names the one its steps arm.
enum class Guard { None, Search, Transmit, SetMaid };

enum class BoxButtons { Ok, RetryCancel };
enum class Answer { Ok, Retry, Cancel };

struct Event {
  enum class Kind {
    Opened,       // the port opened and listens: device names the device
    OpenFailed,   // the port did not open (or its receiver did not start): text says why
    Reply,        // a reply framed and handed over: bytes, every byte it had
    GuardExpired,
    QuietLine,    // the line has been quiet as asked (or the limit has passed)
    DeviceGone,
    Reopened,     // the answer to Reopen: ok
    BoxAnswered,  // answer
    ModelChosen,  // kind: the model chosen, MeterUnknown for none
    Start,        // the Start button (or Enter on it)
    Cancel,       // the Cancel button (or Esc)
    CloseBox,     // the close box or the window system
    ProgramEnd,   // the program ends
    ClockTick,    // the download clock's second
    EndAsked,     // the owner ends the dialogue, sending abort (nullptr: nothing)
    Count
  };
  Kind kind = Kind::Reply;
  std::int64_t nowMs = 0;
  std::string bytes;  // Reply
  std::string text;   // Opened: the device; OpenFailed: the outcome
  bool ok = false;    // Reopened
  Answer answer = Answer::Cancel;
  MeterKind kind2 = 0;  // ModelChosen
  std::int32_t port = 0;        // Opened, OpenFailed
  const char* abort = nullptr;  // EndAsked
  bool early = false;  // Reply: it began before the command could have reached the meter
  std::uint64_t behind = 0;  // Reply: replies framed behind it before it was handed over
  bool cut = false;  // Reply: it was on its way when the command went out; only its end came
};
constexpr std::size_t EventCount = static_cast<std::size_t>(Event::Kind::Count);

struct Action {
  enum class Kind {
    ClearReply,      // forget what the channel holds; a reply framed before is stale
    Send,            // bytes
    Listen,          // on: replies are wanted (the channel's handler in place) or not
    ArmGuard,        // guard, ms
    DisarmGuard,     // guard
    AwaitQuietLine,  // ms (quiet), limit, on: counted from now as well; answered by QuietLine
    CancelQuietLine,
    PrepareAbort,    // bytes: what a crash or the lost display sends; empty: nothing
    StartButton,     // on: enabled, else disabled
    ShowFound,       // the found meter (kind), its port and what Start does; text: what changed
    Ask,             // text, caption, buttons, errorIcon; answered by BoxAnswered
    ChooseModel,     // answered by ModelChosen
    RememberKind,    // kind: the model chosen by hand for this port
    Reopen,          // open the device again; answered by Reopened
    StopReceiver,
    ProgressBegin,   // kind: the download of kind begins
    LineOut,         // index, count
    ShowProgress,    // index, count, seconds
    AllTaken,
    Clock,           // on: the download clock ticks every second
    MeterFound,
    Trace,           // text
    DownloadEnded,   // text: how; seconds
    RecordOutOfStep,  // text: the download's record, kept for its meter type, says so
    End,             // text: the outcome for the owner's report (may be empty)
    Count
  };
  Kind kind = Kind::Trace;
  std::string bytes;
  std::string text;
  std::string caption;
  std::string details;  // Ask: what stands behind "Show Details..." (empty: no details)
  Guard guard = Guard::None;
  int ms = 0;
  int limit = 0;
  bool on = false;
  BoxButtons buttons = BoxButtons::Ok;
  bool errorIcon = false;
  MeterKind kind2 = 0;
  std::int32_t index = 0;
  std::int32_t count = 0;
  std::int32_t seconds = 0;
  double elapsed = 0;
  const char* abort = nullptr;  // PrepareAbort: a text that lives as long as the program
};
using Actions = std::vector<Action>;

// Where a download stands, for the progress, the trace and the download record.
struct Facts {
  std::int32_t port = 0;
  std::string device;
  MeterKind kind = 0;
  bool manualChoice = false;
  std::int32_t lineIndex = 0;
  std::int32_t elapsedSeconds = 0;
  std::string identification;  // the reply to "MAID\r" that opened the window, up to a NUL
  bool idWritten = false;      // the meter has taken the chosen model's ID
  bool lateAnswerKept = false;  // a reply came under the step's time-out box, to be judged
  bool deviceGone = false;
  bool abortUntold = false;  // an abort was due and could not be sent (said in the trace)
};

// What the dialogue hands over for the download record (record/DownloadRecording.h), as a value:
// the carrier asks for it when its download's record is due (a state entered, the lines ended,
// the dialogue closing) and adds only what its port knows.
struct DownloadFacts {
  std::int32_t port = 0;
  std::string identification;  // the reply to "MAID\r" that opened the window, up to a NUL
  MeterKind kind = 0;
  bool manualChoice = false;
  std::int32_t lineIndex = 0;  // the lines taken
  bool idWritten = false;
  bool downloading = false;  // the dialogue is in its Downloading state
};

class Dialogue {
 public:
  explicit Dialogue(std::int32_t port, const Timing& timing = Timing());

  // Takes one event; returns what to do, in order.
  Actions Handle(const Event& event);

  State CurrentState() const { return state_; }
  Pending CurrentPending() const { return pending_; }
  const Facts& Known() const { return facts_; }
  // The download's facts now, for its record.
  DownloadFacts Download() const;
  // What Cancel, the close box and the end of the program send in the current state; nullptr
  // for nothing.
  const char* CurrentAbort() const;
  // More replies came than commands went out, under a box that has not been answered yet: its
  // Retry starts the download clean instead of going on.
  bool InDoubt() const { return doubt_; }

  // Names for traces and the simulator's tables.
  static const char* NameOf(State state);
  static const char* NameOf(Pending pending);
  static const char* NameOf(Event::Kind kind);

 private:
  using Handler = void (Dialogue::*)(const std::string& reply);

  void OnOpened(const Event& event);
  void OnReply(const Event& event);
  bool Watched() const;
  void Evidence(const std::string& what);
  void OutOfStep();
  void StartAgain();
  void BeginLines();
  void QuietBeforeSuccess();
  void Untold(const std::string& why);
  void IdentifyAgain();
  void OnGuardExpired();
  void OnDeviceGone();
  void OnQuietLine();
  void OnReopened(bool ok);
  void OnBoxAnswered(Answer answer);
  void OnModelChosen(MeterKind kind);
  void OnStart();
  void OnClockTick();
  void EndBy(const char* words);
  void EndAsked(const char* abort);

  void EnterState(State state);
  void SendStep(StepId id);
  void Disarm();
  void Listen(bool on);
  void StepFailed(Why why);
  void AskStepBox();
  // What the box of the failed step shows behind "Show Details...": where the step stands and
  // what the meter said to it (a refusal) or how long it was silent; nothing for a pulled cable.
  std::string StepFailureDetails() const;
  void RetryStep();
  void GoOn();
  void AwaitQuietLine(bool fromNow);
  void FinishDownload();
  void Succeed();
  void StartDownload();
  void EndWith(const char* abort, bool mayProve = false);
  void Finish();
  void DownloadEnded(const std::string& result);
  void Outcome(const std::string& what);

  void JudgeHallo(const std::string& reply);
  void JudgeMaid(const std::string& reply);
  void JudgeCloc(const std::string& reply);
  void JudgeLine(const std::string& reply);
  void JudgeTypeHallo(const std::string& reply);
  void JudgeSetMaid(const std::string& reply);
  void JudgeTypeCloc(const std::string& reply);
  void JudgeRecheckHallo(const std::string& reply);
  void JudgeRecheckMaid(const std::string& reply);

  std::string CommandOf(StepId id) const;
  std::string StepName(StepId id) const;
  void Emit(Action action) { out_.push_back(std::move(action)); }
  void Trace(const std::string& text);

  friend struct StepRow;
  static Handler JudgeOf(StepId id);

  Timing timing_;
  Facts facts_;
  Actions out_;
  std::int64_t now_ = 0;

  State state_ = State::Starting;
  Pending pending_ = Pending::Nothing;
  StepId step_ = StepId::Hallo;  // the step last sent
  bool listening_ = false;
  bool lateMode_ = false;        // under a time-out box: the first reply is kept
  std::string lateAnswer_;
  StepId resume_ = StepId::Line;  // what goes on once the meter proves to be the same
  Why why_ = Why::Unanswered;     // of the box open
  std::string failure_;           // the failure the box is about, for the trace and the record
  bool reopened_ = false;
  StepId again_ = StepId::Hallo;   // what the quiet line lets go out
  const char* endAbort_ = nullptr;  // sent once the device is back, then the end
  enum class BoxKind { Step, Success, OutOfStep };
  BoxKind box_ = BoxKind::Step;    // the box open
  enum class QuietFor { Resend, Success, StartAgain, Identify };
  QuietFor quietFor_ = QuietFor::Resend;  // what the quiet line lets happen
  bool lateWait_ = false;          // the quiet wait may still bring the step's late answer
  int expect_ = 0;                 // replies owed by the meter: one per command, none after it
  bool doubt_ = false;             // more replies came than commands: nothing judged is trusted
  bool underWay_ = false;
  bool told_ = false;              // the abort of the clean start went out; no line since
  bool restartPending_ = false;
  bool reidentifying_ = false;     // the meter is identified again after a reply in Found
  MeterKind kindBefore_ = 0;       // what it was shown as before
  bool foundDoubt_ = false;        // a reply came under the model dialog    // the clean start waits for the device and the proof          // a download has begun and not ended well
  bool proven_ = true;             // the meter on the device is the one that opened the window
  const char* proofFor_ = nullptr;  // the abort that waits for that proof
  std::string outcome_;
  bool downloadTraced_ = true;  // no download under way whose end is still to be traced
  std::int64_t downloadBeganMs_ = 0;
  std::string typeCommand_;  // the meter-ID command last formed
  std::string judgedReply_;  // the reply last judged, as it came, for a refusal's box
  const char* closingWords_ = "cancelled";
};

// Formats a box text that quotes one command, "<prefix>\"<line>\"", into buffer of size bytes,
// the line without the CR and LF that end it. The line is taken as text, never as a format. A
// line too long for the buffer is cut and marked with "..." before the closing quote. Never
// writes beyond size; size must be at least the prefix plus 6.
void FormatLineBoxText(const char* prefix, const char* line, char* buffer, std::size_t size);

}  // namespace engine

using engine::FormatLineBoxText;
