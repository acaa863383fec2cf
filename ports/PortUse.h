#pragma once
// Who else is using a serial device, as far as the system shows it: a system console on it, a
// login (a getty or a shell whose controlling terminal it is), another program that has it open,
// a UUCP lock file that names a live process; and the UUCP lock this program takes while it holds
// a port.
//
// What is looked at: /proc/<pid>/stat (the controlling terminal: every process shows it to
// every user), /proc/<pid>/fd (open descriptors: every process to root, the user's own
// otherwise), /proc/consoles and /sys/class/tty/console/active (the consoles), and the lock
// folders /run/lock and /var/lock. This process itself never counts as another user; neither does
// a process that holds the master side of a pseudo-terminal, which is that line's far end (the
// device, not a user of it).
//
// Threads: any; the roots are replaced (SetSystemRoots, tests only) while no other thread looks.

#include <sys/types.h>

#include <string>
#include <vector>

#include "ports/PortResult.h"

namespace platform {

// Where the system is looked at; tests put a tree of their own in place of each.
struct SystemRoots {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::vector<std::string> lockFolders = {"/run/lock", "/var/lock"};
};
const SystemRoots& SystemRootsInUse();
void SetSystemRoots(const SystemRoots& roots);  // SystemRoots{} puts the system's back

// A process that has the device.
struct DeviceHolder {
  pid_t pid = 0;
  std::string program;  // its name as the system shows it (comm), e.g. "minicom"
  bool login = false;   // the device is its controlling terminal (a getty, a shell)
};

struct DeviceUse {
  bool console = false;               // a system console is on it
  std::vector<DeviceHolder> holders;  // other processes with it open or as their terminal
  pid_t lockPid = 0;                  // a live UUCP lock names this process; 0: none
  std::string lockProgram;            // that process's name, when the system shows it
  std::string lockFile;               // the lock file's path
  // The lock path holds something that is no lock file (a FIFO, a link, a device): whoever put
  // it there holds the device as far as this program is concerned.
  bool lockUnknown = false;
  std::string lockUnknownWhat;        // what is there, "a FIFO"

  bool Held() const { return !holders.empty() || lockPid != 0 || lockUnknown; }
};

// How `device` (any path to it; links are resolved) is used now.
DeviceUse LookAtDeviceUse(const std::string& device);
// The same for several devices at once, in their order, with one look at the processes.
std::vector<DeviceUse> LookAtDevicesUse(const std::vector<std::string>& devices);

// Who holds it, e.g. "minicom (pid 4242)", "agetty (pid 812, a login on it)", "a UUCP lock of
// minicom (pid 4242) in /run/lock/LCK..ttyUSB0", "a UUCP lock of an unknown holder in
// /run/lock/LCK..ttyUSB0 (not a lock file: a FIFO)"; the holders first, then the lock. Empty when
// nobody holds it.
std::string DescribeHolders(const DeviceUse& use);

// Why discovery passes the device over, e.g. "the system console", "a login runs on it: agetty
// (pid 812)", "held by another program: minicom (pid 4242)"; empty when nothing stands in the
// way.
std::string PassOverReason(const DeviceUse& use);

// The process id a UUCP lock file's content names: the ASCII form ("%10d\n", spaces and digits
// with a line end) or the 4-byte binary one of old programs, whose bytes may well begin with a
// digit; 0 when it names none.
pid_t LockTextPid(const std::string& text);

// The name of the device's UUCP lock file: "LCK..ttyUSB0" for /dev/ttyUSB0 (or a link to it),
// "LCK..pts_3" for /dev/pts/3.
std::string LockFileName(const std::string& device);

// The UUCP lock of one device, taken while a port holds it. Not shared between threads.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock();  // releases
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of `device` in the first lock folder that lets this process write (its id in
  // the usual ASCII form, ten columns and a line feed). Held (EBUSY) when a lock file in any
  // lock folder names a live process (this one too: another port of this program holds it) or
  // the lock path holds something that is no lock file; a lock of a process that has ended is
  // taken over. Success without a lock where no folder is writable: the lock is a courtesy to
  // programs that look for it.
  PortResult Take(const std::string& device);
  // Removes the lock file if this object made it.
  void Release();
  const std::string& Path() const { return path_; }  // the lock file made; empty when none

 private:
  std::string path_;
};

}  // namespace platform
