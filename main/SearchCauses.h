#pragma once
// What a search that found no meter met on its ports that the user can act on, in one line per
// cause for the "No meter found" box: no permission, no serial port at all, a port held by
// another program, a console or a login on it. A device that stays silent is no such cause: that
// is what "No meter found" says already.
//
// Plain C++. CauseLines judges facts given as values, so every case can be tested without a
// system that has it; LookAtPorts gathers them from the system (any thread).

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ports/PortAccess.h"
#include "ports/PortResult.h"
#include "ports/PortUse.h"
#include "ports/SerialPorts.h"

namespace search_causes {

// What one port of the search came to, and what the system says about its devices.
struct PortFacts {
  platform::PortMapping mapping;          // what the port stood for; port 0: no report came
  platform::PortResult open;              // what its open came to; success: it opened, or none
  platform::PermissionRemedy permission;  // for a device that refused this user
  platform::DeviceUse use;                // for a device held by another program
  std::vector<platform::DeviceUse> passedOverUse;  // one for each of mapping.passedOver
};

constexpr std::size_t MaxCauseLines = 4;

// One line per distinct cause, COM1's first, at most MaxCauseLines; causes alike on several
// devices are one line that names them all: "COM1 (/dev/ttyUSB0), COM2 (/dev/ttyUSB1): no
// permission - add yourself to the group dialout (sudo usermod -aG dialout $USER), then log in
// again", "no serial port found: is the adapter plugged in?". Empty when nothing stands out.
std::vector<std::string> CauseLines(const std::array<PortFacts, 4>& ports);

// What one port of the search reported: its mapping and the error its open ended in.
struct PortReport {
  platform::PortMapping mapping;
  platform::PortResult open;
};

// The facts of the four ports, looked up now, with one look at the processes for all devices.
std::array<PortFacts, 4> LookAtPorts(const std::array<PortReport, 4>& reports);

}  // namespace search_causes
