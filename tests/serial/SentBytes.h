#pragma once
// What a channel's Send wrote, for tests that count the bytes: a Send that fails is a test
// failure of its own (with the words the user would read), so a count of 0 never hides one.
// UI thread, like the channel.

#include <gtest/gtest.h>

#include <cstdint>

#include "serial/CommWin.h"

namespace serial_testing {

inline std::int32_t SentBytes(TCommWin& channel, const char* text, std::int32_t length = -1) {
  std::int32_t written = -1;
  const platform::PortResult sent = channel.Send(text, length, &written);
  EXPECT_TRUE(sent) << platform::PortResultText(channel.DeviceName(), sent);
  return written;
}

}  // namespace serial_testing
