#pragma once
// A one-shot signal between threads: one side signals once, the other waits for it.
//
// Stands where a manual-reset event would: created unsignalled, Signal() makes every present and
// later Wait*() return. Any thread may call any member; the object must outlive every caller.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class OneShotEvent {
 public:
  void Signal() {
    // Notify while holding the lock: a waiter that sees the flag may return and destroy the event
    // at once, and must not find Signal still using the condition variable.
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }

  bool IsSignalled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signalled_;
  }

  // True when signalled within the limit, false when the limit ran out first.
  bool WaitFor(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return signalled_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_ = false;
};

}  // namespace platform
