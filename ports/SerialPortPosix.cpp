#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "ports/PortUse.h"
#include "ports/SerialPort.h"
#include "ports/SerialQueue.h"
#include "system/Deadline.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A port that keeps reporting input and then gives none is treated as gone after this many wake-ups
// in a row; otherwise such a port would keep the receive thread busy for nothing.
constexpr int kEmptyWakeupLimit = 3;

// Changes what makes the line carry bytes unchanged at 4800 8N1 with reads that return at once.
// Hardware flow control (CRTSCTS), HUPCL and the modem lines are left as the port had them.
void MakeMeterLine(termios& line) {
  ::cfsetispeed(&line, B4800);
  ::cfsetospeed(&line, B4800);
  line.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  // CLOCAL: a meter cable carries data and ground only, so carrier detect is never raised, or
  // floats. Taken as a modem line, a carrier that is absent or drops would hang the port up in
  // the middle of a download; this line is local.
  line.c_cflag |= CS8 | CREAD | CLOCAL;
  // Software flow control off. A new tty comes with IXON set (a terminal default), under which
  // the driver swallows 0x11 and 0x13 coming in and a stray 0x13 stops all output until a 0x11
  // follows: a byte of line noise could hold Send for good. The meter speaks no XON/XOFF, and
  // neither side may take bytes out of the stream.
  line.c_iflag &= ~(IXON | IXOFF | IXANY);
  // No translation or stripping of received bytes; breaks and errors must not flush or mark input.
  line.c_iflag &= ~(INLCR | IGNCR | ICRNL | IUCLC | ISTRIP | INPCK | PARMRK | BRKINT | IMAXBEL);
  line.c_oflag &= ~OPOST;
  line.c_lflag &= ~(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG |
                    IEXTEN | XCASE);
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
}

// Whether the tty has been made exclusive (TIOCEXCL) by whoever opened it before. Root's open
// succeeds even then, so this is asked rather than left to open(). A kernel that cannot tell
// (before Linux 3.8) leaves it to open() and the lock.
bool HeldExclusively(int fd) {
  int exclusive = 0;
  return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

}  // namespace

struct SerialPort::Private {
  int fd = -1;
  int wakeFd = -1;
  bool exclusiveSet = false;  // TIOCEXCL is this port's own, to be cleared on Close
  // The line settings found at Open, put back by Close.
  termios found{};
  bool foundValid = false;
  UucpLock lock;
  std::unique_ptr<SerialQueue> queue;
  // Receive thread only: the device reported a hang-up or an I/O error.
  bool gone = false;
  // Receive thread only: wake-ups that reported input and then gave no byte, in a row.
  int emptyWakeups = 0;
  bool readSinceWait = true;
  // Receive thread only: bytes read off the device and not yet taken by ReadByte.
  unsigned char readAhead[256] = {};
  int readAheadPos = 0;
  int readAheadEnd = 0;

  // Refills readAhead with what the device holds; false when it held nothing.
  bool ReadAhead();
};

SerialPort::SerialPort() : d_(std::make_unique<Private>()) {}

SerialPort::~SerialPort() {
  Close();
}

PortResult SerialPort::Open(const std::string& device) {
  Private& d = *d_;
  if (d.fd >= 0) return {};
  // O_NONBLOCK: a line without carrier must not hold the open, and every wait goes through poll.
  // Opening changes nothing on a line that is open elsewhere already (its modem lines are up),
  // so who else has it is asked of a device known to be a terminal.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return PortResult::FromError(errno);

  PortResult result;
  if (!::isatty(fd)) {
    result = PortResult::FromError(errno);
  } else if (HeldExclusively(fd)) {
    // Another program made the line its own. Root may open it all the same; it stays theirs.
    result = PortResult::FromError(EBUSY);
  } else if (!LookAtDeviceUse(device).holders.empty()) {
    // Open in another process (a terminal program, a login, a script's cat): two readers would
    // each take bytes of the other's replies.
    result = PortResult::FromError(EBUSY);
  } else if (const PortResult locked = d.lock.Take(device); !locked) {
    result = locked;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The lock is taken before TIOCEXCL so a refused open leaves the other program's line as it
    // was.
    result = PortResult::FromError((errno == EWOULDBLOCK) ? EBUSY : errno);
  } else if (::tcgetattr(fd, &d.found) != 0) {
    result = PortResult::FromError(errno);
  } else if (::ioctl(fd, TIOCEXCL) != 0) {
    result = PortResult::FromError(errno);
  } else {
    d.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.wakeFd < 0) {
      result = PortResult::FromError(errno);
      ::ioctl(fd, TIOCNXCL);
    }
  }
  if (!result) {
    ::close(fd);
    d.lock.Release();
    return result;
  }
  d.fd = fd;
  d.foundValid = true;
  d.queue = MakeSerialQueue();
  d.readAheadPos = d.readAheadEnd = 0;
  d.exclusiveSet = true;
  d.gone = false;
  d.emptyWakeups = 0;
  d.readSinceWait = true;
  return {};
}

int SerialPort::Descriptor() const {
  return d_->fd;
}

bool SerialPort::IsOpen() const {
  return d_->fd >= 0;
}

PortResult SerialPort::Configure() {
  const int fd = d_->fd;
  if (fd < 0) return PortResult::Of(PortFailure::NotOpen);
  termios line{};
  if (::tcgetattr(fd, &line) != 0) return PortResult::Of(PortFailure::LineNotSet, errno);
  MakeMeterLine(line);
  if (::tcsetattr(fd, TCSANOW, &line) != 0) return PortResult::Of(PortFailure::LineNotSet, errno);
  // tcsetattr reports success when any part was taken, so read back what the reads rely on.
  termios applied{};
  if (::tcgetattr(fd, &applied) != 0) return PortResult::Of(PortFailure::LineNotSet, errno);
  const bool taken = applied.c_cc[VMIN] == 0 && applied.c_cc[VTIME] == 0 &&
                     (applied.c_lflag & ICANON) == 0 && (applied.c_iflag & IXON) == 0;
  return taken ? PortResult{} : PortResult::Of(PortFailure::LineNotSet);
}

PortResult SerialPort::Write(const void* data, std::int32_t length, std::int32_t& written) {
  written = 0;
  const int fd = d_->fd;
  if (fd < 0) return PortResult::Of(PortFailure::NotOpen);
  if (data == nullptr || length <= 0) return {};
  const auto deadline = Clock::now() + kWriteLimitPerByte * length;
  const auto* bytes = static_cast<const unsigned char*>(data);
  PortResult result;
  while (written < length) {
    const ssize_t n = ::write(fd, bytes + written, static_cast<size_t>(length - written));
    if (n > 0) {
      written += static_cast<std::int32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;  // a signal came in before anything was written
    if (n < 0 && errno != EAGAIN) {
      // A device that hung up or was pulled refuses with EIO (a tty whose far end is gone).
      result = PortResult::Of(errno == EIO || errno == ENXIO || errno == ENODEV
                                  ? PortFailure::Gone
                                  : PortFailure::System,
                              errno);
      break;
    }
    // The output queue is full: wait until it takes more, as long as the limit allows.
    pollfd out{fd, POLLOUT, 0};
    const int ready = ::poll(&out, 1, platform::MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      result = PortResult::Of(PortFailure::System, errno);
      break;
    }
    if ((out.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      result = PortResult::Of(PortFailure::Gone);
      break;
    }
    if (ready == 0) {
      result = PortResult::Of(PortFailure::Incomplete);
      break;
    }
  }
  if (written > 0) d_->queue->Written(written);
  return result;
}

std::int32_t SerialPort::QueuedOutput() const {
  return d_->fd < 0 ? 0 : d_->queue->Queued(d_->fd);
}

void SerialPort::WaitUntilSent() {
  const int fd = d_->fd;
  if (fd < 0) return;
  // tcdrain would wait without limit (a line held by flow control never drains), so watch the
  // queue, giving what is still in it 10 ms per byte.
  int queued = d_->queue->Queued(fd);
  if (queued <= 0) return;
  const auto deadline = Clock::now() + kWriteLimitPerByte * queued;
  for (;;) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kByteTimeOnLine * queued));
    queued = d_->queue->Queued(fd);
    if (queued <= 0) return;
  }
}

PortResult SerialPort::Close() {
  Private& d = *d_;
  if (d.fd < 0) return PortResult::Of(PortFailure::NotOpen);
  // The last command before the port closes (the end of a download, of a meter-ID exchange)
  // reaches the meter whole.
  WaitUntilSent();
  // The line as it was found. A device gone away takes no settings any more (EIO), and a new one
  // plugged in comes with its own: nothing to do about a failure here.
  if (d.foundValid) ::tcsetattr(d.fd, TCSANOW, &d.found);
  d.foundValid = false;
  // Only the exclusivity this port set itself is given up; another program's is never touched.
  if (d.exclusiveSet) ::ioctl(d.fd, TIOCNXCL);
  d.exclusiveSet = false;
  // No retry on EINTR: Linux releases the descriptor even then, and it may already be reused.
  const PortResult closed =
      ::close(d.fd) == 0 ? PortResult{} : PortResult::Of(PortFailure::System, errno);
  d.fd = -1;
  if (d.wakeFd >= 0) ::close(d.wakeFd);
  d.wakeFd = -1;
  d.lock.Release();
  return closed;
}

void SerialPort::WaitForInput() {
  Private& d = *d_;
  if (d.fd < 0 || d.wakeFd < 0) return;
  // Bytes read ahead and not yet taken can be read at once, as if still queued in the device.
  if (d.readAheadPos != d.readAheadEnd && !d.gone) return;
  if (!d.gone) {
    d.emptyWakeups = d.readSinceWait ? 0 : d.emptyWakeups + 1;
    if (d.emptyWakeups >= kEmptyWakeupLimit) {
      // Back to the caller first, so that it learns of the loss before it sleeps.
      d.gone = true;
      return;
    }
  }
  d.readSinceWait = true;

  // A gone device would report itself at once for ever; from then on only a wake ends the wait.
  pollfd waits[2] = {{d.wakeFd, POLLIN, 0}, {d.gone ? -1 : d.fd, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(waits, 2, -1);
  } while (ready < 0 && errno == EINTR);  // a signal is no reason to stop waiting
  if (ready < 0) return;

  if ((waits[0].revents & POLLIN) != 0) {
    // Consume the wake so that a later wait (after a restart) blocks again.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = ::read(d.wakeFd, &count, sizeof count);
  }
  if ((waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    d.gone = true;
  } else if ((waits[1].revents & POLLIN) != 0) {
    d.readSinceWait = false;
  }
}

bool SerialPort::ReadByte(unsigned char& byte) {
  Private& d = *d_;
  if (d.fd < 0 || d.gone) return false;
  // A reply comes in a burst: one read takes what has arrived off the device, and the bytes are
  // handed out from here one per call, those behind a terminator left for the next pass.
  if (d.readAheadPos == d.readAheadEnd && !d.ReadAhead()) return false;
  byte = d.readAhead[d.readAheadPos++];
  d.readSinceWait = true;
  return true;
}

bool SerialPort::Private::ReadAhead() {
  readAheadPos = readAheadEnd = 0;
  for (;;) {
    const ssize_t n = ::read(fd, readAhead, sizeof readAhead);
    if (n > 0) {
      readAheadEnd = static_cast<int>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;  // interrupted before a byte was taken
    // 0 and EAGAIN: nothing queued now (raw mode with VMIN 0 returns 0, O_NONBLOCK gives EAGAIN).
    if (n < 0 && errno != EAGAIN) gone = true;
    return false;
  }
}

bool SerialPort::Gone() const {
  return d_->gone;
}

void SerialPort::Wake() {
  const int wakeFd = d_->wakeFd;
  if (wakeFd < 0) return;
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(wakeFd, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN would mean the counter is full, which means a wake is pending anyway.
}

}  // namespace platform
