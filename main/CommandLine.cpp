#include "main/CommandLine.h"

#include <algorithm>
#include <cstring>

#include "devices/Devices.h"
#include "packaging/Version.h"
#include "platform/PortAccess.h"
#include "platform/Trace.h"

namespace command_line {

Information InformationAsked(int argc, const char* const* argv) {
  if (argc != 2 || argv[1] == nullptr) return Information::None;
  if (std::strcmp(argv[1], "--help") == 0) return Information::Help;
  if (std::strcmp(argv[1], "--version") == 0) return Information::Version;
  if (std::strcmp(argv[1], "--list-ports") == 0) return Information::ListPorts;
  return Information::None;
}

std::string UsageText() {
  return std::string(
             "Usage: quendral [FOLDER/ | FILE]\n"
             "Finds a photometer on the serial ports COM1 to COM4 and updates its method data.\n"
             "\n"
             "The method data files (one per model, e.g. VDK3md.012) are taken from the folder of\n"
             "the one argument: FOLDER/ itself, or the folder that holds FILE (a folder named\n"
             "without a closing '/' counts as a file in its parent).\n") +
         DataFolderOrderText +
         "\n"
         "Ports: COM1 to COM4 are the first four serial ports found: USB adapters in the order\n"
         "of their names under /dev/serial/by-id/, then the built-in ports that have a UART.\n"
         "\n"
         "Environment:\n"
         "  QUENDRAL_COM1 .. QUENDRAL_COM4  the device of that port, e.g. /dev/ttyUSB0 or a\n"
         "                                  /dev/serial/by-id/... link; the ports without one\n"
         "                                  take the serial ports found that no variable\n"
         "                                  names; set but empty: the port has no device\n"
         "  QUENDRAL_TRACE                  write a protocol trace to this file, or \"-\" for\n"
         "                                  standard error\n"
         "\n"
         "  --list-ports  what COM1 to COM4 stand for: device, by-id name, maker, model and\n"
         "                serial number of the adapter\n"
         "  --help        this text\n"
         "  --version     the program's version\n"
         "\n"
         "Exit status: 0, also after an error shown in a window; 3 when there is no display to\n"
         "show the window on (no DISPLAY or WAYLAND_DISPLAY, or it cannot be reached).\n";
}

std::string VersionText() {
  return std::string("Quendral ") + quendral_version::Version + " (" +
         quendral_version::ReleaseDate + ")\n";
}

std::string StartLine(int argc, const char* const* argv) {
  std::string line = std::string("Quendral ") + VersionLabel + " started with ";
  if (argc <= 1) line += "no arguments";
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    line += std::string(i == 1 ? "arguments \"" : " \"") + platform::EscapeBytes(argv[i]) + "\"";
  }
  return line + ", " + platform::ProcessIdentityText();
}

std::string PortListText() {
  const std::vector<platform::FoundSerialPort> found =
      platform::OrderSerialPorts(platform::FindSerialPorts());
  return PortListText(platform::AssignSerialPorts(found, platform::PortVariables()), found);
}

std::string PortListText(const platform::SerialPortMap& map,
                         const std::vector<platform::FoundSerialPort>& found) {
  std::string text;
  for (const platform::PortMapping& mapping : map) {
    text += "COM" + std::to_string(mapping.port) + ": " + platform::DescribePortMapping(mapping) +
            "\n";
  }
  for (const platform::FoundSerialPort& port : found) {
    const bool taken = std::any_of(map.begin(), map.end(), [&port](const auto& mapping) {
      return mapping.known && mapping.found.device == port.device;
    });
    if (taken) continue;
    platform::PortMapping unused;
    unused.source = platform::PortMapping::Source::Found;
    unused.device = port.device;
    unused.known = true;
    unused.found = port;
    text += "not used: " + platform::DescribePortMapping(unused) + "\n";
  }
  if (found.empty()) text += "No serial port found on this system.\n";
  return text;
}

}  // namespace command_line
