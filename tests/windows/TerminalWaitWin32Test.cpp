// The terminal session's wait on Windows: woken from another thread (a port's reader thread),
// or by its deadline.
#include <gtest/gtest.h>

#include <thread>

#include "terminal/TerminalWait.h"

namespace {

// No deadline: only a wake ends the wait (a wait that is never woken hangs the test).
TEST(SessionWaitWin32, AWakeFromAnotherThreadEndsTheWaitWithNothingElseSaid) {
  terminal::SessionWait wait;
  std::thread waker([] { terminal::WakeSession(); });
  const terminal::Woken woken = wait.Until({}, false, std::nullopt);
  waker.join();
  EXPECT_FALSE(woken.failed);
  EXPECT_EQ(woken.signal, 0);
  EXPECT_FALSE(woken.input);
}

TEST(SessionWaitWin32, ADeadlinePassedEndsTheWaitAtOnce) {
  terminal::SessionWait wait;
  const terminal::Woken woken = wait.Until({}, false, terminal::Clock::now());
  EXPECT_FALSE(woken.failed);
  EXPECT_EQ(woken.signal, 0);
}

}  // namespace
