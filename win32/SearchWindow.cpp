#include "win32/SearchWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ports/PortResult.h"
#include "ports/SerialPorts.h"
#include "system/Trace.h"
#include "texts/Texts.h"
#include "win32/Controls.h"
#include "win32/SelectMeterDialog.h"
#include "win32/Ui.h"

namespace win32 {

namespace {

using engine::Action;
using engine::Event;

constexpr int ClientWidth = 237;
constexpr int ClientHeight = 183;
constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr UINT DownloadTickMs = 1000;

const UINT_PTR SearchTimeoutTimer = TimerId("SearchTimeoutTimer");
const UINT_PTR TransmittTimeoutTimer = TimerId("TransmittTimeoutTimer");
const UINT_PTR TimerDownloadTime = TimerId("TimerDownloadTime");
const UINT_PTR SetMaidTimeoutTimer = TimerId("SetMaidTimeoutTimer");
const UINT_PTR QuietLineTimer = TimerId("QuietLineTimer");

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

std::string FoundLine(MeterKind kind, std::int32_t port) {
  char name[MeterNameSize];
  return std::string(MeterNameOf(kind, name)) + texts::FoundAtCom + std::to_string(port);
}

UINT_PTR TimerOf(engine::Guard guard) {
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
  return 0;
}

Event Made(Event::Kind kind) {
  Event event;
  event.kind = kind;
  return event;
}

// The progress bar's own procedure, whose paint the bar's text is drawn over.
WNDPROC barProcedure = nullptr;

// The bar paints its fill, and then its window text, centred, in the text colour: the fill is a
// light tint (SetUpBar), on which the text reads as on the empty part.
LRESULT CALLBACK BarWithText(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(barProcedure, bar, message, wParam, lParam);
  if (message == WM_PAINT) {
    wchar_t text[128] = {};
    const int length = GetWindowTextW(bar, text, 128);
    HDC dc = GetDC(bar);
    RECT client;
    GetClientRect(bar, &client);
    HGDIOBJ before = SelectObject(dc, DesignedFont());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text, length, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(bar, dc);
  } else if (message == WM_SETTEXT) {
    InvalidateRect(bar, nullptr, TRUE);
  }
  return result;
}

// A quarter of the highlight over the window colour.
COLORREF LightTint() {
  const COLORREF h = GetSysColor(COLOR_HIGHLIGHT), w = GetSysColor(COLOR_WINDOW);
  const auto mix = [](int a, int b) { return static_cast<BYTE>((a + 3 * b) / 4); };
  return RGB(mix(GetRValue(h), GetRValue(w)), mix(GetGValue(h), GetGValue(w)),
             mix(GetBValue(h), GetBValue(w)));
}

void SetUpBar(HWND bar) {
  SendMessageW(bar, WM_SETFONT, reinterpret_cast<WPARAM>(DesignedFont()), FALSE);
  SendMessageW(bar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(LightTint()));
  SendMessageW(bar, PBM_SETBKCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_WINDOW)));
  const auto previous = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BarWithText)));
  if (barProcedure == nullptr) barProcedure = previous;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TSearchForMeterForm::RegisterClass(HINSTANCE instance) {
  RegisterWindowClass(instance, SearchFormClass, &FormProcedure<TSearchForMeterForm>);
}

TSearchForMeterForm::TSearchForMeterForm(Owner owner)
    : owner_(std::move(owner)), dialogue_(0, owner_.timing) {
  if (owner_.chosenKinds == nullptr) owner_.chosenKinds = &ownChosenKinds_;
  RECT frame{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&frame, FrameStyle, FALSE, 0);
  hwnd_ = CreateWindowExA(0, SearchFormClass, texts::ProgramCaption, FrameStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                          owner_.window, nullptr, GetModuleHandleA(nullptr), this);
  CreateControls();
}

TSearchForMeterForm::~TSearchForMeterForm() {
  // At program end an open window goes with its owner: the receiver stops and the port closes
  // before the window does; no report is due any more.
  Channel.reset();
  DetachAndDestroy(hwnd_);
}

void TSearchForMeterForm::CreateControls() {
  // Tab order is creation order: the memo, Start, Cancel.
  MakeControl(hwnd_, "EDIT", "",
              WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_READONLY,
              16, 8, 201, 113, "Memo");
  MakeControl(hwnd_, "BUTTON", texts::StartButton, WS_TABSTOP | BS_DEFPUSHBUTTON, 16, 142, 89, 25,
              "ButtonStart");
  // In the free band between the memo and the buttons, as wide as both; a wide window, so that
  // its text keeps every character. Hidden until the first line is out.
  HWND bar = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 16, 125, 201, 13,
                             hwnd_,
                             reinterpret_cast<HMENU>(
                                 static_cast<INT_PTR>(ControlId("ProgressBarDownload"))),
                             GetModuleHandleW(nullptr), nullptr);
  SetUpBar(bar);
  MakeControl(hwnd_, "BUTTON", texts::CancelButton, WS_TABSTOP | BS_PUSHBUTTON, 128, 142, 89, 25,
              "ButtonCancel");
}

HWND TSearchForMeterForm::Control(const char* name) const {
  return GetDlgItem(hwnd_, ControlId(name));
}

LRESULT TSearchForMeterForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMM_REPLY: {
      // A post of a receiver that has gone (the window closed, the device opened again) or of a
      // reply forgotten by a ClearReply answers nothing here.
      TReply value;
      if (!Channel || !Channel->TakeReply(wParam, value)) return 0;
      // From a Listen off until the next step is sent no step awaits an answer: the reply is
      // dropped, also while a box is open, where it would otherwise be judged inside its loop.
      if (!listening_) return 0;
      Event reply = Made(Event::Kind::Reply);
      reply.bytes = value.bytes;
      reply.behind = value.behind;
      reply.cut = value.cut;
      reply.early = value.early;
      Feed(reply);
      return 0;
    }
    case WM_COMM_DEVICE_GONE:
      if (Channel && Channel->Current(wParam)) Feed(Made(Event::Kind::DeviceGone));
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_COMMAND:
      OnCommand(LOWORD(wParam));
      return 0;
    case WM_CLOSE:
      // The close box, the system menu, Alt+F4: the window is hidden, never destroyed here.
      if (!Closed()) Recording.NoteClosedFromOutside();
      Feed(Made(Event::Kind::CloseBox));
      return 0;
    default:
      return DefWindowProcA(hwnd_, message, wParam, lParam);
  }
}

void TSearchForMeterForm::EndForProgramEnd() {
  if (Closed()) return;
  Recording.NoteProgramEnding();
  Recording.NoteClosedFromOutside();
  Feed(Made(Event::Kind::ProgramEnd));
}

void TSearchForMeterForm::OnCommand(int id) {
  HWND start = Control("ButtonStart");
  HWND cancel = Control("ButtonCancel");
  if (id == IDOK) {
    // Enter presses the focused button, else the default one.
    PressIfEnabled(hwnd_, GetFocus() == cancel ? cancel : start);
  } else if (id == IDCANCEL) {
    PressIfEnabled(hwnd_, cancel);
  } else if (id == ControlId("ButtonStart") && IsWindowEnabled(start)) {
    Feed(Made(Event::Kind::Start));
  } else if (id == ControlId("ButtonCancel") && IsWindowEnabled(cancel)) {
    Feed(Made(Event::Kind::Cancel));
  }
}

void TSearchForMeterForm::OnTimer(UINT_PTR id) {
  if (id == QuietLineTimer) {
    if (Channel && Channel->QuietLineDue()) Feed(Made(Event::Kind::QuietLine));
  } else if (id == TimerDownloadTime) {
    Feed(Made(Event::Kind::ClockTick));
  } else if (id == SearchTimeoutTimer || id == TransmittTimeoutTimer ||
             id == SetMaidTimeoutTimer) {
    GuardExpired(id);
  }
}

void TSearchForMeterForm::GuardExpired(UINT_PTR id) {
  // A guard is a one-shot: its expiry first disarms it.
  KillTimer(hwnd_, id);
  Feed(Made(Event::Kind::GuardExpired));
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
  for (const Action& action : actions) CarryOut(action);
}

void TSearchForMeterForm::CarryOut(const Action& action) {
  using K = Action::Kind;
  switch (action.kind) {
    case K::ClearReply:
      if (Channel) Channel->ClearReply();
      return;
    case K::Send:
      if (Channel) Channel->Send(action.bytes);
      return;
    case K::Listen:
      listening_ = action.on;
      return;
    case K::ArmGuard:
      if (const UINT_PTR timer = TimerOf(action.guard))
        SetTimer(hwnd_, timer, static_cast<UINT>(action.ms), nullptr);
      return;
    case K::DisarmGuard:
      if (const UINT_PTR timer = TimerOf(action.guard)) KillTimer(hwnd_, timer);
      return;
    case K::AwaitQuietLine:
      if (Channel)
        Channel->AwaitQuietLine(std::chrono::milliseconds(action.ms),
                                std::chrono::milliseconds(action.limit));
      return;
    case K::CancelQuietLine:
      if (Channel) Channel->StopQuietLine();
      return;
    case K::PrepareAbort:
      // The download record's line that a crash still writes (win32/CrashRecords.h), kept up to
      // date with the lines taken and the meter ID. What a crash would send to the meter is not
      // prepared: the abort goes out by the window's own code only.
      Recording.Follow(RecordFacts());
      return;
    case K::StartButton:
      if (action.on) {
        EnableWindow(Control("ButtonStart"), TRUE);
      } else {
        DisableStart();
      }
      return;
    case K::ShowFound:
      ShowFoundMeter(action.text);
      return;
    case K::Ask:
      AskAndFeed(action);
      return;
    case K::ChooseModel:
      ChooseModel();
      return;
    case K::RememberKind:
      (*owner_.chosenKinds)[static_cast<std::size_t>(Port - 1)] = action.kind2;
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
      progressHeader_ = FoundLine(action.kind2, Port);
      progressSeconds_ = 0;
      barCount_ = 0;
      barStarted_ = std::chrono::steady_clock::now();
      ShowWindow(Control("ProgressBarDownload"), SW_HIDE);
      return;
    case K::LineOut:
      ShowProgress(action.index, action.count, progressSeconds_);
      return;
    case K::ShowProgress:
      ShowProgress(action.index, action.count, action.seconds);
      return;
    case K::AllTaken:
      ShowBar(barCount_);
      return;
    case K::Clock:
      if (action.on) {
        SetTimer(hwnd_, TimerDownloadTime, DownloadTickMs, nullptr);
      } else {
        KillTimer(hwnd_, TimerDownloadTime);
      }
      return;
    case K::MeterFound:
      if (owner_.meterFound) owner_.meterFound(Port);
      return;
    case K::Trace:
      if (platform::TraceEnabled()) platform::Trace(Port, action.text);
      return;
    case K::DownloadEnded:
      Recording.LinesEnded(RecordFacts(), action.text, action.elapsed);
      return;
    case K::RecordOutOfStep:
      Recording.RepliesOutOfStep(action.text);
      return;
    case K::End:
      if (!action.text.empty()) outcome_ = action.text;
      FormClose();
      return;
    case K::Count:
      return;
  }
}

void TSearchForMeterForm::AskAndFeed(const Action& action) {
  UINT flags = action.buttons == engine::BoxButtons::RetryCancel ? MB_RETRYCANCEL : MB_OK;
  if (action.errorIcon) flags |= MB_ICONERROR;
  // The box's loop goes on dispatching the replies and timers of every window, this one's too.
  const int answer =
      ProgramModalBox(hwnd_, action.text.c_str(), action.caption.c_str(), flags, action.details);
  if (Closed()) return;
  Event answered = Made(Event::Kind::BoxAnswered);
  answered.answer = action.buttons == engine::BoxButtons::Ok ? engine::Answer::Ok
                    : answer == IDRETRY                      ? engine::Answer::Retry
                                                             : engine::Answer::Cancel;
  Feed(answered);
}

void TSearchForMeterForm::ChooseModel() {
  TSelectMeterDialog dialog;
  dialog.SetSelectedKind((*owner_.chosenKinds)[static_cast<std::size_t>(Port - 1)]);
  int result = TSelectMeterDialog::ResultCancel;
  {
    ProgramModal modal(hwnd_);
    result = dialog.ShowModal(hwnd_);
  }
  if (Closed()) return;
  Event chosen = Made(Event::Kind::ModelChosen);
  chosen.kind2 = result == TSelectMeterDialog::ResultOk ? dialog.GetSelectedKind() : MeterUnknown;
  Feed(chosen);
}

void TSearchForMeterForm::DisableStart() {
  // The focus of a button being disabled stays with the window, where no key presses anything
  // (Esc still cancels): handed on to Cancel, Enter meant for Start would end the download.
  HWND start = Control("ButtonStart");
  if (GetFocus() == start) SetFocus(hwnd_);
  EnableWindow(start, FALSE);
}

// ---------------------------------------------------------------------------------------------
// Identification and what the memo shows

void TSearchForMeterForm::StartSearch(int port) {
  if (State() != engine::State::Starting) return;
  Port = port;
  Kind = 0;
  Channel = std::make_unique<TCommWin>(hwnd_, QuietLineTimer);
  Event opened = Made(Event::Kind::OpenFailed);
  opened.port = port;
  if (!Channel->OpenPort(port) || Channel->PortNumber() != port) {
    const std::string& device = Channel->DeviceName();
    opened.text = device.empty() ? platform::DescribePortMapping(Channel->Mapping())
                                 : platform::PortResultText(device, Channel->OpenResult());
    Feed(opened);
    return;
  }
  Channel->ConfigurePort();
  if (!Channel->StartListening()) {
    opened.text = "its receive thread did not start";
    Feed(opened);
    return;
  }
  opened.kind = Event::Kind::Opened;
  opened.text = Channel->DeviceName();
  Feed(opened);
}

void TSearchForMeterForm::SetMemo(const std::string& text) {
  SetWindowTextA(Control("Memo"), text.c_str());
}

void TSearchForMeterForm::ShowFoundMeter(const std::string& note) {
  const bool model = IsModel(Kind);
  std::vector<std::string> lines{FoundLine(Kind, Port), note};
  if (model) {
    lines.insert(lines.end(), {texts::PressStart, texts::ToDownload});
  } else {
    lines.insert(lines.end(), {texts::PressSelectMeter, texts::ToSelectMeter});
  }
  lines.insert(lines.end(), {"", texts::PressCancel, texts::ToCancelProgram});
  SetMemo(JoinLines(lines));
  SetWindowTextA(Control("ButtonStart"), model ? texts::StartButton : texts::SelectMeterButton);
  ShowWindow(hwnd_, SW_SHOW);
}

void TSearchForMeterForm::ShowProgress(std::int32_t index, std::int32_t count,
                                       std::int32_t seconds) {
  progressSeconds_ = seconds;
  SetMemo(JoinLines({progressHeader_, "", texts::DownloadingData, "",
                     FormatProgressLine(index + 1, count, seconds)}));
  barCount_ = count;
  // While line index is out, the lines before it have been taken.
  ShowBar(index);
}

void TSearchForMeterForm::ShowBar(std::int32_t taken) {
  HWND bar = Control("ProgressBarDownload");
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - barStarted_);
  SendMessageW(bar, PBM_SETRANGE32, 0, std::max(barCount_, 1));
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(taken, 0, barCount_)), 0);
  SetWindowTextW(bar, WideOf(FormatBarText(taken, barCount_, elapsed.count())).c_str());
  ShowWindow(bar, SW_SHOWNA);
}

void TSearchForMeterForm::FormClose() {
  // A closed window does nothing more: every timer stops, the download clock included.
  for (const UINT_PTR timer : {SearchTimeoutTimer, TransmittTimeoutTimer, TimerDownloadTime,
                               SetMaidTimeoutTimer, QuietLineTimer}) {
    KillTimer(hwnd_, timer);
  }
  // The memo keeps the last line that went out; the bar goes.
  ShowWindow(Control("ProgressBarDownload"), SW_HIDE);
  Recording.Closing(RecordFacts());
  Channel.reset();
  ShowWindow(hwnd_, SW_HIDE);
  if (owner_.portDone) owner_.portDone(Port, outcome_);
}

download_record::RecordFacts TSearchForMeterForm::RecordFacts() const {
  download_record::RecordFacts facts;
  facts.dialogue = dialogue_.Download();
  facts.mapping = Channel ? &Channel->Mapping() : nullptr;
  facts.deviceGone = Channel && Channel->DeviceGone();
  return facts;
}

}  // namespace win32
