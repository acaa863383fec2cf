#pragma once
// What a terminal carrier needs of its port and of the time, so that the same carrier runs on a
// serial device in real time (the defaults: platform::SerialPort, the steady clock) or against
// another world, e.g. a simulated meter, wire and cable in virtual time.

#include <chrono>
#include <cstdint>
#include <string>

#include "ports/PortAccess.h"
#include "ports/PortResult.h"
#include "system/PreparedAborts.h"
#include "ports/SerialPort.h"

namespace terminal {

using Clock = std::chrono::steady_clock;

// The port: the members of platform::SerialPort the carrier uses, with their meaning there.
class PortLink {
 public:
  virtual ~PortLink() = default;
  virtual platform::PortResult Open(const std::string& device) = 0;
  virtual bool IsOpen() const = 0;
  // What a failed call on device says, for the person and the trace ("held by another program
  // (EBUSY): minicom (pid 4242); close it there", with who holds it where the system tells).
  virtual std::string FailureText(const std::string& device,
                                  const platform::PortResult& result) const = 0;
  virtual platform::PortResult Configure() = 0;
  virtual platform::PortResult Write(const void* data, std::int32_t length,
                                     std::int32_t& written) = 0;
  virtual std::int32_t QueuedOutput() const = 0;
  virtual platform::PortResult Close() = 0;
  virtual bool ReadByte(unsigned char& byte) = 0;
  virtual bool Gone() const = 0;
  // The descriptor to poll; -1 where there is none (a link that is not a system device is read
  // when its owner says so).
  virtual int Descriptor() const = 0;
  // The abort an end of the program that runs none of the carrier's code still sends to the
  // device of port 1..4 (system/PreparedAborts.h), from now on; Withdraw: none any more. A link
  // that is no device of the system has no such end and keeps none.
  virtual void PrepareAbort(std::int32_t port, const char* command) = 0;
  virtual void WithdrawAbort(std::int32_t port) = 0;
};

// The time the carrier stamps events with and sets its deadlines by.
class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual Clock::time_point Now() const = 0;
};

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

}  // namespace terminal
