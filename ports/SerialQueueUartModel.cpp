// An output queue for measuring, never for a real port: it drains as a UART's does at 4800
// baud, one byte every 2.08 ms, where that of a pseudo-terminal is empty at once. Built with
// -DQUENDRAL_SERIAL_BACKEND=UartModel, a benchmark against meter imitations on pseudo-terminals
// then shows what waiting for the line costs the program, such as four downloads at once whose
// writes share one thread.

#include <algorithm>
#include <chrono>

#include "ports/SerialQueue.h"

namespace platform {

namespace {

using ModelClock = std::chrono::steady_clock;

// One byte of 10 bits at 4800 baud.
constexpr std::chrono::nanoseconds kModelByteTime{10'000'000'000 / 4800};

class UartModelQueue final : public SerialQueue {
 public:
  int Queued(int) const override {
    const auto left = lineFreeAt_ - ModelClock::now();
    if (left <= ModelClock::duration::zero()) return 0;
    return static_cast<int>((left + kModelByteTime - std::chrono::nanoseconds(1)) /
                            kModelByteTime);
  }
  void Written(std::int32_t count) override {
    lineFreeAt_ = std::max(lineFreeAt_, ModelClock::now()) + kModelByteTime * count;
  }

 private:
  // When the line will have sent everything written to it so far.
  ModelClock::time_point lineFreeAt_{};
};

}  // namespace

std::unique_ptr<SerialQueue> MakeSerialQueue() {
  return std::make_unique<UartModelQueue>();
}

}  // namespace platform
