#pragma once
// Looking at the process's own threads from the outside, through /proc: which exist, whether one
// sleeps, how much CPU it has used. Lets a test tell a sleeping receive thread from a spinning one.

#include <sys/types.h>

#include <set>

namespace serial_testing {

std::set<pid_t> ThreadIds();
// The one thread named `name` that exists now and did not in `before`; 0 when there is not
// exactly one.
pid_t NewThread(const std::set<pid_t>& before, const char* name);

struct ThreadSample {
  char state = '?';  // R running, S sleeping, ...
  long long cpuNanoseconds = 0;
  long long voluntarySwitches = 0;  // grows each time the thread goes to sleep
};
// False when the thread no longer exists.
bool Sample(pid_t thread, ThreadSample& sample);

}  // namespace serial_testing
