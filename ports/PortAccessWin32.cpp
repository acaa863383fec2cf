// What the command line says of a port and of the program's user on Windows. A COM port is
// asked through the port itself: a handle that opens is a port that can serve (Windows gives it
// to one program at a time), and it is closed again as it was found.
#include <windows.h>

#include <string>

#include "ports/PortAccess.h"
#include "ports/PortResult.h"
#include "ports/SerialPort.h"

namespace platform {

std::string PortCheckText(const std::string& device) {
  std::string text;
  CheckPort(device, text);
  return text;
}

PortResult CheckPort(const std::string& device, std::string& text) {
  SerialPort port;
  const PortResult result = port.Open(device);
  if (!result) {
    text = "not usable: " + PortResultText(device, result);
    return result;
  }
  port.Close();
  text = "ready: present, a serial port, read and write allowed";
  return result;
}

std::string ProcessIdentityText() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!::GetUserNameA(name, &size)) return "user unknown";
  return std::string("user ") + name;
}

}  // namespace platform
