/*
 * Builds the world a dialogue test runs in and the helpers that drive and check it. SetUp points
 * the ports at nothing, writes data files and creates the main window; a test then plugs in a
 * meter process, starts a search window on its port and waits for a state. Most waits go through
 * WaitUntil with a limit and return whether the condition came true, so the caller has to check
 * the result. Expected command lists are put together from small string builders and compared with
 * what the meter process recorded.
 */
#include "tests/dialogue/SearchFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QRadioButton>
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "select/SelectMeter.h"
#include "serial/CommWin.h"
#include "tests/support/Controls.h"
#include "texts/MeterCommands.h"

namespace dialogue_test {

std::string Lines(const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  return content;
}

std::vector<std::string> Sent(const std::vector<std::string>& lines) {
  std::vector<std::string> sent;
  for (const std::string& line : lines) sent.push_back(line + "\r");
  return sent;
}

// Numbering starts at 1: n = 2 with stem "M1" gives "METH 1 M1" and "METH 2 M1". With n = 0 the
// list is empty.
std::vector<std::string> NumberedLines(int n, const std::string& stem) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("METH " + std::to_string(i) + " " + stem);
  return lines;
}

std::vector<std::string> AfterIdentification(const std::vector<std::string>& then) {
  return Joined({"Hallo\r", "MAID\r", "CLOC\r"}, then);
}

std::vector<std::string> AfterReplugCheck(const std::vector<std::string>& then) {
  return Joined({"Hallo\r", "MAID\r"}, then);
}

std::vector<std::string> Texts(const std::vector<testing_support::ShownBox>& boxes,
                               std::size_t from) {
  std::vector<std::string> texts;
  for (std::size_t i = from; i < boxes.size(); ++i) texts.push_back(boxes[i].text);
  return texts;
}

// The first list is taken by value and extended, so the caller's own vector stays as it was, even
// when both arguments are the same vector.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string GoneBoxText(int port, const std::string& device) {
  return "The meter on COM" + std::to_string(port) + " is no longer connected (" + device +
         " went away)\n\nPlug it back in and press Retry";
}

void ExpectGoneBox(const testing_support::ShownBox& box, int port, const std::string& device) {
  EXPECT_EQ(box.text, GoneBoxText(port, device));
  EXPECT_EQ(box.caption, "Error");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
}

void SearchTest::SetUp() {
  for (int port = 1; port <= 4; ++port) testing_support::MapPortToNothing(port);
  testing_support::WriteSixSealedFiles(Data.Path());
  testing_support::UseDataDirectory(Data.Path());
  Main = std::make_unique<TMainForm>();
  // Every download ends on a quiet line before its success box; its length is under test only
  // where a test says so.
  TSearchTiming timing = Main->Timing();
  // Only this guard is shortened, to 300 ms. The others keep the main window's values, so a test
  // that needs them short sets the timing itself.
  timing.QuietLineMs = ShortTiming().QuietLineMs;
  Main->SetSearchTiming(timing);
  ASSERT_EQ(Main->CheckDataFiles(), 0);
}

// Members are destroyed in reverse order of declaration, Meters and Boxes before Main. Without the
// reset here, the windows would outlive the meters they talk to and the watcher that answers their
// boxes.
void SearchTest::TearDown() {
  // Boxes still open belong to windows about to go; the watcher presses them away first.
  Main.reset();
}

// A failed ASSERT leaves only this function; the test body that called it goes on.
void SearchTest::UseFiles(const std::vector<std::string>& contents) {
  testing_support::WriteSixSealedFiles(Data.Path(), "012", contents);
  ASSERT_TRUE(LocateDataFiles());
  ASSERT_TRUE(LoadDataFiles());
}

MeterProcess& SearchTest::Plug(int port, std::vector<std::string> options) {
  options.push_back("--quiet");
  // Each process is held by its own pointer, so a reference returned earlier stays valid when a
  // later Plug makes the vector grow.
  Meters.push_back(std::make_unique<MeterProcess>(options));
  MeterProcess& meter = *Meters.back();
  EXPECT_TRUE(meter.Start());
  meter.MapToPort(port);
  // The link is set after MapToPort and overwrites the variable, so it has the last word: port 1
  // with "--link /tmp/a" leaves QUENDRAL_COM1 as /tmp/a.
  const auto link = std::find(options.begin(), options.end(), "--link");
  if (link != options.end() && std::next(link) != options.end())
    ::setenv(("QUENDRAL_COM" + std::to_string(port)).c_str(), std::next(link)->c_str(), 1);
  return meter;
}

TSearchForMeterForm* SearchTest::Search(int port) {
  TSearchForMeterForm* window = Main->MakeSearchWindow();
  window->StartSearch(port);
  return window;
}

QPointer<TSearchForMeterForm> SearchTest::SearchFromMainWindow(int port) {
  // Held by QPointer, so that a window destroyed meanwhile cannot be taken for a new one at its
  // address.
  std::vector<QPointer<TSearchForMeterForm>> before;
  for (TSearchForMeterForm* window :
       Main->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
    before.emplace_back(window);
  }
  Child<QPushButton>(Main, "ButtonSearchForDevice")->click();
  for (TSearchForMeterForm* window :
       Main->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
    // Being new is not enough, since one click may open windows for several ports; the port has to
    // match too.
    if (std::find(before.begin(), before.end(), window) == before.end() &&
        window->Dialogue().Known().port == port)
      return window;
  }
  return nullptr;
}

bool SearchTest::WaitState(TSearchForMeterForm* window, State state, int ms) {
  return testing_support::WaitUntil([&] { return window->State() == state; }, ms);
}

// For a destroyed window, waiting for a state other than Closed runs until ms is over and returns
// false.
bool SearchTest::WaitState(const QPointer<TSearchForMeterForm>& window, State state, int ms) {
  return testing_support::WaitUntil(
      [&] { return window ? window->State() == state : state == State::Closed; }, ms);
}

bool SearchTest::WaitGone(const QPointer<TSearchForMeterForm>& window, int ms) {
  return testing_support::WaitUntil([&] { return window.isNull(); }, ms);
}

bool SearchTest::WaitRecord(const MeterProcess& meter,
                            const std::function<bool(const MeterRecord&)>& ok, int ms) {
  return testing_support::WaitUntil([&] { return ok(meter.Record()); }, ms);
}

bool SearchTest::WaitCommands(const MeterProcess& meter, std::size_t n, int ms) {
  return WaitRecord(
      meter, [n](const MeterRecord& r) { return r.commands.size() >= n; }, ms);
}

// With three lines in sent and firstPass 1, the meter must have 3 + 1 + 1 + 3 = 8 commands:
// identification, first line, abort, whole file. firstPass must not exceed sent.size(), as it is
// used as an iterator offset.
void SearchTest::ExpectStartedCleanOnce(const MeterProcess& meter,
                                        const std::vector<std::string>& sent,
                                        std::size_t firstPass) {
  const std::vector<std::string> first(sent.begin(),
                                       sent.begin() + static_cast<std::ptrdiff_t>(firstPass));
  const std::vector<std::string> expected =
      AfterIdentification(Joined(Joined(first, {CommandPrfEnde}), sent));
  ASSERT_TRUE(WaitCommands(meter, expected.size()));
  // This wait is meant to run out: a ninth command in the example above would make it return true
  // and fail the check.
  EXPECT_FALSE(WaitCommands(meter, expected.size() + 1, QuietMs));
  EXPECT_EQ(meter.Record().commands, expected);
  EXPECT_EQ(meter.Record().downloadsEnded, 1);
}

bool SearchTest::SendAndDeliverReply(TSearchForMeterForm* window, const char* command,
                                     const std::string& reply) {
  Child<TCommWin>(window, "CommWin")->Send(command);
  const bool arrived = testing_support::WaitUntil(
      [&] {
        char buffer[256];
        Child<TCommWin>(window, "CommWin")->GetReply(buffer);
        return std::string(buffer) == reply;
      },
      DialogueLimitMs);
  // A reply standing in the channel's buffer has not necessarily reached the window. Running the
  // posted events here hands it over before the caller looks at the window.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  return arrived;
}

bool SearchTest::WaitForLateReply(TSearchForMeterForm* window, int ms) {
  // Until the window has it, not merely the channel: a reply framed in the channel's buffer is
  // delivered to the window by a message that may still be on its way.
  return testing_support::WaitUntil([&] { return window->LateAnswerKept(); }, ms);
}

TSearchTiming SearchTest::ShortTiming() {
  TSearchTiming timing;
  timing.SearchMs = 1000;
  timing.LineMs = 1500;
  timing.TypeStepMs = 300;
  timing.TypeIdMs = 700;
  timing.TypeGraceMs = 400;
  timing.QuietLineMs = 300;
  timing.QuietLineLimitMs = 1500;
  return timing;
}

// An empty memo gives one empty string, not an empty list, and a trailing newline adds an empty
// last entry.
QStringList SearchTest::MemoLines(const TSearchForMeterForm* window) {
  return Child<QPlainTextEdit>(window, "Memo")->toPlainText().split(QLatin1Char('\n'));
}

QProgressBar* SearchTest::Bar(const TSearchForMeterForm* window) {
  return window->findChild<QProgressBar*>("ProgressBarDownload");
}

// The memo ends at 8 + 113 = 121 and the bar spans 125 to 138, which leaves 4 pixels above it and
// 4 below, before the buttons at 142.
void SearchTest::ExpectLaidOutAsDesigned(const TSearchForMeterForm* window) {
  struct Control {
    const char* name;
    QRect geometry;
  };
  // The bar takes the free band between the memo and the buttons and leaves both as they were.
  const Control controls[] = {{"Memo", QRect(16, 8, 201, 113)},
                              {"ButtonStart", QRect(16, 142, 89, 25)},
                              {"ButtonCancel", QRect(128, 142, 89, 25)},
                              {"ProgressBarDownload", QRect(16, 125, 201, 13)}};
  for (const Control& control : controls) {
    const auto* widget = window->findChild<QWidget*>(control.name);
    ASSERT_NE(widget, nullptr) << control.name;
    EXPECT_EQ(widget->geometry(), control.geometry) << control.name;
  }
}

// The handler is registered before ButtonStart is clicked, because the click brings up the dialog
// that the handler must answer.
void SearchTest::ChooseInDialog(TSearchForMeterForm* window, int radio) {
  Boxes.OnDialog("SelectMeterDialog", [radio](QWidget* shown) {
    auto* dialog = static_cast<TSelectMeterDialog*>(shown);
    QRadioButton* buttons[] = {
        Child<QRadioButton>(dialog, "RadioButton1"), Child<QRadioButton>(dialog, "RadioButton2"),
        Child<QRadioButton>(dialog, "RadioButton3"), Child<QRadioButton>(dialog, "RadioButton4"),
        Child<QRadioButton>(dialog, "RadioButton5"), Child<QRadioButton>(dialog, "RadioButton6")};
    // Radio numbers start at 1 and the array at 0, so radio has to be 1 to 6; Find calls this only
    // for values above 0.
    buttons[radio - 1]->click();
    Child<QPushButton>(dialog, "OkButton")->click();
  });
  Child<QPushButton>(window, "ButtonStart")->click();
}

FoundMeter SearchTest::Find(int port, std::vector<std::string> options, int radio) {
  FoundMeter found;
  found.meter = &Plug(port, std::move(options));
  TSearchForMeterForm* window = Search(port);
  // On failure the meter is still returned but window stays null, so callers check window before
  // they use it.
  if (!WaitState(window, State::Found)) {
    ADD_FAILURE() << "the meter on port " << port << " was not shown";
    return found;
  }
  if (radio > 0) {
    ChooseInDialog(window, radio);
    EXPECT_TRUE(window->Dialogue().Known().manualChoice);
  }
  found.window = window;
  return found;
}

}  // namespace dialogue_test
