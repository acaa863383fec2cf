// The serial ports Windows has: the COM names its drivers have listed under
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (each value names a driver's device, its data the COM name).
// A port of the built-in serial driver is a built-in UART; any other driver's (USB serial,
// virtual COM port drivers) counts as a USB adapter.
#include <windows.h>

#include <string>
#include <vector>

#include "ports/SerialPorts.h"

namespace platform {

std::vector<FoundSerialPort> FindSystemSerialPorts() {
  std::vector<FoundSerialPort> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no serial driver has started
  }
  for (DWORD index = 0;; ++index) {
    char name[256] = {};
    DWORD nameLength = sizeof name;
    char data[256] = {};
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LONG result = ::RegEnumValueA(key, index, name, &nameLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(data), &dataLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    FoundSerialPort port;
    port.device = data;
    const std::string driverDevice = name;
    port.usb = driverDevice.rfind("\\Device\\Serial", 0) != 0;
    if (!port.device.empty()) ports.push_back(port);
  }
  ::RegCloseKey(key);
  return ports;
}

}  // namespace platform
