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

TEST(PortListText, OneLinePerPortThenTheFoundPortsNoPortTakes) {
  platform::FoundSerialPort adapter{"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_X_A1-if00-port0",
                                    true, "FTDI", "X", "A1"};
  platform::FoundSerialPort builtIn{"/dev/ttyS0", "", false, "", "", ""};
  platform::FoundSerialPort second{"/dev/ttyS1", "", false, "", "", ""};
  const std::vector<platform::FoundSerialPort> found =
      platform::OrderSerialPorts({second, builtIn, adapter});
  const std::array<platform::PortVariable, 4> variables = {
      {{true, "/dev/pts/3", "/dev/pts/3"}, {true, "", ""}, {true, "/dev/ttyS0", "/dev/ttyS0"}, {}}};
  EXPECT_EQ(command_line::PortListText(platform::AssignSerialPorts(found, variables), found),
            "COM1: /dev/pts/3 (from QUENDRAL_COM1)\n"
            "COM2: no device (QUENDRAL_COM2 is set but empty)\n"
            "COM3: /dev/ttyS0 (from QUENDRAL_COM3; built-in serial port)\n"
            "COM4: /dev/serial/by-id/usb-FTDI_X_A1-if00-port0 -> /dev/ttyUSB0 (USB adapter; maker "
            "FTDI; model X; serial number A1)\n"
            "not used: /dev/ttyS1 (built-in serial port)\n");
  EXPECT_EQ(command_line::PortListText(platform::AssignSerialPorts({}, {}), {}),
            "COM1: no device (no further serial port found; set QUENDRAL_COM1 to name one)\n"
            "COM2: no device (no further serial port found; set QUENDRAL_COM2 to name one)\n"
            "COM3: no device (no further serial port found; set QUENDRAL_COM3 to name one)\n"
            "COM4: no device (no further serial port found; set QUENDRAL_COM4 to name one)\n"
            "No serial port found on this system.\n");
}

}  // namespace
