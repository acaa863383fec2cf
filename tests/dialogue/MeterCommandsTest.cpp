// The meter-ID commands formed into bounded buffers.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "texts/MeterCommands.h"

namespace {

using Former = bool (*)(const char*, char*, std::size_t);

struct FormCase {
  const char* name;
  Former form;
  const char* id;
  // Size told to the former, not the array's real length; at most CommandBufferSize + 8, or the
  // check for stray writes has no bytes left to look at.
  std::size_t size;
  bool fits;
  const char* text;  // the buffer's text afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FormCase's namespace;
// failures then show the case's name.
void PrintTo(const FormCase& c, std::ostream* out) {
  *out << c.name;
}

class MeterIdCommand : public testing::TestWithParam<FormCase> {};

TEST_P(MeterIdCommand, FormsOrFailsWithinTheBuffer) {
  const FormCase& c = GetParam();
  char buffer[CommandBufferSize + 8];
  // With no NUL in the fill, a refused command compares equal to "" only if the former itself
  // ended the text at byte 0.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(c.form(c.id, buffer, c.size), c.fits);
  EXPECT_STREQ(buffer, c.text);
  for (std::size_t i = c.size; i < sizeof buffer; ++i) {
    ASSERT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
  }
}

// As long as the whole buffer, so the ID alone leaves no room for the NUL. The case keeps only its
// c_str(), so the string must outlive the tests.
const std::string kLongId(CommandBufferSize, 'L');

INSTANTIATE_TEST_SUITE_P(
    MeterCommands, MeterIdCommand,
    testing::Values(
        FormCase{"SetMaid", FormSetMaidCommand, "VDK3", CommandBufferSize, true,
                 "%!?SET_MAID VDK3\r"},
        FormCase{"MaidId", FormMaidIdCommand, "VDK11", CommandBufferSize, true, "MAID VDK11\r"},
        // "%!?SET_MAID VDK3\r" is 17 characters: 18 bytes with the NUL fit exactly, 17 do not.
        FormCase{"SetMaidExactFit", FormSetMaidCommand, "VDK3", 18, true, "%!?SET_MAID VDK3\r"},
        FormCase{"SetMaidOneShort", FormSetMaidCommand, "VDK3", 17, false, ""},
        FormCase{"MaidIdExactFit", FormMaidIdCommand, "VDK3", 11, true, "MAID VDK3\r"},
        FormCase{"MaidIdOneShort", FormMaidIdCommand, "VDK3", 10, false, ""},
        FormCase{"IdLongerThanTheBuffer", FormMaidIdCommand, kLongId.c_str(), CommandBufferSize,
                 false, ""},
        FormCase{"NoId", FormSetMaidCommand, nullptr, CommandBufferSize, false, ""}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// Here even the NUL that marks a failure has no room, so byte 0 must stay '#'.
TEST(MeterCommands, ZeroSizeWritesNothing) {
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_FALSE(FormSetMaidCommand("VDK3", buffer, 0));
  EXPECT_FALSE(FormMaidIdCommand("VDK3", buffer, 0));
  EXPECT_EQ(std::string(buffer, 4), "####");
}

}  // namespace
