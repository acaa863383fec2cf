// Keys and the close box once a download has begun: Enter and Space meant for "Start" never
// reach "Cancel", Esc and a click on "Cancel" still cancel, and closing the window ends what it
// had begun with the meter as Cancel does.

#include <QApplication>
#include <QtTest/QTest>

#include "serial/CommWin.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using testing_support::WaitUntil;

constexpr const char* PrfEnde = "%!?PRF_ENDE\r";

// How "Start" is pressed, and how the download is ended once the other keys pressed nothing.
enum class Press { MouseClick, EnterOnFocus, SpaceOnFocus };
enum class End { Escape, CancelClick };

// Real key presses, as the window system delivers them: to the widget that has the focus.
void PressKey(TSearchForMeterForm* window, Qt::Key key) {
  QWidget* target = QApplication::focusWidget();
  QTest::keyClick(target != nullptr ? target : window, key);
}

void Activate(TSearchForMeterForm* window) {
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

struct KeyCase {
  const char* label;
  Press press;
  bool retryBoxFirst;  // the second line is refused once and retried before the keys
  End end;
};

TEST_F(SearchTest, KeysDuringADownloadPressNothingButEscAndCancelStillEndIt) {
  UseFiles({Lines(NumberedLines(4, "KEYS"))});
  const KeyCase cases[] = {
      {"Start clicked with the mouse, then Esc", Press::MouseClick, false, End::Escape},
      {"Enter on the focused Start, then a click on Cancel", Press::EnterOnFocus, false,
       End::CancelClick},
      {"Space on the focused Start, then Esc", Press::SpaceOnFocus, false, End::Escape},
      {"clicked, a Retry box between, then a click on Cancel", Press::MouseClick, true,
       End::CancelClick},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Commands 1 to 3 identify; the second line is command 5, its resend after a refusal 6.
    std::vector<std::string> options = {"--kind", "VDK3", "--no-reply-to",
                                        c.retryBoxFirst ? "6" : "5"};
    if (c.retryBoxFirst) options.insert(options.end(), {"--reject", "2:1"});
    FoundMeter found = Find(1, options);
    ASSERT_NE(found.window, nullptr);
    TSearchForMeterForm* window = found.window;
    ASSERT_NO_FATAL_FAILURE(Activate(window));
    if (c.retryBoxFirst) Boxes.Answer(QMessageBox::Retry);

    switch (c.press) {
      case Press::MouseClick:
        QTest::mouseClick(Child<QPushButton>(window, "ButtonStart"), Qt::LeftButton);
        break;
      case Press::EnterOnFocus:
        Child<QPushButton>(window, "ButtonStart")->setFocus();
        PressKey(window, Qt::Key_Return);
        break;
      case Press::SpaceOnFocus:
        Child<QPushButton>(window, "ButtonStart")->setFocus();
        PressKey(window, Qt::Key_Space);
        break;
    }
    const std::size_t awaited = c.retryBoxFirst ? 6 : 5;
    ASSERT_TRUE(WaitCommands(*found.meter, awaited));
    ASSERT_EQ(window->State(), State::Downloading);
    if (c.retryBoxFirst) {
      ASSERT_EQ(Boxes.Shown().size(), 1u);
      ASSERT_NO_FATAL_FAILURE(Activate(window));
    }

    EXPECT_NE(window->focusWidget(), Child<QPushButton>(window, "ButtonCancel"));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Return}) {
      PressKey(window, key);
      EXPECT_EQ(window->State(), State::Downloading) << "key " << key;
    }
    EXPECT_NE(window->focusWidget(), Child<QPushButton>(window, "ButtonCancel"));
    EXPECT_FALSE(WaitCommands(*found.meter, awaited + 1, QuietMs));
    EXPECT_EQ(found.meter->Record().downloadsEnded, 0);

    if (c.end == End::Escape) {
      PressKey(window, Qt::Key_Escape);
    } else {
      QTest::mouseClick(Child<QPushButton>(window, "ButtonCancel"), Qt::LeftButton);
    }
    EXPECT_EQ(window->State(), State::Closed);
    ASSERT_TRUE(WaitCommands(*found.meter, awaited + 1));
    EXPECT_FALSE(WaitCommands(*found.meter, awaited + 2, QuietMs));
    EXPECT_EQ(found.meter->Record().commands.back(), PrfEnde);
    EXPECT_EQ(found.meter->Record().downloadsEnded, 1);
    found.meter->Stop();
    Boxes.OnShown = nullptr;
  }
}

// ---- The close box ----

// Where the window stands when its close box is pressed.
struct CloseCase {
  const char* label;
  std::vector<std::string> meter;  // the imitation's options
  int radio;                       // model chosen in the dialog, 0 for none
  bool start;                      // "Start" pressed
  State waitFor;                   // the close comes with the window standing here...
  const char* underBox;            // ...or while this box is open (nullptr: no box)
  QMessageBox::StandardButton boxAnswer;  // pressed after the close
  std::vector<std::string> after;  // what the meter receives after the identification
  int downloadsEnded;
  std::string id;                  // the ID the meter holds in the end
};

class CloseBoxTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    UseFiles({Lines(File), "", "", "", Lines(File)});
  }
  const std::vector<std::string> File = NumberedLines(3, "CLOSE");
};

TEST_F(CloseBoxTest, ClosingEndsWhatTheWindowHasBegunAsCancelDoes) {
  const std::vector<std::string> sent = Sent(File);
  const std::string setMaid = "%!?SET_MAID VUXA50\r";
  // Commands 1 to 3 identify, 4 to 6 are the lines, then Hallo, the ID command, CLOC.
  const CloseCase cases[] = {
      {"found, not started", {"--kind", "VDK3"}, 0, false, State::Found, nullptr,
       QMessageBox::NoButton, {}, 0, "VDK3"},
      {"model chosen, not started", {"--kind", "PH2"}, 5, false, State::Found, nullptr,
       QMessageBox::NoButton, {}, 0, "Photometer II"},
      {"download waiting for a reply", {"--kind", "VDK3", "--no-reply-to", "5"}, 0, true,
       State::Downloading, nullptr, QMessageBox::NoButton, {sent[0], sent[1], PrfEnde}, 1, "VDK3"},
      {"download under the rejection box", {"--kind", "VDK3", "--reject", "2:1"}, 0, true,
       State::Downloading, "error downloading data: ", QMessageBox::Cancel,
       {sent[0], sent[1], PrfEnde}, 1, "VDK3"},
      {"download done, under the success box", {"--kind", "VDK3"}, 0, true, State::Downloading,
       "Data successfully downloaded", QMessageBox::Ok, sent, 0, "VDK3"},
      // In the meter-type stage closing sends what the Cancel button sends there; "CLOC\r" stays
      // the answer Cancel in the stage's own box.
      {"meter type: greeting unanswered", {"--kind", "PH2", "--no-reply-to", "7"}, 5, true,
       State::WaitTypeHallo, nullptr, QMessageBox::NoButton, Joined(sent, {"Hallo\r", PrfEnde}),
       1, "Photometer II"},
      {"meter type: ID unanswered", {"--kind", "PH2", "--no-reply-to", "8"}, 5, true,
       State::WaitSetMaid, nullptr, QMessageBox::NoButton,
       Joined(sent, {"Hallo\r", setMaid, PrfEnde}), 1, "Photometer II"},
      {"meter type: under the refusal box", {"--kind", "PH2", "--invalid", "1"}, 5, true,
       State::WaitSetMaid, "error writing photo meter type", QMessageBox::Cancel,
       Joined(sent, {"Hallo\r", setMaid, PrfEnde}), 1, "Photometer II"},
      {"meter type: closing CLOC unanswered", {"--kind", "PH2", "--no-reply-to", "9"}, 5, true,
       State::WaitTypeCloc, nullptr, QMessageBox::NoButton,
       Joined(sent, {"Hallo\r", setMaid, "CLOC\r", PrfEnde}), 1, "VUXA50"},
      {"meter type done, under the success box", {"--kind", "PH2"}, 5, true, State::WaitTypeCloc,
       "Data successfully downloaded", QMessageBox::Ok,
       Joined(sent, {"Hallo\r", setMaid, "CLOC\r"}), 0, "VUXA50"},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t boxesBefore = Boxes.Shown().size();
    FoundMeter found = Find(1, c.meter, c.radio);
    ASSERT_NE(found.window, nullptr);
    TSearchForMeterForm* window = found.window;
    bool closedUnderBox = false;
    if (c.underBox != nullptr) {
      Boxes.OnShown = [&](const testing_support::ShownBox& box) {
        if (box.text.rfind(c.underBox, 0) != 0) return;
        // The window system's close request while the box is still open.
        window->close();
        closedUnderBox = window->State() == State::Closed;
        Boxes.Answer(c.boxAnswer);
      };
    }
    if (c.start) Child<QPushButton>(window, "ButtonStart")->click();
    const std::vector<std::string> expected = AfterIdentification(c.after);
    if (c.underBox == nullptr) {
      // Closed once the last command before the abort (if any) has reached the meter.
      ASSERT_TRUE(WaitCommands(*found.meter, expected.size() - (c.after.empty() ? 0 : 1)));
      ASSERT_EQ(window->State(), c.waitFor);
      window->close();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return Boxes.Shown().size() > boxesBefore; }));
      EXPECT_TRUE(closedUnderBox);
    }
    EXPECT_EQ(window->State(), State::Closed);
    EXPECT_EQ(Child<TCommWin>(window, "CommWin"), nullptr);
    EXPECT_TRUE(Main->PortDoneOn(1));

    ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
    EXPECT_FALSE(WaitCommands(*found.meter, expected.size() + 1, QuietMs));
    const MeterRecord record = found.meter->Record();
    EXPECT_EQ(record.commands, expected);
    EXPECT_EQ(record.downloadsEnded, c.downloadsEnded);
    EXPECT_EQ(record.id, c.id);
    EXPECT_EQ(Boxes.Shown().size(), boxesBefore + (c.underBox != nullptr ? 1 : 0));
    Boxes.OnShown = nullptr;
    found.meter->Stop();
  }
}

}  // namespace
}  // namespace dialogue_test
