// The timing file's lines: which read began each command, which write ended each reply, the
// order of the lines, and the line format both ways.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tools/quendral-meter/ExchangeTiming.h"
#include "tools/quendral-meter/TimingFormat.h"

namespace quendral_meter {
namespace {

using std::chrono::microseconds;

// Fixed origin for the times handed to ExchangeTiming, so these tests neither sleep nor read the
// real clock, and an expected time is exact to the microsecond.
const Clock::time_point Base = Clock::time_point{} + std::chrono::hours(2);

Clock::time_point At(int us) {
  return Base + microseconds(us);
}

std::int64_t Ns(int us) {
  return MonotonicNanoseconds(At(us));
}

// Turns the text from TakeFinished back into entries. getline strips the newline before
// ParseTimingEntry sees the line. A line that fails to parse is reported but still added, so the
// size checks in the tests count lines, not successful parses.
std::vector<TimingEntry> Entries(const std::string& lines) {
  std::vector<TimingEntry> entries;
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    TimingEntry entry;
    EXPECT_TRUE(ParseTimingEntry(line, entry)) << line;
    entries.push_back(entry);
  }
  return entries;
}

TEST(ExchangeTiming, ACommandInPiecesCountsFromItsFirstReadAndItsReplyToItsLastWrite) {
  ExchangeTiming timing;
  timing.Arrived(3, At(10));  // "Hal"
  timing.Arrived(3, At(20));  // "lo\r"
  // The first argument is the offset of the command's first byte in all input so far, the last the
  // length of its reply. "Hallo\r" is bytes 0 to 5, three from each read.
  timing.Answered(0, "Hallo\r", 8);
  EXPECT_EQ(timing.TakeFinished(), "") << "the reply is not out yet";
  // Five of the eight reply bytes are out, so there is no line yet. The next three complete the
  // reply, and their time, 40, becomes its end.
  timing.Written(5, At(30));
  EXPECT_EQ(timing.TakeFinished(), "");
  timing.Written(3, At(40));

  const std::vector<TimingEntry> entries = Entries(timing.TakeFinished());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].number, 1);
  EXPECT_EQ(entries[0].firstByteNs, Ns(10));
  EXPECT_EQ(entries[0].replyEndNs, Ns(40));
  EXPECT_EQ(entries[0].commandBytes, 6u);
  EXPECT_EQ(entries[0].replyBytes, 8u);
  EXPECT_EQ(entries[0].command, "Hallo\r");
  EXPECT_EQ(timing.TakeFinished(), "") << "each line is given once";
}

TEST(ExchangeTiming, CommandsSharingReadsAndWritesEachGetTheirOwn) {
  ExchangeTiming timing;
  timing.Arrived(8, At(100));  // "A\rB\rC\rDD"
  timing.Arrived(3, At(200));  // "D\rE"
  timing.Answered(0, "A\r", 4);
  timing.Answered(2, "B\r", 4);
  timing.Answered(4, "C\r", 0);  // no reply: over at once, but its line waits for B's
  // Bytes 6 to 9: the first read brought bytes 0 to 7, so the command starts there and ends in the
  // second read. The E at offset 10 belongs to a command never answered and gets no line.
  timing.Answered(6, "DDD\r", 4);
  timing.Written(6, At(300));  // A's reply and half of B's
  EXPECT_EQ(Entries(timing.TakeFinished()).size(), 1u);
  // The four replies make 4 + 4 + 0 + 4 = 12 bytes. The first write covered A's four and two of
  // B's; this one carries B's last two and D's four, so both end at 400.
  timing.Written(6, At(400));  // the rest of B's and all of D's

  const std::vector<TimingEntry> entries = Entries(timing.TakeFinished());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].command, "B\r");
  EXPECT_EQ(entries[0].firstByteNs, Ns(100));
  EXPECT_EQ(entries[0].replyEndNs, Ns(400));
  EXPECT_EQ(entries[1].command, "C\r");
  EXPECT_EQ(entries[1].replyEndNs, -1);
  EXPECT_EQ(entries[2].command, "DDD\r");
  EXPECT_EQ(entries[2].number, 4);
  EXPECT_EQ(entries[2].firstByteNs, Ns(100)) << "its first byte came in the first read";
  EXPECT_EQ(entries[2].replyEndNs, Ns(400));
}

TEST(ExchangeTiming, AtTheEndRepliesNeverWrittenShowAsNone) {
  ExchangeTiming timing;
  timing.Arrived(2, At(5));
  timing.Answered(0, "X\r", 7);
  timing.Written(3, At(6));
  EXPECT_EQ(timing.TakeFinished(), "");
  // Passing true also hands out commands whose reply is incomplete. Three of seven bytes were
  // written, yet the end is -1 and the length stays the full 7.
  const std::vector<TimingEntry> entries = Entries(timing.TakeFinished(true));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].firstByteNs, Ns(5));
  EXPECT_EQ(entries[0].replyEndNs, -1);
  EXPECT_EQ(entries[0].replyBytes, 7u);
}

TEST(TimingFormat, EveryFieldSurvivesTheRoundTrip) {
  // The third command holds a space, a backslash, a newline, a NUL and a byte above 127; its
  // explicit length keeps the NUL from cutting the string short.
  const std::vector<TimingEntry> entries = {
      {1, 123456789012345, 123456789999999, 6, 8, "Hallo\r"},
      {2, 5, -1, 12, 0, "%!?PRF_ENDE\r"},
      {3, 0, 1, 9, 7, std::string("a b\\c\n\0\xff\r", 10)},
  };
  for (const TimingEntry& entry : entries) {
    const std::string line = FormatTimingEntry(entry);
    ASSERT_EQ(line.back(), '\n');
    // The first newline must also be the last character, so a newline inside a command has to be
    // written escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per command";
    TimingEntry read;
    ASSERT_TRUE(ParseTimingEntry(line.substr(0, line.size() - 1), read)) << line;
    EXPECT_EQ(read.number, entry.number);
    EXPECT_EQ(read.firstByteNs, entry.firstByteNs);
    EXPECT_EQ(read.replyEndNs, entry.replyEndNs);
    EXPECT_EQ(read.commandBytes, entry.commandBytes);
    EXPECT_EQ(read.replyBytes, entry.replyBytes);
    EXPECT_EQ(read.command, entry.command);
  }
}

TEST(TimingFormat, RefusesWhatIsNotATimingLine) {
  const std::vector<std::string> broken = {
      "",
      "1 2 3 4 5",           // no command
      "1 2 3 4 x Hallo\\r",  // a count that is no number
      "1 2 -5x 4 5 A\\r",    // a time that is no number
      "x 2 3 4 5 A\\r",
      "1  3 4 5 A\\r",  // an empty field
      "1 2 3 4 5 A\\q",
  };
  for (const std::string& line : broken) {
    TimingEntry entry;
    EXPECT_FALSE(ParseTimingEntry(line, entry)) << line;
  }
}

}  // namespace
}  // namespace quendral_meter
