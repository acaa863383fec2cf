// Which device each COM port stands for: the order of the serial ports found, how the port
// variables and the found ports share COM1..COM4, the mapping in words, the lookup over a device
// tree put in place of the system's (consoles, logins and other programs' ports passed over), and
// the system's own enumeration as this machine has it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ports/SerialPorts.h"
#include "tests/support/FakeSystem.h"

namespace {

using platform::FoundSerialPort;
using platform::PortMapping;
using platform::PortVariable;
using Source = PortMapping::Source;
using testing_support::AsciiPid;
using testing_support::BinaryPid;
using testing_support::EndedProcess;

// An empty byIdName leaves byIdLink empty, which stands for an adapter that udev has not named;
// Usb("ttyUSB3", "") is then just /dev/ttyUSB3 with the usb flag set.
FoundSerialPort Usb(const std::string& node, const std::string& byIdName) {
  FoundSerialPort port;
  port.device = "/dev/" + node;
  if (!byIdName.empty()) port.byIdLink = "/dev/serial/by-id/" + byIdName;
  port.usb = true;
  return port;
}

// Sets the node alone: without the usb flag and a by-id link, the layer is expected to rank the
// port behind the adapters and to call it a built-in serial port.
FoundSerialPort BuiltIn(const std::string& node) {
  FoundSerialPort port;
  port.device = "/dev/" + node;
  return port;
}

// Reduces the ports to their node paths, in the order given, so that an order can be compared as
// plain strings and a failure prints something readable.
std::vector<std::string> Devices(const std::vector<FoundSerialPort>& ports) {
  std::vector<std::string> devices;
  for (const FoundSerialPort& port : ports) devices.push_back(port.device);
  return devices;
}

TEST(OrderSerialPorts, UsbAdaptersByTheirByIdNameThenBuiltInPortsByNumber) {
  struct Case {
    const char* name;
    std::vector<FoundSerialPort> found;
    std::vector<std::string> expected;
  };
  // The names are chosen so that the wrong key gives the wrong order. ttyUSB1 comes first because
  // "usb-FTDI" sorts before "usb-Prolific", although its node number is higher. As text "ttyS10"
  // would come before "ttyS2", so the expected order proves a comparison by number; the unnamed
  // ttyUSB3 and ttyUSB12 show the same among adapters.
  const Case cases[] = {
      {"the kernel's numbering does not decide among adapters",
       {Usb("ttyUSB0", "usb-Prolific_PL2303_B-if00-port0"),
        Usb("ttyUSB1", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0")},
       {"/dev/ttyUSB1", "/dev/ttyUSB0"}},
      {"adapters before built-in ports, ttyACM among them by name",
       {BuiltIn("ttyS0"), Usb("ttyUSB0", "usb-Silicon_Labs_CP2102_0001-if00-port0"),
        Usb("ttyACM0", "usb-Arduino_Uno_8543-if00")},
       {"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyS0"}},
      {"built-in ports by their number, not their text",
       {BuiltIn("ttyS10"), BuiltIn("ttyS2"), BuiltIn("ttyAMA0"), BuiltIn("ttyS1")},
       {"/dev/ttyAMA0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS10"}},
      {"adapters that udev has not named come after the named ones",
       {Usb("ttyUSB3", ""), BuiltIn("ttyS0"), Usb("ttyUSB9", "usb-Z_Last-if00-port0"),
        Usb("ttyUSB12", "")},
       {"/dev/ttyUSB9", "/dev/ttyUSB3", "/dev/ttyUSB12", "/dev/ttyS0"}},
      {"nothing found", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected order is given as nodes even for adapters ranked by their by-id name, so a case
    // shows which physical port ended up where.
    EXPECT_EQ(Devices(platform::OrderSerialPorts(c.found)), c.expected);
  }
}

TEST(OrderSerialPorts, TheOrderDoesNotDependOnTheOrderTheSystemListsThemIn) {
  std::vector<FoundSerialPort> found = {
      BuiltIn("ttyS1"), Usb("ttyUSB1", "usb-B-if00-port0"), BuiltIn("ttyS0"),
      Usb("ttyUSB0", "usb-A-if00-port0"), Usb("ttyACM0", "usb-A-if01"), Usb("ttyUSB5", "")};
  // next_permutation reaches all orders only when it starts from the sorted one, and it needs the
  // same comparison as the sort. The nodes are distinct, so no two orders count as equal.
  std::sort(found.begin(), found.end(),
            [](const FoundSerialPort& a, const FoundSerialPort& b) { return a.device < b.device; });
  // The two functions of adapter A are told apart by the end of their link: "if00-port0" sorts
  // before "if01", so ttyUSB0 precedes ttyACM0. Adapter B follows, then the unnamed ttyUSB5, then
  // the built-in ports.
  const std::vector<std::string> expected = {"/dev/ttyUSB0", "/dev/ttyACM0", "/dev/ttyUSB1",
                                             "/dev/ttyUSB5", "/dev/ttyS0",   "/dev/ttyS1"};
  int orders = 0;
  do {
    // An assertion and not an expectation: the first wrong order ends the test instead of
    // repeating the failure for hundreds of permutations.
    ASSERT_EQ(Devices(platform::OrderSerialPorts(found)), expected);
    ++orders;
  } while (std::next_permutation(
      found.begin(), found.end(),
      [](const FoundSerialPort& a, const FoundSerialPort& b) { return a.device < b.device; }));
  // Six distinct ports have 6 * 5 * 4 * 3 * 2 * 1 = 720 orders; a smaller count would mean that
  // the loop had not started from the sorted order.
  EXPECT_EQ(orders, 720);
}

// A variable that is set. An empty `resolved` stands for a path that leads to nothing, and an
// empty `value` for a variable set to nothing; a variable that is not set at all is written {} in
// the tables.
PortVariable Variable(const std::string& value, const std::string& resolved = "") {
  return PortVariable{true, value, resolved};
}

// What one COM port should get: where its device comes from, and the path it is opened by, empty
// when there is no device.
struct Expected {
  Source source;
  std::string device;
};

// Checks COM1 to COM4 against four expectations; the map counts from 0, so COMn is at index n - 1.
// The size is asserted first because the loop reads expected[0] to expected[3]. A failed assertion
// leaves this helper only, and the calling test goes on.
void ExpectMap(const platform::SerialPortMap& map, const std::vector<Expected>& expected) {
  ASSERT_EQ(expected.size(), 4u);
  for (int port = 1; port <= 4; ++port) {
    SCOPED_TRACE("COM" + std::to_string(port));
    EXPECT_EQ(map[port - 1].port, port);
    EXPECT_EQ(map[port - 1].source, expected[port - 1].source);
    EXPECT_EQ(map[port - 1].device, expected[port - 1].device);
  }
}

// One port more than there are COM ports, already in order: adapter A, adapter B, ttyS0, ttyS1,
// ttyS2. When a variable claims one of them, there is still one for each remaining port, so these
// cases never run into NoneLeft.
const std::vector<FoundSerialPort> FiveFound = platform::OrderSerialPorts(
    {Usb("ttyUSB0", "usb-A-if00-port0"), Usb("ttyUSB1", "usb-B-if00-port0"), BuiltIn("ttyS0"),
     BuiltIn("ttyS1"), BuiltIn("ttyS2")});

TEST(AssignSerialPorts, PortsWithoutAVariableTakeTheFoundPortsInOrder) {
  // Adapters are expected by their by-id link, which stays the same when the kernel numbers the
  // nodes differently; built-in ports have no such link and go by their node. The fifth port,
  // ttyS2, is left over.
  ExpectMap(platform::AssignSerialPorts(FiveFound, {}),
            {{Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
             {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
             {Source::Found, "/dev/ttyS0"},
             {Source::Found, "/dev/ttyS1"}});
  // With a single port found, COM1 takes it and the other three report that none is left, with an
  // empty device.
  ExpectMap(platform::AssignSerialPorts({BuiltIn("ttyS0")}, {}),
            {{Source::Found, "/dev/ttyS0"},
             {Source::NoneLeft, ""},
             {Source::NoneLeft, ""},
             {Source::NoneLeft, ""}});
}

TEST(AssignSerialPorts, AVariableWinsForItsPortAndTheDeviceItNamesIsNotTakenTwice) {
  struct Case {
    const char* name;
    std::array<PortVariable, 4> variables;
    std::vector<Expected> expected;
  };
  // A variable claims a found port through its resolved path, whatever path it was written with:
  // /home/lab/meter resolves to /dev/ttyS0, so COM3 gets ttyS1 instead. The map still keeps the
  // path as the user wrote it. Claims count for lower ports too, as COM3 naming ttyUSB1 shows:
  // COM2 skips adapter B and takes ttyS0. An empty variable claims nothing but still blocks its
  // own port, so adapter A moves on to COM2.
  const Case cases[] = {
      {"COM1 names the first adapter by its by-id link",
       {{Variable("/dev/serial/by-id/usb-A-if00-port0", "/dev/ttyUSB0"), {}, {}, {}}},
       {{Source::Variable, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
        {Source::Found, "/dev/ttyS0"},
        {Source::Found, "/dev/ttyS1"}}},
      {"COM3 names the second adapter by its node",
       {{{}, {}, Variable("/dev/ttyUSB1", "/dev/ttyUSB1"), {}}},
       {{Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Found, "/dev/ttyS0"},
        {Source::Variable, "/dev/ttyUSB1"},
        {Source::Found, "/dev/ttyS1"}}},
      {"COM4 names a built-in port through a link of its own",
       {{{}, {}, {}, Variable("/home/lab/meter", "/dev/ttyS0")}},
       {{Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
        {Source::Found, "/dev/ttyS1"},
        {Source::Variable, "/home/lab/meter"}}},
      {"COM2 names a device not found (a pseudo-terminal); nothing is skipped",
       {{{}, Variable("/dev/pts/7", "/dev/pts/7"), {}, {}}},
       {{Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Variable, "/dev/pts/7"},
        {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
        {Source::Found, "/dev/ttyS0"}}},
      {"an empty COM1 leaves that port without a device",
       {{Variable(""), {}, {}, {}}},
       {{Source::EmptyVariable, ""},
        {Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
        {Source::Found, "/dev/ttyS0"}}},
      {"a path that does not exist names nothing found",
       {{Variable("/dev/ttyUSB7"), {}, {}, {}}},
       {{Source::Variable, "/dev/ttyUSB7"},
        {Source::Found, "/dev/serial/by-id/usb-A-if00-port0"},
        {Source::Found, "/dev/serial/by-id/usb-B-if00-port0"},
        {Source::Found, "/dev/ttyS0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMap(platform::AssignSerialPorts(FiveFound, c.variables), c.expected);
  }
}

TEST(AssignSerialPorts, AVariableNamingAFoundPortKnowsWhatItIs) {
  FoundSerialPort adapter = Usb("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  adapter.maker = "FTDI";
  // COM2 names the adapter by its link while the found port is known by its node; the resolved
  // path /dev/ttyUSB0 is what brings the two together.
  const platform::SerialPortMap map = platform::AssignSerialPorts(
      {adapter}, {{{}, Variable("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                                "/dev/ttyUSB0"),
                   {}, {}}});
  // COM1 comes first but gets nothing: the only adapter belongs to COM2's variable, and variables
  // are settled before found ports are handed out.
  EXPECT_EQ(map[0].source, Source::NoneLeft);
  // Asserted before the maker is read, because the details in `found` mean something only when the
  // port was recognised.
  ASSERT_TRUE(map[1].known);
  EXPECT_EQ(map[1].found.maker, "FTDI");
  EXPECT_EQ(map[1].resolved, "/dev/ttyUSB0");
}

TEST(DescribePortMapping, NamesTheDeviceItsLinksAndWhatTheSystemKnows) {
  FoundSerialPort adapter = Usb("ttyUSB0", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  adapter.maker = "FTDI";
  adapter.model = "FT232R USB UART";
  adapter.serialNumber = "A50285BI";
  FoundSerialPort unnamed = Usb("ttyACM0", "");
  // COM1 claims the unnamed ttyACM0, COM2 is set but empty and COM4 names a path that resolves to
  // nothing. COM3 is the one port without a variable, so the FTDI adapter falls to it.
  const std::array<PortVariable, 4> variables = {
      {Variable("/dev/ttyACM0", "/dev/ttyACM0"), Variable(""), {}, Variable("/srv/meter", "")}};
  const platform::SerialPortMap map =
      platform::AssignSerialPorts(platform::OrderSerialPorts({adapter, unnamed}), variables);
  // Path and resolved path are the same here, so no arrow is expected, and there is no by-id name
  // to add.
  EXPECT_EQ(platform::DescribePortMapping(map[0]), "/dev/ttyACM0 (from QUENDRAL_COM1; USB adapter)");
  EXPECT_EQ(platform::DescribePortMapping(map[1]), "no device (QUENDRAL_COM2 is set but empty)");
  // Opened by its link, the port shows the node behind an arrow; the link's name is not repeated
  // in the parentheses.
  EXPECT_EQ(platform::DescribePortMapping(map[2]),
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> /dev/ttyUSB0 (USB "
            "adapter; maker FTDI; model FT232R USB UART; serial number A50285BI)");
  // Nothing found matches this path, so the text has neither an arrow nor any word on the kind of
  // port.
  EXPECT_EQ(platform::DescribePortMapping(map[3]), "/srv/meter (from QUENDRAL_COM4)");

  // The same adapter named by its node: now the by-id name moves into the parentheses, without its
  // folder, so the user can still tell which adapter it is.
  const platform::SerialPortMap byNode = platform::AssignSerialPorts(
      {adapter, BuiltIn("ttyS0")}, {{Variable("/dev/ttyUSB0", "/dev/ttyUSB0"), {}, {}, {}}});
  EXPECT_EQ(platform::DescribePortMapping(byNode[0]),
            "/dev/ttyUSB0 (from QUENDRAL_COM1; USB adapter; by-id "
            "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0; maker FTDI; model FT232R USB UART; "
            "serial number A50285BI)");
  EXPECT_EQ(platform::DescribePortMapping(byNode[1]), "/dev/ttyS0 (built-in serial port)");
  // The hint names the variable of the port asked about, here COM3 for index 2.
  EXPECT_EQ(platform::DescribePortMapping(byNode[2]),
            "no device (no further serial port found; set QUENDRAL_COM3 to name one)");
}

// A device tree in place of the system's, for the tests that look ports up.
class FakeDeviceTree : public ::testing::Test {
 protected:
  // Variables from the environment the tests are started in would claim ports ahead of the tree,
  // so all four are removed before the finder is put in place.
  void SetUp() override {
    for (int port = 1; port <= 4; ++port) ::unsetenv(("QUENDRAL_COM" + std::to_string(port)).c_str());
    // The finder captures this fixture and returns a copy of the tree as it is at that moment, so
    // a test may change `tree` between two lookups.
    platform::SetSerialPortFinder([this] {
      ++looks;
      return tree;
    });
  }
  // The finder refers to the fixture's members and must be taken out before they are destroyed.
  void TearDown() override { platform::SetSerialPortFinder(nullptr); }

  std::vector<FoundSerialPort> tree = {BuiltIn("ttyS0"), Usb("ttyUSB0", "usb-A-if00-port0")};
  // Counts the finder's calls, so a test can tell a fresh look at the devices from an answer taken
  // out of a map in use.
  int looks = 0;
  // No console, no process, no lock: the devices above are free.
  testing_support::FakeSystem system;
};

// The stream is a temporary: it is flushed and closed at the end of the statement, so the lock is
// complete before any lookup reads it.
void WriteLock(const std::string& path, const std::string& content) {
  std::ofstream(path) << content;
}

TEST_F(FakeDeviceTree, DiscoveryPassesOverConsolesLoginsAndPortsOthersHold) {
  // In order these are adapter A, adapter B, ttyS0, ttyS1. Each port that drops out moves the
  // later ones up and leaves COM4 empty.
  tree = {BuiltIn("ttyS0"), BuiltIn("ttyS1"), Usb("ttyUSB0", "usb-A-if00-port0"),
          Usb("ttyUSB1", "usb-B-if00-port0")};
  // The device numbers by which a process's controlling terminal is matched to a node: Linux gives
  // ttyS ports major 4 with minors from 64, and ttyUSB ports major 188. The numbers passed to
  // Process below have to agree with these.
  system.Tty("ttyS0", 4, 64);
  system.Tty("ttyS1", 4, 65);
  system.Tty("ttyUSB0", 188, 0);
  system.Tty("ttyUSB1", 188, 1);
  // The shell that runs this test, alive as long as the test runs.
  const pid_t live = ::getppid();
  // `arrange` sets up one situation in the fake system just before the lookup; the expected values
  // are the four devices and COM1's description.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> devices;  // COM1..COM4
    std::string com1;                  // COM1 in words, with what it passed over
  };
  // COM1's text names just the ports skipped on the way to COM1. With the console on ttyS0, COM1
  // still gets adapter A, which ranks before it, so nothing is mentioned there although COM3 moves
  // on to ttyS1. With both adapters locked, COM1 gets ttyS0 and its text lists both of them with
  // the lock's owner and file.
  const Case cases[] = {
      {"nothing in the way", [] {},
       {"/dev/serial/by-id/usb-A-if00-port0", "/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS0",
        "/dev/ttyS1"},
       "/dev/serial/by-id/usb-A-if00-port0 -> /dev/ttyUSB0 (USB adapter)"},
      {"the console as /sys lists it (console=ttyS0)",
       [&] { system.ActiveConsole("ttyS0"); },
       {"/dev/serial/by-id/usb-A-if00-port0", "/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS1",
        ""},
       "/dev/serial/by-id/usb-A-if00-port0 -> /dev/ttyUSB0 (USB adapter)"},
      {"a console only /proc/consoles lists",
       [&] { system.ListedConsole("ttyS1"); },
       {"/dev/serial/by-id/usb-A-if00-port0", "/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS0",
        ""},
       "/dev/serial/by-id/usb-A-if00-port0 -> /dev/ttyUSB0 (USB adapter)"},
      {"a getty on a built-in port and a terminal program on the first adapter",
       [&] {
         // The getty is tied to ttyS1 twice, by its controlling terminal 4:65 and by its open
         // files.
         system.Process(812, "agetty", 4, 65, {"/dev/null", "/dev/ttyS1", "/dev/ttyS1"});
         // minicom runs in pseudo-terminal 3 (136:3), so its open file is the one thing that ties
         // it to the adapter.
         system.Process(4242, "minicom", 136, 3, {"/dev/pts/3", "/dev/ttyUSB0"});
       },
       {"/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS0", "", ""},
       "/dev/serial/by-id/usb-B-if00-port0 -> /dev/ttyUSB1 (USB adapter); passed over "
       "/dev/ttyUSB0 (USB adapter; by-id usb-A-if00-port0): held by another program: minicom "
       "(pid 4242)"},
      {"a login shell whose open files this user may not see, and the console on the same port",
       [&] {
         system.ActiveConsole("ttyS0");
         // The empty file list leaves the controlling terminal 4:64 as the shell's one tie to
         // ttyS0. The port is ruled out for two reasons here and must still drop out just once.
         system.Process(900, "bash", 4, 64, {});
       },
       {"/dev/serial/by-id/usb-A-if00-port0", "/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS1",
        ""},
       "/dev/serial/by-id/usb-A-if00-port0 -> /dev/ttyUSB0 (USB adapter)"},
      {"a live UUCP lock on each adapter, in the ASCII and in the binary form",
       [&] {
         // No terminal and no open files, so that nothing but the lock files connects cu with the
         // adapters; the entry supplies the name that the description shows.
         system.Process(live, "cu", 0, 0, {});
         WriteLock(system.LockFolder() + "/LCK..ttyUSB0", AsciiPid(live));
         WriteLock(system.LockFolder() + "/LCK..ttyUSB1", BinaryPid(live));
       },
       {"/dev/ttyS0", "/dev/ttyS1", "", ""},
       "/dev/ttyS0 (built-in serial port); passed over /dev/ttyUSB0 (USB adapter; by-id "
       "usb-A-if00-port0): locked: a UUCP lock of cu (pid " + std::to_string(live) + ") in " +
           system.LockFolder() + "/LCK..ttyUSB0; passed over /dev/ttyUSB1 (USB adapter; by-id "
           "usb-B-if00-port0): locked: a UUCP lock of cu (pid " + std::to_string(live) + ") in " +
           system.LockFolder() + "/LCK..ttyUSB1"},
      {"a lock left by a process that has ended",
       [&] { WriteLock(system.LockFolder() + "/LCK..ttyUSB0", AsciiPid(EndedProcess())); },
       {"/dev/serial/by-id/usb-A-if00-port0", "/dev/serial/by-id/usb-B-if00-port0", "/dev/ttyS0",
        "/dev/ttyS1"},
       "/dev/serial/by-id/usb-A-if00-port0 -> /dev/ttyUSB0 (USB adapter)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const platform::SerialPortMap map = platform::MapSerialPorts();
    for (int port = 1; port <= 4; ++port) {
      EXPECT_EQ(map[port - 1].device, c.devices[port - 1]) << "COM" << port;
    }
    // The two texts are compared as one string, so a case that expects no passed-over port also
    // proves that this part is empty.
    EXPECT_EQ(platform::DescribePortMapping(map[0]) + platform::DescribePassedOver(map[0]), c.com1);
    // The cases share one fake system; without this, the consoles, processes and locks of one case
    // would still rule out ports in the next.
    system.Clear();
  }
}

TEST_F(FakeDeviceTree, APortVariableMayStillNameTheConsole) {
  system.ActiveConsole("ttyS0");
  ::setenv("QUENDRAL_COM2", "/dev/ttyS0", 1);
  // The map is built while the variable is set and keeps its answer after the variable is removed
  // again.
  const platform::SerialPortMap map = platform::MapSerialPorts();
  ::unsetenv("QUENDRAL_COM2");
  EXPECT_EQ(map[0].device, "/dev/serial/by-id/usb-A-if00-port0");
  EXPECT_TRUE(map[0].passedOver.empty()) << "a port a variable names is not passed over";
  EXPECT_EQ(map[1].source, Source::Variable);
  EXPECT_EQ(map[1].device, "/dev/ttyS0");
  // The adapter went to COM1 and ttyS0 to COM2's variable, so the tree of two has nothing left for
  // COM3.
  EXPECT_EQ(map[2].source, Source::NoneLeft);
}

TEST_F(FakeDeviceTree, EachPortsDeviceFollowsTheVariablesAndTheFoundPorts) {
  // No map is in use here, so each call works out the mapping afresh and sees the variables as
  // they are at that moment.
  EXPECT_EQ(platform::SerialPortMappingOf(1).device, "/dev/serial/by-id/usb-A-if00-port0");
  EXPECT_EQ(platform::SerialPortMappingOf(2).device, "/dev/ttyS0");
  EXPECT_EQ(platform::SerialPortMappingOf(3).device, "");
  ::setenv("QUENDRAL_COM4", "/dev/pts/77", 1);
  // A pseudo-terminal is not in the tree; a variable may name a device that discovery does not
  // offer.
  EXPECT_EQ(platform::SerialPortMappingOf(4).device, "/dev/pts/77");
  ::setenv("QUENDRAL_COM1", "/dev/ttyS0", 1);
  // With ttyS0 claimed by COM1, COM2 changes from ttyS0 to the adapter that COM1 had before.
  EXPECT_EQ(platform::SerialPortMappingOf(1).device, "/dev/ttyS0");
  EXPECT_EQ(platform::SerialPortMappingOf(2).device, "/dev/serial/by-id/usb-A-if00-port0");
  ::unsetenv("QUENDRAL_COM1");
  ::unsetenv("QUENDRAL_COM4");
  // 0 is outside COM1 to COM4 and answers with an empty device instead of reading outside the map.
  EXPECT_EQ(platform::SerialPortMappingOf(0).device, "");
}

TEST_F(FakeDeviceTree, AMapInUseAnswersEveryLookupUntilItGoes) {
  const platform::SerialPortMap map = platform::MapSerialPorts();
  ASSERT_EQ(looks, 1);
  {
    // From here to the end of the block, lookups are answered from this map; its destructor ends
    // that.
    const platform::SerialPortMapInUse inUse(map);
    // An adapter plugged in meanwhile changes nothing for the search under way.
    tree.push_back(Usb("ttyUSB1", "usb-0-first-if00-port0"));
    for (int port = 1; port <= 4; ++port) {
      EXPECT_EQ(platform::SerialPortMappingOf(port).device, map[port - 1].device) << port;
    }
    // Still the one look that built the map: the four lookups above did not go to the finder.
    EXPECT_EQ(looks, 1);
  }
  // '0' sorts before 'A', so the new adapter takes COM1 as soon as the map is gone; an answer kept
  // from the old map would show up here.
  EXPECT_EQ(platform::SerialPortMappingOf(1).device, "/dev/serial/by-id/usb-0-first-if00-port0");
  EXPECT_EQ(looks, 2);
}

// The system's own ports, whatever this machine has: each one a character device, none of them a
// console, a virtual terminal or a pseudo-terminal.
TEST(FindSystemSerialPorts, FindsOnlyDevicesThatAreSerialPorts) {
  // A machine without serial ports gives an empty list, and the test then passes without checking
  // anything.
  for (const FoundSerialPort& port : platform::FindSystemSerialPorts()) {
    SCOPED_TRACE(port.device);
    struct stat info {};
    // Asserted, since after a failed stat the mode below would say nothing about the device.
    ASSERT_EQ(::stat(port.device.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    for (const char* virtualTty : {"/dev/tty", "/dev/console", "/dev/ptmx", "/dev/tty0", "/dev/tty1"}) {
      EXPECT_NE(port.device, virtualTty);
    }
    // rfind with position 0 can match at the start only, so npos means that the path does not
    // begin with /dev/pts/.
    EXPECT_EQ(port.device.rfind("/dev/pts/", 0), std::string::npos);
  }
}

// Each UART slot the kernel keeps (ttyS*) is found exactly when a UART answered there: the kernel
// tells its type, 0 for none.
TEST(FindSystemSerialPorts, TakesAUartSlotOnlyWhenAUartIsThere) {
  const std::vector<FoundSerialPort> found = platform::FindSystemSerialPorts();
  std::error_code error;
  // With the error code, a missing /sys/class/tty gives an empty range instead of an exception,
  // and the loop does not run.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/tty", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("ttyS", 0) != 0) continue;
    std::ifstream typeFile(entry.path() / "type");
    int type = -1;
    // A slot whose type cannot be read tells nothing either way and is left out of the comparison.
    if (!(typeFile >> type)) continue;
    const bool listed = std::any_of(found.begin(), found.end(), [&name](const FoundSerialPort& p) {
      return p.device == "/dev/" + name;
    });
    // Checks both directions at once: a slot of type 0 must be absent from the list, and one of
    // any other type must be in it.
    EXPECT_EQ(listed, type != 0) << name << " has UART type " << type;
  }
}

}  // namespace
