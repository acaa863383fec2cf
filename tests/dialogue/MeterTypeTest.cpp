// Writing the chosen model's meter ID into a generic meter after its download.

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "platform/UiTimer.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

using testing_support::ShownBox;
using testing_support::WaitUntil;

constexpr const char* Success = "Data successfully downloaded";
constexpr const char* Refused = "error writing photo meter type";
constexpr const char* PrfEnde = "%!?PRF_ENDE\r";
constexpr const char* SetMaid = "%!?SET_MAID VUXA50\r";
constexpr const char* MaidId = "MAID VUXA50\r";
constexpr int VuxaFiftyRadio = 5;
// The boxes of a step left unanswered name the step; the last one tells that the ID was taken.
constexpr const char* HalloUnanswered = "Timeout writing photo meter type: \"Hallo\"";
constexpr const char* SetMaidUnanswered =
    "Timeout writing photo meter type: \"%!?SET_MAID VUXA50\"";
constexpr const char* MaidIdUnanswered = "Timeout writing photo meter type: \"MAID VUXA50\"";
constexpr const char* ClocUnanswered = "Photo meter type written, timeout closing: \"CLOC\"";
constexpr const char* OutOfStep =
    "The meter on COM2 sent more replies than it was sent lines, so the download cannot be "
    "trusted\n\nPress Retry to send the method data again from the first line";

class MeterTypeTest : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    UseFiles({"", "", "", "", Lines(File)});
  }

  // A Photometer II on COM2 given the model "VUXA 50", its download started.
  FoundMeter StartGeneric(std::vector<std::string> options) {
    options.insert(options.begin(), {"--kind", "PH2"});
    FoundMeter found = Find(2, options, VuxaFiftyRadio);
    if (found.window) Child<QPushButton>(found.window, "ButtonStart")->click();
    return found;
  }

  // The commands of a whole dialogue up to the end of the download, followed by `then`.
  std::vector<std::string> Downloaded(const std::vector<std::string>& then) const {
    return AfterIdentification(Joined(Sent(File), then));
  }

  const std::vector<std::string> File = NumberedLines(3, "VUXA50md");
};

TEST_F(MeterTypeTest, ChosenModelsDataAndIdAreWrittenWithOneSuccessBoxAtTheEnd) {
  State stateAtBox = State::Starting;
  std::vector<std::string> commandsAtBox;
  FoundMeter found = StartGeneric({});
  ASSERT_NE(found.window, nullptr);
  Boxes.OnShown = [&](const ShownBox&) {
    stateAtBox = found.window->State();
    commandsAtBox = found.meter->Record().commands;
  };
  Boxes.Answer(QMessageBox::Ok);
  ASSERT_TRUE(WaitState(found.window, State::Closed));

  ASSERT_EQ(Boxes.Shown().size(), 1u);
  EXPECT_EQ(Boxes.Shown()[0].text, Success);
  EXPECT_EQ(Boxes.Shown()[0].caption, "Quendral");
  EXPECT_EQ(Boxes.Shown()[0].icon, QMessageBox::NoIcon);
  // The box comes after the reply to "CLOC\r": the exchange has ended, and closing the window
  // under the box sends nothing more.
  EXPECT_EQ(stateAtBox, State::Done);
  EXPECT_EQ(commandsAtBox, Downloaded({"Hallo\r", SetMaid, "CLOC\r"}));
  ASSERT_TRUE(WaitCommands(*found.meter, 9));
  const MeterRecord record = found.meter->Record();
  EXPECT_EQ(record.commands, Downloaded({"Hallo\r", SetMaid, "CLOC\r"}));
  EXPECT_EQ(record.methodLines, Sent(File));
  EXPECT_EQ(record.id, "VUXA50");
  EXPECT_EQ(record.downloadsEnded, 0);
  EXPECT_TRUE(Main->PortDoneOn(2));
}

// A reply that holds "INVALID" anywhere refuses the ID, also behind a NUL byte; Retry asks again
// in the "MAID " form; the word in lower case is no refusal.
TEST_F(MeterTypeTest, RefusedIdIsAskedAgainInTheOtherForm) {
  struct Case {
    const char* refusal;
    const char* times;
    std::vector<std::string> commands;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"INVALID", "2", {"Hallo\r", SetMaid, MaidId, MaidId, "CLOC\r"}, {Refused, Refused, Success}},
      {"xxINVALIDyy", "1", {"Hallo\r", SetMaid, MaidId, "CLOC\r"}, {Refused, Success}},
      // The meter's escapes for the bytes E, NUL, 0xFF, then "RR INVALID".
      {"E\\x00\\xFFRR INVALID", "1", {"Hallo\r", SetMaid, MaidId, "CLOC\r"}, {Refused, Success}},
      {"ERR invalid id", "1", {"Hallo\r", SetMaid, "CLOC\r"}, {Success}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    const std::size_t before = Boxes.Shown().size();
    FoundMeter found = StartGeneric({"--invalid", c.times, "--invalid-text", c.refusal});
    ASSERT_NE(found.window, nullptr);
    for (std::size_t i = 1; i < c.boxes.size(); ++i) Boxes.Answer(QMessageBox::Retry);
    Boxes.Answer(QMessageBox::Ok);
    ASSERT_TRUE(WaitState(found.window, State::Closed));

    const std::vector<ShownBox> all = Boxes.Shown();
    const std::vector<ShownBox> shown(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(Texts(shown), c.boxes);
    int refusals = 0;
    for (const ShownBox& box : shown) {
      if (box.text != Refused) continue;
      EXPECT_EQ(box.caption, "Error");
      EXPECT_EQ(box.buttons, QMessageBox::Retry | QMessageBox::Cancel);
      EXPECT_EQ(box.icon, QMessageBox::NoIcon);
      // Behind its details: the port, the command that was refused and the meter's reply, every
      // byte of it as it came (the NUL byte too).
      const std::string sent = refusals++ == 0 ? "%!?SET_MAID VUXA50" : "MAID VUXA50";
      EXPECT_EQ(box.details.substr(0, 6), "COM2: ");
      EXPECT_EQ(box.details.substr(box.details.find('\n') + 1),
                "sent: \"" + sent + "\\r\"\nreply: \"" + c.refusal + ">\\r\\n\"");
    }
    const std::vector<std::string> expected = Downloaded(c.commands);
    ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
    EXPECT_EQ(found.meter->Record().commands, expected);
    found.meter->Stop();
  }
}

// An unasked prompt right after the greeting's answer, and the meter's refusal of the ID late
// behind it: taken in turn for the answers to the ID command and to "CLOC\r", they would end in
// the success box with the ID not written. Where the prompt is taken alone, the refusal is put
// to the user, and Retry writes the ID in the other form; where the prompt comes behind the
// greeting's answer before that was taken, the replies are out of step, and Retry sends the
// whole download again, whose ID command the meter then refuses in time.
TEST_F(MeterTypeTest, AnUnaskedPromptAndALateRefusalEndNotInAFalseSuccess) {
  // Commands 7 and 8 are the stage's greeting and ID command. Without a delay of its own the
  // meter sends the prompt 10 ms after the greeting's answer, once the ID command has gone out.
  FoundMeter found =
      StartGeneric({"--delay", "0", "--extra-prompt", "7", "--late", "8:60", "--invalid", "1"});
  ASSERT_NE(found.window, nullptr);
  Boxes.OnShown = [&](const ShownBox& box) {
    Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
  };
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  Boxes.OnShown = nullptr;

  // Out of step once the refusal has been taken (for the answer to "CLOC\r"): the ID command of
  // the download sent again is the meter's second, which it takes.
  const std::vector<std::string> texts = Texts(Boxes.Shown());
  const bool refusedFirst = !texts.empty() && texts[0] == Refused;
  const std::vector<std::vector<std::string>> allowed = {
      {Refused, Success}, {OutOfStep, Refused, Success}, {OutOfStep, Success}};
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), texts), allowed.end())
      << testing::PrintToString(texts);
  ASSERT_TRUE(WaitUntil([&] { return found.meter->Record().id == "VUXA50"; }, 5000))
      << "the ID was not written";
  const std::vector<std::string> commands = found.meter->Record().commands;
  ASSERT_GE(commands.size(), 2u);
  const bool refusedAtAll = std::find(texts.begin(), texts.end(), Refused) != texts.end();
  EXPECT_EQ(std::vector<std::string>(commands.end() - 2, commands.end()),
            (std::vector<std::string>{refusedAtAll ? MaidId : SetMaid, "CLOC\r"}));
  EXPECT_EQ(found.meter->Record().downloadsEnded, refusedFirst ? 0 : 1);
}

// The meter refuses the ID late, under the command's time-out box, and sends a prompt behind the
// refusal while the box is still open: two replies where one was owed. Neither is judged, the
// prompt does not replace the refusal kept, and Retry meets the box that says the replies were
// out of step: the whole download goes again, and the ID is written then.
TEST_F(MeterTypeTest, ASecondReplyUnderTheIdBoxPutsTheDownloadInDoubt) {
  Main->SetSearchTiming(ShortTiming());
  const TSearchTiming& timing = Main->Timing();
  // Command 8 is the ID command.
  const std::string late = "8:" + std::to_string(timing.TypeIdMs + timing.TypeGraceMs + 300);
  FoundMeter found =
      StartGeneric({"--late", late, "--invalid", "1", "--extra-prompt", "8:100"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  bool bothUnderBox = false;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == SetMaidUnanswered) {
      bothUnderBox = WaitForLateReply(window) &&
                     WaitUntil([&] { return window->Dialogue().InDoubt(); }, DialogueLimitMs);
    }
    Boxes.Answer(box.text == Success ? QMessageBox::Ok : QMessageBox::Retry);
  };
  ASSERT_TRUE(WaitState(window, State::Closed, 20000));
  Boxes.OnShown = nullptr;
  EXPECT_TRUE(bothUnderBox);
  EXPECT_EQ(Texts(Boxes.Shown()),
            (std::vector<std::string>{SetMaidUnanswered, OutOfStep, Success}));
  ASSERT_TRUE(WaitUntil([&] { return found.meter->Record().id == "VUXA50"; }, 5000));
  const std::vector<std::string> expected = Downloaded(Joined(
      Joined({"Hallo\r", SetMaid, PrfEnde}, Sent(File)), {"Hallo\r", SetMaid, "CLOC\r"}));
  ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
  EXPECT_EQ(found.meter->Record().commands, expected);
}

TEST_F(MeterTypeTest, CancelAfterRefusalEndsWithClocAndNoSuccess) {
  FoundMeter found = StartGeneric({"--invalid", "1"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Cancel);
  ASSERT_TRUE(WaitState(found.window, State::Closed));
  EXPECT_EQ(Texts(Boxes.Shown()), std::vector<std::string>{Refused});
  ASSERT_TRUE(WaitCommands(*found.meter, 9));
  EXPECT_FALSE(WaitCommands(*found.meter, 10, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, Downloaded({"Hallo\r", SetMaid, "CLOC\r"}));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 0);
  EXPECT_FALSE(found.window->isVisible());
  EXPECT_TRUE(Main->PortDoneOn(2));
}

TEST_F(MeterTypeTest, ReplyArrivingWhileTheRefusalBoxIsOpenIsNotJudgedThereButPutsTheDownloadInDoubt) {
  FoundMeter found = StartGeneric({"--invalid", "1"});
  ASSERT_NE(found.window, nullptr);
  TSearchForMeterForm* window = found.window;
  bool replyArrived = false;
  int boxesAfterReply = -1;
  State stateAfterReply = State::Starting;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text != Refused) return;
    // The meter answers "CLOC\r" with a reply free of "INVALID": judged inside the box, it would
    // move the dialogue on to "CLOC\r" and a success box under the open question.
    replyArrived = SendAndDeliverReply(window, "CLOC\r", "CLOC OK>\r\n");
    boxesAfterReply = Boxes.OpenBoxes();
    stateAfterReply = window->State();
    Boxes.Answer(QMessageBox::Retry);
    Boxes.Answer(QMessageBox::Retry);
    Boxes.Answer(QMessageBox::Ok);
  };
  ASSERT_TRUE(WaitState(window, State::Closed));
  EXPECT_TRUE(replyArrived);
  EXPECT_EQ(boxesAfterReply, 1);
  EXPECT_EQ(stateAfterReply, State::WaitSetMaid);
  // Not judged inside the box, it still answered nothing the window had asked: after Retry the
  // replies are out of step, and the whole download goes again.
  EXPECT_EQ(Texts(Boxes.Shown()), (std::vector<std::string>{Refused, OutOfStep, Success}));
  const std::vector<std::string> expected = Downloaded(
      Joined(Joined({"Hallo\r", SetMaid, "CLOC\r", PrfEnde}, Sent(File)),
             {"Hallo\r", SetMaid, "CLOC\r"}));
  ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
  EXPECT_EQ(found.meter->Record().commands, expected);
  EXPECT_EQ(found.meter->Record().id, "VUXA50");
}

// ButtonCancel at any step after "Start" tells the meter that the download is abandoned, once.
TEST_F(MeterTypeTest, CancelButtonAtEachStepEndsTheDownloadOnce) {
  struct Case {
    State step;
    const char* silentCommand;  // the step's command, left unanswered
    std::size_t commandsBefore;
  };
  const Case cases[] = {
      {State::WaitTypeHallo, "7", 7}, {State::WaitSetMaid, "8", 8}, {State::WaitTypeCloc, "9", 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silentCommand);
    FoundMeter found = StartGeneric({"--no-reply-to", c.silentCommand});
    ASSERT_NE(found.window, nullptr);
    // Within the step's guard of 1000 ms at the least.
    ASSERT_TRUE(WaitState(found.window, c.step));
    Child<QPushButton>(found.window, "ButtonCancel")->click();
    EXPECT_EQ(found.window->State(), State::Closed);
    ASSERT_TRUE(
        WaitRecord(*found.meter, [](const MeterRecord& r) { return r.downloadsEnded > 0; }));
    EXPECT_FALSE(WaitCommands(*found.meter, c.commandsBefore + 2, QuietMs));
    const MeterRecord record = found.meter->Record();
    ASSERT_EQ(record.commands.size(), c.commandsBefore + 1);
    EXPECT_EQ(record.commands.back(), PrfEnde);
    EXPECT_EQ(record.downloadsEnded, 1);
    EXPECT_TRUE(Boxes.Shown().empty());
    EXPECT_FALSE(Child<platform::UiTimer>(found.window, "SetMaidTimeoutTimer")->Enabled());
    found.meter->Stop();
  }
}

// A meter slower than the stage's guards, but sure: every step's reply comes 1.3 s after its
// command. The stage waits for it instead of asking, so the late replies are never taken for the
// answers to later commands, and the success box comes only once the meter holds the new ID.
TEST_F(MeterTypeTest, SlowMeterCompletesTheStageWithItsIdReallyWritten) {
  FoundMeter found = StartGeneric({"--delay", "1300", "--invalid", "1"});
  ASSERT_NE(found.window, nullptr);
  std::string idAtSuccess;
  std::vector<std::string> commandsAtSuccess;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text != Success) return;
    idAtSuccess = found.meter->Record().id;
    commandsAtSuccess = found.meter->Record().commands;
  };
  Boxes.Answer(QMessageBox::Retry);  // for the meter's one refusal of the ID
  Boxes.Answer(QMessageBox::Ok);
  ASSERT_TRUE(WaitState(found.window, State::Closed, 3 * DialogueLimitMs));

  EXPECT_EQ(Texts(Boxes.Shown()), (std::vector<std::string>{Refused, Success}));
  EXPECT_EQ(idAtSuccess, "VUXA50");
  const std::vector<std::string> expected = Downloaded({"Hallo\r", SetMaid, MaidId, "CLOC\r"});
  EXPECT_EQ(commandsAtSuccess, expected);
  EXPECT_FALSE(WaitCommands(*found.meter, expected.size() + 1, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, expected);
  EXPECT_EQ(found.meter->Record().methodLines, Sent(File));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 0);
}

// Later still: the greeting's reply comes after the guard and the grace period, while the box is
// open, the user's Retry after it, and the meter refuses the ID once. Retry takes the late reply
// for the greeting's answer and goes on with the ID: the greeting does not go out again, and each
// later reply still meets its own command (taken for a later one, the refusal would pass for the
// reply to "CLOC\r").
TEST_F(MeterTypeTest, ReplyLaterThanTheGracePeriodAnswersTheGreetingOnRetry) {
  Main->SetSearchTiming(ShortTiming());
  const TSearchTiming& timing = Main->Timing();
  const std::string late = "7:" + std::to_string(timing.TypeStepMs + timing.TypeGraceMs + 400);
  FoundMeter found = StartGeneric({"--delay", "200", "--late", late, "--invalid", "1"});
  ASSERT_NE(found.window, nullptr);
  std::string idAtSuccess;
  bool lateReplyUnderBox = false;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text == Success) idAtSuccess = found.meter->Record().id;
    if (box.text == HalloUnanswered) lateReplyUnderBox = WaitForLateReply(found.window);
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  ASSERT_TRUE(WaitState(found.window, State::Closed, 3 * DialogueLimitMs));

  EXPECT_TRUE(lateReplyUnderBox);
  EXPECT_EQ(Texts(Boxes.Shown()), (std::vector<std::string>{HalloUnanswered, Refused, Success}));
  EXPECT_EQ(idAtSuccess, "VUXA50");
  const std::vector<std::string> expected = Downloaded({"Hallo\r", SetMaid, MaidId, "CLOC\r"});
  EXPECT_FALSE(WaitCommands(*found.meter, expected.size() + 1, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, expected);
}

// The cable is pulled as the ID goes out: the stage's box comes at once, without the ID step's
// guard and grace, and Retry writes the ID into the meter plugged back in on the same link.
TEST_F(MeterTypeTest, PulledCableDuringTheStageIsToldAtOnceAndRetryWritesTheId) {
  testing_support::TempDir links;
  const std::string link = links / "COM2";
  QElapsedTimer clock;
  qint64 shownAt = -1;
  MeterProcess* second = nullptr;
  Boxes.OnShown = [&](const ShownBox& box) {
    if (box.text != GoneBoxText(2, link)) return;
    shownAt = clock.elapsed();
    second = &Plug(2, {"--kind", "PH2", "--link", link});
  };
  Boxes.Answer(QMessageBox::Retry);
  Boxes.Answer(QMessageBox::Ok);
  FoundMeter found =
      Find(2, {"--kind", "PH2", "--link", link, "--exit-after", "8"}, VuxaFiftyRadio);
  ASSERT_NE(found.window, nullptr);
  clock.start();
  Child<QPushButton>(found.window, "ButtonStart")->click();
  ASSERT_TRUE(WaitState(found.window, State::Closed, 3 * DialogueLimitMs));

  ASSERT_EQ(Boxes.Shown().size(), 2u);
  ExpectGoneBox(Boxes.Shown()[0], 2, link);
  EXPECT_EQ(Boxes.Shown()[1].text, Success);
  EXPECT_LT(shownAt, 4000);
  EXPECT_EQ(found.meter->Record().commands, Downloaded({"Hallo\r", SetMaid}));
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(WaitCommands(*second, 2));
  EXPECT_EQ(second->Record().commands,
            (std::vector<std::string>{"Hallo\r", "MAID\r", SetMaid, "CLOC\r"}));
  EXPECT_EQ(second->Record().id, "VUXA50");
}

// A meter that falls silent while its type is written: after the step's guard and a grace period
// the user is asked, in a box that names the step; Retry sends the step's command again as it was
// last sent, under the same guard. A meter that took the ID and left only the closing "CLOC\r"
// unanswered is not told that writing the type failed, and answering the resend ends in success.
// (Short guards here; the product's run in real time in the tests above and below.)
TEST_F(MeterTypeTest, SilentMeterIsPutToTheUserAfterTheStepsGuard) {
  Main->SetSearchTiming(ShortTiming());
  const TSearchTiming& timing = Main->Timing();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    State step;
    int guardMs;
    std::vector<std::string> commands;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {
      {"greeting",
       {"--no-reply-to", "7"},
       State::WaitTypeHallo,
       timing.TypeStepMs,
       {"Hallo\r", "Hallo\r", SetMaid, "CLOC\r"},
       {HalloUnanswered, Success}},
      {"ID",
       {"--no-reply-to", "8"},
       State::WaitSetMaid,
       timing.TypeIdMs,
       {"Hallo\r", SetMaid, SetMaid, "CLOC\r"},
       {SetMaidUnanswered, Success}},
      {"ID in the MAID form",
       {"--invalid", "1", "--no-reply-to", "9"},
       State::WaitSetMaid,
       timing.TypeIdMs,
       {"Hallo\r", SetMaid, MaidId, MaidId, "CLOC\r"},
       {Refused, MaidIdUnanswered, Success}},
      {"closing CLOC",
       {"--no-reply-to", "9"},
       State::WaitTypeCloc,
       timing.TypeStepMs,
       {"Hallo\r", SetMaid, "CLOC\r", "CLOC\r"},
       {ClocUnanswered, Success}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Boxes.Shown().size();
    FoundMeter found = StartGeneric(c.options);
    ASSERT_NE(found.window, nullptr);
    TSearchForMeterForm* window = found.window;

    // The time from the silent command's send to its box; the window's state marks the send.
    QElapsedTimer sinceSend;
    qint64 waited = -1;
    bool guardOffAtBox = false;
    const std::size_t silentBox = c.boxes.size() - 2;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (window->State() == c.step && !sinceSend.isValid() &&
          Boxes.Shown().size() == before + silentBox) {
        sinceSend.start();
      }
    });
    watch.start();
    Boxes.OnShown = [&](const ShownBox&) {
      if (Boxes.Shown().size() != before + silentBox + 1) return;
      waited = sinceSend.isValid() ? sinceSend.elapsed() : -1;
      guardOffAtBox = !Child<platform::UiTimer>(window, "SetMaidTimeoutTimer")->Enabled();
    };
    for (std::size_t i = 1; i < c.boxes.size(); ++i) Boxes.Answer(QMessageBox::Retry);
    Boxes.Answer(QMessageBox::Ok);
    ASSERT_TRUE(WaitState(window, State::Closed, 3 * DialogueLimitMs));
    watch.stop();
    Boxes.OnShown = nullptr;

    const std::vector<ShownBox> all = Boxes.Shown();
    EXPECT_EQ(Texts(all, before), c.boxes);
    // The step's guard and then its grace period.
    EXPECT_GE(waited, c.guardMs + timing.TypeGraceMs - 100);
    EXPECT_LE(waited, c.guardMs + timing.TypeGraceMs + 1500);
    EXPECT_TRUE(guardOffAtBox);
    const std::vector<std::string> expected = Downloaded(c.commands);
    ASSERT_TRUE(WaitCommands(*found.meter, expected.size()));
    EXPECT_EQ(found.meter->Record().commands, expected);
    EXPECT_EQ(found.meter->Record().id, "VUXA50");
    found.meter->Stop();
  }
}

TEST_F(MeterTypeTest, CancelOnASilentMeterEndsWithCloc) {
  FoundMeter found = StartGeneric({"--no-reply-to", "8"});
  ASSERT_NE(found.window, nullptr);
  Boxes.Answer(QMessageBox::Cancel);
  ASSERT_TRUE(WaitState(found.window, State::Closed, 3 * DialogueLimitMs));
  EXPECT_EQ(Texts(Boxes.Shown()), std::vector<std::string>{SetMaidUnanswered});
  ASSERT_TRUE(WaitCommands(*found.meter, 9));
  EXPECT_FALSE(WaitCommands(*found.meter, 10, QuietMs));
  EXPECT_EQ(found.meter->Record().commands, Downloaded({"Hallo\r", SetMaid, "CLOC\r"}));
  EXPECT_EQ(found.meter->Record().downloadsEnded, 0);
  EXPECT_TRUE(Main->PortDoneOn(2));
}

}  // namespace
}  // namespace dialogue_test
