// Ending the program from outside (what a termination signal does) while searches, downloads and
// the meter-type stage run: every meter is told as Cancel would tell it, every window and port
// closes (each left with the line settings it had), the main window closes although a search runs,
// and no box holds the end up.

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dialogue/SearchForMeter.h"
#include "main/main.h"
#include "select/SelectMeter.h"
#include "serial/CommWin.h"
#include "tests/support/Boxes.h"
#include "tests/support/Controls.h"
#include "tests/support/MeterProcess.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::MeterRecord;
using testing_support::Stty;
using testing_support::SttyAll;
using testing_support::WaitUntil;
using State = TSearchForMeterForm::TState;

constexpr int DialogueLimitMs = 10000;
constexpr int QuietMs = 400;
const std::vector<std::string> Identification = {"Hallo\r", "MAID\r", "CLOC\r"};

std::vector<std::string> After(const std::vector<std::string>& then) {
  std::vector<std::string> all = Identification;
  all.insert(all.end(), then.begin(), then.end());
  return all;
}

class EndProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> contents(6);
    for (int k = 0; k < 6; ++k) contents[k] = File;
    testing_support::WriteSixSealedFiles(dir.Path(), "012", contents);
    testing_support::UseDataDirectory(dir.Path());
    form = std::make_unique<TMainForm>();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  void TearDown() override {
    form.reset();
    meters.clear();
  }

  // A meter with these options on each port named (plus --quiet); the other ports open nothing.
  void PlaceMeters(std::map<int, std::vector<std::string>> placed) {
    for (auto& [port, options] : placed) options.push_back("--quiet");
    const int failed = testing_support::PlaceMeters(placed, meters);
    ASSERT_EQ(failed, 0) << "meter for COM" << failed;
  }

  TSearchForMeterForm* WindowOn(int port) const {
    for (TSearchForMeterForm* window :
         form->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
      if (window->Dialogue().Known().port == port) return window;
    }
    return nullptr;
  }

  bool WaitCommands(int port, std::size_t n) const {
    return WaitUntil([&] { return meters.at(port)->Record().commands.size() >= n; },
                     DialogueLimitMs);
  }

  // After the end, nothing more reaches any meter, and each received exactly `expected`.
  void ExpectMetersGot(const std::map<int, std::vector<std::string>>& expected) {
    for (const auto& [port, commands] : expected) {
      SCOPED_TRACE(testing::Message() << "COM" << port);
      ASSERT_TRUE(WaitCommands(port, commands.size()));
      EXPECT_FALSE(WaitUntil(
          [&] { return meters.at(port)->Record().commands.size() > commands.size(); }, QuietMs));
      EXPECT_EQ(meters.at(port)->Record().commands, commands);
    }
  }

  void ExpectEverythingClosed() {
    EXPECT_FALSE(form->isVisible()) << "the main window closed although a search ran";
    for (TSearchForMeterForm* window :
         form->findChildren<TSearchForMeterForm*>(Qt::FindDirectChildrenOnly)) {
      EXPECT_EQ(window->State(), State::Closed) << "COM" << window->Dialogue().Known().port;
      EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr)
          << "COM" << window->Dialogue().Known().port;
      EXPECT_FALSE(window->isVisible()) << "COM" << window->Dialogue().Known().port;
    }
    for (int port = 1; port <= 4; ++port) EXPECT_TRUE(form->PortDoneOn(port)) << port;
  }

  const std::string File = "%!?PRF_BEGIN\r\nMETH 1 END\r\nMETH 2 END\r\n%!?PRF_STORE\r\n";
  testing_support::TempDir dir;
  testing_support::BoxWatcher boxes;
  std::unique_ptr<TMainForm> form;
  testing_support::PlacedMeters meters;
};

TEST_F(EndProgram, EndsEveryStageOnEveryPortAsCancelDoesThere) {
  // COM1 downloading (its second line unanswered), COM2 writing the meter type (its greeting
  // unanswered), COM3 found and idle, COM4 silent in its identification.
  PlaceMeters({{1, {"--kind", "VDK3", "--no-reply-to", "5"}},
               {2, {"--kind", "PH2", "--no-reply-to", "8"}},
               {3, {"--kind", "VUXA20"}},
               {4, {"--kind", "VDK3", "--silent-from", "1"}}});
  QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int port = 1; port <= 3; ++port) {
          if (WindowOn(port) == nullptr || WindowOn(port)->State() != State::Found) return false;
        }
        return true;
      },
      DialogueLimitMs));
  ASSERT_EQ(WindowOn(4)->State(), State::WaitHallo);

  Child<QPushButton>(WindowOn(1), "ButtonStart")->click();
  boxes.OnDialog("SelectMeterDialog", [](QWidget* shown) {
    auto* dialog = static_cast<TSelectMeterDialog*>(shown);
    Child<QRadioButton>(dialog, "RadioButton5")->click();
    Child<QPushButton>(dialog, "OkButton")->click();
  });
  Child<QPushButton>(WindowOn(2), "ButtonStart")->click();  // "Select meter": VUXA 50
  Child<QPushButton>(WindowOn(2), "ButtonStart")->click();  // "Start"
  ASSERT_TRUE(WaitCommands(1, 5));
  ASSERT_TRUE(WaitCommands(2, 8));
  ASSERT_EQ(WindowOn(1)->State(), State::Downloading);
  ASSERT_EQ(WindowOn(2)->State(), State::WaitTypeHallo);

  form->EndProgram();
  ExpectEverythingClosed();
  const std::vector<std::string> lines = {"%!?PRF_BEGIN\r", "METH 1 END\r", "METH 2 END\r",
                                          "%!?PRF_STORE\r"};
  ExpectMetersGot({{1, After({lines[0], lines[1], "%!?PRF_ENDE\r"})},
                   {2, After({lines[0], lines[1], lines[2], lines[3], "Hallo\r", "%!?PRF_ENDE\r"})},
                   {3, Identification},
                   {4, {"Hallo\r"}}});
  EXPECT_EQ(meters.at(1)->Record().downloadsEnded, 1);
  EXPECT_EQ(meters.at(2)->Record().downloadsEnded, 1);
  // The abort went out whole: it is the last thing on the line, every byte of it.
  const std::string transcript = meters.at(1)->Record().transcript;
  EXPECT_EQ(transcript.substr(transcript.size() - 12), "%!?PRF_ENDE\r");
  EXPECT_TRUE(boxes.Shown().empty());

  form->EndProgram();  // a second signal's ending: nothing more
  EXPECT_FALSE(WaitUntil([&] { return meters.at(1)->Record().commands.size() > 6; }, QuietMs));
}

TEST_F(EndProgram, NoMeterFoundBoxNeverHoldsTheEndUp) {
  PlaceMeters({{1, {"--kind", "VDK3", "--silent-from", "1"}}});
  QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
  ASSERT_TRUE(WaitCommands(1, 1));
  form->EndProgram();
  ExpectEverythingClosed();
  EXPECT_TRUE(boxes.Shown().empty()) << "no \"No meter found\" at the end";
  ExpectMetersGot({{1, {"Hallo\r"}}});
}

TEST_F(EndProgram, UnderAnOpenRejectionBoxTheDownloadIsAbortedOnce) {
  PlaceMeters({{1, {"--kind", "VDK3", "--reject", "2:1"}}});
  QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return WindowOn(1) && WindowOn(1)->State() == State::Found; },
                        DialogueLimitMs));
  // The end comes while the box waits for the user; then the box goes away unanswered.
  boxes.OnShown = [&](const testing_support::ShownBox&) {
    form->EndProgram();
    boxes.Answer(QMessageBox::Cancel);
  };
  Child<QPushButton>(WindowOn(1), "ButtonStart")->click();
  ASSERT_TRUE(WaitUntil([&] { return !boxes.Shown().empty(); }, DialogueLimitMs));
  EXPECT_EQ(boxes.Shown().size(), 1u);
  ExpectEverythingClosed();
  ExpectMetersGot({{1, After({"%!?PRF_BEGIN\r", "METH 1 END\r", "%!?PRF_ENDE\r"})}});
  EXPECT_EQ(meters.at(1)->Record().downloadsEnded, 1);
}

TEST_F(EndProgram, EveryPortIsLeftWithTheSettingsItHadBeforeTheSearch) {
  PlaceMeters({{1, {"--kind", "VDK3", "--no-reply-to", "5"}}, {2, {"--kind", "VUXA20"}}});
  std::map<int, std::string> before;
  for (const int port : {1, 2}) {
    ASSERT_TRUE(Stty(meters.at(port)->DevicePath(), "115200 ixon min 1"));
    before[port] = SttyAll(meters.at(port)->DevicePath());
    ASSERT_NE(before[port].find("speed 115200 baud"), std::string::npos) << before[port];
  }
  QTest::mouseClick(Child<QPushButton>(form, "ButtonSearchForDevice"), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return WindowOn(1) && WindowOn(1)->State() == State::Found && WindowOn(2) &&
               WindowOn(2)->State() == State::Found;
      },
      DialogueLimitMs));
  Child<QPushButton>(WindowOn(1), "ButtonStart")->click();
  ASSERT_TRUE(WaitCommands(1, 5));
  EXPECT_NE(SttyAll(meters.at(1)->DevicePath()).find("speed 4800 baud"), std::string::npos);

  // What a termination signal runs: a download under way and a found meter idle.
  form->EndProgram();
  ExpectEverythingClosed();
  for (const int port : {1, 2}) {
    EXPECT_EQ(SttyAll(meters.at(port)->DevicePath()), before[port]) << "COM" << port;
  }
}

}  // namespace
