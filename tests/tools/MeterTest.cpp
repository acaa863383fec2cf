// The meter imitation's behaviour without a terminal: commands in, replies and record out.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tools/quendral-meter/Meter.h"
#include "tools/quendral-meter/MeterOptions.h"
#include "tools/quendral-meter/RecordFormat.h"

namespace quendral_meter {
namespace {

using Strings = std::vector<std::string>;

// One burst of bytes to the meter, and the replies to the commands it completes ("" where the
// meter stays silent).
struct Exchange {
  // May hold part of a command, one command or several, since the meter completes a command at its
  // CR and not at the end of a burst.
  std::string sent;
  // One entry for each command completed by this burst. {} means that no command was completed, as
  // after "Hal"; {""} means that one was and got no answer.
  Strings replies;
};

// A case is run on a new meter set up from `options`. The fields after `exchanges` describe the
// record once all exchanges are over, not after each one.
struct MeterCase {
  const char* name;
  Strings options;
  std::vector<Exchange> exchanges;
  // The lines the meter accepted, CR included. A refused or unanswered line is not among them:
  // with "--reject" "2:2", B is sent three times but listed once.
  Strings methodLines;
  // The identity alone, without the " V3.10" that the MAID reply adds to a model's name. It
  // changes only when an ID command is taken; a refused or unanswered one leaves it as it was.
  std::string id;
  // Counts "%!?PRF_ENDE\r" commands. They count even in the "--silent-from" case, where the meter
  // answers nothing and ignores the other commands.
  int downloadsEnded = 0;
  // Unlike methodLines, this holds refused commands too, and no LF typed after a CR. Left empty it
  // switches the check off, so a case cannot use it to demand that no command was recorded.
  Strings commands = {};  // checked when given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MeterCase. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const MeterCase& c, std::ostream* out) {
  *out << c.name;
}

// Defined above MeterCases because the table copies both replies while it is built, and objects in
// one source file are initialized in the order of their definitions.
const std::string Taken = "0 OK>\r\n";
const std::string Refused = "E12 syntax>\r\n";

// Option numbers count commands from 1, greeting included: with "--no-reply-to" 2 and 4, Hallo is
// 1, the first A is 2, its repeat 3 and the first B 4. "--reject" "2:2" is the second method line
// refused twice. "--long-reply" 300 is the length before the terminator: "VDK3 V3.10" is 10
// characters, so 290 dots follow. The reply holding a NUL needs its explicit length, 14 bytes of
// text and 3 of terminator, or the string would end after "E".
const std::vector<MeterCase> MeterCases = {
    {"IdentifiesAsTheChosenModel",
     {"--kind", "VUXA300"},
     {{"Hallo\r", {"Hallo>\r\n"}},
      {"MAID\r", {"VUXA300 V3.10>\r\n"}},
      {"CLOC\r", {"CLOC OK>\r\n"}}},
     {},
     "VUXA300"},
    {"GenericMeterByItsShortName",
     {"--kind", "PH2"},
     {{"MAID\r", {"Photometer II V3.10>\r\n"}}},
     {},
     "Photometer II"},
    {"UnknownDeviceReportsItsTextAlone",
     {"--id-text", "Gadget 9"},
     {{"MAID\r", {"Gadget 9>\r\n"}}},
     {},
     "Gadget 9"},
    {"TakesMethodLinesOfAnyBytesAndCountsTheEnd",
     {},
     {{"M1;2\r", {Taken}},
      {"\r", {Taken}},  // a lone CR is a line too
      {"Z\xff\x01\r", {Taken}},
      {"%!?PRF_ENDE\r", {""}}},
     {"M1;2\r", "\r", "Z\xff\x01\r"},
     "VDK3",
     1},
    {"RefusesALineUntilItsRefusalsAreUsedUp",
     {"--reject", "2:2"},
     {{"A\r", {Taken}}, {"B\r", {Refused}}, {"B\r", {Refused}}, {"B\r", {Taken}}, {"C\r", {Taken}}},
     {"A\r", "B\r", "C\r"},
     "VDK3",
     0,
     {"A\r", "B\r", "B\r", "B\r", "C\r"}},
    {"RefusesTheIdThenTakesTheOtherForm",
     {"--kind", "Photometer I", "--invalid", "1", "--invalid-text", "xxINVALIDyy"},
     {{"%!?SET_MAID VDK11\r", {"xxINVALIDyy>\r\n"}},
      {"MAID\r", {"Photometer I V3.10>\r\n"}},
      {"MAID VDK11\r", {"OK>\r\n"}},
      {"MAID\r", {"VDK11 V3.10>\r\n"}}},
     {},
     "VDK11"},
    {"RefusesTheIdWithAnyBytesItIsGiven",
     {"--kind", "PH1", "--invalid", "1", "--invalid-text", "E\\x00\\xffRR \\\\INVALID"},
     {{"%!?SET_MAID VDK11\r", {std::string("E\0\xffRR \\INVALID>\r\n", 17)}}},
     {},
     "Photometer I"},
    {"TakesTheIdAtOnceWithoutRefusals",
     {"--kind", "PH3"},
     {{"%!?SET_MAID VUXA20\r", {"OK>\r\n"}}},
     {},
     "VUXA20"},
    {"SilentFromACommandOnActsOnNothingButTheEnd",
     {"--kind", "VDK11", "--silent-from", "3"},
     {{"Hallo\r", {"Hallo>\r\n"}},
      {"A\r", {Taken}},
      {"B\r", {""}},
      {"%!?SET_MAID VDK3\r", {""}},
      {"%!?PRF_ENDE\r", {""}}},
     {"A\r"},
     "VDK11",
     1},
    {"NoReplyToOneCommandOnly",
     {"--no-reply-to", "2", "--no-reply-to", "4"},
     {{"Hallo\r", {"Hallo>\r\n"}},
      {"A\r", {""}},
      {"A\r", {Taken}},
      {"B\r", {""}},
      {"B\r", {Taken}}},
     {"A\r", "B\r"},
     "VDK3"},
    {"PadsTheIdentityReply",
     {"--long-reply", "300"},
     {{"MAID\r", {"VDK3 V3.10" + std::string(290, '.') + ">\r\n"}}, {"CLOC\r", {"CLOC OK>\r\n"}}},
     {},
     "VDK3"},
    {"CommandsInPiecesAndTogetherWithTypedLineEnds",
     {},
     {{"Hal", {}},
      {"lo\r\nMAID\rCL", {"Hallo>\r\n", "VDK3 V3.10>\r\n"}},
      {"OC\r\n", {"CLOC OK>\r\n"}}},
     {},
     "VDK3",
     0,
     {"Hallo\r", "MAID\r", "CLOC\r"}},
};

// Empty because TEST_P needs a fixture class to carry the parameter type; all state is local to
// the test body.
class MeterTable : public testing::TestWithParam<MeterCase> {};

TEST_P(MeterTable, RepliesAndRecord) {
  const MeterCase& c = GetParam();
  MeterOptions options;
  std::string error;
  // Stops here on failure, since a meter built from half-parsed options would only produce
  // misleading mismatches.
  ASSERT_TRUE(ParseMeterOptions(c.options, options, error)) << error;
  // One meter serves all exchanges of the case, so command numbers, used-up refusals and an
  // unfinished command carry over from one burst to the next.
  Meter meter(options.meter);
  std::string allSent;
  for (const Exchange& exchange : c.exchanges) {
    // The transcript is compared with the raw bytes, including any LF that the command list drops.
    allSent += exchange.sent;
    Strings replies;
    for (const Response& response : meter.Receive(exchange.sent)) {
      // No case in the table uses "--exit-after", so an unplug here is an error.
      EXPECT_FALSE(response.unplug);
      replies.push_back(response.reply);
    }
    // Comparing whole lists catches a missing or surplus reply as well as a wrong one.
    EXPECT_EQ(replies, exchange.replies) << "after sending \"" << exchange.sent << "\"";
  }
  const MeterRecordData& record = meter.Record();
  EXPECT_EQ(record.methodLines, c.methodLines);
  EXPECT_EQ(record.id, c.id);
  EXPECT_EQ(record.downloadsEnded, c.downloadsEnded);
  EXPECT_EQ(record.transcript, allSent);
  // An empty list stands for "not checked", not for "no commands".
  if (!c.commands.empty()) {
    EXPECT_EQ(record.commands, c.commands);
  }
}

INSTANTIATE_TEST_SUITE_P(Meter, MeterTable, testing::ValuesIn(MeterCases),
                         [](const testing::TestParamInfo<MeterCase>& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, so a case name with a space or a duplicate would
                           // stop the test program.
                           return std::string(info.param.name);
                         });

// The unplugging command still gets a Response, with an empty reply and the unplug flag set, and
// it is recorded like any other.
TEST(Meter, UnplugsWhenTheChosenCommandArrivesAndHearsNothingMore) {
  MeterOptions options;
  std::string error;
  ASSERT_TRUE(ParseMeterOptions({"--exit-after", "2"}, options, error)) << error;
  Meter meter(options.meter);

  // All three commands come in one burst to show that the meter stops in the middle of it: CLOC is
  // already delivered but must have no effect.
  const std::vector<Response> responses = meter.Receive("Hallo\rMAID\rCLOC\r");
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].reply, "Hallo>\r\n");
  EXPECT_FALSE(responses[0].unplug);
  EXPECT_TRUE(responses[1].unplug);
  EXPECT_EQ(responses[1].reply, "");
  EXPECT_TRUE(meter.Unplugged());
  EXPECT_TRUE(meter.Receive("CLOC\r").empty());
  EXPECT_EQ(meter.Record().commands, (Strings{"Hallo\r", "MAID\r"}));
  // The transcript stops with the unplugging command: 11 of the 16 bytes sent in that burst, and
  // none of the later call.
  EXPECT_EQ(meter.Record().transcript, "Hallo\rMAID\r");
}

// The extra prompt travels in its own field with its own offset, so the ordinary reply stays
// unchanged and the sender can put the two out at different times.
TEST(Meter, ExtraPromptFollowsTheChosenCommandsReplyOnly) {
  MeterOptions options;
  std::string error;
  ASSERT_TRUE(ParseMeterOptions({"--extra-prompt", "2"}, options, error)) << error;
  Meter meter(options.meter);
  const std::vector<Response> responses = meter.Receive("A\rB\rC\r");
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].extra, "");
  EXPECT_EQ(responses[1].reply, Taken);
  EXPECT_EQ(responses[1].extra, "0 READY>\r\n");
  EXPECT_EQ(responses[2].extra, "");
  EXPECT_EQ(responses[1].extraOffsetMs, 10) << "without an offset, 10 ms after the reply";
  EXPECT_EQ(meter.Record().methodLines, (Strings{"A\r", "B\r", "C\r"}));

  // Parsed into the same options again. The new Meter below counts from 1, so the number before
  // the colon means its first command.
  ASSERT_TRUE(ParseMeterOptions({"--extra-prompt", "1:250"}, options, error)) << error;
  EXPECT_EQ(Meter(options.meter).Receive("A\r")[0].extraOffsetMs, 250);
  // The offset may be left out, but one that is given has to be a number.
  EXPECT_FALSE(ParseMeterOptions({"--extra-prompt", "1:x"}, options, error));
}

// The meter adds only the terminator to the given text: 12 characters of "E1 rejected ", 244
// dashes and 4 of "0 ok" make 260, and ">\r\n" brings the reply to 263.
TEST(Meter, RefusalTextIsTheOneAskedFor) {
  MeterOptions options;
  std::string error;
  const std::string dashes(244, '-');
  ASSERT_TRUE(ParseMeterOptions(
      {"--reject", "2:1", "--reject-text", "E1 rejected " + dashes + "0 ok"}, options, error))
      << error;
  const std::vector<Response> responses = Meter(options.meter).Receive("A\rB\r");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].reply, "E1 rejected " + dashes + "0 ok>\r\n");
  EXPECT_EQ(responses[1].reply.size(), 263u);
}

// The numbers before the colon count commands, so Hallo is 1 and "2:20500" delays the answer to A.
TEST(Meter, LateReplyIsTheChosenCommandsOnly) {
  MeterOptions options;
  std::string error;
  ASSERT_TRUE(ParseMeterOptions(
      {"--late", "2:20500", "--late", "3:0", "--no-reply-to", "4", "--late", "4:700"}, options,
      error))
      << error;
  Meter meter(options.meter);
  const std::vector<Response> responses = meter.Receive("Hallo\rA\rB\rC\r");
  ASSERT_EQ(responses.size(), 4u);
  // -1 says that no delay of its own was asked for. It cannot be 0, because "3:0" below is a real
  // request for an immediate answer.
  EXPECT_EQ(responses[0].delayMs, -1);
  EXPECT_EQ(responses[1].delayMs, 20500);
  EXPECT_EQ(responses[1].reply, Taken);
  EXPECT_EQ(responses[2].delayMs, 0);
  // A command the meter does not answer stays unanswered, late or not.
  EXPECT_EQ(responses[3].reply, "");
  // A late answer is an answer: the line was taken when it came.
  EXPECT_EQ(meter.Record().methodLines, (Strings{"A\r", "B\r"}));
}

TEST(MeterOptions, TimingLinkAndRecordOptions) {
  MeterOptions options;
  std::string error;
  ASSERT_TRUE(
      ParseMeterOptions({"--delay", "300", "--split", "--pace", "--pace-input", "--link",
                         "/tmp/COM2", "--record", "/tmp/r", "--timing", "/tmp/t", "--quiet"},
                        options, error))
      << error;
  EXPECT_EQ(options.timing.delayMs, 300);
  EXPECT_TRUE(options.timing.split);
  EXPECT_TRUE(options.timing.pace);
  EXPECT_TRUE(options.input.pace);
  EXPECT_EQ(options.linkPath, "/tmp/COM2");
  EXPECT_EQ(options.recordPath, "/tmp/r");
  EXPECT_EQ(options.timingPath, "/tmp/t");
  EXPECT_TRUE(options.quiet);
  // 0 means that no flood was asked for. It cannot be confused with a request, since the parser
  // refuses "--flood-after" "0".
  EXPECT_EQ(options.floodAfter, 0);
  EXPECT_FALSE(options.help);
  ASSERT_TRUE(ParseMeterOptions({"--flood-after", "3"}, options, error)) << error;
  EXPECT_EQ(options.floodAfter, 3);
}

// The error text must contain namedInError, which is the option or the faulty value, whichever the
// user needs to see.
struct BadOptions {
  Strings arguments;
  const char* namedInError;
};

TEST(MeterOptions, RefusesBadArgumentsNamingTheFault) {
  // The limits these pin down: command and line numbers start at 1, delays are not negative, and a
  // number has no trailing text. In "--invalid-text" a \x needs two hex digits, and \n is not an
  // accepted escape.
  const std::vector<BadOptions> cases = {
      {{"--kind", "VDK4"}, "VDK4"},
      {{"--kind"}, "--kind"},
      {{"--reject", "3"}, "--reject"},
      {{"--reject", "0:1"}, "--reject"},
      {{"--reject", "2:x"}, "--reject"},
      {{"--silent-from", "0"}, "--silent-from"},
      {{"--delay", "-5"}, "--delay"},
      {{"--delay", "12ms"}, "12ms"},
      {{"--exit-after"}, "--exit-after"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--timing"}, "--timing"},
      {{"--late", "0:100"}, "--late"},
      {{"--late", "3"}, "--late"},
      {{"--late", "3:-1"}, "--late"},
      {{"--invalid-text", "A\\x4"}, "A\\x4"},
      {{"--invalid-text", "\\n"}, "\\n"},
      {{"--flood-after", "0"}, "--flood-after"},
  };
  for (const BadOptions& c : cases) {
    // New for each case, so that an error text left by the case before cannot satisfy the search
    // below.
    MeterOptions options;
    std::string error;
    EXPECT_FALSE(ParseMeterOptions(c.arguments, options, error)) << c.arguments[0];
    EXPECT_NE(error.find(c.namedInError), std::string::npos) << error;
  }
}

TEST(RecordFormat, EveryByteSurvivesTheRoundTrip) {
  MeterRecordData record;
  // The length is given because the leading NUL would otherwise make an empty string. The four
  // characters \x41 look like an escape of the format and must come back as they are, not as "A".
  record.commands = {"Hallo\r", std::string("\0\x01 \\x41\xff\x7f\r", 10)};
  // Spaces at the ends must not be trimmed, and the LF inside must not end the record's line
  // early.
  record.methodLines = {" spaces at both ends \r", "back\\slash\nand LF\r"};
  record.id = "Photo???";
  record.downloadsEnded = 2;
  record.transcript = "Hallo\r\n" + record.commands[1];

  MeterRecordData read;
  ASSERT_TRUE(ParseRecord(FormatRecord(record), read));
  EXPECT_EQ(read.commands, record.commands);
  EXPECT_EQ(read.methodLines, record.methodLines);
  EXPECT_EQ(read.id, record.id);
  EXPECT_EQ(read.downloadsEnded, record.downloadsEnded);
  EXPECT_EQ(read.transcript, record.transcript);
}

// The pieces are views that own no bytes, so they are copied into a string before the text is
// updated again.
std::string Joined(const RecordText& text) {
  std::string joined;
  for (const std::string_view piece : text.Pieces()) joined += piece;
  return joined;
}

// One RecordText is updated throughout, while FormatRecord writes the record anew each time. After
// every Update the joined pieces must equal that full text, byte for byte.
TEST(RecordFormat, TextKeptPieceByPieceIsTheWholeRecord) {
  MeterRecordData record;
  record.id = "VDK3";
  RecordText text;
  text.Update(record);
  EXPECT_EQ(Joined(text), FormatRecord(record)) << "empty";

  // Grown the way the meter grows it: commands, lines and transcript appended, the ID and the
  // count of ended downloads changed.
  const Strings commands = {"Hallo\r", "M\\1 \xff\r", "%!?PRF_ENDE\r", "%!?SET_MAID VDK11\r"};
  for (const std::string& command : commands) {
    record.commands.push_back(command);
    // The LF goes into the transcript only, as when line ends are typed, so the two lists grow by
    // different bytes.
    record.transcript += command + "\n";
    if (command[0] == 'M') record.methodLines.push_back(command);
    if (command == "%!?PRF_ENDE\r") ++record.downloadsEnded;
    if (command.find("SET_MAID") != std::string::npos) record.id = "VDK11";
    text.Update(record);
    EXPECT_EQ(Joined(text), FormatRecord(record)) << "after " << command;
    MeterRecordData read;
    EXPECT_TRUE(ParseRecord(Joined(text), read));
    EXPECT_EQ(read.transcript, record.transcript);
  }

  MeterRecordData other;
  other.id = "Photo???";
  other.commands = {"CLOC\r"};
  other.transcript = "CLOC\r";
  // This record has one command where the earlier one had four, so any text kept from before would
  // show up in the comparison.
  text.Update(other);
  EXPECT_EQ(Joined(text), FormatRecord(other)) << "a record that is not the earlier one grown";
}

TEST(RecordFormat, RefusesWhatIsNotAWholeRecord) {
  const std::string header = "quendral-meter-record 1\n";
  // Each text breaks one rule: a header with the known version, escapes that are known and
  // complete, a space after the keyword, and an LF at the end of every line. The LF is what tells
  // a finished last line from one cut off while being written.
  const Strings broken = {
      "",
      "quendral-meter-record 2\nid X\n",
      header + "command a\\q\n",
      header + "command \\x4\n",
      header + "command \\xg1\n",
      header + "id VDK3",  // the last line cut off
      header + "nospace\n",
  };
  for (const std::string& text : broken) {
    MeterRecordData read;
    EXPECT_FALSE(ParseRecord(text, read)) << text;
  }
}

}  // namespace
}  // namespace quendral_meter
