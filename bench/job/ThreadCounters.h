#pragma once
// The context switches and CPU time of every thread of this process, read from /proc/self/task:
// each time a thread blocks it makes a voluntary switch, so over a span of time their growth
// counts its wake-ups. Plain C++, any thread.

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

struct ThreadCounters {
  pid_t tid = 0;
  std::string name;  // as the system shows it, at most 15 characters
  long voluntary = 0;
  long nonvoluntary = 0;
  long long cpuNs = 0;  // time on a processor so far
};

// The thread with this tid among threads; nullptr when it is not there.
const ThreadCounters* FindThread(const std::vector<ThreadCounters>& threads, pid_t tid);

// Every thread alive now; a thread that ends while it is read is left out.
std::vector<ThreadCounters> ReadThreadCounters();

}  // namespace bench
