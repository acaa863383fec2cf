#include "engine/Dialogue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "texts/MeterCommands.h"
#include "texts/StepDetails.h"

namespace engine {

namespace {

// The boxes that quote a command format their text into buffers of this size.
constexpr std::size_t LineBoxTextSize = 128;

// ---- The state table ------------------------------------------------------------------------
//
// One row per state. Cancel, the close box and the end of the program send the same abort in
// every state: what was begun with the meter is ended as the user's Cancel ends it there.

enum class StartDoes { Nothing, ChooseOrDownload };
enum class StartButtonIs { Unchanged, Enabled, Disabled };
enum class GoneMeans {
  Nothing,       // no reply is awaited; the next Send tells of it again
  WaitOutGuard,  // the identification's guard runs out and the search ends unseen
  FailStep,      // the step awaiting a reply fails at once, with its box
};

struct StateRow {
  State state;
  Guard guard;  // the guard of the steps sent in this state
  StartDoes start;
  StartButtonIs startButton;
  const char* abort;  // sent by Cancel, the close box and the end of the program; nullptr: none
  GoneMeans gone;
};

constexpr StateRow StateTable[] = {
    {State::Starting, Guard::None, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::Nothing},
    {State::WaitHallo, Guard::Search, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::WaitOutGuard},
    {State::WaitMaid, Guard::Search, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::WaitOutGuard},
    {State::WaitCloc, Guard::Search, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::WaitOutGuard},
    {State::Found, Guard::None, StartDoes::ChooseOrDownload, StartButtonIs::Enabled, nullptr,
     GoneMeans::Nothing},
    {State::Downloading, Guard::Transmit, StartDoes::Nothing, StartButtonIs::Disabled,
     CommandPrfEnde, GoneMeans::FailStep},
    {State::WaitTypeHallo, Guard::SetMaid, StartDoes::Nothing, StartButtonIs::Disabled,
     CommandPrfEnde, GoneMeans::FailStep},
    {State::WaitSetMaid, Guard::SetMaid, StartDoes::Nothing, StartButtonIs::Disabled,
     CommandPrfEnde, GoneMeans::FailStep},
    {State::WaitTypeCloc, Guard::SetMaid, StartDoes::Nothing, StartButtonIs::Disabled,
     CommandPrfEnde, GoneMeans::FailStep},
    // The download or the meter-type stage waits for the meter to prove that it is the same.
    // Nothing goes to a meter that has not yet shown that it is the one.
    {State::WaitSameMeter, Guard::Search, StartDoes::Nothing, StartButtonIs::Disabled, nullptr,
     GoneMeans::FailStep},
    // The last reply is in; a reply now shows the replies out of step. Until the success box the
    // download is not over for the meter either.
    {State::WaitQuietEnd, Guard::None, StartDoes::Nothing, StartButtonIs::Disabled, CommandPrfEnde,
     GoneMeans::Nothing},
    {State::Done, Guard::None, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::Nothing},
    {State::Closed, Guard::None, StartDoes::Nothing, StartButtonIs::Unchanged, nullptr,
     GoneMeans::Nothing},
};

// Replies out of step leave no line's judgement to trust; only the whole file again does.
constexpr const char* OutOfStepText =
    "The meter on COM%d sent more replies than it was sent lines, so the download cannot be "
    "trusted\n\nPress Retry to send the method data again from the first line";
constexpr const char* OutOfStepWords = "the meter sent more replies than it was sent lines";

const StateRow& RowOf(State state) {
  return StateTable[static_cast<std::size_t>(state)];
}

// ---- The step table -------------------------------------------------------------------------

// How a box's text is made from the table's `text`.
enum class Fill {
  AsIs,           // the text alone
  QuoteCommand,   // the text followed by the step's command in quotes
  Port,           // a format of the port number (%d)
  PortAndDevice,  // a format of the port number (%d) and the device's name (%s)
};

struct Box {
  const char* text;  // nullptr: no box
  Fill fill;
  bool errorIcon;
};

constexpr Box NoBox{nullptr, Fill::AsIs, false};
constexpr Box LineRefused{"error downloading data: ", Fill::QuoteCommand, false};
constexpr Box LineTimeout{"Timeout downloading data: ", Fill::QuoteCommand, false};
constexpr Box TypeRefused{"error writing photo meter type", Fill::AsIs, false};
constexpr Box TypeTimeout{"Timeout writing photo meter type: ", Fill::QuoteCommand, false};
constexpr Box ClocTimeout{"Photo meter type written, timeout closing: ", Fill::QuoteCommand, false};
// A pulled cable is no time-out: the box says what happened and what to do.
constexpr Box GoneBox{
    "The meter on COM%d is no longer connected (%s went away)\n\nPlug it back in and press Retry",
    Fill::PortAndDevice, true};
// After a device was opened again, the meter on it must be the one that opened the window.
constexpr Box OtherMeter{"Another meter is on COM%d: plug in the meter being updated", Fill::Port,
                         false};
constexpr Box NoMeter{"No meter answers on COM%d: plug in the meter being updated", Fill::Port,
                      false};

}  // namespace

struct StepRow {
  StepId id;
  State state;  // while its reply is awaited; the state's row names its guard
  int Timing::*guardMs;
  int Timing::*graceMs;  // past the guard, the judgement still in place; nullptr: none
  Box refused;           // the reply was judged and refused
  Box unanswered;        // no reply in time; no box: end unseen
  Box gone;              // the device went away; a step with an unanswered box has one
  StepId afterRefusal;   // what Retry sends after a refusal; otherwise the same step again
  const char* abort;     // what Cancel in its box sends
  // A reply that comes while its time-out box is open is kept, and Retry judges it as the step's
  // answer instead of sending the command again (unless the device was opened again meanwhile).
  bool keepsLateAnswer;
};

namespace {

constexpr StepRow StepTable[] = {
    {StepId::Hallo, State::WaitHallo, &Timing::SearchMs, nullptr, NoBox, NoBox, NoBox,
     StepId::Hallo, nullptr, false},
    {StepId::Maid, State::WaitMaid, &Timing::SearchMs, nullptr, NoBox, NoBox, NoBox, StepId::Maid,
     nullptr, false},
    {StepId::Cloc, State::WaitCloc, &Timing::SearchMs, nullptr, NoBox, NoBox, NoBox, StepId::Cloc,
     nullptr, false},
    {StepId::Line, State::Downloading, &Timing::LineMs, nullptr, LineRefused, LineTimeout, GoneBox,
     StepId::Line, CommandPrfEnde, true},
    {StepId::TypeHallo, State::WaitTypeHallo, &Timing::TypeStepMs, &Timing::TypeGraceMs, NoBox,
     TypeTimeout, GoneBox, StepId::TypeHallo, CommandCloc, true},
    {StepId::SetMaid, State::WaitSetMaid, &Timing::TypeIdMs, &Timing::TypeGraceMs, TypeRefused,
     TypeTimeout, GoneBox, StepId::MaidId, CommandCloc, true},
    {StepId::MaidId, State::WaitSetMaid, &Timing::TypeIdMs, &Timing::TypeGraceMs, TypeRefused,
     TypeTimeout, GoneBox, StepId::MaidId, CommandCloc, true},
    // The ID has been taken: the box must not say that writing it failed.
    {StepId::TypeCloc, State::WaitTypeCloc, &Timing::TypeStepMs, &Timing::TypeGraceMs, NoBox,
     ClocTimeout, GoneBox, StepId::TypeCloc, CommandCloc, true},
    // Sent first after a device was opened again; a Cancel in their boxes sends nothing, for the
    // meter there is not known to be the one whose download it would abandon.
    {StepId::RecheckHallo, State::WaitSameMeter, &Timing::SearchMs, nullptr, NoBox, NoMeter,
     GoneBox, StepId::RecheckHallo, nullptr, false},
    {StepId::RecheckMaid, State::WaitSameMeter, &Timing::SearchMs, nullptr, OtherMeter, NoMeter,
     GoneBox, StepId::RecheckHallo, nullptr, false},
};

const StepRow& StepOf(StepId id) {
  return StepTable[static_cast<std::size_t>(id)];
}

constexpr bool TablesInOrder() {
  for (std::size_t i = 0; i < std::size(StateTable); ++i)
    if (static_cast<std::size_t>(StateTable[i].state) != i) return false;
  for (std::size_t i = 0; i < std::size(StepTable); ++i) {
    if (static_cast<std::size_t>(StepTable[i].id) != i) return false;
    // A step that asks the user about silence asks about a pulled cable too.
    if ((StepTable[i].unanswered.text == nullptr) != (StepTable[i].gone.text == nullptr))
      return false;
  }
  return std::size(StateTable) == StateCount;
}
static_assert(TablesInOrder(),
              "each table is indexed by its enum; each asking step has a gone box");

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

// "2 s" for whole seconds, "250 ms" otherwise.
std::string Duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

const Box& BoxOf(const StepRow& step, Why why) {
  switch (why) {
    case Why::Refused:
      return step.refused;
    case Why::Unanswered:
      return step.unanswered;
    case Why::DeviceGone:
      return step.gone;
  }
  return step.unanswered;
}

// The text of box: the step's command `quoted` in quotes, the port, or the port and its device
// named.
std::string BoxText(const Box& box, const std::string& quoted, std::int32_t port,
                    const std::string& device) {
  switch (box.fill) {
    case Fill::AsIs:
      return box.text;
    case Fill::QuoteCommand: {
      char text[LineBoxTextSize];
      FormatLineBoxText(box.text, quoted.c_str(), text, sizeof text);
      return text;
    }
    case Fill::Port: {
      char text[LineBoxTextSize];
      std::snprintf(text, sizeof text, box.text, static_cast<int>(port));
      return text;
    }
    case Fill::PortAndDevice: {
      // The device's name is an argument, never part of the format, and may be a long path.
      const int number = static_cast<int>(port);
      const int size = std::snprintf(nullptr, 0, box.text, number, device.c_str());
      std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
      std::snprintf(text.data(), text.size() + 1, box.text, number, device.c_str());
      return text;
    }
  }
  return box.text;
}

std::string WithoutCr(const std::string& command) {
  std::string text = command;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

// The reply as the judgements read it: a NUL byte ends it there.
std::string AsText(const std::string& reply) {
  return reply.substr(0, reply.find('\0'));
}

Action Plain(Action::Kind kind) {
  Action action;
  action.kind = kind;
  return action;
}

// The whole reply: a NUL byte in it must not hide a refusal behind it.
bool IdRefused(const std::string& reply) {
  return reply.find("INVALID") != std::string::npos;
}

}  // namespace

void FormatLineBoxText(const char* prefix, const char* line, char* buffer, std::size_t size) {
  // The CR (LF) that ends the line on the wire would show as a line break before the closing
  // quote: the box quotes the command alone.
  std::size_t length = std::strlen(line);
  while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) --length;
  const int shown = static_cast<int>(length);
  const int needed = std::snprintf(buffer, size, "%s\"%.*s\"", prefix, shown, line);
  if (needed >= 0 && static_cast<std::size_t>(needed) < size) return;
  // Too long: keep as much of the line as leaves room for the mark, the closing quote and the NUL.
  constexpr std::size_t Tail = sizeof "...\"";
  const std::size_t fixed = std::strlen(prefix) + 1 + Tail;
  const int room = size > fixed ? static_cast<int>(size - fixed) : 0;
  std::snprintf(buffer, size, "%s\"%.*s...\"", prefix, room, line);
}

Dialogue::Dialogue(std::int32_t port, const Timing& timing) : timing_(timing) {
  facts_.port = port;
}

DownloadFacts Dialogue::Download() const {
  DownloadFacts facts;
  facts.port = facts_.port;
  facts.identification = facts_.identification;
  facts.kind = facts_.kind;
  facts.manualChoice = facts_.manualChoice;
  facts.lineIndex = facts_.lineIndex;
  facts.idWritten = facts_.idWritten;
  facts.downloading = state_ == State::Downloading;
  return facts;
}

Dialogue::Handler Dialogue::JudgeOf(StepId id) {
  switch (id) {
    case StepId::Hallo:
      return &Dialogue::JudgeHallo;
    case StepId::Maid:
      return &Dialogue::JudgeMaid;
    case StepId::Cloc:
      return &Dialogue::JudgeCloc;
    case StepId::Line:
      return &Dialogue::JudgeLine;
    case StepId::TypeHallo:
      return &Dialogue::JudgeTypeHallo;
    case StepId::SetMaid:
    case StepId::MaidId:
      return &Dialogue::JudgeSetMaid;
    case StepId::TypeCloc:
      return &Dialogue::JudgeTypeCloc;
    case StepId::RecheckHallo:
      return &Dialogue::JudgeRecheckHallo;
    case StepId::RecheckMaid:
      return &Dialogue::JudgeRecheckMaid;
  }
  return &Dialogue::JudgeHallo;
}

const char* Dialogue::CurrentAbort() const {
  return RowOf(state_).abort;
}

Actions Dialogue::Handle(const Event& event) {
  out_.clear();
  now_ = event.nowMs;
  using K = Event::Kind;
  if (state_ == State::Closed && event.kind != K::Reopened) return {};
  switch (event.kind) {
    case K::Opened:
    case K::OpenFailed:
      OnOpened(event);
      break;
    case K::Reply:
      OnReply(event);
      break;
    case K::GuardExpired:
      OnGuardExpired();
      break;
    case K::QuietLine:
      OnQuietLine();
      break;
    case K::DeviceGone:
      OnDeviceGone();
      break;
    case K::Reopened:
      OnReopened(event.ok);
      break;
    case K::BoxAnswered:
      OnBoxAnswered(event.answer);
      break;
    case K::ModelChosen:
      OnModelChosen(event.kind2);
      break;
    case K::Start:
      OnStart();
      break;
    case K::Cancel:
      EndBy("cancelled");
      break;
    case K::CloseBox:
      EndBy("window closed");
      break;
    case K::ProgramEnd:
      EndBy("program ended");
      break;
    case K::ClockTick:
      OnClockTick();
      break;
    case K::EndAsked:
      EndAsked(event.abort);
      break;
    case K::Count:
      break;
  }
  Actions actions;
  actions.swap(out_);
  return actions;
}

void Dialogue::Trace(const std::string& text) {
  Action action;
  action.kind = Action::Kind::Trace;
  action.text = text;
  Emit(std::move(action));
}

// ---- The state machine ----------------------------------------------------------------------

void Dialogue::EnterState(State state) {
  state_ = state;
  const StateRow& row = RowOf(state);
  // Also what a crash or the display lost sends, when none of the dialogue's own code runs.
  Action prepare;
  prepare.kind = Action::Kind::PrepareAbort;
  prepare.bytes = row.abort ? row.abort : "";
  prepare.abort = row.abort;
  Emit(std::move(prepare));
  if (row.startButton == StartButtonIs::Unchanged) return;
  Action button;
  button.kind = Action::Kind::StartButton;
  button.on = row.startButton == StartButtonIs::Enabled;
  Emit(std::move(button));
}

std::string Dialogue::CommandOf(StepId id) const {
  switch (id) {
    case StepId::Hallo:
    case StepId::TypeHallo:
    case StepId::RecheckHallo:
      return CommandHallo;
    case StepId::Maid:
    case StepId::RecheckMaid:
      return CommandMaid;
    case StepId::Cloc:
    case StepId::TypeCloc:
      return CommandCloc;
    case StepId::Line:
      return ::CommandLine(facts_.kind, facts_.lineIndex);
    case StepId::SetMaid:
    case StepId::MaidId:
      return typeCommand_;
  }
  return CommandCloc;
}

std::string Dialogue::StepName(StepId id) const {
  if (id == StepId::Line) return "line " + std::to_string(facts_.lineIndex + 1);
  return WithoutCr(CommandOf(id));
}

void Dialogue::Listen(bool on) {
  if (listening_ == on) return;
  listening_ = on;
  Action action;
  action.kind = Action::Kind::Listen;
  action.on = on;
  Emit(std::move(action));
}

void Dialogue::SendStep(StepId id) {
  const StepRow& step = StepOf(id);
  step_ = id;
  facts_.lateAnswerKept = false;  // what came for an earlier step answers nothing now
  lateMode_ = false;
  lateWait_ = false;
  EnterState(step.state);
  char command[CommandBufferSize];
  if (id == StepId::SetMaid && FormSetMaidCommand(MeterIdOf(facts_.kind), command, sizeof command))
    typeCommand_ = command;
  if (id == StepId::MaidId && FormMaidIdCommand(MeterIdOf(facts_.kind), command, sizeof command))
    typeCommand_ = command;
  Emit(Plain(Action::Kind::ClearReply));
  Listen(true);
  Action send;
  send.kind = Action::Kind::Send;
  send.bytes = CommandOf(id);
  Emit(std::move(send));
  // One command, one reply: this one is owed.
  expect_ = 1;
  if (id == StepId::Line) {
    Action line;
    line.kind = Action::Kind::LineOut;
    line.index = facts_.lineIndex;
    line.count = CommandCount(facts_.kind);
    Emit(std::move(line));
  }
  // Armed last, so that its full interval is counted from after the send.
  Action arm;
  arm.kind = Action::Kind::ArmGuard;
  arm.guard = RowOf(step.state).guard;
  arm.ms = timing_.*step.guardMs;
  Emit(std::move(arm));
  pending_ = Pending::Reply;
}

void Dialogue::Disarm() {
  if (pending_ == Pending::Reply || pending_ == Pending::Grace) {
    Action action;
    action.kind = Action::Kind::DisarmGuard;
    action.guard = RowOf(state_).guard;
    Emit(std::move(action));
    pending_ = Pending::Nothing;
  }
}

bool Dialogue::Watched() const {
  // From the first method-data line to the success box, every reply is counted against the
  // commands sent: the download and the meter-type stage.
  switch (state_) {
    case State::Downloading:
    case State::WaitTypeHallo:
    case State::WaitSetMaid:
    case State::WaitTypeCloc:
    case State::WaitQuietEnd:
      return true;
    default:
      return false;
  }
}

void Dialogue::OnReply(const Event& event) {
  if (!listening_) return;
  const std::string& reply = event.bytes;
  const bool lateUnderBox = pending_ == Pending::Box && box_ == BoxKind::Step && lateMode_ &&
                            expect_ > 0;
  if (event.behind > 0 && Watched() && !lateUnderBox) {
    // Two replies or more where one was owed; which one answers is not known.
    Evidence("more replies came than commands went out");
    return;
  }
  if (event.cut && Watched()) {
    // Begun before the command went out, after the reply before it was taken: one too many.
    Evidence("a reply was on its way when the command went out");
    return;
  }
  if (event.early) {
    // Begun before the command could have reached the meter: the answer to something else. In
    // the identification it is only dropped; the answer is still awaited under the same guard.
    if (Watched()) Evidence("a reply began before its command could reach the meter");
    return;
  }
  if (pending_ == Pending::Reply || pending_ == Pending::Grace) {
    Disarm();
    expect_ = 0;
    judgedReply_ = reply;
    (this->*JudgeOf(step_))(reply);
    return;
  }
  if (lateUnderBox) {
    // Under a step's time-out box: the first reply is the one that answers the step.
    lateAnswer_ = reply;
    facts_.lateAnswerKept = true;
    expect_ = 0;
    Trace("a reply to " + StepName(step_) + " came late, under its box: kept");
    // Replies framed behind it answer no command: one was owed. The box's Retry then meets the
    // doubt; what is kept is never judged as the step's answer.
    if (event.behind > 0 && Watched()) Evidence("more replies came than commands went out");
    return;
  }
  if (pending_ == Pending::QuietLine && lateWait_ && expect_ > 0) {
    // The first send's late answer, come while the resend waits for a quiet line: it is judged
    // as that step's answer, and the step does not go out again.
    Emit(Plain(Action::Kind::CancelQuietLine));
    pending_ = Pending::Nothing;
    lateWait_ = false;
    expect_ = 0;
    Trace("a reply to " + StepName(step_) + " came late, before its resend: taken as its answer");
    judgedReply_ = reply;
    (this->*JudgeOf(step_))(reply);
    return;
  }
  // Nothing is owed (also behind the late answer kept under a time-out box): more replies than
  // commands.
  if (Watched()) Evidence("a reply came with no command outstanding");
  if (state_ == State::Found && pending_ == Pending::Nothing) IdentifyAgain();
  // Under the model dialog: once the user has chosen.
  if (state_ == State::Found && pending_ == Pending::ModelDialog) foundDoubt_ = true;
}

void Dialogue::Evidence(const std::string& what) {
  Trace(what + ": the replies are out of step with the lines");
  doubt_ = true;
  // Under a box the user's answer comes first; its Retry then meets the doubt.
  if (pending_ == Pending::Box) return;
  if (pending_ == Pending::QuietLine) Emit(Plain(Action::Kind::CancelQuietLine));
  Disarm();
  OutOfStep();
}

void Dialogue::OutOfStep() {
  // The download's record says that its lines cannot be trusted, whatever the user does next.
  const std::string name = state_ == State::WaitQuietEnd && step_ == StepId::Line
                               ? "line " + std::to_string(facts_.lineIndex)
                               : StepName(step_);
  const std::string failure = "replies out of step at " + name +
                              ": the meter sent more replies than it was sent commands";
  Trace(failure);
  if (!downloadTraced_) {
    DownloadEnded(failure + ": not to be trusted");
  } else {
    Action record;
    record.kind = Action::Kind::RecordOutOfStep;
    record.text = failure;
    Emit(std::move(record));
  }
  Listen(false);
  pending_ = Pending::Box;
  box_ = BoxKind::OutOfStep;
  Action ask;
  ask.kind = Action::Kind::Ask;
  char text[LineBoxTextSize * 2];
  std::snprintf(text, sizeof text, OutOfStepText, static_cast<int>(facts_.port));
  ask.text = text;
  ask.caption = "Error";
  ask.buttons = BoxButtons::RetryCancel;
  ask.errorIcon = true;
  Emit(std::move(ask));
}

void Dialogue::OnGuardExpired() {
  if (pending_ != Pending::Reply && pending_ != Pending::Grace) return;
  const StepRow& step = StepOf(step_);
  // A device that has gone away cannot answer late: no grace then.
  if (step.graceMs != nullptr && pending_ == Pending::Reply && !facts_.deviceGone) {
    pending_ = Pending::Grace;
    Action arm;
    arm.kind = Action::Kind::ArmGuard;
    arm.guard = RowOf(state_).guard;
    arm.ms = timing_.*step.graceMs;
    Emit(std::move(arm));
    return;
  }
  StepFailed(Why::Unanswered);
}

void Dialogue::OnDeviceGone() {
  facts_.deviceGone = true;
  // The clean start's abort may have gone nowhere: it goes again once the meter is back.
  if (pending_ == Pending::QuietLine && quietFor_ == QuietFor::StartAgain) {
    restartPending_ = true;
    told_ = false;
  }
  const bool awaiting = pending_ == Pending::Reply || pending_ == Pending::Grace;
  if (RowOf(state_).gone == GoneMeans::FailStep && awaiting) StepFailed(Why::DeviceGone);
}

void Dialogue::StepFailed(Why why) {
  Disarm();
  Listen(false);
  const StepRow& step = StepOf(step_);
  const std::string name = StepName(step_);
  const int guardMs = timing_.*step.guardMs;
  failure_ = why == Why::Refused      ? name + " refused"
             : why == Why::DeviceGone ? "no reply to " + name + ": the device has gone away"
                                      : "no reply to " + name + " within " +
                                            std::to_string(guardMs) + " ms";
  Trace(failure_);
  if (proofFor_ != nullptr) {
    // The meter plugged back in does not prove to be the one: it is told nothing.
    Untold("it did not prove to be the same meter");
    Finish();
    return;
  }
  if (BoxOf(step, why).text == nullptr) {
    // The identification: a device that does not answer is no meter to show.
    // A device pulled meanwhile is what the user needs to hear of, not the silence it left.
    Outcome(facts_.deviceGone ? std::string("device went away")
                              : "no reply to \"" + name + "\" within " + Duration(guardMs));
    Emit(Plain(Action::Kind::StopReceiver));
    EndWith(nullptr);
    return;
  }
  // Under its time-out box a step still takes the answer of a meter that is merely late; under a
  // refusal's box nothing is owed, and a reply there is one too many.
  facts_.lateAnswerKept = false;
  lateMode_ = why == Why::Unanswered && step.keepsLateAnswer;
  if (why != Why::Unanswered) expect_ = 0;
  if (lateMode_ || Watched()) Listen(true);
  why_ = why;
  reopened_ = false;
  AskStepBox();
}

void Dialogue::AskStepBox() {
  const StepRow& step = StepOf(step_);
  const Box& box = BoxOf(step, why_);
  Action ask;
  ask.kind = Action::Kind::Ask;
  ask.text = BoxText(box, CommandOf(step_), facts_.port, facts_.device);
  ask.caption = "Error";
  ask.buttons = BoxButtons::RetryCancel;
  ask.errorIcon = box.errorIcon;
  ask.details = StepFailureDetails();
  box_ = BoxKind::Step;
  pending_ = Pending::Box;
  Emit(std::move(ask));
}

std::string Dialogue::StepFailureDetails() const {
  // A pulled cable's box says all there is.
  if (why_ == Why::DeviceGone) return {};
  const StepRow& step = StepOf(step_);
  TStepFacts facts;
  facts.port = facts_.port;
  facts.device = facts_.device;
  facts.command = CommandOf(step_);
  if (step_ == StepId::Line) {
    const DataFile* file = DataFileOf(facts_.kind);
    facts.lineNumber = facts_.lineIndex + 1;
    facts.lineCount = CommandCount(facts_.kind);
    facts.file = file ? file->Path : "";
    facts.version = DataVersion(facts_.kind);
  }
  facts.refused = why_ == Why::Refused;
  facts.reply = judgedReply_;
  // A guard with a grace has waited out both before the meter counts as silent.
  facts.silentMs = timing_.*step.guardMs + (step.graceMs ? timing_.*step.graceMs : 0);
  return StepDetails(facts);
}

void Dialogue::OnBoxAnswered(Answer answer) {
  if (pending_ != Pending::Box) return;
  pending_ = Pending::Nothing;
  if (box_ == BoxKind::Success) {
    EndWith(nullptr);
    return;
  }
  if (box_ == BoxKind::OutOfStep) {
    if (answer != Answer::Retry) {
      DownloadEnded(std::string(OutOfStepWords) + ", then cancelled");
      EndWith(CommandPrfEnde);
      return;
    }
    StartAgain();
    return;
  }
  if (answer != Answer::Retry) {
    DownloadEnded(failure_ + ", then cancelled");
    EndWith(StepOf(step_).abort, true);
    return;
  }
  if (doubt_ && Watched()) {
    OutOfStep();
    return;
  }
  RetryStep();
}

void Dialogue::StartAgain() {
  // Clean: the meter abandons what it has, and once the line is quiet the whole file goes out
  // again from its first line (and the meter type after it, for a model chosen by hand).
  DownloadEnded(std::string(OutOfStepWords) + ", sent again from the first line");
  if (facts_.deviceGone) {
    // The abort must reach the meter before the file does: the device first, and the meter on
    // it proven, then the clean start.
    restartPending_ = true;
    step_ = StepId::Line;
    why_ = Why::DeviceGone;
    reopened_ = false;
    AskStepBox();
    return;
  }
  restartPending_ = false;
  told_ = true;
  Action send;
  send.kind = Action::Kind::Send;
  send.bytes = CommandPrfEnde;
  Emit(std::move(send));
  expect_ = 0;
  doubt_ = false;
  quietFor_ = QuietFor::StartAgain;
  AwaitQuietLine(true);
}

void Dialogue::RetryStep() {
  // A device that went away is opened again first; while it is missing, the user is asked
  // again, and told that it is gone, whatever the first box said. What the old one sent answers
  // nothing.
  if (why_ == Why::Refused || !facts_.deviceGone) {
    GoOn();
    return;
  }
  facts_.lateAnswerKept = false;
  pending_ = Pending::Reopen;
  Emit(Plain(Action::Kind::Reopen));
}

void Dialogue::OnReopened(bool ok) {
  if (pending_ != Pending::Reopen) return;
  pending_ = Pending::Nothing;
  if (ok) {
    facts_.deviceGone = false;
    // Whatever is plugged in now has yet to show that it is the meter that opened the window.
    proven_ = false;
    expect_ = 0;
  }
  if (endAbort_ != nullptr) {
    const char* abort = endAbort_;
    endAbort_ = nullptr;
    if (!ok) {
      Untold("the device is not there");
      Finish();
      return;
    }
    // Cancel in a box, the device back: the meter there proves who it is first, and only the
    // meter that opened the window is told.
    proofFor_ = abort;
    SendStep(StepId::RecheckHallo);
    return;
  }
  if (!ok) {
    why_ = Why::DeviceGone;
    AskStepBox();
    return;
  }
  reopened_ = true;
  GoOn();
}

void Dialogue::GoOn() {
  lateMode_ = false;
  const StepRow& step = StepOf(step_);
  if (facts_.lateAnswerKept) {
    // The meter did answer, late: the answer is judged as if it had come in time.
    facts_.lateAnswerKept = false;
    Listen(false);
    judgedReply_ = lateAnswer_;
    (this->*JudgeOf(step_))(lateAnswer_);
    return;
  }
  // Whatever is plugged in now is asked who it is before anything else goes out; the step that
  // was interrupted goes on only for the meter that opened the window.
  if (reopened_ && step.state != State::WaitSameMeter) resume_ = step_;
  again_ = reopened_            ? StepId::RecheckHallo
           : why_ == Why::Refused ? step.afterRefusal
                                  : step_;
  // After a time-out the first send's answer may still come, in the wait; after a refusal or on
  // a device opened again nothing is owed.
  lateWait_ = !reopened_ && why_ == Why::Unanswered && expect_ > 0 && step.keepsLateAnswer;
  Listen(lateWait_ || (Watched() && !reopened_));
  quietFor_ = QuietFor::Resend;
  // Counted from the press of Retry as well: a line silent through a whole guard may still carry
  // the late answer a moment after it.
  AwaitQuietLine(true);
}

void Dialogue::AwaitQuietLine(bool fromNow) {
  // Before a resend: a reply still on its way (the meter's late answer, a prompt it sends unasked)
  // must not be taken for the answer to the resend. Before success: no reply may be left over.
  pending_ = Pending::QuietLine;
  Action wait;
  wait.kind = Action::Kind::AwaitQuietLine;
  wait.ms = timing_.QuietLineMs;
  wait.limit = timing_.QuietLineLimitMs;
  wait.on = fromNow;
  Emit(std::move(wait));
}

void Dialogue::OnQuietLine() {
  if (pending_ != Pending::QuietLine) return;
  pending_ = Pending::Nothing;
  lateWait_ = false;
  switch (quietFor_) {
    case QuietFor::Resend:
      SendStep(again_);
      return;
    case QuietFor::Success:
      Succeed();
      return;
    case QuietFor::StartAgain:
      BeginLines();
      return;
    case QuietFor::Identify:
      SendStep(StepId::Hallo);
      return;
  }
}

void Dialogue::Outcome(const std::string& what) {
  outcome_ = what;
}

void Dialogue::EndBy(const char* words) {
  // Cancel, the close box and the program's end: what the window had begun with the meter ends
  // as Cancel ends it there. None of them waits for a meter plugged back in to prove who it is.
  closingWords_ = words;
  EndWith(CurrentAbort());
}

void Dialogue::EndAsked(const char* abort) {
  closingWords_ = "cancelled";
  EndWith(abort);
}

void Dialogue::EndWith(const char* abort, bool mayProve) {
  if (state_ == State::Closed || endAbort_ != nullptr) return;
  if (pending_ == Pending::QuietLine) Emit(Plain(Action::Kind::CancelQuietLine));
  pending_ = Pending::Nothing;
  // The meter has been told already (the clean start's abort), and nothing has begun since.
  if (told_ && abort == CommandPrfEnde) abort = nullptr;
  if (abort != nullptr) {
    if (facts_.deviceGone && mayProve) {
      // On a device that went away the words would go nowhere: it is opened once more first.
      endAbort_ = abort;
      pending_ = Pending::Reopen;
      Emit(Plain(Action::Kind::Reopen));
      return;
    }
    if (facts_.deviceGone || !proven_) {
      Untold(facts_.deviceGone ? "the device has gone away"
                               : "the meter there has not shown that it is the same");
    } else {
      underWay_ = false;
      Action send;
      send.kind = Action::Kind::Send;
      send.bytes = abort;
      Emit(std::move(send));
    }
  } else if (underWay_ && !proven_) {
    // A download abandoned while the meter plugged back in is not shown to be the same.
    Untold("the meter there has not shown that it is the same");
  }
  Finish();
}

void Dialogue::Untold(const std::string& why) {
  facts_.abortUntold = true;
  Trace("the meter on COM" + std::to_string(facts_.port) +
        " could not be told that its exchange is abandoned: " + why);
}

void Dialogue::Finish() {
  // A closed window does nothing more: every timer stops, the download clock included.
  if (state_ == State::Downloading)
    DownloadEnded(std::string(closingWords_) + " at line " + std::to_string(facts_.lineIndex + 1));
  if (state_ == State::WaitQuietEnd)
    DownloadEnded(std::string(closingWords_) + " after the last line, before the success box");
  listening_ = false;
  EnterState(State::Closed);
  pending_ = Pending::Nothing;
  Action end;
  end.kind = Action::Kind::End;
  end.text = outcome_;
  Emit(std::move(end));
}

void Dialogue::OnStart() {
  if (RowOf(state_).start != StartDoes::ChooseOrDownload || pending_ != Pending::Nothing) return;
  // The caption that ShowFound set tells the user the same: "Select meter" for a meter
  // without a model.
  if (IsModel(facts_.kind)) {
    StartDownload();
    return;
  }
  pending_ = Pending::ModelDialog;
  Emit(Plain(Action::Kind::ChooseModel));
}

void Dialogue::OnModelChosen(MeterKind chosen) {
  if (pending_ != Pending::ModelDialog) return;
  pending_ = Pending::Nothing;
  if (chosen != MeterUnknown && chosen != 0) {
    facts_.kind = chosen;
    facts_.manualChoice = true;
    Action remember;
    remember.kind = Action::Kind::RememberKind;
    remember.kind2 = chosen;
    Emit(std::move(remember));
  }
  if (foundDoubt_) {
    foundDoubt_ = false;
    IdentifyAgain();
    return;
  }
  Action show;
  show.kind = Action::Kind::ShowFound;
  show.kind2 = facts_.kind;
  Emit(std::move(show));
}

// ---- Identification -------------------------------------------------------------------------

void Dialogue::OnOpened(const Event& event) {
  if (state_ != State::Starting) return;
  if (event.kind == Event::Kind::OpenFailed) {
    facts_.port = event.port;
    Outcome(event.text);
    EndWith(nullptr);
    return;
  }
  facts_.port = event.port;
  facts_.device = event.text;
  SendStep(StepId::Hallo);
}

void Dialogue::JudgeHallo(const std::string&) {
  SendStep(StepId::Maid);
}

void Dialogue::JudgeMaid(const std::string& reply) {
  const std::string identification = AsText(reply);
  const MeterKind kind = IdentifyMeter(identification.c_str());
  // Identified again as the same: a model chosen by hand for it stays chosen.
  const bool same = reidentifying_ && identification == facts_.identification;
  facts_.identification = identification;
  if (!same) {
    facts_.kind = kind;
    facts_.manualChoice = false;
  }
  Emit(Plain(Action::Kind::MeterFound));
  SendStep(StepId::Cloc);
}

void Dialogue::JudgeCloc(const std::string&) {
  // Listening goes on: nothing is owed now, and a reply while the window waits for Start puts
  // the identification in doubt.
  EnterState(State::Found);
  Action show;
  show.kind = Action::Kind::ShowFound;
  show.kind2 = facts_.kind;
  if (reidentifying_) {
    reidentifying_ = false;
    if (facts_.kind != kindBefore_) {
      char name[MeterNameSize];
      MeterNameOf(kindBefore_, name);
      show.text = std::string("(identified again: was ") + name + ")";
    }
  }
  Emit(std::move(show));
}

void Dialogue::IdentifyAgain() {
  // A reply with nothing asked: what the identification took may have answered something else.
  // Start waits while the meter is identified again, once the line is quiet.
  Trace("a reply came while nothing was asked: the meter is identified again");
  reidentifying_ = true;
  kindBefore_ = facts_.kind;
  // Whatever comes in the wait answers nothing; the quiet line throws it away.
  Listen(false);
  EnterState(State::WaitHallo);
  Action button;
  button.kind = Action::Kind::StartButton;
  button.on = false;
  Emit(std::move(button));
  quietFor_ = QuietFor::Identify;
  AwaitQuietLine(true);
}

// ---- Download -------------------------------------------------------------------------------

void Dialogue::StartDownload() {
  if (CommandCount(facts_.kind) <= 0) {
    // Nothing has been sent, so there is nothing to abandon.
    Action button;
    button.kind = Action::Kind::StartButton;
    button.on = false;
    Emit(std::move(button));
    EndWith(nullptr);
    return;
  }
  BeginLines();
}

void Dialogue::BeginLines() {
  underWay_ = true;
  told_ = false;
  facts_.lineIndex = 0;
  facts_.elapsedSeconds = 0;
  facts_.idWritten = false;
  doubt_ = false;
  downloadTraced_ = false;
  downloadBeganMs_ = now_;
  Action clock;
  clock.kind = Action::Kind::Clock;
  clock.on = true;
  Emit(std::move(clock));
  Action begin;
  begin.kind = Action::Kind::ProgressBegin;
  begin.kind2 = facts_.kind;
  Emit(std::move(begin));
  SendStep(StepId::Line);
}

void Dialogue::JudgeLine(const std::string& reply) {
  if (!ReplyAccepted(facts_.kind, facts_.lineIndex, AsText(reply).c_str())) {
    StepFailed(Why::Refused);
    return;
  }
  ++facts_.lineIndex;
  if (facts_.lineIndex == CommandCount(facts_.kind)) {
    FinishDownload();
    return;
  }
  SendStep(StepId::Line);
}

void Dialogue::FinishDownload() {
  Action clock;
  clock.kind = Action::Kind::Clock;
  clock.on = false;
  Emit(std::move(clock));
  // The download ends on the last line's progress and a full bar, also when it goes on to the
  // meter type.
  Emit(Plain(Action::Kind::AllTaken));
  if (facts_.manualChoice) {
    DownloadEnded("done");
    SendStep(StepId::TypeHallo);
    return;
  }
  QuietBeforeSuccess();
}

void Dialogue::QuietBeforeSuccess() {
  // One command, one reply: a reply left over after the last one shows that every judgement
  // since the last quiet line may have met the wrong command. Only a line that stays quiet lets
  // the success box come.
  EnterState(State::WaitQuietEnd);
  Listen(true);
  expect_ = 0;
  quietFor_ = QuietFor::Success;
  AwaitQuietLine(false);
}

void Dialogue::Succeed() {
  underWay_ = false;
  Listen(false);
  DownloadEnded("done");
  EnterState(State::Done);
  Action ask;
  ask.kind = Action::Kind::Ask;
  ask.text = "Data successfully downloaded";
  ask.caption = "Quendral";
  ask.buttons = BoxButtons::Ok;
  box_ = BoxKind::Success;
  pending_ = Pending::Box;
  Emit(std::move(ask));
}

void Dialogue::DownloadEnded(const std::string& result) {
  if (downloadTraced_) return;
  downloadTraced_ = true;
  Action ended;
  ended.kind = Action::Kind::DownloadEnded;
  ended.text = result;
  ended.index = facts_.lineIndex;
  ended.count = CommandCount(facts_.kind);
  ended.elapsed = static_cast<double>(now_ - downloadBeganMs_) / 1000.0;
  Emit(std::move(ended));
}

void Dialogue::OnClockTick() {
  if (state_ == State::Closed) return;
  ++facts_.elapsedSeconds;
  Action show;
  show.kind = Action::Kind::ShowProgress;
  show.index = facts_.lineIndex;
  show.count = CommandCount(facts_.kind);
  show.seconds = facts_.elapsedSeconds;
  Emit(std::move(show));
}

// ---- Writing the meter type -----------------------------------------------------------------

void Dialogue::JudgeTypeHallo(const std::string&) {
  SendStep(StepId::SetMaid);
}

void Dialogue::JudgeSetMaid(const std::string& reply) {
  if (IdRefused(reply)) {
    StepFailed(Why::Refused);
    return;
  }
  facts_.idWritten = true;
  SendStep(StepId::TypeCloc);
}

void Dialogue::JudgeTypeCloc(const std::string& reply) {
  // A refusal here is the meter's answer to the ID command, come behind another reply that was
  // taken for it: the ID was not written, and that step is what failed. (The ID commands share
  // their boxes, Retry and abort; MaidId names the command last sent, both forms being kept in
  // typeCommand_.)
  if (IdRefused(reply)) {
    facts_.idWritten = false;
    step_ = StepId::MaidId;
    EnterState(State::WaitSetMaid);
    StepFailed(Why::Refused);
    return;
  }
  QuietBeforeSuccess();
}

// ---- The same meter after a device was opened again -----------------------------------------

void Dialogue::JudgeRecheckHallo(const std::string&) {
  SendStep(StepId::RecheckMaid);
}

void Dialogue::JudgeRecheckMaid(const std::string& reply) {
  // The meter identifies itself as it did when the window opened; once this window has written
  // the chosen model's ID into it, as that model.
  const std::string text = AsText(reply);
  const bool same = facts_.identification == text ||
                    (facts_.idWritten && IdentifyMeter(text.c_str()) == facts_.kind);
  if (!same) {
    StepFailed(Why::Refused);
    return;
  }
  proven_ = true;
  if (restartPending_ && proofFor_ == nullptr) {
    Listen(false);
    StartAgain();
    return;
  }
  if (proofFor_ != nullptr) {
    const char* abort = proofFor_;
    proofFor_ = nullptr;
    Listen(false);
    underWay_ = false;
    Action send;
    send.kind = Action::Kind::Send;
    send.bytes = abort;
    Emit(std::move(send));
    Finish();
    return;
  }
  SendStep(resume_);
}

// ---- Names ----------------------------------------------------------------------------------

const char* Dialogue::NameOf(State state) {
  static constexpr const char* Names[] = {
      "Starting",      "WaitHallo",   "WaitMaid",     "WaitCloc",      "Found", "Downloading",
      "WaitTypeHallo", "WaitSetMaid", "WaitTypeCloc", "WaitSameMeter", "WaitQuietEnd", "Done",
      "Closed"};
  return Names[static_cast<std::size_t>(state)];
}

const char* Dialogue::NameOf(Pending pending) {
  static constexpr const char* Names[] = {"-",           "reply",  "grace",     "box",
                                          "model dialog", "reopen", "quiet line"};
  return Names[static_cast<std::size_t>(pending)];
}

const char* Dialogue::NameOf(Event::Kind kind) {
  static constexpr const char* Names[] = {
      "Opened",      "OpenFailed", "Reply",  "GuardExpired", "QuietLine",
      "DeviceGone",  "Reopened",   "BoxAnswered", "ModelChosen", "Start",
      "Cancel",      "CloseBox",   "ProgramEnd",  "ClockTick",   "EndAsked"};
  return Names[static_cast<std::size_t>(kind)];
}

}  // namespace engine
