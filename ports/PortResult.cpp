#include "ports/PortResult.h"

#include <cerrno>

#ifndef _WIN32
#include "ports/PortAccess.h"
#include "ports/PortUse.h"
#endif
#include "system/SystemError.h"

namespace platform {

namespace {

// What a user who may not open the device can do about it, in the words of the open failure.
std::string PermissionAdvice(const std::string& device) {
#ifdef _WIN32
  // Windows tells no other program which groups may open a COM port.
  static_cast<void>(device);
  return std::string();
#else
  const PermissionRemedy remedy = LookAtPermission(device);
  const std::string& group = remedy.group;
  switch (remedy.kind) {
    case PermissionRemedy::Kind::Unknown:
      return std::string();
    case PermissionRemedy::Kind::AskAdministrator:
      return ": no group but root may read and write it; ask the administrator to give a group "
             "read and write access to it (a udev rule)";
    case PermissionRemedy::Kind::InGroupAlready:
      return ", although this login is in group " + group + ", which may read and write it";
    case PermissionRemedy::Kind::LogInAgain:
      return ": group " + group + " may read and write it, and you were added to it after this " +
             "login began; log out and in again (a new group takes effect only at a new login)";
    case PermissionRemedy::Kind::JoinGroup:
      break;
  }
  return ": group " + group + " may read and write it; add yourself to it (sudo usermod -aG " +
         group + " $USER) and log in again (a new group takes effect only at a new login)";
#endif
}

// Who holds the device, where the system shows it, and what to do.
std::string HolderAdvice(const std::string& device) {
#ifdef _WIN32
  // Windows shows no other program who holds a COM port.
  static_cast<void>(device);
  const std::string holders;
#else
  const std::string holders = DescribeHolders(LookAtDeviceUse(device));
#endif
  if (holders.empty()) return "close it there (a terminal program, a modem manager)";
  return holders + "; close it there";
}

// " (EACCES)" for a failure the system gave an errno for; empty without one.
std::string ErrorSuffix(int errorNumber) {
  return errorNumber == 0 ? std::string() : " (" + ErrorName(errorNumber) + ")";
}

}  // namespace

PortResult PortResult::FromError(int errorNumber) {
  switch (errorNumber) {
    case 0:
      return {};
    case ENOENT:
    case ENODEV:
    case ENXIO:
    // A UART slot that no UART answers, or an adapter pulled as it was opened.
    case EIO:
      return Of(PortFailure::NotPresent, errorNumber);
    case EBUSY:
    case EWOULDBLOCK:
      return Of(PortFailure::Held, errorNumber);
    case EACCES:
    case EPERM:
      return Of(PortFailure::NotPermitted, errorNumber);
    case ENOTTY:
      return Of(PortFailure::NotATerminal, errorNumber);
    default:
      return Of(PortFailure::System, errorNumber);
  }
}

std::string PortResultText(const std::string& device, const PortResult& result) {
  const std::string name = ErrorSuffix(result.error);
  switch (result.failure) {
    case PortFailure::None:
      return std::string();
    case PortFailure::NotPresent:
      return "not present" + name;
    case PortFailure::Held:
      return "held by another program" + name + ": " + HolderAdvice(device);
    case PortFailure::NotPermitted:
      return "permission denied" + name + PermissionAdvice(device);
    case PortFailure::NotATerminal:
      return "not a serial device" + name;
    case PortFailure::NotOpen:
      return "no port is open";
    case PortFailure::Gone:
      return "the device has gone away" + name;
    case PortFailure::LineNotSet:
      return "the line did not take the meter's settings" + name;
    case PortFailure::Incomplete:
      return "not every byte went out in time";
    case PortFailure::System:
      break;
  }
  return SystemErrorText(result.error);
}

}  // namespace platform
