#pragma once
// The search on the four ports, as plain C++: which ports are done, whether a meter answered on
// any, and when "No meter found" is due, with each port's outcome for its details. The main
// window tells it what its search windows report and carries out what it answers.
//
// One thread: whoever owns it (the main window's UI thread, or the simulator).

#include <array>
#include <string>

namespace engine {

class PortSearch {
 public:
  static constexpr int Ports = 4;

  // What a port's report leads to.
  struct Report {
    bool searchOver = false;      // every port is done: the buttons come back
    bool noMeterFound = false;    // ...and the "No meter found" box is due first
    std::string details;          // each port's outcome, one line each, for that box
  };

  // A new search: no port done, none found.
  void Begin();
  // A meter answered on port (1..4); other ports are ignored.
  void MeterFound(int port);
  // Port (1..4) is done with outcome. A port reports once per search: a second report, or one
  // of a port outside 1..4, changes nothing and leads to nothing. ending: the program is ending,
  // and no box is due any more.
  Report PortDone(int port, const std::string& outcome, bool ending);

  bool Found(int port) const { return Valid(port) && found_[port - 1]; }
  bool Done(int port) const { return Valid(port) && done_[port - 1]; }
  const std::string& Outcome(int port) const { return outcome_[Valid(port) ? port - 1 : 0]; }
  bool AllDone() const;
  bool AnyFound() const;
  // "COM1 <outcome>" for each port, one a line; "(no report)" for a port without one.
  std::string Details() const;

  // For an owner whose tests set its flags directly.
  void Set(int port, bool found, bool done, const std::string& outcome);

 private:
  static bool Valid(int port) { return port >= 1 && port <= Ports; }

  std::array<bool, Ports> found_{};
  std::array<bool, Ports> done_{};
  std::array<std::string, Ports> outcome_{};
};

}  // namespace engine
