// UI timers used as guards: switching on counts afresh, switching on again does not, and a new
// interval on a running timer counts from the change. Elapsed times are only checked against the
// bounds that tell a restart from none, with wide margins for a loaded machine.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QObject>
#include <QtTest/QTest>

#include "platform/UiTimer.h"
#include "tests/support/UiWait.h"

namespace {

using platform::UiTimer;
using testing_support::WaitUntil;

class UiTimerTest : public ::testing::Test {
 protected:
  UiTimerTest() {
    QObject::connect(&timer, &QTimer::timeout, [this] { ++expiries; });
  }

  // Milliseconds from now until the next expiry; -1 when none comes within timeoutMs.
  qint64 MsUntilExpiry(int timeoutMs = 5000) {
    const int before = expiries;
    QElapsedTimer clock;
    clock.start();
    if (!WaitUntil([&] { return expiries > before; }, timeoutMs)) return -1;
    return clock.elapsed();
  }

  QObject owner;
  UiTimer timer{&owner, "GuardTimer", 1000};
  int expiries = 0;
};

TEST_F(UiTimerTest, IsCreatedOffNamedAndRepeating) {
  EXPECT_EQ(timer.objectName(), "GuardTimer");
  EXPECT_EQ(timer.parent(), &owner);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);

  timer.SetInterval(30);
  timer.SetEnabled(true);
  EXPECT_TRUE(WaitUntil([this] { return expiries >= 3; }, 5000));
  EXPECT_TRUE(timer.Enabled());
}

TEST_F(UiTimerTest, SwitchingOffStopsItAndOffAgainChangesNothing) {
  timer.SetInterval(30);
  timer.SetEnabled(true);
  ASSERT_TRUE(WaitUntil([this] { return expiries >= 1; }, 5000));
  timer.SetEnabled(false);
  timer.SetEnabled(false);
  const int atStop = expiries;
  QTest::qWait(200);
  EXPECT_EQ(expiries, atStop);
  EXPECT_FALSE(timer.Enabled());
}

TEST_F(UiTimerTest, SwitchingOnAgainAfterOffCountsTheWholeInterval) {
  timer.SetEnabled(true);
  QTest::qWait(500);
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  const qint64 ms = MsUntilExpiry();
  ASSERT_NE(ms, -1);
  EXPECT_GE(ms, 950) << "the interval went on from the first arming";
  EXPECT_EQ(expiries, 1);
}

TEST_F(UiTimerTest, SwitchingOnWhileOnKeepsTheRunningCount) {
  timer.SetEnabled(true);
  QTest::qWait(300);
  timer.SetEnabled(true);
  const qint64 ms = MsUntilExpiry();
  ASSERT_NE(ms, -1);
  EXPECT_LT(ms, 900) << "switching on again restarted the count";
}

TEST_F(UiTimerTest, NewIntervalWhileOnCountsFromTheChange) {
  timer.SetEnabled(true);
  QTest::qWait(300);
  timer.SetInterval(800);
  EXPECT_EQ(timer.Interval(), 800);
  const qint64 ms = MsUntilExpiry();
  ASSERT_NE(ms, -1);
  EXPECT_GE(ms, 750) << "the new interval was counted from the first arming";
  EXPECT_TRUE(timer.Enabled());
}

TEST_F(UiTimerTest, NewIntervalWhileOffLeavesItOff) {
  timer.SetInterval(20);
  QTest::qWait(100);
  EXPECT_FALSE(timer.Enabled());
  EXPECT_EQ(expiries, 0);
}

}  // namespace
