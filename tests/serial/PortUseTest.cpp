// A port towards the rest of the system, over real pseudo-terminals: the settings found at open
// come back at close, a line that another process has open is left to it (also when a port
// variable names it), the UUCP lock is taken and removed and other programs' locks are respected,
// and the check that --list-ports shows for each device.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "ports/PortAccess.h"
#include "ports/PortUse.h"
#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "tests/serial/PtyLine.h"
#include "tests/support/AsNobody.h"
#include "tests/support/FakeSystem.h"
#include "tests/support/FileText.h"
#include "tests/support/Shell.h"
#include "tests/support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using serial_testing::PtyLine;
using testing_support::AsciiPid;
using testing_support::BinaryPid;
using testing_support::EndedProcess;
using testing_support::Stty;
using testing_support::SttyAll;

TEST(SerialPortSettings, WhatTheLineHadAtOpenComesBackAtClose) {
  const char* found[] = {
      "115200 ixon min 1",                        // a terminal program leaves a line so
      "9600 -ixon icanon echo -opost min 5 time 3",  // cooked
      "raw 4800 -echo min 0",                     // already near the meter's line
  };
  for (const char* settings : found) {
    SCOPED_TRACE(settings);
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    ASSERT_TRUE(Stty(line.SlavePath(), settings));
    const std::string before = SttyAll(line.SlavePath());
    ASSERT_NE(before.find("speed"), std::string::npos) << before;
    {
      platform::SerialPort port;
      const platform::PortResult opened = port.Open(line.SlavePath());
      ASSERT_TRUE(opened) << opened.error;
      ASSERT_TRUE(port.Configure());
      const std::string meterLine = SttyAll(line.SlavePath());
      EXPECT_NE(meterLine.find("speed 4800 baud"), std::string::npos) << meterLine;
      EXPECT_NE(meterLine.find("-ixon"), std::string::npos) << meterLine;
      EXPECT_TRUE(port.Close());
    }
    EXPECT_EQ(SttyAll(line.SlavePath()), before);
  }
}

// A child process that holds the line open as a terminal program would, under the name
// "minicom"; it keeps the master side too when asked (then it is the line's far end). Ends with
// the object.
class Holder {
 public:
  Holder(const PtyLine& line, bool keepMaster) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, "minicom");
      if (!keepMaster) ::close(line.Master());
      ::close(ready[0]);
      ::close(release_[1]);
      ::close(ready[1]);  // ready
      char byte;
      [[maybe_unused]] const ssize_t got = ::read(release_[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char byte;
    [[maybe_unused]] const ssize_t got = ::read(ready[0], &byte, 1);  // the child's name is set
    ::close(ready[0]);
  }
  ~Holder() {
    if (pid_ <= 0) return;
    ::close(release_[1]);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST(SerialPortHeld, ALineAnotherProcessHasOpenIsLeftToIt) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  Holder holder(line, false);
  ASSERT_GT(holder.Pid(), 0);
  const std::string named = "minicom (pid " + std::to_string(holder.Pid()) + ")";

  // Found on the system: passed over, the holder named.
  platform::SetSerialPortFinder([&line] {
    platform::FoundSerialPort port;
    port.device = line.SlavePath();
    port.usb = true;
    return std::vector<platform::FoundSerialPort>{port};
  });
  for (int port = 1; port <= 4; ++port) ::unsetenv(("QUENDRAL_COM" + std::to_string(port)).c_str());
  platform::SerialPortMap map = platform::MapSerialPorts();
  EXPECT_EQ(map[0].source, platform::PortMapping::Source::NoneLeft);
  ASSERT_EQ(map[0].passedOver.size(), 1u);
  EXPECT_EQ(map[0].passedOver[0].passedOver, "held by another program: " + named);

  // Named by a port variable: refused as busy, the holder named.
  line.MapToPort(1);
  map = platform::MapSerialPorts();
  ::unsetenv("QUENDRAL_COM1");
  platform::SetSerialPortFinder(nullptr);
  ASSERT_EQ(map[0].device, line.SlavePath());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(map[0].device);
  EXPECT_FALSE(opened);
  EXPECT_EQ(opened.error, EBUSY);
  EXPECT_EQ(platform::PortResultText(map[0].device, opened),
            "held by another program (EBUSY): " + named + "; close it there");
}

TEST(SerialPortHeld, TheFarEndOfAPseudoTerminalIsNoOtherUser) {
  // A meter imitation keeps the master and a descriptor of the slave side.
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  Holder farEnd(line, true);
  ASSERT_GT(farEnd.Pid(), 0);
  EXPECT_TRUE(platform::LookAtDeviceUse(line.SlavePath()).holders.empty());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(line.SlavePath());
  EXPECT_TRUE(opened) << opened.error;
}

// A lock folder of the test's own in place of the system's.
class LockFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.Ok());
    platform::SystemRoots roots;
    roots.lockFolders = {folder.Path().string()};
    platform::SetSystemRoots(roots);
    lockFile = folder / platform::LockFileName(line.SlavePath());
  }
  void TearDown() override { platform::SetSystemRoots(platform::SystemRoots{}); }

  std::string LockText() const { return testing_support::FileText(lockFile); }

  testing_support::TempDir folder;
  PtyLine line;
  std::string lockFile;
};

TEST_F(LockFolder, TheLockNamesThisProcessWhileThePortIsOpen) {
  EXPECT_EQ(platform::LockFileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(lockFile, folder / ("LCK..pts_" + line.SlavePath().substr(std::strlen("/dev/pts/"))));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(line.SlavePath());
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(LockText(), AsciiPid(::getpid()));
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(std::filesystem::exists(lockFile));
  }
}

TEST_F(LockFolder, AfterTheDeviceWentAwayCloseStillEndsEverything) {
  ASSERT_TRUE(Stty(line.SlavePath(), "115200 ixon min 1"));
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(line.SlavePath());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(port.Configure());
  ASSERT_TRUE(std::filesystem::exists(lockFile));
  line.CloseMaster();
  port.WaitForInput();
  EXPECT_TRUE(port.Gone());
  // Nothing takes settings any more (the line hung up); the close is not held up by that.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(port.Close());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(lockFile)) << "the lock of a gone device stays behind";
}

TEST_F(LockFolder, ALiveLockIsRespectedAndAStaleOneTakenOver) {
  const pid_t live = ::getppid();
  struct Case {
    const char* name;
    std::string content;
    bool opens;
  };
  const Case cases[] = {
      {"a live process, ASCII", AsciiPid(live), false},
      {"a live process, the old binary form", BinaryPid(live), false},
      {"another port of this program", AsciiPid(::getpid()), false},
      {"a process that has ended", AsciiPid(EndedProcess()), true},
      {"no process id in it", "garbage\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(lockFile, std::ios::binary) << c.content;
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(line.SlavePath());
    EXPECT_EQ(opened.Ok(), c.opens) << opened.error;
    if (c.opens) {
      EXPECT_EQ(LockText(), AsciiPid(::getpid()));
      port.Close();
      EXPECT_FALSE(std::filesystem::exists(lockFile));
    } else {
      EXPECT_EQ(opened.error, EBUSY);
      EXPECT_EQ(LockText(), c.content) << "another program's lock was touched";
      std::filesystem::remove(lockFile);
    }
  }
}

// What a lock file's content names, in either form; a binary id's first byte may be a digit.
TEST(LockTextPid, ReadsTheAsciiAndTheBinaryForm) {
  struct Case {
    const char* name;
    std::string text;
    pid_t pid;
  };
  const Case cases[] = {
      {"ASCII, ten columns and a line end", "     14900\n", 14900},
      {"ASCII without padding", "812\n", 812},
      {"binary", BinaryPid(812), 812},
      {"binary whose first byte is the digit 4", BinaryPid(14900), 14900},
      {"binary whose bytes are two digits", BinaryPid(0x3231), 0x3231},
      {"empty", "", 0},
      {"garbage", "garbage\n", 0},
      {"zero", "         0\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::LockTextPid(c.text), c.pid);
  }
}

TEST_F(LockFolder, TheBusyTextNamesTheLockAndItsProgram) {
  const pid_t live = ::getppid();
  std::ofstream(lockFile) << AsciiPid(live);
  std::string program;
  std::getline(std::ifstream("/proc/" + std::to_string(live) + "/comm"), program);
  EXPECT_EQ(platform::PortResultText(line.SlavePath(), platform::PortResult::FromError(EBUSY)),
            "held by another program (EBUSY): a UUCP lock of " + program + " (pid " +
                std::to_string(live) + ") in " + lockFile + "; close it there");
}

// The lock folders are writable by every user: whatever stands at a lock path that is no lock
// file holds the device for an unknown holder, and nothing waits for it (a FIFO would hold an
// open for reading until someone writes to it; a link could lead anywhere).
TEST_F(LockFolder, WhatIsNoLockFileAtTheLockPathHoldsTheDeviceForAnUnknownHolder) {
  const std::string fifoElsewhere = folder / "elsewhere.fifo";
  ASSERT_EQ(::mkfifo(fifoElsewhere.c_str(), 0644), 0);
  const std::string lockOfNobody = folder / "stale";
  std::ofstream(lockOfNobody) << AsciiPid(EndedProcess());
  struct Case {
    const char* name;
    std::function<bool()> make;
    const char* what;
  };
  const Case cases[] = {
      {"a FIFO", [&] { return ::mkfifo(lockFile.c_str(), 0666) == 0; }, "a FIFO"},
      {"a link to a FIFO", [&] { return ::symlink(fifoElsewhere.c_str(), lockFile.c_str()) == 0; },
       "a symbolic link"},
      {"a link to a stale lock file",
       [&] { return ::symlink(lockOfNobody.c_str(), lockFile.c_str()) == 0; }, "a symbolic link"},
      {"a folder", [&] { return ::mkdir(lockFile.c_str(), 0755) == 0; }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    const std::string held = "a UUCP lock of an unknown holder in " + lockFile +
                             " (not a lock file: " + c.what + ")";
    const platform::DeviceUse use = platform::LookAtDeviceUse(line.SlavePath());
    EXPECT_TRUE(use.Held());
    EXPECT_EQ(platform::PassOverReason(use), "locked: " + held);
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(line.SlavePath());
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error, EBUSY);
    EXPECT_EQ(platform::PortResultText(line.SlavePath(), opened),
              "held by another program (EBUSY): " + held + "; close it there");
    EXPECT_EQ(platform::PortCheckText(line.SlavePath()),
              "not usable: held by another program (EBUSY): " + held + "; close it there");
    EXPECT_TRUE(std::filesystem::is_fifo(fifoElsewhere)) << "what stood there was touched";
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(lockFile)))
        << "what stood there was taken away";
    std::filesystem::remove(lockFile);
  }
}

// Roots put in place of the system's for the life of one object, then the system's again, also
// when an assertion ends the test early.
class SystemRootsInPlace {
 public:
  explicit SystemRootsInPlace(const platform::SystemRoots& roots) {
    platform::SetSystemRoots(roots);
  }
  ~SystemRootsInPlace() { platform::SetSystemRoots(platform::SystemRoots{}); }
  SystemRootsInPlace(const SystemRootsInPlace&) = delete;
  SystemRootsInPlace& operator=(const SystemRootsInPlace&) = delete;
};

TEST(SerialPortLock, WithoutAWritableLockFolderThePortOpensUnlocked) {
  platform::SystemRoots roots;
  roots.lockFolders = {"/nonexistent-quendral-locks"};
  const SystemRootsInPlace inPlace(roots);
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(line.SlavePath());
  EXPECT_TRUE(opened) << opened.error;
}

// The check as a user without root and without supplementary groups sees it.
std::string CheckAsNobody(const std::string& device) {
  return testing_support::TextAsNobody([&device](std::string& text) {
    text = platform::PortCheckText(device);
    return true;
  });
}

TEST(PortCheckText, SaysWhetherTheDeviceCanServeAndWhyNot) {
  testing_support::TempDir dir;
  const std::string plainFile = dir / "not-a-tty";
  std::ofstream(plainFile) << "x";
  PtyLine free;
  PtyLine held;
  PtyLine private_;
  ASSERT_TRUE(free.Ok() && held.Ok() && private_.Ok());
  Holder holder(held, false);
  ASSERT_EQ(::chown(private_.SlavePath().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(private_.SlavePath().c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"a free terminal", platform::PortCheckText(free.SlavePath()),
       "ready: present, a terminal, read and write allowed"},
      {"missing", platform::PortCheckText(dir / "gone"), "not usable: not present (ENOENT)"},
      {"a plain file", platform::PortCheckText(plainFile),
       "not usable: not a serial device (ENOTTY)"},
      {"a character device that is no terminal", platform::PortCheckText("/dev/null"),
       "not usable: not a serial device (ENOTTY)"},
      {"held by another program", platform::PortCheckText(held.SlavePath()),
       "not usable: held by another program (EBUSY): minicom (pid " +
           std::to_string(holder.Pid()) + "); close it there"},
      {"not permitted to this user", CheckAsNobody(private_.SlavePath()),
       "not usable: permission denied (EACCES): no group but root may read and write it; ask the "
       "administrator to give a group read and write access to it (a udev rule)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.expected) << c.name;
  }
}

// The check's result is what its text says: --list-ports counts a port usable by it.
TEST(CheckPort, TheResultIsWhatStandsInTheWay) {
  using platform::PortFailure;
  testing_support::TempDir dir;
  const std::string plainFile = dir / "not-a-tty";
  std::ofstream(plainFile) << "x";
  PtyLine free;
  PtyLine held;
  ASSERT_TRUE(free.Ok() && held.Ok());
  Holder holder(held, false);
  struct Case {
    std::string device;
    PortFailure failure;
    int error;
  };
  const Case cases[] = {
      {free.SlavePath(), PortFailure::None, 0},
      {dir / "gone", PortFailure::NotPresent, ENOENT},
      {plainFile, PortFailure::NotATerminal, ENOTTY},
      {"/dev/null", PortFailure::NotATerminal, ENOTTY},
      {held.SlavePath(), PortFailure::Held, EBUSY},
  };
  for (const Case& c : cases) {
    std::string text;
    const platform::PortResult result = platform::CheckPort(c.device, text);
    EXPECT_EQ(result.failure, c.failure) << c.device;
    EXPECT_EQ(result.error, c.error) << c.device;
    EXPECT_EQ(text, platform::PortCheckText(c.device));
    EXPECT_EQ(text.rfind(result ? "ready: " : "not usable: ", 0), 0u) << text;
  }
}

TEST(PortCheckText, AConsoleNamedOnPurposeIsReadyAndSaidToBeOne) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  testing_support::FakeSystem system;
  system.ListedConsole(line.SlavePath().substr(std::strlen("/dev/")));
  EXPECT_EQ(platform::PortCheckText(line.SlavePath()),
            "ready: present, a terminal, read and write allowed; a system console");
}

}  // namespace
