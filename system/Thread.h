#pragma once
// A joinable thread with a small stack, owned like any other resource.
//
// Start, Join, Running and the destructor are called by the owning thread only; the body runs in
// the new thread. The destructor joins a thread that still runs, so the body must be able to end
// (its owner tells it to stop before letting go of it).

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace platform {

class Thread {
 public:
  using Body = std::function<void()>;

  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs body in a new thread at once. False when no thread could be created; Error() says why.
  // name (up to 15 characters) is what the system shows for the thread, e.g. in top or a debugger.
  // minimumStack raises the stack for a body that calls into libraries whose needs are not ours
  // to know (the name service, stdio); 0 keeps StackSize().
  bool Start(Body body, const char* name = nullptr, std::size_t minimumStack = 0);
  // Returns once the thread has ended; at once when none was started.
  void Join();
  // Started and not yet joined.
  bool Running() const;
  // errno-style reason of the last failed Start; 0 after one that succeeded.
  int Error() const;

  // The stack asked for: 4096 bytes, raised to what the platform (and a sanitizer) needs.
  static std::size_t StackSize();

 private:
  pthread_t handle_{};
  bool running_ = false;
  int error_ = 0;
};

// For tests of the path where the system has no thread to give: the next `count` calls of
// Thread::Start fail with EAGAIN, as pthread_create does then. Any thread may call it.
void FailThreadStartsForTesting(int count);

}  // namespace platform
