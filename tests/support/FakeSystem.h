#pragma once
// A /proc, /sys and lock folder of a test's own, put in place of the system's for what looks at
// who uses a serial device (ports/PortUse.h): consoles, processes with their controlling
// terminal and open files, tty device numbers. The system's come back when the object goes.
//
// One thread; one object at a time.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace testing_support {

class FakeSystem {
 public:
  FakeSystem();   // an empty tree: no console, no process, no lock
  ~FakeSystem();  // the system's roots again
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  // A console as /sys/class/tty/console/active lists it ("ttyS0"), or as /proc/consoles does.
  void ActiveConsole(const std::string& name);
  void ListedConsole(const std::string& name);
  // /sys/class/tty/<name>/dev: the tty's device number.
  void Tty(const std::string& name, unsigned major, unsigned minor);
  // A process with its name, its controlling terminal (major:minor; 0:0 for none) and the paths
  // its descriptors name.
  void Process(pid_t pid, const std::string& program, unsigned ttyMajor, unsigned ttyMinor,
               const std::vector<std::string>& openFiles);
  std::string LockFolder() const;
  // Back to no console, no process and no lock; the ttys stay.
  void Clear();

 private:
  void Write(const std::string& path, const std::string& text) const;
  TempDir dir_;
  std::vector<std::string> listedConsoles_;
  std::vector<std::string> activeConsoles_;
};

// A lock file's content naming pid: ASCII, ten columns and a line end, as programs write it now;
// binary, the four bytes of the id in this machine's order, as old programs wrote it.
std::string AsciiPid(pid_t pid);
std::string BinaryPid(std::int32_t pid);

// A process id that no process has any more: a child that has ended and been waited for.
pid_t EndedProcess();

}  // namespace testing_support
