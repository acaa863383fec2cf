// The simulator against the real program, on the same drawn sessions: each case draws a script
// (sim::DrawScript: the meter imitation's options, the guards, the model chosen, the user's
// answers), plays it in real time through the real windows against quendral-meter on a
// pseudo-terminal, and again in the simulated world, and asks both for the same story: every
// command the meter took, in order (the lines, the aborts), the ID it holds, and the text of
// every box the user was shown, in order. Timestamps are not compared; the scripts keep every
// moment that decides something a tenth of a second and more away from the guards and quiet
// lines, so that real time cannot tell the two apart.
//
// The cases cover a refusal and Retry (and a Cancel at the last box), a silence and its time-out,
// an answer late under its box, an unasked prompt, a pulled cable, and generic meters given their
// model by hand.

#include <QMessageBox>
#include <QPushButton>
#include <string>
#include <vector>

#include "sim/Simulator.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using sim::ScriptFault;
using testing_support::ShownBox;

struct Case {
  const char* name;
  ScriptFault fault;
  std::uint64_t seed;
};

// Six small files, three to five lines each, so that a session takes a second or two.
std::vector<std::string> SmallFiles() {
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i)
    contents.push_back(Lines(NumberedLines(3 + i % 3, "M" + std::to_string(i + 1))));
  return contents;
}

// One session's story, for a failure's message.
std::string Story(const std::vector<std::string>& commands, const std::string& id,
                  const std::vector<std::string>& boxes) {
  std::string text = "commands:";
  for (const std::string& command : commands) text += " [" + command.substr(0, command.size() - 1) + "]";
  text += "\nID: " + id + "\nboxes:";
  for (const std::string& box : boxes) text += " [" + box + "]";
  return text;
}

class SimulatorAndProgram : public SearchTest, public testing::WithParamInterface<Case> {};

TEST_P(SimulatorAndProgram, AgreeOnWhatTheMeterTookAndTheBoxesShown) {
  UseFiles(SmallFiles());
  sim::Script script = sim::DrawScript(GetParam().seed, GetParam().fault);
  SCOPED_TRACE(script.Description());
  // The port reaches the meter through a link that goes with it: once the meter has gone,
  // nothing is there to open again.
  testing_support::TempDir links;
  script.device = links / "COM1";
  Main->SetSearchTiming(script.timing);
  const int radio = script.choice != 0 ? script.choice - FirstModelKind + 1 : 0;
  FoundMeter found = Find(1, Joined(script.meterOptions, {"--link", script.device}), radio);
  ASSERT_NE(found.window, nullptr);

  const std::size_t before = Boxes.Shown().size();
  std::size_t answered = 0;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.buttons == QMessageBox::Ok) {
      Boxes.Answer(QMessageBox::Ok);
      return;
    }
    const bool retry =
        answered < script.answers.size() && script.answers[answered] == engine::Answer::Retry;
    ++answered;
    Boxes.Answer(retry ? QMessageBox::Retry : QMessageBox::Cancel);
  };
  Child<QPushButton>(found.window, "ButtonStart")->click();
  const bool closed = WaitState(found.window, State::Closed, 60000);
  Boxes.OnShown = nullptr;
  ASSERT_TRUE(closed) << "the session did not end";
  // Anything the window still sent reaches the record (a wait that is to run out).
  WaitCommands(*found.meter, found.meter->Record().commands.size() + 1, QuietMs);
  const MeterRecord real = found.meter->Record();
  const std::vector<std::string> realBoxes = Texts(Boxes.Shown(), before);

  const sim::Outcome simulated = sim::RunScript(script, true);
  for (const std::string& violation : simulated.violations) ADD_FAILURE() << violation;
  const bool same = real.commands == simulated.meter.commands &&
                    real.methodLines == simulated.meter.methodLines &&
                    real.id == simulated.meter.id &&
                    real.downloadsEnded == simulated.meter.downloadsEnded &&
                    realBoxes == simulated.boxes;
  EXPECT_TRUE(same) << "real:\n"
                    << Story(real.commands, real.id, realBoxes) << "\nsimulated:\n"
                    << Story(simulated.meter.commands, simulated.meter.id, simulated.boxes);
  if (!same) {
    std::string trace;
    for (const std::string& line : simulated.trace) trace += line + "\n";
    ADD_FAILURE() << "the simulated session:\n" << trace;
  }
}

// Seeds chosen so that the cases between them also draw generic meters given a model, split
// replies, two refusals of one line, a Cancel at the last box and a Retry with nothing plugged in.
const Case Cases[] = {
    {"RefusedTwiceRetried", ScriptFault::Refusal, 3},          // VUXA50, Retry Retry
    {"RefusedTwiceThenCancel", ScriptFault::Refusal, 2},       // PH1 as VUXA50, split
    {"SilenceRetried", ScriptFault::Silence, 1},               // split replies
    {"SilenceOfAGenericMeter", ScriptFault::Silence, 9},       // PH3 as VDK11
    {"LateAnswerUnderItsBox", ScriptFault::LateAnswer, 1},     // 209 ms after the guard
    {"LateAnswerInsideItsGuard", ScriptFault::LateAnswer, 4},  // PH3 as VDK3
    {"UnaskedPromptSentAgain", ScriptFault::UnaskedPrompt, 1},
    {"UnaskedPromptOfAGenericMeter", ScriptFault::UnaskedPrompt, 2},
    {"PulledCableRetryWithNothingThere", ScriptFault::PulledCable, 1},
    {"PulledCableOfAGenericMeter", ScriptFault::PulledCable, 5},
    {"ModelChosenAndItsIdRefusedTwice", ScriptFault::ModelChoice, 2},
};

INSTANTIATE_TEST_SUITE_P(Script, SimulatorAndProgram, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dialogue_test
