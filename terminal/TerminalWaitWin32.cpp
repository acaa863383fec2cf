// The terminal session's wait on Windows: one auto-reset event that the ports' reader threads
// (SystemCarrierWin32.cpp), the standard input reader and the console control handler set, with
// the next deadline as its time-out. Ctrl-C and Ctrl-Break end the program as SIGINT ends it
// on POSIX; a closed console, a logoff or a shutdown as a hang-up.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "terminal/Carrier.h"
#include "terminal/Terminal.h"
#include "terminal/TerminalWait.h"

namespace terminal {

namespace {

// POSIX's numbers, which the exit status is made of (128 + the number): Windows has no signals.
constexpr int InterruptSignal = 2;  // SIGINT
constexpr int HangUpSignal = 1;     // SIGHUP

HANDLE WakeEvent() {
  static const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

std::atomic<int> endingSignal{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  const int signal =
      type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? InterruptSignal : HangUpSignal;
  int none = 0;
  endingSignal.compare_exchange_strong(none, signal);
  ::SetEvent(WakeEvent());
  // The system ends the process as soon as the handler of a closed console returns (and a few
  // seconds later in any case): it waits here while the main thread ends the dialogues, and the
  // program's own end ends it.
  if (signal == HangUpSignal) ::Sleep(INFINITE);
  return TRUE;
}

bool IsConsole(DWORD which) {
  const HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void WakeSession() {
  ::SetEvent(WakeEvent());
}

namespace {

// What standard input has given: a thread of its own reads it (a console or a pipe cannot be
// waited on beside the ports), started when an answer is first waited for. It may still wait for
// a line when the session has ended, so it shares what it fills with the session.
struct TypedInput {
  std::mutex mutex;
  std::string typed;   // read and not yet taken, without the console's carriage returns
  bool ended = false;  // the input has ended (or cannot be read)
};

void ReadTyped(const std::shared_ptr<TypedInput>& input) {
  const HANDLE handle = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  for (;;) {
    DWORD got = 0;
    const bool ok = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                    ::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) != 0;
    {
      const std::lock_guard<std::mutex> lock(input->mutex);
      if (!ok || got == 0) {
        input->ended = true;
      } else {
        for (DWORD i = 0; i < got; ++i)
          if (buffer[i] != '\r') input->typed.push_back(buffer[i]);
      }
    }
    WakeSession();
    if (!ok || got == 0) return;
  }
}

}  // namespace

struct SessionWait::Private {
  std::shared_ptr<TypedInput> input = std::make_shared<TypedInput>();
  bool reading = false;

  void StartReading() {
    if (reading) return;
    reading = true;
    // Blocked in ReadFile until a line comes: left to run when the program ends.
    std::thread(ReadTyped, input).detach();
  }
  bool Readable() {
    const std::lock_guard<std::mutex> lock(input->mutex);
    return input->ended || !input->typed.empty();
  }
};

SessionWait::SessionWait() : d_(std::make_unique<Private>()) {
  endingSignal.store(0);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // The progress line redraws with the terminal's escapes, which a console of Windows 10 and
  // later carries out once asked to.
  if (IsConsole(STD_OUTPUT_HANDLE)) {
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode))
      ::SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

SessionWait::~SessionWait() {
  ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

Woken SessionWait::Until(const std::vector<Carrier*>& carriers, bool input,
                         std::optional<Clock::time_point> due) {
  if (input) d_->StartReading();
  DWORD timeout = INFINITE;
  if (due) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    timeout = static_cast<DWORD>(std::clamp<long long>(ms, 0, 60'000));
  }
  Woken woken;
  const bool ready = endingSignal.load() != 0 || (input && d_->Readable());
  if (!ready && ::WaitForSingleObject(WakeEvent(), timeout) == WAIT_FAILED) {
    woken.failed = true;
    return woken;
  }
  woken.signal = endingSignal.exchange(0);
  woken.input = input && d_->Readable();
  // Which port woke the wait is not told: each is offered a read, which takes nothing from a
  // port whose reader still waits; its backend tells a hang-up apart by itself.
  for (Carrier* carrier : carriers) woken.ports.push_back({carrier, 0});
  return woken;
}

long SessionWait::ReadInput(char* buffer, std::size_t size) {
  TypedInput& input = *d_->input;
  const std::lock_guard<std::mutex> lock(input.mutex);
  if (input.typed.empty()) {
    if (input.ended) return 0;
    errno = EAGAIN;
    return -1;
  }
  const std::size_t taken = std::min(size, input.typed.size());
  std::memcpy(buffer, input.typed.data(), taken);
  input.typed.erase(0, taken);
  return static_cast<long>(taken);
}

void SessionWait::DropTypedAhead() {
  if (IsConsole(STD_INPUT_HANDLE)) ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
  const std::lock_guard<std::mutex> lock(d_->input->mutex);
  d_->input->typed.clear();
}

bool InputIsTerminal() {
  return IsConsole(STD_INPUT_HANDLE);
}

bool OutputIsTerminal() {
  return IsConsole(STD_OUTPUT_HANDLE);
}

std::string EndingSignalName(int signal) {
  return signal == InterruptSignal ? "Ctrl-C" : signal == HangUpSignal ? "the console closed"
                                                                        : "signal " + std::to_string(signal);
}

}  // namespace terminal

// The program entry's way in (win32/entry.cpp). A windows program started from a console has
// none of its own: its output goes to the one it was started from unless it was sent elsewhere.
int RunTerminal(int argc, char** argv) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if ((output == nullptr || output == INVALID_HANDLE_VALUE) &&
      ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    std::freopen("CONIN$", "r", stdin);
  }
  return terminal::Run(argc, argv);
}
