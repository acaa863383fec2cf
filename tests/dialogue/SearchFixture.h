#pragma once
// Search windows against meter imitations on pseudo-terminals, under a real main window.
//
// Every port starts mapped to a path that does not exist; a test plugs meters into the ports it
// needs. The six data files are sealed fixtures in a folder of the test's own, small unless a test
// gives its own lines. UI thread only, like the windows.

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/Devices.h"
#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "tests/support/Boxes.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace dialogue_test {

using testing_support::MeterProcess;
using testing_support::MeterRecord;
using State = TSearchForMeterForm::TState;

// Identification and the lines of a small download, even under sanitizers.
constexpr int DialogueLimitMs = 10000;
// A wait that is expected to run out: long enough for a stray byte or reply to show.
constexpr int QuietMs = 400;
// The box that says the meter's replies on COM<port> are out of step with the commands (error
// icon).
inline std::string OutOfStepText(int port) {
  return "The meter on COM" + std::to_string(port) +
         " sent more replies than it was sent lines, so the download cannot be trusted\n\n"
         "Press Retry to send the method data again from the first line";
}

// Method data content from lines given without their CR LF.
std::string Lines(const std::vector<std::string>& lines);
// The lines as the meter receives them: each with its CR, without the LF.
std::vector<std::string> Sent(const std::vector<std::string>& lines);
// n distinct lines that the meter takes as method data.
std::vector<std::string> NumberedLines(int n, const std::string& stem);
// The commands of an identification, followed by `then`.
std::vector<std::string> AfterIdentification(const std::vector<std::string>& then = {});
// The commands by which a meter plugged in during a download is asked who it is (no CLOC: the
// download goes on), followed by `then`.
std::vector<std::string> AfterReplugCheck(const std::vector<std::string>& then = {});
// The texts of the boxes shown from index `from` on.
std::vector<std::string> Texts(const std::vector<testing_support::ShownBox>& boxes,
                               std::size_t from = 0);
// a followed by b.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b);
// The box that tells of a meter gone from port, which was reached through device.
std::string GoneBoxText(int port, const std::string& device);
// That box as it must show: its text, the error icon, Retry and Cancel.
void ExpectGoneBox(const testing_support::ShownBox& box, int port, const std::string& device);

struct FoundMeter {
  MeterProcess* meter = nullptr;
  TSearchForMeterForm* window = nullptr;
};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Rewrites the data files (an empty entry keeps the small default) and loads them afresh.
  void UseFiles(const std::vector<std::string>& contents);

  // Starts a meter imitation with these options and maps port to its terminal, or to its link
  // when the options give one ("--link PATH"), as a /dev/serial/by-id/ name reaches an adapter.
  MeterProcess& Plug(int port, std::vector<std::string> options);
  // A new search window made by the main window (with its timing and memory of chosen models),
  // started on port. Made without Qt::WA_DeleteOnClose, it stays, closed, until the main window
  // goes.
  TSearchForMeterForm* Search(int port);
  // Clicks "Search meter" and returns the window of port from that search. The main window's
  // search windows are destroyed once they have closed, so it is held by QPointer; one that
  // closed inside the click may be gone by the time the click returns (null then).
  QPointer<TSearchForMeterForm> SearchFromMainWindow(int port);

  static bool WaitState(TSearchForMeterForm* window, State state, int ms = DialogueLimitMs);
  // The same for a window that goes once closed: gone counts as closed.
  static bool WaitState(const QPointer<TSearchForMeterForm>& window, State state,
                        int ms = DialogueLimitMs);
  // Waits until the window has been destroyed (once closed, when the loop has run).
  static bool WaitGone(const QPointer<TSearchForMeterForm>& window, int ms = DialogueLimitMs);
  static bool WaitRecord(const MeterProcess& meter,
                         const std::function<bool(const MeterRecord&)>& ok,
                         int ms = DialogueLimitMs);
  // Waits until the meter has received at least n commands.
  static bool WaitCommands(const MeterProcess& meter, std::size_t n, int ms = DialogueLimitMs);
  // Waits until the meter has heard the file's first `firstPass` lines (as sent), the abort and
  // then the whole file again, and checks that nothing else came: a download started clean once.
  static void ExpectStartedCleanOnce(const MeterProcess& meter, const std::vector<std::string>& sent,
                                     std::size_t firstPass);
  static QStringList MemoLines(const TSearchForMeterForm* window);
  // The download's progress bar below the memo.
  static QProgressBar* Bar(const TSearchForMeterForm* window);
  // Each control where it was designed, in the window's client area at 96 dpi.
  static void ExpectLaidOutAsDesigned(const TSearchForMeterForm* window);
  // From inside an open box: sends command through the window's channel, waits until the meter's
  // reply stands complete in the channel's reply buffer, then lets its delivery run. False when
  // the reply did not come.
  static bool SendAndDeliverReply(TSearchForMeterForm* window, const char* command,
                                  const std::string& reply);
  // From inside an open time-out box: waits until the window has kept the meter's late answer,
  // which came while the user reads the box.
  static bool WaitForLateReply(TSearchForMeterForm* window, int ms = DialogueLimitMs);
  // Short guards and waits, for tests of a path rather than of its length.
  static TSearchTiming ShortTiming();

  // Checks radio button `radio` (1..6) in the model dialog of window and presses OK.
  void ChooseInDialog(TSearchForMeterForm* window, int radio);
  // Plugs a meter into port, searches there and waits until the meter is shown; with radio 1..6
  // that model is then chosen. The window is nullptr when the meter was not shown.
  FoundMeter Find(int port, std::vector<std::string> options, int radio = 0);

  testing_support::TempDir Data;
  std::unique_ptr<TMainForm> Main;
  testing_support::BoxWatcher Boxes;
  std::vector<std::unique_ptr<MeterProcess>> Meters;
};

}  // namespace dialogue_test
