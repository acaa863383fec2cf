#pragma once
// A pseudo-terminal pair standing for a serial line: the program opens the slave by its path, the
// test plays the meter on the master. Both ends start raw, as a real line would carry bytes.
// One thread uses it at a time.

#include <chrono>
#include <string>

namespace serial_testing {

class PtyLine {
 public:
  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool Ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int Master() const { return master_; }
  // The test's own descriptor of the slave: for its settings and its input queue.
  int Slave() const { return slave_; }

  // QUENDRAL_COM<port> = the slave's path.
  void MapToPort(int port) const;

  // Writes every byte from the meter's side.
  bool Write(const std::string& bytes) const;
  // What the program has written: waits until `count` bytes have come or `limit` has passed.
  std::string Read(std::size_t count, std::chrono::milliseconds limit) const;
  // Bytes waiting in the slave's input queue, not yet read by the program.
  int PendingAtSlave() const;
  // What unplugging the device looks like to the program.
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

}  // namespace serial_testing
