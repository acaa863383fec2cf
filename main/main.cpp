#include "main/main.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "texts/Texts.h"
#include "dialogue/SearchForMeter.h"
#include "platform/Application.h"
#include "platform/Look.h"
#include "platform/MessageBox.h"
#include "platform/Placement.h"
#include "platform/ShownText.h"
#include "ports/SerialPorts.h"
#include "program/CommandLine.h"
#include "program/SearchCauses.h"
#include "program/StartupReport.h"
#include "system/Trace.h"

namespace {

// The designed size of the window with its frame. Qt sizes the client area only, and the frame
// is known once the window system has put one around the window, so the client area starts out
// at the designed size less a classic frame (4-pixel borders, 19-pixel title bar), is fitted to
// the frame the window system reports when the window is first shown, and once more when a
// window manager's frame turns up only after that.
constexpr int OuterWidth = 266;
constexpr int OuterHeight = 453;
constexpr int AssumedFrameWidth = 2 * 4;
constexpr int AssumedFrameHeight = 2 * 4 + 19;


// The models in the order the list shows them, by the catalogue's names; 0 stands for the empty
// line between the two families.
constexpr MeterKind VersionLines[] = {5, 6, 7, 0, 8, 9, 10};

QPlainTextEdit* CreateMemo(QWidget* owner, const char* name, const QRect& geometry) {
  auto* memo = new QPlainTextEdit(owner);
  memo->setObjectName(QString::fromLatin1(name));
  memo->setGeometry(geometry);
  memo->setReadOnly(true);
  memo->setTabChangesFocus(true);
  return memo;
}

QPushButton* CreateButton(QWidget* owner, const char* name, const char* caption,
                          const QRect& geometry) {
  auto* button = new QPushButton(QString::fromLatin1(caption), owner);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(geometry);
  return button;
}

void AppendLine(QPlainTextEdit* memo, const std::string& line) {
  memo->appendPlainText(platform::ShownText(line));
}

}  // namespace

TMainForm::TMainForm(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint) {
  CreateControls();
  try {
    FormCreate();
  } catch (const std::exception& error) {
    platform::ShowException(error);
  }
}

// The search windows still open, and closed ones whose deferred deletion has not run yet, go with
// this window as its children (their pending deletions go with them).
TMainForm::~TMainForm() = default;

void TMainForm::CreateControls() {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Quendral"));
  platform::ApplyDesignedFont(this);
  resize(OuterWidth - AssumedFrameWidth, OuterHeight - AssumedFrameHeight);

  // Created in tab order, so that the first focus goes to the first enabled button, as the
  // form's tab order has it.
  ButtonSearchForDevice =
      CreateButton(this, "ButtonSearchForDevice", "Search meter", QRect(32, 388, 89, 25));
  ButtonSearchForDevice->setDefault(true);
  ButtonSearchForDevice->setEnabled(false);
  ButtonCancel = CreateButton(this, "ButtonCancel", "Cancel", QRect(144, 388, 89, 25));

  Memo1 = CreateMemo(this, "Memo1", QRect(24, 192, 209, 185));
  for (const char* line : texts::InstructionLines) AppendLine(Memo1, line);
  MemoMethodData = CreateMemo(this, "MemoMethodData", QRect(24, 48, 209, 129));

  LabelVersion = new QLabel(QString::fromLatin1(command_line::VersionLabel), this);
  LabelVersion->setObjectName(QStringLiteral("LabelVersion"));
  // A label sizes itself to its caption, so a wider face than the designed one widens it
  // rather than cutting the text off.
  LabelVersion->setGeometry(
      24, 16, std::max(128, LabelVersion->fontMetrics().horizontalAdvance(LabelVersion->text())),
      13);

  connect(ButtonSearchForDevice, &QPushButton::clicked, this,
          [this] { ButtonSearchForDeviceClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
}

void TMainForm::FormCreate() {
  AppendLine(MemoMethodData, texts::MethodDataHeading);
  AppendLine(MemoMethodData, "");
  const std::uint8_t code = CheckDataFiles();
  TraceDataFiles(code);
  switch (code) {
    case 0:
      break;
    case 1:
    case 2:
      // The result line stays the first thing said; what is wrong with which file, and where the
      // files go, follows it.
      AppendLine(MemoMethodData, code == 1 ? texts::DataFileNotFound : texts::DataFileCorrupt);
      for (const std::string& line : startup_report::FailureLines()) AppendLine(MemoMethodData, line);
      return;
    default:
      AppendLine(MemoMethodData, texts::UnexpectedError);
      return;
  }
  for (const MeterKind kind : VersionLines) {
    if (kind == 0) {
      AppendLine(MemoMethodData, "");
      continue;
    }
    char name[MeterNameSize];
    AppendLine(MemoMethodData, std::string(MeterNameOf(kind, name)) + " (" +
                                   std::to_string(DataVersion(kind)) + ".00)");
  }
  ButtonSearchForDevice->setEnabled(true);
}

void TMainForm::TraceDataFiles(std::uint8_t code) {
  startup_report::TraceDataFiles(code);
}

std::uint8_t TMainForm::CheckDataFiles() const {
  // Every file is located before any is loaded, so a missing file is reported as missing even
  // when another one is also corrupt.
  if (!LocateDataFiles()) return 1;
  if (!LoadDataFiles()) return 2;
  return 0;
}

void TMainForm::FormClose(TCloseAction& action) {
  // Once the program is being ended from outside, the searches it would wait for are over.
  if (searching_ && !ending_) action = TCloseAction::None;
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The close box, the system menu, Alt+F4, Esc and the Cancel button all end up here.
  // Closing hides the main window, which ends the message loop.
  TCloseAction action = TCloseAction::Hide;
  FormClose(action);
  if (action == TCloseAction::None) {
    event->ignore();
  } else {
    event->accept();
  }
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  // Outside a dialog Qt has no default or cancel button, so Enter and Esc are routed here; a
  // focused button takes Enter itself, as it does in a dialog.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      QPushButton* target = ButtonSearchForDevice;
      if (focusWidget() == ButtonCancel) target = ButtonCancel;
      if (target->isEnabled()) target->click();
      event->accept();
      return;
    }
    case Qt::Key_Escape:
      if (!searching_) ButtonCancel->click();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shownBefore_ || event->spontaneous()) return;
  shownBefore_ = true;
  FitOuterSizeAndCentre();
  // Appending left both texts scrolled to their last line; the reader starts at the first.
  Memo1->moveCursor(QTextCursor::Start);
  MemoMethodData->moveCursor(QTextCursor::Start);
}

bool TMainForm::event(QEvent* event) {
  if (fitPending_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Paint || type == QEvent::Move || type == QEvent::WindowActivate) {
      FitToFrameOnceKnown();
    }
  }
  return QWidget::event(event);
}

void TMainForm::FitToFrameOnceKnown() {
  // A window manager puts its frame around the window only once it maps it, after the first
  // show; the frame is known by the time the mapped window is painted or activated.
  if (size() != fittedClient_) {
    fitPending_ = false;  // the user has resized it meanwhile, and has the last word
    return;
  }
  if (windowHandle() == nullptr || windowHandle()->frameMargins() == fittedFrame_) return;
  fitPending_ = false;
  // Not from inside the paint or activation itself.
  QTimer::singleShot(0, this, [this] { FitOuterSizeAndCentre(); });
}

void TMainForm::FitOuterSizeAndCentre() {
  const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  resize(OuterWidth - frame.left() - frame.right(), OuterHeight - frame.top() - frame.bottom());
  // Centred on the screen, and kept inside the part of it that panels leave free.
  const QRect area = screen()->geometry();
  const QRect centred(area.x() + (area.width() - OuterWidth) / 2,
                      area.y() + (area.height() - OuterHeight) / 2, OuterWidth, OuterHeight);
  move(platform::PlaceInside(centred, screen()->availableGeometry()));
  // Until a frame is known there is one more fit to come.
  fitPending_ = frame.isNull();
  fittedFrame_ = frame;
  fittedClient_ = size();
}

void TMainForm::ButtonCancelClick() {
  close();
}

bool TMainForm::MeterFoundOn(int port) const {
  return port >= 1 && port <= 4 && MeterFound[port - 1];
}

bool TMainForm::PortDoneOn(int port) const {
  return port >= 1 && port <= 4 && PortDone[port - 1];
}

const TPortOutcome& TMainForm::OutcomeOf(int port) const {
  static const TPortOutcome none;
  return port >= 1 && port <= 4 ? PortOutcome[port - 1] : none;
}

MeterKind TMainForm::ChosenKindOn(int port) const {
  return port >= 1 && port <= 4 ? LastChosenKind[static_cast<std::size_t>(port - 1)] : 0;
}

void TMainForm::RememberChosenKind(int port, MeterKind kind) {
  if (port >= 1 && port <= 4) LastChosenKind[static_cast<std::size_t>(port - 1)] = kind;
}

void TMainForm::BeginSearch() {
  search_.Begin();
  for (TPortOutcome& outcome : PortOutcome) outcome = {};
  ShowSearch();
  SetSearching(true);
}

void TMainForm::ShowSearch() {
  for (int port = 1; port <= 4; ++port) {
    MeterFound[port - 1] = search_.Found(port);
    PortDone[port - 1] = search_.Done(port);
  }
}

void TMainForm::ButtonSearchForDeviceClick() {
  BeginSearch();
  // One look at the system per search: every port opens inside this loop, so all four windows
  // see the same mapping even when an adapter comes or goes meanwhile.
  const platform::SerialPortMap ports = platform::MapSerialPorts();
  const platform::SerialPortMapInUse inUse(ports);
  // The windows are owned by this window and each one reports back by its signals. Each is
  // destroyed once it has closed (deleteLater: this loop holds none of them past its
  // StartSearch), and an open one goes with this window at the end of the program; so no search
  // leaves a window behind. A port that does not open is done, and its window closed, before
  // StartSearch returns.
  for (int port = 1; port <= 4; ++port) {
    TSearchForMeterForm* search = MakeSearchWindow();
    search->setAttribute(Qt::WA_DeleteOnClose);
    search->StartSearch(port);
  }
}

TSearchForMeterForm* TMainForm::MakeSearchWindow() {
  auto* search = new TSearchForMeterForm(this, SearchTiming, &LastChosenKind);
  connect(search, &TSearchForMeterForm::MeterFound, this, &TMainForm::MarkMeterFound);
  connect(search, &TSearchForMeterForm::PortDone, this, &TMainForm::MarkPortDone);
  return search;
}

void TMainForm::SetSearching(bool searching) {
  searching_ = searching;
  ButtonSearchForDevice->setEnabled(!searching);
  ButtonCancel->setEnabled(!searching);
}

void TMainForm::EndProgram() {
  if (ending_) return;
  ending_ = true;
  // Each window's close sends what its state's row names to end its exchange with the meter,
  // whole, before its port closes, and hands the window to deleteLater; those closed before are
  // on their way out already. The list is taken first: closing changes what the window owns.
  QList<QPointer<TSearchForMeterForm>> windows;
  for (TSearchForMeterForm* window :
       findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
    windows.append(window);
  }
  for (const QPointer<TSearchForMeterForm>& window : windows) {
    if (window && window->State() != TSearchForMeterForm::TState::Closed) {
      window->EndForProgramEnd();
    }
  }
  close();
}

void TMainForm::MarkMeterFound(int port) {
  search_.MeterFound(port);
  ShowSearch();
}

void TMainForm::MarkPortDone(int port, const TPortOutcome& outcome) {
  // The engine takes one report per port and search; the facts behind the causes stay here.
  const bool first = port >= 1 && port <= 4 && !search_.Done(port);
  const engine::PortSearch::Report report = search_.PortDone(port, outcome.text, ending_);
  if (first) PortOutcome[port - 1] = outcome;
  ShowSearch();
  if (!report.searchOver) return;
  if (report.noMeterFound) {
    // The box keeps its text; what the user can do about it goes below, and the reason of each
    // port behind "Show Details...".
    platform::MessageBox(this, texts::NoMeterFound, texts::ErrorCaption,
                         platform::MB_OK | platform::MB_ICONERROR,
                         report.details, SearchCauses());
  }
  SetSearching(false);
}

std::string TMainForm::SearchOutcomes() const {
  return search_.Details();
}

std::string TMainForm::SearchCauses() const {
  std::array<search_causes::PortReport, 4> reports;
  for (int port = 1; port <= 4; ++port)
    reports[port - 1] = {PortOutcome[port - 1].mapping, PortOutcome[port - 1].open};
  std::string text;
  for (const std::string& line : search_causes::CauseLines(search_causes::LookAtPorts(reports)))
    text += (text.empty() ? "" : "\n") + line;
  return text;
}

bool TMainForm::AllPortsDone() const {
  return search_.AllDone();
}

bool TMainForm::AnyMeterFound() const {
  return search_.AnyFound();
}
