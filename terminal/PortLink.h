#pragma once
// What a terminal carrier needs of its port and of the time, so that the same carrier runs on a
// serial device in real time (the defaults: platform::SerialPort, the steady clock) or against
// another world, e.g. a simulated meter, wire and cable in virtual time.

#include <chrono>
#include <cstdint>
#include <string>

#include "ports/PortResult.h"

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

}  // namespace terminal
