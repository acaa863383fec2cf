/*
 * Waits for the session with one poll over the signal pipe, standard input when asked for, and the
 * ports. The constructor opens the pipe and installs the handlers, which write signal numbers that
 * Until reads back. The pipe is shared by the whole file, so only one SessionWait may exist at a
 * time.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "system/EndingSignals.h"
#include "terminal/Carrier.h"
#include "terminal/TerminalWait.h"

namespace terminal {

namespace {

// ---- The signal pipe --------------------------------------------------------------------------
//
// The signals that end the program on request write their number into one pipe and do nothing
// else; the poll loop reads it and ends every dialogue as Cancel ends it.

int signalPipe[2] = {-1, -1};

void OnEndingSignal(int signal) {
  // The handler can interrupt code that is about to read errno, so write must not change it.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
  errno = saved;
}

}  // namespace

struct SessionWait::Private {
  std::vector<std::pair<int, struct sigaction>> previous;

  // The first signal that came since the last call; 0 for none.
  int Take() const {
    unsigned char number = 0;
    int first = 0;
    // Empties the pipe, or the next poll would return at once; the non-blocking read ends the
    // loop.
    while (::read(signalPipe[0], &number, 1) == 1)
      if (first == 0) first = number;
    return first;
  }
};

SessionWait::SessionWait() : d_(std::make_unique<Private>()) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : platform::EndingSignalNumbers()) {
    struct sigaction previous {};
    ::sigaction(signal, &action, &previous);
    d_->previous.push_back({signal, previous});
  }
}

SessionWait::~SessionWait() {
  // Handlers are restored before the pipe is closed, so none writes to a closed descriptor.
  for (const auto& [signal, previous] : d_->previous) ::sigaction(signal, &previous, nullptr);
  for (int& fd : signalPipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

Woken SessionWait::Until(const std::vector<Carrier*>& carriers, bool input,
                         std::optional<Clock::time_point> due) {
  // owners runs parallel to waits; null marks the entries that are no port.
  std::vector<pollfd> waits;
  std::vector<Carrier*> owners;
  waits.push_back({signalPipe[0], POLLIN, 0});
  owners.push_back(nullptr);
  if (input) {
    waits.push_back({STDIN_FILENO, POLLIN, 0});
    owners.push_back(nullptr);
  }
  for (Carrier* carrier : carriers) {
    if (const int fd = carrier->Descriptor(); fd >= 0) {
      waits.push_back({fd, POLLIN, 0});
      owners.push_back(carrier);
    }
  }
  int timeout = -1;
  if (due) {
    // Rounded up: 0.4 ms becomes 1, where 0 would spin until the deadline. Past deadlines give 0,
    // and long ones are cut to a minute, after which Loop waits again.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
  }
  Woken woken;
  const int ready = ::poll(waits.data(), waits.size(), timeout);
  if (ready < 0) {
    // An interrupted poll is no failure: the signal's number is in the pipe for the next call.
    woken.failed = errno != EINTR;
    return woken;
  }
  if (ready == 0) return woken;
  if ((waits[0].revents & POLLIN) != 0) woken.signal = d_->Take();
  // Entry 1 is standard input only when input is set. Any event counts, so a hang-up is read as
  // the end.
  woken.input = input && waits[1].revents != 0;
  for (std::size_t i = 0; i < waits.size(); ++i)
    if (owners[i] != nullptr && waits[i].revents != 0)
      woken.ports.push_back({owners[i], waits[i].revents});
  return woken;
}

long SessionWait::ReadInput(char* buffer, std::size_t size) {
  return static_cast<long>(::read(STDIN_FILENO, buffer, size));
}

void SessionWait::DropTypedAhead() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

bool InputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool OutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

std::string EndingSignalName(int signal) {
  return platform::SignalName(signal);
}

}  // namespace terminal
