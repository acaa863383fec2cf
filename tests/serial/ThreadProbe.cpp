/*
 * Observes the process's own threads by reading /proc/self/task. A test notes the thread ids,
 * starts something, asks for the one new thread of a given name and then samples it. Nothing is
 * kept between calls, so the caller compares two samples itself.
 */
#include "tests/serial/ThreadProbe.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace serial_testing {

namespace {

std::string TaskFile(pid_t thread, const char* name) {
  return "/proc/self/task/" + std::to_string(thread) + "/" + name;
}

}  // namespace

std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    ids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return ids;
}

pid_t NewThread(const std::set<pid_t>& before, const char* name) {
  pid_t found = 0;
  for (pid_t id : ThreadIds()) {
    if (before.count(id) != 0) continue;
    // A thread that ended after the listing has no file to read and is skipped. The kernel keeps
    // at most 15 characters of a name, so a longer `name` would not match.
    std::ifstream comm(TaskFile(id, "comm"));
    std::string threadName;
    if (!std::getline(comm, threadName) || threadName != name) continue;
    // A second match makes the answer ambiguous, so neither is returned.
    if (found != 0) return 0;
    found = id;
  }
  return found;
}

bool Sample(pid_t thread, ThreadSample& sample) {
  std::ifstream stat(TaskFile(thread, "stat"));
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The command name in parentheses may hold spaces; the state follows the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  sample.state = line[close + 2];

  // The text starts at the state, which is field 3 of stat; user and system time are fields 14 and
  // 15.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long userTicks = 0, systemTicks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) userTicks = std::stoll(field);
    if (index == 15) {
      systemTicks = std::stoll(field);
      break;
    }
  }
  // schedstat has the CPU time in nanoseconds; stat's clock ticks are the coarse fallback.
  std::ifstream schedstat(TaskFile(thread, "schedstat"));
  if (!(schedstat >> sample.cpuNanoseconds)) {
    // At 100 ticks per second, one tick is 10,000,000 ns.
    sample.cpuNanoseconds = (userTicks + systemTicks) * (1000000000LL / sysconf(_SC_CLK_TCK));
  }

  std::ifstream status(TaskFile(thread, "status"));
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      sample.voluntarySwitches = std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return true;
}

}  // namespace serial_testing
