// Keys and the close box once a download has begun: Enter and Space meant for "Start" never
// reach "Cancel", Esc and a click on "Cancel" still cancel, and closing the window ends what it
// had begun with the meter as Cancel does.

#include <QApplication>
#include <QtTest/QTest>

#include "tests/dialogue/SearchFixture.h"

namespace dialogue_test {
namespace {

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
        QTest::mouseClick(window->ButtonStart, Qt::LeftButton);
        break;
      case Press::EnterOnFocus:
        window->ButtonStart->setFocus();
        PressKey(window, Qt::Key_Return);
        break;
      case Press::SpaceOnFocus:
        window->ButtonStart->setFocus();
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

    EXPECT_NE(window->focusWidget(), window->ButtonCancel);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Return}) {
      PressKey(window, key);
      EXPECT_EQ(window->State(), State::Downloading) << "key " << key;
    }
    EXPECT_NE(window->focusWidget(), window->ButtonCancel);
    EXPECT_FALSE(WaitCommands(*found.meter, awaited + 1, QuietMs));
    EXPECT_EQ(found.meter->Record().downloadsEnded, 0);

    if (c.end == End::Escape) {
      PressKey(window, Qt::Key_Escape);
    } else {
      QTest::mouseClick(window->ButtonCancel, Qt::LeftButton);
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

}  // namespace
}  // namespace dialogue_test
