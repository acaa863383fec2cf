// Framing of meter replies byte by byte, without a line: what each run of bytes delivers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing/ReplyFramer.h"

namespace {

struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> replies;  // the reply texts delivered, as C strings
  // Before the byte at this index the receive position is reset, as ClearReply does; -1: never.
  int clearBefore = -1;
};

std::string Filler(std::size_t count) {
  return std::string(count, 'x');
}

// The channel's side of the framing: the buffers it guards and what it hands on.
std::vector<std::string> Frame(const FramingCase& c) {
  serial::ReplyFramer framer;
  char receiveBuffer[serial::kReceiveBufferSize] = {};
  std::int32_t receivePos = 0;
  char reply[serial::kReplyBufferSize] = {};
  std::vector<std::string> delivered;
  for (std::size_t i = 0; i < c.bytes.size(); ++i) {
    if (static_cast<int>(i) == c.clearBefore) receivePos = 0;
    if (framer.Take(static_cast<unsigned char>(c.bytes[i]), receiveBuffer, receivePos, reply)) {
      delivered.emplace_back(reply);
      EXPECT_EQ(receivePos, 0);
      EXPECT_EQ(framer.State(), serial::FrameNone);
    }
    EXPECT_GE(receivePos, 0);
    EXPECT_LT(receivePos, serial::kReceiveBufferSize);
  }
  return delivered;
}

void PrintTo(const FramingCase& c, std::ostream* out) {
  *out << c.name;
}

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, DeliversTheExpectedReplies) {
  EXPECT_EQ(Frame(GetParam()), GetParam().replies);
}

const std::string k300 = Filler(297) + ">\r\n";

INSTANTIATE_TEST_SUITE_P(
    ReplyFramer, Framing,
    testing::Values(
        FramingCase{"PlainReply", "ID>\r\n", {"ID>\r\n"}},
        FramingCase{"NoTerminator", "ID\r\n>\r", {}},
        FramingCase{"CrCrBreaksTheTerminator", ">\r\r\n", {}},
        FramingCase{"CompletedByALaterTerminator", ">\r\r\n>\r\n", {">\r\r\n>\r\n"}},
        FramingCase{"DoubleGtStillEnds", ">>\r\n", {">>\r\n"}},
        FramingCase{"GtAfterGtCrRestarts", ">\r>\r\n", {">\r>\r\n"}},
        FramingCase{"LfAloneEndsNothing", ">\n\r\n", {}},
        FramingCase{"TwoRepliesInARow", "A>\r\nB>\r\n", {"A>\r\n", "B>\r\n"}},
        FramingCase{"NulInsideCutsTheText", std::string("A\0B>\r\n", 6), {"A"}},
        FramingCase{"LongestWholeReply", Filler(252) + ">\r\n", {Filler(252) + ">\r\n"}},
        FramingCase{"Exactly256IsEmpty", Filler(253) + ">\r\n", {""}},
        FramingCase{"Exactly512IsEmpty", Filler(509) + ">\r\n", {""}},
        FramingCase{"Of300TheLast44", k300, {k300.substr(256)}},
        FramingCase{"ResetKeepsTerminatorProgress", "xy>\r\n", {"\r\n"}, 3},
        FramingCase{"ResetBeforeAReplyDropsEarlierBytes", "junkOK>\r\n", {"OK>\r\n"}, 4}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

}  // namespace
