/*
 * Walks the process's task directory and parses three small proc files per thread into one
 * snapshot. Counts are running totals, so a caller compares two snapshots, matching threads by
 * tid.
 */
#include "bench/job/ThreadCounters.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

namespace {

// The value of a "Key:\tvalue" line of a status file; -1 when it is missing.
long StatusValue(const std::string& status, const std::string& key) {
  // The newline and colon force a whole-key match: "voluntary_ctxt_switches" is also the tail of
  // "nonvoluntary_ctxt_switches".
  const std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return -1;
  // Skips newline, key and colon: for a 23-character key, at + 25 is the tab, which strtol passes
  // over.
  return std::strtol(status.c_str() + at + key.size() + 2, nullptr, 10);
}

// On false, counters may be partly filled, so the caller must drop it.
bool ReadThread(const std::string& folder, ThreadCounters& counters) {
  std::ifstream comm(folder + "/comm");
  std::ifstream statusFile(folder + "/status");
  std::ifstream schedstat(folder + "/schedstat");
  if (!comm || !statusFile || !(schedstat >> counters.cpuNs)) return false;
  std::getline(comm, counters.name);
  const std::string status((std::istreambuf_iterator<char>(statusFile)),
                           std::istreambuf_iterator<char>());
  counters.voluntary = StatusValue(status, "voluntary_ctxt_switches");
  counters.nonvoluntary = StatusValue(status, "nonvoluntary_ctxt_switches");
  return counters.voluntary >= 0 && counters.nonvoluntary >= 0;
}

}  // namespace

// The result points into threads and dangles once that vector is destroyed or reallocates.
const ThreadCounters* FindThread(const std::vector<ThreadCounters>& threads, pid_t tid) {
  for (const ThreadCounters& thread : threads)
    if (thread.tid == tid) return &thread;
  return nullptr;
}

std::vector<ThreadCounters> ReadThreadCounters() {
  std::vector<ThreadCounters> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = ::readdir(tasks)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
    // "." and ".." become 0 in atoi and are skipped here.
    if (tid <= 0) continue;
    ThreadCounters counters;
    counters.tid = tid;
    if (ReadThread(std::string("/proc/self/task/") + entry->d_name, counters))
      threads.push_back(counters);
  }
  ::closedir(tasks);
  return threads;
}

}  // namespace bench
