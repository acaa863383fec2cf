#include "platform/SystemError.h"

#include <cstring>

namespace platform {

std::string SystemErrorText(int errorNumber) {
  // strerror_r has two incompatible signatures; strerrordesc_np / strerrorname_np (glibc 2.32)
  // are thread-safe and return static text, which is all we need.
  const char* description = strerrordesc_np(errorNumber);
  const char* name = strerrorname_np(errorNumber);
  std::string text = description ? description : "Unknown error";
  text += " (";
  if (name) {
    text += name;
  } else {
    text += "errno ";
    text += std::to_string(errorNumber);
  }
  text += ")";
  return text;
}

}  // namespace platform
