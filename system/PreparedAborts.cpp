#include "system/PreparedAborts.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A slot is armed last and disarmed first, so a reader that finds it armed finds the bytes and
// descriptor that belong together (the UI thread changes one only while it is disarmed).
struct Slot {
  std::atomic<bool> armed{false};
  std::atomic<int> fd{-1};
  std::atomic<std::size_t> length{0};
  char bytes[PreparedAbortSize] = {};
};

Slot Slots[PreparedAbortPorts];
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<std::size_t>::is_always_lock_free);

// At 4800 baud a 13-byte abort takes 27 ms on the wire; the system takes it at once unless its
// queue is full, and then this is what it is given to make room.
constexpr int RoomWaitMs = 200;

bool WriteWhole(int fd, const char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd, bytes + done, length - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd out{fd, POLLOUT, 0};
      if (::poll(&out, 1, RoomWaitMs) > 0) continue;
    }
    return false;
  }
  return true;
}

Slot* SlotOf(int port) {
  return port >= 1 && port <= PreparedAbortPorts ? &Slots[port - 1] : nullptr;
}

}  // namespace

void PrepareAbort(int port, int fd, const char* command) {
  Slot* slot = SlotOf(port);
  if (slot == nullptr) return;
  slot->armed = false;
  const std::size_t length = command != nullptr ? std::strlen(command) : 0;
  if (fd < 0 || length == 0 || length >= PreparedAbortSize) return;
  std::memcpy(slot->bytes, command, length);
  slot->length = length;
  slot->fd = fd;
  slot->armed = true;
}

void WithdrawAbort(int port) {
  if (Slot* slot = SlotOf(port)) slot->armed = false;
}

bool AbortPrepared(int port) {
  const Slot* slot = SlotOf(port);
  return slot != nullptr && slot->armed;
}

int SendPreparedAborts() {
  const int savedErrno = errno;
  int sent = 0;
  for (Slot& slot : Slots) {
    if (!slot.armed.exchange(false)) continue;
    if (WriteWhole(slot.fd, slot.bytes, slot.length)) ++sent;
  }
  errno = savedErrno;
  return sent;
}

}  // namespace platform
