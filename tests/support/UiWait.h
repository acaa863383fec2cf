#pragma once
// Waiting in tests for something the event loop brings about: replies, timers, closed windows.
// Keeps dispatching events while it waits, so posted replies and timers run. UI thread only.

#include <QtTest/QTest>
#include <functional>

namespace testing_support {

// True as soon as the condition holds; false when it still does not after timeoutMs.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
  return QTest::qWaitFor(condition, timeoutMs);
}

}  // namespace testing_support
