// The Windows serial port against quendral-meter on pseudo-terminals that Wine's registry maps to
// COM ports (tests/windows/serial_port_test.sh starts the meters and maps them before this
// program starts):
//   QUENDRAL_TEST_METER_PORT    a meter that answers
//   QUENDRAL_TEST_SILENT_PORT   a meter that answers nothing
//   QUENDRAL_TEST_PULLED_PORT   a meter that answers the first command and closes its terminal
//                               when the second arrives, as a pulled cable
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ports/SerialPort.h"
#include "ports/SerialPorts.h"
#include "framing/ReplyFramer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string PortOf(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? value : "";
}

// The receive side of a channel: one thread waits and reads, framing every byte, until stopped.
class Receiver {
 public:
  explicit Receiver(platform::SerialPort& port) : port_(port), thread_([this] { Loop(); }) {}
  ~Receiver() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    port_.Wake();
    thread_.join();
  }

  // Waits up to `limit` for a reply; empty when none was framed.
  std::string NextReply(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!replies_.empty()) {
          std::string reply = replies_.front();
          replies_.erase(replies_.begin());
          return reply;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }
  // Waits up to `limit` for the port to report its device gone.
  bool WaitGone(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!gone_ && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return gone_;
  }
  int BytesRead() const { return bytes_; }
  int Waits() const { return waits_; }

 private:
  void Loop() {
    serial::ReplyFramer framer;
    char receive[serial::kReceiveBufferSize] = {};
    char reply[serial::kReplyBufferSize] = {};
    std::int32_t pos = 0;
    while (!stop_) {
      port_.WaitForInput();
      ++waits_;
      unsigned char byte = 0;
      while (port_.ReadByte(byte)) {
        ++bytes_;
        if (framer.Take(byte, receive, pos, reply)) {
          std::lock_guard<std::mutex> hold(lock_);
          replies_.emplace_back(reply);
        }
      }
      if (port_.Gone()) gone_ = true;
    }
  }

  platform::SerialPort& port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  std::atomic<int> bytes_{0};
  std::atomic<int> waits_{0};
  std::mutex lock_;
  std::vector<std::string> replies_;
  std::thread thread_;
};

bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

HANDLE OpenRaw(const std::string& port) {
  return ::CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

bool Send(platform::SerialPort& port, const std::string& text) {
  std::int32_t written = -1;
  const platform::PortResult sent =
      port.Write(text.data(), static_cast<std::int32_t>(text.size()), written);
  return sent.Ok() && written == static_cast<std::int32_t>(text.size());
}

// What a port's result says, in the words the user would read.
std::string Words(const std::string& device, const platform::PortResult& result) {
  return platform::PortResultText(device, result);
}

TEST(SerialPortWin32, OpensAloneSetsTheMeterLineAndPutsBackTheLineItFound) {
  const std::string name = PortOf("QUENDRAL_TEST_METER_PORT");
  ASSERT_FALSE(name.empty());
  // A line left at 9600 7E2 with every kind of flow control by whoever had the port before.
  HANDLE raw = OpenRaw(name);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE) << ::GetLastError();
  DCB before{};
  before.DCBlength = sizeof before;
  ASSERT_TRUE(::GetCommState(raw, &before));
  before.BaudRate = CBR_9600;
  before.ByteSize = 7;
  before.Parity = EVENPARITY;
  before.StopBits = TWOSTOPBITS;
  before.fOutxCtsFlow = TRUE;
  before.fRtsControl = RTS_CONTROL_HANDSHAKE;
  before.fOutX = TRUE;
  before.fInX = TRUE;
  ASSERT_TRUE(::SetCommState(raw, &before));
  ASSERT_TRUE(::GetCommState(raw, &before));
  ::CloseHandle(raw);

  {
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(name);
    ASSERT_TRUE(opened) << Words(name, opened);
    EXPECT_EQ(opened.error, 0);
    EXPECT_EQ(port.Descriptor(), -1);
    // Nobody else has it meanwhile: not another program's handle (Windows refuses it; Wine lets
    // a second open of a device through), not a second port here.
    if (!UnderWine()) {
      HANDLE second = OpenRaw(name);
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
    }
    platform::SerialPort other;
    const platform::PortResult refused = other.Open(name);
    EXPECT_EQ(refused.failure, platform::PortFailure::Held);
    EXPECT_EQ(refused.error, EBUSY);
    // The POSIX port's words: Windows shows no holder, so the user is told where to look.
    EXPECT_EQ(Words(name, refused),
              "held by another program (EBUSY): close it there (a terminal program, a modem "
              "manager)");
    EXPECT_FALSE(other.IsOpen());

    // Configure reads the line back and checks it; so does the meter's reply below.
    ASSERT_TRUE(port.Configure());
    Receiver receiver(port);
    ASSERT_TRUE(Send(port, "Hallo\r"));
    EXPECT_EQ(receiver.NextReply(3000ms), "Hallo>\r\n");
    receiver.Stop();
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Close().failure, platform::PortFailure::NotOpen);
    std::int32_t written = -1;
    EXPECT_EQ(port.Write("Hallo\r", 6, written).failure, platform::PortFailure::NotOpen);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(port.Configure().failure, platform::PortFailure::NotOpen);
  }

  raw = OpenRaw(name);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE) << ::GetLastError();
  DCB after{};
  after.DCBlength = sizeof after;
  ASSERT_TRUE(::GetCommState(raw, &after));
  ::CloseHandle(raw);
  EXPECT_EQ(after.BaudRate, before.BaudRate);
  EXPECT_EQ(after.ByteSize, before.ByteSize);
  EXPECT_EQ(after.Parity, before.Parity);
  EXPECT_EQ(after.StopBits, before.StopBits);
  EXPECT_EQ(after.fOutxCtsFlow, before.fOutxCtsFlow);
  EXPECT_EQ(after.fRtsControl, before.fRtsControl);
  EXPECT_EQ(after.fOutX, before.fOutX);
  EXPECT_EQ(after.fInX, before.fInX);
}

TEST(SerialPortWin32, RepliesAreFramedInOrderAndTheMeterLineCarriesEveryByte) {
  const std::string name = PortOf("QUENDRAL_TEST_METER_PORT");
  ASSERT_FALSE(name.empty());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(name);
  ASSERT_TRUE(opened) << Words(name, opened);
  ASSERT_TRUE(port.Configure());
  Receiver receiver(port);
  // Three commands at once: three replies, each whole, in the order asked.
  ASSERT_TRUE(Send(port, "Hallo\rMAID\rCLOC\r"));
  const std::string first = receiver.NextReply(3000ms);
  const std::string second = receiver.NextReply(3000ms);
  const std::string third = receiver.NextReply(3000ms);
  EXPECT_EQ(first, "Hallo>\r\n");
  EXPECT_EQ(second.rfind("VDK3", 0), 0u) << second;
  EXPECT_EQ(second.substr(second.size() - 3), ">\r\n");
  EXPECT_EQ(third.substr(third.size() - 3), ">\r\n");
  EXPECT_EQ(receiver.BytesRead(),
            static_cast<int>(first.size() + second.size() + third.size()));
  receiver.Stop();
  EXPECT_TRUE(port.Close());
}

TEST(SerialPortWin32, ASilentMeterIsATimeOutNotADeviceGone) {
  const std::string name = PortOf("QUENDRAL_TEST_SILENT_PORT");
  ASSERT_FALSE(name.empty());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(name);
  ASSERT_TRUE(opened) << Words(name, opened);
  ASSERT_TRUE(port.Configure());
  Receiver receiver(port);
  ASSERT_TRUE(Send(port, "Hallo\r"));
  // The owning thread asks how much is still queued while the receive thread waits: no reason
  // for the wait to take the line for gone.
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(port.QueuedOutput(), 0);
    port.WaitUntilSent();
  }
  EXPECT_EQ(receiver.NextReply(2500ms), "");
  EXPECT_EQ(receiver.BytesRead(), 0);
  EXPECT_FALSE(receiver.WaitGone(0ms));
  // The receive thread sleeps while the line is quiet: a wait or two, not a busy loop.
  EXPECT_LE(receiver.Waits(), 2);
  // A wake ends its wait at once, and the port closes with the line quiet.
  const auto stopping = Clock::now();
  receiver.Stop();
  EXPECT_LT(Clock::now() - stopping, 1000ms);
  EXPECT_TRUE(port.Close());
}

TEST(SerialPortWin32, AWakeGivenBeforeTheWaitEndsItAtOnce) {
  const std::string name = PortOf("QUENDRAL_TEST_SILENT_PORT");
  ASSERT_FALSE(name.empty());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(name);
  ASSERT_TRUE(opened) << Words(name, opened);
  ASSERT_TRUE(port.Configure());
  port.Wake();
  const auto started = Clock::now();
  port.WaitForInput();
  EXPECT_LT(Clock::now() - started, 1000ms);
  EXPECT_FALSE(port.Gone());
  EXPECT_TRUE(port.Close());
}

TEST(SerialPortWin32, APortTheSystemDoesNotHaveIsNotPresentInThePosixPortsWords) {
  // No COM port of that number in the test's prefix, nor any device behind the name.
  for (const std::string name : {"COM97", "\\\\.\\QuendralNoSuchDevice"}) {
    platform::SerialPort port;
    const platform::PortResult opened = port.Open(name);
    EXPECT_EQ(opened.failure, platform::PortFailure::NotPresent) << name;
    EXPECT_EQ(Words(name, opened), "not present (ENOENT)") << name;
    EXPECT_FALSE(port.IsOpen()) << name;
  }
}

TEST(SerialPortWin32, TheTerminalClosedUnderThePortIsADeviceGone) {
  const std::string name = PortOf("QUENDRAL_TEST_PULLED_PORT");
  ASSERT_FALSE(name.empty());
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(name);
  ASSERT_TRUE(opened) << Words(name, opened);
  ASSERT_TRUE(port.Configure());
  Receiver receiver(port);
  ASSERT_TRUE(Send(port, "Hallo\r"));
  EXPECT_EQ(receiver.NextReply(3000ms), "Hallo>\r\n");
  EXPECT_FALSE(receiver.WaitGone(0ms));
  // The meter closes its terminal when this command reaches it.
  ASSERT_TRUE(Send(port, "MAID\r"));
  EXPECT_TRUE(receiver.WaitGone(5000ms));
  EXPECT_EQ(receiver.NextReply(100ms), "");
  // Gone, the receive thread sleeps until it is told to stop.
  const int waits = receiver.Waits();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(receiver.Waits(), waits + 1);
  // Nothing goes out to a device that has gone: the write says so and counts no byte.
  std::int32_t written = -1;
  const platform::PortResult sent = port.Write("Hallo\r", 6, written);
  EXPECT_FALSE(sent) << Words(name, sent);
  EXPECT_EQ(written, 0);
  receiver.Stop();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
}

TEST(SerialPortWin32, TheSystemListsTheMappedPortsAndCom1ToCom4AreThem) {
  // The system's own list (its serial drivers' COM names) holds the three ports mapped for the
  // meters, so that COM1..COM3 are those ports without any variable.
  const std::vector<platform::FoundSerialPort> found = platform::FindSystemSerialPorts();
  for (const char* variable :
       {"QUENDRAL_TEST_METER_PORT", "QUENDRAL_TEST_SILENT_PORT", "QUENDRAL_TEST_PULLED_PORT"}) {
    const std::string name = PortOf(variable);
    ASSERT_FALSE(name.empty());
    bool listed = false;
    for (const platform::FoundSerialPort& port : found) listed = listed || port.device == name;
    EXPECT_TRUE(listed) << name;
  }
  const platform::SerialPortMap map = platform::MapSerialPorts();
  EXPECT_EQ(map[0].device, PortOf("QUENDRAL_TEST_METER_PORT"));
  EXPECT_EQ(map[0].source, platform::PortMapping::Source::Found);
  // And the port it maps is the meter's.
  platform::SerialPort port;
  const platform::PortResult opened = port.Open(map[0].device);
  ASSERT_TRUE(opened) << Words(map[0].device, opened);
  ASSERT_TRUE(port.Configure());
  Receiver receiver(port);
  ASSERT_TRUE(Send(port, "Hallo\r"));
  EXPECT_EQ(receiver.NextReply(3000ms), "Hallo>\r\n");
  receiver.Stop();
  EXPECT_TRUE(port.Close());
}

}  // namespace
