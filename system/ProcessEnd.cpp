#include "system/ProcessEnd.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>

#include "system/PreparedAborts.h"

namespace platform {

namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// A crash from a stack that has run out needs a stack of its own to run the handler on.
constexpr std::size_t CrashStackSize = 64 * 1024;
alignas(16) char CrashStack[CrashStackSize];

// What the layers above prepared for a crash besides the aborts: the download record lines.
// Set once, before the handler is installed; read only by the handler.
CrashRecordWriter CrashRecords = nullptr;

extern "C" void OnCrash(int signal) {
  SendPreparedAborts();
  // The download records of what was under way, with the signal in their words.
  char words[48] = "program crashed (signal ";
  std::size_t length = std::strlen(words);
  char digits[8];
  int count = 0;
  for (unsigned rest = static_cast<unsigned>(signal); count == 0 || rest != 0; rest /= 10)
    digits[count++] = static_cast<char>('0' + rest % 10);
  while (count > 0) words[length++] = digits[--count];
  words[length++] = ')';
  words[length] = '\0';
  if (CrashRecords != nullptr) CrashRecords(words);
  // Back to the default and raised again: a fault of the code re-runs and ends the process the
  // same way when the handler returns, one sent by kill or raise needs the raise.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void SetUpProcessEnd(CrashRecordWriter writeRecords) {
  CrashRecords = writeRecords;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);

  RaiseOpenFileLimit();

  stack_t stack{};
  stack.ss_sp = CrashStack;
  stack.ss_size = CrashStackSize;
  const bool ownStack = ::sigaltstack(&stack, nullptr) == 0;
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  sigemptyset(&crash.sa_mask);
  // SA_NODEFER: the raise inside the handler is delivered at once, to the default action.
  crash.sa_flags = SA_NODEFER | (ownStack ? SA_ONSTACK : 0);
  for (const int signal : CrashSignals) ::sigaction(signal, &crash, nullptr);
}

}  // namespace platform
