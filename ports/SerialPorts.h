#pragma once
// Which device each of the ports COM1..COM4 stands for.
//
// A port named on the command line (--port COM<n>=DEVICE, -p DEVICE for COM1) is that device,
// whatever QUENDRAL_COM<n> says; a port whose environment variable QUENDRAL_COM<n> is set is
// otherwise the device the variable names (set but empty: no device). Every other port takes, in COM order, the next serial port found on the
// system that no variable names: first the USB adapters in the order of their names under
// /dev/serial/by-id/ (made of maker, model, serial number and interface, so the order stays the
// same across re-plugging, other sockets and reboots), then the built-in ports that really have a
// UART behind them, in the order of their device numbers (ttyS2 before ttyS10). A port left over
// has no device. A USB adapter is opened by its by-id name, which survives re-plugging, where the
// kernel may give it another /dev/ttyUSB number.
//
// The ports found are passed over, and the next one taken, when the device is a system console,
// when a login (a getty, a shell) or another program has it open, or when a UUCP lock names a live
// process (ports/PortUse.h); the mapping keeps them with the reason, for --list-ports, the
// trace and the "No meter found" details. An option or a variable may still name a console on
// purpose; a device that another process holds is refused when it is opened (SerialPort::Open).
//
// The system is looked at once per search: MapSerialPorts takes the whole mapping in one go, and
// while a SerialPortMapInUse holds it, SerialPortMappingOf answers from it, so
// the four windows of one search see one mapping even when an adapter comes or goes meanwhile.
// Without one in use each lookup maps afresh.
//
// Threads: FindSerialPorts, MapSerialPorts and the pure functions from any thread, the finder
// replaced only while no other thread maps; the map in use and the lookups on the UI thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A serial port that the system has.
struct FoundSerialPort {
  std::string device;        // the device node, e.g. "/dev/ttyUSB0"
  std::string byIdLink;      // its link under /dev/serial/by-id/ (the whole path), or empty
  bool usb = false;          // a USB adapter (also ttyACM); otherwise a built-in UART
  std::string maker;         // of a USB adapter, when the system knows them; else empty
  std::string model;
  std::string serialNumber;
  std::string vendorId{};    // of a USB adapter: its USB vendor and product IDs ("0403", "6001")
  std::string productId{};
  std::string passedOver{};  // why the ports without a variable do not take it; empty: usable
};

// What one COM port stands for.
struct PortMapping {
  enum class Source {
    Variable,       // a --port option or QUENDRAL_COM<port> names the device
    EmptyVariable,  // QUENDRAL_COM<port> is set but empty: no device
    Found,          // the next serial port found on the system
    NoneLeft,       // no variable, and no serial port found was left for it
  };
  std::int32_t port = 0;
  Source source = Source::NoneLeft;
  std::string device;    // what is opened: a variable's path, a by-id link or a device node
  std::string resolved;  // the device with every link resolved; empty when it does not exist
  bool known = false;    // found on the system; then `found` tells about it
  FoundSerialPort found;
  // The found ports passed over while this port looked for its device (Source::Found and
  // Source::NoneLeft), in order.
  std::vector<FoundSerialPort> passedOver;
  // Source::Variable: the device was named by a --port option, not by the variable; and the
  // variable's value the option took the place of, when the variable was set too.
  bool fromOption = false;
  bool replacedVariableSet = false;
  std::string replacedVariable{};
};

using SerialPortMap = std::array<PortMapping, 4>;  // COM1 first

// A port variable as the environment has it, or the --port option that takes its place, with
// its path resolved (empty when it does not resolve).
struct PortVariable {
  bool set = false;
  std::string value;
  std::string resolved;
  bool fromOption = false;           // an option named the device
  bool replacedVariableSet = false;  // then: the variable was set too, to this value
  std::string replacedVariable{};
};

// The devices the command line names for COM1..COM4 (--port, -p), COM1 first; empty where none
// is named. Set by the program entry before any other thread exists (tests between steps).
using PortOptions = std::array<std::string, 4>;
void SetPortOptions(const PortOptions& options);

// The found ports in the order the ports without a variable take them (see above). Pure.
std::vector<FoundSerialPort> OrderSerialPorts(std::vector<FoundSerialPort> ports);

// The mapping of COM1..COM4 from the ordered found ports and the four variables (COM1 first).
// A port without a variable passes over a found port whose `passedOver` is set.
// Pure: nothing on the system is looked at; a found port's device node counts as resolved.
SerialPortMap AssignSerialPorts(const std::vector<FoundSerialPort>& ordered,
                                const std::array<PortVariable, 4>& variables);

// The serial ports the system has now, in no particular order: the backend's enumeration, or the
// finder that SetSerialPortFinder put in its place.
std::vector<FoundSerialPort> FindSerialPorts();

// The backend's own enumeration (SerialPortFinder<Backend>.cpp, chosen by the build): every
// serial port with hardware behind it; consoles, virtual terminals, pseudo-terminals and UART
// slots where no UART answered are left out.
std::vector<FoundSerialPort> FindSystemSerialPorts();

// Sets each port's `passedOver` from how its device is used now (LookAtDeviceUse).
void MarkPortsInUse(std::vector<FoundSerialPort>& ports);

// The serial ports the system has now, marked and ordered: FindSerialPorts, MarkPortsInUse,
// OrderSerialPorts.
std::vector<FoundSerialPort> SerialPortsNow();

// Replaces the system's enumeration, e.g. with a fixed device tree in a test; an empty function
// puts the system's back.
using SerialPortFinder = std::function<std::vector<FoundSerialPort>()>;
void SetSerialPortFinder(SerialPortFinder finder);

// QUENDRAL_COM1..QUENDRAL_COM4 as the environment has them now, each replaced by the port's
// option where the command line names one, COM1 first.
std::array<PortVariable, 4> PortVariables();

// One look at the system and the environment: the ports found, the variables, the mapping, each
// device with its links resolved.
SerialPortMap MapSerialPorts();
// The same from ports already found and ordered (SerialPortsNow).
SerialPortMap MapSerialPorts(const std::vector<FoundSerialPort>& ordered);

// While an object of this class lives, the lookups answer from `map`.
class SerialPortMapInUse {
 public:
  explicit SerialPortMapInUse(const SerialPortMap& map);
  ~SerialPortMapInUse();
  SerialPortMapInUse(const SerialPortMapInUse&) = delete;
  SerialPortMapInUse& operator=(const SerialPortMapInUse&) = delete;

 private:
  const SerialPortMap* previous_;
};

// What port 1..4 stands for now; for another number, only its variable counts.
PortMapping SerialPortMappingOf(std::int32_t port);

// The mapping in words, as --list-ports and the trace show it, e.g.
// "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> /dev/ttyUSB0 (USB adapter
// 0403:6001; maker FTDI; model FT232R USB UART; serial number A50285BI)" or "no device
// (QUENDRAL_COM2 is set but empty)"; a device named by an option says so, and which value of the
// variable it took the place of: "/dev/pts/3 (from --port COM1, in place of
// QUENDRAL_COM1=/dev/ttyS0)".
std::string DescribePortMapping(const PortMapping& mapping);

// Each found port passed over on the way to the mapping's device, as the trace and the "No meter
// found" details add it behind what happened on the port: "; passed over /dev/ttyS0 (built-in
// serial port): the system console"; empty when none was.
std::string DescribePassedOver(const PortMapping& mapping);

// A found port in words, as DescribePortMapping names the device: "/dev/ttyS0 (built-in serial
// port)".
std::string DescribeFoundPort(const FoundSerialPort& port);

}  // namespace platform
