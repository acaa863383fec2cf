// Which command lines ask for information; all others are left to the data file search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/CommandLine.h"
#include "tests/serial/PtyLine.h"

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
      {{"--list-ports"}, Information::ListPorts},
      {{"--list-ports", "/srv/methods/"}, Information::None},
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
