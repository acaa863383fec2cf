// The output queue as the tty driver reports it (TIOCOUTQ): the real line's own count.

#include <sys/ioctl.h>

#include "ports/SerialQueue.h"

namespace platform {

namespace {

class TtyQueue final : public SerialQueue {
 public:
  int Queued(int fd) const override {
    int queued = 0;
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : 0;
  }
  // The driver counts for itself.
  void Written(std::int32_t) override {}
};

}  // namespace

std::unique_ptr<SerialQueue> MakeSerialQueue() {
  return std::make_unique<TtyQueue>();
}

}  // namespace platform
