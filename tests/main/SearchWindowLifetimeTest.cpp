// How long a search window lives: one that the main window's search made is destroyed once it has
// closed, whichever way it closed, so no closed window is left behind by a search and none piles
// up over a day of searches. It goes only once control is back in an event loop: a window that
// closes inside its own reply delivery, in a timer expiry, or under an open box leaves nothing
// behind that touches it (AddressSanitizer tells when something does). A window that a caller
// makes itself stays until its owner goes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "serial/CommWin.h"
#include "tests/support/Boxes.h"
#include "tests/support/Controls.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::MeterProcess;
using testing_support::MeterRecord;
using testing_support::WaitUntil;
using State = TSearchForMeterForm::TState;
using Windows = std::vector<QPointer<TSearchForMeterForm>>;

constexpr int DialogueLimitMs = 10000;
// A wait that is expected to run out: long enough for a stray command to reach the meter.
constexpr int QuietMs = 400;
const char* const Success = "Data successfully downloaded";

class SearchWindowLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteSixSealedFiles(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
    for (int port = 2; port <= 4; ++port) testing_support::MapPortToNothing(port);
    form = std::make_unique<TMainForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    topLevelBefore = static_cast<int>(QApplication::topLevelWidgets().size());
  }

  void TearDown() override {
    form.reset();
    meter.reset();
  }

  void PlugMeter(std::vector<std::string> options) {
    meter.reset();
    options.push_back("--quiet");
    meter = std::make_unique<MeterProcess>(options);
    ASSERT_TRUE(meter->Start());
    meter->MapToPort(1);
  }

  Windows SearchWindows() const {
    Windows windows;
    for (TSearchForMeterForm* window :
         form->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
      windows.emplace_back(window);
    }
    return windows;
  }

  // Clicks "Search meter"; the four windows it made, COM1 first. Those of the ports that open
  // nothing have closed inside the click already; the test runs no loop before it looks, so their
  // deletion is still to come.
  Windows Search() {
    const Windows before = SearchWindows();
    QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
    Windows made;
    for (const QPointer<TSearchForMeterForm>& window : SearchWindows()) {
      bool old = false;
      for (const QPointer<TSearchForMeterForm>& earlier : before) old |= earlier == window;
      if (!old) made.push_back(window);
    }
    return made;
  }

  // Searches and waits until the meter on COM1 is shown; its window, or null.
  QPointer<TSearchForMeterForm> SearchAndFind() {
    const Windows made = Search();
    EXPECT_EQ(made.size(), 4u);
    if (made.empty()) return nullptr;
    const QPointer<TSearchForMeterForm> first = made.front();
    if (!WaitUntil([&] { return first && first->State() == State::Found; }, DialogueLimitMs))
      return nullptr;
    return first;
  }

  bool SearchOver() const {
    return Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled() && boxes.OpenBoxes() == 0;
  }

  // Once the loop has run: every window of the search gone, no search window left at all, and
  // no top-level window more than before the first search.
  void ExpectAllGone(const Windows& windows) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (const QPointer<TSearchForMeterForm>& window : windows)
            if (window) return false;
          return true;
        },
        DialogueLimitMs))
        << "a closed search window is still there";
    EXPECT_EQ(SearchWindows().size(), 0u);
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), topLevelBefore);
  }

  // The meter gets `commands` commands, and nothing more comes after them.
  void ExpectMeterGot(std::size_t commands) {
    EXPECT_TRUE(WaitUntil([&] { return meter->Record().commands.size() >= commands; },
                          DialogueLimitMs));
    EXPECT_FALSE(
        WaitUntil([&] { return meter->Record().commands.size() > commands; }, QuietMs));
    EXPECT_EQ(meter->Record().commands.size(), commands);
  }

  testing_support::TempDir dir;
  testing_support::BoxWatcher boxes;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<MeterProcess> meter;
  int topLevelBefore = 0;
};

// Every way a window of the main window's search closes, one search each, in the same main window.
TEST_F(SearchWindowLifetime, EveryClosedWindowOfASearchIsDestroyedOnceTheLoopRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> meter;
    bool found;  // COM1 shows its meter before the test closes it
    // Closes COM1's window (or lets it close); the search is over once it returns and the loop
    // has run.
    std::function<void(TSearchForMeterForm*)> close;
    std::size_t commands;  // what the meter gets in all
    std::function<void(const MeterRecord&)> check;
  };
  const Case cases[] = {
      {"Cancel button",
       {"--kind", "VDK3"},
       true,
       [](TSearchForMeterForm* window) {
         QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
       },
       3,
       [](const MeterRecord&) {}},
      {"close box",
       {"--kind", "VDK3"},
       true,
       [](TSearchForMeterForm* window) { window->close(); },
       3,
       [](const MeterRecord&) {}},
      {"success box answered, inside the last line's reply delivery",
       {"--kind", "VDK3"},
       true,
       [this](TSearchForMeterForm* window) {
         boxes.Answer(QMessageBox::Ok);
         Child<QPushButton>(window, "ButtonStart")->click();
       },
       6,
       [](const MeterRecord& record) {
         EXPECT_EQ(record.methodLines.size(), 3u);
         EXPECT_EQ(record.downloadsEnded, 0);
       }},
      {"rejected line cancelled, inside its reply delivery",
       {"--kind", "VDK3", "--reject", "2:1"},
       true,
       [this](TSearchForMeterForm* window) {
         boxes.Answer(QMessageBox::Cancel);
         Child<QPushButton>(window, "ButtonStart")->click();
       },
       6,
       [](const MeterRecord& record) {
         EXPECT_EQ(record.commands.back(), "%!?PRF_ENDE\r");
         EXPECT_EQ(record.methodLines.size(), 1u);
         EXPECT_EQ(record.downloadsEnded, 1);
       }},
      // The close comes while the rejection box waits; then its Retry is pressed all the same,
      // and the window that has closed resends nothing.
      {"close box under its open rejection box, Retry pressed",
       {"--kind", "VDK3", "--reject", "2:1"},
       true,
       [this](TSearchForMeterForm* window) {
         const QPointer<TSearchForMeterForm> closing(window);
         boxes.OnShown = [this, closing](const testing_support::ShownBox&) {
           ASSERT_TRUE(closing);
           closing->close();
           boxes.Answer(QMessageBox::Retry);
         };
         Child<QPushButton>(window, "ButtonStart")->click();
       },
       6,
       [](const MeterRecord& record) {
         EXPECT_EQ(record.commands.back(), "%!?PRF_ENDE\r");
         EXPECT_EQ(record.methodLines.size(), 1u);
       }},
      // COM1 is the last port done: its window closes in its time-out expiry, and its close shows
      // the "No meter found" box, which is answered by its OK.
      {"time-out expiry, under the No meter found box",
       {"--kind", "VDK3", "--silent-from", "1"},
       false,
       [this](TSearchForMeterForm*) { boxes.Answer(QMessageBox::Ok); },
       1,
       [this](const MeterRecord&) {
         ASSERT_FALSE(boxes.Shown().empty());
         EXPECT_EQ(boxes.Shown().back().text, "No meter found");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugMeter(c.meter);
    boxes.OnShown = nullptr;
    const Windows made = Search();
    ASSERT_EQ(made.size(), 4u);
    ASSERT_TRUE(made.front());
    EXPECT_EQ(made.front()->Dialogue().Known().port, 1);
    if (c.found) {
      ASSERT_TRUE(WaitUntil([&] { return made.front() && made.front()->State() == State::Found; },
                            DialogueLimitMs));
    }
    c.close(made.front());
    ASSERT_TRUE(WaitUntil([&] { return SearchOver(); }, DialogueLimitMs));
    ExpectAllGone(made);
    ExpectMeterGot(c.commands);
    c.check(meter->Record());
  }
  boxes.OnShown = nullptr;
  for (const testing_support::ShownBox& box : boxes.Shown())
    EXPECT_TRUE(box.text == Success || box.text == "No meter found" ||
                box.text.rfind("error downloading data: ", 0) == 0)
        << box.text;
}

TEST_F(SearchWindowLifetime, SearchesInARowLeaveNoWindowBehind) {
  PlugMeter({"--kind", "VDK3"});
  for (int search = 1; search <= 5; ++search) {
    SCOPED_TRACE(search);
    const QPointer<TSearchForMeterForm> window = SearchAndFind();
    ASSERT_TRUE(window);
    // Only the open window of this search is there: those of its other ports have gone.
    ASSERT_TRUE(WaitUntil([&] { return SearchWindows().size() == 1u; }));
    EXPECT_EQ(SearchWindows().front(), window);
    QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
    ASSERT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled());
    ExpectAllGone({window});
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

// A window closed by the close box while its rejection box is open: its search is over at once,
// and a new search may begin before the box has gone. The old window is destroyed, taking its box
// along, while its reply handler still waits in that box below; nothing may touch it afterwards.
TEST_F(SearchWindowLifetime, AWindowDestroyedUnderItsOwnOpenBoxLeavesNothingBehind) {
  PlugMeter({"--kind", "VDK3", "--reject", "2:1"});
  const QPointer<TSearchForMeterForm> first = SearchAndFind();
  ASSERT_TRUE(first);
  bool searchedUnderTheBox = false;
  boxes.OnShown = [&](const testing_support::ShownBox&) {
    if (searchedUnderTheBox) return;
    first->close();
    ASSERT_TRUE(Child<QPushButton>(form, "ButtonSearchForDevice")->isEnabled())
        << "the search ended with the close";
    Child<QPushButton>(form, "ButtonSearchForDevice")->click();
    searchedUnderTheBox = true;
  };
  Child<QPushButton>(first, "ButtonStart")->click();
  ASSERT_TRUE(WaitUntil([&] { return searchedUnderTheBox; }, DialogueLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }, DialogueLimitMs));
  EXPECT_EQ(boxes.OpenBoxes(), 0) << "the box went with its window";
  // The new search finds the meter again and the old window's abort went out once; of the
  // windows, only the new search's open one is left.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const Windows windows = SearchWindows();
        return windows.size() == 1u && windows.front()->Dialogue().Known().port == 1 &&
               windows.front()->State() == State::Found;
      },
      DialogueLimitMs));
  EXPECT_EQ(meter->Record().downloadsEnded, 1);
}

// A window that a caller makes itself, without Qt::WA_DeleteOnClose, is closed as any other but
// stays, hidden and without its channel, until its owner goes.
TEST_F(SearchWindowLifetime, AWindowMadeWithoutDeleteOnCloseStaysUntilItsOwnerGoes) {
  PlugMeter({"--kind", "VDK3"});
  const QPointer<TSearchForMeterForm> window = new TSearchForMeterForm(form.get());
  window->StartSearch(1);
  ASSERT_TRUE(WaitUntil([&] { return window->State() == State::Found; }, DialogueLimitMs));
  QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
  EXPECT_FALSE(WaitUntil([&] { return window.isNull(); }, QuietMs));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->State(), State::Closed);
  EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
  EXPECT_FALSE(window->isVisible());
  form.reset();
  EXPECT_TRUE(window.isNull());
}

// The main window goes while its search windows' deletions are still to come (no loop has run
// since they closed), as at the end of the program: they go with it, once, and the deletions
// that were pending go with them.
TEST_F(SearchWindowLifetime, TheMainWindowGoesWithDeletionsStillPending) {
  struct Case {
    const char* name;
    std::function<void(TMainForm&, TSearchForMeterForm*)> end;
    std::size_t commands;  // what the meter gets in all
  };
  const Case cases[] = {
      {"after Cancel",
       [](TMainForm&, TSearchForMeterForm* window) {
         QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
       },
       3},
      // The first line goes out, then the abort.
      {"ended from outside during a download",
       [](TMainForm& main, TSearchForMeterForm* window) {
         Child<QPushButton>(window, "ButtonStart")->click();
         main.EndProgram();
       },
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!form) {
      form = std::make_unique<TMainForm>();
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    PlugMeter({"--kind", "VDK3"});
    const QPointer<TSearchForMeterForm> window = SearchAndFind();
    ASSERT_TRUE(window);
    const Windows windows = SearchWindows();
    c.end(*form, window);
    ASSERT_TRUE(window) << "not before the loop runs";
    EXPECT_EQ(window->State(), State::Closed);
    form.reset();
    for (const QPointer<TSearchForMeterForm>& w : windows) EXPECT_TRUE(w.isNull());
    // What was pending for them is gone with them.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ExpectMeterGot(c.commands);
  }
}

}  // namespace
