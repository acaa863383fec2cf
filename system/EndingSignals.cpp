/*
 * Joins a fixed table and the run-time real-time range into one list, and names a signal by trying
 * glibc's abbreviation, then that range, then the bare number.
 */
#include "system/EndingSignals.h"

#include <signal.h>
#include <string.h>

#include <iterator>

namespace platform {

namespace {

constexpr int FixedEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP,    SIGQUIT, SIGUSR1,
                                      SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL,
                                      SIGXCPU, SIGPWR,  SIGSTKFLT};

}  // namespace

std::vector<int> EndingSignalNumbers() {
  // The real-time signals' numbers are known only at run time.
  std::vector<int> all(std::begin(FixedEndingSignals), std::end(FixedEndingSignals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) all.push_back(signal);
  return all;
}

std::string SignalName(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  // The abbreviation comes without its prefix ("TERM"), and is null for real-time signals.
  if (abbreviation != nullptr) return std::string("SIG") + abbreviation;
  // With SIGRTMIN at 34, signal 37 gives "SIGRTMIN+3" and 34 itself "SIGRTMIN+0".
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return "signal " + std::to_string(signal);
}

}  // namespace platform
