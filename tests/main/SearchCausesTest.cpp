// What "No meter found" says below its text: the causes a user can act on, judged from facts given
// as values, so that permission, holders, consoles and logins need no system that has them.

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "main/SearchCauses.h"

namespace {

using search_causes::CauseLines;
using search_causes::PortFacts;
using Kind = platform::PermissionRemedy::Kind;
using Source = platform::PortMapping::Source;

PortFacts Port(int port, Source source, const std::string& device = {}, int openError = 0) {
  PortFacts facts;
  facts.mapping.port = port;
  facts.mapping.source = source;
  facts.mapping.device = device;
  facts.mapping.resolved = device;
  facts.open = platform::PortResult::FromError(openError);
  return facts;
}

PortFacts NoneLeft(int port) {
  return Port(port, Source::NoneLeft);
}

// A port that opened and stayed silent: no cause.
PortFacts Silent(int port) {
  return Port(port, Source::Found, "/dev/ttyS" + std::to_string(port - 1));
}

PortFacts Refused(int port, const std::string& device, Kind kind, const std::string& group) {
  PortFacts facts = Port(port, Source::Found, device, EACCES);
  facts.permission = {kind, group};
  return facts;
}

PortFacts Held(int port, const std::string& device, std::vector<platform::DeviceHolder> holders) {
  PortFacts facts = Port(port, Source::Variable, device, EBUSY);
  facts.use.holders = std::move(holders);
  return facts;
}

// COM1 found nothing left, having passed over these devices.
PortFacts PassedOver(std::vector<std::pair<std::string, platform::DeviceUse>> devices) {
  PortFacts facts = NoneLeft(1);
  for (auto& [device, use] : devices) {
    platform::FoundSerialPort found;
    found.device = device;
    facts.mapping.passedOver.push_back(found);
    facts.passedOverUse.push_back(use);
  }
  return facts;
}

platform::DeviceUse Console() {
  platform::DeviceUse use;
  use.console = true;
  return use;
}

platform::DeviceUse Login() {
  platform::DeviceUse use;
  use.console = true;  // a getty on the console: the login is what to tell
  use.holders.push_back({812, "agetty", true});
  return use;
}

const std::string Dash = "\u2014";
const std::string JoinDialout = "no permission " + Dash +
                                " add yourself to the group dialout (sudo usermod -aG dialout "
                                "$USER), then log in again";

struct Case {
  const char* name;
  std::array<PortFacts, 4> ports;
  std::vector<std::string> lines;
};

TEST(SearchCauses, EachCauseAUserCanActOnIsOneLine) {
  const Case cases[] = {
      {"nothing on any port",
       {NoneLeft(1), NoneLeft(2), NoneLeft(3), NoneLeft(4)},
       {"no serial port found: is the adapter plugged in?"}},
      {"named devices that are not there count as no port",
       {Port(1, Source::Variable, "/dev/ttyUSB0", ENOENT), Port(2, Source::EmptyVariable),
        NoneLeft(3), Port(4, Source::Variable, "/dev/ttyS9", EIO)},
       {"no serial port found: is the adapter plugged in?"}},
      {"a silent device is no cause", {Silent(1), NoneLeft(2), NoneLeft(3), NoneLeft(4)}, {}},
      {"a port without a report is not taken for no port",
       {PortFacts{}, NoneLeft(2), NoneLeft(3), NoneLeft(4)},
       {}},
      {"no permission: join the group",
       {Refused(1, "/dev/ttyUSB0", Kind::JoinGroup, "dialout"), NoneLeft(2), NoneLeft(3),
        NoneLeft(4)},
       {"COM1 (/dev/ttyUSB0): " + JoinDialout}},
      {"alike on two ports: one line naming both",
       {Refused(1, "/dev/ttyUSB0", Kind::JoinGroup, "dialout"), Silent(2),
        Refused(3, "/dev/ttyUSB1", Kind::JoinGroup, "dialout"), NoneLeft(4)},
       {"COM1 (/dev/ttyUSB0), COM3 (/dev/ttyUSB1): " + JoinDialout}},
      {"no permission: the other remedies",
       {Refused(1, "/dev/ttyUSB0", Kind::LogInAgain, "dialout"),
        Refused(2, "/dev/ttyUSB1", Kind::AskAdministrator, ""),
        Refused(3, "/dev/ttyUSB2", Kind::InGroupAlready, "uucp"), NoneLeft(4)},
       {"COM1 (/dev/ttyUSB0): no permission " + Dash +
            " you were added to the group dialout after this login began: log out and in again",
        "COM2 (/dev/ttyUSB1): no permission " + Dash +
            " no group but root may use it: ask the administrator for a udev rule that gives a "
            "group read and write access",
        "COM3 (/dev/ttyUSB2): no permission, although this login is in the group uucp " + Dash +
            " ask the administrator"}},
      {"held: named when known",
       {Held(1, "/dev/ttyUSB0", {{4242, "minicom", false}}), Held(2, "/dev/ttyUSB1", {}),
        NoneLeft(3), NoneLeft(4)},
       {"COM1 (/dev/ttyUSB0): held by minicom (pid 4242) " + Dash +
            " close it there, then search again",
        "COM2 (/dev/ttyUSB1): held by another program " + Dash +
            " close it there, then search again"}},
      {"a console and a login passed over, named by their devices",
       {PassedOver({{"/dev/ttyS0", Console()}, {"/dev/ttyS1", Login()}}), NoneLeft(2), NoneLeft(3),
        NoneLeft(4)},
       {"/dev/ttyS0: the system console is on it, so it is not searched " + Dash +
            " use another port, or name it in QUENDRAL_COM1 to search it anyway",
        "/dev/ttyS1: a login runs on it (agetty (pid 812, a login on it)) " + Dash +
            " ask the administrator to stop it, or use another port"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CauseLines(c.ports), c.lines);
  }
}

TEST(SearchCauses, AtMostFourLinesInTheOrderMet) {
  const std::array<PortFacts, 4> ports = {Refused(1, "/dev/a", Kind::JoinGroup, "g1"),
                                          Refused(2, "/dev/b", Kind::JoinGroup, "g2"),
                                          Refused(3, "/dev/c", Kind::JoinGroup, "g3"),
                                          PassedOver({{"/dev/d", Console()}, {"/dev/e", Login()}})};
  const std::vector<std::string> lines = CauseLines(ports);
  ASSERT_EQ(lines.size(), search_causes::MaxCauseLines);
  EXPECT_EQ(lines[0].substr(0, 15), "COM1 (/dev/a): ");
  EXPECT_EQ(lines[2].substr(0, 15), "COM3 (/dev/c): ");
  EXPECT_EQ(lines[3].substr(0, 8), "/dev/d: ");
}

}  // namespace
