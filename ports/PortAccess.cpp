/*
 * Inspects a device node and the identity of this process through POSIX calls. CheckPort goes from
 * looking at the node to opening it and then to searching for other holders, and reports the first
 * obstacle in the words of PortResultText. For a permission error those words come from
 * LookAtPermission, which compares the device's group first with the groups this process carries,
 * then with those the account has in the group database.
 */
#include "ports/PortAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "ports/PortUse.h"

namespace platform {

namespace {

std::string GroupName(gid_t id) {
  if (const group* entry = ::getgrgid(id)) return entry->gr_name;
  return std::to_string(id);
}

std::string UserName(uid_t id) {
  if (const passwd* entry = ::getpwuid(id)) return entry->pw_name;
  return std::string();
}

// The groups of this process as it runs now: fixed when its login began.
std::vector<gid_t> ProcessGroups() {
  // A size of 0 asks for the count alone; a failure gives -1, which becomes an empty list.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
  const int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(count, 0)));
  const gid_t primary = ::getegid();
  // getgroups may leave out the effective group, so it is added when missing.
  if (std::find(groups.begin(), groups.end(), primary) == groups.end()) groups.push_back(primary);
  return groups;
}

// True when the group database puts the user into the group: a member since a later login too.
bool AccountInGroup(uid_t user, gid_t id) {
  const passwd* entry = ::getpwuid(user);
  if (!entry) return false;
  const std::string name = entry->pw_name;
  const gid_t primary = entry->pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  // With too little room the call fails and sets count to the number needed: for 40 groups the
  // first try with 32 fails, and the second has room for 40.
  if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), id) != groups.end();
}

}  // namespace

PermissionRemedy LookAtPermission(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return {};
  // Only a group other than root that may both read and write the device is worth joining.
  const bool groupReadsAndWrites = (info.st_mode & S_IRGRP) != 0 && (info.st_mode & S_IWGRP) != 0;
  // Mode 0660 with group dialout goes on; mode 0640, or 0660 with group root, ends here.
  if (!groupReadsAndWrites || info.st_gid == 0)
    return {PermissionRemedy::Kind::AskAdministrator, {}};
  const std::string group = GroupName(info.st_gid);
  const std::vector<gid_t> groups = ProcessGroups();
  if (std::find(groups.begin(), groups.end(), info.st_gid) != groups.end())
    return {PermissionRemedy::Kind::InGroupAlready, group};
  // Reached only when the process lacks the group, so finding it in the account means that it was
  // added after this login began.
  if (AccountInGroup(::geteuid(), info.st_gid)) return {PermissionRemedy::Kind::LogInAgain, group};
  return {PermissionRemedy::Kind::JoinGroup, group};
}

std::string PortCheckText(const std::string& device) {
  std::string text;
  CheckPort(device, text);
  return text;
}

PortResult CheckPort(const std::string& device, std::string& text) {
  // Each refusal goes through an errno, also where no call failed and the code picks one, so
  // result and text agree.
  const auto notUsable = [&device, &text](int error) {
    const PortResult result = PortResult::FromError(error);
    text = "not usable: " + PortResultText(device, result);
    return result;
  };
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0) return notUsable(errno);
  if (!S_ISCHR(info.st_mode)) return notUsable(ENOTTY);
  // AT_EACCESS tests the effective ids, as open does; the default would test the real ones.
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return notUsable(errno);
  // Opened only to see what the driver says: no settings are read or changed.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return notUsable(errno);
  const bool terminal = ::isatty(fd) != 0;
  int exclusive = 0;
  // If the driver does not answer TIOCGEXCL, the device counts as not exclusive. The answer is
  // stored so that the descriptor is closed before any of the returns below.
  const bool exclusiveElsewhere = terminal && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
  ::close(fd);
  if (!terminal) return notUsable(ENOTTY);
  const DeviceUse use = LookAtDeviceUse(device);
  // A successful open does not prove the port free, since a terminal can be open in several
  // programs at once; holders and locks therefore count as busy too.
  if (exclusiveElsewhere || use.Held()) return notUsable(EBUSY);
  text = std::string("ready: present, a terminal, read and write allowed") +
         (use.console ? "; a system console" : "");
  return {};
}

std::string ProcessIdentityText() {
  const uid_t user = ::geteuid();
  const std::string name = UserName(user);
  std::string text = "user " + (name.empty() ? std::string("?") : name) + " (uid " +
                     std::to_string(user) + "), groups";
  for (const gid_t id : ProcessGroups()) {
    text += ' ';
    text += GroupName(id);
  }
  return text;
}

}  // namespace platform
