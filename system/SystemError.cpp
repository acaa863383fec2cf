#include "system/SystemError.h"

#include <cstring>

namespace platform {

std::string SystemErrorText(int errorNumber) {
  // strerror_r has two incompatible signatures; strerrordesc_np / strerrorname_np (glibc 2.32)
  // are thread-safe and return static text, which is all we need.
  const char* description = strerrordesc_np(errorNumber);
  std::string text = description ? description : "Unknown error";
  text += " (";
  text += ErrorName(errorNumber);
  text += ")";
  return text;
}

std::string ErrorName(int errorNumber) {
  if (const char* name = strerrorname_np(errorNumber)) return name;
  std::string text = "errno ";
  text += std::to_string(errorNumber);
  return text;
}

}  // namespace platform
