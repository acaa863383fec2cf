#include "engine/PortSearch.h"

namespace engine {

void PortSearch::Begin() {
  found_.fill(false);
  done_.fill(false);
  for (std::string& outcome : outcome_) outcome.clear();
}

void PortSearch::MeterFound(int port) {
  if (Valid(port)) found_[port - 1] = true;
}

PortSearch::Report PortSearch::PortDone(int port, const std::string& outcome, bool ending) {
  // A second report of a port already done would end the search a second time, with a second
  // box.
  Report report;
  if (!Valid(port) || done_[port - 1]) return report;
  done_[port - 1] = true;
  outcome_[port - 1] = outcome;
  if (!AllDone()) return report;
  report.searchOver = true;
  report.noMeterFound = !AnyFound() && !ending;
  // The reason of each port goes behind "Show Details...": the box itself stays as it was.
  if (report.noMeterFound) report.details = Details();
  return report;
}

bool PortSearch::AllDone() const {
  for (bool done : done_)
    if (!done) return false;
  return true;
}

bool PortSearch::AnyFound() const {
  for (bool found : found_)
    if (found) return true;
  return false;
}

std::string PortSearch::Details() const {
  std::string lines;
  for (int port = 1; port <= Ports; ++port) {
    const std::string& outcome = outcome_[port - 1];
    if (port > 1) lines += '\n';
    lines += "COM" + std::to_string(port) + " " + (outcome.empty() ? "(no report)" : outcome);
  }
  return lines;
}

void PortSearch::Set(int port, bool found, bool done, const std::string& outcome) {
  if (!Valid(port)) return;
  found_[port - 1] = found;
  done_[port - 1] = done;
  outcome_[port - 1] = outcome;
}

}  // namespace engine
