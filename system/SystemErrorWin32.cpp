// The error texts on Windows: the C runtime's errno values have the POSIX names, but the runtime
// knows no call that gives a value's name, so the names are listed here.
#include <cerrno>
#include <cstring>

#include "system/SystemError.h"

namespace platform {

namespace {

struct ErrorNameEntry {
  int number;
  const char* name;
};

#define QUENDRAL_ERRNO(name) {name, #name}
constexpr ErrorNameEntry kErrorNames[] = {
    QUENDRAL_ERRNO(EPERM),        QUENDRAL_ERRNO(ENOENT),     QUENDRAL_ERRNO(ESRCH),
    QUENDRAL_ERRNO(EINTR),        QUENDRAL_ERRNO(EIO),        QUENDRAL_ERRNO(ENXIO),
    QUENDRAL_ERRNO(ENOEXEC),      QUENDRAL_ERRNO(EBADF),      QUENDRAL_ERRNO(ECHILD),
    QUENDRAL_ERRNO(EAGAIN),       QUENDRAL_ERRNO(ENOMEM),     QUENDRAL_ERRNO(EACCES),
    QUENDRAL_ERRNO(EFAULT),       QUENDRAL_ERRNO(EBUSY),      QUENDRAL_ERRNO(EEXIST),
    QUENDRAL_ERRNO(EXDEV),        QUENDRAL_ERRNO(ENODEV),     QUENDRAL_ERRNO(ENOTDIR),
    QUENDRAL_ERRNO(EISDIR),       QUENDRAL_ERRNO(EINVAL),     QUENDRAL_ERRNO(ENFILE),
    QUENDRAL_ERRNO(EMFILE),       QUENDRAL_ERRNO(ENOTTY),     QUENDRAL_ERRNO(EFBIG),
    QUENDRAL_ERRNO(ENOSPC),       QUENDRAL_ERRNO(ESPIPE),     QUENDRAL_ERRNO(EROFS),
    QUENDRAL_ERRNO(EMLINK),       QUENDRAL_ERRNO(EPIPE),      QUENDRAL_ERRNO(EDOM),
    QUENDRAL_ERRNO(ERANGE),       QUENDRAL_ERRNO(EDEADLK),    QUENDRAL_ERRNO(ENAMETOOLONG),
    QUENDRAL_ERRNO(ENOLCK),       QUENDRAL_ERRNO(ENOSYS),     QUENDRAL_ERRNO(ENOTEMPTY),
    QUENDRAL_ERRNO(EILSEQ),       QUENDRAL_ERRNO(ETIMEDOUT),  QUENDRAL_ERRNO(ECANCELED),
    QUENDRAL_ERRNO(EWOULDBLOCK),  QUENDRAL_ERRNO(ELOOP),      QUENDRAL_ERRNO(EOVERFLOW),
    QUENDRAL_ERRNO(ENOTSUP),      QUENDRAL_ERRNO(EOPNOTSUPP), QUENDRAL_ERRNO(ETXTBSY),
};
#undef QUENDRAL_ERRNO

}  // namespace

std::string SystemErrorText(int errorNumber) {
  // The runtime's strerror keeps its text per thread, so it is copied at once.
  const char* description = std::strerror(errorNumber);
  std::string text = description ? description : "Unknown error";
  text += " (";
  text += ErrorName(errorNumber);
  text += ")";
  return text;
}

std::string ErrorName(int errorNumber) {
  for (const ErrorNameEntry& entry : kErrorNames) {
    if (entry.number == errorNumber) return entry.name;
  }
  std::string text = "errno ";
  text += std::to_string(errorNumber);
  return text;
}

}  // namespace platform
