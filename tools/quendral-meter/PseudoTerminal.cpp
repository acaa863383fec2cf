#include "tools/quendral-meter/PseudoTerminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quendral_meter {

namespace {

// Raw at the line settings of the meter: no echo (an echo would send the program's own
// commands back as replies), no line editing, no translation of CR or LF.
bool SetRaw(int fd) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return false;
  ::cfmakeraw(&settings);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  ::cfsetispeed(&settings, B4800);
  ::cfsetospeed(&settings, B4800);
  return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

void FileDescriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // nothing to do about a failed close of a terminal at the end
  fd_ = fd;
}

bool PseudoTerminal::Fail(const char* step) {
  error_ = errno;
  failedStep_ = step;
  return false;
}

bool PseudoTerminal::Open() {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_.Valid()) return Fail("posix_openpt");
  if (::grantpt(master_.Get()) != 0) return Fail("grantpt");
  if (::unlockpt(master_.Get()) != 0) return Fail("unlockpt");
  char name[128];
  if (::ptsname_r(master_.Get(), name, sizeof name) != 0) return Fail("ptsname_r");
  slavePath_ = name;
  slave_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave_.Valid()) return Fail("open slave");
  if (!SetRaw(slave_.Get())) return Fail("tcsetattr slave");
  if (!SetRaw(master_.Get())) return Fail("tcsetattr master");
  // Never block the wait loop on a full terminal queue; the loop waits for room instead.
  const int flags = ::fcntl(master_.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(master_.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return Fail("fcntl O_NONBLOCK");
  return true;
}

int PseudoTerminal::DropUnreadOutput() {
  int unread = 0;
  if (::ioctl(slave_.Get(), FIONREAD, &unread) != 0 || unread <= 0) return 0;
  if (::tcflush(slave_.Get(), TCIFLUSH) != 0) return 0;
  return unread;
}

TerminalLink::~TerminalLink() {
  if (path_.empty()) return;
  // Another imitation started later may have taken the name over; its link stays.
  char target[256];
  const ssize_t length = ::readlink(path_.c_str(), target, sizeof target - 1);
  if (length < 0) return;
  target[length] = '\0';
  if (target_ == target) ::unlink(path_.c_str());
}

bool TerminalLink::Make(const std::string& path, const std::string& target) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) ::unlink(path.c_str());
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  path_ = path;
  target_ = target;
  return true;
}

}  // namespace quendral_meter
