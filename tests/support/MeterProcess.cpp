/*
 * Spawns the meter imitation as a child process, learns its terminal's path from the first line it
 * prints, and reads back the record file it was told to write. Start sets the record path, the pid
 * and the device path that the other calls rely on, so it has to succeed before a port is mapped.
 * Stopping, whether asked for or from the destructor, ends in Reap, which collects the child and
 * clears the pid so that Start can run again. PlaceMeters does this for ports 1 to 4.
 */
#include "tests/support/MeterProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "system/Deadline.h"
#include "tools/quendral-meter/RecordFormat.h"

#ifndef QUENDRAL_METER_PATH
// An empty path still compiles; Start then reports the missing program when the test runs.
#define QUENDRAL_METER_PATH ""
#endif

extern char** environ;

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// The imitation prints its terminal's path at once; far more than it needs even under sanitizers.
constexpr std::chrono::seconds StartLimit{5};
// SIGTERM ends it at once; past this it is killed.
constexpr std::chrono::seconds StopLimit{5};

std::string MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the X characters in place, so the pattern must be a writable string.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/quendral-meter-XXXXXX";
  if (char* made = ::mkdtemp(pattern.data())) return made;
  return {};
}

// Owns one pipe end.
class PipeEnd {
 public:
  PipeEnd() = default;
  ~PipeEnd() { Close(); }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  int& Fd() { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close, such as the destructor's, do nothing; the number may belong to another
    // file by then.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

MeterProcess::MeterProcess(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

MeterProcess::~MeterProcess() {
  // The meter goes first, as it could still be writing its record into the folder.
  Stop();
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool MeterProcess::Start() {
  if (pid_ > 0) return true;
  const std::string program = QUENDRAL_METER_PATH;
  if (program.empty()) {
    std::fprintf(stderr, "MeterProcess: built without the meter imitation\n");
    return false;
  }
  if (folder_.empty()) folder_ = MakeFolder();
  if (folder_.empty()) return false;
  recordPath_ = folder_ + "/record";

  std::vector<std::string> argumentTexts;
  argumentTexts.push_back(program);
  argumentTexts.insert(argumentTexts.end(), arguments_.begin(), arguments_.end());
  argumentTexts.push_back("--record");
  argumentTexts.push_back(recordPath_);
  // These pointers lead into argumentTexts, which must not grow or change from here until the
  // spawn.
  std::vector<char*> argv;
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  PipeEnd readEnd, writeEnd;
  int fds[2];
  // Close-on-exec keeps both original ends out of the child; the dup2 copy on its standard output
  // does not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.Fd() = fds[0];
  writeEnd.Fd() = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.Fd(), STDOUT_FILENO);
  // Terminals and pipes the test holds must not live on in the meter: a test that closes a
  // port's master side expects it to go away.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const int spawned =
      ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so that is what gets printed, not errno.
  if (spawned != 0) {
    pid_ = -1;
    std::fprintf(stderr, "MeterProcess: cannot start %s (errno %d)\n", program.c_str(), spawned);
    return false;
  }
  writeEnd.Close();  // so the read sees the end when the meter exits early
  if (ReadDevicePath(readEnd.Fd())) return true;
  // Ends a child that runs but gave no path, so a failed Start leaves no process behind.
  Stop();
  return false;
}

// Collects output until a newline: "/dev/pts/7" and a line end give "/dev/pts/7". One deadline
// covers all the reads, so output arriving in pieces cannot stretch the limit. An empty first line
// counts as failure.
bool MeterProcess::ReadDevicePath(int fd) {
  const Clock::time_point deadline = Clock::now() + StartLimit;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, platform::MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;  // no first line in time
    char buffer[256];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // it ended before printing its terminal
    line.append(buffer, static_cast<std::size_t>(got));
  }
  devicePath_ = line.substr(0, line.find('\n'));
  return !devicePath_.empty();
}

const std::string& MeterProcess::DevicePath() const {
  return devicePath_;
}

void MeterProcess::MapToPort(int port) const {
  ::setenv(("QUENDRAL_COM" + std::to_string(port)).c_str(), devicePath_.c_str(), 1);
}

MeterRecord MeterProcess::Record() const {
  MeterRecord record;
  std::ifstream file(recordPath_, std::ios::binary);
  if (recordPath_.empty() || !file) return record;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  quendral_meter::MeterRecordData data;
  // A record that does not parse gives the same empty result as a missing one.
  if (!quendral_meter::ParseRecord(text, data)) return record;
  record.commands = std::move(data.commands);
  record.methodLines = std::move(data.methodLines);
  record.id = std::move(data.id);
  record.downloadsEnded = data.downloadsEnded;
  record.linesBeforeLastEnd = data.linesBeforeLastEnd;
  record.transcript = std::move(data.transcript);
  return record;
}

void MeterProcess::Stop() {
  // kill with -1 would signal every process the user may signal, so nothing passes here without a
  // child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  Reap();
}

void MeterProcess::Reap() {
  // Polling waitpid keeps the limit without a SIGCHLD handler that would be the whole test's.
  const Clock::time_point deadline = Clock::now() + StopLimit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // 0 means still running. An error other than an interruption means there is no child left to
    // wait for, so that ends the loop too.
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  pid_ = -1;
}

void MapPortToNothing(int port) {
  const std::string path = "/nonexistent-quendral-port/COM" + std::to_string(port);
  ::setenv(("QUENDRAL_COM" + std::to_string(port)).c_str(), path.c_str(), 1);
}

int PlaceMeters(const std::map<int, std::vector<std::string>>& options, PlacedMeters& meters) {
  for (int port = 1; port <= 4; ++port) {
    const auto found = options.find(port);
    if (found == options.end()) {
      MapPortToNothing(port);
      continue;
    }
    auto meter = std::make_unique<MeterProcess>(found->second);
    if (!meter->Start()) return port;
    meter->MapToPort(port);
    // A meter already held for this port is destroyed here, and thereby stopped, after the port
    // points at the new one.
    meters[port] = std::move(meter);
  }
  return 0;
}

}  // namespace testing_support
