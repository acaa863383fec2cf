// The serial ports of a Linux system as udev knows them: the tty devices with hardware behind
// them, their /dev/serial/by-id/ links, and what a USB adapter says about itself.

#include <libudev.h>

#include <cstring>
#include <memory>
#include <string>

#include "ports/SerialPorts.h"

namespace platform {

namespace {

struct UdevUnref {
  void operator()(udev* context) const { udev_unref(context); }
  void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
  void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

std::string TextOf(const char* text) {
  return text ? std::string(text) : std::string();
}

// A tty without a parent device is a console, a virtual terminal or a pseudo-terminal master. A
// UART slot whose probe found no UART (the kernel keeps ttyS0..ttyS3 whatever the board has) has
// the type PORT_UNKNOWN, 0: opening it gives EIO and no byte ever moves.
bool HasHardware(udev_device* tty) {
  if (udev_device_get_parent(tty) == nullptr) return false;
  const char* type = udev_device_get_sysattr_value(tty, "type");
  return type == nullptr || std::strcmp(type, "0") != 0;
}

// The name that udev's rules give a serial port by what it is, not where it is plugged in.
std::string ByIdLink(udev_device* tty) {
  const std::string folder = "/dev/serial/by-id/";
  for (udev_list_entry* link = udev_device_get_devlinks_list_entry(tty); link != nullptr;
       link = udev_list_entry_get_next(link)) {
    const std::string path = TextOf(udev_list_entry_get_name(link));
    if (path.compare(0, folder.size(), folder) == 0) return path;
  }
  return std::string();
}

// The USB device's attribute, else udev's property of the tty.
std::string AttributeOr(udev_device* usbDevice, const char* attribute, udev_device* tty,
                        const char* property) {
  std::string value = TextOf(udev_device_get_sysattr_value(usbDevice, attribute));
  if (value.empty()) value = TextOf(udev_device_get_property_value(tty, property));
  return value;
}

// The adapter's own words first (as its by-id name has them), else the USB ID database's; and its
// vendor and product IDs, as a udev rule (and lsusb) names the adapter by them.
void DescribeUsbAdapter(udev_device* tty, udev_device* usbDevice, FoundSerialPort& port) {
  port.maker = AttributeOr(usbDevice, "manufacturer", tty, "ID_VENDOR_FROM_DATABASE");
  port.model = AttributeOr(usbDevice, "product", tty, "ID_MODEL_FROM_DATABASE");
  port.serialNumber = AttributeOr(usbDevice, "serial", tty, "ID_SERIAL_SHORT");
  port.vendorId = AttributeOr(usbDevice, "idVendor", tty, "ID_VENDOR_ID");
  port.productId = AttributeOr(usbDevice, "idProduct", tty, "ID_MODEL_ID");
}

}  // namespace

std::vector<FoundSerialPort> FindSystemSerialPorts() {
  std::vector<FoundSerialPort> ports;
  const UdevPtr<udev> context(udev_new());
  if (!context) return ports;
  const UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
  if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(enumeration.get()) < 0) {
    return ports;
  }
  for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumeration.get()); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    const UdevPtr<udev_device> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
    if (!tty || udev_device_get_devnode(tty.get()) == nullptr || !HasHardware(tty.get())) continue;
    FoundSerialPort port;
    port.device = udev_device_get_devnode(tty.get());
    port.byIdLink = ByIdLink(tty.get());
    // Not owned: a parent lives as long as its child.
    if (udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device")) {
      port.usb = true;
      DescribeUsbAdapter(tty.get(), usbDevice, port);
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace platform
