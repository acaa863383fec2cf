// The carrier on a serial device of the system, in real time: its own link over the system's port
// and the steady clock. Apart from the carrier itself, so that a carrier given another world (the
// simulator's) needs nothing of the system's ports.
#include "ports/PortAccess.h"
#include "ports/PortResult.h"
#include "ports/SerialPort.h"
#include "system/PreparedAborts.h"
#include "terminal/Carrier.h"

namespace terminal {

namespace {

// A serial device of the system.
class SystemPortLink final : public PortLink {
 public:
  platform::PortResult Open(const std::string& device) override { return port_.Open(device); }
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
  platform::PortResult Close() override { return port_.Close(); }
  bool ReadByte(unsigned char& byte) override { return port_.ReadByte(byte); }
  bool Gone() const override { return port_.Gone(); }
  int Descriptor() const override { return port_.Descriptor(); }
  void PrepareAbort(std::int32_t port, const char* command) override {
    if (port_.IsOpen() && port_.Descriptor() >= 0) {
      platform::PrepareAbort(port, port_.Descriptor(), command);
    } else {
      platform::WithdrawAbort(port);
    }
  }
  void WithdrawAbort(std::int32_t port) override { platform::WithdrawAbort(port); }

 private:
  platform::SerialPort port_;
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
