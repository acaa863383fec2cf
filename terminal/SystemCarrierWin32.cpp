// The carrier on a serial port of Windows, in real time: its own link over the system's port and
// the steady clock. A HANDLE cannot be polled with the session's other waits, so each open port
// has a reader thread of its own that waits for input (SerialPort::WaitForInput), wakes the
// session's wait and stays still until the main thread has read what came: the port is read and
// asked whether it has gone in the main thread only while its reader does not wait on it.
#include <windows.h>

#include <atomic>
#include <thread>

#include "ports/PortAccess.h"
#include "ports/PortResult.h"
#include "ports/SerialPort.h"
#include "terminal/Carrier.h"
#include "terminal/TerminalWait.h"

namespace terminal {

namespace {

class SystemPortLink final : public PortLink {
 public:
  SystemPortLink() : resume_(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~SystemPortLink() override {
    StopReader();
    if (resume_ != nullptr) ::CloseHandle(resume_);
  }
  SystemPortLink(const SystemPortLink&) = delete;
  SystemPortLink& operator=(const SystemPortLink&) = delete;

  platform::PortResult Open(const std::string& device) override {
    const platform::PortResult result = port_.Open(device);
    gone_ = false;
    if (port_.IsOpen()) StartReader();
    return result;
  }
  bool IsOpen() const override { return port_.IsOpen(); }
  std::string FailureText(const std::string& device,
                          const platform::PortResult& result) const override {
    return platform::PortResultText(device, result);
  }
  platform::PortResult Configure() override { return port_.Configure(); }
  platform::PortResult Write(const void* data, std::int32_t length,
                             std::int32_t& written) override {
    return port_.Write(data, length, written);
  }
  std::int32_t QueuedOutput() const override { return port_.QueuedOutput(); }
  platform::PortResult Close() override {
    StopReader();
    return port_.Close();
  }
  // Nothing while the reader waits on the port; once it has stopped, the bytes that came, and
  // at the first call that finds none the reader waits again.
  bool ReadByte(unsigned char& byte) override {
    if (!paused_.load(std::memory_order_acquire)) return false;
    if (port_.ReadByte(byte)) return true;
    gone_ = port_.Gone();
    paused_.store(false, std::memory_order_release);
    ::SetEvent(resume_);
    return false;
  }
  bool Gone() const override { return gone_; }
  int Descriptor() const override { return -1; }
  // A console program of Windows is ended through its control handler, which the session
  // answers by ending its dialogues as Cancel does: the abort goes out through the carrier's own
  // code, and none is prepared for a handler to write.
  void PrepareAbort(std::int32_t, const char*) override {}
  void WithdrawAbort(std::int32_t) override {}

 private:
  void StartReader() {
    stop_.store(false);
    paused_.store(false);
    reader_ = std::thread([this] { Read(); });
  }
  void StopReader() {
    if (!reader_.joinable()) return;
    stop_.store(true);
    port_.Wake();
    ::SetEvent(resume_);
    reader_.join();
    paused_.store(false);
  }
  // The reader thread.
  void Read() {
    while (!stop_.load()) {
      port_.WaitForInput();
      if (stop_.load()) return;
      paused_.store(true, std::memory_order_release);
      WakeSession();
      ::WaitForSingleObject(resume_, INFINITE);
    }
  }

  platform::SerialPort port_;
  HANDLE resume_;                     // auto-reset: the main thread has read, wait again
  std::atomic<bool> paused_{false};   // the reader has stopped: the main thread may read
  std::atomic<bool> stop_{false};
  bool gone_ = false;                 // what the port said when it was last read; main thread
  std::thread reader_;
};

// The monotonic clock of the system.
class SteadyTime final : public TimeSource {
 public:
  Clock::time_point Now() const override { return Clock::now(); }
};

}  // namespace

Carrier::Carrier(std::int32_t port, Host& host, const engine::Timing& timing)
    : port_(port),
      host_(host),
      dialogue_(port, timing),
      ownLink_(std::make_unique<SystemPortLink>()),
      ownTime_(std::make_unique<SteadyTime>()),
      serial_(*ownLink_),
      time_(*ownTime_) {
  recording_.emplace();
}

}  // namespace terminal
