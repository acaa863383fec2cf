#pragma once
// Why a serial device could not be opened, in words a lab's user can act on; and who this process
// runs as, for the protocol trace.
//
// Plain POSIX, any thread; the texts are made when asked for, from the errno value the caller
// captured at the failure and from the device's owner and mode as they are now.

#include <string>

namespace platform {

// What happened when the device was opened, e.g. "not present (ENOENT)" (also ENODEV, ENXIO and
// EIO, which a UART slot without a UART gives), "held by another program
// (EBUSY): ...", "not a serial device (ENOTTY)". For permission denied it names the group that may
// read and write the device and says that a new group takes effect only at a new login; it never
// suggests the root group, nor a group without read and write access.
std::string PortOpenFailureText(const std::string& device, int errorNumber);

// The user and groups of this process: "user alice (uid 1000), groups alice dialout plugdev".
std::string ProcessIdentityText();

}  // namespace platform
