#include "system/Thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

namespace platform {

namespace {

constexpr std::size_t kRequestedStack = 4096;

// Sanitizers run their own code (interceptors, shadow bookkeeping, reports) on the thread's stack,
// and a few kilobytes crash them long before our code runs out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSanitizerStack = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kSanitizerStack = 256 * 1024;
#else
constexpr std::size_t kSanitizerStack = 0;
#endif
#else
constexpr std::size_t kSanitizerStack = 0;
#endif

// Stacks tried when the platform refuses a smaller one: glibc carves the static TLS of every loaded
// library out of the stack and says EINVAL when what is left is too little.
constexpr std::size_t kLargestStack = 1024 * 1024;

std::atomic<int> failStarts{0};

bool TakeForcedFailure() {
  int left = failStarts.load();
  while (left > 0) {
    if (failStarts.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

void* RunBody(void* argument) {
  std::unique_ptr<Thread::Body> body(static_cast<Thread::Body*>(argument));
  (*body)();
  return nullptr;
}

int CreateWithStack(pthread_t& handle, std::size_t stack, Thread::Body* body) {
  pthread_attr_t attributes;
  int result = pthread_attr_init(&attributes);
  if (result != 0) return result;
  result = pthread_attr_setstacksize(&attributes, stack);
  if (result == 0) result = pthread_create(&handle, &attributes, RunBody, body);
  pthread_attr_destroy(&attributes);
  return result;
}

}  // namespace

std::size_t Thread::StackSize() {
#ifdef _SC_THREAD_STACK_MIN
  const long platformMinimum = sysconf(_SC_THREAD_STACK_MIN);
  const std::size_t minimum =
      platformMinimum > 0 ? static_cast<std::size_t>(platformMinimum) : PTHREAD_STACK_MIN;
#else
  // Windows' threads (winpthreads) take any size and round it up to the system's page and
  // allocation sizes themselves.
  const std::size_t minimum = 64 * 1024;
#endif
  return std::max({kRequestedStack, minimum, kSanitizerStack});
}

Thread::~Thread() {
  Join();
}

bool Thread::Start(Body body, const char* name, std::size_t minimumStack) {
  if (running_) return false;
  error_ = 0;
  if (TakeForcedFailure()) {
    error_ = EAGAIN;
    return false;
  }
  auto owned = std::make_unique<Body>(std::move(body));
  int result = EINVAL;
  for (std::size_t stack = std::max(StackSize(), minimumStack);
       result == EINVAL && stack <= std::max(kLargestStack, minimumStack); stack *= 2) {
    result = CreateWithStack(handle_, stack, owned.get());
  }
  if (result != 0) {
    error_ = result;
    return false;
  }
  owned.release();  // the new thread owns the body now
  running_ = true;
  if (name != nullptr)
    pthread_setname_np(handle_, name);  // only a label: a refusal changes nothing
  return true;
}

void Thread::Join() {
  if (!running_) return;
  pthread_join(handle_, nullptr);
  running_ = false;
}

bool Thread::Running() const {
  return running_;
}

int Thread::Error() const {
  return error_;
}

void FailThreadStartsForTesting(int count) {
  failStarts.store(count);
}

}  // namespace platform
