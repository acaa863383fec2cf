#include "main/SearchCauses.h"

#include <utility>

namespace search_causes {
namespace {

// "COM1 (/dev/ttyUSB0)": the port and the device as the system names it.
std::string PortName(const platform::PortMapping& mapping) {
  const std::string& device = mapping.resolved.empty() ? mapping.device : mapping.resolved;
  return "COM" + std::to_string(mapping.port) + " (" + device + ")";
}

std::string PermissionCause(const platform::PermissionRemedy& remedy) {
  const std::string& group = remedy.group;
  switch (remedy.kind) {
    case platform::PermissionRemedy::Kind::JoinGroup:
      return "no permission \u2014 add yourself to the group " + group + " (sudo usermod -aG " +
             group + " $USER), then log in again";
    case platform::PermissionRemedy::Kind::LogInAgain:
      return "no permission \u2014 you were added to the group " + group +
             " after this login began: log out and in again";
    case platform::PermissionRemedy::Kind::InGroupAlready:
      return "no permission, although this login is in the group " + group +
             " \u2014 ask the administrator";
    case platform::PermissionRemedy::Kind::AskAdministrator:
      return "no permission \u2014 no group but root may use it: ask the administrator for a "
             "udev rule that gives a group read and write access";
    case platform::PermissionRemedy::Kind::Unknown:
      break;
  }
  return "no permission";
}

std::string HeldCause(const platform::DeviceUse& use) {
  const std::string holders = platform::DescribeHolders(use);
  return "held by " + (holders.empty() ? std::string("another program") : holders) +
         " \u2014 close it there, then search again";
}

// Why a found port was not searched; empty when nothing stands in its way.
std::string PassedOverCause(const platform::DeviceUse& use) {
  bool login = false;
  for (const platform::DeviceHolder& holder : use.holders) login = login || holder.login;
  if (login) {
    return "a login runs on it (" + platform::DescribeHolders(use) +
           ") \u2014 ask the administrator to stop it, or use another port";
  }
  if (use.Held()) return HeldCause(use);
  if (use.console) {
    return "the system console is on it, so it is not searched \u2014 use another port, or name "
           "it in QUENDRAL_COM1 to search it anyway";
  }
  return {};
}

// The cause on the port's own device; empty when none a user can act on.
std::string OpenCause(const PortFacts& port) {
  switch (port.open.failure) {
    case platform::PortFailure::NotPermitted:
      return PermissionCause(port.permission);
    case platform::PortFailure::Held:
      return HeldCause(port.use);
    default:
      return {};
  }
}

// No port of the search had a device that is there, and none was passed over.
bool NoPortAtAll(const std::array<PortFacts, 4>& ports) {
  for (const PortFacts& port : ports) {
    // A port without a report may have had anything.
    if (port.mapping.port == 0 || !port.mapping.passedOver.empty()) return false;
    using Source = platform::PortMapping::Source;
    const Source source = port.mapping.source;
    if (source == Source::NoneLeft || source == Source::EmptyVariable) continue;
    if (port.open.failure != platform::PortFailure::NotPresent) return false;
  }
  return true;
}

// Causes in the order they were met, each with the devices it was met on.
class Causes {
 public:
  void Add(const std::string& name, const std::string& cause) {
    if (cause.empty()) return;
    for (auto& [text, names] : causes_) {
      if (text != cause) continue;
      for (const std::string& known : names)
        if (known == name) return;
      names.push_back(name);
      return;
    }
    causes_.push_back({cause, {name}});
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const auto& [text, names] : causes_) {
      if (lines.size() == MaxCauseLines) break;
      std::string line;
      for (const std::string& name : names) line += (line.empty() ? "" : ", ") + name;
      lines.push_back(line + ": " + text);
    }
    return lines;
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> causes_;
};

}  // namespace

std::vector<std::string> CauseLines(const std::array<PortFacts, 4>& ports) {
  if (NoPortAtAll(ports)) return {"no serial port found: is the adapter plugged in?"};
  Causes causes;
  for (const PortFacts& port : ports) {
    // Those passed over come before the device the port then took.
    const auto& passed = port.mapping.passedOver;
    for (std::size_t i = 0; i < passed.size() && i < port.passedOverUse.size(); ++i)
      causes.Add(passed[i].device, PassedOverCause(port.passedOverUse[i]));
    causes.Add(PortName(port.mapping), OpenCause(port));
  }
  return causes.Lines();
}

std::array<PortFacts, 4> LookAtPorts(const std::array<PortReport, 4>& reports) {
  std::array<PortFacts, 4> facts;
  // Who uses which device: the held ports' own and those passed over, all in one look.
  std::vector<std::string> devices;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const PortReport& report = reports[i];
    facts[i].mapping = report.mapping;
    facts[i].open = report.open;
    if (report.open.failure == platform::PortFailure::NotPermitted)
      facts[i].permission = platform::LookAtPermission(report.mapping.device);
    if (report.open.failure == platform::PortFailure::Held) devices.push_back(report.mapping.device);
    for (const platform::FoundSerialPort& passed : report.mapping.passedOver)
      devices.push_back(passed.device);
  }
  if (devices.empty()) return facts;
  const std::vector<platform::DeviceUse> uses = platform::LookAtDevicesUse(devices);
  std::size_t next = 0;
  for (std::size_t i = 0; i < reports.size() && next < uses.size(); ++i) {
    if (reports[i].open.failure == platform::PortFailure::Held) facts[i].use = uses[next++];
    for (std::size_t k = 0; k < reports[i].mapping.passedOver.size() && next < uses.size(); ++k)
      facts[i].passedOverUse.push_back(uses[next++]);
  }
  return facts;
}

}  // namespace search_causes
