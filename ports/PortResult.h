#pragma once
// What a call on a serial port came to: what went wrong, the system's errno beside it, and the one
// place that turns it into the words a lab's user reads (the trace, the boxes, the terminal's
// lines and --list-ports all take theirs from PortResultText).
//
// A plain value, any thread. The errno is captured where the call failed, before any other call
// can change it; the words are made only when someone wants to read them, from the device's
// owner, mode and holders as they are then.

#include <string>

namespace platform {

enum class PortFailure {
  None,          // the call did what it was asked
  NotPresent,    // no device of that name, or none answers behind it (ENOENT, ENODEV, ENXIO, EIO)
  Held,          // another program holds the device (EBUSY): a lock, exclusivity, an open of its own
  NotPermitted,  // this user may not read and write the device (EACCES, EPERM)
  NotATerminal,  // the device is no serial line (ENOTTY)
  NotOpen,       // the call needs an open port, and none is
  Gone,          // the device went away while open (a pulled cable): nothing goes out any more
  LineNotSet,    // the line did not take the meter's settings
  Incomplete,    // the limit ran out before every byte was taken
  System,        // any other failure of the system: the errno says which
};

struct PortResult {
  PortFailure failure = PortFailure::None;
  int error = 0;  // the errno of the failure where the system gave one; 0 otherwise

  bool Ok() const { return failure == PortFailure::None; }
  explicit operator bool() const { return Ok(); }

  // The one map from an errno met on a port to what went wrong; 0 is success.
  static PortResult FromError(int errorNumber);
  static PortResult Of(PortFailure failure, int errorNumber = 0) { return {failure, errorNumber}; }
};

// The user's words for a result on `device`, e.g. "not present (ENOENT)", "held by another program
// (EBUSY): minicom (pid 4242); close it there" (naming every holder the system shows this user, a
// login or a UUCP lock among them), "not a serial device (ENOTTY)", "the device has gone away".
// For permission denied it names the group that may read and write the device and says that a new
// group takes effect only at a new login; it never suggests the root group, nor a group without
// read and write access. An errno the port layer has no words of its own for is told in the
// system's ("Invalid argument (EINVAL)"). Empty for success.
std::string PortResultText(const std::string& device, const PortResult& result);

}  // namespace platform
