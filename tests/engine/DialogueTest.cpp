// The dialogue engine alone: events in, actions out, no port, no window, no clock. Each test
// walks one rule of "one command, one reply" through the engine's own events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/Devices.h"
#include "engine/Dialogue.h"
#include "tests/support/MethodFiles.h"
#include "tests/support/TempDir.h"
#include "texts/MeterCommands.h"

namespace {

using engine::Action;
using engine::Event;
using engine::Pending;
using engine::State;

// A VDK3 file of four lines: the first and the last take any reply, the two between need "0".
const std::vector<std::string> Lines = {"%!?PRF_BEGIN\r", "METH 1 A\r", "METH 2 B\r",
                                        "%!?PRF_STORE\r"};

// Each test drives an engine by hand: Feed and Answer build an event, move the pretend clock on
// and pass it to Handle, and Remember logs the commands sent and the box texts asked for as they
// come. gtest builds a new fixture object for each test, so the engine, the clock and both logs
// start afresh, while the data files are loaded once for the suite.
class DialogueTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because the tests run after this function has returned and the data directory set
    // below has to outlive it.
    static testing_support::TempDir dir;
    std::string content;
    // The entries already end in a carriage return, so the added newline makes each line of the
    // file end in CR LF.
    for (const std::string& line : Lines) content += line + "\n";
    testing_support::WriteSixSealedFiles(dir.Path(), "012", {content});
    testing_support::UseDataDirectory(dir.Path());
    ASSERT_TRUE(LocateDataFiles() && LoadDataFiles());
  }

  engine::Actions Feed(Event::Kind kind, const std::string& bytes = {}) {
    Event event;
    event.kind = kind;
    // The assignment yields the advanced time, so the first event is at 10 ms, the second at 20,
    // and no two events built by these helpers share a time.
    event.nowMs = now += 10;
    event.bytes = bytes;
    event.port = 1;
    if (kind == Event::Kind::Opened) event.text = "/dev/ttyS0";
    return Remember(dialogue.Handle(event));
  }
  engine::Actions Answer(engine::Answer answer) {
    Event event;
    event.kind = Event::Kind::BoxAnswered;
    event.answer = answer;
    event.nowMs = now += 10;
    return Remember(dialogue.Handle(event));
  }
  // Hands the same actions back, so that a test can look at one step's actions while the logs
  // gather the whole run; events built by hand in a test go through here too, or the logs would
  // lack what they caused.
  engine::Actions Remember(engine::Actions actions) {
    for (const Action& action : actions) {
      if (action.kind == Action::Kind::Send) sent.push_back(action.bytes);
      if (action.kind == Action::Kind::Ask) asked.push_back(action.text);
    }
    return actions;
  }
  // Found a VDK3, pressed Start: line 1 is out.
  void StartDownload() {
    Feed(Event::Kind::Opened);
    Feed(Event::Kind::Reply, "Hallo>\r\n");
    Feed(Event::Kind::Reply, "VDK3 V3.10>\r\n");
    Feed(Event::Kind::Reply, "CLOC OK>\r\n");
    // A failed ASSERT leaves just this helper, not the test that called it.
    ASSERT_EQ(dialogue.CurrentState(), State::Found);
    Feed(Event::Kind::Start);
    sent.clear();
  }
  static bool Has(const engine::Actions& actions, Action::Kind kind) {
    for (const Action& action : actions)
      if (action.kind == kind) return true;
    return false;
  }

  engine::Dialogue dialogue{1};
  std::int64_t now = 0;
  std::vector<std::string> sent;
  std::vector<std::string> asked;
};

const char* const OutOfStep =
    "The meter on COM1 sent more replies than it was sent lines, so the download cannot be "
    "trusted\n\nPress Retry to send the method data again from the first line";

TEST_F(DialogueTest, ALateAnswerInTheQuietWaitAfterRetryIsTheLinesAnswerAndTheLineGoesOutOnce) {
  StartDownload();
  Feed(Event::Kind::Reply, "0 OK>\r\n");
  Feed(Event::Kind::GuardExpired);  // line 2 unanswered
  ASSERT_EQ(asked.back(), "Timeout downloading data: \"METH 1 A\"");
  const engine::Actions retry = Answer(engine::Answer::Retry);
  ASSERT_EQ(dialogue.CurrentPending(), Pending::QuietLine);
  bool fromPress = false;
  for (const Action& action : retry)
    if (action.kind == Action::Kind::AwaitQuietLine) fromPress = action.on;
  EXPECT_TRUE(fromPress) << "the quiet is counted from the press of Retry as well";
  // The first send's answer, 0.3 s after the press: judged as line 2's, and line 3 goes out.
  const engine::Actions late = Feed(Event::Kind::Reply, "0 OK>\r\n");
  EXPECT_TRUE(Has(late, Action::Kind::CancelQuietLine));
  EXPECT_EQ(sent, (std::vector<std::string>{Lines[1], Lines[2]}));
  EXPECT_EQ(dialogue.Known().lineIndex, 2);
}

TEST_F(DialogueTest, AReplyInTheQuietLineBeforeSuccessIsNoSuccessAndRetryStartsClean) {
  StartDownload();
  for (int i = 0; i < 4; ++i) Feed(Event::Kind::Reply, "0 OK>\r\n");
  ASSERT_EQ(dialogue.CurrentState(), State::WaitQuietEnd);
  ASSERT_TRUE(asked.empty()) << "no success box before the line has been quiet";
  Feed(Event::Kind::Reply, "0 READY>\r\n");
  ASSERT_EQ(asked, std::vector<std::string>{OutOfStep});
  Answer(engine::Answer::Retry);
  EXPECT_EQ(sent.back(), CommandPrfEnde) << "the meter abandons what it has first";
  ASSERT_EQ(dialogue.CurrentPending(), Pending::QuietLine);
  Feed(Event::Kind::QuietLine);
  EXPECT_EQ(sent.back(), Lines[0]) << "then the whole file from its first line";
  for (int i = 0; i < 4; ++i) Feed(Event::Kind::Reply, "0 OK>\r\n");
  Feed(Event::Kind::QuietLine);
  EXPECT_EQ(asked.back(), "Data successfully downloaded");
}

TEST_F(DialogueTest, RepliesOutOfStepWhileLinesGoOutStopTheDownload) {
  struct Case {
    const char* name;
    bool behind, cut, early;
  };
  for (const Case c : {Case{"framed behind another", true, false, false},
                       Case{"cut by the clear before the command", false, true, false},
                       Case{"begun before the command could arrive", false, false, true}}) {
    SCOPED_TRACE(c.name);
    // A new engine for each case; sent is cleared by StartDownload, but asked has to be cleared
    // here because the whole list is compared below.
    dialogue = engine::Dialogue(1);
    asked.clear();
    StartDownload();
    // Built by hand because Feed has no way to set behind, cut or early.
    Event reply;
    reply.kind = Event::Kind::Reply;
    reply.bytes = "0 OK>\r\n";
    reply.behind = c.behind ? 1 : 0;
    reply.cut = c.cut;
    reply.early = c.early;
    Remember(dialogue.Handle(reply));
    EXPECT_EQ(asked, std::vector<std::string>{OutOfStep});
    EXPECT_EQ(dialogue.Known().lineIndex, 0) << "the reply is judged as nothing";
    Answer(engine::Answer::Cancel);
    EXPECT_EQ(sent.back(), CommandPrfEnde);
    EXPECT_EQ(dialogue.CurrentState(), State::Closed);
  }
}

TEST_F(DialogueTest, AReplyBehindTheLateAnswerUnderTheTimeOutBoxPutsTheLineInDoubt) {
  // Line 2 timed out; under its box a late reply comes, and another one with it (framed behind
  // it before it was handed over) or after it. One command was owed: which reply answers it is
  // not known, so Retry neither judges the kept one nor sends line 2 again.
  for (const bool framedBehind : {true, false}) {
    SCOPED_TRACE(framedBehind ? "framed behind it" : "handed over after it");
    dialogue = engine::Dialogue(1);
    asked.clear();
    StartDownload();
    Feed(Event::Kind::Reply, "0 OK>\r\n");
    Feed(Event::Kind::GuardExpired);
    ASSERT_EQ(asked.back(), "Timeout downloading data: \"METH 1 A\"");
    Event late;
    late.kind = Event::Kind::Reply;
    late.bytes = "E1 rejected>\r\n";
    late.behind = framedBehind ? 1 : 0;
    Remember(dialogue.Handle(late));
    // In the framed case behind = 1 already reports the second reply, so it is fed separately just
    // in the other.
    if (!framedBehind) Feed(Event::Kind::Reply, "0 OK>\r\n");
    ASSERT_EQ(asked.size(), 1u) << "the user's answer to the open box comes first";
    Answer(engine::Answer::Retry);
    EXPECT_EQ(asked.back(), OutOfStep);
    EXPECT_EQ(sent, std::vector<std::string>{Lines[1]}) << "line 2 went out once";
    EXPECT_EQ(dialogue.Known().lineIndex, 1) << "the kept reply is judged as nothing";
  }
}

TEST_F(DialogueTest, CancelInTheGoneBoxProvesTheMeterBackBeforeItIsTold) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same meter" : "another meter");
    dialogue = engine::Dialogue(1);
    StartDownload();
    Feed(Event::Kind::DeviceGone);
    Answer(engine::Answer::Cancel);
    ASSERT_EQ(dialogue.CurrentPending(), Pending::Reopen);
    Event reopened;
    reopened.kind = Event::Kind::Reopened;
    reopened.ok = true;
    Remember(dialogue.Handle(reopened));
    Feed(Event::Kind::Reply, "Hallo>\r\n");
    Feed(Event::Kind::Reply, same ? "VDK3 V3.10>\r\n" : "VUXA50 V1.00>\r\n");
    EXPECT_EQ(dialogue.CurrentState(), State::Closed);
    const std::vector<std::string> told = {CommandHallo, CommandMaid, CommandPrfEnde};
    // Hides the fixture's asked inside this loop: these are commands, not box texts.
    const std::vector<std::string> asked = {CommandHallo, CommandMaid};
    // StartDownload emptied sent, so the list begins with the check after reopening; another
    // meter's name ends it before CommandPrfEnde, and abortUntold records that.
    EXPECT_EQ(sent, same ? told : asked);
    EXPECT_EQ(dialogue.Known().abortUntold, !same);
  }
}

}  // namespace
