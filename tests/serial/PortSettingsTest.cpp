// The port towards other programs and towards the line: a tty made exclusive by someone else is
// left to them, also when this program runs as root (as the tests do), and only the exclusivity
// this program set is given up; software flow control is off, the line is local, and hardware
// flow control stays as the port had it.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ports/SerialPort.h"
#include "tests/serial/PtyLine.h"

namespace {

using namespace std::chrono_literals;
using serial_testing::PtyLine;

// Whether the tty is exclusive now, asked through the test's own descriptor; -1 when it cannot
// be told.
int Exclusive(const PtyLine& line) {
  int exclusive = 0;
  if (::ioctl(line.Slave(), TIOCGEXCL, &exclusive) != 0) return -1;
  return exclusive != 0 ? 1 : 0;
}

// Polls until the condition holds or the limit has passed; the tty gives no other sign.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

enum class Holder { OtherProgram, OtherWindowOfThisProgram };

TEST(SerialPortExclusive, ATtyHeldExclusivelyIsPassedOverAndStaysHeld) {
  for (const Holder holder : {Holder::OtherProgram, Holder::OtherWindowOfThisProgram}) {
    SCOPED_TRACE(holder == Holder::OtherProgram ? "another program" : "another search window");
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    std::unique_ptr<platform::SerialPort> first;
    if (holder == Holder::OtherProgram) {
      // A terminal program's TIOCEXCL; it holds no lock that this program could see.
      ASSERT_EQ(::ioctl(line.Slave(), TIOCEXCL), 0);
    } else {
      first = std::make_unique<platform::SerialPort>();
      ASSERT_TRUE(first->Open(line.SlavePath()));
    }
    ASSERT_EQ(Exclusive(line), 1);
    {
      platform::SerialPort port;
      const platform::PortResult opened = port.Open(line.SlavePath());
      EXPECT_FALSE(opened) << "as uid " << ::geteuid();
      EXPECT_FALSE(port.IsOpen());
      EXPECT_EQ(opened.error, EBUSY);
      EXPECT_EQ(opened.failure, platform::PortFailure::Held);
      EXPECT_EQ(port.Close().failure, platform::PortFailure::NotOpen);
    }
    EXPECT_EQ(Exclusive(line), 1) << "the holder's exclusivity was cleared";
    if (first) {
      // The holder itself still works the line.
      std::int32_t written = -1;
      EXPECT_TRUE(first->Write("Hallo\r", 6, written));
      EXPECT_EQ(written, 6);
      EXPECT_EQ(line.Read(6, 1s), "Hallo\r");
    }
  }
}

TEST(SerialPortExclusive, ClosingGivesUpTheExclusivityItSet) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  ASSERT_EQ(Exclusive(line), 0);
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(line.SlavePath());
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(Exclusive(line), 1);
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(Exclusive(line), 0);
  }
}

struct FlagCase {
  const char* label;
  tcflag_t cflagOn;   // set on the tty before the port opens it
  tcflag_t cflagOff;  // cleared before the port opens it
};

TEST(SerialPortSettings, SoftwareFlowControlOffLocalLineHardwareFlowControlKept) {
  const FlagCase cases[] = {
      {"a new tty: hang-up on close, no hardware flow control, carrier watched", HUPCL,
       CRTSCTS | CLOCAL},
      {"hardware flow control on, no hang-up on close", CRTSCTS, HUPCL | CLOCAL},
      {"already local, everything else on", CRTSCTS | HUPCL | CLOCAL, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.label);
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    termios before{};
    ASSERT_EQ(::tcgetattr(line.Slave(), &before), 0);
    // A terminal's software flow control, as every new tty has IXON.
    before.c_iflag |= IXON | IXOFF | IXANY;
    before.c_cflag = (before.c_cflag | c.cflagOn) & ~c.cflagOff;
    ASSERT_EQ(::tcsetattr(line.Slave(), TCSANOW, &before), 0);
    ASSERT_EQ(::tcgetattr(line.Slave(), &before), 0);
    ASSERT_EQ(before.c_cflag & (CRTSCTS | HUPCL | CLOCAL), c.cflagOn) << "the tty took the flags";

    platform::SerialPort port;
    const platform::PortResult opened = port.Open(line.SlavePath());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(port.Configure());
    termios after{};
    ASSERT_EQ(::tcgetattr(line.Slave(), &after), 0);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u);
    EXPECT_NE(after.c_cflag & CLOCAL, 0u) << "a cable without carrier detect";
    EXPECT_EQ(after.c_cflag & CRTSCTS, before.c_cflag & CRTSCTS);
    EXPECT_EQ(after.c_cflag & HUPCL, before.c_cflag & HUPCL);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B4800));
  }
}

TEST(SerialPortSettings, FlowControlBytesFromTheMeterNeitherStallSendNorGetLost) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  termios fresh{};
  ASSERT_EQ(::tcgetattr(line.Slave(), &fresh), 0);
  fresh.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(::tcsetattr(line.Slave(), TCSANOW, &fresh), 0);
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(line.SlavePath());
  ASSERT_TRUE(opened);
  ASSERT_TRUE(port.Configure());

  // A stray XOFF from the line, then a command: it goes out whole and at once.
  ASSERT_TRUE(line.Write("\x13"));
  EXPECT_TRUE(Within(1s, [&] { return line.PendingAtSlave() >= 1; }))
      << "the byte is data for the reader, not a stop for the writer";
  std::int32_t written = -1;
  EXPECT_TRUE(port.Write("Hallo\r", 6, written));
  EXPECT_EQ(written, 6);
  EXPECT_EQ(line.Read(6, 1s), "Hallo\r");

  // XON and XOFF inside a reply arrive as bytes of it.
  ASSERT_TRUE(
      line.Write("A\x11"
                 "B\x13"
                 "C>\r\n"));
  std::string received;
  Within(2s, [&] {
    unsigned char byte = 0;
    while (port.ReadByte(byte)) received += static_cast<char>(byte);
    return received.size() >= 9;
  });
  EXPECT_EQ(received,
            "\x13"
            "A\x11"
            "B\x13"
            "C>\r\n");
}

}  // namespace
