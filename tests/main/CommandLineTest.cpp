// Which command lines ask for information; all others are left to the data file search.

#include <gtest/gtest.h>

#include <vector>

#include "main/CommandLine.h"

namespace {

using command_line::Information;

struct Case {
  std::vector<const char*> arguments;  // after the program name
  Information expected;
};

TEST(CommandLine, OnlyALoneHelpOrVersionAsksForInformation) {
  const Case cases[] = {
      {{}, Information::None},
      {{"--help"}, Information::Help},
      {{"--version"}, Information::Version},
      {{"/srv/methods/"}, Information::None},
      {{"--help", "/srv/methods/"}, Information::None},
      {{"--version", "--help"}, Information::None},
      {{"-h"}, Information::None},
      {{"--HELP"}, Information::None},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"quendral"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    EXPECT_EQ(command_line::InformationAsked(static_cast<int>(argv.size()) - 1, argv.data()),
              c.expected)
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
}

}  // namespace
