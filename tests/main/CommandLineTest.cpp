// Which command lines ask for information; all others are left to the data file search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/CommandLine.h"
#include "tests/serial/PtyLine.h"

namespace {

using command_line::Request;

struct Case {
  std::vector<const char*> arguments;  // after the program name
  Request request;
  std::vector<std::string> operands;
  std::vector<std::string> toolkit;
  std::size_t historyLast = 20;
};

TEST(CommandLine, EachArgumentIsARequestAnOperandOrTheToolkitsOrRefused) {
  const Case cases[] = {
      {{}, Request::Window, {}, {}},
      {{"/srv/methods/"}, Request::Window, {"/srv/methods/"}, {}},
      {{"a", "b"}, Request::Window, {"a", "b"}, {}},
      {{"-h"}, Request::Help, {}, {}},
      {{"--help"}, Request::Help, {}, {}},
      {{"-V"}, Request::Version, {}, {}},
      {{"--version"}, Request::Version, {}, {}},
      {{"--list-ports"}, Request::ListPorts, {}, {}},
      {{"--history"}, Request::History, {}, {}},
      {{"--history", "5"}, Request::History, {}, {}, 5},
      {{"--history", "--all"}, Request::History, {}, {}, 0},
      // The first request counts; an operand with a request is left unused.
      {{"--version", "--help"}, Request::Version, {}, {}},
      {{"/srv/methods/", "--list-ports"}, Request::ListPorts, {"/srv/methods/"}, {}},
      {{"--history", "/srv/"}, Request::History, {"/srv/"}, {}},
      // A folder whose name begins with '-'.
      {{"--", "-methods/"}, Request::Window, {"-methods/"}, {}},
      {{"--", "--help"}, Request::Window, {"--help"}, {}},
      {{"./-methods/"}, Request::Window, {"./-methods/"}, {}},
      {{"-"}, Request::Window, {"-"}, {}},
      // The toolkit's options keep their values and are no folders.
      {{"-platform", "offscreen", "/srv/"}, Request::Window, {"/srv/"}, {"-platform", "offscreen"}},
      {{"-reverse"}, Request::Window, {}, {"-reverse"}},
      {{"-platform"}, Request::Refused, {}, {}},
      {{"--verbose"}, Request::Refused, {}, {}},
      {{"-x", "/srv/"}, Request::Refused, {}, {}},
      {{"--HELP"}, Request::Refused, {}, {}},
      {{"--history", "0"}, Request::Refused, {}, {}},
      {{"--all"}, Request::Refused, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"quendral"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    SCOPED_TRACE("quendral" + shown);
    const command_line::Parsed parsed =
        command_line::ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(parsed.request, c.request);
    EXPECT_EQ(parsed.refusal.empty(), c.request != Request::Refused) << parsed.refusal;
    if (c.request == Request::Refused) continue;
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(parsed.toolkitArguments, c.toolkit);
    if (c.request == Request::History) {
      EXPECT_EQ(parsed.historyLast, c.historyLast);
    }
  }
}

TEST(CommandLine, ARefusalNamesTheArgumentInOneLine) {
  const char* argv[] = {"quendral", "--verbose", nullptr};
  const command_line::Parsed parsed = command_line::ParseCommandLine(2, argv);
  EXPECT_EQ(parsed.refusal, "unknown option --verbose");
}

platform::FoundSerialPort BuiltIn(const std::string& device, const std::string& passedOver = "") {
  platform::FoundSerialPort port;
  port.device = device;
  port.passedOver = passedOver;
  return port;
}

TEST(PortListText, EachPortWithItsCheckThenThePortsPassedOverAndThoseNotUsed) {
  serial_testing::PtyLine line;
  ASSERT_TRUE(line.Ok());
  platform::FoundSerialPort adapter;
  adapter.device = "/dev/ttyUSB0";
  adapter.byIdLink = "/dev/serial/by-id/usb-FTDI_X_A1-if00-port0";
  adapter.usb = true;
  adapter.maker = "FTDI";
  adapter.model = "X";
  adapter.serialNumber = "A1";
  adapter.vendorId = "0403";
  adapter.productId = "6001";
  // Device nodes that no machine has, so that no real line is opened for its check.
  const std::vector<platform::FoundSerialPort> found = platform::OrderSerialPorts(
      {BuiltIn("/dev/ttyS92"), BuiltIn("/dev/ttyS90", "the system console"), adapter,
       BuiltIn("/dev/ttyS91")});
  const std::array<platform::PortVariable, 4> variables = {
      {{true, line.SlavePath(), line.SlavePath()}, {true, "", ""}, {}, {}}};
  EXPECT_EQ(command_line::PortListText(platform::AssignSerialPorts(found, variables), found),
            "COM1: " + line.SlavePath() + " (from QUENDRAL_COM1)\n"
            "      ready: present, a terminal, read and write allowed\n"
            "COM2: no device (QUENDRAL_COM2 is set but empty)\n"
            "COM3: /dev/serial/by-id/usb-FTDI_X_A1-if00-port0 -> /dev/ttyUSB0 (USB adapter "
            "0403:6001; maker FTDI; model X; serial number A1)\n"
            "      not usable: not present (ENOENT)\n"
            "COM4: /dev/ttyS91 (built-in serial port)\n"
            "      not usable: not present (ENOENT)\n"
            "passed over: /dev/ttyS90 (built-in serial port): the system console\n"
            "not used: /dev/ttyS92 (built-in serial port)\n");
  EXPECT_EQ(command_line::PortListText(platform::AssignSerialPorts({}, {}), {}),
            "COM1: no device (no further serial port found; set QUENDRAL_COM1 to name one)\n"
            "COM2: no device (no further serial port found; set QUENDRAL_COM2 to name one)\n"
            "COM3: no device (no further serial port found; set QUENDRAL_COM3 to name one)\n"
            "COM4: no device (no further serial port found; set QUENDRAL_COM4 to name one)\n"
            "No serial port found on this system.\n");
}

}  // namespace
