// The texts the search window builds from numbers and method-data lines.

#include <gtest/gtest.h>

#include <QColor>
#include <cstdint>
#include <cstring>
#include <string>

#include "dialogue/ProgressMemo.h"
#include "dialogue/SearchForMeter.h"
#include "texts/StepDetails.h"

namespace {

struct ProgressCase {
  int lineNumber, count, seconds;
  const char* expected;
};

TEST(ProgressLine, CountsLinesAndMinutesWithoutUpperBound) {
  const ProgressCase cases[] = {
      {1, 57, 0, "1 / 57  (00:00)"},   {5, 120, 75, "5 / 120  (01:15)"},
      {3, 9, 600, "3 / 9  (10:00)"},   {1, 2, 5999, "1 / 2  (99:59)"},
      {1, 2, 6000, "1 / 2  (100:00)"}, {12, 12, 123456, "12 / 12  (2057:36)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatProgressLine(c.lineNumber, c.count, c.seconds), c.expected)
        << c.lineNumber << "/" << c.count << " after " << c.seconds << " s";
  }
}

// The text counts what the fill shows the share of: the lines taken. The time left is the pace
// so far applied to the lines still to go, to the nearest second, and is shown only from the
// fifth line on.
TEST(BarText, LinesTakenAndTimeLeftAtThePaceSoFar) {
  struct Case {
    std::int32_t taken, count;
    std::int64_t elapsedMs;
    const char* expected;
  };
  const Case cases[] = {
      {0, 120, 0, "0 of 120 taken"},
      {4, 120, 4000, "4 of 120 taken"},                      // too few lines for a pace
      {5, 120, 5000, "5 of 120 taken \u00b7 1:55 left"},     // one line a second, 115 to go
      {75, 120, 68333, "75 of 120 taken \u00b7 0:41 left"},  // 40.9998 s
      {60, 120, 41000, "60 of 120 taken \u00b7 0:41 left"},
      {119, 120, 119000, "119 of 120 taken \u00b7 0:01 left"},
      {5, 10, 1499, "5 of 10 taken \u00b7 0:01 left"},
      {5, 10, 1500, "5 of 10 taken \u00b7 0:02 left"},
      {5, 10, 499, "5 of 10 taken \u00b7 0:00 left"},
      {10, 100, 600000, "10 of 100 taken \u00b7 1:30:00 left"},  // a minute a line, 90 to go
      {5, 1000000, 3600000, "5 of 1000000 taken \u00b7 199999:00:00 left"},  // no upper bound
      {120, 120, 99000, "120 of 120 taken"},  // done: nothing left to wait for
      {130, 120, 99000, "120 of 120 taken"},
      {-1, 120, 99000, "0 of 120 taken"},
      {0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatBarText(c.taken, c.count, c.elapsedMs), c.expected)
        << c.taken << " of " << c.count << " in " << c.elapsedMs << " ms";
  }
}

constexpr const char* ErrorPrefix = "error downloading data: ";
constexpr const char* TimeoutPrefix = "Timeout downloading data: ";

// Formats into the middle of a larger array so that a write beyond the given size shows.
std::string Format(const char* prefix, const std::string& line, std::size_t size = 128) {
  char area[300];
  std::memset(area, '#', sizeof area);
  FormatLineBoxText(prefix, line.c_str(), area + 10, size);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(area[i], '#') << "written before the buffer";
  for (std::size_t i = 10 + size; i < sizeof area; ++i) {
    EXPECT_EQ(area[i], '#') << "written beyond the buffer at " << i - 10;
  }
  return std::string(area + 10);
}

// The CR that ends a line on the wire would put the closing quote on a line of its own.
// The bar's text crosses the filled edge in one colour: the fill is a tint light (or, on a dark
// palette, dark) enough for the text colour to read on it as on the empty part, yet unlike the
// empty part, so the share still shows; where no tint reads, the fill is the base.
TEST(BarText, TheFillIsATintTheTextReadsOn) {
  struct Case {
    const char* name;
    QColor highlight, base, text;
    bool tinted;
  };
  const Case cases[] = {
      {"light palette, strong blue", QColor(0x30, 0x8c, 0xc6), Qt::white, Qt::black, true},
      {"light palette, dark highlight", QColor(0x0b, 0x3d, 0x91), Qt::white,
       QColor(0x20, 0x20, 0x20), true},
      {"dark palette", QColor(0x2a, 0x82, 0xda), QColor(0x2a, 0x2a, 0x2a), Qt::white, true},
      {"text that barely reads on the base", QColor(0x30, 0x8c, 0xc6), Qt::white,
       QColor(0x76, 0x76, 0x76), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QColor fill = ReadableFill(c.highlight, c.base, c.text);
    if (!c.tinted) {
      EXPECT_EQ(fill, c.base);
      continue;
    }
    EXPECT_GE(ContrastRatio(c.text, fill), MinTextContrast);
    EXPECT_NE(fill.rgb(), c.base.rgb()) << "the share shows";
  }
  EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
  EXPECT_NEAR(ContrastRatio(Qt::white, Qt::white), 1.0, 0.01);
}

// What a failed step's box shows behind its details: a method data line says where in which file
// it is; any other command only what went out. A reply keeps every byte, escaped.
TEST(StepDetailsText, SaysWhereTheStepIsAndWhatTheMeterDid) {
  TStepFacts line;
  line.port = 2;
  line.device = "/dev/ttyUSB0";
  line.command = "M,1\r";
  line.lineNumber = 7;
  line.lineCount = 57;
  line.file = "/data/VDK3md.012";
  line.version = 12;
  line.refused = true;
  line.reply = std::string("E\0\xFF\"\\>\r\n", 8);
  EXPECT_EQ(StepDetails(line),
            "COM2: /dev/ttyUSB0\nline 7 of 57 of /data/VDK3md.012, version 12\nsent: \"M,1\\r\"\n"
            "reply: \"E\\x00\\xFF\\\"\\\\>\\r\\n\"");

  TStepFacts type;
  type.port = 1;
  type.device = "/dev/pts/4";
  type.command = "%!?SET_MAID VUXA50\r";
  type.silentMs = 7000;
  EXPECT_EQ(StepDetails(type),
            "COM1: /dev/pts/4\nsent: \"%!?SET_MAID VUXA50\\r\"\nno reply: silent for 7 s");
  type.silentMs = 1100;
  EXPECT_EQ(StepDetails(type).substr(StepDetails(type).rfind('\n') + 1),
            "no reply: silent for 1100 ms");
}

TEST(LineBoxText, QuotesTheLineWithoutItsLineEnd) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"SET 12\r", "error downloading data: \"SET 12\""},
      {"SET 12\r\n", "error downloading data: \"SET 12\""},
      {"SET 12\n", "error downloading data: \"SET 12\""},
      {"SET 12", "error downloading data: \"SET 12\""},
      {"SET\r12\r", "error downloading data: \"SET\r12\""},
      {"\r\n", "error downloading data: \"\""},
      {"", "error downloading data: \"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(ErrorPrefix, c.line), c.expected) << c.line;
  EXPECT_EQ(Format(TimeoutPrefix, "SET 12\r"), "Timeout downloading data: \"SET 12\"");
}

TEST(LineBoxText, ShowsFormatCharactersAsTheyAre) {
  EXPECT_EQ(Format(ErrorPrefix, "%!?M 10%s%d%n%%\r"),
            "error downloading data: \"%!?M 10%s%d%n%%\"");
}

TEST(LineBoxText, LongestLinesThatFitAreShownWhole) {
  // 128 bytes leave room for 101 characters in the error text and 99 in the time-out text.
  const std::string error101(101, 'e');
  const std::string timeout99(99, 't');
  EXPECT_EQ(Format(ErrorPrefix, error101), ErrorPrefix + ("\"" + error101 + "\""));
  EXPECT_EQ(Format(TimeoutPrefix, timeout99), TimeoutPrefix + ("\"" + timeout99 + "\""));
  // The line end takes no room, so such a line with its CR LF is shown whole too.
  EXPECT_EQ(Format(ErrorPrefix, error101 + "\r\n"), ErrorPrefix + ("\"" + error101 + "\""));
  EXPECT_EQ(Format(TimeoutPrefix, timeout99 + "\r"), TimeoutPrefix + ("\"" + timeout99 + "\""));
}

TEST(LineBoxText, LongerLinesAreCutWithAMarkAndKeepTheClosingQuote) {
  struct Case {
    const char* prefix;
    std::size_t length;
  };
  const Case cases[] = {
      {ErrorPrefix, 102}, {ErrorPrefix, 250}, {TimeoutPrefix, 100}, {TimeoutPrefix, 1000}};
  for (const auto& c : cases) {
    std::string line;
    for (std::size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
    const std::string shown = Format(c.prefix, line);
    ASSERT_EQ(shown.size(), 127u) << c.prefix << c.length;
    const std::size_t kept = 127 - std::strlen(c.prefix) - 5;
    EXPECT_EQ(shown, c.prefix + ("\"" + line.substr(0, kept) + "...\"")) << c.length;
  }
}

TEST(LineBoxText, StaysInsideASmallBuffer) {
  EXPECT_EQ(Format(ErrorPrefix, "ABCDEFGHIJ", 34), "error downloading data: \"ABCD...\"");
  EXPECT_EQ(Format(ErrorPrefix, "ABCDEFGHIJ", 10).size(), 9u);
}

}  // namespace
