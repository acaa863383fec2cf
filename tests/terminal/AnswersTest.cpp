// What `quendral download` answers where no person answers, and what it tells the dialogue once
// the meter is identified: the rule the program and the simulator's terminal sessions share.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "terminal/Answers.h"

namespace {

using engine::Answer;
using engine::Event;
using engine::Pending;
using engine::State;

engine::Action BoxWith(engine::BoxButtons buttons) {
  engine::Action ask;
  ask.kind = engine::Action::Kind::Ask;
  ask.buttons = buttons;
  ask.text = buttons == engine::BoxButtons::Ok ? "Data successfully downloaded" : "Line refused";
  return ask;
}

engine::Facts At(std::int32_t line, bool gone = false) {
  engine::Facts facts;
  facts.kind = MeterVuxa50;
  facts.lineIndex = line;
  facts.deviceGone = gone;
  return facts;
}

TEST(UnattendedAnswers, RetryUpToTheCountPerLineOrStepThenCancelAndASecondForAGoneDevice) {
  struct Box {
    State state;
    std::int32_t line;
    bool gone;
    Answer answer;
    std::chrono::milliseconds after;
  };
  using std::chrono::milliseconds;
  const Box boxes[] = {
      {State::Downloading, 5, false, Answer::Retry, milliseconds(0)},
      {State::Downloading, 5, false, Answer::Retry, milliseconds(0)},
      {State::Downloading, 5, false, Answer::Cancel, milliseconds(0)},
      // A new line has its own count...
      {State::Downloading, 6, false, Answer::Retry, milliseconds(0)},
      // ...and so has a step of the meter-type stage on the same line index.
      {State::WaitSetMaid, 6, false, Answer::Retry, milliseconds(0)},
      // A device that went away has a second to come back before the Retry; none before Cancel.
      {State::WaitSetMaid, 6, true, Answer::Retry, milliseconds(1000)},
      {State::WaitSetMaid, 6, true, Answer::Cancel, milliseconds(0)},
  };
  terminal::Answers answers(2, 0, false);
  for (const Box& box : boxes) {
    const std::optional<terminal::Given> given =
        answers.Box(BoxWith(engine::BoxButtons::RetryCancel), box.state, At(box.line, box.gone));
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->answer.kind, Event::Kind::BoxAnswered);
    EXPECT_EQ(given->answer.answer, box.answer)
        << engine::Dialogue::NameOf(box.state) << " line " << box.line;
    EXPECT_EQ(given->after, box.after) << engine::Dialogue::NameOf(box.state) << " line " << box.line;
  }
}

TEST(UnattendedAnswers, NoRetriesCancelsAtOnceAndThePersonIsAskedWhenThereIsOne) {
  terminal::Answers none(0, 0, false);
  const auto cancel = none.Box(BoxWith(engine::BoxButtons::RetryCancel), State::Downloading, At(1));
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ(cancel->answer.answer, Answer::Cancel);

  terminal::Answers person(5, 0, true);
  EXPECT_FALSE(
      person.Box(BoxWith(engine::BoxButtons::RetryCancel), State::Downloading, At(1)).has_value());
  // A box with OK alone is answered for anybody, at once.
  for (terminal::Answers* answers : {&none, &person}) {
    const auto ok = answers->Box(BoxWith(engine::BoxButtons::Ok), State::Done, At(3));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->answer.answer, Answer::Ok);
    EXPECT_EQ(ok->after.count(), 0);
  }
}

TEST(UnattendedAnswers, TheModelIsTheOneNamedElseRefusedWithoutAPersonElseAsked) {
  terminal::Answers named(0, MeterVdk11, false);
  named.Begin();
  const auto chosen = named.Model();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->answer.kind, Event::Kind::ModelChosen);
  EXPECT_EQ(chosen->answer.kind2, MeterVdk11);
  EXPECT_FALSE(named.ModelRefused());

  terminal::Answers unnamed(0, 0, false);
  unnamed.Begin();
  const auto refused = unnamed.Model();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->answer.kind2, MeterUnknown);
  EXPECT_TRUE(unnamed.ModelRefused());
  // The next download (--all) begins unrefused.
  unnamed.Begin();
  EXPECT_FALSE(unnamed.ModelRefused());

  terminal::Answers person(0, 0, true);
  person.Begin();
  EXPECT_FALSE(person.Model().has_value());
  EXPECT_FALSE(person.ModelRefused());
}

// What the session tells a generic meter's dialogue after Start, turn by turn.
struct Turn {
  State state;
  Pending pending;
  MeterKind kind;
  bool asked;
  std::optional<MeterKind> handed;  // an answer to the model choice handed over before the turn
  std::optional<Event::Kind> told;
};

std::string Replayed(const std::vector<Turn>& turns) {
  terminal::Answers answers(0, 0, true);
  std::string fault;
  if (answers.Begin().kind != Event::Kind::Start) return "Begin is not Start";
  int n = 0;
  for (const Turn& turn : turns) {
    ++n;
    if (turn.handed) {
      Event chosen;
      chosen.kind = Event::Kind::ModelChosen;
      chosen.kind2 = *turn.handed;
      answers.Handed(chosen);
    }
    const std::optional<Event> told = answers.Next(turn.state, turn.pending, turn.kind, turn.asked);
    const bool same = told.has_value() == turn.told.has_value() &&
                      (!told || told->kind == *turn.told);
    if (!same)
      fault += "turn " + std::to_string(n) + ": told " +
               (told ? engine::Dialogue::NameOf(told->kind) : "nothing") + "; ";
  }
  return fault;
}

TEST(DownloadStarts, AGenericMeterStartsAgainWithItsModelAndEndsWhenNoneIsChosen) {
  using K = Event::Kind;
  const MeterKind generic = MeterPhotometerII;
  // A meter with a model: Start is all.
  EXPECT_EQ(Replayed({{State::Downloading, Pending::Reply, MeterVdk3, false, {}, {}},
                      {State::Found, Pending::Nothing, MeterVdk3, false, {}, {}}}),
            "");
  // Chosen: Start again once the dialogue stands in Found with nothing open and nothing asked.
  EXPECT_EQ(Replayed({{State::Found, Pending::ModelDialog, generic, true, {}, {}},
                      {State::Found, Pending::Nothing, MeterVuxa20, true, MeterVuxa20, {}},
                      {State::Found, Pending::Nothing, MeterVuxa20, false, {}, K::Start},
                      {State::Found, Pending::Nothing, MeterVuxa20, false, {}, {}}}),
            "");
  // Left (or refused): Cancel.
  EXPECT_EQ(Replayed({{State::Found, Pending::ModelDialog, generic, true, {}, {}},
                      {State::Found, Pending::Nothing, generic, false, MeterUnknown, K::Cancel},
                      {State::Found, Pending::Nothing, generic, false, {}, {}}}),
            "");
  // Chosen, but a reply meanwhile had the meter identified again, generic still: the choice is
  // asked once more, and the download follows it.
  EXPECT_EQ(Replayed({{State::Found, Pending::ModelDialog, generic, true, {}, {}},
                      {State::WaitHallo, Pending::QuietLine, generic, false, MeterVdkOmx, {}},
                      {State::Found, Pending::Nothing, generic, false, {}, K::Start},
                      {State::Found, Pending::ModelDialog, generic, true, {}, {}},
                      {State::Found, Pending::Nothing, MeterVdkOmx, false, MeterVdkOmx, K::Start},
                      {State::Downloading, Pending::Reply, MeterVdkOmx, false, {}, {}}}),
            "");
}

}  // namespace
