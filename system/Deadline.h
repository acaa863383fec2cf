#pragma once
// Time left until a deadline, as the waits that take milliseconds want it (poll, timers).
// Any thread.

#include <chrono>

namespace platform {

// Whole milliseconds from now until `deadline`, rounded up so that a wait of that long never ends
// before it; 0 once it has passed.
inline int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

}  // namespace platform
