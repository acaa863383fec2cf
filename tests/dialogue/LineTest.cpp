// The download on a line with a wire: a port whose bytes take their time to leave (the UartModel
// backend, a real UART) and a meter that sends and takes its bytes at 4800 baud. A reply that
// began before the command could have reached the meter is no answer to it. Built with another
// backend, whose ports hand every byte over at once, the tests have nothing to measure and skip.

#include "tests/dialogue/SearchFixture.h"

namespace dialogue_test {
namespace {

using testing_support::ShownBox;

#if !QUENDRAL_LINE_MODELLED
constexpr bool LineModelled = false;
#else
constexpr bool LineModelled = true;
#endif

// The meter sends one unasked prompt right after its answer to the third line, then refuses the
// sixth line once. Taken for the fourth line's answer, the prompt would shift every later
// judgement by one line: the refusal of the sixth would be shown for the seventh, Retry would
// send the seventh again, and the download would end in success with the sixth missing.
TEST_F(SearchTest, AnUnaskedPromptIsNoAnswerToTheNextLine) {
  if (!LineModelled) GTEST_SKIP() << "the serial backend models no line";
  const std::vector<std::string> file = NumberedLines(8, "PROMPT");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  // Commands 1 to 3 identify; the third line is command 6.
  FoundMeter found = Find(1, {"--kind", "VDK3", "--pace", "--pace-input", "--extra-prompt", "6",
                              "--reject", "6:1"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  found.window->ButtonStart->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));

  std::vector<std::string> texts;
  for (const ShownBox& box : Boxes.Shown()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"error downloading data: \"" + file[5] + "\"",
                                             "Data successfully downloaded"}));
  ASSERT_TRUE(WaitRecord(*found.meter, [&](const MeterRecord& r) { return r.methodLines == sent; }))
      << "every line once, in order";
  EXPECT_EQ(found.meter->Record().commands,
            AfterIdentification({sent[0], sent[1], sent[2], sent[3], sent[4], sent[5], sent[5],
                                 sent[6], sent[7]}));
}

}  // namespace
}  // namespace dialogue_test
