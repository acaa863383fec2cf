#include "dialogue/SearchForMeter.h"

#include <algorithm>
#include <QCloseEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "dialogue/MeterCommands.h"
#include "dialogue/ProgressMemo.h"
#include "dialogue/StepDetails.h"
#include "platform/Look.h"
#include "platform/MessageBox.h"
#include "platform/Placement.h"
#include "platform/PortAccess.h"
#include "platform/SerialPorts.h"
#include "platform/Trace.h"
#include "platform/UiTimer.h"
#include "select/SelectMeter.h"
#include "serial/CommWin.h"

namespace {

using Form = TSearchForMeterForm;
using TState = Form::TState;
using TStepId = Form::TStepId;
using TWhy = Form::TWhy;

constexpr int DownloadTickMs = 1000;
// The boxes that quote a command format their text into buffers of this size.
constexpr std::size_t LineBoxTextSize = 128;

constexpr const char* SelectMeterCaption = "Select meter";
constexpr const char* StartCaption = "Start";

// ---- The state table ------------------------------------------------------------------------
//
// One row per state. Cancel, the close box and the end of the program send the same abort in
// every state: what was begun with the meter is ended as the user's Cancel ends it there. An
// abort goes only to a meter shown to be the same since its device was last opened, so a state
// in which that is not yet known sends none.

enum class TStart { Nothing, ChooseOrDownload };  // what ButtonStart does
enum class TStartButton { Unchanged, Enabled, Disabled };
enum class TGone {
  Nothing,       // no reply is awaited; the next Send tells of it again
  WaitOutGuard,  // the identification's guard runs out and the search ends unseen
  FailStep,      // the step awaiting a reply fails at once, with its box
};
// What a reply out of turn means: one that began before its command could reach the meter (on a
// line with a wire), or one that replies came behind before it was taken.
enum class TOutOfTurn {
  Dropped,    // an early one answers something else, and the answer is still awaited under the
              // same guard; one with replies behind it is taken, and they are dropped
  OutOfStep,  // the meter sent more replies than commands: the download cannot be trusted
};

struct TStateRow {
  TState state;
  platform::UiTimer* Form::*guard;  // the guard of the steps sent in this state; nullptr: none
  TStart start;
  TStartButton startButton;
  const char* abort;  // sent by Cancel, the close box and the end of the program; nullptr: none
  TGone gone;
  TOutOfTurn outOfTurn;  // what a reply out of turn means
};

constexpr TStateRow StateTable[] = {
    // state              guard                        Start does               Start button
    //                    abort           a gone device      a reply out of turn
    {TState::Starting, nullptr, TStart::Nothing, TStartButton::Unchanged, nullptr, TGone::Nothing,
     TOutOfTurn::Dropped},
    {TState::WaitHallo, &Form::SearchTimeoutTimer, TStart::Nothing, TStartButton::Unchanged,
     nullptr, TGone::WaitOutGuard, TOutOfTurn::Dropped},
    {TState::WaitMaid, &Form::SearchTimeoutTimer, TStart::Nothing, TStartButton::Unchanged,
     nullptr, TGone::WaitOutGuard, TOutOfTurn::Dropped},
    {TState::WaitCloc, &Form::SearchTimeoutTimer, TStart::Nothing, TStartButton::Unchanged,
     nullptr, TGone::WaitOutGuard, TOutOfTurn::Dropped},
    {TState::Found, nullptr, TStart::ChooseOrDownload, TStartButton::Enabled, nullptr,
     TGone::Nothing, TOutOfTurn::Dropped},
    {TState::Downloading, &Form::TransmittTimeoutTimer, TStart::Nothing, TStartButton::Disabled,
     CommandPrfEnde, TGone::FailStep, TOutOfTurn::OutOfStep},
    {TState::WaitTypeHallo, &Form::SetMaidTimeoutTimer, TStart::Nothing, TStartButton::Disabled,
     CommandPrfEnde, TGone::FailStep, TOutOfTurn::OutOfStep},
    {TState::WaitSetMaid, &Form::SetMaidTimeoutTimer, TStart::Nothing, TStartButton::Disabled,
     CommandPrfEnde, TGone::FailStep, TOutOfTurn::OutOfStep},
    {TState::WaitTypeCloc, &Form::SetMaidTimeoutTimer, TStart::Nothing, TStartButton::Disabled,
     CommandPrfEnde, TGone::FailStep, TOutOfTurn::OutOfStep},
    // The meter on a device opened again is not yet known to be the one the exchange was with:
    // it is told nothing until it is.
    {TState::WaitSameMeter, &Form::SearchTimeoutTimer, TStart::Nothing, TStartButton::Disabled,
     nullptr, TGone::FailStep, TOutOfTurn::Dropped},
    // The last reply is in; what the meter took is the meter's until success is said.
    {TState::WaitQuietEnd, nullptr, TStart::Nothing, TStartButton::Disabled, CommandPrfEnde,
     TGone::Nothing, TOutOfTurn::OutOfStep},
    // The abort has gone out already.
    {TState::Restarting, nullptr, TStart::Nothing, TStartButton::Disabled, nullptr,
     TGone::Nothing, TOutOfTurn::Dropped},
    {TState::Done, nullptr, TStart::Nothing, TStartButton::Unchanged, nullptr, TGone::Nothing,
     TOutOfTurn::Dropped},
    {TState::Closed, nullptr, TStart::Nothing, TStartButton::Unchanged, nullptr, TGone::Nothing,
     TOutOfTurn::Dropped},
};

const TStateRow& RowOf(TState state) {
  return StateTable[static_cast<std::size_t>(state)];
}

// ---- The step table -------------------------------------------------------------------------

// How a box's text is made from the table's `text`.
enum class TFill {
  AsIs,           // the text alone
  QuoteCommand,   // the text followed by the step's command in quotes
  Port,           // a format of the port number (%d)
  PortAndDevice,  // a format of the port number (%d) and the device's name (%s)
};

struct TBox {
  const char* text;  // nullptr: no box
  TFill fill;
  unsigned icon;  // platform::MB_ICONERROR, or 0 for none
};

struct TStep {
  TStepId id;
  TState state;  // while its reply is awaited; the state's row names its guard timer
  Form::Handler onReply;
  int TSearchTiming::*guardMs;
  int TSearchTiming::*graceMs;  // past the guard, the handler still in place; nullptr: none
  TBox refused;                 // the reply was judged and refused
  TBox unanswered;              // no reply in time; no box: end unseen
  TBox gone;                    // the device went away; a step with an unanswered box has one
  TBox outOfStep;               // the meter sent more replies than commands; no box: end unseen
  TStepId afterRefusal;         // what Retry sends after a refusal; otherwise the same step again
  const char* abort;            // what Cancel in its box sends
  // A reply that comes while its time-out box is open is kept, and Retry judges it as the step's
  // answer instead of sending the command again (unless the device was opened again meanwhile).
  bool keepsLateAnswer;
};

constexpr TBox NoBox{nullptr, TFill::AsIs, 0};
constexpr TBox LineRefused{"error downloading data: ", TFill::QuoteCommand, 0};
constexpr TBox LineTimeout{"Timeout downloading data: ", TFill::QuoteCommand, 0};
constexpr TBox TypeRefused{"error writing photo meter type", TFill::AsIs, 0};
constexpr TBox TypeTimeout{"Timeout writing photo meter type: ", TFill::QuoteCommand, 0};
constexpr TBox ClocTimeout{"Photo meter type written, timeout closing: ", TFill::QuoteCommand, 0};
// A pulled cable is no time-out: the box says what happened and what to do.
constexpr TBox GoneBox{
    "The meter on COM%d is no longer connected (%s went away)\n\nPlug it back in and press Retry",
    TFill::PortAndDevice, platform::MB_ICONERROR};
// After a device was opened again, the meter on it must be the one that opened the window.
constexpr TBox OtherMeter{"Another meter is on COM%d: plug in the meter being updated",
                          TFill::Port, 0};
constexpr TBox NoMeter{"No meter answers on COM%d: plug in the meter being updated", TFill::Port,
                       0};
// Replies out of step leave no line's judgement to trust; only the whole file again does.
constexpr TBox OutOfStepBox{
    "The meter on COM%d sent more replies than it was sent lines, so the download cannot be "
    "trusted\n\nPress Retry to send the method data again from the first line",
    TFill::Port, platform::MB_ICONERROR};
// What ends the download whose replies were out of step, after its box (Cancel and Retry alike).
constexpr const char* OutOfStepAbort = CommandPrfEnde;

constexpr TStep StepTable[] = {
    {TStepId::Hallo, TState::WaitHallo, &Form::OnHalloReply, &TSearchTiming::SearchMs, nullptr,
     NoBox, NoBox, NoBox, NoBox, TStepId::Hallo, nullptr, false},
    {TStepId::Maid, TState::WaitMaid, &Form::OnMaidReply, &TSearchTiming::SearchMs, nullptr, NoBox,
     NoBox, NoBox, NoBox, TStepId::Maid, nullptr, false},
    {TStepId::Cloc, TState::WaitCloc, &Form::OnClocReply, &TSearchTiming::SearchMs, nullptr, NoBox,
     NoBox, NoBox, NoBox, TStepId::Cloc, nullptr, false},
    {TStepId::Line, TState::Downloading, &Form::OnDownloadReply, &TSearchTiming::LineMs, nullptr,
     LineRefused, LineTimeout, GoneBox, OutOfStepBox, TStepId::Line, CommandPrfEnde, true},
    {TStepId::TypeHallo, TState::WaitTypeHallo, &Form::OnTypeHalloReply, &TSearchTiming::TypeStepMs,
     &TSearchTiming::TypeGraceMs, NoBox, TypeTimeout, GoneBox, OutOfStepBox, TStepId::TypeHallo,
     CommandCloc, true},
    {TStepId::SetMaid, TState::WaitSetMaid, &Form::OnSetMaidReply, &TSearchTiming::TypeIdMs,
     &TSearchTiming::TypeGraceMs, TypeRefused, TypeTimeout, GoneBox, OutOfStepBox, TStepId::MaidId,
     CommandCloc, true},
    {TStepId::MaidId, TState::WaitSetMaid, &Form::OnSetMaidReply, &TSearchTiming::TypeIdMs,
     &TSearchTiming::TypeGraceMs, TypeRefused, TypeTimeout, GoneBox, OutOfStepBox, TStepId::MaidId,
     CommandCloc, true},
    // The ID has been taken: the box must not say that writing it failed.
    {TStepId::TypeCloc, TState::WaitTypeCloc, &Form::OnTypeClocReply, &TSearchTiming::TypeStepMs,
     &TSearchTiming::TypeGraceMs, NoBox, ClocTimeout, GoneBox, OutOfStepBox, TStepId::TypeCloc,
     CommandCloc, true},
    // Sent first after a device was opened again; a Cancel in their boxes sends nothing, for the
    // meter there is not known to be the one whose download it would abandon.
    {TStepId::RecheckHallo, TState::WaitSameMeter, &Form::OnRecheckHalloReply,
     &TSearchTiming::SearchMs, nullptr, NoBox, NoMeter, GoneBox, NoBox, TStepId::RecheckHallo,
     nullptr, false},
    {TStepId::RecheckMaid, TState::WaitSameMeter, &Form::OnRecheckMaidReply,
     &TSearchTiming::SearchMs, nullptr, OtherMeter, NoMeter, GoneBox, NoBox, TStepId::RecheckHallo,
     nullptr, false},
};

const TStep& StepOf(TStepId id) {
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
  return std::size(StateTable) == static_cast<std::size_t>(TState::Closed) + 1;
}
static_assert(TablesInOrder(),
              "each table is indexed by its enum; each asking step has a gone box");

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

QString FoundLine(MeterKind kind, std::int32_t port) {
  char name[MeterNameSize];
  MeterNameOf(kind, name);
  return QString::fromLatin1(name) + QStringLiteral(" found at COM ") + QString::number(port);
}

// "2 s" for whole seconds, "250 ms" otherwise.
std::string Duration(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

const TBox& BoxOf(const TStep& step, TWhy why) {
  switch (why) {
    case TWhy::Refused:
      return step.refused;
    case TWhy::Unanswered:
      return step.unanswered;
    case TWhy::DeviceGone:
      return step.gone;
    case TWhy::OutOfStep:
      return step.outOfStep;
  }
  return step.unanswered;
}

// The text of box: the step's command `quoted` in quotes, the port, or the port and its device
// named.
std::string BoxText(const TBox& box, const std::string& quoted, std::int32_t port,
                    const std::string& device) {
  switch (box.fill) {
    case TFill::AsIs:
      return box.text;
    case TFill::QuoteCommand: {
      char text[LineBoxTextSize];
      FormatLineBoxText(box.text, quoted.c_str(), text, sizeof text);
      return text;
    }
    case TFill::Port: {
      const int number = static_cast<int>(port);
      const int size = std::snprintf(nullptr, 0, box.text, number);
      std::string text(static_cast<std::size_t>(std::max(size, 0)), '\0');
      std::snprintf(text.data(), text.size() + 1, box.text, number);
      return text;
    }
    case TFill::PortAndDevice: {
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

std::string WithoutCr(const char* command) {
  std::string text = command;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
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

TSearchForMeterForm::TSearchForMeterForm(QWidget* owner, const TSearchTiming& timing,
                                         TChosenKinds* chosenKinds)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      timing_(timing),
      chosenKinds_(chosenKinds != nullptr ? chosenKinds : &ownChosenKinds_) {
  setObjectName(QStringLiteral("SearchForMeterForm"));
  setWindowTitle(QStringLiteral("Quendral"));
  platform::ApplyDesignedFont(this);
  setFixedSize(237, 183);
  platform::KeepOnScreen(this);
  // A search window closing must never end the program, whatever other windows are open.
  setAttribute(Qt::WA_QuitOnClose, false);

  CreateControls();
  WireKeys();
  CreateTimers();
  FormCreate();
}

void TSearchForMeterForm::CreateControls() {
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(16, 8, 201, 113);
  Memo->setReadOnly(true);
  // Nobody edits the memo, and the progress line changes with every line sent: an undo history
  // would only grow with each of them.
  Memo->setUndoRedoEnabled(false);

  ButtonStart = new QPushButton(QString::fromLatin1(StartCaption), this);
  ButtonStart->setObjectName(QStringLiteral("ButtonStart"));
  ButtonStart->setGeometry(16, 142, 89, 25);
  ButtonStart->setDefault(true);

  ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonCancel->setGeometry(128, 142, 89, 25);

  connect(ButtonStart, &QPushButton::clicked, this, &TSearchForMeterForm::ButtonStartClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &TSearchForMeterForm::ButtonCancelClick);
}

void TSearchForMeterForm::WireKeys() {
  // A plain window has no default or cancel button of its own; the keys are wired here. Enter
  // presses the button that has the focus, else the default one.
  for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* enter = new QShortcut(QKeySequence(key), this);
    connect(enter, &QShortcut::activated, this, &TSearchForMeterForm::PressDefaultButton);
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, ButtonCancel, &QPushButton::click);
}

void TSearchForMeterForm::CreateTimers() {
  SearchTimeoutTimer = new platform::UiTimer(this, "SearchTimeoutTimer", timing_.SearchMs);
  TransmittTimeoutTimer = new platform::UiTimer(this, "TransmittTimeoutTimer", timing_.LineMs);
  TimerDownloadTime = new platform::UiTimer(this, "TimerDownloadTime", DownloadTickMs);
  SetMaidTimeoutTimer = new platform::UiTimer(this, "SetMaidTimeoutTimer", timing_.TypeStepMs);
  progress_ = new TProgressMemo(this, Memo, timing_.ProgressRefreshMs);
  connect(SearchTimeoutTimer, &QTimer::timeout, this,
          &TSearchForMeterForm::SearchTimeoutTimerTimer);
  connect(TransmittTimeoutTimer, &QTimer::timeout, this,
          &TSearchForMeterForm::TransmittTimeoutTimerTimer);
  connect(TimerDownloadTime, &QTimer::timeout, this, &TSearchForMeterForm::TimerDownloadTimeTimer);
  connect(SetMaidTimeoutTimer, &QTimer::timeout, this,
          &TSearchForMeterForm::SetMaidTimeoutTimerTimer);
}

TSearchForMeterForm::~TSearchForMeterForm() {
  // At program end an open window goes with its owner: its receiver is stopped and its port
  // closed here, before the controls go; no report is due any more.
  delete Channel;
  Channel = nullptr;
}

void TSearchForMeterForm::FormCreate() {
  Channel = nullptr;
  ManualChoice = false;
}

void TSearchForMeterForm::FormClose() {
  // A closed window does nothing more: every timer stops, the download clock included.
  for (platform::UiTimer* timer :
       {SearchTimeoutTimer, TransmittTimeoutTimer, TimerDownloadTime, SetMaidTimeoutTimer}) {
    timer->SetEnabled(false);
  }
  awaiting_ = false;
  // The memo keeps the last line that went out; the bar goes.
  progress_->Stop();
  // Cancel, the close box or the program's end, in the middle of the download or before the
  // line fell quiet after it.
  if (state_ == TState::WaitQuietEnd && !downloadTraced_) {
    TraceDownloadEnd(Recording.ClosingWords() + " before the line fell quiet after the last line");
  } else if (state_ == TState::Downloading) {
    TraceDownloadEnd(Recording.ClosingWords() + " at line " + std::to_string(LineIndex + 1));
  }
  Recording.Closing(*this);
  EnterState(TState::Closed);
  delete Channel;
  Channel = nullptr;
  emit PortDone(Port, outcome_);
}

void TSearchForMeterForm::EndSearch(const char* abort) {
  if (Closed()) return;
  if (abort != nullptr && Channel) SendAbort(abort);
  // A window that goes once closed is handed over only after FormClose has reported the port
  // done: that report may show the main window's "No meter found" box, whose loop must not run
  // the window's destruction under this call, even when something close()s it meanwhile. Inside
  // Qt's close() the attribute is then found cleared, and Qt hands the window over no second time.
  const bool deleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_DeleteOnClose, false);
  FormClose();
  hide();
  // As QWidget::close does it: destroyed once control is back in an event loop, never from
  // under the handler, box or reply delivery that ended it.
  if (deleteOnClose) deleteLater();
}

void TSearchForMeterForm::EndForProgramEnd() {
  Recording.NoteProgramEnding();
  close();
}

void TSearchForMeterForm::closeEvent(QCloseEvent* event) {
  // The close box, the window system and the program's own end. A meter left in the middle of
  // taking method data would hold half of the new set and half of the old, so what the window
  // had begun with it ends as Cancel ends it there.
  if (!Closed()) Recording.NoteClosedFromOutside();
  EndSearch(CurrentAbort());
  event->accept();
}

void TSearchForMeterForm::PressDefaultButton() {
  if (focusWidget() == ButtonCancel) {
    ButtonCancel->click();
  } else {
    ButtonStart->click();
  }
}

void TSearchForMeterForm::NoteOutcome(const std::string& what) {
  const std::string device = Channel ? Channel->DeviceName() : std::string();
  outcome_.text = (device.empty() ? what : device + ": " + what) +
                  (Channel ? platform::DescribePassedOver(Channel->Mapping()) : std::string());
  if (Channel) outcome_.mapping = Channel->Mapping();
}

int TSearchForMeterForm::Ask(const char* text, const char* caption, unsigned flags,
                             const std::string& details) {
  // The box stops this window's dialogue; the memo behind it shows where it stopped.
  progress_->Flush();
  QPointer<TSearchForMeterForm> self(this);
  const int answer = platform::MessageBox(this, text, caption, flags, details);
  if (!self || Closed()) return 0;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// The state machine

const char* TSearchForMeterForm::CurrentAbort() const {
  return RowOf(state_).abort;
}

void TSearchForMeterForm::EnterState(TState state) {
  state_ = state;
  const TStateRow& row = RowOf(state);
  // Also what a crash or the display lost sends and records, when none of the window's own
  // code runs.
  if (Channel) Channel->PrepareAbort(row.abort);
  Recording.Follow(*this);
  switch (row.startButton) {
    case TStartButton::Enabled:
      ButtonStart->setEnabled(true);
      break;
    case TStartButton::Disabled:
      DisableStart();
      break;
    case TStartButton::Unchanged:
      break;
  }
}

const char* TSearchForMeterForm::CommandOf(TStepId id) const {
  switch (id) {
    case TStepId::Hallo:
    case TStepId::TypeHallo:
      return CommandHallo;
    case TStepId::Maid:
      return CommandMaid;
    case TStepId::Cloc:
    case TStepId::TypeCloc:
      return CommandCloc;
    case TStepId::Line:
      return CommandLine(Kind, LineIndex);
    case TStepId::SetMaid:
    case TStepId::MaidId:
      return TypeCommand;
    case TStepId::RecheckHallo:
      return CommandHallo;
    case TStepId::RecheckMaid:
      return CommandMaid;
  }
  return CommandCloc;
}

std::string TSearchForMeterForm::StepName(TStepId id) const {
  // Once every line is in, the step last sent was the last line.
  if (id == TStepId::Line)
    return "line " + std::to_string(std::min(LineIndex, CommandCount(Kind) - 1) + 1);
  return WithoutCr(CommandOf(id));
}

void TSearchForMeterForm::SendStep(TStepId id) {
  const TStep& step = StepOf(id);
  step_ = id;
  lateAnswerKept_ = false;  // what came for an earlier step answers nothing now
  EnterState(step.state);
  static_assert(TypeCommandSize >= CommandBufferSize);
  if (id == TStepId::SetMaid) FormSetMaidCommand(MeterIdOf(Kind), TypeCommand, sizeof TypeCommand);
  if (id == TStepId::MaidId) FormMaidIdCommand(MeterIdOf(Kind), TypeCommand, sizeof TypeCommand);
  Channel->ClearReply();
  Install(step.onReply);
  Channel->Send(CommandOf(id));
  if (id == TStepId::Line) progress_->LineOut(LineIndex, CommandCount(Kind));
  // Armed last, so that its full interval is counted from after the send.
  platform::UiTimer* guard = this->*RowOf(step.state).guard;
  guard->SetInterval(timing_.*step.guardMs);
  guard->SetEnabled(true);
  awaiting_ = true;
  inGrace_ = false;
}

bool TSearchForMeterForm::Awaits(Handler handler) const {
  return awaiting_ && StepOf(step_).onReply == handler;
}

void TSearchForMeterForm::Disarm() {
  if (platform::UiTimer* Form::*guard = RowOf(state_).guard) (this->*guard)->SetEnabled(false);
  awaiting_ = false;
  inGrace_ = false;
}

void TSearchForMeterForm::Install(Handler handler) {
  // Steps that share a handler (every method-data line) leave it in place.
  if (installed_ == handler) return;
  Channel->OnReply = std::bind_front(&TSearchForMeterForm::Received, this, handler);
  installed_ = handler;
}

void TSearchForMeterForm::Uninstall() {
  // A reply that comes from now until the next step is sent has no step to answer: it is dropped,
  // also while a box is open, where it would otherwise be judged inside the box's loop.
  if (Channel) Channel->OnReply = nullptr;
  installed_ = nullptr;
}

void TSearchForMeterForm::Received(Handler handler, TCommWin* sender, const TReply& reply) {
  // Judged only where a reply is awaited: under a box nothing fails.
  const bool judged = awaiting_ || state_ == TState::WaitQuietEnd;
  if (reply.OutOfTurn() && judged &&
      RowOf(state_).outOfTurn == TOutOfTurn::OutOfStep) {
    StepFailed(TWhy::OutOfStep);
    return;
  }
  if (reply.early) {
    // The answer is still awaited, under the same guard.
    if (platform::TraceEnabled())
      platform::Trace(Port, "a reply begun before the command could reach the meter: dropped");
    return;
  }
  Judge(handler, sender, reply);
}

void TSearchForMeterForm::Judge(Handler handler, TCommWin* sender, const TReply& reply) {
  // A refusal's box shows the very bytes that were judged.
  judgedReply_ = reply.bytes;
  (this->*handler)(sender, reply);
}

void TSearchForMeterForm::OnLateAnswer(TCommWin*, const TReply& reply) {
  // The first reply under the box is the one that answers the step; what comes after it is not.
  if (lateAnswerKept_) return;
  lateAnswer_ = reply;
  lateAnswerKept_ = true;
  if (platform::TraceEnabled())
    platform::Trace(Port, "a reply to " + StepName(step_) + " came late, under its box: kept");
  // After Retry the line was to fall quiet before the resend: the answer came instead.
  if (Channel->AwaitingQuietLine()) {
    Channel->StopQuietLine();
    JudgeLateAnswer();
  }
}

void TSearchForMeterForm::OnReplyAfterRefusal(TCommWin*, const TReply&) {
  if (platform::TraceEnabled())
    platform::Trace(Port, "a reply after the refusal of " + StepName(step_) +
                              ", with nothing asked: the replies are out of step");
  // Under the box it is noted for Retry; after Retry it stops the resend at once.
  if (!Channel->AwaitingQuietLine()) {
    replyAfterRefusal_ = true;
    return;
  }
  Channel->StopQuietLine();
  StepFailed(TWhy::OutOfStep);
}

void TSearchForMeterForm::JudgeLateAnswer() {
  // The meter did answer, late: the answer is judged as if it had come in time.
  Uninstall();
  lateAnswerKept_ = false;
  awaiting_ = true;
  const TReply answer = lateAnswer_;
  Judge(StepOf(step_).onReply, Channel, answer);
}

void TSearchForMeterForm::GuardExpired() {
  if (!awaiting_) return;
  const TStep& step = StepOf(step_);
  // A device that has gone away cannot answer late: no grace then.
  if (step.graceMs != nullptr && !inGrace_ && !Channel->DeviceGone()) {
    inGrace_ = true;
    platform::UiTimer* guard = this->*RowOf(state_).guard;
    guard->SetInterval(timing_.*step.graceMs);
    guard->SetEnabled(true);
    return;
  }
  StepFailed(TWhy::Unanswered);
}

void TSearchForMeterForm::OnChannelGone(TCommWin*) {
  if (RowOf(state_).gone == TGone::FailStep && awaiting_) StepFailed(TWhy::DeviceGone);
}

void TSearchForMeterForm::StepFailed(TWhy why) {
  Disarm();
  Uninstall();
  Channel->StopQuietLine();
  const TStep& step = StepOf(step_);
  const std::string name = StepName(step_);
  const int guardMs = timing_.*step.guardMs;
  const std::string failure =
      why == TWhy::Refused      ? name + " refused"
      : why == TWhy::DeviceGone ? "no reply to " + name + ": the device has gone away"
      : why == TWhy::OutOfStep  ? "replies out of step at " + name +
                                     ": the meter sent more replies than it was sent commands"
                                : "no reply to " + name + " within " + std::to_string(guardMs) +
                                      " ms";
  if (platform::TraceEnabled()) platform::Trace(Port, failure);

  if (resumeAbort_ != nullptr) {
    // The meter on the device opened again was to prove itself before it was told to abandon
    // the exchange; it has not.
    if (platform::TraceEnabled())
      platform::Trace(Port, "\"" + WithoutCr(resumeAbort_) +
                                "\" not sent: the meter now on the device could not be told to be "
                                "the same");
    EndSearch(nullptr);
    return;
  }
  bool reopened = false;
  if (BoxOf(step, why).text == nullptr) {
    // The identification: a device that does not answer is no meter to show.
    // A device pulled meanwhile is what the user needs to hear of, not the silence it left.
    NoteOutcome(Channel->DeviceGone()
                    ? std::string("device went away")
                    : "no reply to \"" + name + "\" within " + Duration(guardMs));
    Channel->StopReceiver();
    EndSearch(nullptr);
    return;
  }
  if (why == TWhy::OutOfStep) {
    OutOfStepFailed(failure);
    return;
  }
  // Under its time-out box a step still takes the answer of a meter that is merely late; under a
  // refusal's box the step has had its answer, and any reply is one too many.
  lateAnswerKept_ = false;
  replyAfterRefusal_ = false;
  const bool keepsLate = why == TWhy::Unanswered && step.keepsLateAnswer;
  const bool watchesExtra = why == TWhy::Refused && step.outOfStep.text != nullptr;
  if (keepsLate) Install(&TSearchForMeterForm::OnLateAnswer);
  if (watchesExtra) Install(&TSearchForMeterForm::OnReplyAfterRefusal);
  const std::string quoted = CommandOf(step_);
  for (;;) {
    const TBox& box = BoxOf(step, why);
    const std::string text = BoxText(box, quoted, Port, Channel->DeviceName());
    const int answer = Ask(text.c_str(), "Error", platform::MB_RETRYCANCEL | box.icon,
                           StepFailureDetails(why));
    if (answer == 0) return;
    if (answer != platform::IDRETRY) {
      TraceDownloadEnd(failure + ", then cancelled");
      // A device that went away may hold another meter by now: it is asked first.
      if (Channel->DeviceGone() && step.abort != nullptr) {
        Uninstall();
        ProveBeforeAbort(step.abort);
        return;
      }
      EndSearch(step.abort);
      return;
    }
    // A device that went away is opened again first; while it is missing, the user is asked
    // again, and told that it is gone, whatever the first box said. What the old one sent
    // answers nothing.
    if (why == TWhy::Refused || !Channel->DeviceGone()) break;
    lateAnswerKept_ = false;
    if (Channel->Reopen()) {
      reopened = true;
      break;
    }
    why = TWhy::DeviceGone;
  }
  if (lateAnswerKept_) {
    JudgeLateAnswer();
    return;
  }
  if (replyAfterRefusal_) {
    StepFailed(TWhy::OutOfStep);
    return;
  }
  // Whatever is plugged in now is asked who it is before anything else goes out (and is told
  // nothing until it has answered as the meter that opened the window); the step that was
  // interrupted goes on only for that meter.
  if (reopened && step.state != TState::WaitSameMeter) resume_ = step_;
  if (reopened) EnterState(TState::WaitSameMeter);
  const TStepId again = reopened ? TStepId::RecheckHallo
                        : why == TWhy::Refused ? step.afterRefusal
                                               : step_;
  // After a refusal as after a time-out, the line must fall quiet, counted from the press of
  // Retry: a reply still on its way (the meter's late answer, a prompt it sends unasked) must not
  // be taken for the answer to the resend. After a time-out, one that completes meanwhile is the
  // late answer and is judged as such.
  if ((!keepsLate && !watchesExtra) || reopened) Uninstall();
  Channel->AfterQuietLine([this, again] { SendStep(again); },
                          std::chrono::milliseconds(timing_.QuietLineMs),
                          std::chrono::milliseconds(timing_.QuietLineLimitMs));
}

std::string TSearchForMeterForm::StepFailureDetails(TWhy why) const {
  // A pulled cable's box says all there is.
  if (why == TWhy::DeviceGone) return {};
  const TStep& step = StepOf(step_);
  TStepFacts facts;
  facts.port = Port;
  facts.device = Channel->DeviceName();
  facts.command = CommandOf(step_);
  if (step_ == TStepId::Line) {
    const DataFile* file = DataFileOf(Kind);
    facts.lineNumber = LineIndex + 1;
    facts.lineCount = CommandCount(Kind);
    facts.file = file ? file->Path : "";
    facts.version = DataVersion(Kind);
  }
  facts.refused = why == TWhy::Refused;
  facts.reply = judgedReply_;
  // A guard with a grace has waited out both before the meter counts as silent.
  facts.silentMs = timing_.*step.guardMs + (step.graceMs ? timing_.*step.graceMs : 0);
  return StepDetails(facts);
}

void TSearchForMeterForm::OutOfStepFailed(const std::string& failure) {
  // The download's record says that its lines cannot be trusted, whatever the user does next.
  if (!downloadTraced_) {
    TraceDownloadEnd(failure + ": not to be trusted");
  } else {
    Recording.RepliesOutOfStep(failure);
  }
  const std::string text = BoxText(OutOfStepBox, std::string(), Port, Channel->DeviceName());
  const int answer =
      Ask(text.c_str(), "Error", platform::MB_RETRYCANCEL | OutOfStepBox.icon);
  if (answer == 0) return;
  if (answer != platform::IDRETRY) {
    EndSearch(OutOfStepAbort);
    return;
  }
  // The meter ends what it has taken, and the whole file goes again once nothing more comes.
  SendAbort(OutOfStepAbort);
  EnterState(TState::Restarting);
  Channel->AfterQuietLine([this] { StartDownload(); },
                          std::chrono::milliseconds(timing_.QuietLineMs),
                          std::chrono::milliseconds(timing_.QuietLineLimitMs));
}

void TSearchForMeterForm::ProveBeforeAbort(const char* abort) {
  if (!Channel->Reopen()) {
    if (platform::TraceEnabled())
      platform::Trace(Port, "\"" + WithoutCr(abort) +
                                "\" not sent: the device is still missing, so its meter could not "
                                "be told");
    EndSearch(nullptr);
    return;
  }
  resumeAbort_ = abort;
  EnterState(TState::WaitSameMeter);
  Channel->AfterQuietLine([this] { SendStep(TStepId::RecheckHallo); },
                          std::chrono::milliseconds(timing_.QuietLineMs),
                          std::chrono::milliseconds(timing_.QuietLineLimitMs));
}

void TSearchForMeterForm::SendAbort(const char* command) {
  // A device that went away and was not opened again by a Retry, which asks who is there, may
  // hold another meter by now: it is told nothing.
  if (Channel->DeviceGone()) {
    if (platform::TraceEnabled())
      platform::Trace(Port, "\"" + WithoutCr(command) +
                                "\" not sent: the device went away, and the meter on it could not "
                                "be told");
    return;
  }
  Channel->Send(command);
}

void TSearchForMeterForm::SearchTimeoutTimerTimer() {
  SearchTimeoutTimer->SetEnabled(false);
  GuardExpired();
}

void TSearchForMeterForm::TransmittTimeoutTimerTimer() {
  TransmittTimeoutTimer->SetEnabled(false);
  GuardExpired();
}

void TSearchForMeterForm::SetMaidTimeoutTimerTimer() {
  SetMaidTimeoutTimer->SetEnabled(false);
  GuardExpired();
}

void TSearchForMeterForm::ButtonCancelClick() {
  EndSearch(CurrentAbort());
}

void TSearchForMeterForm::ButtonStartClick() {
  if (RowOf(state_).start != TStart::ChooseOrDownload) return;
  // The caption that ShowFoundMeter set tells the user the same: "Select meter" for a meter
  // without a model.
  if (IsModel(Kind)) {
    StartDownload();
  } else {
    ChooseModel();
  }
}

// ---------------------------------------------------------------------------------------------
// Identification

void TSearchForMeterForm::StartSearch(int port) {
  if (state_ != TState::Starting) return;
  Port = port;
  Kind = 0;
  Channel = new TCommWin(this);
  Channel->OpenPort(port);
  if (Channel->PortNumber() != port) {
    const std::string& device = Channel->DeviceName();
    outcome_.openError = Channel->OpenError();
    NoteOutcome(device.empty() ? platform::DescribePortMapping(Channel->Mapping())
                               : platform::PortOpenFailureText(device, Channel->OpenError()));
    EndSearch(nullptr);
    return;
  }
  Channel->ConfigurePort();
  // A receiver that does not come up gives up the search on this port rather than hang the
  // whole program.
  if (!Channel->StartListening()) {
    NoteOutcome("its receive thread did not start");
    EndSearch(nullptr);
    return;
  }
  // What a pulled cable means is the state's row.
  Channel->OnDeviceGone = std::bind_front(&TSearchForMeterForm::OnChannelGone, this);
  SendStep(TStepId::Hallo);
}

void TSearchForMeterForm::OnHalloReply(TCommWin*, const TReply&) {
  if (!Awaits(&TSearchForMeterForm::OnHalloReply)) return;
  Disarm();
  SendStep(TStepId::Maid);
}

void TSearchForMeterForm::OnMaidReply(TCommWin*, const TReply& reply) {
  if (!Awaits(&TSearchForMeterForm::OnMaidReply)) return;
  Disarm();
  identification_ = reply.Text();
  Kind = IdentifyMeter(reply.Text());
  earlierKind_ = identifiedKind_;
  identifiedKind_ = Kind;
  // A model chosen for the meter identified before is no choice for this identification.
  ManualChoice = false;
  emit MeterFound(Port);
  SendStep(TStepId::Cloc);
}

void TSearchForMeterForm::OnClocReply(TCommWin*, const TReply&) {
  if (!Awaits(&TSearchForMeterForm::OnClocReply)) return;
  Disarm();
  EnterState(TState::Found);
  // Nothing is asked now: any reply is one too many.
  Install(&TSearchForMeterForm::OnUnaskedReply);
  ShowFoundMeter();
}

void TSearchForMeterForm::OnUnaskedReply(TCommWin*, const TReply&) {
  if (state_ != TState::Found) return;
  // The identification was judged one reply off, perhaps: it is done again from the start, once
  // nothing more comes. Start waits for it.
  if (platform::TraceEnabled())
    platform::Trace(Port, "a reply while nothing was asked: the meter is identified again");
  Uninstall();
  DisableStart();
  EnterState(TState::WaitHallo);
  Channel->AfterQuietLine([this] { SendStep(TStepId::Hallo); },
                          std::chrono::milliseconds(timing_.QuietLineMs),
                          std::chrono::milliseconds(timing_.QuietLineLimitMs));
}

void TSearchForMeterForm::ShowFoundMeter() {
  const bool model = IsModel(Kind);
  QStringList lines;
  lines << FoundLine(Kind, Port);
  if (earlierKind_ != 0 && earlierKind_ != identifiedKind_) {
    char name[MeterNameSize];
    MeterNameOf(earlierKind_, name);
    lines << QStringLiteral("(identified again: was ") + QString::fromLatin1(name) +
                 QStringLiteral(")");
  }
  lines << QString();
  if (model) {
    lines << QStringLiteral("Press \"Start\" button") << QStringLiteral("to download method data");
  } else {
    lines << QStringLiteral("Press \"Select meter\" button") << QStringLiteral("to select meter");
  }
  lines << QString() << QStringLiteral("Press \"Cancel\" button")
        << QStringLiteral("to cancel program");
  progress_->Forget();
  Memo->setPlainText(lines.join(QLatin1Char('\n')));
  ButtonStart->setText(QString::fromLatin1(model ? StartCaption : SelectMeterCaption));
  show();
}

// ---------------------------------------------------------------------------------------------
// Model choice and download

void TSearchForMeterForm::ChooseModel() {
  QPointer<TSearchForMeterForm> self(this);
  QPointer<TSelectMeterDialog> dialog = new TSelectMeterDialog(this);
  MeterKind& remembered = (*chosenKinds_)[static_cast<std::size_t>(Port - 1)];
  dialog->SetSelectedKind(remembered);
  const int result = dialog->ShowModal();
  // The dialog goes with its owner at the latest; a window gone meanwhile took it along.
  if (!self) return;
  const MeterKind chosen = (dialog && result == 1) ? dialog->GetSelectedKind() : MeterUnknown;
  delete dialog;
  if (Closed()) return;
  if (chosen != MeterUnknown) {
    Kind = chosen;
    remembered = chosen;
    ManualChoice = true;
  }
  ShowFoundMeter();
}

void TSearchForMeterForm::DisableStart() {
  // Qt hands the focus of a button being disabled on to the next one, which is Cancel: Enter or
  // Space meant for "Start" would then abandon the download. The window keeps the focus itself,
  // where no key presses anything (Esc still cancels), as a disabled focused button leaves it on
  // the system the window was designed for.
  if (focusWidget() == ButtonStart) setFocus(Qt::OtherFocusReason);
  ButtonStart->setEnabled(false);
}

void TSearchForMeterForm::StartDownload() {
  if (CommandCount(Kind) <= 0) {
    // Nothing has been sent, so there is nothing to abandon.
    DisableStart();
    EndSearch(nullptr);
    return;
  }
  LineIndex = 0;
  ElapsedSeconds = 0;
  downloadTraced_ = false;
  TimerDownloadTime->SetEnabled(true);
  progress_->Begin(FoundLine(Kind, Port));
  SendStep(TStepId::Line);
}

void TSearchForMeterForm::OnDownloadReply(TCommWin*, const TReply& reply) {
  if (!Awaits(&TSearchForMeterForm::OnDownloadReply)) return;
  Disarm();
  // Judged by its head, as it began: of a reply too long for the receive buffer the tail says
  // nothing of whether the line was taken.
  if (!ReplyAccepted(Kind, LineIndex, reply.Text())) {
    StepFailed(TWhy::Refused);
    return;
  }
  ++LineIndex;
  if (LineIndex == CommandCount(Kind)) {
    FinishDownload();
    return;
  }
  SendStep(TStepId::Line);
}

void TSearchForMeterForm::FinishDownload() {
  TimerDownloadTime->SetEnabled(false);
  // The download ends on the last line's progress and a full bar, also when it goes on to the
  // meter type.
  progress_->AllTaken();
  if (ManualChoice) {
    TraceDownloadEnd("done");
    SendStep(TStepId::TypeHallo);
    return;
  }
  AwaitQuietEnd();
}

void TSearchForMeterForm::AwaitQuietEnd() {
  EnterState(TState::WaitQuietEnd);
  Install(&TSearchForMeterForm::OnQuietEndReply);
  Channel->AfterQuietLine([this] { QuietEndReached(); },
                          std::chrono::milliseconds(timing_.QuietLineMs),
                          std::chrono::milliseconds(timing_.QuietLineLimitMs));
}

void TSearchForMeterForm::OnQuietEndReply(TCommWin*, const TReply&) {
  // Every command has had its reply: this one is one too many.
  if (state_ == TState::WaitQuietEnd) StepFailed(TWhy::OutOfStep);
}

void TSearchForMeterForm::QuietEndReached() {
  if (!Channel->FellQuiet()) {
    StepFailed(TWhy::OutOfStep);
    return;
  }
  TraceDownloadEnd("done");
  Succeed();
}

void TSearchForMeterForm::Succeed() {
  Uninstall();
  EnterState(TState::Done);
  if (Ask("Data successfully downloaded", "Quendral", platform::MB_OK) == 0) return;
  EndSearch(nullptr);
}

void TSearchForMeterForm::TraceDownloadEnd(const std::string& result) {
  if (downloadTraced_) return;
  downloadTraced_ = true;
  const double elapsed = progress_->SecondsSinceBegin();
  Recording.LinesEnded(*this, result, elapsed);
  if (!platform::TraceEnabled()) return;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
  const DataFile* file = DataFileOf(Kind);
  platform::Trace(Port, std::string("download of ") + (file ? file->Path : "?") + ": " +
                            std::to_string(LineIndex) + " of " +
                            std::to_string(CommandCount(Kind)) + " lines taken in " + seconds +
                            " s: " + result);
}

void TSearchForMeterForm::TimerDownloadTimeTimer() {
  if (Closed()) return;
  ++ElapsedSeconds;
  ShowProgress();
}

void TSearchForMeterForm::ShowProgress() {
  progress_->Show(LineIndex, CommandCount(Kind), ElapsedSeconds);
}

// ---------------------------------------------------------------------------------------------
// Writing the meter type

void TSearchForMeterForm::OnTypeHalloReply(TCommWin*, const TReply&) {
  if (!Awaits(&TSearchForMeterForm::OnTypeHalloReply)) return;
  Disarm();
  SendStep(TStepId::SetMaid);
}

bool TSearchForMeterForm::IdRefused(const TReply& reply) {
  // The whole reply: a NUL byte in it must not hide a refusal behind it.
  return reply.bytes.find("INVALID") != std::string::npos;
}

void TSearchForMeterForm::OnSetMaidReply(TCommWin*, const TReply& reply) {
  if (!Awaits(&TSearchForMeterForm::OnSetMaidReply)) return;
  Disarm();
  if (IdRefused(reply)) {
    StepFailed(TWhy::Refused);
    return;
  }
  idWritten_ = true;
  SendStep(TStepId::TypeCloc);
}

void TSearchForMeterForm::OnTypeClocReply(TCommWin*, const TReply& reply) {
  if (!Awaits(&TSearchForMeterForm::OnTypeClocReply)) return;
  Disarm();
  // A refusal here is the meter's answer to the ID command, come behind another reply that was
  // taken for it: the ID was not written, and that step is what failed. (The ID commands share
  // their boxes, Retry and abort; MaidId names the command last sent, both forms being kept in
  // TypeCommand.)
  if (IdRefused(reply)) {
    idWritten_ = false;
    step_ = TStepId::MaidId;
    EnterState(TState::WaitSetMaid);
    StepFailed(TWhy::Refused);
    return;
  }
  AwaitQuietEnd();
}

// ---------------------------------------------------------------------------------------------
// The same meter after a device was opened again

void TSearchForMeterForm::OnRecheckHalloReply(TCommWin*, const TReply&) {
  if (!Awaits(&TSearchForMeterForm::OnRecheckHalloReply)) return;
  Disarm();
  SendStep(TStepId::RecheckMaid);
}

void TSearchForMeterForm::OnRecheckMaidReply(TCommWin*, const TReply& reply) {
  if (!Awaits(&TSearchForMeterForm::OnRecheckMaidReply)) return;
  Disarm();
  // The meter identifies itself as it did when the window opened; once this window has written
  // the chosen model's ID into it, as that model.
  const bool same = identification_ == reply.Text() ||
                    (idWritten_ && IdentifyMeter(reply.Text()) == Kind);
  if (!same) {
    StepFailed(TWhy::Refused);
    return;
  }
  if (resumeAbort_ != nullptr) {
    // The same meter: now it may hear that its exchange is abandoned.
    EndSearch(resumeAbort_);
    return;
  }
  SendStep(resume_);
}
