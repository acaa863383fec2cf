#include "dialogue/SearchForMeter.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QEvent>
#include <QKeySequence>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "dialogue/MeterCommands.h"
#include "main/main.h"
#include "platform/Look.h"
#include "platform/MessageBox.h"
#include "platform/PortAccess.h"
#include "platform/SerialPorts.h"
#include "platform/Trace.h"
#include "platform/UiTimer.h"
#include "select/SelectMeter.h"
#include "serial/CommWin.h"

MeterKind LastChosenKind[4] = {0, 0, 0, 0};

namespace {

constexpr int SearchTimeoutMs = 2000;
constexpr int TransmittTimeoutMs = 20000;
constexpr int DownloadTickMs = 1000;
constexpr int TypeStepTimeoutMs = 1000;
constexpr int TypeIdTimeoutMs = 5000;
// A meter that passed the identification answers within its 2000 ms guard; the meter-type
// stage's own guards (1000 ms for "Hallo\r" and "CLOC\r") are shorter than that, so on their own
// they would put to the user a meter that is merely as slow as one already accepted, and its late
// reply would then meet the resend. So an expired guard of this stage first waits this much longer
// with its handler still in place: a late reply completes the step as if it had come in time, and
// only a meter silent through both is put to the user.
constexpr int TypeStepGraceMs = 2000;
// How often the progress line catches up while lines go out faster than that: ten times a second,
// as fast as a changing count can be read. Each catch-up lays out and paints the memo, which takes
// the UI thread about as long as a hundred lines' replies on an unpaced line, and a reply that
// comes meanwhile waits; at once a frame (16 ms) that wait fell on one line in a hundred.
constexpr int ProgressRefreshMs = 100;

// The two boxes that quote a method-data line format their text into buffers of this size.
constexpr std::size_t LineBoxTextSize = 128;

constexpr const char* SelectMeterCaption = "Select meter";
constexpr const char* StartCaption = "Start";

// The command that a step of the identification awaits the reply to, as the user knows it.
const char* IdentificationCommandName(TSearchForMeterForm::TState step) {
  switch (step) {
    case TSearchForMeterForm::TState::WaitHallo:
      return "Hallo";
    case TSearchForMeterForm::TState::WaitMaid:
      return "MAID";
    default:
      return "CLOC";
  }
}

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

QString FoundLine(MeterKind kind, std::int32_t port) {
  char name[MeterNameSize];
  MeterNameOf(kind, name);
  return QString::fromLatin1(name) + QStringLiteral(" found at COM ") + QString::number(port);
}

}  // namespace

std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%d / %d  (%02d:%02d)", static_cast<int>(lineNumber),
                static_cast<int>(count), static_cast<int>(elapsedSeconds / 60),
                static_cast<int>(elapsedSeconds % 60));
  return text;
}

void FormatLineBoxText(const char* prefix, const char* line, char* buffer, std::size_t size) {
  const int needed = std::snprintf(buffer, size, "%s\"%s\"", prefix, line);
  if (needed >= 0 && static_cast<std::size_t>(needed) < size) return;
  // Too long: keep as much of the line as leaves room for the mark, the closing quote and the NUL.
  constexpr std::size_t Tail = sizeof "...\"";
  const std::size_t fixed = std::strlen(prefix) + 1 + Tail;
  const int room = size > fixed ? static_cast<int>(size - fixed) : 0;
  std::snprintf(buffer, size, "%s\"%.*s...\"", prefix, room, line);
}

TSearchForMeterForm::TSearchForMeterForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("SearchForMeterForm"));
  setWindowTitle(QStringLiteral("Quendral"));
  platform::ApplyDesignedFont(this);
  setFixedSize(237, 183);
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
  Memo->viewport()->installEventFilter(this);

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
  SearchTimeoutTimer = new platform::UiTimer(this, "SearchTimeoutTimer", SearchTimeoutMs);
  TransmittTimeoutTimer = new platform::UiTimer(this, "TransmittTimeoutTimer", TransmittTimeoutMs);
  TimerDownloadTime = new platform::UiTimer(this, "TimerDownloadTime", DownloadTickMs);
  SetMaidTimeoutTimer = new platform::UiTimer(this, "SetMaidTimeoutTimer", TypeStepTimeoutMs);
  ProgressPaintTimer = new QTimer(this);
  ProgressPaintTimer->setObjectName(QStringLiteral("ProgressPaintTimer"));
  ProgressPaintTimer->setSingleShot(true);
  ProgressPaintTimer->setInterval(ProgressRefreshMs);
  connect(ProgressPaintTimer, &QTimer::timeout, this, &TSearchForMeterForm::ShowPendingProgress);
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
  Memo->viewport()->removeEventFilter(this);
}

void TSearchForMeterForm::FormCreate() {
  Channel = nullptr;
  ManualChoice = false;
}

void TSearchForMeterForm::FormClose() {
  SearchTimeoutTimer->SetEnabled(false);
  TransmittTimeoutTimer->SetEnabled(false);
  // A closed window must do nothing more: its download clock and meter-type guard stop too.
  TimerDownloadTime->SetEnabled(false);
  SetMaidTimeoutTimer->SetEnabled(false);
  // The memo keeps the last line that went out.
  ShowPendingProgress();
  // Cancel, the close box or the program's end, in the middle of the download.
  if (state_ == TState::Downloading) {
    TraceDownloadEnd("cancelled at line " + std::to_string(LineIndex + 1));
  }
  state_ = TState::Closed;
  SetAbandonCommand(nullptr);
  delete Channel;
  Channel = nullptr;
  if (MainForm) MainForm->MarkPortDone(Port, outcome_);
}

void TSearchForMeterForm::Close() {
  if (Closed()) return;
  // A window that goes once closed is handed over only after FormClose has reported the port
  // done: that report may show the main window's "No meter found" box, whose loop must not run
  // the window's destruction under this call, even when something close()s it meanwhile.
  const bool deleteOnClose = testAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_DeleteOnClose, false);
  FormClose();
  hide();
  // As QWidget::close does it: destroyed once control is back in an event loop, never from
  // under the handler, box or reply delivery that closed it.
  if (deleteOnClose) deleteLater();
}

void TSearchForMeterForm::closeEvent(QCloseEvent* event) {
  // The close box, the window system and the program's own end close the window here. A meter
  // left in the middle of taking method data would hold half of the new set and half of the old,
  // so what the window had begun with it ends as Cancel ends it there. Accepted, the close hides
  // the window, and one with Qt::WA_DeleteOnClose is handed to deleteLater by Qt itself, which
  // clears the attribute then, so it goes once.
  if (!Closed()) {
    if (AbandonCommand != nullptr && Channel) SendAbort(AbandonCommand);
    FormClose();
  }
  event->accept();
}

void TSearchForMeterForm::PressDefaultButton() {
  if (focusWidget() == ButtonCancel) {
    ButtonCancel->click();
  } else {
    ButtonStart->click();
  }
}

void TSearchForMeterForm::Install(Handler handler) {
  Channel->OnReply = std::bind_front(handler, this);
}

void TSearchForMeterForm::NoteOutcome(const std::string& what) {
  const std::string device = Channel ? Channel->DeviceName() : std::string();
  outcome_ = device.empty() ? what : device + ": " + what;
}

int TSearchForMeterForm::Ask(const char* text, const char* caption, unsigned flags) {
  // The box stops this window's dialogue; the memo behind it shows where it stopped.
  ShowPendingProgress();
  QPointer<TSearchForMeterForm> self(this);
  const int answer = platform::MessageBox(this, text, caption, flags);
  if (!self || Closed()) return 0;
  return answer;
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
    NoteOutcome(device.empty() ? platform::DescribePortMapping(Channel->Mapping())
                               : platform::PortOpenFailureText(device, Channel->OpenError()));
    Close();
    return;
  }
  Channel->ConfigurePort();
  // A receiver that does not come up gives up the search on this port rather than hang the
  // whole program.
  if (!Channel->StartListening()) {
    NoteOutcome("its receive thread did not start");
    Close();
    return;
  }
  SendSearchStep(&TSearchForMeterForm::OnHalloReply, CommandHallo, TState::WaitHallo);
}

void TSearchForMeterForm::SendSearchStep(Handler handler, const char* command, TState step) {
  Channel->ClearReply();
  Install(handler);
  Channel->Send(command);
  state_ = step;
  SearchTimeoutTimer->SetEnabled(true);
}

void TSearchForMeterForm::OnHalloReply(TCommWin*) {
  if (state_ != TState::WaitHallo) return;
  SearchTimeoutTimer->SetEnabled(false);
  SendSearchStep(&TSearchForMeterForm::OnMaidReply, CommandMaid, TState::WaitMaid);
}

void TSearchForMeterForm::OnMaidReply(TCommWin*) {
  if (state_ != TState::WaitMaid) return;
  SearchTimeoutTimer->SetEnabled(false);
  char reply[256];
  Channel->GetReply(reply);
  Kind = IdentifyMeter(reply);
  if (MainForm) MainForm->MarkMeterFound(Port);
  SendSearchStep(&TSearchForMeterForm::OnClocReply, CommandCloc, TState::WaitCloc);
}

void TSearchForMeterForm::OnClocReply(TCommWin*) {
  if (state_ != TState::WaitCloc) return;
  SearchTimeoutTimer->SetEnabled(false);
  Channel->OnReply = nullptr;
  state_ = TState::Found;
  ShowFoundMeter();
}

void TSearchForMeterForm::ShowFoundMeter() {
  const bool model = IsModel(Kind);
  QStringList lines;
  lines << FoundLine(Kind, Port) << QString();
  if (model) {
    lines << QStringLiteral("Press \"Start\" button") << QStringLiteral("to download method data");
  } else {
    lines << QStringLiteral("Press \"Select meter\" button") << QStringLiteral("to select meter");
  }
  lines << QString() << QStringLiteral("Press \"Cancel\" button")
        << QStringLiteral("to cancel program");
  Memo->setPlainText(lines.join(QLatin1Char('\n')));
  progressPending_ = false;
  ProgressPaintTimer->stop();
  progressShown_ = false;
  ButtonStart->setText(QString::fromLatin1(model ? StartCaption : SelectMeterCaption));
  show();
}

void TSearchForMeterForm::SearchTimeoutTimerTimer() {
  SearchTimeoutTimer->SetEnabled(false);
  if (state_ != TState::WaitHallo && state_ != TState::WaitMaid && state_ != TState::WaitCloc) {
    return;
  }
  const char* command = IdentificationCommandName(state_);
  if (platform::TraceEnabled()) {
    platform::Trace(Port, std::string("no reply to ") + command + " within " +
                              std::to_string(SearchTimeoutMs) + " ms");
  }
  // A device pulled meanwhile is what the user needs to hear of, not the silence it left.
  NoteOutcome(Channel->DeviceGone() ? std::string("device went away")
                                    : std::string("no reply to \"") + command + "\" within " +
                                          std::to_string(SearchTimeoutMs / 1000) + " s");
  Channel->OnReply = nullptr;
  Channel->StopReceiver();
  Close();
}

void TSearchForMeterForm::ButtonCancelClick() {
  if (Closed()) return;
  if (Channel) Channel->OnReply = nullptr;
  TransmittTimeoutTimer->SetEnabled(false);
  // A disabled Start means a download has begun (the meter-type stage included): the meter is
  // told that it is abandoned.
  if (!ButtonStart->isEnabled() && Channel) SendAbort(CommandPrfEnde);
  Close();
}

// ---------------------------------------------------------------------------------------------
// Model choice and download

void TSearchForMeterForm::ButtonStartClick() {
  if (state_ != TState::Found) return;
  if (ButtonStart->text() == QLatin1String(SelectMeterCaption)) {
    ChooseModel();
  } else {
    StartDownload();
  }
}

void TSearchForMeterForm::ChooseModel() {
  QPointer<TSearchForMeterForm> self(this);
  QPointer<TSelectMeterDialog> dialog = new TSelectMeterDialog(this);
  dialog->SetSelectedKind(LastChosenKind[Port - 1]);
  const int result = dialog->ShowModal();
  // The dialog goes with its owner at the latest; a window gone meanwhile took it along.
  if (!self) return;
  const MeterKind chosen = (dialog && result == 1) ? dialog->GetSelectedKind() : MeterUnknown;
  delete dialog;
  if (Closed()) return;
  if (chosen != MeterUnknown) {
    Kind = chosen;
    LastChosenKind[Port - 1] = chosen;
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
  DisableStart();
  if (CommandCount(Kind) <= 0) {
    Close();
    return;
  }
  LineIndex = 0;
  ElapsedSeconds = 0;
  downloadStartedAt_ = std::chrono::steady_clock::now();
  downloadTraced_ = false;
  TimerDownloadTime->SetEnabled(true);
  state_ = TState::Downloading;
  SetAbandonCommand(CommandPrfEnde);
  // From here on a pulled cable must not leave the user waiting out a guard for nothing.
  Channel->OnDeviceGone = std::bind_front(&TSearchForMeterForm::OnChannelGone, this);
  SendLine(true);
}

void TSearchForMeterForm::SendLine(bool installHandler) {
  Channel->ClearReply();
  if (installHandler) Install(&TSearchForMeterForm::OnDownloadReply);
  Channel->Send(CommandLine(Kind, LineIndex));
  ShowProgressSoon();
  TransmittTimeoutTimer->SetEnabled(true);
}

void TSearchForMeterForm::OnDownloadReply(TCommWin*) {
  if (state_ != TState::Downloading) return;
  TransmittTimeoutTimer->SetEnabled(false);
  char reply[256];
  Channel->GetReply(reply);
  const bool accepted = ReplyAccepted(Kind, LineIndex, reply);
  if (!accepted) {
    // A reply that arrives while the user decides is dropped: otherwise it would be judged
    // inside the box and the line index could move on twice for one line.
    Channel->OnReply = nullptr;
    char text[LineBoxTextSize];
    FormatLineBoxText("error downloading data: ", CommandLine(Kind, LineIndex), text, sizeof text);
    const int answer = Ask(text, "Error", platform::MB_RETRYCANCEL);
    if (answer == 0) return;
    if (answer != platform::IDRETRY) {
      TraceDownloadEnd("line " + std::to_string(LineIndex + 1) + " refused, then cancelled");
      SendAbort(CommandPrfEnde);
      Close();
      return;
    }
  } else {
    ++LineIndex;
  }
  if (LineIndex == CommandCount(Kind)) {
    FinishDownload();
    return;
  }
  // After a rejection the handler was taken away for the box and goes back in with the resend.
  SendLine(!accepted);
}

void TSearchForMeterForm::FinishDownload() {
  TimerDownloadTime->SetEnabled(false);
  // The download ends on the last line's progress, also when it goes on to the meter type.
  ShowPendingProgress();
  TraceDownloadEnd("done");
  if (ManualChoice) {
    // The data is in; what is left to end is the exchange that writes the meter type.
    SetAbandonCommand(CommandCloc);
    SendTypeStep(TState::WaitTypeHallo, SetMaidTimeoutTimer->Interval());
    return;
  }
  // Nothing more is awaited; a stray reply during the box must not be judged as a line's.
  Channel->OnReply = nullptr;
  SetAbandonCommand(nullptr);
  if (Ask("Data successfully downloaded", "Quendral", platform::MB_OK) == 0) return;
  Close();
}

void TSearchForMeterForm::TransmittTimeoutTimerTimer() {
  TransmittTimeoutTimer->SetEnabled(false);
  if (state_ != TState::Downloading) return;
  Channel->OnReply = nullptr;
  const std::string unanswered =
      "no reply to line " + std::to_string(LineIndex + 1) +
      (Channel->DeviceGone() ? std::string(": the device has gone away")
                             : " within " + std::to_string(TransmittTimeoutMs) + " ms");
  if (platform::TraceEnabled()) platform::Trace(Port, unanswered);
  char text[LineBoxTextSize];
  FormatLineBoxText("Timeout downloading data: ", CommandLine(Kind, LineIndex), text, sizeof text);
  for (;;) {
    const int answer = Ask(text, "Error", platform::MB_RETRYCANCEL);
    if (answer == 0) return;
    if (answer != platform::IDRETRY) {
      TraceDownloadEnd(unanswered + ", then cancelled");
      SendAbort(CommandPrfEnde);
      Close();
      return;
    }
    // A device that went away is opened again first; while it is still missing, the user is
    // asked again.
    if (DeviceBack()) break;
  }
  // The meter's answer to the line may still be on its way; it must not be taken for the answer
  // to the resend.
  Channel->AfterQuietLine([this] { SendLine(true); });
}

void TSearchForMeterForm::OnChannelGone(TCommWin*) {
  // No reply can come any more: the step that awaits one times out now, with its own box. A
  // step not yet sent learns of it from its Send, which tells the loss again.
  if (TransmittTimeoutTimer->Enabled()) {
    TransmittTimeoutTimerTimer();
  } else if (SetMaidTimeoutTimer->Enabled()) {
    SetMaidTimeoutTimerTimer();
  }
}

bool TSearchForMeterForm::DeviceBack() {
  return !Channel->DeviceGone() || Channel->Reopen();
}

void TSearchForMeterForm::SetAbandonCommand(const char* command) {
  AbandonCommand = command;
  // Also what a crash or the display lost sends, when none of the window's own code runs.
  if (Channel) Channel->PrepareAbort(command);
}

void TSearchForMeterForm::SendAbort(const char* command) {
  // On a device that went away the words would go nowhere. A meter plugged back in before the
  // user gave up must still learn that its exchange is abandoned, so the device is opened once
  // more; when it is still missing, nothing is sent.
  if (!DeviceBack()) return;
  Channel->Send(command);
}

void TSearchForMeterForm::TraceDownloadEnd(const std::string& result) {
  if (downloadTraced_) return;
  downloadTraced_ = true;
  if (!platform::TraceEnabled()) return;
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     downloadStartedAt_);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", elapsed.count());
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
  progressPending_ = false;
  ProgressPaintTimer->stop();
  ShowProgressOf(LineIndex);
}

void TSearchForMeterForm::ShowProgressSoon() {
  // The first progress fills the memo at once; after that a line can be answered far faster than
  // anyone can read a count, so the memo is brought up to date every ProgressRefreshMs, with the
  // line that is out by then (and at once whenever it is painted, see eventFilter).
  if (!progressShown_) {
    ShowProgress();
    return;
  }
  pendingLine_ = LineIndex;
  if (progressPending_) return;
  progressPending_ = true;
  ProgressPaintTimer->start();
}

void TSearchForMeterForm::ShowPendingProgress() {
  if (!progressPending_) return;
  progressPending_ = false;
  ProgressPaintTimer->stop();
  ShowProgressOf(pendingLine_);
}

void TSearchForMeterForm::ShowProgressOf(std::int32_t lineIndex) {
  const QString progress =
      QString::fromStdString(FormatProgressLine(lineIndex + 1, CommandCount(Kind), ElapsedSeconds));
  // Only the last line changes from one call to the next: refilling the whole memo would lay out
  // and repaint all five lines again.
  if (progressShown_ && Memo->document()->blockCount() == ProgressLineCount) {
    if (progress != shownProgress_) ReplaceLastMemoLine(progress);
  } else {
    QStringList lines;
    lines << FoundLine(Kind, Port) << QString() << QStringLiteral("Downloading data...")
          << QString() << progress;
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
    progressShown_ = true;
  }
  shownProgress_ = progress;
}

bool TSearchForMeterForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && ProgressPaintTimer && watched == Memo->viewport())
    ShowPendingProgressInPaint(*static_cast<QPaintEvent*>(event));
  return QWidget::eventFilter(watched, event);
}

void TSearchForMeterForm::ShowPendingProgressInPaint(const QPaintEvent& paint) {
  // Whatever makes the memo paint before its refresh is due, it paints the line that is out now.
  // A paint of the whole memo draws the new line anyway: the layout is kept from asking for one
  // more paint, which, with lines still arriving, would take in the next line and ask again.
  if (!progressPending_) return;
  if (paint.rect() != Memo->viewport()->rect()) {
    ShowPendingProgress();
    return;
  }
  const QSignalBlocker quiet(Memo->document()->documentLayout());
  ShowPendingProgress();
}

void TSearchForMeterForm::ReplaceLastMemoLine(const QString& text) {
  QTextCursor cursor(Memo->document()->lastBlock());
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(text);
}

// ---------------------------------------------------------------------------------------------
// Writing the meter type

void TSearchForMeterForm::SendTypeStep(TState step, int intervalMs) {
  state_ = step;
  TypeStepIntervalMs = intervalMs;
  TypeStepInGrace = false;
  Channel->ClearReply();
  switch (step) {
    case TState::WaitTypeHallo:
      Install(&TSearchForMeterForm::OnTypeHalloReply);
      Channel->Send(CommandHallo);
      break;
    case TState::WaitSetMaid:
      Install(&TSearchForMeterForm::OnSetMaidReply);
      Channel->Send(TypeCommand);
      break;
    default:
      Install(&TSearchForMeterForm::OnTypeClocReply);
      Channel->Send(CommandCloc);
      break;
  }
  SetMaidTimeoutTimer->SetInterval(intervalMs);
  SetMaidTimeoutTimer->SetEnabled(true);
}

void TSearchForMeterForm::OnTypeHalloReply(TCommWin*) {
  if (state_ != TState::WaitTypeHallo) return;
  SetMaidTimeoutTimer->SetEnabled(false);
  static_assert(TypeCommandSize >= CommandBufferSize);
  FormSetMaidCommand(MeterIdOf(Kind), TypeCommand, sizeof TypeCommand);
  SendTypeStep(TState::WaitSetMaid, TypeIdTimeoutMs);
}

void TSearchForMeterForm::OnSetMaidReply(TCommWin*) {
  if (state_ != TState::WaitSetMaid) return;
  SetMaidTimeoutTimer->SetEnabled(false);
  // The whole reply: a NUL byte in it must not hide a refusal behind it.
  if (Channel->ReplyBytes().find("INVALID") == std::string::npos) {
    SendTypeStep(TState::WaitTypeCloc, TypeStepTimeoutMs);
    return;
  }
  if (!RetryTypeStep()) return;
  FormMaidIdCommand(MeterIdOf(Kind), TypeCommand, sizeof TypeCommand);
  SendTypeStep(TState::WaitSetMaid, TypeIdTimeoutMs);
}

bool TSearchForMeterForm::RetryTypeStep() {
  // As with a rejected line: a reply during the box is dropped, not judged inside it.
  Channel->OnReply = nullptr;
  const int answer = Ask("error writing photo meter type", "Error", platform::MB_RETRYCANCEL);
  if (answer == 0) return false;
  if (answer == platform::IDRETRY) return true;
  SendAbort(CommandCloc);
  Close();
  return false;
}

void TSearchForMeterForm::OnTypeClocReply(TCommWin*) {
  if (state_ != TState::WaitTypeCloc) return;
  SetMaidTimeoutTimer->SetEnabled(false);
  Channel->OnReply = nullptr;
  SetAbandonCommand(nullptr);
  if (Ask("Data successfully downloaded", "Quendral", platform::MB_OK) == 0) return;
  Close();
}

void TSearchForMeterForm::SetMaidTimeoutTimerTimer() {
  SetMaidTimeoutTimer->SetEnabled(false);
  if (state_ != TState::WaitTypeHallo && state_ != TState::WaitSetMaid &&
      state_ != TState::WaitTypeCloc) {
    return;
  }
  // A device that has gone away cannot answer late: no grace then.
  if (!TypeStepInGrace && !Channel->DeviceGone()) {
    TypeStepInGrace = true;
    SetMaidTimeoutTimer->SetInterval(TypeStepGraceMs);
    SetMaidTimeoutTimer->SetEnabled(true);
    return;
  }
  // The meter fell silent while its type is written: the user decides whether to ask again.
  // A device that went away is opened again first; while it is still missing, the user is asked
  // again.
  do {
    if (!RetryTypeStep()) return;
  } while (!DeviceBack());
  // The step's command as last sent, under the step's own guard, once a reply still on its way
  // can no longer meet it.
  Channel->AfterQuietLine([this] { SendTypeStep(state_, TypeStepIntervalMs); });
}
