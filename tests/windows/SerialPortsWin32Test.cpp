// Which COM port each of COM1..COM4 is on Windows: the port the system gives that name, or the
// one QUENDRAL_COM<n> (or --port) names. The system's list of ports is replaced per case.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include <optional>
#include <string>
#include <vector>

#include "ports/SerialPorts.h"
#include "tests/support/EnvironmentVariable.h"

namespace {

using platform::FoundSerialPort;
using platform::PortMapping;
using testing_support::EnvironmentVariable;

// The default stands for a built-in port; with usb true the descriptions say "USB adapter"
// instead.
FoundSerialPort Port(const std::string& name, bool usb = false) {
  FoundSerialPort port;
  port.device = name;
  port.usb = usb;
  return port;
}

// What one of the four ports must map to. An empty device goes with both NoneLeft and
// EmptyVariable, so source and described tell those two apart.
struct Expected {
  PortMapping::Source source;
  std::string device;
  std::string described;
};

struct MapCase {
  const char* label;
  std::vector<FoundSerialPort> system;
  // Index n - 1 holds QUENDRAL_COM<n>: nullopt is a variable not set, an empty string one set but
  // empty. A case written with {} leaves all four unset.
  std::optional<std::string> variables[4];
  Expected expected[4];
};

TEST(SerialPortsWindows, EachComPortIsTheSystemsOfThatNameOrTheOneItsVariableNames) {
  using Source = PortMapping::Source;
  const MapCase cases[] = {
      {"the system's four",
       {Port("COM1"), Port("COM2"), Port("COM3"), Port("COM4")},
       {},
       {{Source::Found, "COM1", "COM1 (built-in serial port)"},
        {Source::Found, "COM2", "COM2 (built-in serial port)"},
        {Source::Found, "COM3", "COM3 (built-in serial port)"},
        {Source::Found, "COM4", "COM4 (built-in serial port)"}}},
      {"a port the system lacks is no device, not the next one found",
       {Port("COM1"), Port("COM7", true)},
       {},
       {{Source::Found, "COM1", "COM1 (built-in serial port)"},
        {Source::NoneLeft, "",
         "no device (the system has no COM2; set QUENDRAL_COM2 to name another port)"},
        {Source::NoneLeft, "",
         "no device (the system has no COM3; set QUENDRAL_COM3 to name another port)"},
        {Source::NoneLeft, "",
         "no device (the system has no COM4; set QUENDRAL_COM4 to name another port)"}}},
      {"variables name another port, or none",
       {Port("COM1"), Port("COM2"), Port("COM7", true)},
       {std::nullopt, "COM7", "", "COM12"},
       {{Source::Found, "COM1", "COM1 (built-in serial port)"},
        {Source::Variable, "COM7", "COM7 (from QUENDRAL_COM2; USB adapter)"},
        {Source::EmptyVariable, "", "no device (QUENDRAL_COM3 is set but empty)"},
        {Source::Variable, "COM12", "COM12 (from QUENDRAL_COM4)"}}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The finder holds c by reference, so it may be called only while this case is the current
    // one; each pass puts in its own.
    platform::SetSerialPortFinder([&c] { return c.system; });
    // The vector keeps the four variables alive until the case's checks are done; unique_ptr lets
    // it grow without moving the objects themselves.
    std::vector<std::unique_ptr<EnvironmentVariable>> variables;
    for (int port = 1; port <= 4; ++port) {
      variables.push_back(std::make_unique<EnvironmentVariable>(
          ("QUENDRAL_COM" + std::to_string(port)).c_str(), c.variables[port - 1]));
    }
    // An empty value cannot be set in Windows' environment (it removes the variable), so the
    // case of one set but empty is made with the option's map instead.
    std::array<platform::PortVariable, 4> asSet = platform::PortVariables();
    // Only the third case changes anything here: its "" for COM3 marks asSet[2] as set, while its
    // nullopt for COM1 is left as it was read.
    for (int port = 1; port <= 4; ++port) {
      if (c.variables[port - 1] && c.variables[port - 1]->empty()) asSet[port - 1].set = true;
    }
    const platform::SerialPortMap map =
        platform::AssignSerialPorts(platform::SerialPortsNow(), asSet);
    for (int port = 1; port <= 4; ++port) {
      SCOPED_TRACE("COM" + std::to_string(port));
      const PortMapping& mapping = map[port - 1];
      const Expected& expected = c.expected[port - 1];
      EXPECT_EQ(mapping.port, port);
      EXPECT_EQ(mapping.source, expected.source);
      EXPECT_EQ(mapping.device, expected.device);
      EXPECT_EQ(platform::DescribePortMapping(mapping), expected.described);
    }
  }
  // The last finder still refers to a case that is gone, so it must not outlive the loop. The
  // checks above are EXPECTs, which do not return on failure, so this line is reached even after a
  // mismatch.
  platform::SetSerialPortFinder({});
}

// The option wins over a variable that is set as well: COM9 is mapped, not COM5, though the finder
// lists only COM1. The source is still Variable; only the description tells that --port was used.
TEST(SerialPortsWindows, AnOptionTakesThePlaceOfTheVariable) {
  platform::SetSerialPortFinder([] { return std::vector<FoundSerialPort>{Port("COM1")}; });
  EnvironmentVariable variable("QUENDRAL_COM1", std::string("COM5"));
  platform::SetPortOptions({"COM9", "", "", ""});
  const PortMapping mapping = platform::SerialPortMappingOf(1);
  EXPECT_EQ(mapping.source, PortMapping::Source::Variable);
  EXPECT_EQ(mapping.device, "COM9");
  EXPECT_EQ(platform::DescribePortMapping(mapping),
            "COM9 (from --port COM1, in place of QUENDRAL_COM1=COM5)");
  // Options and finder outlast the test unless cleared, and COM9 would otherwise stay in place of
  // COM1 for later tests in this program.
  platform::SetPortOptions({});
  platform::SetSerialPortFinder({});
}

}  // namespace
