#pragma once
// The terminal session's one wait, apart from its rules: until an ending signal (or, on Windows,
// a console control event), an answer typed at standard input, a port with something to read,
// or the next deadline. The POSIX side polls the ports' descriptors, standard input and a signal
// pipe (TerminalWaitPosix.cpp); the Windows side waits on one event that the ports' reader
// threads, the standard input reader and the console control handler set (TerminalWaitWin32.cpp).
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "terminal/PortLink.h"

namespace terminal {

class Carrier;

// What ended a wait.
struct Woken {
  bool failed = false;  // the wait itself failed: the session cannot go on
  int signal = 0;       // the first ending signal since the last wait, by its POSIX number; 0: none
  bool input = false;   // standard input can be read without blocking
  // The carriers whose ports may have something to read, with what the system said of each
  // (poll's bits; 0 where the port's own backend tells a hang-up apart).
  std::vector<std::pair<Carrier*, short>> ports;
};

class SessionWait {
 public:
  // Takes the ending signals (the console's control events on Windows) for as long as it lives.
  SessionWait();
  ~SessionWait();
  SessionWait(const SessionWait&) = delete;
  SessionWait& operator=(const SessionWait&) = delete;

  // Waits on carriers' ports, on standard input when input is set, until due (none: no deadline).
  Woken Until(const std::vector<Carrier*>& carriers, bool input,
              std::optional<Clock::time_point> due);
  // Reads what standard input holds, as read(2) does: > 0 bytes, 0 at its end, < 0 with errno
  // EAGAIN when nothing is there yet.
  long ReadInput(char* buffer, std::size_t size);
  // Drops what was typed and not yet read.
  void DropTypedAhead();

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

// Whether standard input / output is a person's terminal (a console on Windows).
bool InputIsTerminal();
bool OutputIsTerminal();
// The name of an ending signal for the trace.
std::string EndingSignalName(int signal);

#ifdef _WIN32
// Ends the session's wait under way, or the next one: a port's reader thread has something for
// the main thread. Any thread.
void WakeSession();
#endif

}  // namespace terminal
