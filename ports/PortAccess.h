#pragma once
// What a user whom a serial device refuses can do about it, whether a device can serve as a
// port now, and who this process runs as, for the protocol trace.
//
// Plain POSIX, any thread; the texts are made when asked for, from the device's owner and mode
// as they are now.

#include <string>

#include "ports/PortResult.h"

namespace platform {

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
// "; a system console" where it is one), or "not usable: " and what PortResultText says.
// The device is opened, and closed again untouched, to ask its driver whether it is a terminal
// and held exclusively; no setting of it is read or changed.
std::string PortCheckText(const std::string& device);
// The same check, with the text in `text`; success when the device can serve ("ready: ..."),
// else what stands in its way.
PortResult CheckPort(const std::string& device, std::string& text);

// The user and groups of this process: "user alice (uid 1000), groups alice dialout plugdev".
std::string ProcessIdentityText();

}  // namespace platform
