#pragma once
// The main window: the start-up check of the six method data files with the list of their
// versions, and the search for a meter on all four serial ports at once.
//
// UI thread only, every member. The window makes the search windows (MakeSearchWindow) and
// connects to their signals, by which they report a meter found and their port done, often from
// deep inside their own handlers (a port that does not open reports itself done inside
// ButtonSearchForDeviceClick). It owns them, each made with Qt::WA_DeleteOnClose (how long they
// live: docs/ARCHITECTURE.md, "Lifetime"). It also owns what outlives a search: the per-port
// memory of the models chosen by hand, and the timing the search windows are given.
//
// Its own state is whether a search runs (from "Search meter" until every port is done), which
// sets both buttons and keeps the window from closing, and the found and done flags of each port.

#include <QWidget>
#include <cstdint>
#include <string>

#include "dialogue/SearchForMeter.h"
#include "engine/PortSearch.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // What a close request does with the window; FormClose may change it.
  enum class TCloseAction { None, Hide, Free, Minimize };

  // Builds the window (objectName "MainForm") with its controls, then runs FormCreate, so the
  // check is done before the window is first shown. An exception escaping FormCreate is shown
  // in the exception box and the window is kept as far as FormCreate got.
  explicit TMainForm(QWidget* owner = nullptr);
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // Window events and button clicks.
  void FormCreate();
  void FormClose(TCloseAction& action);
  void ButtonCancelClick();
  void ButtonSearchForDeviceClick();

  // Ends the program from outside (a termination signal), whatever runs: every open search
  // window is closed, which ends its download or meter-type stage with the meter as Cancel does
  // and closes its port; then the window closes, which is not refused now, and no "No meter
  // found" box comes any more. A second call does nothing more.
  void EndProgram();
  bool Ending() const { return ending_; }  // EndProgram has run

  // 0 all six data files located and verified, 1 not all located, 2 located but not all sound.
  std::uint8_t CheckDataFiles() const;
  // For the protocol trace: the folder searched and what was found there.
  static void TraceDataFiles(std::uint8_t code);

  // Reports of the search windows, port 1..4; any other port number touches nothing. The outcome
  // of a port done says what ended its search ("/dev/ttyS0: not present (ENOENT)"); a search that
  // finds no meter says below its "No meter found" what the user can do about the ports (no
  // permission, no port at all, a port held, a console or login on it), and lists every port's
  // outcome in the box's details.
  void MarkMeterFound(int port);
  void MarkPortDone(int port, const TPortOutcome& outcome = {});
  bool AllPortsDone() const;
  bool AnyMeterFound() const;

  // Clears the found and done flags of the four ports and enters the search: both buttons are
  // disabled and closing is refused until every port is done. "Search meter" does this before it
  // starts the search windows.
  void BeginSearch();
  // A search window owned by this window, with SearchTiming and LastChosenKind, reporting to
  // MarkMeterFound and MarkPortDone. Hidden and not started; without Qt::WA_DeleteOnClose.
  TSearchForMeterForm* MakeSearchWindow();

  // What the current search knows of port 1..4 (COM1 first), as shown after each report.
  bool MeterFoundOn(int port) const;
  bool PortDoneOn(int port) const;
  const TPortOutcome& OutcomeOf(int port) const;
  // The model last chosen by hand for a meter on port 1..4, for the whole run; Remember sets it
  // as a choice in an earlier search would have.
  MeterKind ChosenKindOn(int port) const;
  void RememberChosenKind(int port, MeterKind kind);
  // What the search windows of the next search are given.
  const TSearchTiming& Timing() const { return SearchTiming; }
  void SetSearchTiming(const TSearchTiming& timing) { SearchTiming = timing; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QPushButton* ButtonSearchForDevice;
  QPushButton* ButtonCancel;
  QPlainTextEdit* Memo1;
  QPlainTextEdit* MemoMethodData;
  QLabel* LabelVersion;

  // Entry p-1 belongs to port p (COM1 first), for the current search: what the search's engine
  // knows, shown after each report.
  bool MeterFound[4] = {};
  bool PortDone[4] = {};
  TPortOutcome PortOutcome[4];
  // The model last chosen by hand for a meter on each port, for the whole run.
  TChosenKinds LastChosenKind{};
  // What the search windows of the next search are given.
  TSearchTiming SearchTiming;

  void CreateControls();
  void FitOuterSizeAndCentre();
  void FitToFrameOnceKnown();
  // One line per port, COM1 first: "COM<n> <outcome>".
  std::string SearchOutcomes() const;
  // What the user can do about the ports, a line per cause; empty when nothing stands out.
  std::string SearchCauses() const;
  // A search begins or ends: both buttons follow.
  void SetSearching(bool searching);
  // MeterFound and PortDone from the search's engine.
  void ShowSearch();

  engine::PortSearch search_;
  bool searching_ = false;
  bool shownBefore_ = false;
  bool ending_ = false;  // EndProgram has run
  // The frame the outer size was last fitted to, and the client size that gave, while the
  // window system may still report its real frame; cleared once it has been fitted to it.
  bool fitPending_ = false;
  QMargins fittedFrame_;
  QSize fittedClient_;
};
