#include "ports/PortUse.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

SystemRoots& Roots() {
  static SystemRoots roots;
  return roots;
}

// Links resolved; the path as given when it does not resolve.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole of a small file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string();
  std::string text;
  char chunk[512];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(file.gcount()));
    if (text.size() > 65536) break;  // no file looked at here is anywhere near this
  }
  return text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string LinkText(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (length < 0) return std::string();
  return std::string(target, static_cast<std::size_t>(length));
}

// The numeric entries of a folder (process ids under /proc, descriptors under fd/).
std::vector<long> NumericEntries(const std::string& folder) {
  std::vector<long> numbers;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && number >= 0) numbers.push_back(number);
  }
  ::closedir(dir);
  return numbers;
}

// The tty's device number: as sysfs gives it for a tty with a class entry, else from the node.
dev_t DeviceNumber(const std::string& resolved) {
  const std::string text =
      ReadSmallFile(Roots().sys + "/class/tty/" + BaseName(resolved) + "/dev");
  unsigned major = 0, minor = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major, &minor) == 2) return makedev(major, minor);
  struct stat info {};
  if (::stat(resolved.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) return info.st_rdev;
  return 0;
}

// The device's name as the console lists give names: its path below /dev ("ttyS0").
std::string TtyName(const std::string& resolved) {
  const std::string dev = "/dev/";
  return resolved.compare(0, dev.size(), dev) == 0 ? resolved.substr(dev.size())
                                                    : BaseName(resolved);
}

// The consoles the kernel writes to: by name, as both lists give them ("ttyS0").
bool IsConsole(const std::string& name) {
  std::istringstream active(ReadSmallFile(Roots().sys + "/class/tty/console/active"));
  const std::vector<std::string> activeNames{std::istream_iterator<std::string>(active),
                                             std::istream_iterator<std::string>()};
  if (std::find(activeNames.begin(), activeNames.end(), name) != activeNames.end()) return true;
  std::istringstream consoles(ReadSmallFile(Roots().proc + "/consoles"));
  std::string line;
  while (std::getline(consoles, line)) {
    std::istringstream words(line);
    std::string first;
    if (words >> first && first == name) return true;
  }
  return false;
}

// The pseudo-terminal index of /dev/pts/<n>; -1 for any other device.
long PtyIndex(const std::string& resolved) {
  const std::string folder = "/dev/pts/";
  if (resolved.compare(0, folder.size(), folder) != 0) return -1;
  char* end = nullptr;
  const char* digits = resolved.c_str() + folder.size();
  const long index = std::strtol(digits, &end, 10);
  return (end != digits && *end == '\0') ? index : -1;
}

std::string ProcessFolder(pid_t pid) {
  return Roots().proc + "/" + std::to_string(pid);
}

std::string ProgramName(pid_t pid) {
  return Trimmed(ReadSmallFile(ProcessFolder(pid) + "/comm"));
}

// The controlling terminal of the process as /proc/<pid>/stat has it (its 7th field); 0: none.
dev_t ControllingTerminal(pid_t pid) {
  const std::string stat = ReadSmallFile(ProcessFolder(pid) + "/stat");
  // The program name in parentheses may hold spaces and parentheses itself.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  long parent = 0, group = 0, session = 0, tty = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &parent, &group,
                  &session, &tty) != 5 ||
      tty == 0) {
    return 0;
  }
  const unsigned long code = static_cast<unsigned long>(tty);
  return makedev((code >> 8) & 0xfff, (code & 0xff) | ((code >> 12) & 0xfff00));
}

// What a process has open: the files its descriptors lead to, and the pseudo-terminals whose
// master side it holds (by index; only looked up when pseudo-terminals are asked about).
struct OpenFiles {
  std::vector<std::string> targets;
  std::vector<long> ptyMasters;
};

OpenFiles OpenFilesOf(pid_t pid, bool ptyMastersWanted) {
  OpenFiles open;
  const std::string folder = ProcessFolder(pid) + "/fd";
  for (const long fd : NumericEntries(folder)) {
    std::string target = LinkText(folder + "/" + std::to_string(fd));
    if (ptyMastersWanted && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) {
      const std::string info =
          ReadSmallFile(ProcessFolder(pid) + "/fdinfo/" + std::to_string(fd));
      const std::size_t at = info.find("tty-index:");
      if (at != std::string::npos) {
        open.ptyMasters.push_back(
            std::strtol(info.c_str() + at + std::strlen("tty-index:"), nullptr, 10));
      }
    }
    open.targets.push_back(std::move(target));
  }
  return open;
}

// A device looked for among the processes, with the holders found.
struct LookedFor {
  std::string resolved;
  dev_t number = 0;
  long ptyIndex = -1;
  std::vector<DeviceHolder> holders;
};

// One walk through the processes for all the devices: each process's terminal and open files are
// read once, whatever the number of devices.
void FindHolders(std::vector<LookedFor>& devices) {
  bool ptys = false;
  for (const LookedFor& device : devices) ptys |= device.ptyIndex >= 0;
  const pid_t self = ::getpid();
  for (const long id : NumericEntries(Roots().proc)) {
    const pid_t pid = static_cast<pid_t>(id);
    if (pid == self) continue;
    const dev_t terminal = ControllingTerminal(pid);
    const OpenFiles open = OpenFilesOf(pid, ptys);
    std::string program;
    for (LookedFor& device : devices) {
      const bool login = device.number != 0 && terminal == device.number;
      const bool opened = std::find(open.targets.begin(), open.targets.end(), device.resolved) !=
                          open.targets.end();
      // The far end of a pseudo-terminal keeps a descriptor of its slave side as well (so that
      // the line does not hang up between openers); it is the device, not a user of it.
      const bool master =
          device.ptyIndex >= 0 && std::find(open.ptyMasters.begin(), open.ptyMasters.end(),
                                            device.ptyIndex) != open.ptyMasters.end();
      if (master || (!login && !opened)) continue;
      if (program.empty()) program = ProgramName(pid);
      device.holders.push_back(DeviceHolder{pid, program, login});
    }
  }
  for (LookedFor& device : devices) {
    std::sort(device.holders.begin(), device.holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  }
}

// The lock folders, each once (/var/lock is a link to /run/lock on most systems).
std::vector<std::string> LockFolders() {
  std::vector<std::string> folders;
  std::vector<std::string> seen;
  for (const std::string& folder : Roots().lockFolders) {
    const std::string resolved = Resolved(folder);
    if (std::find(seen.begin(), seen.end(), resolved) != seen.end()) continue;
    seen.push_back(resolved);
    folders.push_back(folder);
  }
  return folders;
}

// What a lock path holds. The lock folders are writable by every local user, so a path there
// may be anything: it is opened without waiting (a FIFO would hold the open until someone
// writes to it) and without following a link, and only a regular file is read.
struct LockLook {
  bool present = false;  // something is there
  bool lockFile = false;  // a regular file: the lock of the process it names (if any)
  pid_t pid = 0;
};

LockLook LookAtLock(const std::string& path) {
  LockLook look;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ELOOP: a symbolic link; anything else there that cannot be opened counts as held too.
    look.present = errno != ENOENT && errno != ENOTDIR;
    return look;
  }
  look.present = true;
  struct stat info {};
  look.lockFile = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (look.lockFile) {
    std::string text;
    char chunk[512];
    for (;;) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      text.append(chunk, static_cast<std::size_t>(got));
      if (text.size() > 4096) break;  // no lock file is anywhere near this
    }
    look.pid = LockTextPid(text);
  }
  ::close(fd);
  return look;
}

// The process id a lock file names; 0 when there is none or the file cannot be read.
pid_t LockPid(const std::string& path) {
  return LookAtLock(path).pid;
}

// What stands at a lock path that is no lock file, in words: "a FIFO", "a symbolic link".
std::string WhatIsThere(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "unreadable";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  return "unreadable";
}

bool Alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

std::string PidText(pid_t pid) {
  return "pid " + std::to_string(pid);
}

std::string HolderText(const DeviceHolder& holder) {
  const std::string program = holder.program.empty() ? std::string("a program") : holder.program;
  return program + " (" + PidText(holder.pid) + (holder.login ? ", a login on it)" : ")");
}

std::string LockText(const DeviceUse& use) {
  if (use.lockUnknown) {
    return "a UUCP lock of an unknown holder in " + use.lockFile + " (not a lock file: " +
           use.lockUnknownWhat + ")";
  }
  const std::string program = use.lockProgram.empty() ? std::string("a program") : use.lockProgram;
  return "a UUCP lock of " + program + " (" + PidText(use.lockPid) + ") in " + use.lockFile;
}

// At most this many holders are named; a login session can hold a terminal many times over.
constexpr std::size_t kHoldersNamed = 3;

std::string ListOf(const std::vector<DeviceHolder>& holders) {
  std::string text;
  for (std::size_t i = 0; i < holders.size() && i < kHoldersNamed; ++i) {
    if (i > 0) text += ", ";
    text += HolderText(holders[i]);
  }
  if (holders.size() > kHoldersNamed) {
    text += " and " + std::to_string(holders.size() - kHoldersNamed) + " more";
  }
  return text;
}

void AppendPart(std::string& text, const std::string& part) {
  if (part.empty()) return;
  if (!text.empty()) text += "; ";
  text += part;
}

bool WriteLockFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::write(fd, text, static_cast<std::size_t>(length)) == length;
  return (::close(fd) == 0) && written;
}

}  // namespace

const SystemRoots& SystemRootsInUse() {
  return Roots();
}

void SetSystemRoots(const SystemRoots& roots) {
  Roots() = roots;
}

DeviceUse LookAtDeviceUse(const std::string& device) {
  return LookAtDevicesUse({device}).front();
}

std::vector<DeviceUse> LookAtDevicesUse(const std::vector<std::string>& devices) {
  std::vector<LookedFor> looked(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    looked[i].resolved = Resolved(devices[i]);
    looked[i].number = DeviceNumber(looked[i].resolved);
    looked[i].ptyIndex = PtyIndex(looked[i].resolved);
  }
  FindHolders(looked);
  std::vector<DeviceUse> uses(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    DeviceUse& use = uses[i];
    use.console = IsConsole(TtyName(looked[i].resolved));
    use.holders = std::move(looked[i].holders);
    const std::string name = LockFileName(devices[i]);
    for (const std::string& folder : LockFolders()) {
      const std::string path = folder + "/" + name;
      const LockLook look = LookAtLock(path);
      if (look.present && !look.lockFile) {
        use.lockUnknown = true;
        use.lockUnknownWhat = WhatIsThere(path);
        use.lockFile = path;
        break;
      }
      const pid_t pid = look.pid;
      if (!Alive(pid)) continue;
      use.lockPid = pid;
      use.lockFile = path;
      use.lockProgram = ProgramName(pid);
      break;
    }
  }
  return uses;
}

std::string DescribeHolders(const DeviceUse& use) {
  std::string text = ListOf(use.holders);
  if (use.lockPid != 0 || use.lockUnknown) text += (text.empty() ? "" : ", ") + LockText(use);
  return text;
}

std::string PassOverReason(const DeviceUse& use) {
  std::vector<DeviceHolder> logins, programs;
  for (const DeviceHolder& holder : use.holders) (holder.login ? logins : programs).push_back(holder);
  for (DeviceHolder& login : logins) login.login = false;  // said once, in front
  std::string reason;
  if (use.console) AppendPart(reason, "the system console");
  if (!logins.empty()) AppendPart(reason, "a login runs on it: " + ListOf(logins));
  if (!programs.empty()) AppendPart(reason, "held by another program: " + ListOf(programs));
  if (use.lockPid != 0 || use.lockUnknown) AppendPart(reason, "locked: " + LockText(use));
  return reason;
}

pid_t LockTextPid(const std::string& text) {
  // Only the ASCII form is read as text: a binary id such as 14900 is the bytes '4' ':' 0 0.
  if (!text.empty() && text.find_first_not_of(" 0123456789\n") == std::string::npos) {
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
  }
  if (text.size() == sizeof(std::int32_t)) {
    std::int32_t binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    if (binary > 0) return static_cast<pid_t>(binary);
  }
  return 0;
}

std::string LockFileName(const std::string& device) {
  std::string name = TtyName(Resolved(device));
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

UucpLock::~UucpLock() {
  Release();
}

PortResult UucpLock::Take(const std::string& device) {
  Release();
  const std::string name = LockFileName(device);
  const std::vector<std::string> folders = LockFolders();
  for (const std::string& folder : folders) {
    const LockLook look = LookAtLock(folder + "/" + name);
    if ((look.present && !look.lockFile) || Alive(look.pid)) return PortResult::FromError(EBUSY);
  }
  const auto writable = std::find_if(folders.begin(), folders.end(), [](const std::string& f) {
    return ::access(f.c_str(), W_OK) == 0;
  });
  if (writable == folders.end()) return {};
  const std::string path = *writable + "/" + name;
  // Written whole under a name of its own, then linked into place: another program never reads
  // a lock file half written, and of two takers at once only one link succeeds.
  static std::atomic<unsigned> attempt{0};
  const std::string temporary = *writable + "/LTMP." + std::to_string(::getpid()) + "." +
                                std::to_string(++attempt);
  if (!WriteLockFile(temporary)) {
    ::unlink(temporary.c_str());
    return {};
  }
  for (int round = 0; round < 2; ++round) {
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      path_ = path;
      break;
    }
    if (errno != EEXIST) break;
    const LockLook look = LookAtLock(path);
    if ((look.present && !look.lockFile) || Alive(look.pid)) {
      ::unlink(temporary.c_str());
      return PortResult::FromError(EBUSY);
    }
    // The lock of a process that has ended: taken over.
    ::unlink(path.c_str());
  }
  ::unlink(temporary.c_str());
  return {};
}

void UucpLock::Release() {
  if (path_.empty()) return;
  // Only a lock file that still names this process is ours to remove.
  if (LockPid(path_) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace platform
