// When the imitation's reply bytes are due: delay, split bursts, pacing at 4800 baud.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tools/quendral-meter/ReplySchedule.h"

namespace quendral_meter {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A fixed instant. The tests hand every time to the schedule themselves, so they never sleep or
// depend on the real clock.
const Clock::time_point Start = Clock::time_point{} + std::chrono::hours(1);

// At `after` past Start, TakeDue gives `bytes`.
struct Step {
  // Counted from Start, not from the step before. Steps must be in rising order because TakeDue
  // removes what it returns.
  nanoseconds after;
  // Exactly the bytes that came due since the step before; empty when nothing did.
  std::string bytes;
};

// The steps together must take the whole reply, since the test ends by requiring an empty
// schedule.
struct ScheduleCase {
  const char* name;
  // Filled by position in the table: delay in ms, split, pace.
  TimingSettings timing;
  std::vector<Step> steps;
};

void PrintTo(const ScheduleCase& c, std::ostream* out) {
  *out << c.name;
}

// At 4800 baud a character of 10 bits lasts about 2.083 ms.
constexpr nanoseconds Char = CharacterTime;

// The last case adds everything up: the first burst starts at 100 ms and its three characters are
// out at about 106.25 ms. The 50 ms gap runs from there, so "\r" is complete at 150 ms plus 4
// characters, about 158.33 ms, and "\n" one character later.
const std::vector<ScheduleCase> ScheduleCases = {
    {"AtOnce", {}, {{nanoseconds(0), "OK>\r\n"}}},
    {"AfterTheDelay",
     {300, false, false},
     {{milliseconds(299), ""}, {milliseconds(300), "OK>\r\n"}}},
    {"SplitInsideTheTerminator",
     {0, true, false},
     {{nanoseconds(0), "OK>"}, {milliseconds(49), ""}, {milliseconds(50), "\r\n"}}},
    // A paced byte is out once all of its bits are: the first one character time after the start.
    {"PacedByteByByte",
     {0, false, true},
     {{nanoseconds(0), ""},
      {Char - nanoseconds(1000), ""},
      {Char, "O"},
      {2 * Char, "K"},
      {5 * Char, ">\r\n"}}},
    {"DelayedSplitAndPaced",
     {100, true, true},
     {{milliseconds(100) + 3 * Char, "OK>"},
      {milliseconds(150) + 4 * Char - nanoseconds(1000), ""},
      {milliseconds(150) + 4 * Char, "\r"},
      {milliseconds(150) + 5 * Char, "\n"}}},
};

class ScheduleTable : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTable, BytesComeDueInTime) {
  const ScheduleCase& c = GetParam();
  ReplySchedule schedule(c.timing);
  schedule.Add("OK>\r\n", Start);
  for (const Step& step : c.steps)
    EXPECT_EQ(schedule.TakeDue(Start + std::chrono::duration_cast<Clock::duration>(step.after)),
              step.bytes)
        << "at " << step.after.count() << " ns";
  // Shows that no byte is left behind after the last step.
  EXPECT_TRUE(schedule.Empty());
}

INSTANTIATE_TEST_SUITE_P(ReplySchedule, ScheduleTable, testing::ValuesIn(ScheduleCases),
                         [](const testing::TestParamInfo<ScheduleCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(ReplySchedule, PacingTakes4800Baud) {
  // 48 characters of 10 bits are 100 ms on the line, the last one included.
  ReplySchedule schedule({0, false, true});
  // 48 characters of 10 bits are 480 bits, which take 100 ms at 4800 baud. The 47th is out at
  // about 97.9 ms.
  schedule.Add(std::string(47, 'x') + ">", Start);
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(99)).size(), 47u);
  // Leaves no room for rounding up: with 2,083,334 ns per character the last one would come 32 ns
  // too late.
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(100)), ">");
}

TEST(ReplySchedule, ALaterReplyWaitsForTheLine) {
  ReplySchedule paced({0, false, true});
  paced.Add("AB", Start);
  paced.Add("CD", Start);
  EXPECT_EQ(paced.TakeDue(Start + 2 * Char), "AB");
  // C was added at Start but cannot begin before B is out at 2 characters, so it is complete at 3.
  EXPECT_EQ(paced.NextDue(), Start + std::chrono::duration_cast<Clock::duration>(3 * Char));
  EXPECT_EQ(paced.TakeDue(Start + 4 * Char), "CD");

  ReplySchedule delayed({100, false, false});
  delayed.Add("X", Start);
  // The delay runs from the time of each Add, which makes Y due at 10 + 100 = 110 ms.
  delayed.Add("Y", Start + milliseconds(10));
  EXPECT_EQ(delayed.TakeDue(Start + milliseconds(100)), "X");
  EXPECT_EQ(delayed.TakeDue(Start + milliseconds(109)), "");
  EXPECT_EQ(delayed.TakeDue(Start + milliseconds(110)), "Y");
}

// The third argument of Add replaces the schedule's own delay for that reply. NEXT would be due at
// 110 ms but may not overtake LATE, so both come out together at 900 ms, in the order added.
TEST(ReplySchedule, ALateReplyHoldsUpTheOnesBehindIt) {
  ReplySchedule schedule({100, false, false});
  schedule.Add("LATE", Start, 900);
  schedule.Add("NEXT", Start + milliseconds(10));
  // 0 is a real delay and not "use the default", which would make this due at 2100 ms.
  schedule.Add("NOW", Start + milliseconds(2000), 0);
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(899)), "");
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(900)), "LATENEXT");
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(1999)), "");
  EXPECT_EQ(schedule.TakeDue(Start + milliseconds(2000)), "NOW");
}

}  // namespace
}  // namespace quendral_meter
