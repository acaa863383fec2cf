#include "texts/MeterCommands.h"

#include <cstdio>

namespace {

// snprintf's result is the length the whole text would have had; anything at or above size means
// the text was cut, and a cut command must never go to the meter.
bool Formed(int length, char* buffer, std::size_t size) {
  if (length >= 0 && static_cast<std::size_t>(length) < size) return true;
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  return false;
}

bool Usable(const char* meterId, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  if (meterId != nullptr) return true;
  buffer[0] = '\0';
  return false;
}

}  // namespace

bool FormSetMaidCommand(const char* meterId, char* buffer, std::size_t size) {
  if (!Usable(meterId, buffer, size)) return false;
  return Formed(std::snprintf(buffer, size, "%%!?SET_MAID %s\r", meterId), buffer, size);
}

bool FormMaidIdCommand(const char* meterId, char* buffer, std::size_t size) {
  if (!Usable(meterId, buffer, size)) return false;
  return Formed(std::snprintf(buffer, size, "MAID %s\r", meterId), buffer, size);
}
