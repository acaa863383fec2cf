// Why a port did not open, as the user reads it: each errno a serial open meets, and for
// permission denied the group to join, played by a child that gives up root first (root opens any
// device).

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ports/PortAccess.h"
#include "ports/SerialPort.h"
#include "tests/serial/PtyLine.h"
#include "tests/support/AsNobody.h"

namespace {

using serial_testing::PtyLine;

TEST(PortResultText, SaysWhatHappenedInAWord) {
  using platform::PortFailure;
  struct Case {
    int error;
    PortFailure failure;
    const char* expected;
  };
  const Case cases[] = {
      {ENOENT, PortFailure::NotPresent, "not present (ENOENT)"},
      {ENODEV, PortFailure::NotPresent, "not present (ENODEV)"},
      {ENXIO, PortFailure::NotPresent, "not present (ENXIO)"},
      {EBUSY, PortFailure::Held,
       "held by another program (EBUSY): close it there (a terminal program, a modem "
       "manager)"},
      {ENOTTY, PortFailure::NotATerminal, "not a serial device (ENOTTY)"},
      {EIO, PortFailure::NotPresent, "not present (EIO)"},
      {EINVAL, PortFailure::System, "Invalid argument (EINVAL)"},
  };
  for (const Case& c : cases) {
    const platform::PortResult result = platform::PortResult::FromError(c.error);
    EXPECT_EQ(result.failure, c.failure) << c.error;
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(platform::PortResultText("/dev/ttyUSB0", result), c.expected) << c.error;
  }
}

// The failures met on an open port, which no errno of an open stands for: their words, and that
// an errno kept beside them is named.
TEST(PortResultText, TellsTheFailuresOfAnOpenPort) {
  using platform::PortFailure;
  using platform::PortResult;
  struct Case {
    PortResult result;
    const char* expected;
  };
  const Case cases[] = {
      {PortResult{}, ""},
      {PortResult::FromError(0), ""},
      {PortResult::Of(PortFailure::NotOpen), "no port is open"},
      {PortResult::Of(PortFailure::Gone), "the device has gone away"},
      {PortResult::Of(PortFailure::Gone, EIO), "the device has gone away (EIO)"},
      {PortResult::Of(PortFailure::LineNotSet), "the line did not take the meter's settings"},
      {PortResult::Of(PortFailure::Incomplete), "not every byte went out in time"},
      {PortResult::Of(PortFailure::System, EAGAIN), "Resource temporarily unavailable (EAGAIN)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result.Ok(), c.result.failure == PortFailure::None);
    EXPECT_EQ(platform::PortResultText("/dev/ttyUSB0", c.result), c.expected);
  }
}

// Opens the device as user and group nobody with no supplementary groups, and gives what the
// program would say about the failure. Empty when the open succeeded or the child failed.
std::string TextForUnprivilegedOpen(const std::string& device) {
  return testing_support::TextAsNobody([&device](std::string& text) {
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(device);
    if (opened) return false;
    text = platform::PortResultText(device, opened);
    return true;
  });
}

TEST(PortResultText, NamesOnlyAGroupThatMayReadAndWriteAndIsNotRoot) {
  const group* dialout = ::getgrnam("dialout");
  const gid_t dialoutId = dialout ? dialout->gr_gid : 20;
  const std::string dialoutName = dialout ? "dialout" : std::to_string(dialoutId);
  const std::string join = "permission denied (EACCES): group " + dialoutName +
                           " may read and write it; add yourself to it (sudo usermod -aG " +
                           dialoutName +
                           " $USER) and log in again (a new group takes effect only at a new "
                           "login)";
  const std::string noGroup =
      "permission denied (EACCES): no group but root may read and write it; ask the "
      "administrator to give a group read and write access to it (a udev rule)";
  struct Case {
    const char* name;
    gid_t group;
    mode_t mode;
    std::string expected;
  };
  const Case cases[] = {
      {"group dialout reads and writes", dialoutId, 0660, join},
      {"only the root group reads and writes", 0, 0660, noGroup},
      {"group dialout only reads", dialoutId, 0640, noGroup},
      {"group dialout only writes (a terminal's mode)", dialoutId, 0620, noGroup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    ASSERT_EQ(::chown(line.SlavePath().c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(line.SlavePath().c_str(), c.mode), 0);
    EXPECT_EQ(TextForUnprivilegedOpen(line.SlavePath()), c.expected);
  }
}

TEST(ProcessIdentityText, NamesTheUserAndEveryGroupOfTheProcess) {
  const std::string text = platform::ProcessIdentityText();
  EXPECT_EQ(text.rfind("user ", 0), 0u) << text;
  EXPECT_NE(text.find("(uid " + std::to_string(::geteuid()) + "), groups "), std::string::npos)
      << text;
  const group* primary = ::getgrgid(::getegid());
  ASSERT_NE(primary, nullptr);
  EXPECT_NE(text.find(std::string(" ") + primary->gr_name), std::string::npos) << text;
}

}  // namespace
