// bench_terminal_start: from the start of the program to its first line, in milliseconds, over
// a number of runs (median, fastest, slowest). Prints:
//
//   1. `quendral download -p <meter> <sample data>` against a VUXA 50 imitation on a
//      pseudo-terminal: to its first line on standard output (the meter found and identified,
//      "COM1 /dev/pts/N "VUXA50 V3.10>\r\n" VUXA 50"), and to the line that says the first method
//      data line has gone out; the run is then ended by SIGTERM (its abort goes to the meter);
//   2. the window's start: `quendral -platform offscreen <sample data>` to the trace line that
//      says which method data folder the main window took (the main window made, the method
//      data checked; it is shown right after), then ended by SIGTERM;
//   3. the floor of both: `quendral --version`, which loads the program and its libraries and
//      prints one line.
//
//   bench_terminal_start [--runs N]     (default 20)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/MeterProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Times {
  std::vector<double> ms;
  void Print(const char* what) const {
    if (ms.empty()) {
      std::printf("  %-58s no figure\n", what);
      return;
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("  %-58s median %6.1f ms  fastest %6.1f  slowest %6.1f  (%zu runs)\n", what,
                sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size());
  }
};

// Runs the program with `arguments`; reads the stream `watched` (1: standard output, 2: standard
// error) and notes, for each of `marks`, the time from the start to the first line that holds
// it. The program is then ended by SIGTERM (or has ended by itself).
std::vector<double> Run(const std::vector<std::string>& arguments, int watched,
                        const std::vector<std::string>& marks,
                        const std::vector<std::string>& environment = {}) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], watched);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, watched == 1 ? 2 : 1);
    for (const std::string& setting : environment) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    std::string program = QUENDRAL_PROGRAM_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::vector<double> found(marks.size(), -1);
  std::string text;
  std::size_t next = 0;
  const Clock::time_point limit = start + std::chrono::seconds(10);
  while (next < marks.size() && Clock::now() < limit) {
    pollfd wait{pipeFds[0], POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    const Clock::time_point now = Clock::now();
    text.append(buffer, static_cast<std::size_t>(got));
    while (next < marks.size() && text.find(marks[next]) != std::string::npos)
      found[next++] = std::chrono::duration<double, std::milli>(now - start).count();
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(pipeFds[0]);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  const std::string data = QUENDRAL_SAMPLE_DATA_DIR;
  const std::vector<std::string> quiet = {"QUENDRAL_RECORD=", "QT_QPA_PLATFORM=offscreen"};
  Times found, firstLine, window, version;
  for (int run = 0; run < runs; ++run) {
    testing_support::MeterProcess meter({"--kind", "VUXA50", "--quiet"});
    if (!meter.Start()) {
      std::fprintf(stderr, "bench_terminal_start: the meter imitation did not start\n");
      return 1;
    }
    const std::vector<double> download =
        Run({"download", "-p", meter.DevicePath(), data}, 1, {"\n", " of 78 lines"}, quiet);
    if (download[0] >= 0) found.ms.push_back(download[0]);
    if (download[1] >= 0) firstLine.ms.push_back(download[1]);
    std::vector<std::string> traced = quiet;
    traced.push_back("QUENDRAL_TRACE=-");
    const std::vector<double> start =
        Run({"-platform", "offscreen", data}, 2, {"method data folder: "}, traced);
    if (start[0] >= 0) window.ms.push_back(start[0]);
    const std::vector<double> floor = Run({"--version"}, 1, {"\n"}, quiet);
    if (floor[0] >= 0) version.ms.push_back(floor[0]);
  }
  std::printf("From the program's start (fork) to:\n");
  found.Print("download: its first line (the meter identified)");
  firstLine.Print("download: the first method data line gone out");
  window.Print("window: the main window made, its method data checked");
  version.Print("--version: its one line (loading the program)");
  return 0;
}
