// A serial backend for measuring, never for a real port: the POSIX backend, except that the
// output queue drains as a UART's does at 4800 baud, one byte every 2.08 ms, where that of a
// pseudo-terminal is empty at once. Built with -DQUENDRAL_SERIAL_BACKEND=UartModel, a benchmark
// against meter imitations on pseudo-terminals then shows what waiting for the line costs the
// program, such as four downloads at once whose writes share one thread.
//
// The model keeps, per descriptor, when the line will have sent everything written to it; the
// threads that write and close are those of the POSIX backend (the owning thread).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

namespace platform {
namespace {

using ModelClock = std::chrono::steady_clock;

// One byte of 10 bits at 4800 baud.
constexpr std::chrono::nanoseconds kModelByteTime{10'000'000'000 / 4800};

ModelClock::time_point& LineFreeAt(int fd) {
  static std::map<int, ModelClock::time_point> lineFree;
  return lineFree[fd];
}

int OutputQueued(int fd) {
  const auto left = LineFreeAt(fd) - ModelClock::now();
  if (left <= ModelClock::duration::zero()) return 0;
  return static_cast<int>((left + kModelByteTime - std::chrono::nanoseconds(1)) / kModelByteTime);
}

void NoteWritten(int fd, std::int32_t count) {
  ModelClock::time_point& free = LineFreeAt(fd);
  free = std::max(free, ModelClock::now()) + kModelByteTime * count;
}

}  // namespace
}  // namespace platform

#define QUENDRAL_SERIAL_UART_MODEL 1
#include "platform/SerialPortPosix.cpp"
