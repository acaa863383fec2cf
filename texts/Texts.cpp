#include "texts/Texts.h"

#include <cstdio>

namespace texts {

std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%d / %d  (%02d:%02d)", static_cast<int>(lineNumber),
                static_cast<int>(count), static_cast<int>(elapsedSeconds / 60),
                static_cast<int>(elapsedSeconds % 60));
  return text;
}

}  // namespace texts
