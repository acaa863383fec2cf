#include "main/CommandLine.h"

#include <algorithm>
#include <cstring>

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
  return "Usage: quendral [FOLDER/ | FILE]\n"
         "Finds a photometer on the serial ports COM1 to COM4 and updates its method data.\n"
         "\n"
         "The method data files (one per model, e.g. VDK3md.012) are taken from the folder of the\n"
         "one argument: FOLDER/ itself, or the folder that holds FILE (a folder named without a\n"
         "closing '/' counts as a file in its parent). With no argument, or with two or more,\n"
         "they are taken from the program's own folder.\n"
         "\n"
         "Ports: COM1 to COM4 are the first four serial ports found: USB adapters in the order\n"
         "of their names under /dev/serial/by-id/, then the built-in ports that have a UART.\n"
         "A system console, a port a login runs on and one that another program holds are\n"
         "passed over.\n"
         "\n"
         "Environment:\n"
         "  QUENDRAL_COM1 .. QUENDRAL_COM4  the device of that port, e.g. /dev/ttyUSB0 or a\n"
         "                                  /dev/serial/by-id/... link; the ports without one\n"
         "                                  take the serial ports found that no variable\n"
         "                                  names; set but empty: the port has no device\n"
         "  QUENDRAL_TRACE                  write a protocol trace to this file, or \"-\" for\n"
         "                                  standard error\n"
         "\n"
         "  --list-ports  what COM1 to COM4 stand for: device, by-id name, USB vendor and\n"
         "                product ID, maker, model and serial number of the adapter; whether\n"
         "                each is present, a terminal, free and allowed to this user; and the\n"
         "                ports passed over (a console, a login, another program's)\n"
         "  --help        this text\n"
         "  --version     the program's version\n"
         "\n"
         "Exit status: 0, also after an error shown in a window; 3 when there is no display to\n"
         "show the window on (no DISPLAY or WAYLAND_DISPLAY, or it cannot be reached).\n";
}

std::string VersionText() {
  return std::string("Quendral ") + VersionLabel + "\n";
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
  const std::vector<platform::FoundSerialPort> found = platform::SerialPortsNow();
  return PortListText(platform::MapSerialPorts(found), found);
}

std::string PortListText(const platform::SerialPortMap& map,
                         const std::vector<platform::FoundSerialPort>& found) {
  std::string text;
  for (const platform::PortMapping& mapping : map) {
    // The ports passed over get lines of their own below.
    text += "COM" + std::to_string(mapping.port) + ": " + platform::DescribePortMapping(mapping) +
            "\n";
    if (!mapping.device.empty()) text += "      " + platform::PortCheckText(mapping.device) + "\n";
  }
  for (const platform::FoundSerialPort& port : found) {
    if (port.passedOver.empty()) continue;
    text += "passed over: " + platform::DescribeFoundPort(port) + ": " + port.passedOver + "\n";
  }
  for (const platform::FoundSerialPort& port : found) {
    const bool taken = std::any_of(map.begin(), map.end(), [&port](const auto& mapping) {
      return mapping.known && mapping.found.device == port.device;
    });
    if (taken || !port.passedOver.empty()) continue;
    text += "not used: " + platform::DescribeFoundPort(port) + "\n";
  }
  if (found.empty()) text += "No serial port found on this system.\n";
  return text;
}

}  // namespace command_line
