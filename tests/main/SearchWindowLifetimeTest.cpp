// How long a search window lives: closed, it stays hidden until the next search begins, which
// destroys it; so the windows do not pile up over a day of searches, and a window destroyed while
// its own box was still open below leaves nothing behind that touches it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "tests/support/Boxes.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::MeterProcess;
using testing_support::WaitUntil;
using State = TSearchForMeterForm::TState;

constexpr int DialogueLimitMs = 10000;

class SearchWindowLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WriteSixSealedFiles(dir.Path());
    testing_support::UseDataDirectory(dir.Path());
    for (int port = 2; port <= 4; ++port) testing_support::MapPortToNothing(port);
    form = std::make_unique<TMainForm>();
    MainForm = form.get();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  void TearDown() override {
    MainForm = nullptr;
    form.reset();
    meter.reset();
  }

  void PlugMeter(std::vector<std::string> options) {
    options.push_back("--quiet");
    meter = std::make_unique<MeterProcess>(options);
    ASSERT_TRUE(meter->Start());
    meter->MapToPort(1);
  }

  std::vector<QPointer<TSearchForMeterForm>> Windows() const {
    std::vector<QPointer<TSearchForMeterForm>> windows;
    for (TSearchForMeterForm* window :
         form->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
      windows.emplace_back(window);
    }
    return windows;
  }

  // Clicks "Search meter" and waits until the meter on COM1 is shown; its window, or nullptr.
  TSearchForMeterForm* SearchAndFind() {
    const std::vector<QPointer<TSearchForMeterForm>> before = Windows();
    QTest::mouseClick(form->ButtonSearchForDevice, Qt::LeftButton);
    TSearchForMeterForm* found = nullptr;
    WaitUntil(
        [&] {
          for (const QPointer<TSearchForMeterForm>& window : Windows()) {
            bool old = false;
            for (const QPointer<TSearchForMeterForm>& earlier : before) old |= earlier == window;
            if (!old && window->Port == 1 && window->State() == State::Found) found = window;
          }
          return found != nullptr;
        },
        DialogueLimitMs);
    return found;
  }

  testing_support::TempDir dir;
  testing_support::BoxWatcher boxes;
  std::unique_ptr<TMainForm> form;
  std::unique_ptr<MeterProcess> meter;
};

TEST_F(SearchWindowLifetime, ClosedWindowsGoWhenTheNextSearchBeginsAndNeverPileUp) {
  PlugMeter({"--kind", "VDK3"});
  const int topLevelBefore = static_cast<int>(QApplication::topLevelWidgets().size());
  std::vector<QPointer<TSearchForMeterForm>> earlier;
  for (int search = 1; search <= 5; ++search) {
    SCOPED_TRACE(search);
    TSearchForMeterForm* window = SearchAndFind();
    ASSERT_NE(window, nullptr);
    // The windows of the search before have gone; only this search's four are there.
    ASSERT_TRUE(WaitUntil([&] {
      for (const QPointer<TSearchForMeterForm>& old : earlier)
        if (old) return false;
      return true;
    }));
    EXPECT_EQ(Windows().size(), 4u);
    EXPECT_EQ(static_cast<int>(QApplication::topLevelWidgets().size()), topLevelBefore + 4);

    QTest::mouseClick(window->ButtonCancel, Qt::LeftButton);
    ASSERT_TRUE(form->ButtonSearchForDevice->isEnabled());
    // Closed, they stay until the next search: hidden, without a channel.
    earlier = Windows();
    ASSERT_EQ(earlier.size(), 4u);
    for (const QPointer<TSearchForMeterForm>& closed : earlier) {
      ASSERT_TRUE(closed);
      EXPECT_EQ(closed->State(), State::Closed);
      EXPECT_EQ(closed->Channel, nullptr);
      EXPECT_FALSE(closed->isVisible());
    }
  }
  EXPECT_TRUE(boxes.Shown().empty());
}

// A window closed by the close box while its rejection box is open: its search is over at once,
// and a new search may begin before the box has gone. The old window is destroyed, taking its box
// along, while its reply handler still waits in that box below; nothing may touch it afterwards
// (AddressSanitizer tells when something does).
TEST_F(SearchWindowLifetime, AWindowDestroyedUnderItsOwnOpenBoxLeavesNothingBehind) {
  PlugMeter({"--kind", "VDK3", "--reject", "2:1"});
  TSearchForMeterForm* window = SearchAndFind();
  ASSERT_NE(window, nullptr);
  QPointer<TSearchForMeterForm> first(window);
  bool searchedUnderTheBox = false;
  boxes.OnShown = [&](const testing_support::ShownBox&) {
    if (searchedUnderTheBox) return;
    first->close();
    ASSERT_TRUE(form->ButtonSearchForDevice->isEnabled()) << "the search ended with the close";
    form->ButtonSearchForDevice->click();
    searchedUnderTheBox = true;
  };
  window->ButtonStart->click();
  ASSERT_TRUE(WaitUntil([&] { return searchedUnderTheBox; }, DialogueLimitMs));
  ASSERT_TRUE(WaitUntil([&] { return first.isNull(); }, DialogueLimitMs));
  EXPECT_EQ(boxes.OpenBoxes(), 0) << "the box went with its window";
  // The new search finds the meter again and the old window's abort went out once.
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const QPointer<TSearchForMeterForm>& w : Windows())
          if (w->Port == 1 && w->State() == State::Found) return true;
        return false;
      },
      DialogueLimitMs));
  EXPECT_EQ(Windows().size(), 4u);
  EXPECT_EQ(meter->Record().downloadsEnded, 1);
}

}  // namespace
