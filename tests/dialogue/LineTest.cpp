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
// sixth line it is sent once. Taken for the fourth line's answer, the prompt would shift every
// later judgement by one line. It began before the fourth line could reach the meter: the
// replies are out of step, the download stops with the box that says so, and its Retry sends the
// abort and then the whole file again from its first line.
TEST_F(SearchTest, AnUnaskedPromptBeforeTheNextLineCouldArrivePutsTheDownloadInDoubt) {
  if (!LineModelled) GTEST_SKIP() << "the serial backend models no line";
  const std::vector<std::string> file = NumberedLines(8, "PROMPT");
  UseFiles({Lines(file)});
  const std::vector<std::string> sent = Sent(file);
  // Commands 1 to 3 identify; the third line is command 6.
  FoundMeter found = Find(1, {"--kind", "VDK3", "--pace", "--pace-input", "--extra-prompt", "6",
                              "--reject", "6:1"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  found.window->ButtonStart->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 30000));

  std::vector<std::string> texts;
  for (const ShownBox& box : Boxes.Shown()) texts.push_back(box.text);
  // The sixth line the meter is sent is the second of the clean start.
  EXPECT_EQ(texts, (std::vector<std::string>{OutOfStepText(1), "error downloading data: \"" + file[1] + "\"",
                                             "Data successfully downloaded"}));
  const std::vector<std::string> taken =
      Joined({sent[0], sent[1], sent[2], sent[3]}, sent);
  ASSERT_TRUE(WaitRecord(*found.meter, [&](const MeterRecord& r) { return r.methodLines == taken; }))
      << "after the abort, every line once, in order";
  EXPECT_EQ(found.meter->Record().commands,
            AfterIdentification(Joined({sent[0], sent[1], sent[2], sent[3], "%!?PRF_ENDE\r",
                                        sent[0], sent[1]},
                                       {sent[1], sent[2], sent[3], sent[4], sent[5], sent[6],
                                        sent[7]})));
}

}  // namespace
}  // namespace dialogue_test
