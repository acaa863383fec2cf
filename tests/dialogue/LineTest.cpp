// The download on a line with a wire: a port whose bytes take their time to leave (the UartModel
// backend, a real UART) and a meter that sends and takes its bytes at 4800 baud. A reply that
// began before the command could have reached the meter is no answer to it. Built with another
// backend, whose ports hand every byte over at once, the tests have nothing to measure and skip.

#include <algorithm>

#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using testing_support::ShownBox;

#if !QUENDRAL_LINE_MODELLED
constexpr bool LineModelled = false;
#else
constexpr bool LineModelled = true;
#endif

constexpr const char* OutOfStep =
    "The meter on COM1 sent more replies than it was sent lines, so the download cannot be "
    "trusted\n\nPress Retry to send the method data again from the first line";

// The meter sends one unasked prompt after its answer to the third line. Taken for the fourth
// line's answer, the prompt would shift every later judgement by one line and end in a false
// success. Sent before the fourth line could reach the meter, it is seen at once for what it
// is; sent just after that or while the meter works on the line, it is the meter's answer to the
// last line, coming when none is awaited, that shows it. Either way the download stops with the
// box that says so, and Retry ends it and sends the whole file again.
TEST_F(SearchTest, AnUnaskedPromptIsNoAnswerToTheNextLine) {
  if (!LineModelled) GTEST_SKIP() << "the serial backend models no line";
  const std::vector<std::string> file = NumberedLines(8, "PROMPT");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  // "METH 4 PROMPT\r" is 14 characters, about 29 ms on the line; the meter answers 80 ms after a
  // command has reached it.
  struct Case {
    const char* label;
    const char* offset;      // after the third line's answer is out
    std::size_t firstPass;   // the lines sent before the box; 8: any from the fourth on
  };
  const Case cases[] = {{"before the line reaches the meter", "0", 4},
                        {"just after it reached the meter", "40", 8},
                        {"before the meter answers it", "90", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = Boxes.Shown().size();
    // Commands 1 to 3 identify; the third line is command 6.
    FoundMeter found = Find(1, {"--kind", "VDK3", "--pace", "--pace-input", "--delay", "80",
                                "--extra-prompt", std::string("6:") + c.offset});
    ASSERT_NE(found.window, nullptr);
    Boxes.OnShown = [&](const ShownBox& box) {
      Boxes.Answer(box.text == OutOfStep ? QMessageBox::Retry : QMessageBox::Ok);
    };
    Child<QPushButton>(found.window, "ButtonStart")->click();
    ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));
    Boxes.OnShown = nullptr;

    EXPECT_EQ(Texts(Boxes.Shown(), before),
              (std::vector<std::string>{OutOfStep, "Data successfully downloaded"}));
    // Seen at once when it began before the line reached the meter; else by the reply it put
    // out of step, the meter's answer to a later line.
    ASSERT_TRUE(WaitRecord(*found.meter, [&](const MeterRecord& r) {
      return r.downloadsEnded == 1 && r.methodLines.size() - r.linesBeforeLastEnd == sent.size();
    }, 30000));
    const std::vector<std::string> commands = found.meter->Record().commands;
    const auto abort = std::find(commands.begin(), commands.end(), "%!?PRF_ENDE\r");
    ASSERT_NE(abort, commands.end());
    const auto firstPass = static_cast<std::size_t>(abort - commands.begin()) - 3;
    if (c.firstPass == 4) {
      EXPECT_EQ(firstPass, 4u);
    } else {
      EXPECT_GE(firstPass, 4u);
    }
    ASSERT_LE(firstPass, sent.size());
    const std::vector<std::string> expected = AfterIdentification(Joined(
        Joined(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(firstPass)),
               {"%!?PRF_ENDE\r"}),
        sent));
    EXPECT_EQ(commands, expected);
    found.meter->Stop();
  }
}

}  // namespace
}  // namespace dialogue_test
