#include "texts/Texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace texts {

namespace {

// "0:41", "12:05", "1:02:05".
std::string Clock(std::int64_t seconds) {
  char text[32];
  const long long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  if (h > 0) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  }
  return text;
}

}  // namespace

std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%d / %d  (%02d:%02d)", static_cast<int>(lineNumber),
                static_cast<int>(count), static_cast<int>(elapsedSeconds / 60),
                static_cast<int>(elapsedSeconds % 60));
  return text;
}

std::string FormatBarText(std::int32_t taken, std::int32_t count, std::int64_t elapsedMs) {
  if (count <= 0) return {};
  taken = std::clamp(taken, 0, count);
  const std::string share = std::to_string(taken) + " of " + std::to_string(count) + " taken";
  if (taken < LinesBeforeTimeLeft || taken == count) return share;
  const double leftMs =
      static_cast<double>(std::max<std::int64_t>(elapsedMs, 0)) * (count - taken) / taken;
  // To the nearest second: the clock's ticks, whose own timing wavers a little, land on whole
  // seconds, and the text they show must not waver with them.
  const auto seconds = static_cast<std::int64_t>(std::floor(leftMs / 1000.0 + 0.5));
  return share + " \u00b7 " + Clock(seconds) + " left";
}

}  // namespace texts
