#pragma once
// How much of what was written to a tty has not left it yet: the part of the POSIX serial
// backend that the build chooses (SerialQueue<Backend>.cpp). SerialQueueTty.cpp asks the driver;
// SerialQueueUartModel.cpp, for measuring only, drains at 4800 baud as a UART does, where the
// queue of a pseudo-terminal is empty at once.
//
// One object per open port, owned by that port's private part; used by the port's owning thread
// only (Write, WaitUntilSent, Close).

#include <cstdint>
#include <memory>

namespace platform {

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  // Bytes written to the port on `fd` that have not left it yet; 0 when the driver cannot tell.
  virtual int Queued(int fd) const = 0;
  // `count` bytes have just been written to the port.
  virtual void Written(std::int32_t count) = 0;
};

// The build's choice; a new one for each port opened.
std::unique_ptr<SerialQueue> MakeSerialQueue();

}  // namespace platform
