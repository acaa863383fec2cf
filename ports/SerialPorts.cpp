/*
 * Decides which device each of the ports COM1 to COM4 stands for, and puts that decision into
 * words. The serial ports found are marked when in use and sorted; a port with a variable or a
 * command-line option takes what that names, and on POSIX systems the others are given what is
 * left, in order. A finder, the command-line options and the map in use are kept for the whole
 * process without a lock. Finder and options are read at each new mapping, so they have to be set
 * before it, while a map in use answers lookups without a new search.
 */
#include "ports/SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <utility>

#include "ports/PortUse.h"

namespace platform {

namespace {

// Tests as false until SetSerialPortFinder fills it, which is how FindSerialPorts knows to ask the
// system.
SerialPortFinder& ReplacedFinder() {
  static SerialPortFinder finder;
  return finder;
}

// UI thread only, like every lookup.
const SerialPortMap* MapInUse = nullptr;

// Indexed by port number less one; an empty string means no option for that port.
PortOptions& CommandLinePorts() {
  static PortOptions options;
  return options;
}

std::string VariableName(std::int32_t port) {
  return "QUENDRAL_COM" + std::to_string(port);
}

// The cast matters: isdigit is undefined for a negative value, which a byte above 127 is where
// char is signed.
bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Text order, except that runs of digits compare by their value: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (!IsDigit(a[i]) || !IsDigit(b[j])) {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
      continue;
    }
    // Each run's end is found first, then its leading zeros are skipped down to the last digit, so
    // that "007" and "7" compare equal and "0" keeps its digit.
    std::size_t endA = i, endB = j;
    while (endA < a.size() && IsDigit(a[endA])) ++endA;
    while (endB < b.size() && IsDigit(b[endB])) ++endB;
    while (i + 1 < endA && a[i] == '0') ++i;
    while (j + 1 < endB && b[j] == '0') ++j;
    // Without leading zeros the longer run is the larger number: for ttyS2 and ttyS10 the lengths
    // 1 and 2 decide. Runs of equal length compare as text, so no number is converted and none can
    // overflow.
    if (endA - i != endB - j) return endA - i < endB - j;
    const int order = a.compare(i, endA - i, b, j, endB - j);
    if (order != 0) return order < 0;
    i = endA;
    j = endB;
  }
  // One name has run out: the one with nothing left comes first, ttyS before ttyS0. Names that
  // differ only in leading zeros are equal here, and the stable sort leaves them as found.
  return a.size() - i < b.size() - j;
}

// 0: USB adapters with a by-id name; 1: USB adapters without one (no udev daemon has named
// them); 2: built-in ports.
int Rank(const FoundSerialPort& port) {
  if (!port.usb) return 2;
  return port.byIdLink.empty() ? 1 : 0;
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The variable names this found port, by its node, its by-id link or any other link to it.
bool Names(const PortVariable& variable, const FoundSerialPort& port) {
  // A variable set but empty names no port. The resolved path catches links of the user's own: a
  // value /dev/meter that leads to /dev/ttyUSB0 matches the port whose device is /dev/ttyUSB0.
  if (!variable.set || variable.value.empty()) return false;
  return variable.value == port.device || variable.resolved == port.device ||
         (!port.byIdLink.empty() && variable.value == port.byIdLink);
}

// An empty result means that the path could not be resolved, for instance because nothing exists
// there.
std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return std::string();
#ifdef _WIN32
  // A COM port's name is no file: it is what it names.
  return path;
#else
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
#endif
}

// A command-line option wins over the environment variable, whose value is kept aside for
// DescribePortMapping. A variable that is set but empty still counts as set: it asks for no
// device.
PortVariable VariableOf(std::int32_t port) {
  PortVariable variable;
  if (const char* value = std::getenv(VariableName(port).c_str())) {
    variable.set = true;
    variable.value = value;
  }
  // The range test comes first because ports above 4 are looked up here too and have no entry
  // among the options.
  if (port >= 1 && port <= 4 && !CommandLinePorts()[port - 1].empty()) {
    variable.replacedVariableSet = variable.set;
    variable.replacedVariable = variable.value;
    variable.set = true;
    variable.fromOption = true;
    variable.value = CommandLinePorts()[port - 1];
  }
  // Resolved only now, so that the path belongs to the value that won.
  if (variable.set) variable.resolved = ResolvedPath(variable.value);
  return variable;
}

// A port whose variable is set stands for what the variable names: that device, or none.
void TakeVariable(const PortVariable& variable, PortMapping& mapping) {
  // `known` and `found` are left alone: AssignSerialPorts fills them when the device named is
  // among the found ports.
  mapping.source =
      variable.value.empty() ? PortMapping::Source::EmptyVariable : PortMapping::Source::Variable;
  mapping.device = variable.value;
  mapping.resolved = variable.resolved;
  mapping.fromOption = variable.fromOption;
  mapping.replacedVariableSet = variable.replacedVariableSet;
  mapping.replacedVariable = variable.replacedVariable;
}

void AppendPart(std::string& parts, const std::string& part) {
  if (part.empty()) return;
  if (!parts.empty()) parts += "; ";
  parts += part;
}

// What the system knows of a found port opened as `device`, e.g. "USB adapter 0403:6001; maker
// FTDI; model FT232R USB UART; serial number A50285BI".
void AppendFoundParts(std::string& parts, const FoundSerialPort& found, const std::string& device) {
  std::string kind = found.usb ? "USB adapter" : "built-in serial port";
  if (found.usb && !found.vendorId.empty() && !found.productId.empty()) {
    kind += " " + found.vendorId + ":" + found.productId;
  }
  AppendPart(parts, kind);
  if (!found.byIdLink.empty() && device != found.byIdLink) {
    AppendPart(parts, "by-id " + NameOf(found.byIdLink));
  }
  // The value is tested here because the label in front of it would keep AppendPart from seeing an
  // empty part.
  if (!found.maker.empty()) AppendPart(parts, "maker " + found.maker);
  if (!found.model.empty()) AppendPart(parts, "model " + found.model);
  if (!found.serialNumber.empty()) AppendPart(parts, "serial number " + found.serialNumber);
}

// Each entry brings its own leading "; ", so the text can be put straight behind another; it is
// empty when no port was passed over.
std::string PassedOverText(const std::vector<FoundSerialPort>& passedOver) {
  std::string text;
  for (const FoundSerialPort& port : passedOver) {
    text += "; passed over " + DescribeFoundPort(port) + ": " + port.passedOver;
  }
  return text;
}

}  // namespace

std::vector<FoundSerialPort> OrderSerialPorts(std::vector<FoundSerialPort> ports) {
  std::stable_sort(ports.begin(), ports.end(),
                   [](const FoundSerialPort& a, const FoundSerialPort& b) {
                     // Among adapters with a by-id name that name decides, so their order does not
                     // hang on the numbers of their nodes. Where the names are equal or missing,
                     // the device decides, by natural order.
                     if (Rank(a) != Rank(b)) return Rank(a) < Rank(b);
                     const std::string nameA = NameOf(a.byIdLink), nameB = NameOf(b.byIdLink);
                     if (nameA != nameB) return nameA < nameB;
                     return NaturalLess(a.device, b.device);
                   });
  return ports;
}

// `ordered` is expected as OrderSerialPorts leaves it. `next` moves through it once for all four
// ports and never back, so no found port is given out twice by the search; two variables may still
// name the same device.
SerialPortMap AssignSerialPorts(const std::vector<FoundSerialPort>& ordered,
                                const std::array<PortVariable, 4>& variables) {
  // Looks at all four variables, not just those of earlier ports: a device named for COM3 must not
  // be given to COM1 first.
  const auto namedByAnyVariable = [&variables](const FoundSerialPort& port) {
    return std::any_of(variables.begin(), variables.end(),
                       [&port](const PortVariable& variable) { return Names(variable, port); });
  };
  SerialPortMap map;
  std::size_t next = 0;
  for (std::int32_t port = 1; port <= 4; ++port) {
    PortMapping& mapping = map[port - 1];
    mapping.port = port;
    const PortVariable& variable = variables[port - 1];
    if (variable.set) {
      TakeVariable(variable, mapping);
      // A named port is taken even when it is marked as passed over. If it is not among the found
      // ports, the mapping keeps the device with `known` unset.
      const auto named = std::find_if(ordered.begin(), ordered.end(),
                                      [&variable](const FoundSerialPort& found) {
                                        return Names(variable, found);
                                      });
      if (named != ordered.end()) {
        mapping.known = true;
        mapping.found = *named;
      }
      continue;
    }
#ifdef _WIN32
    // On Windows COM1..COM4 are the ports the system gives those names, or none.
    const std::string name = "COM" + std::to_string(port);
    // Only the exact name counts here, so neither the order of the list nor a gap in the numbers
    // moves a port to another name.
    const auto system = std::find_if(ordered.begin(), ordered.end(),
                                     [&name](const FoundSerialPort& found) {
                                       return found.device == name;
                                     });
    if (system == ordered.end()) {
      mapping.source = PortMapping::Source::NoneLeft;
      continue;
    }
    mapping.source = PortMapping::Source::Found;
    mapping.device = name;
    mapping.resolved = name;
    mapping.known = true;
    mapping.found = *system;
    static_cast<void>(next);
    static_cast<void>(namedByAnyVariable);
#else
    // With A in use, B named by COM2's variable and C free, COM1 notes A as passed over, skips B
    // without a note and takes C; COM3 then finds nothing left. A port passed over is noted only
    // at the mapping whose search met it.
    for (; next < ordered.size(); ++next) {
      const FoundSerialPort& candidate = ordered[next];
      if (namedByAnyVariable(candidate)) continue;
      if (candidate.passedOver.empty()) break;
      mapping.passedOver.push_back(candidate);
    }
    if (next == ordered.size()) {
      mapping.source = PortMapping::Source::NoneLeft;
      continue;
    }
    const FoundSerialPort& found = ordered[next++];
    mapping.source = PortMapping::Source::Found;
    // The by-id link is preferred for opening, as it follows the adapter when its node changes;
    // the node is kept as the resolved path.
    mapping.device = found.byIdLink.empty() ? found.device : found.byIdLink;
    mapping.resolved = found.device;
    mapping.known = true;
    mapping.found = found;
#endif
  }
  return map;
}

std::vector<FoundSerialPort> FindSerialPorts() {
  if (ReplacedFinder()) return ReplacedFinder()();
  return FindSystemSerialPorts();
}

void SetSerialPortFinder(SerialPortFinder finder) {
  // An empty finder brings back the system's own search.
  ReplacedFinder() = std::move(finder);
}

void SetPortOptions(const PortOptions& options) {
  CommandLinePorts() = options;
}

std::array<PortVariable, 4> PortVariables() {
  std::array<PortVariable, 4> variables;
  for (std::int32_t port = 1; port <= 4; ++port) variables[port - 1] = VariableOf(port);
  return variables;
}

void MarkPortsInUse(std::vector<FoundSerialPort>& ports) {
#ifdef _WIN32
  // Windows tells of a port another program holds when it is opened (share mode 0), and no
  // port is passed over on the way to another: nothing to mark.
  static_cast<void>(ports);
#else
  std::vector<std::string> devices;
  for (const FoundSerialPort& port : ports) devices.push_back(port.device);
  // The loop below pairs by index, so it needs one answer per device, in the order asked.
  const std::vector<DeviceUse> uses = LookAtDevicesUse(devices);
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i].passedOver = PassOverReason(uses[i]);
#endif
}

// The marks travel with the ports and play no part in the sorting: a port in use keeps its place
// and is skipped only by AssignSerialPorts.
std::vector<FoundSerialPort> SerialPortsNow() {
  std::vector<FoundSerialPort> ports = FindSerialPorts();
  MarkPortsInUse(ports);
  return OrderSerialPorts(std::move(ports));
}

SerialPortMap MapSerialPorts() {
  return MapSerialPorts(SerialPortsNow());
}

SerialPortMap MapSerialPorts(const std::vector<FoundSerialPort>& ordered) {
  SerialPortMap map = AssignSerialPorts(ordered, PortVariables());
  for (PortMapping& mapping : map) {
    // Variables were resolved in VariableOf already. A link is followed afresh here; if that
    // fails, the node noted by the search stays.
    if (mapping.source != PortMapping::Source::Found) continue;
    const std::string resolved = ResolvedPath(mapping.device);
    if (!resolved.empty()) mapping.resolved = resolved;
  }
  return map;
}

// Only the address is kept, so the map must outlive this object. Nested objects must end in
// reverse order, since each puts back the map it found.
SerialPortMapInUse::SerialPortMapInUse(const SerialPortMap& map) : previous_(MapInUse) {
  MapInUse = &map;
}

SerialPortMapInUse::~SerialPortMapInUse() {
  MapInUse = previous_;
}

PortMapping SerialPortMappingOf(std::int32_t port) {
  // Without a map in use, each call searches the system and looks at the ports' use again.
  if (port >= 1 && port <= 4) return MapInUse ? (*MapInUse)[port - 1] : MapSerialPorts()[port - 1];
  PortMapping mapping;
  mapping.port = port;
  // Ports above 4 get a device only from their variable, never from the search; below 1 the
  // mapping carries nothing but the number.
  if (port < 1) return mapping;
  const PortVariable variable = VariableOf(port);
  if (variable.set) TakeVariable(variable, mapping);
  return mapping;
}

std::string DescribePortMapping(const PortMapping& mapping) {
  const std::string variable = VariableName(mapping.port);
  switch (mapping.source) {
    case PortMapping::Source::EmptyVariable:
      return "no device (" + variable + " is set but empty)";
    case PortMapping::Source::NoneLeft:
#ifdef _WIN32
      return "no device (the system has no COM" + std::to_string(mapping.port) + "; set " +
             variable + " to name another port)";
#else
      return "no device (no further serial port found; set " + variable + " to name one)";
#endif
    case PortMapping::Source::Variable:
    case PortMapping::Source::Found:
      break;
  }
  std::string text = mapping.device;
  // The arrow appears only when it adds something, as in "/dev/meter -> /dev/ttyUSB0".
  if (!mapping.resolved.empty() && mapping.resolved != mapping.device) {
    text += " -> " + mapping.resolved;
  }
  std::string parts;
  if (mapping.source == PortMapping::Source::Variable && !mapping.fromOption) {
    AppendPart(parts, "from " + variable);
  } else if (mapping.source == PortMapping::Source::Variable) {
    // For example "from --port COM2, in place of QUENDRAL_COM2=/dev/ttyS0", so that an overridden
    // variable does not go unnoticed.
    std::string from = "from --port COM" + std::to_string(mapping.port);
    if (mapping.replacedVariableSet) {
      from += ", in place of " + variable + "=" + mapping.replacedVariable;
    }
    AppendPart(parts, from);
  }
  if (mapping.known) AppendFoundParts(parts, mapping.found, mapping.device);
  if (!parts.empty()) text += " (" + parts + ")";
  return text;
}

std::string DescribePassedOver(const PortMapping& mapping) {
  return PassedOverText(mapping.passedOver);
}

std::string DescribeFoundPort(const FoundSerialPort& port) {
  std::string parts;
  // Passing the node as the opened device makes the by-id name show whenever there is one. The
  // kind is always added, so the brackets are never empty.
  AppendFoundParts(parts, port, port.device);
  return port.device + " (" + parts + ")";
}

}  // namespace platform
