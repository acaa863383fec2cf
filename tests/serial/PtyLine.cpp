/*
 * Opens a pseudo-terminal pair that stands in for a serial line: the code under test opens the
 * slave by its path, while Write and Read work the master as the line's far end. Both ends are
 * raw, so bytes pass unchanged and without echo, and non-blocking, so waiting is done by poll with
 * a limit.
 */
#include "tests/serial/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace serial_testing {

namespace {

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

}  // namespace

PtyLine::PtyLine() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  slavePath_ = name;
  MakeRaw(master_);
  MakeRaw(slave_);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
}

PtyLine::~PtyLine() {
  CloseMaster();
  if (slave_ >= 0) close(slave_);
}

void PtyLine::MapToPort(int port) const {
  setenv(("QUENDRAL_COM" + std::to_string(port)).c_str(), slavePath_.c_str(), 1);
}

bool PtyLine::Write(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{master_, POLLOUT, 0};
      // The second allowed here is for each wait, not the whole text; on false, part of the bytes
      // may already be out.
      if (poll(&out, 1, 1000) <= 0) return false;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;
    }
  }
  return true;
}

std::string PtyLine::Read(std::size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string received;
  while (received.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd in{master_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
    if (poll(&in, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    // Never takes more than is still missing: with 4 of 6 bytes received it asks for 2, and later
    // bytes stay for the next Read.
    const ssize_t n = read(master_, chunk, std::min(sizeof chunk, count - received.size()));
    if (n > 0) received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

int PtyLine::PendingAtSlave() const {
  int pending = 0;
  ioctl(slave_, FIONREAD, &pending);
  return pending;
}

void PtyLine::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Lets the destructor call this again without closing a reused descriptor number.
  master_ = -1;
}

}  // namespace serial_testing
