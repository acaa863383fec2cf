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
// (EBUSY): minicom (pid 4242); close it there" (naming every holder the system shows this user, a
// login or a UUCP lock among them), "not a serial device (ENOTTY)". For permission denied it names the group that may
// read and write the device and says that a new group takes effect only at a new login; it never
// suggests the root group, nor a group without read and write access.
std::string PortOpenFailureText(const std::string& device, int errorNumber);

// What a user whom the device refuses can do about it, judged from its owner group and mode and
// from this login's groups, as they are now.
struct PermissionRemedy {
  enum class Kind {
    Unknown,           // the device could not be looked at
    AskAdministrator,  // no group but root may read and write it
    JoinGroup,         // `group` may read and write it, and the user is not in it
    LogInAgain,        // the user was added to `group` after this login began
    InGroupAlready,    // this login is in `group`, and still the device refuses it
  };
  Kind kind = Kind::Unknown;
  std::string group;
};
PermissionRemedy LookAtPermission(const std::string& device);

// Whether the device can serve as a port now, as --list-ports shows it, without changing
// anything on it: present, a terminal, not held by another program (a login, a UUCP lock), and
// readable and writable by this user. "ready: present, a terminal, read and write allowed" (with
// "; a system console" where it is one), or "not usable: " and what PortOpenFailureText says.
// The device is opened, and closed again untouched, to ask its driver whether it is a terminal
// and held exclusively; no setting of it is read or changed.
std::string PortCheckText(const std::string& device);
// The same check; true when the device can serve ("ready: ..."), with the text in `text`.
bool CheckPort(const std::string& device, std::string& text);

// The user and groups of this process: "user alice (uid 1000), groups alice dialout plugdev".
std::string ProcessIdentityText();

}  // namespace platform
