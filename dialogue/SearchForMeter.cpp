#include "dialogue/SearchForMeter.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "dialogue/ProgressMemo.h"
#include "texts/Texts.h"
#include "platform/Look.h"
#include "platform/MessageBox.h"
#include "platform/Placement.h"
#include "platform/UiTimer.h"
#include "ports/PortAccess.h"
#include "ports/SerialPorts.h"
#include "record/RecordFile.h"
#include "select/SelectMeter.h"
#include "serial/CommWin.h"
#include "system/Trace.h"
#include "texts/MeterCommands.h"

namespace {

using Form = TSearchForMeterForm;
using engine::Action;
using engine::Event;

constexpr int DownloadTickMs = 1000;

constexpr const char* SelectMeterCaption = texts::SelectMeterButton;
constexpr const char* StartCaption = texts::StartButton;

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

QString FoundLine(MeterKind kind, std::int32_t port) {
  char name[MeterNameSize];
  MeterNameOf(kind, name);
  return QString::fromLatin1(name) + QString::fromLatin1(texts::FoundAtCom) + QString::number(port);
}

// The time each event comes with: the dialogue reads no clock of its own.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The writer says a failure on standard error itself; the trace is the UI thread's, so the
// words go there by the event loop.
void ReportRecordFailuresInTheTrace() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  download_record::RecordWriter::Instance().SetFailureReport([](const std::string& words) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [words] {
          if (platform::TraceEnabled()) platform::Trace(0, words);
        },
        Qt::QueuedConnection);
  });
}

Event Made(Event::Kind kind) {
  Event event;
  event.kind = kind;
  return event;
}

}  // namespace

TSearchForMeterForm::TSearchForMeterForm(QWidget* owner, const TSearchTiming& timing,
                                         TChosenKinds* chosenKinds)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      timing_(timing),
      chosenKinds_(chosenKinds != nullptr ? chosenKinds : &ownChosenKinds_),
      dialogue_(0, timing) {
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
  // The memo keeps the last line that went out; the bar goes.
  progress_->Stop();
  Recording.Closing(RecordFacts());
  delete Channel;
  Channel = nullptr;
  emit PortDone(Port, outcome_);
}

void TSearchForMeterForm::EndSearch(const char* abort) {
  Event event = Made(Event::Kind::EndAsked);
  event.abort = abort;
  Feed(event);
}

void TSearchForMeterForm::Close() {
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
  programEnding_ = true;
  close();
}

void TSearchForMeterForm::closeEvent(QCloseEvent* event) {
  // The close box, the window system and the program's own end.
  if (!Closed()) Recording.NoteClosedFromOutside();
  Feed(Made(programEnding_ ? Event::Kind::ProgramEnd : Event::Kind::CloseBox));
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
// Events in, actions out

void TSearchForMeterForm::Feed(Event event) {
  event.nowMs = NowMs();
  const engine::Actions actions = dialogue_.Handle(event);
  const engine::Facts& facts = dialogue_.Known();
  Kind = facts.kind;
  ManualChoice = facts.manualChoice;
  LineIndex = facts.lineIndex;
  ElapsedSeconds = facts.elapsedSeconds;
  Carry(actions);
}

void TSearchForMeterForm::Carry(const engine::Actions& actions) {
  QPointer<TSearchForMeterForm> self(this);
  for (const Action& action : actions) {
    if (!self) return;
    CarryOut(action);
  }
}

platform::UiTimer* TSearchForMeterForm::TimerOf(engine::Guard guard) const {
  switch (guard) {
    case engine::Guard::Search:
      return SearchTimeoutTimer;
    case engine::Guard::Transmit:
      return TransmittTimeoutTimer;
    case engine::Guard::SetMaid:
      return SetMaidTimeoutTimer;
    case engine::Guard::None:
      break;
  }
  return nullptr;
}

void TSearchForMeterForm::CarryOut(const Action& action) {
  using K = Action::Kind;
  switch (action.kind) {
    case K::ClearReply:
      if (Channel) Channel->ClearReply();
      return;
    case K::Send:
      if (Channel)
        Channel->Send(action.bytes.data(), static_cast<std::int32_t>(action.bytes.size()));
      return;
    case K::Listen:
      if (!Channel) return;
      if (action.on) {
        Channel->SetOnReply(std::bind_front(&TSearchForMeterForm::OnChannelReply, this));
      } else {
        // A reply that comes from now until the next step is sent has no step to answer: it is
        // dropped, also while a box is open, where it would otherwise be judged inside its loop.
        Channel->SetOnReply(nullptr);
      }
      return;
    case K::ArmGuard:
      if (platform::UiTimer* guard = TimerOf(action.guard)) {
        guard->SetInterval(action.ms);
        guard->SetEnabled(true);
      }
      return;
    case K::DisarmGuard:
      if (platform::UiTimer* guard = TimerOf(action.guard)) guard->SetEnabled(false);
      return;
    case K::AwaitQuietLine:
      if (Channel)
        // The channel counts the quiet from the call as well, whatever the dialogue asks.
        Channel->AfterQuietLine(std::bind_front(&TSearchForMeterForm::OnQuietLine, this),
                                std::chrono::milliseconds(action.ms),
                                std::chrono::milliseconds(action.limit));
      return;
    case K::CancelQuietLine:
      if (Channel) Channel->StopQuietLine();
      return;
    case K::PrepareAbort:
      // What a crash or the display lost sends and records, when none of the window's own
      // code runs; the dialogue names it on every change of state.
      if (Channel) Channel->PrepareAbort(action.abort);
      Recording.Follow(RecordFacts());
      return;
    case K::StartButton:
      if (action.on) {
        ButtonStart->setEnabled(true);
      } else {
        DisableStart();
      }
      return;
    case K::ShowFound:
      foundNote_ = QString::fromStdString(action.text);
      ShowFoundMeter();
      return;
    case K::Ask:
      AskAndFeed(action);
      return;
    case K::ChooseModel:
      ChooseModel();
      return;
    case K::RememberKind:
      (*chosenKinds_)[static_cast<std::size_t>(Port - 1)] = action.kind2;
      return;
    case K::Reopen: {
      Event reopened = Made(Event::Kind::Reopened);
      reopened.ok = Channel && Channel->Reopen();
      Feed(reopened);
      return;
    }
    case K::StopReceiver:
      if (Channel) Channel->StopReceiver();
      return;
    case K::ProgressBegin:
      progress_->Begin(FoundLine(action.kind2, Port));
      return;
    case K::LineOut:
      progress_->LineOut(action.index, action.count);
      return;
    case K::ShowProgress:
      progress_->Show(action.index, action.count, action.seconds);
      return;
    case K::AllTaken:
      progress_->AllTaken();
      return;
    case K::Clock:
      TimerDownloadTime->SetEnabled(action.on);
      return;
    case K::MeterFound:
      emit MeterFound(Port);
      return;
    case K::Trace:
      if (platform::TraceEnabled()) platform::Trace(Port, action.text);
      return;
    case K::DownloadEnded:
      DownloadEnded(action);
      return;
    case K::RecordOutOfStep:
      Recording.RepliesOutOfStep(action.text);
      return;
    case K::End:
      if (!action.text.empty()) NoteOutcome(action.text);
      Close();
      return;
    case K::Count:
      return;
  }
}

void TSearchForMeterForm::AskAndFeed(const Action& action) {
  unsigned flags =
      action.buttons == engine::BoxButtons::RetryCancel ? platform::MB_RETRYCANCEL : platform::MB_OK;
  if (action.errorIcon) flags |= platform::MB_ICONERROR;
  const int answer = Ask(action.text.c_str(), action.caption.c_str(), flags, action.details);
  if (answer == 0) return;
  Event answered = Made(Event::Kind::BoxAnswered);
  answered.answer = action.buttons == engine::BoxButtons::Ok ? engine::Answer::Ok
                    : answer == platform::IDRETRY            ? engine::Answer::Retry
                                                             : engine::Answer::Cancel;
  Feed(answered);
}

void TSearchForMeterForm::OnChannelReply(TCommWin*, const TReply& value) {
  // The reply as a value, every byte it had (its head): what the channel holds later answers
  // nothing here.
  Event reply = Made(Event::Kind::Reply);
  reply.bytes = value.bytes;
  reply.behind = value.behind;
  reply.cut = value.begunBeforeClear;
  reply.early = value.early;
  Feed(reply);
}

void TSearchForMeterForm::OnChannelGone(TCommWin*) {
  Feed(Made(Event::Kind::DeviceGone));
}

void TSearchForMeterForm::OnQuietLine() {
  Feed(Made(Event::Kind::QuietLine));
}

void TSearchForMeterForm::GuardExpired(platform::UiTimer* timer) {
  timer->SetEnabled(false);
  Feed(Made(Event::Kind::GuardExpired));
}

void TSearchForMeterForm::SearchTimeoutTimerTimer() {
  GuardExpired(SearchTimeoutTimer);
}

void TSearchForMeterForm::TransmittTimeoutTimerTimer() {
  GuardExpired(TransmittTimeoutTimer);
}

void TSearchForMeterForm::SetMaidTimeoutTimerTimer() {
  GuardExpired(SetMaidTimeoutTimer);
}

void TSearchForMeterForm::TimerDownloadTimeTimer() {
  Feed(Made(Event::Kind::ClockTick));
}

void TSearchForMeterForm::ButtonCancelClick() {
  Feed(Made(Event::Kind::Cancel));
}

void TSearchForMeterForm::ButtonStartClick() {
  Feed(Made(Event::Kind::Start));
}

// ---------------------------------------------------------------------------------------------
// Identification

void TSearchForMeterForm::StartSearch(int port) {
  if (State() != TState::Starting) return;
  Port = port;
  Kind = 0;
  Channel = new TCommWin(this);
  Channel->OpenPort(port);
  Event opened = Made(Event::Kind::OpenFailed);
  opened.port = port;
  if (Channel->PortNumber() != port) {
    const std::string& device = Channel->DeviceName();
    outcome_.open = Channel->OpenResult();
    opened.text = device.empty() ? platform::DescribePortMapping(Channel->Mapping())
                                 : platform::PortResultText(device, Channel->OpenResult());
    Feed(opened);
    return;
  }
  Channel->ConfigurePort();
  // A receiver that does not come up gives up the search on this port rather than hang the
  // whole program.
  if (!Channel->StartListening()) {
    opened.text = "its receive thread did not start";
    Feed(opened);
    return;
  }
  Channel->SetOnDeviceGone(std::bind_front(&TSearchForMeterForm::OnChannelGone, this));
  opened.kind = Event::Kind::Opened;
  opened.text = Channel->DeviceName();
  Feed(opened);
}

void TSearchForMeterForm::ShowFoundMeter() {
  const bool model = IsModel(Kind);
  QStringList lines;
  lines << FoundLine(Kind, Port) << foundNote_;
  if (model) {
    lines << QString::fromLatin1(texts::PressStart) << QString::fromLatin1(texts::ToDownload);
  } else {
    lines << QString::fromLatin1(texts::PressSelectMeter) << QString::fromLatin1(texts::ToSelectMeter);
  }
  lines << QString() << QString::fromLatin1(texts::PressCancel)
        << QString::fromLatin1(texts::ToCancelProgram);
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
  dialog->SetSelectedKind((*chosenKinds_)[static_cast<std::size_t>(Port - 1)]);
  const int result = dialog->ShowModal();
  // The dialog goes with its owner at the latest; a window gone meanwhile took it along.
  if (!self) return;
  Event chosen = Made(Event::Kind::ModelChosen);
  chosen.kind2 = (dialog && result == 1) ? dialog->GetSelectedKind() : MeterUnknown;
  delete dialog;
  if (Closed()) return;
  Feed(chosen);
}

void TSearchForMeterForm::DisableStart() {
  // Qt hands the focus of a button being disabled on to the next one, which is Cancel: Enter or
  // Space meant for "Start" would then abandon the download. The window keeps the focus itself,
  // where no key presses anything (Esc still cancels), as a disabled focused button leaves it on
  // the system the window was designed for.
  if (focusWidget() == ButtonStart) setFocus(Qt::OtherFocusReason);
  ButtonStart->setEnabled(false);
}

void TSearchForMeterForm::DownloadEnded(const Action& action) {
  ReportRecordFailuresInTheTrace();
  Recording.LinesEnded(RecordFacts(), action.text, action.elapsed);
  if (platform::TraceEnabled())
    platform::Trace(Port, download_record::DownloadRecording::EndTraceText(
                              Kind, action.index, action.count, action.elapsed, action.text));
}

download_record::RecordFacts TSearchForMeterForm::RecordFacts() const {
  download_record::RecordFacts facts;
  facts.dialogue = dialogue_.Download();
  facts.mapping = Channel ? &Channel->Mapping() : nullptr;
  facts.deviceGone = Channel && Channel->DeviceGone();
  return facts;
}

void TSearchForMeterForm::ShowProgress() {
  progress_->Show(LineIndex, CommandCount(Kind), ElapsedSeconds);
}
