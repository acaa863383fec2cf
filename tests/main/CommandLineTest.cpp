// Which command lines ask for information; all others are left to the data file search.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "packaging/Version.h"
#include "program/CommandLine.h"
#include "tests/serial/PtyLine.h"

namespace {

using command_line::Request;

// One row of the table below: the arguments to parse and what the parser must make of them. The
// last two fields have defaults, so a row names them just when it expects something else; a row
// that sets ports has to write out 20 for historyLast first, as the values are given by position.
struct Case {
  std::vector<const char*> arguments;  // after the program name
  Request request;
  std::vector<std::string> operands;
  std::vector<std::string> toolkit;
  // 20 is what --history gives without a number, and 0 stands for --all.
  std::size_t historyLast = 20;
  // Four device paths by position, COM1 first; an empty string means that the command line names
  // no device for that port.
  platform::PortOptions ports{};
};

// Each row is parsed on its own and compared field by field. The port rows show how a value is
// split: in --port=COM4=/dev/pts/3 the first equals sign ends the option's name and the second
// parts COM4 from its device, which lands in the fourth place. A path with no COMn= before it is
// the device for COM1, so -p /dev/ttyS1 fills the first place even after COM2 has been named, and
// clashes with an explicit COM1=.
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
      {{"/srv/", "--history"}, Request::History, {"/srv/"}, {}},
      // -h and -V answer whatever else is asked.
      {{"--list-ports", "--help"}, Request::Help, {}, {}},
      {{"--history", "3", "-V"}, Request::Version, {}, {}},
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
      // --history takes a number above 0 or --all, and nothing else after it.
      {{"--history", "abc"}, Request::Refused, {}, {}},
      {{"--history", "2x"}, Request::Refused, {}, {}},
      {{"--history", "-1"}, Request::Refused, {}, {}},
      {{"--history", "1234567890"}, Request::Refused, {}, {}},
      {{"--history", "/srv/"}, Request::Refused, {}, {}},
      {{"--list-ports", "--history"}, Request::Refused, {}, {}},
      {{"--history", "--list-ports"}, Request::Refused, {}, {}},
      // The ports on the command line.
      {{"--port", "COM1=/dev/ttyUSB0", "--port", "COM3=/dev/serial/by-id/usb-FTDI_A1-if00-port0"},
       Request::Window, {}, {}, 20,
       {"/dev/ttyUSB0", "", "/dev/serial/by-id/usb-FTDI_A1-if00-port0", ""}},
      {{"-p", "/dev/ttyUSB1", "/srv/"}, Request::Window, {"/srv/"}, {}, 20,
       {"/dev/ttyUSB1", "", "", ""}},
      {{"--port=COM4=/dev/pts/3", "--list-ports"}, Request::ListPorts, {}, {}, 20,
       {"", "", "", "/dev/pts/3"}},
      {{"-p", "COM2=/dev/ttyS0", "-p", "/dev/ttyS1"}, Request::Window, {}, {}, 20,
       {"/dev/ttyS1", "/dev/ttyS0", "", ""}},
      {{"--port"}, Request::Refused, {}, {}},
      {{"-p"}, Request::Refused, {}, {}},
      {{"--port", "COM5=/dev/ttyUSB0"}, Request::Refused, {}, {}},
      {{"--port", "COM0=/dev/ttyUSB0"}, Request::Refused, {}, {}},
      {{"--port", "COM12=/dev/ttyUSB0"}, Request::Refused, {}, {}},
      {{"--port", "COM1"}, Request::Refused, {}, {}},
      {{"--port", "COM1="}, Request::Refused, {}, {}},
      {{"--port", "COM1=ttyUSB0"}, Request::Refused, {}, {}},
      {{"-p", "ttyUSB0"}, Request::Refused, {}, {}},
      {{"-p", "/dev/ttyUSB0", "--port", "COM1=/dev/ttyUSB1"}, Request::Refused, {}, {}},
      {{"--port", "COM1=/dev/ttyUSB0", "--port", "COM2=/dev/ttyUSB0"}, Request::Refused, {}, {}},
      {{"--port", "COM1=/dev/ttyUSB0", "--history"}, Request::Refused, {}, {}},
  };
  for (const Case& c : cases) {
    // Laid out as main receives it: the program's name first and a null pointer last. The null is
    // not counted, hence the size less one below; for --history 5 the vector holds four entries
    // and argc is 3.
    std::vector<const char*> argv{"quendral"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    SCOPED_TRACE("quendral" + shown);
    const command_line::Parsed parsed =
        command_line::ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(parsed.request, c.request);
    // Holds both ways: a refused line must give a reason, and an accepted one must leave the
    // reason empty.
    EXPECT_EQ(parsed.refusal.empty(), c.request != Request::Refused) << parsed.refusal;
    if (c.request == Request::Refused) continue;
    EXPECT_EQ(parsed.operands, c.operands);
    EXPECT_EQ(parsed.toolkitArguments, c.toolkit);
    EXPECT_EQ(parsed.ports, c.ports);
    if (c.request == Request::History) {
      EXPECT_EQ(parsed.historyLast, c.historyLast);
    }
  }
}

// The whole text is compared, and a message about one value quotes the option as it was typed, -p
// or --port. Two of the rows part similar mistakes: -p /dev/a with COM1=/dev/b gives one port two
// devices, as the bare path means COM1, while -p /dev/a with COM3=/dev/a gives two ports one
// device.
TEST(CommandLine, ARefusalSaysWhatIsWrongInOneLine) {
  const struct {
    std::vector<const char*> arguments;
    const char* refusal;
  } cases[] = {
      {{"--verbose"}, "unknown option --verbose"},
      {{"--history", "0"}, "--history needs a number of records above 0 (or --all), not \"0\""},
      {{"--history", "2x"}, "--history needs a number of records above 0 (or --all), not \"2x\""},
      {{"--history", "-1"}, "--history needs a number of records above 0 (or --all), not \"-1\""},
      {{"--list-ports", "--history"}, "--list-ports and --history cannot go together"},
      {{"--port", "COM5=/dev/ttyUSB0"}, "--port COM5=/dev/ttyUSB0: the ports are COM1 to COM4"},
      {{"-p", "ttyUSB0"}, "-p ttyUSB0: the device is a path, e.g. /dev/ttyUSB0"},
      {{"--port", "COM2"}, "--port COM2: give the device too, e.g. COM1=/dev/ttyUSB0"},
      {{"--port"}, "--port needs a value: COMn=DEVICE, e.g. COM1=/dev/ttyUSB0"},
      {{"-p", "/dev/a", "--port", "COM1=/dev/b"}, "COM1 is named twice (/dev/a and /dev/b)"},
      {{"-p", "/dev/a", "--port", "COM3=/dev/a"}, "COM1 and COM3 both name /dev/a"},
      {{"-p", "/dev/a", "--history"}, "--port and -p do not go with --history"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"quendral"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    argv.push_back(nullptr);
    const command_line::Parsed parsed =
        command_line::ParseCommandLine(static_cast<int>(argv.size()) - 1, argv.data());
    EXPECT_EQ(parsed.request, Request::Refused) << c.refusal;
    EXPECT_EQ(parsed.refusal, c.refusal);
  }
}

// The window's label, --version and the trace name one version with one date for the program;
// the package's version and date are said as the package's.
TEST(CommandLine, TheVersionLineSaysTheProgramsDateAsTheWindowDoesAndThePackagesApart) {
  EXPECT_EQ(std::string("Version ") + quendral_version::Version + " (" +
                quendral_version::ProgramDate + ")",
            command_line::VersionLabel);
  EXPECT_EQ(command_line::VersionText(),
            std::string("Quendral ") + quendral_version::Version + " (" +
                quendral_version::ProgramDate + "), package " + quendral_version::PackageVersion +
                " of " + quendral_version::ReleaseDate + "\n");
  // rfind with position 0 can match at the very start or not at all, so 0 means that the package
  // version begins with the program's version and a dash. The dash matters: for a version 1.2 it
  // admits 1.2-1 but not 1.20-1.
  EXPECT_EQ(std::string(quendral_version::PackageVersion).rfind(std::string(quendral_version::Version) + "-", 0), 0u);
}

// Every exit status the manual page names is in the usage too.
TEST(CommandLine, TheUsageNamesEveryExitStatusAndThePortOption) {
  const std::string usage = command_line::UsageText();
  // The parts are searched for as they stand, leading spaces included, so the table's layout is
  // held as well as its words; the first part spans a line break and ties the row for 0 directly
  // under the heading.
  for (const char* part :
       {"Exit status, one table for the window and the terminal commands:\n  0      the window closed",
        "  1      --history cannot read the record, or --list-ports finds no usable port",
        "  2      an unknown option", "  3      nothing to talk to: no display to show the window on",
        "  4      the other end went away: the display while the window ran",
        "  5      what the start needs is missing: too few files may be open",
        "  128+N  download, identify: ended by signal N", "-p, --port COMn=DEVICE"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

// A port with nothing but a device path, which the listing describes as a built-in serial port. A
// non-empty passedOver is the reason why discovery does not hand the port out by itself.
platform::FoundSerialPort BuiltIn(const std::string& device, const std::string& passedOver = "") {
  platform::FoundSerialPort port;
  port.device = device;
  port.passedOver = passedOver;
  return port;
}

// Covers the ways a COM port gets its device or goes without. The variables settle COM1 and COM2;
// the two left over take the found ports in order, the USB adapter before the built-in
// /dev/ttyS91, and /dev/ttyS92 remains when the four are spoken for.
TEST(ListPorts, EachPortWithItsCheckThenThePortsPassedOverAndThoseNotUsed) {
  // A pseudo-terminal gives COM1 a real terminal to open, so one port can pass the check on a
  // machine without serial hardware.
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
  // COM1 is set to a device, COM2 is set but empty, and the other two are unset. Set but empty
  // keeps the port without a device; were it treated as unset, the adapter would move up to COM2.
  const std::array<platform::PortVariable, 4> variables = {
      {{true, line.SlavePath(), line.SlavePath()}, {true, "", ""}, {}, {}}};
  const command_line::PortList list =
      command_line::ListPorts(platform::AssignSerialPorts(found, variables), found);
  EXPECT_TRUE(list.anyUsable);
  EXPECT_EQ(list.text,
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
  const command_line::PortList none = command_line::ListPorts(platform::AssignSerialPorts({}, {}), {});
  EXPECT_FALSE(none.anyUsable);
  EXPECT_EQ(none.text,
            "COM1: no device (no further serial port found; set QUENDRAL_COM1 to name one)\n"
            "COM2: no device (no further serial port found; set QUENDRAL_COM2 to name one)\n"
            "COM3: no device (no further serial port found; set QUENDRAL_COM3 to name one)\n"
            "COM4: no device (no further serial port found; set QUENDRAL_COM4 to name one)\n"
            "No serial port found on this system.\n");
}

// A console that discovery passes over, named on purpose, is its port's device with a warning,
// and is not listed as passed over as well; ports named only by missing devices make none usable.
TEST(ListPorts, ADeviceNamedOnPurposeIsUsedWithAWarningAndNotPassedOver) {
  const std::vector<platform::FoundSerialPort> found = {
      BuiltIn("/dev/ttyS90", "the system console"), BuiltIn("/dev/ttyS91", "the system console")};
  // The command line's choice for COM1, which has displaced a variable: the displaced value
  // travels along so that the listing can say what the option took the place of.
  platform::PortVariable option{true, "/dev/ttyS90", "/dev/ttyS90"};
  option.fromOption = true;
  option.replacedVariableSet = true;
  option.replacedVariable = "/dev/ttyUSB0";
  const std::array<platform::PortVariable, 4> variables = {
      {option, {true, "", ""}, {true, "/dev/ttyS91", "/dev/ttyS91"}, {true, "", ""}}};
  const command_line::PortList list =
      command_line::ListPorts(platform::AssignSerialPorts(found, variables), found);
  EXPECT_EQ(list.text,
            "COM1: /dev/ttyS90 (from --port COM1, in place of QUENDRAL_COM1=/dev/ttyUSB0; "
            "built-in serial port)\n"
            "      warning: the system console; used because --port COM1 names it\n"
            "      not usable: not present (ENOENT)\n"
            "COM2: no device (QUENDRAL_COM2 is set but empty)\n"
            "COM3: /dev/ttyS91 (from QUENDRAL_COM3; built-in serial port)\n"
            "      warning: the system console; used because QUENDRAL_COM3 names it\n"
            "      not usable: not present (ENOENT)\n"
            "COM4: no device (QUENDRAL_COM4 is set but empty)\n");
  // Being named lifts the passing over but not the check: neither device node exists, so neither
  // port counts as usable.
  EXPECT_FALSE(list.anyUsable);
}

// The command line's port takes the place of the variable for its port only, and says so.
TEST(ListPorts, APortOptionWinsOverTheVariableOfItsPort) {
  serial_testing::PtyLine line;
  // Checked before the environment is touched, so a failure here leaves no variables behind for
  // later tests.
  ASSERT_TRUE(line.Ok());
  ::setenv("QUENDRAL_COM1", "/dev/null", 1);
  ::setenv("QUENDRAL_COM2", "/dev/null", 1);
  ::setenv("QUENDRAL_COM3", "", 1);
  ::setenv("QUENDRAL_COM4", "", 1);
  // The options and the variables belong to the whole process, so both are cleared before the
  // first expectation; the tests that follow would otherwise see them.
  platform::SetPortOptions({line.SlavePath(), "", "", ""});
  // Without arguments the function works from the process's own options and variables instead of a
  // list made up by the test.
  const command_line::PortList list = command_line::ListPorts();
  platform::SetPortOptions({});
  for (const char* name : {"QUENDRAL_COM1", "QUENDRAL_COM2", "QUENDRAL_COM3", "QUENDRAL_COM4"})
    ::unsetenv(name);
  EXPECT_TRUE(list.anyUsable);
  // Compared up to the line of COM3, as the text after the four ports can depend on the machine's
  // hardware. /dev/null opens but is no terminal, hence ENOTTY for COM2; COM3 and COM4 are set but
  // empty so that no real port is assigned to them.
  EXPECT_EQ(list.text.rfind("COM1: " + line.SlavePath() +
                                " (from --port COM1, in place of QUENDRAL_COM1=/dev/null)\n"
                                "      ready: present, a terminal, read and write allowed\n"
                                "COM2: /dev/null (from QUENDRAL_COM2)\n"
                                "      not usable: not a serial device (ENOTTY)\n"
                                "COM3: no device (QUENDRAL_COM3 is set but empty)\n",
                            0),
            0u)
      << list.text;
}

}  // namespace
