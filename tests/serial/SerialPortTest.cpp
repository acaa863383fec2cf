// The serial port layer over a pseudo-terminal: device names, waits and wakes, a device that goes
// away, and writes that cannot go out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "ports/SerialPort.h"
#include "tests/serial/PtyLine.h"

namespace {

using namespace std::chrono_literals;
using serial_testing::PtyLine;

// Runs WaitForInput in another thread; true when it returned within the limit. If it did not,
// wakes it so the thread can be joined.
bool WaitReturnsWithin(platform::SerialPort& port, std::chrono::milliseconds limit) {
  auto waiting = std::async(std::launch::async, [&port] { port.WaitForInput(); });
  if (waiting.wait_for(limit) == std::future_status::ready) return true;
  port.Wake();
  waiting.wait();
  return false;
}

class OpenPort : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.Ok());
    const platform::PortResult opened = port.Open(line.SlavePath());
    ASSERT_TRUE(opened) << opened.error;
    ASSERT_TRUE(port.Configure());
  }
  PtyLine line;
  platform::SerialPort port;
};

TEST_F(OpenPort, AWakeBeforeTheWaitIsNotLost) {
  port.Wake();
  EXPECT_TRUE(WaitReturnsWithin(port, 2s));
  // The wake was used up: the next wait sleeps until something happens.
  EXPECT_FALSE(WaitReturnsWithin(port, 200ms));
}

TEST_F(OpenPort, AByteEndsTheWaitAndIsReadOnce) {
  ASSERT_TRUE(line.Write("Z"));
  EXPECT_TRUE(WaitReturnsWithin(port, 2s));
  unsigned char byte = 0;
  ASSERT_TRUE(port.ReadByte(byte));
  EXPECT_EQ(byte, 'Z');
  EXPECT_FALSE(port.ReadByte(byte));
}

TEST_F(OpenPort, AGoneDeviceLeavesOnlyTheWake) {
  line.CloseMaster();
  EXPECT_TRUE(WaitReturnsWithin(port, 2s));  // the hang-up itself ends one wait
  unsigned char byte = 0;
  EXPECT_FALSE(port.ReadByte(byte));
  // From now on the wait must sleep, not return at once for ever, and still end on a wake.
  EXPECT_FALSE(WaitReturnsWithin(port, 300ms));
  std::int32_t written = -1;
  EXPECT_EQ(port.Write("Hallo\r", 6, written).failure, platform::PortFailure::Gone);
  EXPECT_EQ(written, 0);
}

TEST_F(OpenPort, AWriteThatCannotGoOutEndsWithinItsLimit) {
  // Output suspended, as flow control holds a line: not one byte can go out.
  ASSERT_EQ(tcflow(line.Slave(), TCOOFF), 0);
  const auto started = std::chrono::steady_clock::now();
  std::int32_t written = -1;
  EXPECT_EQ(port.Write("0123456789", 10, written).failure, platform::PortFailure::Incomplete);
  EXPECT_EQ(written, 0);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 95ms);  // 10 ms per byte were given
  EXPECT_LT(took, 5s);    // and the write did not hang
  tcflow(line.Slave(), TCOON);
}

TEST(SerialPort, RefusesWhatIsNoSerialLine) {
  using platform::PortFailure;
  struct Case {
    const char* path;
    int error;
    PortFailure failure;
  };
  for (const Case& c : {Case{"/nonexistent/quendral-port", ENOENT, PortFailure::NotPresent},
                        Case{"/dev/null", ENOTTY, PortFailure::NotATerminal}}) {
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(c.path);
    EXPECT_FALSE(opened) << c.path;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(opened.failure, c.failure) << c.path;
    std::int32_t written = -1;
    EXPECT_EQ(port.Write("x", 1, written).failure, platform::PortFailure::NotOpen);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(port.Configure().failure, platform::PortFailure::NotOpen);
    EXPECT_EQ(port.Close().failure, platform::PortFailure::NotOpen);
  }
}

}  // namespace
