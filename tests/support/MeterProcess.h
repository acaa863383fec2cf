#pragma once
// A meter imitation (tools/quendral-meter) running on a pseudo-terminal of its own, for tests
// that put a meter on a port: start it, point a COM port at its terminal, look at what it
// received, and take it away again as an unplug would.
//
// Not shared between threads: construct, start, read the record and stop from one thread (the
// test's). Each object runs its own process; several may run at once. Failures are plain results.

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

struct MeterRecord {
  std::vector<std::string> commands;     // every command received, in order, each with its CR
  std::vector<std::string> methodLines;  // method-data lines taken, in order, each with its CR
  std::string id;                        // the meter ID it holds now
  int downloadsEnded = 0;                // "%!?PRF_ENDE\r" received
  std::size_t linesBeforeLastEnd = 0;    // methodLines taken before the last of them
  std::string transcript;                // every byte received
};

class MeterProcess {  // runs tools/quendral-meter on a pty
 public:
  // The imitation's options (see quendral-meter --help), e.g. {"--kind", "VDK3"}; --record is
  // added.
  explicit MeterProcess(std::vector<std::string> arguments);
  ~MeterProcess();  // stops it
  MeterProcess(const MeterProcess&) = delete;
  MeterProcess& operator=(const MeterProcess&) = delete;

  // False when it did not come up within a few seconds (bad options, no terminal); the process
  // is then gone again.
  bool Start();
  // The terminal's path; empty until Start succeeded.
  const std::string& DevicePath() const;
  void MapToPort(int port) const;  // setenv QUENDRAL_COM<port> = DevicePath()
  // What it has received so far; after Stop, what it had received when it ended. Empty before
  // the first record is written.
  MeterRecord Record() const;
  // The process exits and its pty goes away (like an unplug). Also when it has exited already.
  void Stop();

 private:
  bool ReadDevicePath(int fd);
  void Reap();

  std::vector<std::string> arguments_;
  std::string folder_;  // holds the record; removed by the destructor
  std::string recordPath_;
  std::string devicePath_;
  pid_t pid_ = -1;
};

void MapPortToNothing(int port);  // QUENDRAL_COM<port> -> a path that does not exist

// The meters on ports 1 to 4 by port number.
using PlacedMeters = std::map<int, std::unique_ptr<MeterProcess>>;

// Starts a meter with the options of each port that `options` names and maps the port to it into
// `meters`; every other of the four ports opens nothing. Returns 0, or the port whose meter did not
// start (the ports before it are placed, those after it untouched).
int PlaceMeters(const std::map<int, std::vector<std::string>>& options, PlacedMeters& meters);

}  // namespace testing_support
